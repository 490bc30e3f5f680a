// tests/app/net/sound_net_test.cpp: the module-net view drawn into a window of its own with a song
// engine of the test's: every pixel's hit names the box drawn there (random nets, overlaps and
// hidden layers), the transform and zoom with any 32-bit numbers a file may hold, module
// numbers in hexadecimal, scope spans cut to the ring, sizes that must not divide by zero,
// and a picture of meters, scopes and the spectrum panel (sound_net_view.png, looked at).
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/brenix_main.h"
#include "app/net/sound_net.h"
#include "app/app_run_support.h"
#include "base/kmem.h"
#include "msynth/msynth.h"
#include "widgets/widget.h"
#include "wm/wm_canvas_support.h"
#include "wm/x11_support.h"

namespace {

// Registered at static initialisation, so the log path is in place before any test of this file
// runs; gtest owns the environment, and the pointer is kept only so that the registration
// statement runs.
const auto* env = ::testing::AddGlobalTestEnvironment(new app_env("1:/sound_net_log.txt"));

// The background every box fill is mixed against in the pixel test, and the colour a pixel must
// differ from to count as lit in the spectrum row.
constexpr uint32_t VIEW = 0x000000;  // the view's colour

// A net view of w x h pixels on the windowless device, over an engine of the test's.
struct net_fixture {
    // Members are built in declaration order, so the canvas and its window exist before the
    // constructor body hands `c.win` to the view.
    canvas            c;
    brenix_engine     e{};
    brenix_main_data  md{};
    sound_net_data    d{};

