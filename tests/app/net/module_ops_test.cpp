// tests/app/net/module_ops_test.cpp: the module operations in process on the windowless device
// with SDL's dummy audio: add and replace as one undo step (the new module keeps the slot
// and links), the refusals, the clipboard file (copy, cut, paste, paste without a file),
// mute, solo and bypass, unmute all, random controller values, files loaded as modules, and
// the visualisation word as the dialog splits and composes it.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/net/module_ops.h"
#include "app/net/sound_net.h"
#include "app/net/visualizer_dialog.h"
#include "widgets/dialog.h"
#include "widgets/dialog_item.h"
#include "wm/wm_event.h"
#include "wm/wm_window.h"
#include "app/app_run_support.h"
#include "base/kfs.h"
#include "engine/brenix_module_file.h"
#include "msynth/msynth_types.h"

namespace {

::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new app_env("3:/module_ops_test_log.txt"));

// Looks up a module type's index by comparing `name` against each entry of the type table. Entries
// with no info or no name are skipped. It returns -1 when no entry matches, and `module_add_new`
// refuses -1.
int type_of(const char* name) {
    for (uint32_t i = 0; i < MSYNTH_MODULE_TYPES_NUM; i++) {
        const msynth_type_info* t = msynth_get_type_info(i);
        if (t && t->name && !strcmp(t->name, name)) return (int)i;
    }
    return -1;
}

// `mods_num` counts slots, and a slot can be empty after a removal or an undo. Only slots where
// `msynth_get_module` returns a module are counted, so the count goes back down when a module is
// taken away.
int count_modules(brenix_engine* e) {
    int n = 0;
    for (uint32_t i = 0; i < e->net->mods_num; i++) n += msynth_get_module(i, e->net) != nullptr;
    return n;
}

// True when `src` appears in the input link list of module `dst`. It is false when `dst` has no
// module or no link array, so tests can check links across an undo without a crash.
bool has_input(brenix_engine* e, uint32_t dst, int32_t src) {
    msynth_module* m = msynth_get_module(dst, e->net);
    for (int32_t i = 0; m && m->input_links && i < m->input_links_num; i++)
        if (m->input_links[i] == src) return true;
    return false;
}

// Returns the module's type name through `MSYNTH_CMD_GET_NAME`. The user-given name in
// `mods[].name` can differ, as with "Amp A".
const char* type_name(brenix_engine* e, int mod) {
    return (const char*)msynth_do_command((uint32_t)mod, MSYNTH_CMD_GET_NAME, e->net);
}

// A running app built with no arguments, with shortcuts to its engine and to adding modules
// through the same call the user's commands make.
struct ops_run : app_run_one {
    ops_run() : app_run_one({}) {}
    brenix_engine* e() { return engine(); }
    // Adds a module of the type and returns its number (the selected one).
    int add(const char* type) {
        // The second argument 0 adds a module; the replace test passes 1 to exchange the selected
        // module instead.
        EXPECT_EQ(module_add_new(type_of(type), 0, 1, main_win()), 0) << type;
        // The new module is the selected one, so `sels` gives its number.
        return engine()->sels;
    }
};

