// tests/app/app_shell_test.cpp: the application shell in process on the windowless device
// with SDL's dummy audio: the main window's tree and check, the global event handler (held
// pointers, the consumed types, the exit question), the UI ring drained 256 records a frame,
// the event loop under a running export (no input, no frame step, a quit aborts it), the
// transport's edge cases, the end of a run with windows open beside the main window (a
// controller learning MIDI among them), a restart that keeps the session, the colour theme
// window that asked for the restart opened again, the shortcut titles in the language of the
// run, "Read more" without the manual, and a refused song's message and recent files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/app_frame.h"
#include "app/app_hooks.h"
#include "app/brenix_main.h"
#include "app/brenix_text.h"
#include "app/main_menu.h"
#include "app/main_transport.h"
#include "app/net/module_ops.h"
#include "app/pattern/pat_editor.h"
#include "app/pattern/pat_icon.h"
#include "app/pattern/pat_props.h"
#include "app/net/module_ctls.h"
#include "app/proj_props.h"
#include "app/tbar.h"
#include "app/windows/app_prefs.h"
#include "app/windows/ctl_props.h"
#include "app/windows/find_module.h"
#include "app/windows/midi_selector.h"
#include "app/windows/module_props.h"
#include "app/windows/theremin.h"
#include "app/proj_cmds.h"
#include "app_run_support.h"
#include "base/kprofile.h"
#include "base/kfs.h"
#include "base/kmem.h"
#include "base/klist.h"
#include "base/kring_buf.h"
#include "base/ktime.h"
#include "engine/brenix_export_wav.h"
#include "engine/brenix_module_file.h"
#include "engine/brenix_pattern.h"
#include "engine/brenix_proj_load.h"
#include "engine/brenix_shared.h"
#include "engine/brenix_transport.h"
#include "modules/effects/amplifier.h"
#include "modules/sampler/sampler.h"
#include "modules/sampler/sampler_data.h"
#include "modules/sampler/sampler_window.h"
#include "widgets/button.h"
#include "widgets/color_theme_window.h"
#include "widgets/dialog.h"
#include "wm/wm_event.h"
#include "wm/wm_keymap.h"
#include "msynth/msynth_types.h"

namespace {

::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new app_env("3:/app_shell_test_log.txt"));

const std::string XM = test_data_path("xm/PanSustainRelease.xm");
const std::string MOD = test_data_path("mod/TestModFive.mod");

wm_event event_of(uint16_t type, uint16_t key = 0, uint16_t scancode = 0) {
    wm_event e = {};
    e.type = type;
    e.key = key;
    e.scancode = scancode;
    return e;
}

// Turns the event loop (with its idle step and frame events) until done or ms passed.
bool wait_for(window_manager* wm, const std::function<bool()>& done, int ms = 5000) {
    uint32_t end = ktime_get_ms() + ms;
    while (!done()) {
        if ((int32_t)(ktime_get_ms() - end) > 0) return false;
        wm_event e = {};
        event_loop_step(&e, wm);
        wm_check_exit(wm);
    }
    return true;
}

TEST(app_shell, main_window_tree_and_check) {
    app_run_one run({XM});
    ASSERT_EQ(run.app_result, 0);
    wm_window* mw = run.main_win();
    ASSERT_NE(mw, nullptr);
    brenix_main_data* d = check_brenix_win(mw, "test");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->win, mw);
    EXPECT_STREQ(mw->parent->name, "Desktop");
    ASSERT_NE(d->engine, nullptr);
    EXPECT_EQ(d->engine->win, mw);
    EXPECT_EQ(d->engine->undo.user_data, d->engine);  // the refresh finds the window through it
    EXPECT_NE(brenix_get_pattern(0, d->engine), nullptr);  // the command line's song was loaded
    EXPECT_EQ(d->proj_path, nullptr);  // an XM song is no project file: Save asks for a name
    for (wm_window* b : {d->top_bar, d->rec_button, d->play2_button, d->play3_button, d->menu_button})
        EXPECT_NE(b, nullptr);
    EXPECT_EQ(run.get()->fallback_window, d->pat_editor);
    // Other windows fail the check with the caller's name.
    EXPECT_EQ(check_brenix_win(mw->parent, "caller_x"), nullptr);
    EXPECT_NE(test_log_text().find("caller_x(): check_brenix_win: not Brenix window (Desktop)\n"), std::string::npos);
    EXPECT_EQ(check_brenix_win(nullptr, "caller_y"), nullptr);
    EXPECT_NE(test_log_text().find("caller_y(): check_brenix_win: NULL\n"), std::string::npos);
    // All 113 shortcut actions, the transport keys among them.
    window_manager* wm = run.get();
    EXPECT_EQ(keymap_get_action(nullptr, 0, KEY_F1 + 8, 0, 0, 0, wm), 1);
    EXPECT_EQ(keymap_get_action(nullptr, 0, KEY_F1 + 8, 1, 0, 0, wm), 6);
    EXPECT_EQ(keymap_get_action(nullptr, 0, KEY_ESCAPE, 0, 0, 0, wm), 0);
    EXPECT_EQ(keymap_get_action(nullptr, 0, 'y', 2, 0, 0, wm), 85);
    EXPECT_STREQ(keymap_get_action_title(nullptr, 0, 112, wm), "Save BACKUP.brenix");
}

