// tests/app/windows/app_prefs_test.cpp: the application's preference pages in process on the
// windowless device: the section order, the captions of an empty profile, a table of
// control, choice and profile key (set, removed, restart asked or not, the MIDI settings in
// the running engine), the starting template, and "Clear settings", which keeps the session
// and clipboard files that share the configuration folder with the settings.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/app_hooks.h"
#include "app/windows/app_prefs.h"
#include "app/windows/midi_selector.h"
#include "app/app_run_support.h"
#include "base/kfs.h"
#include "base/kprofile.h"
#include "widgets/button.h"
#include "wm/wm_window.h"

namespace {

::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new app_env("app_prefs_test_log.txt"));

// The profile each run starts from holds only "nowin" and the window size, so every preference key
// read by the pages is absent and shows its default.
const char* const PROFILE = "nowin 1\nwidth 1024\nheight 720\n";

// Reads the caption from the button's data. A null window or a null caption gives an empty string,
// so a failed lookup shows up as a mismatch against the expected caption and not as a crash.
std::string caption(wm_window* b) {
    const button_data* d = b ? (const button_data*)b->data : nullptr;
    return d && d->caption ? d->caption : "";
}

// A button counts as lit when its colour differs from the window manager's plain button colour.
// Toggles are checked through this colour and not through a state field.
bool lit(wm_window* b, window_manager* wm) { return b->color != wm->button_color; }

// Asks for the key with a null default, so a null result means the key is absent from the profile.
// The tests use this to check that a setting was removed.
bool has(const char* key) { return kprofile_get_str_value(key, nullptr, nullptr) != nullptr; }

// The five pages of the application, made as the preferences window makes them.
struct pages {
    // Both arrays start zeroed, so control() skips any page whose window was not made.
    app_prefs_page* p[5] = {};
    wm_window* w[5] = {};
    window_manager* wm;
    // Indices follow the handler order: 0 main, 1 modules, 2 timeline, 3 recording, 4 MIDI. The
    // selector test relies on p[4] being the MIDI page.
    explicit pages(app_run_one& run) : wm(run.get()) {
        const wm_handler handlers[5] = {prefs_main_handler, prefs_modules_handler, prefs_timeline_handler,
                                        prefs_recording_handler, prefs_midi_handler};
        for (int i = 0; i < 5; i++) {
            w[i] = new_window("Section", 0, 0, 600, 500, wm->color1, wm->root, run.main_win(), handlers[i], wm);
            // The page data is read only when the window was made; otherwise it stays null.
            p[i] = w[i] ? (app_prefs_page*)w[i]->data : nullptr;
        }
    }
    ~pages() {
        // The fixtures are declared after the run, so they are destroyed first, and the five
        // windows go while the window manager still exists.
        for (wm_window* x : w) remove_window(x, wm);
    }
    // Returns the first page in index order whose controls table holds the control, or nullptr
    // when no page has it.
    wm_window* control(app_prefs_control c) {
        for (app_prefs_page* page : p)
            if (page && page->controls[c]) return page->controls[c];
        return nullptr;
    }
};

// Besides the five pages built by the fixture, the window lists "Interface" and "Audio" between
// "Timeline" and "Recording", seven sections in all.
TEST(app_prefs, sections_in_order_around_the_engine_pages) {
    app_run_one run({}, PROFILE, 1024, 720);
    ASSERT_EQ(run.app_result, 0);
    // The preferences window must be open before prefs_win and the section names are read.
    app_prefs_open(run.main_win());
    window_manager* wm = run.get();
    ASSERT_NE(wm->prefs_win, nullptr);
    const char* want[] = {"Main", "Modules", "Timeline", "Interface", "Audio", "Recording", "MIDI"};
    // The count is asserted before the loop, so the loop never reads past the stored names.
    ASSERT_EQ(wm->prefs_section_count, 7);
    for (int i = 0; i < 7; i++) EXPECT_STREQ(wm->prefs_section_names[i], want[i]);
}

