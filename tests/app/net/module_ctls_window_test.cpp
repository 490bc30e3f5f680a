// tests/app/net/module_ctls_window_test.cpp: the controllers window of the net page in process
// (windowless device, SDL's dummy audio): sliders laid out in columns (fewer columns when
// they hold the same rows), none for a module without controllers, the title of the Output
// module and of no selection, the module's panel embedded below and taken out again, the
// scroll offset cut to the content; and the module selector's list and its headings.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "app/brenix_text.h"
#include "app/net/module_ctls.h"
#include "app/net/module_menu.h"
#include "app/net/module_selector.h"
#include "app/net/sound_net.h"
#include "app/app_run_support.h"
#include "msynth/msynth_ctl.h"
#include "msynth/msynth_types.h"
#include "widgets/label.h"
#include "widgets/list.h"
#include "widgets/scrollbar.h"
#include "wm/wm_layout.h"

namespace {

::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new app_env("3:/module_ctls_window_test_log.txt"));

int ctls_wanted = 0;  // controllers the next test module registers

struct test_data {
    int32_t v[MSYNTH_MAX_CTLS];
};

int64_t test_module(int32_t mod, msynth_event* evt, msynth_net* net) {
    switch (evt->command) {
    case MSYNTH_CMD_GET_NAME:      return (int64_t)"Test";
    case MSYNTH_CMD_GET_DATA_SIZE: return sizeof(test_data);
    case MSYNTH_CMD_INIT: {
        test_data* d = (test_data*)net->mods[mod].data;
        msynth_resize_ctls_storage((uint32_t)mod, (uint32_t)ctls_wanted, net);
        for (int i = 0; i < ctls_wanted; i++)
            msynth_register_ctl((uint32_t)mod, "c", "", 0, 100, 50, MSYNTH_CTL_SCALED, &d->v[i], 50, 0, net);
        return 1;
    }
    default: return 0;
    }
}

struct ctls_run : app_run_one {
    // "startmsg 1": the first start's brief instruction would cover the net page.
    ctls_run() : app_run_one({}, "nowin 1\nstartmsg 1\n", 800, 600) {}
    module_ctls_data* ctls() { return data() ? (module_ctls_data*)data()->ctls_data : nullptr; }
    // Adds a test module with n controllers, selects it and rebuilds the window.
    int select_new(int n) {
        brenix_engine* e = engine();
        ctls_wanted = n;
        brenix_engine_lock(e);
        int mod = msynth_add_module(-1, test_module, nullptr, 0, 0, 0, 0, 120, 6, e->net);
        brenix_engine_unlock(e);
        select(mod);
        return mod;
    }
    void select(int mod) {
        engine()->sels = mod;
        module_ctls_reinit(main_win(), 0);
        recalc_regions(get());
    }
    // Slider count per column (by left edge) of the shown sliders.
    std::map<int, int> columns() {
        std::map<int, int> cols;
        for (int i = 0; i < MODULE_CTLS_SLIDERS; i++) {
            wm_window* s = ctls()->sliders[i];
            if (s && !(s->flags & WIN_FLAG_HIDDEN)) cols[s->x]++;
        }
        return cols;
    }
};

TEST(module_ctls_reinit, lays_the_sliders_out_in_columns) {
    ctls_run r;
    ASSERT_NE(r.ctls(), nullptr) << "the net page made no controllers window";
    struct row {
        int              ctls, columns;
        std::vector<int> per_column;
    } rows[] = {
        {5, 4, {2, 2, 1}}, {3, 2, {2, 1}}, {8, 4, {2, 2, 2, 2}}, {4, 1, {4}}, {1, 4, {1}}, {0, 2, {}}, {32, 4, {8, 8, 8, 8}},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(std::to_string(w.ctls) + " in " + std::to_string(w.columns));
        r.ctls()->columns = w.columns;
        r.select_new(w.ctls);
        std::vector<int> got;
        for (auto [x, n] : r.columns()) got.push_back(n);
        EXPECT_EQ(got, w.per_column);
    }
}

TEST(module_ctls_reinit, titles_for_the_output_and_no_selection_hide_the_sliders) {
    ctls_run r;
    ASSERT_NE(r.ctls(), nullptr);
    int mod = r.select_new(3);
    draw_window(r.main_win(), r.get());
    EXPECT_EQ(std::string(r.ctls()->title).substr(std::string(r.ctls()->title).find('.')), ".Test");
    for (int sel : {0, -1}) {
        SCOPED_TRACE(sel);
        r.select(sel);
        draw_window(r.main_win(), r.get());
        EXPECT_STREQ(r.ctls()->title, sel == 0 ? "Output" : brenix_get_string(431));
        EXPECT_TRUE(r.columns().empty());
    }
    r.select(mod);
    EXPECT_EQ(r.columns().size(), 1u);
}