// A sideways drag of either horizontal divider moves the net editor's vertical divider by
// as much (it is attached to the top bar and to Divider2).
TEST(app_shell, horizontal_dividers_drag_the_vertical_divider_along) {
    app_run_one run({}, "nowin 1\nshow_timeline 1\n");
    ASSERT_EQ(run.app_result, 0);
    brenix_main_data* d = run.data();
    ASSERT_TRUE(d && d->top_bar && d->divider2 && d->vdiv);
    window_manager* wm = run.get();
    for (wm_window* bar : {d->top_bar, d->divider2}) {
        SCOPED_TRACE(bar->name);
        int x0 = d->vdiv->x;
        auto pointer = [&](uint16_t type, int dx) {
            wm_event e = {};
            e.type = type;
            e.window = bar;
            e.key = MOUSE_BUTTON_LEFT;
            e.x = (int16_t)(bar->screen_x + 200 + dx);
            e.y = (int16_t)(bar->screen_y + bar->ysize / 2);
            bar->handler(&e, wm);
        };
        pointer(WM_EVT_MOUSE_DOWN, 0);
        pointer(WM_EVT_MOUSE_MOVE, 30);
        pointer(WM_EVT_MOUSE_UP, 30);
        EXPECT_EQ(d->vdiv->x, x0 + 30);
    }
}

TEST(app_global_event_handler, event_table) {
    app_run_one run({});
    ASSERT_EQ(run.app_result, 0);
    window_manager* wm = run.get();
    struct row {
        const char* what;
        wm_event    evt;
        int         consumed;
        uint32_t    held_after;
    } rows[] = {
        {"mouse down", event_of(WM_EVT_MOUSE_DOWN, MOUSE_BUTTON_LEFT, 0), 0, 0x1},
        {"finger 3 down", event_of(WM_EVT_TOUCH_BEGIN, MOUSE_BUTTON_LEFT, 3), 0, 0x9},
        {"right button ignored", event_of(WM_EVT_MOUSE_DOWN, MOUSE_BUTTON_RIGHT, 5), 0, 0x9},
        {"finger 3 up", event_of(WM_EVT_TOUCH_END, MOUSE_BUTTON_LEFT, 3), 0, 0x1},
        {"slot 33 is bit 1", event_of(WM_EVT_TOUCH_BEGIN, MOUSE_BUTTON_LEFT, 33), 0, 0x3},
        {"mouse up", event_of(WM_EVT_MOUSE_UP, MOUSE_BUTTON_LEFT, 0), 0, 0x2},
        {"type 22", event_of(22), 1, 0x2},
        {"save session without the bit", event_of(WM_EVT_SAVE_SESSION), 1, 0x2},
        {"frame", event_of(WM_EVT_FRAME), 1, 0x2},
        {"key", event_of(WM_EVT_KEY_DOWN, 'a'), 0, 0x2},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        wm_event e = r.evt;
        EXPECT_EQ(app_global_event_handler(&e, wm), r.consumed);
        EXPECT_EQ(app_held_pointers(wm), r.held_after);
    }
    // A quit while the question is open passes on to the windows.
    run.data()->exit_question = 1;
    wm_event q = event_of(WM_EVT_QUIT);
    EXPECT_EQ(app_global_event_handler(&q, wm), 0);
    run.data()->exit_question = 0;
}