// The new-module position: the view's centre or the point the net editor set, floored to
// the grid (toward minus infinity) when snap is on, and a set point written back snapped.
TEST(module_add_new, adds_at_the_new_module_position_as_one_undo_step) {
    ops_run r;
    brenix_engine* e = r.e();
    sound_net_data* v = sound_net_get_data(r.main_win());
    ASSERT_TRUE(e && v);
    struct row {
        int32_t snap, mxof, myof, load_x, load_y;  // load_x BRENIX_NO_POSITION: the centre
        // `x` and `y` are the expected module position, and `kept_x` is what `load_x` holds after
        // the add. The expected values put the centre at 512, 512 before the offsets: 512 - 100 =
        // 412 and 512 - (-40) = 552.
        int32_t x, y, kept_x;
    } rows[] = {
        {0, 100, -40, BRENIX_NO_POSITION, 0, 412, 552, BRENIX_NO_POSITION},
        {1, 100, -40, BRENIX_NO_POSITION, 0, 400, 544, BRENIX_NO_POSITION},
        {1, 600, 0, BRENIX_NO_POSITION, 0, -96, 512, BRENIX_NO_POSITION},
        {1, 0, 0, -5, 17, -16, 16, -16},
        {0, 0, 0, -5, 17, -5, 17, -5},
        {1, INT32_MIN, 0, BRENIX_NO_POSITION, 0, INT32_MAX / 16 * 16, 512, BRENIX_NO_POSITION},
    };
    // With a grid of 16, snapping floors each coordinate to a multiple of 16, toward minus
    // infinity. For example 412 becomes 400, -88 becomes -96, and the set point -5 becomes -16.
    // With `mxof` at `INT32_MIN` the expected x is the largest multiple of 16 in range, `INT32_MAX
    // / 16 * 16`.
    v->grid_x = v->grid_y = 16;
    for (const row& w : rows) {
        SCOPED_TRACE(std::to_string(w.snap) + " " + std::to_string(w.mxof) + " " + std::to_string(w.load_x));
        v->snap = w.snap;
        e->mxof = w.mxof;
        e->myof = w.myof;
        // A set point replaces the centre. When snap is on, the snapped value is written back,
        // which `kept_x` checks.
        r.data()->load_x = w.load_x;
        r.data()->load_y = w.load_y;
        int before = count_modules(e);
        int mod = r.add("Generator");
        ASSERT_GT(mod, 0);
        msynth_module* m = msynth_get_module((uint32_t)mod, e->net);
        ASSERT_NE(m, nullptr);
        EXPECT_STREQ(type_name(e, mod), "Generator");
        EXPECT_EQ(m->x, w.x);
        EXPECT_EQ(m->y, w.y);
        EXPECT_EQ(r.data()->load_x, w.kept_x);
        // One undo must bring the count back, so the add is recorded as a single step.
        execute_undo(&e->undo);
        EXPECT_EQ(count_modules(e), before);
    }
}

TEST(module_add_new, refuses_headings_and_indexes_outside_the_table) {
    ops_run r;
    brenix_engine* e = r.e();
    int before = count_modules(e);
    // Per the test name, these indexes are headings in the type table or fall outside it. Each one
    // must fail without adding anything.
    for (int type : {-1, 0, 10, 29, 39, 1000}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(module_add_new(type, 0, 1, r.main_win()), -1);
    }
    // A valid type is still refused without a window.
    EXPECT_EQ(module_add_new(type_of("Amplifier"), 0, 1, nullptr), -1);
    EXPECT_EQ(count_modules(e), before);
}

// The replacement takes the replaced module's slot and links; one undo brings it back.
TEST(module_add_new, replace_keeps_slot_and_links_and_undoes_in_one_step) {
    ops_run r;
    brenix_engine* e = r.e();
    int gen = r.add("Generator");
    brenix_engine_lock(e);
    // Links the generator into module 0, the Output, under the engine lock, so the replacement can
    // be checked for keeping that input.
    msynth_toggle_link(0, (uint32_t)gen, e->net);
    brenix_engine_unlock(e);
    int before = count_modules(e);
    // Replace mode exchanges the selected module (`gen`) for an Amplifier in the same slot. The
    // selection and the module count stay the same.
    ASSERT_EQ(module_add_new(type_of("Amplifier"), 1, 1, r.main_win()), 0);
    EXPECT_EQ(e->sels, gen);
    EXPECT_STREQ(type_name(e, gen), "Amplifier");
    EXPECT_TRUE(has_input(e, 0, gen));
    EXPECT_EQ(count_modules(e), before);
    execute_undo(&e->undo);
    EXPECT_STREQ(type_name(e, gen), "Generator");
    EXPECT_TRUE(has_input(e, 0, gen));
    EXPECT_EQ(count_modules(e), before);
}