    // The profile is set before the engine is initialised, so its keys are in place for the init
    // and for the view's later reads.
    net_fixture(int w, int h, int rate = 44100, const char* profile = nullptr) : c(w, h, 0, 0, w, h) {
        if (profile) test_use_profile(profile);
        c.wm()->control_size = 16;
        c.wm()->color3 = 0xE0E0E0;
        c.wm()->color2 = 0x4080C0;
        c.wm()->button_color = 0x303030;
        // No MIDI, undo or graphics; the rate is passed through, so the spectrum test can run a 96
        // kHz net.
        brenix_engine_init(BRENIX_ENGINE_NO_MIDI | BRENIX_ENGINE_NO_UNDO | BRENIX_ENGINE_NO_GFX, rate, nullptr,
                           nullptr, nullptr, nullptr, &e);
        md.engine = &e;
        md.load_x = md.load_y = SOUND_NET_NO_POSITION;
        d.win = c.win;
        d.win->color = VIEW;
        d.main_data = &md;
        // Box size follows the view width: at width 256 a box is 256 / 8 = 32 wide and 32 * 80 /
        // 128 = 20 high. At scale 0 the box falls back to the 8-pixel minimum, which is 8 * 80 /
        // 128 = 5 high.
        d.box_divider = 8;
        d.box_min = 8;
        d.box_max = 120;
        d.box_ymul = 80;
        d.grid_x = d.grid_y = 16;
        d.snap = 1;
        d.levels_on = d.scopes_on = 1;
        d.spectrum_x = SOUND_NET_FRACTION;
        // -1 here means no module is highlighted and none feeds the spectrum.
        d.highlight_module = -1;
        d.fft_source = -1;
    }
    // The view's buffers are freed while the engine still exists, and only then is the engine torn
    // down.
    ~net_fixture() {
        sound_net_free_buffers(&d);
        brenix_engine_deinit(&e);
    }
    // Places a module at a net position on a layer and returns its slot. The colour is packed as
    // 0xRRGGBB and stored one byte per channel; the visualiser word and the scale are written
    // directly.
    int add(int x, int y, uint32_t color, uint32_t vis, int layer = 0, int scale = 256) {
        int m = msynth_add_module(-1, nullptr, nullptr, 0, x, y, layer, 125, 6, e.net);
        msynth_module* mod = &e.net->mods[m];
        mod->color[0] = (uint8_t)(color >> 16);
        mod->color[1] = (uint8_t)(color >> 8);
        mod->color[2] = (uint8_t)color;
        mod->visualizer_pars = (int32_t)vis;
        mod->scale = (uint16_t)scale;
        return m;
    }
    // A pure hit test: with the fourth argument 0 the view reports what lies at the pixel, and the
    // tests that want a picture pass 1 instead.
    int hit(int x, int y) { return sound_net_redraw(&d, x, y, 0); }
    // Only the colour bits are compared; the top byte of a canvas pixel is masked off.
    uint32_t px(int x, int y) { return c.px(x, y) & 0xFFFFFF; }
    // Writes a binary PPM of the view, converts it to PNG with the external `convert` tool, and
    // then deletes the PPM.
    void save_png(const std::string& name) {
        std::string ppm = name + ".ppm";
        FILE* f = fopen(ppm.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fprintf(f, "P6\n%d %d\n255\n", d.win->xsize, d.win->ysize);
        for (int y = 0; y < d.win->ysize; y++)
            for (int x = 0; x < d.win->xsize; x++) {
                uint32_t p = px(x, y);
                uint8_t rgb[3] = {(uint8_t)(p >> 16), (uint8_t)(p >> 8), (uint8_t)p};
                fwrite(rgb, 1, 3, f);
            }
        fclose(f);
        EXPECT_EQ(run_tool({"convert", ppm, name + ".png"}), 0);
        std::filesystem::remove(ppm);
    }
};

constexpr uint32_t FILL_ONLY = 1u << 28;  // background Normal, option "Fill", nothing else

TEST(sound_net_redraw, every_pixel_hits_the_box_drawn_there) {
    // 40 boxes on random layers over one another; a drawn pixel of a box's colour must hit that
    // box (its one-pixel fill margin aside), and no pixel hitting a box shows another's colour.
    net_fixture f(320, 240);
    // A fixed seed, so every run draws the same twelve nets.
    std::mt19937 rnd(7);
    for (int net = 0; net < 12; net++) {
        SCOPED_TRACE(net);
        // Slot 0, the Output module, is still used after the clear; it is given a fill-only
        // visualiser and a red of 250 so that its fill stands apart.
        msynth_remove_all_modules(f.e.net);
        f.e.net->mods[0].visualizer_pars = (int32_t)FILL_ONLY;
        f.e.net->mods[0].color[0] = 250;
        for (int i = 0; i < 40; i++) {
            // The red channel, 40 + 5i, runs from 40 to 235, so the 40 boxes get distinct reds.
            uint32_t color = ((uint32_t)(40 + 5 * i) << 16) | ((uint32_t)(rnd() % 200 + 40) << 8) | 0x80;
            // Positions fall in -40..1059, layers in 0..7 and scales in 0..599, so some boxes are
            // tiny or off-view and many overlap.
            int m = f.add((int)(rnd() % 1100) - 40, (int)(rnd() % 1100) - 40, color, FILL_ONLY, (int)(rnd() % 8),
                          (int)(rnd() % 600));
            // Without a name no text is drawn over the fill, so fill pixels keep the plain mixed
            // colour.
            f.e.net->mods[m].name[0] = 0;
        }
        f.e.lmsk = (int32_t)(rnd() & 255);
        f.e.curl = (int32_t)(rnd() % 8);
        f.e.sels = (int32_t)(rnd() % f.e.net->mods_num);
        f.e.mzoo = 128 + (int32_t)(rnd() % 512);
        f.d.show_layers = net & 1;
        std::vector<uint32_t> fill(f.e.net->mods_num, 0xFFFFFFFF);
        std::vector<int> hidden;
        // The visibility rule is checked here: a module is hidden only when it is not the Output,
        // not selected, not on the current layer, and its layer's bit is clear in `lmsk`.
        for (uint32_t m = 0; m < f.e.net->mods_num; m++) {
            msynth_module* mod = msynth_get_module(m, f.e.net);
            if (!mod) continue;
            uint32_t c = ((uint32_t)mod->color[0] << 16) | ((uint32_t)mod->color[1] << 8) | mod->color[2];
            fill[m] = widget_mix(c, VIEW, 56);
            int layer = mod->z & 7;
            if (m != 0 && (int)m != f.e.sels && layer != f.e.curl && !((f.e.lmsk >> layer) & 1)) hidden.push_back((int)m);
        }
        // The canvas is locked before every draw in these tests.
        f.c.lock();
        sound_net_redraw(&f.d, 0, 0, 1);
        int w = f.d.win->xsize, h = f.d.win->ysize;
        // The hit map is computed once per net, so the per-pixel check and `near_hit` do not
        // redraw for each pixel.
        std::vector<int> hits((size_t)w * h);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) hits[(size_t)y * w + x] = f.hit(x, y);
        // Accepts the module anywhere in the 3 x 3 neighbourhood, which covers the one-pixel fill
        // margin; neighbours outside the view are asked of the view directly.
        auto near_hit = [&](int x, int y, int m) {
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++) {
                    int xx = x + dx, yy = y + dy;
                    bool in = xx >= 0 && yy >= 0 && xx < w && yy < h;
                    if ((in ? hits[(size_t)yy * w + xx] : f.hit(xx, yy)) == m) return true;
                }
            return false;
        };
        // The selection's corners blink: their blend over what lies beneath can match a fill
        // colour at some moment of the blink, so their squares are not judged.
        std::vector<std::array<int, 4>> corners;
        const window_manager* wm = f.d.win->wm;
        // The corner squares measure l + t on a side and start 3 + t outside the box's left/top
        // edge and l inside its right/bottom edge plus 3. For example, with t = 1, l = 2 and a box
        // from x 100 of width 32, they cover x 96..98 and 133..135.
        const int t = std::max(1, wm->ppi_2px), l = std::max(2, wm->ppi_4px * 2);
        for (uint32_t i = 0; i < f.d.boxes_num; i++) {
            const sound_net_box& b = f.d.boxes[i];
            if (b.module != f.e.sels) continue;
            int x0 = b.x - b.xsize / 2 - 3 - t, y0 = b.y - b.ysize / 2 - 3 - t;
            int x1 = b.x - b.xsize / 2 + b.xsize + 3 - l, y1 = b.y - b.ysize / 2 + b.ysize + 3 - l;
            for (int cx : {x0, x1})
                for (int cy : {y0, y1}) corners.push_back({cx, cy, cx + l + t, cy + l + t});
        }
        auto in_corner = [&](int x, int y) {
            for (const auto& c : corners)
                if (x >= c[0] && y >= c[1] && x < c[2] && y < c[3]) return true;
            return false;
        };
        int checked = 0, bad = 0;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                if (in_corner(x, y)) continue;
                uint32_t p = f.px(x, y);
                int hm = hits[(size_t)y * w + x];
                // Any pixel showing a hidden module's fill fails at once, wherever it is.
                for (int m : hidden)
                    if (p == fill[m]) ADD_FAILURE() << "hidden module " << m << " drawn at " << x << "," << y;
                int drawn = -1;
                // The last visible module whose fill matches becomes the one taken as drawn.
                // Pixels matching no fill, such as borders, the background or the selection, are
                // skipped.
                for (uint32_t m = 0; m < f.e.net->mods_num; m++)
                    if (fill[m] == p && std::find(hidden.begin(), hidden.end(), (int)m) == hidden.end()) drawn = (int)m;
                if (drawn < 0) continue;
                checked++;
                // `bad` counts every mismatch, but only the first five are reported.
                if (drawn != hm && !near_hit(x, y, drawn) && bad++ < 5)
                    ADD_FAILURE() << x << "," << y << " shows module " << drawn << ", hits " << hm;
            }
        // At least 3840 of the 76800 pixels must be judged for the net to say anything.
        EXPECT_GT(checked, w * h / 20) << "too few box pixels to say anything";
        EXPECT_EQ(bad, 0);
    }
}

