// tests/modules/effects/effect_panels_test.cpp: the Compressor, Filter Pro, WaveShaper,
// MultiCtl, MultiSynth, Pitch2Ctl, Sound2Ctl and Velocity2Ctl panels on a song engine whose application window is the screen's root: made at
// INIT and gone with their module, the history graph and the response drawn where they
// belong, the cutoff mark only for a cutoff above 0 Hz, a response out of range kept to a row
// near the window, curve strokes (ignored by a panel too narrow), raw curve files through the
// file dialog, MultiCtl's slider groups per link, MultiSynth's options and "Set", the
// "Send the value to:" block of the first linked module and Sound2Ctl's options, and the
// graphs, held notes and output ranges drawn while a render thread plays.
#include <atomic>
#include <filesystem>
#include <cmath>
#include <limits>
#include <thread>

#include "engine/brenix_engine.h"
#include "modules/control/multictl.h"
#include "modules/control/multisynth.h"
#include "modules/control/pitch2ctl.h"
#include "modules/control/sound2ctl.h"
#include "modules/control/velocity2ctl.h"
#include "modules/effects/amplifier.h"
#include "modules/effects/compressor.h"
#include "modules/effects/filter_pro.h"
#include "modules/effects/waveshaper.h"
#include "modules/module_panel.h"
#include "modules/module_text.h"
#include "modules/synths/generator.h"
#include "msynth/msynth_types.h"
#include "app/brenix_text.h"
#include "widgets/dialog_support.h"
#include "widgets/fdialog_support.h"
#include "widgets/popup.h"
#include "widgets/scrollbar.h"
#include "widgets/text.h"
#include "widgets/widget.h"
#include "widgets/widget_support.h"
#include "wm/wm_draw.h"
#include "wm/wm_font.h"

