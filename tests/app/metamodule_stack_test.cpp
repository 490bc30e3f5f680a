// tests/app/metamodule_stack_test.cpp: a MetaModule's project edited in the main window, in
// process on the windowless device: Edit opens the nested project one stack level up, a
// pattern changed there, Back reopens the outer project and the module holds the change; a
// push that fails takes the mark off again; two marked modules get nothing written back.
#include "app/brenix_stack.h"
#include "app/proj_cmds.h"
#include "app_run_support.h"
#include "engine/brenix_pattern.h"
#include "base/kmem.h"
#include "engine/brenix_proj_file.h"
#include "engine/brenix_proj_load.h"
#include "engine/msynth_brenix.h"
#include "modules/control/metamodule.h"
#include "msynth/msynth_types.h"

#include <cstring>
#include <string>
#include <vector>

static ::testing::Environment* const env =
    ::testing::AddGlobalTestEnvironment(new app_env("1:/metamodule_stack_test_log.txt"));

// The error dialogs the stack shows (its messages are modal on the windowless device).
static std::vector<std::string> messages;
extern "C" void __wrap__Z7edialogPKcS0_P14window_manager(const char* text, const char* detail, window_manager*) {
    messages.push_back(std::string(text ? text : "") + " " + (detail ? detail : ""));
}
extern "C" void __wrap__Z14edialog_loggedPKcS0_S0_P14window_manager(const char* text, const char* detail, const char*,
                                                                     window_manager*) {
    messages.push_back(std::string(text ? text : "") + " " + (detail ? detail : ""));
}

static int add_module(msynth_handler h, brenix_engine* e) {
    brenix_engine_lock(e);
    int n = msynth_add_module(-1, h, nullptr, 0, 0, 0, 0, 125, 6, e->net);
    brenix_engine_unlock(e);
    if (n > 0) msynth_do_command((uint32_t)n, MSYNTH_CMD_SETUP_FINISHED, e->net);
    return n;
}

static brenix_engine* nested(int mod, brenix_engine* e) {
    return ((metamodule_data*)e->net->mods[mod].data)->container->engines[0];
}

static void press(wm_window* button) {
    ASSERT_NE(button, nullptr);
    ASSERT_NE(button->action_handler, nullptr);
    button->action_handler(button->action_user_data, button, button->wm);
}

// The outer project: a MetaModule whose song has one note, 49, at line 0.
static int make_outer(brenix_engine* e) {
    int m = add_module(msynth_metamodule, e);
    brenix_engine* in = nested(m, e);
    int p = brenix_new_pattern(16, 1, 0, 0, 1, in);
    brenix_get_pattern_note(p, 0, 0, in)->note = 49;
    brenix_sort_patterns(in);
    return m;
}

static metamodule_gui_data* panel_of(int mod, brenix_engine* e) {
    wm_window* w = e->net->mods[mod].gui_window;
    return w ? (metamodule_gui_data*)w->data : nullptr;
}

static std::string level_file(app_run_one& r, int level) {
    char* name = brenix_stack_get_name(r.main_win(), level);
    std::string s = name ? name : "";
    kmem_free(name);
    return s;
}

// Edit, a change in the main window, Back (the window stack's push and pop of this branch are
// stand-ins that follow its steps).
TEST(metamodule_stack, edit_and_back_write_the_change_into_the_module) {
    app_run_one r({});
    ASSERT_EQ(r.app_result, 0);
    brenix_engine* e = r.engine();
    int m = make_outer(e);
    int other = add_module(msynth_amplifier, e);
    metamodule_gui_data* g = panel_of(m, e);
    ASSERT_NE(g, nullptr);

    press(g->edit);
    brenix_main_data* d = r.data();
    EXPECT_EQ(d->stack_ptr, 1);
    EXPECT_FALSE(d->back_button->flags & WIN_FLAG_HIDDEN) << "Back is shown";
    // The main window now holds the nested project: change its note.
    e = r.engine();
    EXPECT_EQ(msynth_get_module((uint32_t)other, e->net), nullptr) << "the nested net holds the Output alone";
    brenix_note* cell = brenix_get_pattern_note(0, 0, 0, e);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->note, 49);
    cell->note = 61;

    press(d->back_button);
    EXPECT_EQ(d->stack_ptr, 0);
    EXPECT_TRUE(d->back_button->flags & WIN_FLAG_HIDDEN);
    e = r.engine();
    ASSERT_NE(msynth_get_module((uint32_t)other, e->net), nullptr) << "the outer project is back";
    ASSERT_EQ(e->net->mods[m].handler, msynth_metamodule);
    EXPECT_FALSE(e->net->mods[m].flags & MSYNTH_FLAG_STACK_EDIT) << "the mark is gone";
    EXPECT_EQ(brenix_get_pattern_note(0, 0, 0, nested(m, e))->note, 61) << "the module holds the change";
    EXPECT_EQ(kfs_get_file_size(level_file(r, 1).c_str()), 0u) << "the level-1 file is removed";
}

// A push that fails (no level is left above) takes the mark off: saved with the outer project,
// it would make a later Back write into this module.
TEST(metamodule_stack, failed_push_clears_the_mark) {
    app_run_one r({});
    ASSERT_EQ(r.app_result, 0);
    brenix_engine* e = r.engine();
    int m = make_outer(e);
    r.data()->stack_ptr = BRENIX_STACK_LEVELS - 1;
    messages.clear();
    press(panel_of(m, e)->edit);
    EXPECT_EQ(r.data()->stack_ptr, BRENIX_STACK_LEVELS - 1);
    EXPECT_EQ(messages.size(), 1u) << "the user is told the stack is full";
    EXPECT_FALSE(e->net->mods[m].flags & MSYNTH_FLAG_STACK_EDIT);
    r.data()->stack_ptr = 0;
}

// Two marked modules (a damaged file): Back writes into neither and keeps the edited file.
TEST(metamodule_stack, back_with_two_marked_modules_writes_nothing) {
    app_run_one r({});
    ASSERT_EQ(r.app_result, 0);
    brenix_engine* e = r.engine();
    int m = make_outer(e);
    int second = make_outer(e);
    press(panel_of(m, e)->edit);
    brenix_main_data* d = r.data();
    ASSERT_EQ(d->stack_ptr, 1);
    // The outer file on level 0 gets a second mark, as a damaged file could hold.
    std::string outer_file = level_file(r, 0);
    {
        brenix_engine tmp{};
        brenix_engine_init(BRENIX_ENGINE_NO_MIDI | BRENIX_ENGINE_NO_GFX, 44100, nullptr, nullptr, nullptr, nullptr, &tmp);
        ASSERT_EQ(brenix_load_proj(outer_file.c_str(), 0, &tmp), 0);
        tmp.net->mods[second].flags |= MSYNTH_FLAG_STACK_EDIT;
        ASSERT_EQ(brenix_save_proj(outer_file.c_str(), 0, &tmp), 0);
        brenix_engine_deinit(&tmp);
    }
    brenix_get_pattern_note(0, 0, 0, r.engine())->note = 70;
    press(d->back_button);
    e = r.engine();
    EXPECT_EQ(brenix_get_pattern_note(0, 0, 0, nested(m, e))->note, 49);
    EXPECT_EQ(brenix_get_pattern_note(0, 0, 0, nested(second, e))->note, 49);
    std::string level = level_file(r, 1);
    std::string kept = level.substr(0, level.size() - strlen(".brenix")) + "_kept.brenix";
    EXPECT_GT(kfs_get_file_size(kept.c_str()), 0u) << "the edited project stays on disk, set aside";
    kfs_remove_file(kept.c_str());
}
