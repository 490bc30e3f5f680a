// tests/app/net/sound_net_draw_test.cpp: the decibel and frequency scales: where their lines fall,
// when labels are written, and the boxes too small to draw in.
#include <cmath>
#include <tuple>
#include <vector>

#include "app/net/sound_net_draw.h"
#include "wm/wm_canvas_support.h"
#include "wm/wm_font.h"

namespace {

const auto* env = ::testing::AddGlobalTestEnvironment(new wm_tree_env("1:/sound_net_draw_log.txt"));

constexpr uint32_t C3 = 0xE0E0E0;

// Rows (or columns) of the box that hold the faint line colour at column (row) at.
std::vector<int> lines_at(canvas& c, bool rows, int at, int n) {
    std::vector<int> found;
    uint32_t line = blend(C3, CANVAS_BACK, 64);
    for (int i = 0; i < n; i++)
        if ((rows ? c.px(at, i) : c.px(i, at)) == line) found.push_back(i);
    return found;
}

TEST(draw_db_scale, a_line_per_step_below_the_top_labelled_when_tall_enough) {
    canvas c(300, 200, 0, 0, 300, 200);
    c.wm()->control_size = 10;
    c.wm()->color3 = C3;
    c.lock();
    draw_db_scale(0, 0, 300, 120, 0, -60, 20, c.wm());  // lines at -20, -40: 40 and 80
    EXPECT_EQ(lines_at(c, true, 299, 200), (std::vector<int>{40, 80}));
    int labelled = c.changed();
    c.lock();
    draw_db_scale(0, 0, 300, 2 * char_height(c.wm()), 0, -60, 20, c.wm());  // too low for three labels
    EXPECT_EQ(lines_at(c, true, 299, 200).size(), 2u);
    EXPECT_GT(labelled, c.changed()) << "labels only in the tall box";
    for (auto [w, h, step] : {std::tuple{9, 120, 20}, {300, 9, 20}, {300, 120, 0}}) {
        c.lock();
        draw_db_scale(0, 0, w, h, 0, -60, step, c.wm());
        EXPECT_EQ(c.changed(), 0) << w << "x" << h << " step " << step;
    }
    wbd_unlock(c.wm());
}

TEST(draw_freq_scale, octave_lines_on_a_log_scale_from_the_lowest_frequency) {
    canvas c(400, 100, 0, 0, 400, 100);
    c.wm()->control_size = 10;
    c.wm()->color3 = C3;
    c.lock();
    // 10 Hz .. 10240 Hz: ten octaves over 400 pixels; 16 Hz is the first power of two above 10.
    draw_freq_scale(0, 0, 400, 100, 10240, c.wm(), 10);
    std::vector<int> want;
    for (double r = 16; r < 10240; r *= 2) want.push_back((int)(std::log2(r / 10) * 400 / 10));
    EXPECT_EQ(lines_at(c, false, 99, 400), want);
    c.lock();
    draw_freq_scale(0, 0, 400, 9, 10240, c.wm(), 10);
    EXPECT_EQ(c.changed(), 0) << "a box lower than one button";
    c.lock();
    draw_freq_scale_lines(0, 0, 400, 9, 10240, c.wm(), 0);
    EXPECT_EQ(c.changed(), 0) << "no lowest frequency, no scale";
    wbd_unlock(c.wm());
}

}  // namespace