TEST(module_add_exchange_action, refuses_the_output_missing_modules_and_numbers_past_the_net) {
    ops_run r;
    brenix_engine* e = r.e();
    int amp = r.add("Amplifier");
    // `n` is one past the last slot, so any index from `n` up names no module.
    uint32_t n = e->net->mods_num;
    struct row {
        uint32_t replaced, added;
    } rows[] = {{0, (uint32_t)amp}, {(uint32_t)amp, n}, {n, (uint32_t)amp}, {n + 5, 0}};
    for (const row& w : rows) {
        SCOPED_TRACE(std::to_string(w.replaced) + " " + std::to_string(w.added));
        EXPECT_EQ(module_add_exchange_action(w.replaced, w.added, r.main_win()), -1);
    }
    // After all the refusals, slot 0 must still be the Output.
    EXPECT_TRUE(e->net->mods[0].flags & MSYNTH_FLAG_OUTPUT);
}

// [SECTION] Clipboard

TEST(module_clipboard, paste_without_a_file_does_nothing) {
    ops_run r;
    // With the clipboard file gone, paste has nothing to load and returns -1.
    kfs_remove_file(MODULE_CLIPBOARD_PATH);
    int before = count_modules(r.e());
    EXPECT_EQ(module_paste(r.main_win()), -1);
    EXPECT_EQ(count_modules(r.e()), before);
}

TEST(module_clipboard, copy_and_cut_go_through_the_file_and_paste_loads_it) {
    ops_run r;
    brenix_engine* e = r.e();
    kfs_remove_file(MODULE_CLIPBOARD_PATH);
    int amp = r.add("Amplifier");
    brenix_engine_lock(e);
    msynth_rename_module((uint32_t)amp, "Amp A", e->net);
    brenix_engine_unlock(e);
    // Mode 0 copies the selected module into the clipboard file and leaves it in the net.
    ASSERT_EQ(module_copy_selected(0, r.main_win()), 0);
    EXPECT_GT(kfs_get_file_size(MODULE_CLIPBOARD_PATH), 0u);
    ASSERT_EQ(module_paste(r.main_win()), 0);
    // The paste lands in a new slot, selects it, and keeps the copied user name.
    int pasted = e->sels;
    ASSERT_NE(pasted, amp);
    EXPECT_STREQ(type_name(e, pasted), "Amplifier");
    EXPECT_STREQ(e->net->mods[pasted].name, "Amp A");
    execute_undo(&e->undo);
    EXPECT_EQ(msynth_get_module((uint32_t)pasted, e->net), nullptr);

    e->sels = amp;
    // Mode 1 cuts: the file is written and the module is removed, as one undo step.
    ASSERT_EQ(module_copy_selected(1, r.main_win()), 0);
    EXPECT_EQ(msynth_get_module((uint32_t)amp, e->net), nullptr);
    execute_undo(&e->undo);
    EXPECT_NE(msynth_get_module((uint32_t)amp, e->net), nullptr);

    // The Output module and no selection are left alone.
    for (int sel : {0, -1}) {
        // 0 is the Output and -1 means nothing is selected; cutting is refused for both.
        e->sels = sel;
        EXPECT_EQ(module_copy_selected(1, r.main_win()), -1);
    }
    EXPECT_TRUE(e->net->mods[0].flags & MSYNTH_FLAG_OUTPUT);
}

// [SECTION] Flags