// A flood of UI-ring records waits for later frames: at most 256 a frame. The engine's ring
// holds 256 records; a larger one shows the limit of the frame itself.
TEST(app_frame_step, drains_256_records_a_frame) {
    app_run_one run({});
    ASSERT_EQ(run.app_result, 0);
    brenix_engine* e = run.engine();
    ASSERT_NE(e, nullptr);
    kring_buf* engine_ring = e->ui_events;
    kring_buf* big = kring_buf_new(16384, KRING_BUF_FLAG_ONE_READER | KRING_BUF_FLAG_ONE_WRITER);
    ASSERT_NE(big, nullptr);
    brenix_engine_lock(e);  // the render (the ring's writer) is not running meanwhile
    e->ui_events = big;
    brenix_engine_unlock(e);
    brenix_ui_event evt = {};
    evt.kind = BRENIX_UI_TRANSPORT;
    evt.transport = 99;  // no transport code: nothing to do
    for (int i = 0; i < 600; i++) ASSERT_EQ(kring_buf_write(e->ui_events, &evt, sizeof(evt)), sizeof(evt));
    for (int left : {600 - 256, 600 - 512, 0}) {
        EXPECT_EQ(app_frame_step(run.get()), 1);
        EXPECT_EQ(kring_buf_avail(e->ui_events), (uint64_t)left * APP_UI_RECORD_SIZE);
    }
    brenix_engine_lock(e);
    e->ui_events = engine_ring;
    brenix_engine_unlock(e);
    kring_buf_remove(big);
}

// The event loop of the progress callbacks while the worker renders the engine: keys (F9
// would start playback under the worker), pointer and frame events stop at the global
// handler, and a queued quit aborts the export instead of asking.
TEST(app_export_step, delivers_no_input_and_a_quit_aborts) {
    app_run_one run({MOD});
    ASSERT_EQ(run.app_result, 0);
    window_manager* wm = run.get();
    brenix_engine* e = run.engine();
    ASSERT_NE(e, nullptr);
    struct progress_probe {
        window_manager* wm;
        int             calls = 0;
    } probe{wm};
    auto progress = [](void* data, int) {
        progress_probe* pr = (progress_probe*)data;
        if (pr->calls++ == 0) {
            send_event(nullptr, WM_EVT_KEY_DOWN, 0, 0, 0, KEY_F1 + 8, 0, 1024, pr->wm);  // Play/Stop
            send_event(nullptr, WM_EVT_MOUSE_DOWN, 0, 5, 5, MOUSE_BUTTON_LEFT, 0, 1024, pr->wm);
            send_event(nullptr, WM_EVT_QUIT, 0, 0, 0, 0, 0, 1024, pr->wm);
        }
        for (int i = 0; i < 4; i++) app_export_step(pr->wm);
    };
    app_export_begin(e);
    EXPECT_TRUE(app_export_running());
    int r = brenix_export_to_wav("3:/app_shell_test_export.wav", BRENIX_EXPORT_INT16, BRENIX_EXPORT_MIX, 0,
                                 progress, &probe, e);
    EXPECT_TRUE(app_export_end());
    EXPECT_FALSE(app_export_running());
    std::filesystem::remove("/tmp/app_shell_test_export.wav");
    EXPECT_EQ(r, BRENIX_EXPORT_OK);
    EXPECT_GT(probe.calls, 0);
    // The worker stops at its next piece (a busy machine may have rendered the song by then).
    EXPECT_EQ(__atomic_load_n(&e->export_abort, __ATOMIC_RELAXED), 1) << "the quit did not abort the export";
    EXPECT_EQ(run.data()->exit_question, 0) << "the quit was asked about";
    EXPECT_EQ(__atomic_load_n(&e->playing, __ATOMIC_RELAXED), 0) << "F9 reached the transport";
    // Outside an export the same key plays.
    send_event(nullptr, WM_EVT_KEY_DOWN, 0, 0, 0, KEY_F1 + 8, 0, 1024, wm);
    EXPECT_TRUE(wait_for(wm, [&] { return __atomic_load_n(&e->playing, __ATOMIC_RELAXED) == 1; }));
    main_stop(run.main_win());
}

TEST(main_transport, edge_cases) {
    app_run_one run({XM});
    ASSERT_EQ(run.app_result, 0);
    window_manager* wm = run.get();
    wm_window* mw = run.main_win();
    brenix_engine* e = run.engine();
    ASSERT_NE(e, nullptr);
    auto playing = [&] { return __atomic_load_n(&e->playing, __ATOMIC_RELAXED); };
    // A current pattern that is not on the timeline (an empty slot): nothing plays.
    e->patn = brenix_get_free_pattern_num(e);
    main_play_from_pat_cursor(mw);
    EXPECT_FALSE(wait_for(wm, [&] { return playing() != 0; }, 300));
    // Play and stop through the buttons' operations; the lit state follows the engine.
    e->patn = 0;
    main_play_from_beginning(mw);
    ASSERT_TRUE(wait_for(wm, [&] { return playing() == 1; }));
    ASSERT_TRUE(wait_for(wm, [&] { return !(button_get_flags(run.data()->play2_button) & BUTTON_FLAG_PARENT_COLOR); }));
    main_stop_timeline(mw);
    EXPECT_EQ(playing(), 0);
    EXPECT_TRUE(button_get_flags(run.data()->play2_button) & BUTTON_FLAG_PARENT_COLOR);
    // Recording: Rec again stops recording and playback.
    main_record(mw);
    ASSERT_TRUE(wait_for(wm, [&] { return __atomic_load_n(&e->recording, __ATOMIC_RELAXED) != 0 && playing(); }));
    main_record(mw);
    EXPECT_TRUE(wait_for(wm, [&] { return __atomic_load_n(&e->recording, __ATOMIC_RELAXED) == 0 && !playing(); }));
    // Another window is refused with the operation's name.
    main_play(mw->parent);
    EXPECT_NE(test_log_text().find("main_play(): check_brenix_win: not Brenix window (Desktop)"), std::string::npos);
}