TEST(app_prefs, an_empty_profile_reads_as_the_defaults) {
    app_run_one run({}, PROFILE, 1024, 720);
    ASSERT_EQ(run.app_result, 0);
    pages pg(run);
    window_manager* wm = run.get();
    struct row {
        app_prefs_control c;
        // Rows without a caption are checked by their lit state instead.
        const char* caption;  // nullptr: not a caption check
        bool lit;
    } rows[] = {
        {PREFS_AUTOSAVE, "Autosave: OFF", false},
        {PREFS_MGRID, "Grid resolution = Auto (64)", false},
        {PREFS_SHOW_TIMELINE, "Show timeline = Auto", false},
        {PREFS_LINENUM_OFFSET, "Show line numbers from 0", false},
        {PREFS_TGRID, "Grid cell size = 1", false},
        {PREFS_METRONOME, "Metronome disabled", false},
        {PREFS_OCT_OFF, "Octave offset = 0", false},
        {PREFS_PREVIEW_CH, "Mod.preview channel = Any", false},
        {PREFS_SYNC, "Sync source: Any", false},
        {PREFS_SCOPES, nullptr, true},
        {PREFS_LEVELS, nullptr, true},
        {PREFS_FIT_PATTERN, nullptr, true},
        {PREFS_SESSION_RESTORE, nullptr, false},
        {PREFS_BACKUP, nullptr, false},
        {PREFS_LINENUM_HEX, nullptr, false},
        {PREFS_NOTE_Q, nullptr, false},
        {PREFS_CTL_Q, nullptr, false},
        {PREFS_NO_VEL, nullptr, false},
    };
    for (const row& r : rows) {
        wm_window* b = pg.control(r.c);
        // The control's enum value is streamed, so a control missing from every page is named in
        // the failure.
        ASSERT_NE(b, nullptr) << r.c;
        SCOPED_TRACE(caption(b));
        if (r.caption) {
            EXPECT_EQ(caption(b), r.caption);
        } else {
            EXPECT_EQ(lit(b, wm), r.lit);
        }
    }
    // The extra control is expected to be hidden after the pages are built.
    EXPECT_FALSE(pg.control(PREFS_ADDITIONAL)->visible) << "hidden by every refresh";
    // In the sync menu, item 1 is "Any". In the preview-channel menu, item 16 is "Any", while
    // items 0 to 15 are channels 1 to 16; item 9 reads "10" in the next test.
    EXPECT_EQ(button_get_menu_val(pg.control(PREFS_SYNC)), 1);
    EXPECT_EQ(button_get_menu_val(pg.control(PREFS_PREVIEW_CH)), 16);
    EXPECT_EQ(wm->prefs_page_height > 0, true);
}

