// tests/modules/module_panel_test.cpp: the panel kit on the windowless device: panel windows
// made only for a net whose engine has an application window and removed with the module,
// the check that a panel and its module outlived a modal call, the option menu's text and
// its popup driven by keys, the two grids as pictures, and the "Send the value to:" block
// compared with the texts drawn by hand (the range cases of its overflow marks).
#include <string>
#include <vector>

#include "app/brenix_text.h"
#include "base/kmem.h"
#include "engine/brenix_engine.h"
#include "modules/module_panel.h"
#include "modules/module_text.h"
#include "msynth/msynth_ctl.h"
#include "widgets/modal_script.h"
#include "widgets/popup.h"
#include "widgets/widget_support.h"
#include "wm/wm_device.h"

namespace {

// Registered at static initialisation, so the environment exists before any test in this file
// runs; the string is the log path it is given.
const auto* env = ::testing::AddGlobalTestEnvironment(new wm_tree_env("1:/module_panel_log.txt"));

// [SECTION] A module type with a panel and controllers of every kind

struct target_data {
    // Controllers 0 to 4 registered at INIT write through these addresses, so each test reads
    // their values here.
    int32_t ctl[6];
};

// The panel's own handler answers 16 to WM_EVT_GET_DATA_SIZE and 0 to every other event.
int panel_handler(wm_event* evt, window_manager*) {
    return evt->type == WM_EVT_GET_DATA_SIZE ? 16 : 0;
}

// One global shared by every engine_run: INIT writes it through &panel_wm and CLOSE reads it, so
// the panel tests read it right after an engine is built.
window_manager* panel_wm = nullptr;  // what module_panel_new answered for the last INIT

// The net calls this for each command to the target module; any command not listed answers 0.
int64_t target_handler(int32_t mod, msynth_event* evt, msynth_net* net) {
    switch (evt->command) {
    case MSYNTH_CMD_GET_DATA_SIZE: return sizeof(target_data);
    // The name comes back as a pointer cast to int64_t, and the out-controller tests expect
    // "Target" after the module label.
    case MSYNTH_CMD_GET_NAME:      return (int64_t)"Target";
    case MSYNTH_CMD_INIT: {
        target_data* d = (target_data*)net->mods[mod].data;
        // Storage for six controllers is set up before the five registrations below.
        msynth_resize_ctls_storage((uint32_t)mod, 6, net);
        // Panning spans 0 to 256 with default 128; the show offset set below makes it read
        // -128...128.
        msynth_register_ctl((uint32_t)mod, "Panning", "", 0, 256, 128, MSYNTH_CTL_SCALED, &d->ctl[0], 128, 0, net);
        msynth_register_ctl((uint32_t)mod, "Level", "", 0, 100, 50, MSYNTH_CTL_SCALED, &d->ctl[1], 100, 1, net);
        // A direct selector whose four names are split on ';'; the out-controller test expects its
        // raw values 1...2 with no unit.
        msynth_register_ctl((uint32_t)mod, "Mode", "a;b;c;d", 0, 3, 0, MSYNTH_CTL_DIRECT, &d->ctl[2], 3, 2, net);
        // The only controller with a unit, so only the "Hz" case draws a unit after the range.
        msynth_register_ctl((uint32_t)mod, "Freq", "Hz", 0, 1000, 0, MSYNTH_CTL_SCALED, &d->ctl[3], 1000, 3, net);
        // A fifth controller with no name; drawing its info shows only the module lines.
        msynth_register_ctl((uint32_t)mod, nullptr, "", 0, 10, 0, MSYNTH_CTL_SCALED, &d->ctl[4], 10, 0, net);
        // An offset of -128 on controller 0 shifts the shown panning range from 0..256 to
        // -128..128.
        msynth_set_ctl_show_offset((uint32_t)mod, 0, -128, net);
        // INIT asks for the panel window; without an application window no panel is made and
        // panel_wm stays null.
        module_panel_new((uint32_t)mod, "Target GUI", panel_handler, &panel_wm, net);
        return 1;
    }
    // CLOSE removes the panel through panel_wm, which is why the panel goes when its module is
    // removed.
    case MSYNTH_CMD_CLOSE: module_panel_remove((uint32_t)mod, panel_wm, net); return 1;
    default: return 0;
    }
}

// A song engine whose application window is app (none: nullptr) and one target module.
struct engine_run {
    brenix_engine e;
    int           mod = -1;
    explicit engine_run(wm_window* app) {
        // MIDI, undo and graphics are off at 44100 Hz. app becomes the application window and
        // decides whether INIT makes a panel.
        brenix_engine_init(BRENIX_ENGINE_NO_MIDI | BRENIX_ENGINE_NO_UNDO | BRENIX_ENGINE_NO_GFX, 44100, app,
                           nullptr, nullptr, nullptr, &e);
        // The target module is added here, so its INIT, and any panel, exist before a test does
        // anything.
        mod = add();
    }
    ~engine_run() { brenix_engine_deinit(&e); }
    // msynth_add_module answers the new module's number, which mod keeps.
    int add() { return msynth_add_module(-1, target_handler, nullptr, 0, 0, 0, 0, 125, 6, e.net); }
    msynth_module* module() { return &e.net->mods[mod]; }
};

// [SECTION] Panel windows

TEST(module_panel_new, made_only_when_the_engine_has_an_application_window) {
    widget_run r;
    {
        // Built and destroyed in its own block, so the windowless engine is gone before the
        // application window is added.
        engine_run none(nullptr);
        EXPECT_EQ(none.module()->gui_window, nullptr);
        EXPECT_EQ(panel_wm, nullptr);
    }
    wm_window* app = r.add("app", 0, 0, 64, 64, 0x112233, log_handler);
    engine_run run(app);
    wm_window* win = run.module()->gui_window;
    ASSERT_NE(win, nullptr);
    // The panel's window manager is the root's own.
    EXPECT_EQ(panel_wm, r.get());
    EXPECT_STREQ(win->name, "Target GUI");
    EXPECT_EQ(win->host, run.e.net);
    EXPECT_EQ(win->color, r->color1);
    EXPECT_EQ(win->parent, nullptr);
    EXPECT_EQ(run.module()->gui_height, 0);
    // The id is kept because after removal only is_same_window, given the old pointer and id, can
    // tell whether that window still exists.
    uint16_t id = win->id;
    msynth_remove_module((uint32_t)run.mod, run.e.net);
    EXPECT_FALSE(is_same_window(win, id)) << "the panel goes with its module";
}

TEST(module_panel_kept, false_once_the_panel_or_the_module_is_gone) {
    widget_run r;
    wm_window* app = r.add("app", 0, 0, 64, 64, 0x112233, log_handler);
    struct row {
        const char* name;
        void (*change)(engine_run& run);
        bool kept;
    } rows[] = {
        {"nothing changed", [](engine_run&) {}, true},
        {"module removed", [](engine_run& run) { msynth_remove_module((uint32_t)run.mod, run.e.net); }, false},
        {"module removed and the slot filled again",
         [](engine_run& run) {
             msynth_remove_module((uint32_t)run.mod, run.e.net);
             // Adding again is expected to reuse the freed number, so this row checks that a new
             // module of the same type in the same slot still counts as gone.
             EXPECT_EQ(run.add(), run.mod);
         },
         false},
        {"panel removed by the application",
         [](engine_run& run) { remove_window(run.module()->gui_window, run.module()->gui_window->wm); },
         false},
        {"another type in the slot", [](engine_run& run) { run.module()->handler = msynth_default_handler; }, false},
    };
    // Each row gets a fresh engine and module, so one row's change never reaches the next.
    for (const row& c : rows) {
        SCOPED_TRACE(c.name);
        engine_run run(app);
        // The reference is taken before the change, so module_panel_kept compares against the
        // panel and module as they were.
        module_panel_ref ref = module_panel_keep(run.module()->gui_window, (uint32_t)run.mod, run.e.net);
        c.change(run);
        EXPECT_EQ(module_panel_kept(&ref), c.kept);
        // The handler is put back so that deinit closes the module through target_handler, whose
        // CLOSE removes the panel.
        if (run.module()->handler == msynth_default_handler) run.module()->handler = target_handler;
    }
}

// [SECTION] Option menu

TEST(opt_menu, lines_hold_the_mark_between_blanks_then_a_bar_and_the_text) {
    widget_run r;
    opt_menu* m = opt_menu_new(r.root);
    ASSERT_NE(m, nullptr);
    // A new menu starts with empty text.
    EXPECT_STREQ(m->menu_text, "");
    opt_menu_add_item(m, "First", 1);
    opt_menu_add_item(m, "Second", 0);
    opt_menu_add_item(m, "Third", 200);
    opt_menu_add_text_item(m, 178, 0);
    // Each line is three marker bytes, '|' and the text, and lines join with '\n' with none after
    // the last. Any nonzero flag (1 or 200) gives the same middle byte; 0 gives a space.
    std::string want = std::string("\x01\x1c\x01|First\n") + "\x01 \x01|Second\n" + "\x01\x1c\x01|Third\n" +
                       "\x01 \x01|" + msynth_get_text(178);
    EXPECT_EQ(std::string(m->menu_text), want);
    // A null menu is ignored by add and by remove.
    opt_menu_add_item(nullptr, "ignored", 1);
    opt_menu_remove(m);
    opt_menu_remove(nullptr);
}

TEST(opt_menu, grows_past_its_first_block_and_fails_cleanly_without_memory) {
    widget_run r;
    opt_menu* m = opt_menu_new(r.root);
    std::string want;
    for (int i = 0; i < 40; i++) {
        std::string t = "Option number " + std::to_string(i);
        opt_menu_add_item(m, t.c_str(), (uint8_t)(i & 1));
        // The '\n' goes only before items after the first, matching the join rule.
        want += (i ? "\n" : "") + std::string("\x01") + ((i & 1) ? '\x1c' : ' ') + "\x01|" + t;
    }
    EXPECT_EQ(std::string(m->menu_text), want);
    opt_menu_remove(m);

    uint64_t before = kmem_get_usage();
    // The limit starts at the current usage and rises 8 bytes at a time until opt_menu_new
    // succeeds. Each failed attempt must leave usage exactly where it was.
    for (uint64_t limit = before; limit < before + 1024; limit += 8) {
        kmem_set_test_limit(limit);
        opt_menu* t = opt_menu_new(r.root);
        // Set back to 0 before anything else allocates, so the limit applies only to opt_menu_new.
        kmem_set_test_limit(0);
        if (t) {
            opt_menu_remove(t);
            break;
        }
        EXPECT_EQ(kmem_get_usage(), before) << "a failed menu left a block at limit " << limit;
    }
    kmem_alloc_error_size = 0;  // the failures were the test's: no memory-error dialog later
}

struct menu_case {
    const char*             name;
    int                     items;
    std::vector<int>        keys;
    int32_t                 chosen;
};

TEST(opt_menu_show, the_popup_answers_the_index_of_the_item_added) {
    // The popup starts with nothing selected: one KEY_DOWN gives index 0 and three give index 2.
    // Escape answers -1, for an empty menu too.
    const menu_case cases[] = {
        {"first item", 3, {KEY_DOWN, KEY_ENTER}, 0},
        {"third item", 3, {KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_ENTER}, 2},
        {"closed without a choice", 3, {KEY_ESCAPE}, -1},
        {"an empty menu closed", 0, {KEY_ESCAPE}, -1},
    };
    for (const menu_case& c : cases) {
        SCOPED_TRACE(c.name);
        widget_run r(320, 240);
        r->max_fps = 1000;
        wm_frame_timing_start(r.get());
        wm_window* button = r.add("Options", 200, 10, 20, 20, 0x404040, log_handler);
        opt_menu* m = opt_menu_new(button);
        // Only item 1 is marked; the mark does not change the index returned.
        for (int i = 0; i < c.items; i++) opt_menu_add_item(m, ("item " + std::to_string(i)).c_str(), i == 1);
        std::vector<modal_step> steps;
        for (int k : c.keys)
            steps.push_back([k](window_manager* wm) { send_event(nullptr, WM_EVT_KEY_DOWN, 0, 0, 0, k, 0, 0, wm); });
        wm_window* shown = nullptr;
        // Put first so the popup window is found before any key closes it.
        steps.insert(steps.begin(), [&shown](window_manager* wm) {
            shown = find_window_by_handler(popup_menu_handler, wm);
        });
        // -2 tells a call that never returned from the -1 of a closed menu.
        int32_t got = -2;
        // opt_menu_show is modal: the script steps run while it waits, and its answer lands in
        // got.
        with_script(r.get(), steps, [&] { got = opt_menu_show(m); });
        EXPECT_EQ(got, c.chosen);
        ASSERT_NE(shown, nullptr);
        EXPECT_STREQ(shown->name, "Options") << "titled with the engine's \"Options\"";
        opt_menu_remove(m);
    }
    // A null menu answers -1.
    EXPECT_EQ(opt_menu_show(nullptr), -1);
}

// [SECTION] Grids

constexpr uint32_t C2 = 0x40C0F0;

// Expected picture of lines: each entry how many lines cover the pixel.
std::string lines_picture(int w, int h, const std::vector<std::vector<int>>& cover) {
    std::string s;
    for (int y = 0; y < h; y++, s += '\n')
        for (int x = 0; x < w; x++) s += cover[y][x] == 0 ? '.' : cover[y][x] == 1 ? '#' : '?';
    return s;
}

TEST(module_draw_grid, centre_and_quarter_lines_with_the_horizontals_a_width_beyond) {
    canvas c(80, 40, 0, 0, 80, 40);
    c.wm()->control_size = 10;
    c.wm()->color2 = C2;
    c.lock();
    // x 30 and w 20 put the verticals at 40 (centre), 35 and 45 (quarters). The horizontals at y
    // 20, 10 and 30 run one width past each side: 30-20=10 to 50+20=70.
    module_draw_grid(30, 0, 20, 40, c.win);  // horizontals from 10 to 70
    wbd_unlock(c.wm());
    std::vector<std::vector<int>> cover(40, std::vector<int>(80, 0));
    for (int yy : {20, 10, 30})
        for (int x = 10; x <= 70; x++) cover[yy][x]++;
    for (int xx : {40, 35, 45})
        for (int y = 0; y < 40; y++) cover[y][xx]++;
    EXPECT_EQ(c.picture(blend(C2, CANVAS_BACK, 64)), lines_picture(80, 40, cover));
    // x 50 lies on the centre horizontal but on no vertical, so it carries one line at opacity 64.
    EXPECT_EQ(c.px(50, 20), blend(C2, CANVAS_BACK, 64));
    // The draw opacity is back at 255 after drawing.
    EXPECT_EQ(c.wm()->draw_opacity, 255);
}

TEST(module_draw_curve_grid, centre_lines_diagonals_and_quarters_in_three_opacities) {
    canvas c(40, 40, 0, 0, 40, 40);
    c.wm()->control_size = 10;
    c.wm()->color2 = C2;
    c.lock();
    module_draw_curve_grid(0, 0, 40, 40, c.win);
    wbd_unlock(c.wm());
    EXPECT_EQ(c.px(3, 20), blend(C2, CANVAS_BACK, 130)) << "horizontal centre";
    EXPECT_EQ(c.px(20, 3), blend(C2, CANVAS_BACK, 130)) << "vertical centre";
    EXPECT_EQ(c.px(0, 0), blend(C2, CANVAS_BACK, 128)) << "falling diagonal";
    EXPECT_EQ(c.px(0, 39), blend(C2, CANVAS_BACK, 128)) << "rising diagonal";
    EXPECT_EQ(c.px(3, 10), blend(C2, CANVAS_BACK, 64)) << "quarter";
    EXPECT_EQ(c.px(30, 36), blend(C2, CANVAS_BACK, 64)) << "three quarters";
    // (5,2) lies on no line, so it keeps the background.
    EXPECT_EQ(c.px(5, 2), CANVAS_BACK);
}

TEST(module_draw_grid, nothing_for_a_side_below_one_scrollbar_size) {
    struct row {
        int  w, h;
        bool drawn;
    } rows[] = {{10, 10, true}, {9, 40, false}, {40, 9, false}, {0, 0, false}};
    for (auto draw : {module_draw_grid, module_draw_curve_grid})
        for (const row& g : rows) {
            SCOPED_TRACE(std::to_string(g.w) + "x" + std::to_string(g.h));
            canvas c(40, 40, 0, 0, 40, 40);
            c.wm()->control_size = 10;
            c.lock();
            draw(5, 5, g.w, g.h, c.win);
            // A call with no window must draw nothing and return.
            draw(5, 5, g.w, g.h, nullptr);
            wbd_unlock(c.wm());
            // changed() counts pixels that differ from the locked canvas.
            EXPECT_EQ(c.changed() > 0, g.drawn);
        }
}

// [SECTION] "Send the value to:"

struct seg {
    std::string text;
    bool        red;
};
using text_line = std::vector<seg>;

// What module_draw_out_ctl_info should draw, drawn part by part in the same colours.
void draw_lines(const std::vector<text_line>& lines, int x, int y, window_manager* wm) {
    // Each line goes one character height below the last, and segments run left to right by string
    // width. Since the test compares whole buffers, the colours must match exactly: a red part
    // mixes red into color3 at 220.
    int h = char_height(wm);
    for (size_t i = 0; i < lines.size(); i++) {
        int xx = x;
        for (const seg& s : lines[i]) {
            wm->draw_color = s.red ? widget_mix(wm->red, wm->color3, 220) : wm->color2;
            draw_string(s.text.c_str(), xx, y + (int)i * h, wm);
            xx += string_width(s.text.c_str(), wm);
        }
    }
}

std::vector<uint32_t> screen_of(canvas& c) {
    // A copy of the whole screen, so a later drawing cannot change what was captured.
    return std::vector<uint32_t>(c.r->screen_buffer, c.r->screen_buffer + c.r->screen_xsize * c.r->screen_ysize);
}

struct out_case {
    const char*            name;
    int32_t                ctl;
    int32_t                min, max, offset;
    uint32_t               flags;
    std::vector<text_line> range;  // the "Values" line's parts; empty: no such line
};

TEST(module_draw_out_ctl_info, range_in_the_targets_units_with_red_overflow_marks) {
    const std::string module = std::string(brenix_get_string(251)) + ": Target";
    const std::string ctl = std::string(brenix_get_string(252)) + ": ";
    const std::string values = std::string(msynth_get_text(305)) + ": ";
    // Spans are in 0..0x8000 of the target's range. For Level (0..100), 0x8000 plus 0x1000 gives
    // 112, above 100, so both numbers are red. An offset of -0x4000 gives -50 to 50, and the part
    // below 0 is red. 0x4000 of Freq's 1000 is 500. MIDI CC 40 is read as 7-bit and CC 1 as
    // 14-bit, so the full span reaches 128 or 16384, and the part past 127 or 16383 is red.
    const out_case cases[] = {
        {"panning reads -128...128 without a unit", 1, 0, 0x8000, 0, 0, {{{"-128...128", false}}}},
        {"a span wholly above the range: two red numbers", 2, 0x8000, 0x8000, 0x1000, 0,
         {{{"112", true}, {"...112", true}}}},
        {"below the range on the low end", 2, 0, 0x8000, -0x4000, 0, {{{"-50...", true}, {"0...50", false}}}},
        {"one value", 2, 0x4000, 0x4000, 0, 0, {{{"50", false}}}},
        {"a selector keeps the values, no unit", 3, 1, 2, 0, 0, {{{"1...2", false}}}},
        {"a unit follows a scaled range", 4, 0, 0x4000, 0, 0, {{{"0...500", false}, {" ", false}, {"Hz", false}}}},
        {"7-bit MIDI CC 40", 128 + 40, 0, 0x8000, 0, 0, {{{"0...127", false}, {"...128", true}}}},
        {"14-bit MIDI CC 1", 128 + 1, 0, 0x8000, 0, 0, {{{"0...16383", false}, {"...16384", true}}}},
    };
    for (const out_case& k : cases) {
        SCOPED_TRACE(k.name);
        // No application window is needed: the info is drawn straight onto the canvas.
        engine_run run(nullptr);
        canvas c(200, 60, 0, 0, 200, 60);
        c.wm()->color2 = C2;
        // red and color3 differ from color2, so a part drawn in the wrong colour changes the
        // buffer.
        c.wm()->red = 0xFF2020;
        c.wm()->color3 = 0xE0E0E0;
        // Each case is drawn twice, full and compact, and compared each time.
        for (uint32_t flags : {0u, MODULE_OUT_CTL_COMPACT}) {
            c.lock();
            // Position 2,1 matches the draw_lines call below, so text drawn at the same place
            // gives equal buffers.
            module_draw_out_ctl_info(run.mod, run.e.net, k.ctl, k.min, k.max, k.offset, 2, 1, flags, c.win);
            std::vector<uint32_t> got = screen_of(c);
            EXPECT_GT(c.changed(), 0);
            c.lock();
            // Numbers from 128 up name MIDI CC (number minus 128). Lower numbers count controllers
            // from 1, so 1 is ctls[0].
            std::string name = k.ctl >= 128 ? "MIDI " + std::to_string(k.ctl - 128)
                                            : std::string(run.module()->ctls[k.ctl - 1].name);
            std::vector<text_line> want;
            // Compact shows only the range line. Full shows a header, the module, the controller,
            // and a "Values" line ending with the range.
            if (flags) {
                want = k.range;
            } else {
                want = {{{msynth_get_text(82), false}}, {{module, false}}, {{ctl + name, false}}};
                text_line v = {{values, false}};
                for (const seg& s : k.range[0]) v.push_back(s);
                want.push_back(v);
            }
            draw_lines(want, 2, 1, c.wm());
            // got was captured before the hand drawing, so equality means the function drew
            // exactly these texts.
            EXPECT_TRUE(got == screen_of(c)) << (flags ? "compact" : "full");
            wbd_unlock(c.wm());
        }
    }
}

TEST(module_draw_out_ctl_info, none_shows_only_the_module_line_and_a_missing_target_nothing) {
    engine_run run(nullptr);
    canvas c(200, 60, 0, 0, 200, 60);
    const std::vector<text_line> none = {{{msynth_get_text(82), false}},
                                         {{std::string(brenix_get_string(251)) + ": Target", false}}};
    struct row {
        const char* name;
        int32_t     target, ctl;
        uint32_t    flags;
        bool        module_lines;
    } rows[] = {
        {"no controller", run.mod, 0, 0, true},
        {"beyond the count, below 128", run.mod, 20, 0, true},
        {"a controller without a name", run.mod, 5, 0, true},
        {"none, compact", run.mod, 0, MODULE_OUT_CTL_COMPACT, false},
        {"a free slot", run.mod + 1, 1, 0, false},
        {"a negative number", -1, 1, 0, false},
        {"past the slots", 100000, 1, 0, false},
    };
    for (const row& k : rows) {
        SCOPED_TRACE(k.name);
        c.lock();
        module_draw_out_ctl_info(k.target, run.e.net, k.ctl, 0, 0x8000, 0, 2, 1, k.flags, c.win);
        std::vector<uint32_t> got = screen_of(c);
        c.lock();
        // Without module lines, the expected screen is the freshly locked canvas.
        if (k.module_lines) draw_lines(none, 2, 1, c.wm());
        EXPECT_TRUE(got == screen_of(c));
        wbd_unlock(c.wm());
    }
}

}  // namespace
