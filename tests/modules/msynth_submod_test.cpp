// tests/modules/msynth_submod_test.cpp: the sub-module slot bound to a real Sampler's effect
// container on a song engine with a window: the type list and its choices, the controller
// sliders reaching all 32 copies, Load, Save and Delete through the real file and question
// dialogs (a file that does not load keeps the effect, a failed save says so, a module gone
// while a dialog is open is left alone), and an owner without a mutex refused.
#include <filesystem>

#include "app/brenix_text.h"
#include "engine/brenix_engine.h"
#include "engine/brenix_module_file.h"
#include "modules/effects/amplifier.h"
#include "modules/effects/echo.h"
#include "modules/module_text.h"
#include "modules/msynth_submod.h"
#include "modules/sampler/sampler_data.h"
#include "widgets/button.h"
#include "widgets/dialog_support.h"
#include "widgets/fdialog_support.h"
#include "widgets/list.h"
#include "widgets/scrollbar.h"
#include "widgets/text.h"
#include "widgets/wm_string.h"
#include "msynth/msynth_types.h"

namespace {

const auto* env = ::testing::AddGlobalTestEnvironment(new wm_tree_env("1:/msynth_submod_log.txt"));

int index_of(msynth_handler h) {
    for (int i = 0; i < brenix_effect_types_count; i++)
        if (brenix_effect_types[i] == h) return i;
    return -1;
}

// A Sampler on an engine whose application window is the root, with a slot bound to its
// effect container as the Sampler's window binds it; the slot's notices counted.
struct slot_net {
    brenix_engine  e;
    int            mod = -1;
    wm_window*     slot = nullptr;
    uint16_t       slot_id = 0;
    std::vector<int> notices;  // action results the owner got
    slot_net(wm_window* root, msynth_handler owner = msynth_sampler, msynth_brenix** holder = nullptr) {
        brenix_engine_init(BRENIX_ENGINE_NO_MIDI | BRENIX_ENGINE_NO_UNDO | BRENIX_ENGINE_NO_GFX, 44100, root,
                           nullptr, nullptr, nullptr, &e);
        mod = msynth_add_module(-1, owner, nullptr, 0, 0, 0, 0, 125, 6, e.net);
        msynth_do_command((uint32_t)mod, MSYNTH_CMD_SETUP_FINISHED, e.net);
        window_manager* wm = root->wm;
        int h = 3 * wm->slider_ysize + 2 * wm->ui_space;
        slot = new_window(msynth_get_text(240), 10, 10, 300, h, wm->color1, root, e.net, msynth_submod_handler, wm);
        slot_id = slot->id;
        msynth_submod_set_owner(slot, mod, 32, 0x200, holder ? holder : &sampler()->effect);
        set_action_handler(slot, [](void* u, wm_window* w, window_manager*) {
            ((slot_net*)u)->notices.push_back(w->action_result);
            return 0;
        }, this, wm);
        msynth_submod_reinit(slot, MSYNTH_SUBMOD_ALL, 1);
        show_window(slot);
        recalc_regions(wm);
        draw_window(root, wm);
    }
    ~slot_net() {
        if (is_same_window(slot, slot_id)) {
            window_manager* wm = slot->wm;
            remove_window(slot, wm);
            recalc_regions(wm);
        }
        brenix_engine_deinit(&e);
    }
    sampler_data*  sampler() { return sampler_get_data(mod, e.net); }
    msynth_submod* s() { return (msynth_submod*)slot->data; }
    msynth_brenix* c() { return sampler()->effect; }
    msynth_net*    inner() { return c() && c()->engines ? c()->engines[0]->net : nullptr; }
    // Sub-modules 1.. of the nested engine, up to the first empty slot.
    int copies_of(msynth_handler h) {
        int n = 0;
        while (inner() && msynth_get_module((uint32_t)n + 1, inner()) && inner()->mods[n + 1].handler == h) n++;
        return n;
    }
    wm_window* list_win() {
        return s()->list_popup ? find_window_by_handler(s()->list_popup, msynth_submod_list_handler) : nullptr;
    }
    msynth_submod_list* list() { return list_win() ? (msynth_submod_list*)list_win()->data : nullptr; }
};

void click(widget_run& r, wm_window* w) {
    int x = w->screen_x + w->xsize / 2, y = w->screen_y + w->ysize / 2;
    r.pointer(WM_EVT_MOUSE_DOWN, x, y);
    r.pointer(WM_EVT_MOUSE_UP, x, y);
}

// Opens the type list and picks row `row` with button `button` (0 OK, 1 Cancel).
void choose(widget_run& r, slot_net& n, int row, int button = 0) {
    click(r, n.s()->name_button);
    ASSERT_NE(n.list(), nullptr);
    list_select_item(n.list()->list, row, true);
    click(r, n.list()->buttons[button]);
    r.draw();
}

// [SECTION] Types

TEST(msynth_submod, choosing_types_makes_and_replaces_all_copies_and_the_sliders_follow) {
    widget_run r(800, 600);
    slot_net n(r.root);
    msynth_submod* s = n.s();
    ASSERT_GT(brenix_effect_types_count, 3);
    EXPECT_EQ(n.c(), nullptr);
    EXPECT_TRUE(s->ctl_scrollbar->flags & WIN_FLAG_HIDDEN);
    EXPECT_TRUE(s->value_scrollbar->flags & WIN_FLAG_HIDDEN);

    // The list names every effect type in order; nothing selected without a sub-module.
    click(r, s->name_button);
    ASSERT_NE(n.list(), nullptr);
    klist_data* items = list_get_items(n.list()->list);
    ASSERT_EQ((int)klist_get_items_num(items), brenix_effect_types_count);
    for (int i = 0; i < brenix_effect_types_count; i++) {
        msynth_event evt{};
        evt.command = MSYNTH_CMD_GET_NAME;
        EXPECT_STREQ(klist_get_item((uint32_t)i, items), (const char*)brenix_effect_types[i](-1, &evt, nullptr));
    }
    EXPECT_EQ(list_get_selected(n.list()->list), -1);
    click(r, n.list()->buttons[0]);  // OK without a selection only closes
    r.draw();
    EXPECT_FALSE(is_window_visible(s->list_popup));
    EXPECT_EQ(n.c(), nullptr);
    EXPECT_TRUE(n.notices.empty());

    int amp = index_of(msynth_amplifier), echo = index_of(msynth_echo);
    ASSERT_GE(amp, 0);
    ASSERT_GE(echo, 0);
    choose(r, n, amp, 1);  // Cancel
    EXPECT_EQ(n.c(), nullptr);
    choose(r, n, amp);
    ASSERT_NE(n.c(), nullptr);
    msynth_brenix* first = n.c();
    EXPECT_EQ(n.copies_of(msynth_amplifier), 32);
    EXPECT_EQ(n.notices, std::vector<int>{MSYNTH_SUBMOD_REPLACED});
    EXPECT_FALSE(s->ctl_scrollbar->flags & WIN_FLAG_HIDDEN);
    EXPECT_FALSE(s->value_scrollbar->flags & WIN_FLAG_HIDDEN);
    EXPECT_STREQ(((button_data*)s->name_button->data)->value_text, n.inner()->mods[1].name);
    scrollbar_data* sel = (scrollbar_data*)s->ctl_scrollbar->data;
    EXPECT_EQ(sel->max, (int)n.inner()->mods[1].ctls_num - 1);
    EXPECT_EQ(std::string(sel->values).substr(0, strlen(n.inner()->mods[1].ctls[0].name)),
              n.inner()->mods[1].ctls[0].name);

    // Reopened, the list selects the current type; another type replaces all copies in the
    // same container.
    click(r, s->name_button);
    EXPECT_EQ(list_get_selected(n.list()->list), amp);
    click(r, n.list()->buttons[1]);
    choose(r, n, echo);
    EXPECT_EQ(n.c(), first);
    EXPECT_EQ(n.copies_of(msynth_echo), 32);
    click(r, s->name_button);
    EXPECT_EQ(list_get_selected(n.list()->list), echo);
    send_simple_event(n.list_win(), WM_EVT_CLOSE_REQUEST, r.get());
    r.draw();

    // The value slider reaches every copy; the selector names its controller.
    n.notices.clear();
    EXPECT_EQ(msynth_submod_set_ctl(n.slot, 1), 0);
    EXPECT_EQ(msynth_submod_get_ctl(n.slot), 1);
    scrollbar_data* val = (scrollbar_data*)s->value_scrollbar->data;
    scrollbar_set_value_and_notify(s->value_scrollbar, val->max, r.get());
    msynth_ctl& ctl = n.inner()->mods[1].ctls[1];
    for (uint32_t i = 1; i <= 32; i++) EXPECT_EQ(*n.inner()->mods[i].ctls[1].val, ctl.max) << i;
    EXPECT_EQ(n.notices, std::vector<int>{MSYNTH_SUBMOD_CTL_SENT});
    EXPECT_EQ(msynth_submod_get_ctl(r.root), -1);
    EXPECT_EQ(msynth_submod_refresh(r.root, MSYNTH_SUBMOD_ALL, 1), 0);
    r.write_ppm("msynth_submod_slot.ppm");

    // The owner's own replacement shows on the next draw.
    n.c()->refresh_flags = MSYNTH_SUBMOD_ALL;
    r.draw();
    draw_window(n.slot, r.get());
    EXPECT_EQ(n.c()->refresh_flags, 0u);
}

TEST(msynth_submod, an_owner_without_a_mutex_is_refused) {
    widget_run r(800, 600);
    msynth_brenix* holder = nullptr;
    slot_net n(r.root, msynth_amplifier, &holder);
    choose(r, n, 0);
    EXPECT_EQ(holder, nullptr);
    EXPECT_TRUE(n.notices.empty());
    EXPECT_NE(test_log_text().find("has no mutex"), std::string::npos);
}

// [SECTION] Files

struct file_case {
    const char* name;
    int         choice;      // MSYNTH_SUBMOD_
    const char* file;        // typed into the file dialog; nullptr: cancelled
    int         answer;      // the question's button (Delete)
    bool        remove;      // the owner goes while the dialog is open
    bool        changed;     // the slot reports a replacement
    int         amp_copies;  // Amplifier copies afterwards (the effect was 32 Echo copies)
    int         echo_copies;
    int         message;     // the message shown (application text), 0 none
};

TEST(msynth_submod, load_save_and_delete_go_on_only_while_slot_and_owner_remain) {
    const file_case cases[] = {
        {"load a module file", MSYNTH_SUBMOD_LOAD, "amp.brnsynth", 0, false, true, 32, 0, 0},
        {"load cancelled", MSYNTH_SUBMOD_LOAD, nullptr, 0, false, false, 0, 32, 0},
        {"load a file that is no module", MSYNTH_SUBMOD_LOAD, "junk.brnsynth", 0, false, false, 0, 32, 437},
        {"load while the owner goes", MSYNTH_SUBMOD_LOAD, "amp.brnsynth", 0, true, false, 0, 0, 0},
        {"save", MSYNTH_SUBMOD_SAVE, "echo.brnsynth", 0, false, false, 0, 32, 0},
        {"save over a folder", MSYNTH_SUBMOD_SAVE, "folder.brnsynth", 0, false, false, 0, 32, 438},
        {"save while the owner goes", MSYNTH_SUBMOD_SAVE, "gone.brnsynth", 0, true, false, 0, 0, 0},
        {"delete answered No", MSYNTH_SUBMOD_DELETE, nullptr, 1, false, false, 0, 32, 0},
        {"delete answered Yes", MSYNTH_SUBMOD_DELETE, nullptr, 0, false, true, 0, 0, 0},
        {"delete while the owner goes", MSYNTH_SUBMOD_DELETE, nullptr, 0, true, false, 0, 0, 0},
    };
    for (const file_case& k : cases) {
        SCOPED_TRACE(k.name);
        fdialog_tree tree(std::string("sm") + std::to_string(&k - cases));
        tree.file("junk.brnsynth", "BSYN but not really a module file");
        tree.dir("folder.brnsynth");
        dialog_run r(800, 600);
        slot_net n(r.root);
        // amp.brnsynth: one Amplifier saved through the slot of another Sampler.
        {
            slot_net other(r.root);
            choose(r, other, index_of(msynth_amplifier));
            brenix_engine* ie = other.c()->engines[0];
            ASSERT_EQ(brenix_save_module(1, "1:/amp.brnsynth", 0, ie), 0);
        }
        choose(r, n, index_of(msynth_echo));
        ASSERT_EQ(n.copies_of(msynth_echo), 32);
        n.notices.clear();
        std::string before = tree.exists("echo.brnsynth") ? "x" : "";
        if (k.remove)
            r.then([&n](window_manager* wm) {
                if (!fd_of(wm) && !top_dialog(wm)) return false;
                // The owner's panel, and the slot inside it, go with the module.
                remove_window(n.slot, wm);
                msynth_remove_module((uint32_t)n.mod, n.e.net);
                return true;
            });
        if (k.choice == MSYNTH_SUBMOD_DELETE) {
            r.then_click_button(k.answer);
        } else if (k.file) {
            r.then([&k](window_manager* wm) {
                fdialog_data* d = fd_of(wm);
                if (!d) return false;
                text_set_text(d->name_field, k.file, wm);
                return true;
            });
            r.then_click([](window_manager* wm) { return fd_of(wm) ? fd_of(wm)->ok_button : nullptr; });
        } else {
            r.then([](window_manager* wm) {
                if (!fd_of(wm)) return false;
                send_simple_event(fd_of(wm)->win, WM_EVT_CLOSE_REQUEST, wm);
                return true;
            });
        }
        if (k.message)
            r.then([&k](window_manager* wm) {
                dialog_data* q = dialog_of(top_dialog(wm));
                if (!q) return false;
                EXPECT_NE(std::string(q->text).find(brenix_get_string((uint32_t)k.message)), std::string::npos)
                    << q->text;
                send_event(nullptr, WM_EVT_KEY_DOWN, 0, 0, 0, KEY_ESCAPE, 0, 1024, wm);
                return true;
            });
        click(r, n.s()->name_button);
        ASSERT_NE(n.list(), nullptr);
        click(r, n.list()->buttons[1 - k.choice]);  // Load, Save, Delete
        EXPECT_TRUE(r.steps.empty());
        if (k.remove) {
            EXPECT_EQ(msynth_get_module((uint32_t)n.mod, n.e.net), nullptr);
            EXPECT_FALSE(tree.exists("gone.brnsynth"));
            continue;
        }
        EXPECT_EQ(n.notices.size(), k.changed ? 1u : 0u);
        EXPECT_EQ(n.copies_of(msynth_amplifier), k.amp_copies);
        EXPECT_EQ(n.copies_of(msynth_echo), k.echo_copies);
        if (k.choice == MSYNTH_SUBMOD_DELETE && k.answer == 0) {
            EXPECT_EQ(n.c(), nullptr);
        }
        if (k.choice == MSYNTH_SUBMOD_SAVE && !k.message) {
            // Only module 1, read back as 32 copies.
            std::string bytes = test_read_file(tree.work + k.file);
            EXPECT_EQ(bytes.substr(0, 4), "BSYN");
            EXPECT_EQ(test_count_of(bytes, "STYP"), 1);
            choose(r, n, index_of(msynth_amplifier));
            msynth_brenix* c = n.c();
            ASSERT_EQ(msynth_brenix_replace_modules(nullptr, (std::string("1:/") + k.file).c_str(), 0, 32, c), 0);
            EXPECT_EQ(n.copies_of(msynth_echo), 32);
        }
        if (k.message == 438) {
            EXPECT_TRUE(std::filesystem::is_directory(tree.work + "folder.brnsynth"));
        }
    }
}

}  // namespace