namespace {

const auto* env = ::testing::AddGlobalTestEnvironment(new wm_tree_env("1:/effect_panels_log.txt"));

// An engine with the root as application window: a Generator played into each effect, the
// effects into the Output; the effects' panels shown one below the other.
struct fx_net {
    brenix_engine    e;
    int              gen = -1;
    std::vector<int> fx;
    fx_net(wm_window* root, std::initializer_list<msynth_handler> types, int w, int h) {
        brenix_engine_init(BRENIX_ENGINE_NO_MIDI | BRENIX_ENGINE_NO_UNDO | BRENIX_ENGINE_NO_GFX, 44100, root,
                           nullptr, nullptr, nullptr, &e);
        gen = add(msynth_generator);
        for (msynth_handler t : types) {
            int m = add(t);
            msynth_add_link(1, (uint32_t)m, (uint32_t)gen, -1, e.net);
            msynth_add_link(1, 0, (uint32_t)m, -1, e.net);
            wm_window* g = e.net->mods[m].gui_window;
            if (g) {
                add_child(root, g, root->wm);
                g->x = 0, g->y = (int16_t)(h * fx.size()), g->xsize = (int16_t)w, g->ysize = (int16_t)h;
                show_window(g);
            }
            fx.push_back(m);
        }
        recalc_regions(root->wm);
    }
    ~fx_net() { brenix_engine_deinit(&e); }
    int add(msynth_handler h) {
        int m = msynth_add_module(-1, h, nullptr, 0, 0, 0, 0, 125, 6, e.net);
        msynth_do_command((uint32_t)m, MSYNTH_CMD_SETUP_FINISHED, e.net);
        return m;
    }
    template <class T> T* data(int i) { return (T*)e.net->mods[fx[i]].data; }
    wm_window* gui(int i) { return e.net->mods[fx[i]].gui_window; }
    void ctl(int i, uint32_t c, int32_t v) { *e.net->mods[fx[i]].ctls[c].val = v; }
    // One block with a note on the Generator; controller changes as events when given.
    // An extra event goes to module extra_mod first.
    void block(int n, const std::vector<std::pair<uint32_t, uint16_t>>& ctls = {}, msynth_event* extra = nullptr,
               int extra_mod = -1) {
        msynth_clear_events(e.net);
        if (extra) msynth_add_event((uint32_t)extra_mod, extra, e.net);
        msynth_event on = {};
        on.command = MSYNTH_CMD_NOTE_ON;
        on.note.pitch = 30720 - 48 * 256;
        on.note.velocity = 256;
        on.id = n;
        msynth_add_event((uint32_t)gen, &on, e.net);
        for (size_t i = 0; i < fx.size(); i++)
            for (auto [c, v] : ctls) {
                msynth_event ev = {};
                ev.command = MSYNTH_CMD_SET_GLOBAL_CTL;
                ev.ctl.num = (uint16_t)c;
                ev.ctl.val = v;
                msynth_add_event((uint32_t)fx[i], &ev, e.net);
            }
        msynth_prepare_render(256, 1000, nullptr, 0, 0, e.net);
        msynth_render_all(e.net);
    }
};

TEST(effect_panels, made_at_init_and_gone_with_the_module) {
    widget_run r(400, 300);
    const struct {
        msynth_handler h;
        const char*    name;
    } rows[] = {{msynth_compressor, "Compressor GUI"}, {msynth_filter_pro, "Filter2 GUI"},
                {msynth_pitch2ctl, "Pitch2Ctl GUI"},   {msynth_sound2ctl, "Sound2Ctl GUI"},
                {msynth_velocity2ctl, "Velocity2Ctl GUI"}};
    for (const auto& k : rows) {
        SCOPED_TRACE(k.name);
        fx_net n(r.root, {k.h}, 300, 200);
        wm_window* g = n.gui(0);
        ASSERT_NE(g, nullptr);
        EXPECT_STREQ(g->name, k.name);
        EXPECT_EQ(g->host, n.e.net);
        uint16_t id = g->id;
        draw_window(g, r.get());
        msynth_remove_module((uint32_t)n.fx[0], n.e.net);
        EXPECT_FALSE(is_same_window(g, id));
    }
}

void click(widget_run& r, wm_window* w) {
    int x = w->screen_x + w->xsize / 2, y = w->screen_y + w->ysize / 2;
    r.pointer(WM_EVT_MOUSE_DOWN, x, y);
    r.pointer(WM_EVT_MOUSE_UP, x, y);
}

// [SECTION] Compressor

TEST(compressor_panel, bars_newest_at_the_right_threshold_band_and_side_chain_name) {
    widget_run r(420, 220);
    fx_net n(r.root, {msynth_compressor}, 400, 200);
    wm_window* g = n.gui(0);
    compressor_data* d = n.data<compressor_data>(0);
    // Newest entries full level, older ones half, the rest silent; the position wraps.
    d->history_pos = 5;
    memset(d->level_history, 0, sizeof(d->level_history));
    memset(d->gain_history, 0, sizeof(d->gain_history));
    for (int k = 0; k < 512; k++) {
        int i = (5 - 1 - k) & (COMPRESSOR_HISTORY - 1);
        d->level_history[i] = k < 256 ? 255 : 128;
        d->gain_history[i] = 128;
    }
    n.ctl(0, COMPRESSOR_THRESHOLD, 512);  // the band above the threshold: none
    draw_window(g, r.get());
    int top = font_char_height(g->font, r.get()) + 1;
    int h = std::min(6 * r->control_size, g->ysize - top - r->ui_space), bottom = top + h;
    int w = g->xsize;
    // Column of entry k: (w - 1) - k * w / 1024.
    auto col = [&](int k) { return (w - 1) - k * w / 1024; };
    EXPECT_EQ(r.px(g, col(40), bottom - 1), r->color2);
    EXPECT_EQ(r.px(g, col(40), bottom - 255 * h / 256 + 1), r->color2) << "full bar";
    EXPECT_EQ(r.px(g, col(300), bottom - 128 * h / 256 + 1), r->color2);
    EXPECT_NE(r.px(g, col(300), bottom - 128 * h / 256 - 3), r->color2) << "half bar";
    EXPECT_EQ(r.px(g, col(800), bottom - 2), g->color) << "silent entries";
    EXPECT_EQ(r.px(g, col(800), bottom - 1 - 128 * h / 256), g->color) << "no gain point without entries";
    EXPECT_EQ(r.px(g, col(300), bottom - 1 - 128 * h / 256), r->color3) << "gain point";

    // A middle threshold: the band above it is tinted, the line is the window's colour.
    n.ctl(0, COMPRESSOR_THRESHOLD, 256);
    draw_window(g, r.get());
    uint32_t band = widget_mix(widget_mix(r->color2, g->color, 128), g->color, 128);
    EXPECT_EQ(r.px(g, col(800), top + 2), band);
    EXPECT_EQ(r.px(g, col(800), bottom - 256 * h / 512), g->color);
    r.write_ppm("compressor_panel.ppm");

    // The side chain: link slot 1 holds the Generator.
    std::string none = std::string(msynth_get_text(117)) + ": " + msynth_get_text(119);
    n.ctl(0, COMPRESSOR_SIDE_CHAIN, 1);
    draw_window(g, r.get());
    int named = 0;
    for (int x = font_string_width(none.c_str(), g->font, r.get()) + 2; x < w; x++)
        for (int y = 0; y < top - 1; y++) named += r.px(g, x, y) == r->color2;
    EXPECT_GT(named, 0) << "the module's name runs past \"none\"'s length";
}

// [SECTION] Filter Pro

TEST(filter_pro_panel, response_and_a_cutoff_mark_only_above_zero_hz) {
    widget_run r(420, 220);
    fx_net n(r.root, {msynth_filter_pro}, 400, 200);
    wm_window* g = n.gui(0);
    n.ctl(0, FILTER_PRO_TYPE, BIQUAD_LOWPASS);
    n.ctl(0, FILTER_PRO_RESPONSE, 1000);
    n.ctl(0, FILTER_PRO_FREQ, 1001);  // 1000 Hz
    n.block(0);
    n.block(1);
    draw_window(g, r.get());
    int w = g->xsize, h = g->ysize;
    uint32_t fill = widget_mix(g->color, r->color2, 128);
    // A low-pass: 0 dB at the left (the fill starts at the middle), far below at the right.
    EXPECT_EQ(r.px(g, 3, h / 2 + 4), fill);
    EXPECT_EQ(r.px(g, 3, h / 2 - 6), g->color);
    EXPECT_NE(r.px(g, w - 3, h / 2 + 4), fill);
    r.write_ppm("filter_pro_panel.ppm");

    // The mark: a faint full-height column of c_3 at the base cutoff, beside the scale's
    // lines of the same look.
    uint32_t mark = widget_mix(r->color3, g->color, 64);
    auto mark_columns = [&] {
        int n_cols = 0;
        for (int x = 0; x < w; x++) n_cols += r.px(g, x, 2) == mark;
        return n_cols;
    };
    n.ctl(0, FILTER_PRO_FREQ_SCALE, 0);
    draw_window(g, r.get());
    int scale_lines = mark_columns();
    struct row {
        const char* name;
        int32_t     freq, scale;
        bool        marked;
    } rows[] = {
        {"1000 Hz", 1001, 100, true},
        {"Freq 0: -1 Hz", 0, 100, false},
        {"Freq scale 0: 0 Hz", 1001, 0, false},
        {"Freq 1: 0 Hz", 1, 100, false},
    };
    for (const row& k : rows) {
        SCOPED_TRACE(k.name);
        n.ctl(0, FILTER_PRO_FREQ, k.freq);
        n.ctl(0, FILTER_PRO_FREQ_SCALE, k.scale);
        n.ctl(0, FILTER_PRO_FINETUNE, 0);
        draw_window(g, r.get());
        EXPECT_EQ(mark_columns(), scale_lines + k.marked);
    }

    // Coefficients out of range or not numbers: rows near the window, no undefined casts.
    filter_pro_data* d = n.data<filter_pro_data>(0);
    const double bad[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e300};
    for (double b : bad) {
        d->shown_coefs.b0 = b;
        d->shown_coefs.b1 = 0;
        d->shown_coefs.b2 = 0;
        draw_window(g, r.get());
        EXPECT_EQ(r.px(g, w / 2, 1), g->color);
    }
    d->shown_sections = 99;  // bounded before it is a power
    draw_window(g, r.get());
}

// [SECTION] WaveShaper

TEST(waveshaper_panel, strokes_set_the_points_under_them_and_a_panel_too_narrow_ignores_them) {
    widget_run r(520, 300);
    fx_net n(r.root, {msynth_waveshaper}, 500, 200);
    wm_window* g = n.gui(0);
    EXPECT_EQ(n.e.net->mods[n.fx[0]].gui_height, r->button_ysize + r->ui_space + 4 * r->control_size);
    draw_window(g, r.get());
    waveshaper_gui_data* p = (waveshaper_gui_data*)g->data;
    uint16_t* c = n.data<waveshaper_data>(0)->curve;
    ASSERT_NE(c, nullptr);
    int m = r->control_size, w = g->xsize, top = p->area_top, H = p->area_height;
    ASSERT_GT(H, 0);
    auto at = [&](int i) { return g->screen_x + m / 2 + (i * (w - m) + 255) / 256; };
    // A press at point 10 near the bottom, a move to point 30 near the top: a rising line.
    r.pointer(WM_EVT_MOUSE_DOWN, at(10), g->screen_y + top + H - 1);
    r.pointer(WM_EVT_MOUSE_MOVE, at(30), g->screen_y + top);
    r.pointer(WM_EVT_MOUSE_UP, at(30), g->screen_y + top);
    EXPECT_LT(c[10], 2000);
    EXPECT_GE(c[30], 65534);
    EXPECT_GT(c[20], 25000);
    EXPECT_LT(c[20], 40000);
    EXPECT_EQ(c[31], 31 * 256) << "the stroke ends at its last point";
    EXPECT_EQ(c[9], 9 * 256);
    r.pointer(WM_EVT_MOUSE_MOVE, at(60), g->screen_y + top);
    EXPECT_EQ(c[60], 60 * 256) << "no stroke after the release";
    r.write_ppm("waveshaper_panel.ppm");
    // The columns follow the curve: point 30 reaches the top, point 5 a fifth of the way.
    uint32_t col = widget_mix(g->color, r->color2, 150);
    EXPECT_EQ(r.px(g, at(30) - g->screen_x, top + 1), col);
    EXPECT_NE(r.px(g, at(5) - g->screen_x, top + H - H / 5 - 3), col);

    click(r, p->buttons[0]);  // Reset
    EXPECT_EQ(c[30], 30 * 256);

    // As wide as one small element or less: the division is by nothing, strokes do nothing.
    for (int narrow : {m, m - 1, 1}) {
        SCOPED_TRACE(narrow);
        g->xsize = (int16_t)narrow;
        recalc_regions(r.get());
        draw_window(g, r.get());
        r.pointer(WM_EVT_MOUSE_DOWN, g->screen_x, g->screen_y + top + 1);
        r.pointer(WM_EVT_MOUSE_UP, g->screen_x, g->screen_y + top + 1);
        for (int i = 0; i < 256; i++) ASSERT_EQ(c[i], i * 256) << i;
    }
}

struct curve_file_case {
    const char* name;
    bool        save;
    const char* file;     // typed into the dialog
    bool        remove;   // the module goes while the dialog is open
    bool        done;     // the curve was read or the file written
    int         message;  // application text shown, 0 none
};

TEST(waveshaper_panel, load_and_save_raw_curves_only_while_the_panel_remains) {
    const curve_file_case cases[] = {
        {"save", true, "mine.waveform16bit", false, true, 0},
        {"save over a folder", true, "folder.waveform16bit", false, false, 438},
        {"save while the module goes", true, "gone.waveform16bit", true, false, 0},
        {"load", false, "ramp.raw", false, true, 0},
        {"load while the module goes", false, "ramp.raw", true, false, 0},
    };
    std::string ramp;
    for (int i = 0; i < 256; i++) ramp += {(char)0, (char)(255 - i)};
    for (const curve_file_case& k : cases) {
        SCOPED_TRACE(k.name);
        fdialog_tree tree(std::string("ws") + std::to_string(&k - cases));
        tree.file("ramp.raw", ramp);
        tree.dir("folder.waveform16bit");
        dialog_run r(800, 600);
        fx_net n(r.root, {msynth_waveshaper}, 500, 200);
        wm_window* g = n.gui(0);
        draw_window(g, r.get());
        waveshaper_gui_data* p = (waveshaper_gui_data*)g->data;
        uint16_t* c = n.data<waveshaper_data>(0)->curve;
        c[7] = 12345;
        if (k.remove)
            r.then([&n](window_manager* wm) {
                if (!fd_of(wm)) return false;
                msynth_remove_module((uint32_t)n.fx[0], n.e.net);
                return true;
            });
        r.then([&k](window_manager* wm) {
            fdialog_data* d = fd_of(wm);
            if (!d) return false;
            text_set_text(d->name_field, k.file, wm);
            return true;
        });
        r.then_click([](window_manager* wm) { return fd_of(wm) ? fd_of(wm)->ok_button : nullptr; });
        if (k.message)
            r.then([&k](window_manager* wm) {
                dialog_data* q = dialog_of(top_dialog(wm));
                if (!q) return false;
                EXPECT_NE(std::string(q->text).find(brenix_get_string((uint32_t)k.message)), std::string::npos);
                send_event(nullptr, WM_EVT_KEY_DOWN, 0, 0, 0, KEY_ESCAPE, 0, 1024, wm);
                return true;
            });
        click(r, p->buttons[k.save ? 3 : 2]);
        EXPECT_TRUE(r.steps.empty());
        if (k.remove) {
            EXPECT_FALSE(tree.exists("gone.waveform16bit"));
            continue;
        }
        if (k.save && k.done) {
            std::string bytes = test_read_file(tree.work + k.file);
            ASSERT_EQ(bytes.size(), 512u);
            EXPECT_EQ((uint8_t)bytes[14] | ((uint8_t)bytes[15] << 8), 12345);
        }
        if (!k.save) {
            EXPECT_EQ(c[7], k.done ? (255 - 7) << 8 : 12345);
        }
        if (k.message) {
            EXPECT_TRUE(std::filesystem::is_directory(tree.work + "folder.waveform16bit"));
        }
    }
}

// [SECTION] MultiCtl

TEST(multictl_panel, a_slider_group_per_link_rows_follow_the_sliders_and_strokes_edit_the_curve) {
    dialog_run r(700, 500);
    fx_net n(r.root, {msynth_multictl}, 600, 400);
    int mc = n.fx[0];
    int amps[2] = {n.add(msynth_amplifier), n.add(msynth_amplifier)};
    for (int a : amps) msynth_add_link(1, (uint32_t)a, (uint32_t)mc, -1, n.e.net);
    multictl_data* d = n.data<multictl_data>(0);
    ASSERT_NE(d->rows, nullptr);
    d->rows[1] = multictl_row{0, 0x8000, 1, {}};  // the first Amplifier's first controller
    wm_window* g = n.gui(0);
    multictl_gui_data* p = (multictl_gui_data*)g->data;
    p->relayout = 1;
    draw_window(g, r.get());
    msynth_module* m = &n.e.net->mods[mc];
    for (int h = 0; h < MULTICTL_ROWS; h++)
        for (wm_window* s : p->sliders[h]) EXPECT_EQ(!(s->flags & WIN_FLAG_HIDDEN), h < 3) << h;  // Output, 2 Amplifiers
    EXPECT_EQ(p->group_row[1], 1);
    EXPECT_GT(p->reset->y, p->sliders[2][0]->y) << "the buttons under the last group";
    EXPECT_EQ(m->gui_height, p->reset->y + 4 * r->control_size);
    EXPECT_EQ(scrollbar_get_value(p->sliders[1][2]), 1);

    // A slider writes its row.
    scrollbar_set_value_and_notify(p->sliders[1][1], 0x4000, r.get());
    EXPECT_EQ(d->rows[1].max, 0x4000);
    scrollbar_set_value_and_notify(p->sliders[2][2], 129, r.get());
    EXPECT_EQ(d->rows[2].ctl, 129);
    draw_window(g, r.get());
    r.write_ppm("multictl_panel.ppm");

    // Strokes over the curve; a panel no wider than one small element ignores them.
    uint16_t* c = multictl_get_curve((uint32_t)mc, n.e.net);
    int mm = r->control_size, w = g->xsize, top = p->curve_top, H = p->curve_height;
    ASSERT_GT(H, 0);
    auto at = [&](int j) { return g->screen_x + mm / 2 + (j * (w - mm) + 256) / 257; };
    r.pointer(WM_EVT_MOUSE_DOWN, at(100), g->screen_y + top);
    r.pointer(WM_EVT_MOUSE_MOVE, at(120), g->screen_y + top);
    r.pointer(WM_EVT_MOUSE_UP, at(120), g->screen_y + top);
    for (int j = 100; j <= 120; j++) EXPECT_EQ(c[j], 0x8000) << j;
    EXPECT_EQ(c[121], 121 * 128);
    click(r, p->reset);
    EXPECT_EQ(c[110], 110 * 128);
    g->xsize = (int16_t)mm;
    recalc_regions(r.get());
    draw_window(g, r.get());
    r.pointer(WM_EVT_MOUSE_DOWN, g->screen_x, g->screen_y + p->curve_top);
    r.pointer(WM_EVT_MOUSE_UP, g->screen_x, g->screen_y + p->curve_top);
    for (int j = 0; j < MULTICTL_CURVE_POINTS - 1; j++) ASSERT_EQ(c[j], j * 128) << j;
}

TEST(multictl_panel, save_writes_the_curve_only_while_the_module_remains) {
    for (bool remove : {false, true}) {
        SCOPED_TRACE(remove);
        fdialog_tree tree(std::string("mc") + std::to_string(remove));
        dialog_run r(800, 600);
        fx_net n(r.root, {msynth_multictl}, 600, 300);
        wm_window* g = n.gui(0);
        draw_window(g, r.get());
        multictl_gui_data* p = (multictl_gui_data*)g->data;
        if (remove)
            r.then([&n](window_manager* wm) {
                if (!fd_of(wm)) return false;
                msynth_remove_module((uint32_t)n.fx[0], n.e.net);
                return true;
            });
        r.then([](window_manager* wm) {
            if (!fd_of(wm)) return false;
            text_set_text(fd_of(wm)->name_field, "c.curve16bit", wm);
            return true;
        });
        r.then_click([](window_manager* wm) { return fd_of(wm) ? fd_of(wm)->ok_button : nullptr; });
        click(r, p->save);
        EXPECT_TRUE(r.steps.empty());
        EXPECT_EQ(tree.exists("c.curve16bit"), !remove);
        if (!remove) {
            EXPECT_EQ(test_read_file(tree.work + "c.curve16bit").size(), (size_t)MULTICTL_CURVE_SIZE);
        }
    }
}

// [SECTION] MultiSynth

TEST(multisynth_panel, strokes_options_and_set_edit_the_shown_curve) {
    dialog_run r(700, 400);
    fx_net n(r.root, {msynth_multisynth}, 600, 300);
    int ms = n.fx[0];
    wm_window* g = n.gui(0);
    multisynth_gui_data* p = (multisynth_gui_data*)g->data;
    multisynth_data* d = n.data<multisynth_data>(0);
    ASSERT_NE(d->opt, nullptr);
    EXPECT_EQ(n.e.net->mods[ms].gui_height, r->button_ysize + r->ui_space + 4 * r->control_size);
    draw_window(g, r.get());
    int pts = 0;
    uint8_t* c = multisynth_shown_curve((uint32_t)ms, &pts, n.e.net);
    ASSERT_EQ(pts, MULTISYNTH_CURVE1_POINTS);
    int m = r->control_size, w = g->xsize, top = p->curve_top, H = p->curve_height;
    ASSERT_GT(H, 0);
    auto at = [&](int j) { return g->screen_x + m / 2 + (j * (w - m) + pts - 1) / pts; };
    r.pointer(WM_EVT_MOUSE_DOWN, at(40), g->screen_y + top + H - 1);
    r.pointer(WM_EVT_MOUSE_MOVE, at(50), g->screen_y + top + H - 1);
    r.pointer(WM_EVT_MOUSE_UP, at(50), g->screen_y + top + H - 1);
    for (int j = 40; j <= 50; j++) EXPECT_LE(c[j], 2) << j;
    EXPECT_EQ(c[51], 255);
    r.write_ppm("multisynth_panel.ppm");

    // The Options menu: item 1 flips "Ignore notes with zero velocity", item 5 shows curve 2.
    for (int item : {1, 5}) {
        r.then([item](window_manager* wm) {
            wm_window* menu = find_window_by_handler(wm->root, popup_menu_handler);
            if (!menu || !menu->visible) return false;
            for (int i = 0; i <= item; i++) send_event(nullptr, WM_EVT_KEY_DOWN, 0, 0, 0, KEY_DOWN, 0, 1024, wm);
            send_event(nullptr, WM_EVT_KEY_DOWN, 0, 0, 0, KEY_ENTER, 0, 1024, wm);
            return true;
        });
        click(r, p->options);
        EXPECT_TRUE(r.steps.empty());
    }
    EXPECT_EQ(d->opt[MULTISYNTH_OPT_IGNORE_ZERO], 1);
    EXPECT_EQ(d->opt[MULTISYNTH_OPT_SHOWN_CURVE], 1);

    // "Set" over curve 2: velocities 10..20 take 99; a second press while open does nothing.
    c = multisynth_shown_curve((uint32_t)ms, &pts, n.e.net);
    ASSERT_EQ(pts, MULTISYNTH_CURVE2_POINTS);
    r.then([&](window_manager* wm) {
        wm_window* dw = top_dialog(wm);
        if (!dw) return false;
        EXPECT_EQ(p->dialog_open, 1);
        multisynth_set_handler(p, p->set, wm);  // ignored while open
        dialog_item* items = dialog_of(dw)->items;
        scrollbar_set_value_and_notify(dialog_find_item(items, 1)->win, 10, wm);
        scrollbar_set_value_and_notify(dialog_find_item(items, 2)->win, 20, wm);
        scrollbar_set_value_and_notify(dialog_find_item(items, 3)->win, 99, wm);
        return true;
    });
    r.then_click_button(0);
    click(r, p->set);
    EXPECT_TRUE(r.steps.empty());
    EXPECT_EQ(p->dialog_open, 0);
    EXPECT_EQ(c[9], 9);
    for (int j = 10; j <= 20; j++) EXPECT_EQ(c[j], 99) << j;
    EXPECT_EQ(c[21], 21);

    // The module removed while "Set" is open: nothing is touched afterwards (ASan).
    r.then([&](window_manager* wm) {
        if (!top_dialog(wm)) return false;
        msynth_remove_module((uint32_t)ms, n.e.net);
        return true;
    });
    r.then_click_button(0);
    click(r, p->set);
    EXPECT_TRUE(r.steps.empty());
    EXPECT_EQ(msynth_get_module((uint32_t)ms, n.e.net), nullptr);
}

TEST(multisynth_panel, a_panel_too_narrow_ignores_strokes) {
    widget_run r(400, 300);
    fx_net n(r.root, {msynth_multisynth}, 300, 200);
    wm_window* g = n.gui(0);
    multisynth_gui_data* p = (multisynth_gui_data*)g->data;
    draw_window(g, r.get());
    int pts = 0;
    uint8_t* c = multisynth_shown_curve((uint32_t)n.fx[0], &pts, n.e.net);
    for (int narrow : {r->control_size, 1}) {
        g->xsize = (int16_t)narrow;
        recalc_regions(r.get());
        draw_window(g, r.get());
        r.pointer(WM_EVT_MOUSE_DOWN, g->screen_x, g->screen_y + p->curve_top + 1);
        r.pointer(WM_EVT_MOUSE_UP, g->screen_x, g->screen_y + p->curve_top + 1);
        for (int j = 0; j < pts; j++) ASSERT_EQ(c[j], 255) << j;
    }
}

// [SECTION] Pitch2Ctl, Sound2Ctl, Velocity2Ctl

// A controller-output module's controllers as its panel passes them on.
struct out_ctl_case {
    msynth_handler h;
    uint32_t       ctl, min, max, offset;  // offset: PITCH2CTL_CTLS when it has none
};
const out_ctl_case out_ctl_cases[] = {
    {msynth_pitch2ctl, PITCH2CTL_OUT_CTL, PITCH2CTL_OUT_MIN, PITCH2CTL_OUT_MAX, PITCH2CTL_CTLS},
    {msynth_sound2ctl, SOUND2CTL_OUT_CTL, SOUND2CTL_OUT_MIN, SOUND2CTL_OUT_MAX, PITCH2CTL_CTLS},
    {msynth_velocity2ctl, VELOCITY2CTL_OUT_CTL, VELOCITY2CTL_OUT_MIN, VELOCITY2CTL_OUT_MAX, VELOCITY2CTL_OUT_OFFSET},
};

// The panel's pixels left of its right m columns (where Sound2Ctl's Options button sits).
std::vector<uint32_t> panel_pixels(widget_run& r, wm_window* g, int m) {
    std::vector<uint32_t> px;
    for (int y = 0; y < g->ysize; y++)
        for (int x = 0; x < g->xsize - m; x++) px.push_back(r.px(g, x, y));
    return px;
}

TEST(out_ctl_panels, send_block_of_the_first_existing_link_and_pointers_change_nothing) {
    for (const auto& k : out_ctl_cases) {
        widget_run r(460, 160);
        fx_net n(r.root, {k.h}, 440, 120);
        int mod = n.fx[0], amp = n.add(msynth_amplifier);
        msynth_add_link(1, (uint32_t)amp, (uint32_t)mod, -1, n.e.net);  // output slot 1
        wm_window* g = n.gui(0);
        SCOPED_TRACE(g->name);
        EXPECT_EQ(g->color, r->button_color);
        n.ctl(0, k.ctl, 1);  // the Amplifier's first controller
        n.ctl(0, k.min, 0x1000);
        n.ctl(0, k.max, 0x6000);
        int32_t offset = 0;
        if (k.offset != PITCH2CTL_CTLS) n.ctl(0, k.offset, 0x4000 + (offset = 0x800));
        msynth_module* m = &n.e.net->mods[mod];
        m->output_links[0] = 999;  // slot 0 names no module: the block is the Amplifier's
        int bm = r->control_size;
        auto expected = [&](int32_t target) {
            wbd_lock(g);
            draw_frect(0, 0, g->xsize, g->ysize, g->color, r.get());
            module_draw_out_ctl_info(target, n.e.net, 1, 0x1000, 0x6000, offset, 0, 0, 0, g);
            wbd_draw(r.get());
            wbd_unlock(r.get());
            return panel_pixels(r, g, bm);
        };
        draw_window(g, r.get());
        std::vector<uint32_t> shown = panel_pixels(r, g, bm);
        EXPECT_EQ(shown, expected(amp));
        EXPECT_NE(shown, expected(0)) << "not the Output's block";
        EXPECT_GT(std::count(shown.begin(), shown.end(), r->color2), 50);
        draw_window(g, r.get());
        r.write_ppm(std::string(g->name).substr(0, std::string(g->name).find(' ')) + "_panel.ppm");

        // Pointer strokes over the panel are kept there and change no controller.
        std::vector<int32_t> before;
        for (uint32_t c = 0; c < m->ctls_num; c++) before.push_back(*m->ctls[c].val);
        int x = g->screen_x + g->xsize / 3, y = g->screen_y + g->ysize / 2;
        r.pointer(WM_EVT_MOUSE_DOWN, x, y);
        r.pointer(WM_EVT_MOUSE_MOVE, x + 40, y - 20);
        r.pointer(WM_EVT_MOUSE_UP, x + 40, y - 20);
        for (uint32_t c = 0; c < m->ctls_num; c++) EXPECT_EQ(*m->ctls[c].val, before[c]) << c;

        // No linked module exists: only the panel's colour.
        m->output_links[1] = -1;
        draw_window(g, r.get());
        shown = panel_pixels(r, g, bm);
        EXPECT_EQ(std::count(shown.begin(), shown.end(), g->color), (long)shown.size());
    }
}

TEST(sound2ctl_panel, options_flip_record_values_only_while_the_module_remains) {
    dialog_run r(500, 200);
    fx_net n(r.root, {msynth_sound2ctl}, 400, 120);
    wm_window* g = n.gui(0);
    sound2ctl_gui_data* p = (sound2ctl_gui_data*)g->data;
    sound2ctl_data* d = n.data<sound2ctl_data>(0);
    ASSERT_NE(d->opt, nullptr);
    ASSERT_NE(p->options, nullptr);
    draw_window(g, r.get());
    int m = r->control_size;
    EXPECT_EQ(p->options->x, g->xsize - m);
    EXPECT_EQ(p->options->xsize, m);
    EXPECT_EQ(p->options->ysize, m);
    // Enter on the item flips the byte; Escape leaves it.
    const struct {
        bool    choose;
        uint8_t after;
    } steps[] = {{true, 1}, {false, 1}, {true, 0}};
    for (const auto& s : steps) {
        r.then([&s](window_manager* wm) {
            wm_window* menu = find_window_by_handler(wm->root, popup_menu_handler);
            if (!menu || !menu->visible) return false;
            if (s.choose) send_event(nullptr, WM_EVT_KEY_DOWN, 0, 0, 0, KEY_DOWN, 0, 1024, wm);
            send_event(nullptr, WM_EVT_KEY_DOWN, 0, 0, 0, s.choose ? KEY_ENTER : KEY_ESCAPE, 0, 1024, wm);
            return true;
        });
        click(r, p->options);
        EXPECT_TRUE(r.steps.empty());
        EXPECT_EQ(d->opt[0], s.after);
    }
    // The module removed while the menu is open: nothing is touched afterwards (ASan).
    int mod = n.fx[0];
    r.then([&](window_manager* wm) {
        wm_window* menu = find_window_by_handler(wm->root, popup_menu_handler);
        if (!menu || !menu->visible) return false;
        msynth_remove_module((uint32_t)mod, n.e.net);
        send_event(nullptr, WM_EVT_KEY_DOWN, 0, 0, 0, KEY_DOWN, 0, 1024, wm);
        send_event(nullptr, WM_EVT_KEY_DOWN, 0, 0, 0, KEY_ENTER, 0, 1024, wm);
        return true;
    });
    click(r, p->options);
    EXPECT_TRUE(r.steps.empty());
    EXPECT_EQ(msynth_get_module((uint32_t)mod, n.e.net), nullptr);
}

// [SECTION] Drawn while a render thread plays

TEST(effect_panels, drawn_while_a_render_thread_plays_and_moves_controllers) {
    widget_run r(800, 500);
    fx_net n(r.root, {msynth_compressor, msynth_filter_pro, msynth_multisynth}, 640, 150);
    n.ctl(1, FILTER_PRO_LFO_AMP, 20000);
    int ms = n.fx[2];
    msynth_add_link(1, (uint32_t)n.gen, (uint32_t)ms, -1, n.e.net);  // MultiSynth plays the Generator
    std::atomic<bool> stop{false};
    std::thread render([&] {
        for (int b = 0; !stop.load(); b++) {
            // Notes come and go at MultiSynth as the panel draws the held ones.
            msynth_event note = {};
            note.command = b % 3 == 2 ? MSYNTH_CMD_NOTE_OFF : MSYNTH_CMD_NOTE_ON;
            note.id = b / 3;
            note.note.pitch = 30720 - (40 + b % 30) * 256;
            note.note.velocity = (uint16_t)(b % 257);
            n.block(b, {{COMPRESSOR_THRESHOLD, (uint16_t)((b * 977) & 0x7FFF)}, {FILTER_PRO_FREQ, (uint16_t)((b * 331) & 0x7FFF)}},
                    &note, ms);
        }
    });
    for (int i = 0; i < 300; i++)
        for (size_t k = 0; k < n.fx.size(); k++) draw_window(n.gui((int)k), r.get());
    stop = true;
    render.join();
    draw_window(r.root, r.get());
    r.write_ppm("effect_panels_playing.ppm");
}

// The output ranges move with controller events on the audio thread as the panels draw them.
TEST(out_ctl_panels, drawn_while_a_render_thread_moves_their_ranges) {
    widget_run r(800, 400);
    fx_net n(r.root, {msynth_pitch2ctl, msynth_sound2ctl, msynth_velocity2ctl}, 640, 120);
    std::atomic<bool> stop{false};
    std::thread render([&] {
        for (int b = 0; !stop.load(); b++) {
            msynth_clear_events(n.e.net);
            for (int i = 0; i < 3; i++) {
                const out_ctl_case& k = out_ctl_cases[i];
                for (uint32_t c : {k.min, k.max, k.ctl}) {
                    msynth_event ev = {};
                    ev.command = MSYNTH_CMD_SET_GLOBAL_CTL;
                    ev.ctl.num = (uint16_t)c;
                    // MIDI controllers 0..2 of the Output, so a range is drawn.
                    ev.ctl.val = (uint16_t)(c == k.ctl ? 128 + b % 3 : (b * 977 + c * 4099) & 0x7FFF);
                    msynth_add_event((uint32_t)n.fx[i], &ev, n.e.net);
                }
            }
            msynth_prepare_render(256, 1000, nullptr, 0, 0, n.e.net);
            msynth_render_all(n.e.net);
        }
    });
    for (int i = 0; i < 300; i++)
        for (size_t k = 0; k < n.fx.size(); k++) draw_window(n.gui((int)k), r.get());
    stop = true;
    render.join();
    draw_window(r.root, r.get());
    r.write_ppm("out_ctl_panels_playing.ppm");
}

}  // namespace