TEST(sound_net_redraw, edges_overlaps_and_the_output_on_a_hidden_layer) {
    net_fixture f(256, 256);
    f.e.net->mods[0].x = 5000;  // out of the way
    f.e.mzoo = 256;
    // Net x 512 is the view's centre: pixel 128. Width = 256 / 8 = 32, height 32 * 80 / 128 = 20.
    int a = f.add(512, 512, 0x800000, FILL_ONLY, 3);
    // Module b sits 8 net units right, which is 2 pixels here, so it spans x 114..145.
    int b = f.add(512 + 8, 512, 0x008000, FILL_ONLY, 3);  // higher slot, 2 pixels right
    f.e.sels = 0;
    f.e.lmsk = 0xFF;
    EXPECT_EQ(f.hit(112, 118), a) << "left and top edge pixels hit";
    EXPECT_EQ(f.hit(111, 118), SOUND_NET_HIT_NONE);
    EXPECT_EQ(f.hit(130, 128), b) << "the higher slot wins the overlap";
    // 146 = 114 + 32 is b's first pixel past its right edge.
    EXPECT_EQ(f.hit(146, 128), SOUND_NET_HIT_NONE) << "the right edge is outside";
    // 138 = 118 + 20 is the first row below both boxes.
    EXPECT_EQ(f.hit(130, 138), SOUND_NET_HIT_NONE) << "the bottom edge is outside";
    // With no layer bits set and the current layer 0, a and b on layer 3 become hidden.
    f.e.lmsk = 0;
    f.e.curl = 0;
    EXPECT_EQ(f.hit(128, 128), SOUND_NET_HIT_NONE) << "a hidden layer is not hit";
    f.e.sels = a;
    EXPECT_EQ(f.hit(128, 128), a) << "the selected module shows on a hidden layer";
    f.e.net->mods[0].x = 512;
    f.e.net->mods[0].z = 5;
    f.e.sels = 0;
    EXPECT_EQ(f.hit(128, 128), 0) << "the Output module shows on a hidden layer";
    // At scale 0, a box centred on pixel 128 spans x 124..131 (128 - 4) and y 126..130 (128 - 2),
    // so 123, 132 and row 131 miss.
    f.e.net->mods[a].scale = 0;
    f.e.lmsk = 0xFF;
    f.e.net->mods[0].x = 5000;
    f.e.net->mods[b].x = 5000;
    EXPECT_EQ(f.hit(124, 126), a) << "scale 0 keeps a box of the smallest width (8 x 5)";
    EXPECT_EQ(f.hit(123, 126), SOUND_NET_HIT_NONE);
    EXPECT_EQ(f.hit(131, 130), a);
    EXPECT_EQ(f.hit(132, 130), SOUND_NET_HIT_NONE);
    EXPECT_EQ(f.hit(131, 131), SOUND_NET_HIT_NONE);
    f.d.show_layers = 1;
    EXPECT_EQ(f.hit(2, 2), SOUND_NET_HIT_LAYERS);
    f.d.spectrum_ysize = 2048;
    // The panel is half of what remains after one control size of 16: top = 256 - 120 = 136. The
    // probe sits 4 pixels above that and 4 pixels in from the right edge.
    int top = 256 - (256 - 16) / 2;
    EXPECT_EQ(f.hit(255 - 4, top - 4), SOUND_NET_HIT_SPECTRUM);
}