TEST(app_prefs, each_control_stores_its_key_and_asks_for_a_restart_as_its_table_says) {
    app_run_one run({}, PROFILE, 1024, 720);
    ASSERT_EQ(run.app_result, 0);
    pages pg(run);
    window_manager* wm = run.get();
    brenix_midi_kbd* k = run.engine()->midi_kbd;
    // A row's item is either the menu item placed in action_result or TOGGLE for a plain click.
    // The rows run in order, and each one starts from the profile and captions the previous rows
    // left behind.
    constexpr int TOGGLE = -1;
    constexpr const char* ABSENT = nullptr;
    struct row {
        app_prefs_control c;
        int item;             // menu item, or TOGGLE for a click
        const char* key;
        const char* value;    // ABSENT: removed
        bool restart;
        const char* caption;  // afterwards, or nullptr
    } rows[] = {
        {PREFS_SESSION_RESTORE, TOGGLE, "auto_session_restore", "1", false, nullptr},
        {PREFS_SESSION_RESTORE, TOGGLE, "auto_session_restore", ABSENT, false, nullptr},
        {PREFS_AUTOSAVE, 3, "autosave", "5", true, "Autosave every 5 min"},
        {PREFS_AUTOSAVE, 3, "autosave", "5", false, nullptr},  // the interval already stored
        {PREFS_AUTOSAVE, 0, "autosave", ABSENT, true, "Autosave: OFF"},
        {PREFS_BACKUP, TOGGLE, "proj_backup", "1", false, nullptr},
        {PREFS_SCOPES, TOGGLE, "no_scopes", "1", true, nullptr},
        {PREFS_LEVELS, TOGGLE, "no_levels", "1", true, nullptr},
        {PREFS_LEVELS, TOGGLE, "no_levels", ABSENT, true, nullptr},
        {PREFS_MGRID, 3, "mgrid", "64", true, "Grid resolution = 64"},  // 64 stored though Auto means it too
        {PREFS_MGRID, 0, "mgrid", ABSENT, true, "Grid resolution = Auto (64)"},
        {PREFS_SHOW_TIMELINE, 2, "show_timeline", "0", true, "Show timeline = NO"},
        {PREFS_SHOW_TIMELINE, 0, "show_timeline", ABSENT, true, nullptr},
        {PREFS_LINENUM_OFFSET, 1, "linenum_offset", "1", true, "Show line numbers from 1"},
        {PREFS_LINENUM_HEX, TOGGLE, "linenum_hex", "1", true, nullptr},
        {PREFS_TGRID, 3, "tgrid_scale", "4", true, "Grid cell size = 4"},
        {PREFS_TGRID, 0, "tgrid_scale", ABSENT, true, nullptr},
        {PREFS_METRONOME, 1, "metronome", "50", false, "Metronome volume 50%"},
        {PREFS_FIT_PATTERN, TOGGLE, "rec_no_pat_extend", "1", false, nullptr},
        {PREFS_NOTE_Q, TOGGLE, "rec_note_q", "1", false, nullptr},
        {PREFS_CTL_Q, TOGGLE, "rec_ctl_q", "1", false, nullptr},
        {PREFS_NO_VEL, TOGGLE, "midi_no_vel", "1", false, nullptr},
        {PREFS_OCT_OFF, 6, "midi_oct_off", "2", false, "Octave offset = 2"},
        {PREFS_OCT_OFF, 4, "midi_oct_off", ABSENT, false, "Octave offset = 0"},
        {PREFS_PREVIEW_CH, 16, "midi_pc", ABSENT, false, nullptr},  // the same "Any": nothing stored
        {PREFS_PREVIEW_CH, 9, "midi_pc", "9", false, "Mod.preview channel = 10"},
        {PREFS_SYNC, 0, "midi_sync", "0", false, "Sync source: None"},
        {PREFS_SYNC, 2, "midi_sync", "2", false, "Sync source: Public MIDI IN port"},
        {PREFS_SYNC, 5, "midi_sync", "5", false, "Sync source: 3"},
        {PREFS_SYNC, 1, "midi_sync", ABSENT, false, "Sync source: Any"},
    };
    for (const row& r : rows) {
        wm_window* b = pg.control(r.c);
        ASSERT_NE(b, nullptr);
        SCOPED_TRACE(std::string(r.key) + " item " + std::to_string(r.item));
        // Cleared before every row, so the flag reflects only this row's action. The second
        // autosave row expects no restart because the interval was already stored.
        wm->prefs_restart_request = 0;
        // The choice is made as the widget would: set the result, then call the button's own
        // action handler with its own user data.
        b->action_result = r.item;
        b->action_handler(b->action_user_data, b, wm);
        if (r.value) {
            EXPECT_STREQ(kprofile_get_str_value(r.key, nullptr, nullptr), r.value);
        } else {
            EXPECT_FALSE(has(r.key));
        }
        // Rows marked restart must set the request to exactly 1, and every other row must leave it
        // at 0.
        EXPECT_EQ(wm->prefs_restart_request, r.restart ? 1 : 0);
        if (r.caption) {
            EXPECT_EQ(caption(b), r.caption);
        }
        // The MIDI settings reach the running engine at once.
        if (r.c == PREFS_NO_VEL) {
            EXPECT_EQ(k->no_velocity, 1);
        }
        if (r.c == PREFS_OCT_OFF) {
            // Menu item 6 stores an offset of 2 and item 4 removes the key, which gives an engine
            // offset of 0, so the item minus 4 is the offset.
            EXPECT_EQ(k->octave_offset, r.value ? 2 : 0);
        }
        if (r.c == PREFS_SYNC) {
            // The engine's sync source expected per menu item: item 0 (None) gives 256, item 2
            // gives 4, item 5 (shown as "3") gives 2, and item 1 (Any) gives -1.
            EXPECT_EQ(k->sync_source, r.item == 0 ? 256 : r.item == 2 ? 4 : r.item == 5 ? 2 : -1);
        }
    }
    // After one click stores rec_no_pat_extend as 1, the button is unlit. The button is lit while
    // the key is absent.
    EXPECT_FALSE(lit(pg.control(PREFS_FIT_PATTERN), wm)) << "on while rec_no_pat_extend is absent";
    EXPECT_TRUE(lit(pg.control(PREFS_NOTE_Q), wm));
}