// A panel belongs to its module: it is embedded while the module is selected and taken out
// (not freed) when another one is.
TEST(module_ctls_reinit, embeds_the_module_panel_and_takes_it_out_again) {
    ctls_run r;
    ASSERT_NE(r.ctls(), nullptr);
    brenix_engine* e = r.engine();
    brenix_engine_lock(e);
    int amp = msynth_add_module(-1, msynth_find_module_type("Compressor"), nullptr, 0, 0, 0, 0, 120, 6, e->net);
    brenix_engine_unlock(e);
    wm_window* panel = e->net->mods[amp].gui_window;
    ASSERT_NE(panel, nullptr) << "the Compressor has a panel";
    r.select(amp);
    EXPECT_EQ(panel->parent, r.ctls()->win);
    EXPECT_EQ(r.ctls()->sliders[MODULE_CTLS_SLIDERS], panel);
    int other = r.select_new(2);
    EXPECT_NE(panel->parent, r.ctls()->win);
    EXPECT_EQ(r.ctls()->sliders[MODULE_CTLS_SLIDERS], nullptr);
    EXPECT_FALSE(is_window_removed(panel));
    (void)other;
}

TEST(module_ctls_scrollbar_reinit, cuts_a_stored_offset_to_the_content) {
    ctls_run r;
    ASSERT_NE(r.ctls(), nullptr);
    r.ctls()->columns = 1;
    int mod = r.select_new(32);
    msynth_module* m = &r.engine()->net->mods[mod];
    ASSERT_GT(r.ctls()->content_ysize, r.ctls()->win->ysize) << "32 sliders overflow the window";
    m->ctls_scroll = -1000000;
    module_ctls_scrollbar_reinit(r.main_win());
    EXPECT_EQ(m->ctls_scroll, r.ctls()->win->ysize - r.ctls()->content_ysize);
    r.select_new(1);
    module_ctls_scrollbar_reinit(r.main_win());
    EXPECT_EQ(r.engine()->net->mods[r.engine()->sels].ctls_scroll, 0);
}

// [SECTION] Module selector

TEST(module_selector, lists_every_entry_and_a_heading_adds_nothing) {
    ctls_run r;
    sound_net_data* v = sound_net_get_data(r.main_win());
    ASSERT_NE(v, nullptr);
    module_selector_create(0, r.main_win());
    ASSERT_NE(v->selector_win, nullptr);
    module_selector_data* sd = (module_selector_data*)v->selector_win->children[0]->data;
    klist_data* items = list_get_items(sd->list);
    ASSERT_EQ(items->count, MSYNTH_MODULE_TYPES_NUM);
    int headings = 0;
    for (uint32_t i = 0; i < items->count; i++) headings += klist_get_item(i, items)[0] != ' ';
    EXPECT_EQ(headings, 3);
    EXPECT_STREQ(klist_get_item(10, items), brenix_get_string(134));
    brenix_engine* e = r.engine();
    uint32_t before = e->net->mods_num;
    int used = 0;
    for (uint32_t i = 0; i < e->net->mods_num; i++) used += msynth_get_module(i, e->net) != nullptr;
    list_select_item(sd->list, 10, false);  // "Effects:"
    module_selector_ok_handler(sd, sd->ok, r.get());
    int after = 0;
    for (uint32_t i = 0; i < e->net->mods_num; i++) after += msynth_get_module(i, e->net) != nullptr;
    EXPECT_EQ(after, used);
    EXPECT_EQ(e->net->mods_num, before);
    EXPECT_FALSE(v->selector_win->visible);
    EXPECT_EQ(sd->win->action_result, 10);
    // Replace mode titles the window so.
    module_selector_create(1, r.main_win());
    EXPECT_STREQ(sd->win->name, brenix_get_string(137));
    EXPECT_EQ(v->selector_replace, 1);
}

// [SECTION] Module menu

TEST(module_menu, snap_item_follows_snap_and_the_scale_bar_opens_once) {
    ctls_run r;
    sound_net_data* v = sound_net_get_data(r.main_win());
    ASSERT_NE(v, nullptr);
    brenix_engine* e = r.engine();
    for (int snap : {1, 0}) {
        SCOPED_TRACE(snap);
        v->snap = snap;
        module_menu_rebuild(v);
        std::string text = v->menu_text;
        EXPECT_EQ(test_count_of(text, "\n"), MODULE_MENU_ITEMS - 1);
        EXPECT_EQ(text.substr(text.rfind('\n') + 1), brenix_get_string(snap ? 121 : 122));
        EXPECT_EQ(test_count_of(text, "@"), 4);  // Find, Cut, Copy, Paste
    }
    module_menu_op(v, MODULE_MENU_SNAP);
    EXPECT_EQ(v->snap, 1);

    e->mscl = 256;
    module_menu_op(v, MODULE_MENU_SCALE);
    wm_window* bar = v->scale_bar;
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(scrollbar_get_value(bar), 100);
    module_menu_op(v, MODULE_MENU_SCALE);  // already open: nothing
    EXPECT_EQ(v->scale_bar, bar);
    scrollbar_set_value_and_notify(bar, 150, r.get());
    EXPECT_EQ(e->mscl, 384);
    module_scale_close_handler(v, v->scale_ok, r.get());
    EXPECT_EQ(v->scale_bar, nullptr);
    EXPECT_TRUE(is_window_removed(bar));
}

}  // namespace