TEST(sound_net_transform, any_32_bit_zoom_position_and_offset_is_clamped_not_wrapped) {
    brenix_engine e{};
    struct row {
        int32_t zoom, xof, x;
        int     want;  // sign of the screen x against the view centre: -1, 0, 1
    } rows[] = {
        {0, 0, 512, 0},                        // MZOO 0 from a file divides nowhere
        {-100, 0, 600, 1},
        {INT32_MAX, 0, 513, 1},                // far beyond the upper bound
        {INT32_MAX, INT32_MAX, INT32_MAX, 1},  // sums past 32 bits
        {INT32_MAX, INT32_MIN, INT32_MIN, -1},
        {256, INT32_MAX, INT32_MIN, 0},        // offset and position cancel: 512 - 1 - ... ~ 0
        {32, INT32_MIN, 0, -1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.zoom) + " " + std::to_string(r.xof) + " " + std::to_string(r.x));
        e.mzoo = r.zoom;
        e.mxof = r.xof;
        // Whatever `mzoo` holds, the zoom used must land in the closed range.
        int32_t z = sound_net_zoom(&e);
        EXPECT_GE(z, SOUND_NET_ZOOM_MIN);
        EXPECT_LE(z, SOUND_NET_ZOOM_MAX);
        int32_t sx, sy;
        // In a 1000 x 700 view the centre column is 500; one pixel either side counts as centre
        // (`want` 0).
        sound_net_to_screen(r.x, r.x, 1000, 700, &e, &sx, &sy);
        EXPECT_LE(std::abs(sx), SOUND_NET_SCREEN_MAX);
        int side = sx > 500 + 1 ? 1 : (sx < 500 - 1 ? -1 : 0);
        if (r.want) {
            EXPECT_EQ(side, r.want) << sx;
        }
        int32_t nx, ny;
        // Extreme screen points must map without wrapping; only the absence of overflow is checked
        // here.
        sound_net_from_screen(INT32_MAX, INT32_MIN, 1000, 700, &e, &nx, &ny);  // UBSan: no wrap
        sound_net_from_screen(5, 5, 0, 0, &e, &nx, &ny);
        EXPECT_EQ(nx, 0) << "a view without size";
        // A delta across the largest distance with a width of 1 stays positive, and a width of 0
        // yields 0 instead of dividing.
        EXPECT_GT(sound_net_delta(INT32_MAX, 1, &e), 0) << "a delta does not wrap";
        EXPECT_EQ(sound_net_delta(5, 0, &e), 0);
    }
    e.mzoo = 256;
    e.mxof = 100;
    e.myof = -40;
    // Mapping to the net and back lands within one pixel, including at the view's left edge (0)
    // and right edge (999).
    for (int px : {0, 17, 250, 999}) {  // a point maps back into the pixel it came from
        int32_t nx, ny, sx, sy;
        sound_net_from_screen(px, px / 2, 1000, 700, &e, &nx, &ny);
        sound_net_to_screen(nx, ny, 1000, 700, &e, &sx, &sy);
        EXPECT_NEAR(sx, px, 1);
        EXPECT_NEAR(sy, px / 2, 1);
    }
}