// Shift+F10 starts at the pattern editor's cursor line, not at the cursor last saved with the project.
TEST(main_transport, play_from_the_pattern_cursor_starts_at_the_editors_line) {
    app_run_one run({});
    ASSERT_EQ(run.app_result, 0);
    window_manager* wm = run.get();
    wm_window* mw = run.main_win();
    brenix_engine* e = run.engine();
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(e->pats[0] != nullptr && e->pats[0]->lines >= 32);
    int cursor = e->pats[0]->lines * 3 / 4;
    set_cursor_position2(mw, 0, 0, 0, cursor);
    e->patl = 0;
    main_play_from_pat_cursor(mw);
    ASSERT_TRUE(wait_for(wm, [&] { return __atomic_load_n(&e->playing, __ATOMIC_RELAXED) == 1; }));
    // Lines last over 100 ms at the default tempo: from line 0 the song could not be there yet.
    EXPECT_GE(brenix_shared_load(e->line), e->pats_info[0].x + cursor - 1);
    main_stop(mw);
}

// A window beside the main window that notes, as it closes, whether the main window and its
// engine are still there.
int whole_at_close = -1;
int probe_handler(wm_event* event, window_manager* wm) {
    if (event->type != WM_EVT_BEFORE_CLOSE) return 0;
    wm_window* mw = find_brenix_win(wm);
    whole_at_close = mw && mw->data && ((brenix_main_data*)mw->data)->engine;
    return 1;
}