TEST(change_module_MSB, flips_one_flag_per_step_and_bypasses_effects_only) {
    ops_run r;
    brenix_engine* e = r.e();
    int amp = r.add("Amplifier");
    int gen = r.add("Kicker");  // a generator without an input: no bypass
    struct row {
        int      mod;
        int      what;
        uint32_t flag;  // 0: nothing changes
    } rows[] = {
        {amp, 0, MSYNTH_FLAG_MUTE}, {amp, 1, MSYNTH_FLAG_SOLO}, {amp, 2, MSYNTH_FLAG_BYPASS},
        {gen, 0, MSYNTH_FLAG_MUTE}, {gen, 2, 0},                {gen, 3, 0},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(std::to_string(w.mod) + " " + std::to_string(w.what));
        e->sels = w.mod;
        uint32_t before = e->net->mods[w.mod].flags;
        change_module_MSB(r.main_win(), w.what);
        // The XOR of the flags before and after holds exactly the changed bits. `what` 0, 1 and 2
        // map to mute, solo and bypass. A module without an input, or `what` 3, changes nothing.
        EXPECT_EQ(e->net->mods[w.mod].flags ^ before, w.flag);
        if (!w.flag) continue;
        // The second toggle is its own undo step. The first undo therefore sets the flag again,
        // and the second clears it. The expected `before | w.flag` holds because each row's flag
        // starts clear.
        change_module_MSB(r.main_win(), w.what);  // and back
        EXPECT_EQ(e->net->mods[w.mod].flags, before);
        execute_undo(&e->undo);
        EXPECT_EQ(e->net->mods[w.mod].flags, before | w.flag);
        execute_undo(&e->undo);
        EXPECT_EQ(e->net->mods[w.mod].flags, before);
    }
}

TEST(unmute_all_modules, clears_every_mute_and_one_undo_restores_them) {
    ops_run r;
    brenix_engine* e = r.e();
    int a = r.add("Amplifier"), b = r.add("Generator");
    for (int m : {a, b}) {
        e->sels = m;
        change_module_MSB(r.main_win(), 0);
    }
    // Clears mute on every module at once; one undo must restore both mutes.
    unmute_all_modules(r.main_win());
    for (int m : {a, b}) EXPECT_FALSE(e->net->mods[m].flags & MSYNTH_FLAG_MUTE);
    execute_undo(&e->undo);
    for (int m : {a, b}) EXPECT_TRUE(e->net->mods[m].flags & MSYNTH_FLAG_MUTE);
}

// [SECTION] Random values

TEST(module_random_ctl_value, selectors_spread_evenly_and_scaled_values_skip_32767) {
    msynth_ctl sel = {};
    sel.type = MSYNTH_CTL_DIRECT;
    sel.min = 0;
    sel.max = 3;
    msynth_ctl scaled = {};
    scaled.type = MSYNTH_CTL_SCALED;
    int counts[4] = {};
    int32_t top = 0;
    // Runs every value of the 15-bit range 0..32767. Each of the four selector values must come
    // out exactly 8192 times.
    for (uint32_t r = 0; r < 32768; r++) {
        int32_t v = module_random_ctl_value(sel, r);
        ASSERT_TRUE(v >= 0 && v <= 3) << r;
        counts[v]++;
        int32_t s = module_random_ctl_value(scaled, r);
        // A scaled controller never yields 32767, and its largest value over the range is 32768.
        EXPECT_NE(s, 32767);
        top = std::max(top, s);
    }
    for (int c : counts) EXPECT_EQ(c, 8192);
    EXPECT_EQ(top, 32768);
    sel.min = -2;
    sel.max = 2;
    // With a range of -2..2, 0 gives the minimum and 255 the maximum.
    EXPECT_EQ(module_random_ctl_value(sel, 0), -2);
    EXPECT_EQ(module_random_ctl_value(sel, 255), 2);
}

TEST(module_randomize_controllers, records_the_old_values_as_one_step) {
    ops_run r;
    brenix_engine* e = r.e();
    int amp = r.add("Amplifier");
    // `undo.level` counts recorded steps. Randomizing an existing module adds exactly one, and a
    // module number past the net adds none.
    uint64_t before = e->undo.level;
    module_randomize_controllers(-1, amp, r.main_win());
    EXPECT_EQ(e->undo.level, before + 1);
    module_randomize_controllers(-1, (int)e->net->mods_num + 3, r.main_win());  // no such module
    EXPECT_EQ(e->undo.level, before + 1);
}

// [SECTION] Files as modules