TEST(sound_net_redraw, extreme_numbers_from_a_file_draw_without_overflow) {
    // Run under UBSan: the transform, box sizes and link midpoints must not wrap 32 bits.
    net_fixture f(200, 150);
    int a = f.add(INT32_MAX, INT32_MIN, 0xFF0000, 0xC0101);
    int b = f.add(INT32_MIN, INT32_MAX, 0x00FF00, 0xC0101, 0, 65535);
    msynth_toggle_link((uint32_t)a, (uint32_t)b, f.e.net);
    msynth_toggle_link(0, (uint32_t)a, f.e.net);
    // Five zooms, three offsets and four scales give 60 draws, each followed by a hit test far
    // outside the view.
    for (int32_t zoom : {0, -7, 31, 1 << 20, INT32_MAX})
        for (int32_t off : {0, INT32_MAX, INT32_MIN})
            for (int32_t scale : {0, 256, INT32_MAX, -5}) {
                f.e.mzoo = zoom;
                f.e.mxof = off;
                // The negation is done in 64 bits: for off = INT32_MIN this gives INT32_MAX, and
                // for 0 it gives -1, so the y offset mirrors the x offset without overflowing.
                f.e.myof = (int32_t)(-(int64_t)off - 1);
                f.e.mscl = scale;
                f.e.sels = a;
                f.c.lock();
                sound_net_redraw(&f.d, 100, 75, 1);
                f.hit(INT32_MIN / 2, INT32_MAX / 2);
            }
}

TEST(sound_net_redraw, a_view_without_size_or_engine_draws_nothing) {
    net_fixture f(64, 48);
    f.add(512, 512, 0xFF0000, 0xC0101);
    // Each case is a zero-sized view; `changed()` at 0 proves that nothing was painted.
    for (auto [w, h] : {std::pair{0, 48}, {64, 0}, {0, 0}}) {
        f.d.win->xsize = (int16_t)w;
        f.d.win->ysize = (int16_t)h;
        f.c.lock();
        EXPECT_EQ(sound_net_redraw(&f.d, 0, 0, 1), SOUND_NET_HIT_NONE);
        EXPECT_EQ(f.c.changed(), 0) << w << "x" << h;
    }
    f.d.win->xsize = 64;
    f.d.win->ysize = 48;
    // The view must not draw from an engine that is not ready; `ready` is restored afterwards for
    // the next case.
    f.e.ready = 0;
    f.c.lock();
    EXPECT_EQ(sound_net_redraw(&f.d, 32, 24, 1), SOUND_NET_HIT_NONE);
    EXPECT_EQ(f.c.changed(), 0) << "an engine that is not ready";
    f.e.ready = 1;
    // A view no higher than a button: the spectrum panel has no height to divide by.
    f.d.win->ysize = 16;
    f.d.spectrum_ysize = 4096;
    f.c.lock();
    sound_net_redraw(&f.d, 0, 0, 1);
    EXPECT_GT(f.c.changed(), 0);
}