TEST(app_prefs, midi_controller_selector_stores_device_and_channel) {
    app_run_one run({}, PROFILE, 1024, 720);
    ASSERT_EQ(run.app_result, 0);
    pages pg(run);
    window_manager* wm = run.get();
    app_prefs_page* midi = pg.p[4];
    // The second keyboard selector, whose keys are "midi_kbd2" and "midi_kbd2_ch", one above its
    // index.
    wm_window* s = midi->kbd[1];
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(midi_selector_get_channel(s), 0) << "channel 1 by default";
    EXPECT_EQ(midi_selector_get_flags(s) & MIDI_SEL_NO_ANY, 0u) << "\"Any\" is offered";
    midi_selector_set_port_name(s, "Some keyboard");
    // Channel -1 is "Any". It is stored as channel 0 in the profile, and the engine keeps it as
    // 0xFF.
    midi_selector_set_channel(s, -1);
    EXPECT_EQ(prefs_midi_port_changed(midi, s, wm), 0);
    EXPECT_STREQ(kprofile_get_str_value("midi_kbd2", nullptr, nullptr), "Some keyboard");
    // The default of -5 separates a missing key from a stored 0.
    EXPECT_EQ(kprofile_get_int_value("midi_kbd2_ch", -5, nullptr), 0) << "any channel";
    EXPECT_EQ(run.engine()->midi_kbd->channel[1], 0xFF);
    // A null port name is "None": the device key is removed and the engine's port for keyboard 2
    // becomes -1.
    midi_selector_set_port_name(s, nullptr);
    EXPECT_EQ(prefs_midi_port_changed(midi, s, wm), 0);
    EXPECT_FALSE(has("midi_kbd2"));
    EXPECT_EQ(run.engine()->midi_kbd->port[1], -1) << "no device, no port";
    // A window that is not one of the page's keyboard selectors gets -1 and changes nothing.
    EXPECT_EQ(prefs_midi_port_changed(midi, pg.control(PREFS_SYNC), wm), -1) << "another window";
}

TEST(app_prefs, an_empty_template_is_refused_and_a_project_is_kept) {
    app_run_one run({}, PROFILE, 1024, 720);
    ASSERT_EQ(run.app_result, 0);
    window_manager* wm = run.get();
    std::string song = test_data_path("xm/PanSustainRelease.xm");
    EXPECT_EQ(prefs_main_store_template(song.c_str(), wm), 0);
    // The empty default keeps the std::string constructor away from a null pointer when the key is
    // missing.
    EXPECT_EQ(std::string(kprofile_get_str_value("template", "", nullptr)), song);
}

// With the work folder unwritable "1:/" is "2:/": the session stack and the clipboards are
// then beside the settings, and a clear that removed every ".brenix_" file took them too.
TEST(app_prefs, clear_settings_keeps_the_session_and_clipboard_files) {
    // The session stack and the two clipboard files must survive a clear made on restart.
    const char* kept[] = {"2:/.brenix_prev_session_0_1.brenix", "2:/.brenix_clipboard.brnpat",
                          "2:/.brenix_clipboard.brnsynth"};
    // Other settings files in the same folder, including one without the ".brenix_" prefix, must
    // be removed.
    const char* removed[] = {"2:/.brenix_pateditor", "2:/.brenix_soundnet", "2:/.kalmir_jackmidi_a_b",
                             "2:/.brenix_timeline"};
    // Writes one byte, so exists() sees a positive size. The ASSERT inside the lambda returns only
    // from the lambda, and the test goes on.
    auto make = [](const char* path) {
        kfs_fd f = kfs_open(path, "wb");
        ASSERT_TRUE(f) << path;
        kfs_write("x", 1, 1, f);
        kfs_close(f);
    };
    auto exists = [](const char* path) { return kfs_get_file_size(path) > 0; };
    for (const char* p : kept) make(p);
    for (const char* p : removed) make(p);
    // Set before the run starts; the run's start-up consumes the flag.
    clear_settings_on_restart = true;
    {
        app_run_one run({}, PROFILE, 1024, 720, true);  // the restart the preference asks for
        ASSERT_EQ(run.app_result, 0);
        // The run clears the flag itself, so a later start does not clear the settings again.
        EXPECT_FALSE(clear_settings_on_restart);
        // Looked at while the run lasts: its panes write their settings anew as they close.
        for (const char* p : kept) EXPECT_TRUE(exists(p)) << p;
        for (const char* p : removed) EXPECT_FALSE(exists(p)) << p;
    }
    // The kept files are still there after the run's windows have closed and written their
    // settings.
    for (const char* p : kept) EXPECT_TRUE(exists(p)) << p;
    // "clearall" on the command line removes them all, as before.
    app_remove_settings(false);
    // The full removal, called with false, takes the kept files as well.
    for (const char* p : kept) EXPECT_FALSE(exists(p)) << p;
}

}  // namespace
