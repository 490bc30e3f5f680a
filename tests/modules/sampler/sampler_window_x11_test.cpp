// tests/modules/sampler/sampler_window_x11_test.cpp: the Sampler's panel and editor on a real
// X server (the test's own Xvfb), the user's part played by xdotool through the SDL device:
// "Edit" opens the editor, the tabs switch pages, a point of the Volume envelope is dragged,
// "Record" starts a recording and stops it again.
#include "engine/brenix_probe.h"
#include "modules/sampler/sampler_data.h"
#include "modules/sampler/sampler_envelope_editor.h"
#include "modules/sampler/sampler_window.h"
#include "msynth/msynth_types.h"
#include "widgets/dialog.h"
#include "widgets/x11_run_support.h"

namespace {
// The environment is registered at static initialisation, so the test framework sets it up before
// this test runs.
const auto* env = ::testing::AddGlobalTestEnvironment(new widget_x11_env("1:/sampler_x11_log.txt"));
}

TEST(sampler_window_x11, edit_tabs_drag_and_record) {
    // The window manager's profile stays loaded after it ends: loaded before the engine's
    // leak check starts counting, the run's own load replaces it in place.
    test_use_profile("softrender 1\nnosws 1\nwidth 800\nheight 600\n");
    test_song s;
    s.init(0);
    int m = msynth_add_module(-1, msynth_sampler, "Sampler", 0, 0, 0, 0, s.e.bpm, s.e.tpl, s.e.net);
    ASSERT_GT(m, 0);
    msynth_do_command((uint32_t)m, MSYNTH_CMD_SETUP_FINISHED, s.e.net);
    int src = s.add_probe();
    msynth_add_link(1, (uint32_t)m, (uint32_t)src, -1, s.e.net);
    sampler_envelope* vol = nullptr;
    uint16_t x_before = 0, y_before = 0;
    {
        // The window run lives in its own block, so its window and panel are gone before the song
        // is deinitialised.
        x_run r("Sampler test", 800, 600);
        ASSERT_EQ(r.result, 0);
        window_manager* wm = r.get();
        wm_window* win = new_window("Sampler GUI", 10, 10, 300, 80, wm->color1, r.desktop, s.e.net, sampler_window_handler, wm);
        sampler_window_bind(win, sampler_get_data(m, s.e.net), m, s.e.net);
        show_window(win);
        recalc_regions(wm);
        draw_window(r.desktop, wm);
        sampler_window_data* w = (sampler_window_data*)win->data;
        sampler_editor_layout_data* l = (sampler_editor_layout_data*)w->editor->children[0]->data;
        envelope_editor_right_data* graph = (envelope_editor_right_data*)l->env_right->data;
        uint8_t done = 0;
        int tab_y = 0;
        // Clicks the middle of one half of the tab strip right of the buttons: half 0 is the
        // "Samples" tab, half 1 is "Envelopes". With a strip width of 400, the clicks land at x0 +
        // 100 and x0 + 300.
        auto tab = [&](int half) {
            wm_window* c = l->window;
            int x0 = wm->button_xsize + wm->ui_space + wm->ui_margin, width = c->xsize - 2 * wm->ui_space - wm->button_xsize - 1;
            tab_y = c->screen_y + c->ysize - wm->button_ysize / 2 - wm->ui_space;
            r.click_at(c->screen_x + x0 + width / 4 + half * width / 2, tab_y);
        };
        // Maps envelope point p to screen pixels the way the graph draws it. For example, with W =
        // 512, zoom 1, centre 0 and pt.x = 256, x is 256 + 256 = 512. The y axis is inverted with
        // 0x8000 at the top: a graph 100 high puts pt.y = 0x4000 at row 50, and pt.y = 0 at 100,
        // clamped to row 99.
        auto point_xy = [&](int p, int* x, int* y) {
            const sampler_env_point& pt = sampler_env_points(vol)[p];
            int64_t W = l->env_right->xsize;
            *x = l->env_right->screen_x + (int)(W / 2 - (int64_t)graph->zoom * W * 2 * graph->centre / 1024 + (int64_t)pt.x * W * graph->zoom / 512);
            *y = l->env_right->screen_y + std::min(graph->graph_ysize - graph->graph_ysize * pt.y / 0x8000, graph->graph_ysize - 1);
        };
        // Each step checks that the previous action has taken effect and returns false until it
        // has. The check after the loop expects every step to have run.
        r.steps = {
            [&](window_manager*) {
                r.click(w->edit_button);
                return true;
            },
            [&](window_manager*) {
                if (!w->editor->visible) return false;
                tab(0);
                return true;
            },
            [&](window_manager*) {
                if (l->page != 0) return false;
                tab(1);
                return true;
            },
            [&](window_manager*) {
                if (l->page != 1) return false;
                // The envelope and its point 1 are read only here, once the "Envelopes" page is
                // showing, as the baseline for the drag.
                vol = sampler_get_data(m, s.e.net)->env[SAMPLER_ENV_VOLUME];
                x_before = sampler_env_points(vol)[1].x;
                y_before = sampler_env_points(vol)[1].y;
                int x, y;
                point_xy(1, &x, &y);
                // xdotool works in window pixels, so panel coordinates are scaled by the screen
                // zoom, taken as at least 1.
                int z = std::max(1, wm->screen_zoom);
                std::string id = "WIN";
                // Presses on point 1 and drags it 12 pixels right and 15 up; the inverted y axis
                // turns the upward move into a larger point y.
                r.xdotool({{"mousemove", "--window", id, std::to_string(x * z), std::to_string(y * z), "mousedown", "1",
                            "sleep", "0.1", "mousemove", "--window", id, std::to_string((x + 12) * z), std::to_string((y - 15) * z),
                            "sleep", "0.1", "mouseup", "1"}});
                return true;
            },
            [&](window_manager*) {
                // Recording starts only after the graph has let go of the drag.
                if (graph->drag) return false;
                r.click(w->record_button);
                return true;
            },
            [&](window_manager*) {
                if (!w->sampler->rec_buf) return false;
                r.click(w->record_button);
                return true;
            },
            [&](window_manager*) {
                // The recording buffer is gone once the second click has stopped the recording;
                // setting done ends the modal loop.
                if (w->sampler->rec_buf) return false;
                done = 1;
                return true;
            },
        };
        dialog_modal_loop(win, &done, wm);
        EXPECT_EQ(r.next, r.steps.size());
        ASSERT_NE(vol, nullptr);
        EXPECT_GT(sampler_env_points(vol)[1].x, x_before) << "the point moved right";
        EXPECT_GT(sampler_env_points(vol)[1].y, y_before) << "and up";
        EXPECT_EQ(w->sampler->rec_buf, nullptr);
        // Stopping the recording leaves no scratch file behind.
        EXPECT_TRUE(test_scratch_files("sampler_" + std::to_string(m) + "_recording").empty());
        remove_window(win, wm);
    }
    s.deinit();
}