TEST(module_number_to_hex, digits_by_size_and_buffers_too_small) {
    struct row {
        uint32_t    num;
        const char* want;
    } rows[] = {{0, "00"}, {255, "FF"}, {256, "100"}, {4095, "FFF"}, {4096, "1000"}, {65535, "FFFF"}};
    for (const row& r : rows) {
        // Five bytes hold the longest case, four digits plus the terminating zero.
        char buf[5];
        EXPECT_EQ(module_number_to_hex(buf, sizeof(buf), r.num), 0);
        EXPECT_STREQ(buf, r.want);
    }
    char small[5] = "xxxx";
    // All three sizes are below the 5 bytes that "1000" needs; on refusal the buffer must be left
    // as it was.
    for (size_t size : {0u, 1u, 4u}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(module_number_to_hex(small, size, 4096), -1) << "four digits and the zero need 5 bytes";
        EXPECT_STREQ(small, "xxxx");
    }
    EXPECT_EQ(module_number_to_hex(nullptr, 8, 1), -1);
}

TEST(sound_net_scope_span, cut_to_the_scope_ring) {
    struct row {
        int32_t ms, rate, want;
    } rows[] = {{12, 44100, 529}, {50, 96000, 4800}, {255, 96000, MSYNTH_SCOPE_SIZE},
                {255, 192000, MSYNTH_SCOPE_SIZE}, {0, 44100, 0}, {-5, 44100, 0}, {255, -1, 0}};
    for (const row& r : rows) EXPECT_EQ(sound_net_scope_span(r.ms, r.rate), r.want) << r.ms << " ms " << r.rate;
}

// Writes a sine of the given cycles per ring into a module's scope rings, channel 1 at half.
void fill_rings(msynth_module* m, double cycles, float amp) {
    // A channel without a ring is skipped; channel 1 gets half the amplitude so the two traces
    // differ.
    for (int c = 0; c < 2; c++)
        for (int i = 0; m->scopes[c] && i < MSYNTH_SCOPE_SIZE; i++)
            m->scopes[c][i] = amp * (c ? 0.5f : 1.0f) * (float)std::sin(2 * M_PI * cycles * i / MSYNTH_SCOPE_SIZE);
}

TEST(sound_net_redraw, meters_scopes_and_spectrum_of_a_96k_net) {
    // A 255 ms buffer at 96 kHz asks for 24480 samples of a 16384-sample ring (ASan: no copy
    // runs past the scratch rings). Every meter and scope mode is drawn, with the spectrum.
    net_fixture f(960, 540, 96000);
    f.c.wm()->red = 0xFF2020;
    f.c.wm()->alt_color = 0xFFC000;
    f.c.wm()->green = 0x20C020;
    f.c.wm()->color1 = 0x181818;
    f.e.mzoo = 256;
    int n = 0;
    for (uint32_t meter = 0; meter <= 4; meter++)
        for (uint32_t scope = 0; scope <= 7; scope += (meter == 4 ? 1 : 2)) {
            // The word packs the meter in the low byte, the scope from bit 8 and 255 from bit 16,
            // plus extra flag bits for meters 1 and 2.
            uint32_t vis = meter | scope << 8 | 255u << 16 | (meter == 2 ? 0x80u | 0x40u : 0) | (meter == 1 ? 0x20u : 0);
            int x = 60 + (n % 8) * 120, y = 120 + (n / 8) * 150;
            int m = f.add(x, y, 0x40A0FF ^ (uint32_t)(n * 0x151515), vis);
            fill_rings(&f.e.net->mods[m], 30 + n * 7, 0.9f);
            n++;
        }
    // Slots 2..n-1 are each linked to the one below, and slot 0 is linked to slot n-1, so link
    // lines cross the whole picture.
    for (int i = 2; i < n; i++) msynth_toggle_link((uint32_t)i, (uint32_t)(i - 1), f.e.net);
    msynth_toggle_link(0, (uint32_t)(n - 1), f.e.net);
    f.e.sels = 3;
    f.d.spectrum_ysize = 1700;
    // Each frame writes a new capture and raises `fft_full` with a release store; the draw takes
    // the capture and clears the flag.
    for (int frame = 0; frame < 4; frame++) {  // new captures: a tone and its harmonics
        for (int i = 0; i < f.e.net->fft_size; i++)
            f.e.net->fft[i] = 0.5f * (float)std::sin(2 * M_PI * 40 * i / f.e.net->fft_size) +
                              0.05f * (float)std::sin(2 * M_PI * 400 * i / f.e.net->fft_size);
        __atomic_store_n(&f.e.net->fft_full, 1, __ATOMIC_RELEASE);
        f.c.lock();
        sound_net_redraw(&f.d, 0, 0, 1);
    }
    EXPECT_EQ(f.e.net->fft_module, 3) << "the selected module is analysed";
    EXPECT_EQ(f.e.net->fft_full, 0) << "the capture was taken";
    int lit = 0;
    // The probe row, y 529, lies inside the spectrum panel near the bottom; more than 200 of its
    // 960 pixels must differ from the background.
    for (int x = 0; x < 960; x++) lit += f.px(x, 539 - 10) != VIEW;
    EXPECT_GT(lit, 200) << "the spectrum panel is empty";
    f.save_png("sound_net_view");
}