TEST(module_load, a_module_file_loads_as_one_undo_step) {
    ops_run r;
    brenix_engine* e = r.e();
    int amp = r.add("Amplifier");
    ASSERT_EQ(brenix_save_module((uint32_t)amp, "1:/saved.brnsynth", 0, e), 0);
    int before = count_modules(e);
    // Loading the saved module file adds one module as one undo step. Undoing it also gives the
    // selection back to `amp`.
    ASSERT_EQ(module_load("1:/saved.brnsynth", 0, 0, r.main_win()), 0);
    EXPECT_EQ(count_modules(e), before + 1);
    execute_undo(&e->undo);
    EXPECT_EQ(count_modules(e), before);
    EXPECT_EQ(e->sels, amp);
}

TEST(module_load, a_sample_becomes_a_sampler_named_after_the_file) {
    ops_run r;
    brenix_engine* e = r.e();
    std::string wav = test_data_path("wav/blip8.wav");
    ASSERT_EQ(module_load(wav.c_str(), 0, 0, r.main_win()), 0);
    int mod = e->sels;
    EXPECT_STREQ(type_name(e, mod), "Sampler");
    // A sample file becomes a Sampler whose user name is the file's base name.
    EXPECT_STREQ(e->net->mods[mod].name, "blip8.wav");
}

// [SECTION] Visualisation word

TEST(visualizer_split, the_default_word_shows_the_documented_choices) {
    visualizer_choices c = visualizer_split(VIS_DEFAULT);
    EXPECT_EQ(c.shadow, 0);
    EXPECT_EQ(c.background, 3);
    EXPECT_EQ(c.bg_options, 0);
    EXPECT_EQ(c.level, 1);
    EXPECT_EQ(c.orientation, 0);
    EXPECT_EQ(c.level_scale, 0);
    EXPECT_EQ(c.peak, 0);
    EXPECT_EQ(c.scope, 1);
    EXPECT_EQ(c.scope_ms, 12);
    EXPECT_EQ(visualizer_compose(c), VIS_DEFAULT);
}

TEST(visualizer_compose, choices_set_their_bits) {
    struct row {
        const char* name;
        void (*change)(visualizer_choices&);
        uint32_t set;  // bits that appear in the default word
    } rows[] = {
        {"RMS dB", [](visualizer_choices& c) { c.level_scale = 3; }, VIS_LEVEL_LOG | VIS_LEVEL_RMS},
        {"peak level only", [](visualizer_choices& c) { c.peak = 2; }, VIS_PEAK | VIS_PEAK_LEVEL_ONLY},
        {"peak with value", [](visualizer_choices& c) { c.peak = 1; }, VIS_PEAK},
        {"vertical", [](visualizer_choices& c) { c.orientation = 1; }, VIS_LEVEL_VERTICAL},
        {"shadow normal", [](visualizer_choices& c) { c.shadow = 3; }, 3u << VIS_SHADOW_SHIFT},
        {"background off", [](visualizer_choices& c) { c.background = 0; }, 3u << VIS_BG_SHIFT},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        visualizer_choices c = visualizer_split(VIS_DEFAULT);
        w.change(c);
        // Starting from the default word, each change must add only the listed bits. Those bits
        // are therefore clear in `VIS_DEFAULT`.
        EXPECT_EQ(visualizer_compose(c), VIS_DEFAULT | w.set);
    }
}

TEST(visualizer_compose, bits_13_to_15_come_back_cleared) {
    // Split and compose drop bits 13 to 15, so a word carrying them comes back as the default.
    uint32_t w = VIS_DEFAULT | 0xE000;
    EXPECT_EQ(visualizer_compose(visualizer_split(w)), VIS_DEFAULT);
}

// The user of the modal dialog: a timer in its loop sets the level meter row and presses a
// button (by index), as a click would.
struct dialog_press {
    // The value written into the level meter row before the press.
    int level;
    // An index into the dialog's buttons.
    int button;
    // Set once the press is done, so the repeating timer presses only once.
    int pressed = 0;
};