// Ends the run with windows beside the main window open (a controller learning MIDI, the
// Sampler with its editor, the property, preference and tool windows), each alone and all at
// once: their close handlers read the main window's data and the engine, which must still be
// there (a read of freed data shows under AddressSanitizer; the probe, the lowest of them,
// shows the order in any build).
TEST(app_deinit, windows_beside_the_main_window_close_while_it_is_whole) {
    auto learning = [](app_run_one& run) {
        brenix_engine* e = run.engine();
        int amp = msynth_add_module(-1, msynth_amplifier, nullptr, 0, 0, 0, 0, e->bpm, e->tpl, e->net);
        ASSERT_GT(amp, 0);
        show_ctl_props(amp, 0, run.main_win(), 0);
        ctl_props_data* d = get_ctl_props_data(run.main_win());
        ASSERT_NE(d, nullptr);
        midi_evt_selector_data* sel = (midi_evt_selector_data*)d->midi_in->data;
        midi_evt_sel_learn_handler(sel, sel->midi, run.get());
        ASSERT_GE(sel->learn_timer, 0);
        EXPECT_EQ(e->midi_kbd->learn, 4);
    };
    auto sampler = [](app_run_one& run) {
        brenix_engine* e = run.engine();
        int m = msynth_add_module(-1, msynth_sampler, "Sampler", 0, 100, 100, 0, e->bpm, e->tpl, e->net);
        ASSERT_GT(m, 0);
        msynth_do_command((uint32_t)m, MSYNTH_CMD_SETUP_FINISHED, e->net);
        e->sels = e->lgen = m;
        module_ctls_reinit(run.main_win(), 0);
        show_module_props(run.main_win());
        wm_window* gui = e->net->mods[m].gui_window;
        ASSERT_NE(gui, nullptr);
        auto* w = (sampler_window_data*)gui->data;
        sampler_edit_button_handler(w, w->edit_button, run.get());
        ASSERT_NE(w->editor, nullptr);
        EXPECT_TRUE(w->editor->visible);
    };
    auto windows = [](app_run_one& run) {
        wm_window* mw = run.main_win();
        show_pattern_properties(mw);
        app_prefs_open(mw);
        show_module_props(mw);
        show_proj_props(mw);
        show_brenix_find(mw);
        theremin_open(mw);
        tbar_open(mw);
        icon_editor_open(mw);
    };
    struct row {
        const char* name;
        std::vector<std::function<void(app_run_one&)>> open;
    } rows[] = {
        {"a controller learning MIDI", {learning}},
        {"the Sampler with its editor", {sampler}},
        {"property, preference and tool windows", {windows}},
        {"all at once", {windows, sampler, learning}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        app_run_one run({XM});
        ASSERT_EQ(run.app_result, 0);
        ASSERT_NE(run.engine(), nullptr);
        window_manager* wm = run.get();
        ASSERT_NE(new_window("Probe", 0, 0, 10, 10, 0, wm->root, probe_handler, wm), nullptr);
        for (const auto& open : r.open) {
            brenix_engine_lock(run.engine());
            open(run);
            brenix_engine_unlock(run.engine());
            if (::testing::Test::HasFatalFailure()) return;
        }
        EXPECT_GT(wm->root->children_count, 2) << "windows open beside the main window and the probe";
        whole_at_close = -1;
        wm_request_exit(wm);
        run.end();
        EXPECT_EQ(whole_at_close, 1) << "the main window closed before the windows beside it";
        EXPECT_EQ(wm->root, nullptr);
    }
}

// A restart (the preferences' restart request) keeps the session: the command line's song
// is not loaded again over the edits of the first run, and the session file, restored
// without a question, stays on disk until the next session save replaces it (a crash
// before that would otherwise lose the edits).
TEST(app_restart, keeps_the_session) {
    std::filesystem::remove(".brenix_prev_session.brenix");
    {
        app_run_one first({XM});
        ASSERT_EQ(first.app_result, 0);
        brenix_engine* e = first.engine();
        ASSERT_NE(e, nullptr);
        ASSERT_NE(brenix_get_pattern(0, e), nullptr);  // the song's first pattern
        brenix_set_pattern_name(0, "edited in the first run", e);
        e->session_changed = 1;
        __atomic_fetch_or(&first.get()->state, (uint8_t)(WM_STATE_RESTART | WM_STATE_EXIT), __ATOMIC_SEQ_CST);
    }
    EXPECT_TRUE(std::filesystem::exists(".brenix_prev_session.brenix"));
    app_run_one second({XM}, "nowin 1\n", 800, 600, true);
    ASSERT_EQ(second.app_result, 0);
    brenix_engine* e = second.engine();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(brenix_find_pattern_by_name("edited in the first run", e), 0);
    EXPECT_TRUE(std::filesystem::exists(".brenix_prev_session.brenix"));
    EXPECT_EQ(second.data()->exit_question, 0);
}

// The colour theme window's "Yes" leaves color_theme_reopen set across the restart: the next
// app_init opens the window again (which clears the request); a plain start opens none.
TEST(app_restart, opens_the_colour_theme_window_again_after_its_restart) {
    for (uint8_t reopen : {0, 1}) {
        SCOPED_TRACE(reopen);
        app_run_one run({}, "nowin 1\n", 800, 600, true, [reopen](window_manager* wm) { wm->color_theme_reopen = reopen; });
        ASSERT_EQ(run.app_result, 0);
        wm_window* win = run.get()->color_theme_win;
        EXPECT_EQ(win != nullptr, reopen == 1);
        if (win) {
            EXPECT_EQ(win->handler, color_theme_handler);
        }
        EXPECT_EQ(run.get()->color_theme_reopen, 0);
    }
}

// The 113 titles of the "main" section come from the text tables: the English ones as the
// table of actions gives them, the Russian ones in Russian (none left in English).
TEST(app_register_shortcuts, titles_follow_the_language_of_the_run) {
    static const char* const english[] = {
        "Exit", "Play/Stop", "Stop", "Play from beginning", "Play pattern", "Play from pattern cursor", "Record",
        "Go to beginning (timeline)", "Octave 0", "Octave 1", "Octave 2", "Octave 3", "Octave 4", "Octave 5",
        "Octave 6", "Octave 7", "Octave 8", "Octave +", "Octave -", "Note C-0", "Note C#0", "Note D-0", "Note D#0",
        "Note E-0", "Note F-0", "Note F#0", "Note G-0", "Note G#0", "Note A-0", "Note A#0", "Note B-0", "Note C-1",
        "Note C#1", "Note D-1", "Note D#1", "Note E-1", "Note F-1", "Note F#1", "Note G-1", "Note G#1", "Note A-1",
        "Note A#1", "Note B-1", "Note C-2", "Note C#2", "Note D-2", "Note D#2", "Note E-2", "Note F-2", "Note F#2",
        "Note G-2", "Note G#2", "Note A-2", "Note A#2", "Note B-2", "Pattern edit ON/OFF",
        "Increase pat. edit step", "Decrease pat. edit step", "Special cmd: Note OFF", "Special cmd: Set pitch",
        "Special cmd: Previous track", "Interpolate XXYY", "Interpolate VV", "Transpose +1", "Transpose -1",
        "Transpose +12", "Transpose -12", "Remap", "Place evenly", "Cyclic shift up", "Cyclic shift down",
        "Move left", "Move right", "Move up", "Move down", "Page up", "Page down", "Go to start (home)",
        "Go to end", "Next track (tab)", "Select/unselect all", "Select track", "Selection begin", "Selection end",
        "Undo", "Redo", "Cut", "Copy", "Paste", "Paste and mix", "Duplicate", "Insert", "Delete", "Backspace",
        "Randomize module controllers", "Next module", "Previous module", "Next synth", "Previous synth",
        "Next module horizontally", "Prev. module horizontally", "Next module vertically",
        "Prev. module vertically", "Toggle mute (module)", "Toggle solo (module)", "Toggle bypass (module)",
        "Unmute all modules", "Find a module", "New", "New project", "Load", "Save", "Save BACKUP.brenix",
    };
    static_assert(std::size(english) == 113);
    {
        app_run_one run({});
        ASSERT_EQ(run.app_result, 0);
        for (int i = 0; i < 113; i++) {
            SCOPED_TRACE(i);
            EXPECT_STREQ(keymap_get_action_title(nullptr, 0, i, run.get()), english[i]);
        }
    }
    {
        test_language russian("ru_RU.UTF-8");
        app_run_one run({});
        ASSERT_EQ(run.app_result, 0);
        EXPECT_STREQ(keymap_get_action_title(nullptr, 0, 1, run.get()), brenix_get_string(268));
        for (int i = 0; i < 113; i++) {
            SCOPED_TRACE(english[i]);
            const char* t = keymap_get_action_title(nullptr, 0, i, run.get());
            ASSERT_NE(t, nullptr);
            EXPECT_STRNE(t, english[i]);
        }
    }
}

// The modules of type type_name (and name, when given) in the engine's net.
int modules_of(brenix_engine* e, const char* type_name, const char* name = nullptr) {
    int n = 0;
    for (uint32_t i = 0; i < e->net->mods_num; i++) {
        if (!msynth_get_module(i, e->net)) continue;
        const char* type = (const char*)msynth_do_command(i, MSYNTH_CMD_GET_NAME, e->net);
        n += type && !strcmp(type, type_name) && (!name || !strcmp(e->net->mods[i].name, name));
    }
    return n;
}

// Frames of slot 0 of the Sampler named name, or -1 without one.
int64_t sampler_frames(brenix_engine* e, const std::string& name) {
    for (uint32_t i = 0; i < e->net->mods_num; i++) {
        if (!msynth_get_module(i, e->net) || e->net->mods[i].handler != msynth_sampler) continue;
        if (name != e->net->mods[i].name) continue;
        sampler_sample_header* h = sampler_get_sample_header((int)i, 0, e->net);
        return h ? (int64_t)h->length : -1;
    }
    return -1;
}

// The sampled instruments of a 15-sample MOD as its header gives them: {name, bytes}.
std::vector<std::pair<std::string, uint32_t>> mod15_samples(const std::string& bytes) {
    std::vector<std::pair<std::string, uint32_t>> out;
    for (size_t i = 0; i < 15 && 20 + 30 * i + 30 <= bytes.size(); i++) {
        const char* h = bytes.data() + 20 + 30 * i;
        uint32_t len = ((uint8_t)h[22] << 8 | (uint8_t)h[23]) * 2u;
        if (len) out.emplace_back(std::string(h, strnlen(h, 22)), len);
    }
    return out;
}

// The record of the dialog on top, or null.
dialog_data* open_dialog(window_manager* wm) {
    for (int i = wm->root->children_count - 1; i >= 0; i--) {
        wm_window* w = find_window_by_handler(wm->root->children[i], dialog_handler);
        if (w && w->visible) return (dialog_data*)w->data;
    }
    return nullptr;
}

// Presses a button of the dialog once it is open, keeping its text; the dialog's modal loop
// runs the timer.
struct dialog_answer {
    explicit dialog_answer(int b) : button(b) {}
    int         button;
    std::string text;
    bool        done = false;
};
void answer_dialog(void* user_data, wm_timer*, window_manager* wm) {
    dialog_answer* a = (dialog_answer*)user_data;
    dialog_data* q = open_dialog(wm);
    if (a->done || !q || q->buttons_count <= a->button) return;
    a->text = q->text ? q->text : "";
    a->done = true;
    dialog_button_handler(q, q->buttons[a->button], wm);
}

// The file named on the command line opens as the loaders take it: a 15-sample MOD (no tag
// for the file-type detector to see) replaces the project as a song, a module file goes
// through the module loader into the project; either way the last session is not restored
// over it. Both were refused with "Can't load" when the command line went by the tags. The
// MOD's last sample is cut 2 bytes short by the end of the file: its Sampler is there all the
// same, with the length the file gives it. An instrument whose sample data holds "CN" where
// a MOD tag would be loads as a Sampler: the MOD reader's loose tag rule called it a song
// and refused it.
TEST(app_command_line, opens_tagless_mods_and_module_files) {
    {
        app_run_one maker({XM});
        ASSERT_EQ(maker.app_result, 0);
        int amp = -1;
        for (uint32_t i = 0; i < MSYNTH_MODULE_TYPES_NUM && amp < 0; i++) {
            const msynth_type_info* t = msynth_get_type_info(i);
            if (t && t->name && !strcmp(t->name, "Amplifier") && module_add_new((int)i, 0, 1, maker.main_win()) == 0)
                amp = maker.engine()->sels;
        }
        ASSERT_GT(amp, 0);
        msynth_rename_module((uint32_t)amp, "cmdline amp", maker.engine()->net);
        ASSERT_EQ(brenix_save_module((uint32_t)amp, "1:/cmdline.brnsynth", 0, maker.engine()), 0);
    }
    struct row {
        const char* what;
        std::string file;
        const char* type;
        const char* name;
        int         count;  // modules of that type (and name) afterwards
    } rows[] = {
        {"15-sample MOD", test_data_path("mod/gen_fifteen_samples.mod"), "Sampler", nullptr, 8},  // its sampled instruments
        {"module file", "cmdline.brnsynth", "Amplifier", "cmdline amp", 1},
        {"an instrument with \"CN\" at 1082, where a MOD tag would be", "cn.xi", "Sampler", "cn.xi", 1},
    };
    std::string xi = test_read_file(test_data_path("xi/SampleChange_ins02.xi"));
    ASSERT_TRUE(test_write_file("cn.xi", xi.replace(1082, 2, "CN")));
    const std::string mod = test_read_file(rows[0].file);
    const auto samples = mod15_samples(mod);
    ASSERT_EQ(samples.size(), 8u);
    uint32_t declared = 600 + 6 * 1024;  // header and six 4-channel patterns
    for (const auto& s : samples) declared += s.second;
    ASSERT_EQ(mod.size() + 2, declared) << "the last sample is cut by 2 bytes";
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        dialog_answer refusal(0);  // closes a "Can't load" dialog, which would wait for a user
        app_run_one run({r.file}, "nowin 1\n", 800, 600, false,
                        [&](window_manager* wm) { add_timer(answer_dialog, &refusal, 0, wm); });
        ASSERT_EQ(run.app_result, 0);
        EXPECT_FALSE(refusal.done) << refusal.text;
        ASSERT_NE(run.engine(), nullptr);
        EXPECT_EQ(run.data()->skip_restore, 1) << "the file did not load";
        EXPECT_EQ(modules_of(run.engine(), r.type, r.name), r.count);
        if (r.file != rows[0].file) continue;
        for (const auto& [name, bytes] : samples) EXPECT_EQ(sampler_frames(run.engine(), name), bytes) << name;
    }
    std::filesystem::remove("cmdline.brnsynth");
    std::filesystem::remove("cn.xi");
}