TEST(sound_net_alloc_spectrum, sizes_that_are_no_power_of_two_make_no_buffers) {
    net_fixture f(100, 100);
    // 4 is a power of two yet is refused as well; any refused size must leave no buffer behind.
    for (int n : {0, 4, 100, -64}) {
        EXPECT_EQ(sound_net_alloc_spectrum(&f.d, n, f.c.wm()), -1) << n;
        EXPECT_EQ(f.d.fft_re, nullptr);
    }
    EXPECT_EQ(sound_net_alloc_spectrum(&f.d, 64, f.c.wm()), 0);
    EXPECT_EQ(f.d.fft_size, 64);
    ASSERT_NE(f.d.spectrogram, nullptr);
    // With n = 64 the spectrogram is 64 / 2 = 32 wide.
    EXPECT_EQ(f.d.spectrogram->xsize, 32) << "the spectrogram is at most n/2 wide";
}

TEST(sound_net_redraw, spectrum_buffers_take_the_nets_size_not_the_key) {
    // The net clamps "fft" to 64..32768; the view analyses what the net captures, and clamps
    // the spectrogram keys as the preference offers them.
    for (const char* fft : {"5", "100", "4096"}) {
        SCOPED_TRACE(fft);
        // The keys ask for a width of 100000 and a height of 0, which the view must clamp.
        std::string profile = std::string("nowin 1\nfft ") + fft + "\nfftsx 100000\nfftsy 0\nfftw 9\n";
        net_fixture f(300, 200, 44100, profile.c_str());
        int m = f.add(512, 512, 0xFF8000, 0xC0101);
        f.e.sels = m;
        f.d.spectrum_ysize = 4096;
        for (int i = 0; i < f.e.net->fft_size; i++) f.e.net->fft[i] = (float)std::sin(i * 0.3);
        __atomic_store_n(&f.e.net->fft_full, 1, __ATOMIC_RELEASE);
        f.c.lock();
        sound_net_redraw(&f.d, 0, 0, 1);
        // The net clamps 5 up to 64 and takes 100 down to 64, while 4096 stays; the view follows
        // the net's size, not the key.
        int want = atoi(fft) < 64 ? 64 : (atoi(fft) == 100 ? 64 : 4096);
        EXPECT_EQ(f.d.fft_size, want);
        ASSERT_NE(f.d.spectrogram, nullptr);
        // The widths come out as 32, 32 and 1024; the height of 64 comes from clamping the
        // requested 0.
        EXPECT_EQ(f.d.spectrogram->xsize, std::min(want / 2, 1024));
        EXPECT_EQ(f.d.spectrogram->ysize, 64);
        EXPECT_EQ(f.e.net->fft_full, 0);
    }
    // The default profile is restored so that later tests do not inherit these keys.
    test_use_profile("nowin 1\n");
}

}  // namespace