// The shown dialog with items: the panes keep hidden dialogs of their own in the tree.
wm_window* shown_item_dialog(wm_window* win) {
    // A hidden window hides its whole subtree, so the search does not descend into it.
    if (!win || (win->flags & WIN_FLAG_HIDDEN)) return nullptr;
    // A dialog counts only once its items exist, which skips the panes' own hidden dialogs. The
    // search is depth-first and returns the first match.
    if (win->handler == dialog_handler && win->data && ((dialog_data*)win->data)->items) return win;
    for (int i = 0; i < win->children_count; i++)
        if (wm_window* w = shown_item_dialog(win->children[i])) return w;
    return nullptr;
}

void press_timer(void* data, wm_timer*, window_manager* wm) {
    dialog_press* p = (dialog_press*)data;
    wm_window* w = shown_item_dialog(wm->root);
    dialog_data* d = w ? (dialog_data*)w->data : nullptr;
    // The timer fires before the dialog is shown as well; it waits until there is a dialog and the
    // button index is in range.
    if (!d || !d->items || p->pressed || p->button >= d->buttons_count) return;
    d->items[4].value = p->level;  // row 5: level meter
    p->pressed = 1;
    // Pressing the button ends the modal loop, so `module_visualizer_handler` returns.
    dialog_button_handler(d, d->buttons[p->button], wm);
}

TEST(module_visualizer_handler, all_modules_take_one_word_and_one_undo_restores_them) {
    ops_run r;
    brenix_engine* e = r.e();
    int a = r.add("Amplifier"), b = r.add("Generator");
    e->net->mods[a].visualizer_pars = 0x10203;
    e->net->mods[b].visualizer_pars = 0x30001;
    int preview = r.add("Kicker");
    e->net->mods[preview].flags |= MSYNTH_FLAG_PREVIEW;
    e->net->mods[preview].visualizer_pars = 0x77;
    std::vector<std::pair<int, int32_t>> before;
    // Records every existing module's word, the Output's included, so each one can be checked
    // against the undo.
    for (uint32_t i = 0; i < e->net->mods_num; i++)
        if (msynth_get_module(i, e->net)) before.push_back({(int)i, e->net->mods[i].visualizer_pars});
    e->sels = a;
    // Level row 3 with button 2, "All modules".
    dialog_press press{3, 2};  // Color level meter, "All modules"
    int timer = add_timer(press_timer, &press, 20, r.get());
    // Runs the modal dialog; only the timer above can close it.
    module_visualizer_handler(nullptr, nullptr, r.get());
    remove_timer(timer, r.get());
    ASSERT_EQ(press.pressed, 1);
    // The dialog starts from the selected module's word (`a`) and only the level field changes.
    // Every module other than the preview then gets this word.
    uint32_t word = (0x10203u & ~VIS_LEVEL_MASK) | 3;
    for (auto [m, old] : before) {
        SCOPED_TRACE(m);
        EXPECT_EQ((uint32_t)e->net->mods[m].visualizer_pars, m == preview ? (uint32_t)old : word);
    }
    execute_undo(&e->undo);
    for (auto [m, old] : before) EXPECT_EQ(e->net->mods[m].visualizer_pars, old) << m;

    // "OK" sets the selected module alone; "Cancel" nothing.
    dialog_press ok{2, 0}, cancel{4, 1};
    // OK sets only the selected module's level to 2; the later Cancel with level 4 must change
    // nothing.
    for (dialog_press* p : {&ok, &cancel}) {
        int t = add_timer(press_timer, p, 20, r.get());
        module_visualizer_handler(nullptr, nullptr, r.get());
        remove_timer(t, r.get());
    }
    EXPECT_EQ(e->net->mods[a].visualizer_pars & VIS_LEVEL_MASK, 2);
    // `b` keeps the word restored by the undo, since OK touches only the selection.
    EXPECT_EQ(e->net->mods[b].visualizer_pars, 0x30001);
}

}  // namespace