// The manual's page is not installed here: "Read more" of the brief instruction opened a
// browser on a missing file and the user saw nothing.
TEST(main_menu, read_more_without_the_manual_says_so) {
    if (std::filesystem::exists("/usr/share/doc/brenix/manual.html")) GTEST_SKIP() << "the manual is installed";
    app_run_one run({}, "nowin 1\nstartmsg 1\n");
    ASSERT_EQ(run.app_result, 0);
    window_manager* wm = run.get();
    main_menu_op(run.main_win(), MAIN_MENU_HELP);
    dialog_answer read_more(1);
    answer_dialog(&read_more, nullptr, wm);
    ASSERT_TRUE(read_more.done) << "no brief instruction";
    ASSERT_NE(wm->status_text, nullptr) << "nothing said";
    EXPECT_NE(std::string(wm->status_text).find("The manual is not installed (/usr/share/doc/brenix/manual.html)"),
              std::string::npos) << wm->status_text;
}

// An XM 1.02 song (refused on purpose) is told in one line, not followed by a second that
// calls it no song at all, and the dialog's own words give the XM reader's reason beside the
// file's name; the file dialog put it on the recent files when it was chosen, and it goes off
// again, while the other songs stay.
TEST(load_proj_with_name, a_refused_song_says_why_and_leaves_the_recent_files) {
    app_run_one run({}, "nowin 1\nstartmsg 1\n");
    ASSERT_EQ(run.app_result, 0);
    window_manager* wm = run.get();
    const std::string refused = test_data_path("xm/gen_version_0102.xm");
    const char* recent = "2:/.brenix_song_l_recent_files";
    // As the file dialog keeps them: on their virtual disk (a checkout under /tmp is on "3:/").
    auto on_disk = [](const std::string& f) {
        char* v = kfs_make_filename(f.c_str(), 0);
        std::string r = v ? v : "";
        kmem_free(v);
        return r;
    };
    klist_data list;
    klist_init(&list);
    for (const std::string& f : {refused, XM}) klist_add_item(on_disk(f).c_str(), 0, &list);
    ASSERT_EQ(klist_save(recent, &list), 0);
    dialog_answer close(0);
    int timer = add_timer(answer_dialog, &close, 0, wm);
    EXPECT_NE(load_proj_with_name(refused.c_str(), 0, BRENIX_LOAD_AUTOSAVE, run.main_win()), 0);
    remove_timer(timer, wm);
    ASSERT_TRUE(close.done) << "no error dialog";
    EXPECT_NE(close.text.find("XM version 1.02 is not supported"), std::string::npos) << close.text;
    EXPECT_EQ(close.text.find("no project"), std::string::npos) << close.text;
    std::string message = close.text.substr(0, close.text.find("\n\nlog: "));  // before the log's tail
    EXPECT_NE(message.find("gen_version_0102.xm: this XM version is not supported"), std::string::npos) << message;
    ASSERT_EQ(klist_load(recent, &list), 0);
    ASSERT_EQ(klist_get_items_num(&list), 1u);
    EXPECT_EQ(std::string(klist_get_item(0, &list)), on_disk(XM));
    klist_deinit(&list);
    // A name holding a line end and a terminal's escape sequence, or a line separator and a
    // right-to-left override (which showed the rest reversed), is shown escaped, on one line.
    const struct {
        std::string name;
        std::string shown;
    } odd_names[] = {
        {"esc\x1b[31mred\nline.xm", "esc\\x1b[31mred\\nline.xm"},
        {"sep\xe2\x80\xa8line\xe2\x80\xae" "evil.xm", "sep\\u2028line\\u202e" "evil.xm"},
    };
    for (const auto& odd : odd_names) {
        SCOPED_TRACE(odd.shown);
        std::filesystem::copy_file(refused, odd.name, std::filesystem::copy_options::overwrite_existing);
        dialog_answer close_odd(0);
        timer = add_timer(answer_dialog, &close_odd, 0, wm);
        EXPECT_NE(load_proj_with_name(odd.name.c_str(), 0, BRENIX_LOAD_AUTOSAVE, run.main_win()), 0);
        remove_timer(timer, wm);
        ASSERT_TRUE(close_odd.done) << "no error dialog";
        message = close_odd.text.substr(0, close_odd.text.find("\n\nlog: "));
        EXPECT_NE(message.find(odd.shown + ": this XM version is not supported"), std::string::npos) << message;
        EXPECT_EQ(message.find_first_of("\x1b\n"), std::string::npos) << message;
        EXPECT_EQ(message.find("\xe2\x80\xa8"), std::string::npos) << message;
        EXPECT_EQ(message.find("\xe2\x80\xae"), std::string::npos) << message;
        std::filesystem::remove(odd.name);
    }
}

// Each load that fails gives its own reason, never the last refused file's: "New project"
// with an empty template key loads the empty path, which said the XM version before it was
// not supported.
TEST(load_proj_with_name, each_refusal_gives_its_own_reason) {
    app_run_one run({}, "nowin 1\nstartmsg 1\n");
    ASSERT_EQ(run.app_result, 0);
    window_manager* wm = run.get();
    std::filesystem::create_directories("a_folder");
    struct row {
        const char* what;
        std::string path;
        const char* reason;
    } rows[] = {
        {"an XM version refused", test_data_path("xm/gen_version_0102.xm"), "this XM version is not supported"},
        {"the empty path", "", "no such file"},
        {"another refused XM", test_data_path("xm/gen_version_0102.xm"), "this XM version is not supported"},
        {"a folder", "a_folder", "a folder, not a file"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        dialog_answer close(0);
        int timer = add_timer(answer_dialog, &close, 0, wm);
        EXPECT_NE(load_proj_with_name(r.path.c_str(), 0, BRENIX_LOAD_AUTOSAVE, run.main_win()), 0);
        remove_timer(timer, wm);
        ASSERT_TRUE(close.done) << "no error dialog";
        std::string message = close.text.substr(0, close.text.find("\n\nlog: "));
        EXPECT_NE(message.find(r.reason), std::string::npos) << message;
        for (const row& other : rows) {
            if (strcmp(other.reason, r.reason) != 0) {
                EXPECT_EQ(message.find(other.reason), std::string::npos) << message;
            }
        }
    }
    std::filesystem::remove("a_folder");
}

}  // namespace
