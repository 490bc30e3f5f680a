// tests/modules/sampler/sampler_look_test.cpp: the Sampler's windows in the Russian interface
// of the application (SDL's offscreen screen, touch control so the waveform view has its
// "Select" button): one table of the sample and envelope editors' buttons that show icons of
// the main window's sheet, one of the captions that come from the application's text table,
// and pictures of the panel, both editor pages, the Options and envelope menus and the
// preview piano (sampler_*_ru.png in the test's folder).
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/app_run_support.h"
#include "app/brenix_text.h"
#include "app/net/module_ctls.h"
#include "base/kprofile.h"
#include "modules/sampler/sample_editor.h"
#include "modules/sampler/sampler_envelope_editor.h"
#include "modules/sampler/sampler_record.h"
#include "modules/sampler/sampler_window.h"
#include "msynth/msynth_types.h"
#include "widgets/button.h"
#include "widgets/fdialog.h"
#include "widgets/label.h"
#include "widgets/modal_script.h"
#include "widgets/panel_support.h"
#include "widgets/popup.h"
#include "widgets/scrollbar.h"

namespace {

// SDL's offscreen video driver gives the pictures a screen of the profile's size.
class look_env : public app_env {
public:
    look_env() : app_env("3:/sampler_look_test_log.txt") {}
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        app_env::SetUp();
    }
};
::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new look_env);

// A press and release at (dx, dy) of window w, handed to its handler.
void click(wm_window* w, int dx, int dy) {
    for (uint16_t type : {WM_EVT_MOUSE_DOWN, WM_EVT_MOUSE_UP}) {
        wm_event e = {};
        e.type = type;
        e.window = w;
        e.key = MOUSE_BUTTON_LEFT;
        e.x = (int16_t)(w->screen_x + dx);
        e.y = (int16_t)(w->screen_y + dy);
        w->handler(&e, w->wm);
    }
}

// A step that takes a picture of the open menu and closes it.
modal_step picture_and_close(const std::string& png) {
    return [png](window_manager* wm) {
        wm_window* m = find_window_by_handler(wm->root, popup_menu_handler);
        ASSERT_NE(m, nullptr) << "no menu";
        draw_window(wm->root, wm);
        EXPECT_TRUE(save_screen_png(wm, png));
        send_event(m, WM_EVT_KEY_DOWN, 0, 0, 0, KEY_ESCAPE, 0, 0, wm);
    };
}

TEST(sampler_look, icons_and_captions_in_russian) {
    test_language ru("ru_RU.UTF-8");
    app_run_one run({}, "softrender 1\nwidth 1024\nheight 700\nhdiv1_y 100\nshow_timeline 0\ntouchcontrol 1\nstartmsg 1\n");
    ASSERT_EQ(run.app_result, 0);
    window_manager* wm = run.get();
    wm_window* main = run.main_win();
    brenix_engine* e = run.engine();
    ASSERT_NE(e, nullptr);
    brenix_engine_lock(e);
    int m = msynth_add_module(-1, msynth_sampler, "Sampler", 0, 100, 100, 0, e->bpm, e->tpl, e->net);
    if (m > 0) msynth_do_command((uint32_t)m, MSYNTH_CMD_SETUP_FINISHED, e->net);
    brenix_engine_unlock(e);
    ASSERT_GT(m, 0);
    e->sels = e->lgen = m;
    module_ctls_reinit(main, 0);
    recalc_regions(wm);
    wm_window* gui = e->net->mods[m].gui_window;
    ASSERT_NE(gui, nullptr);
    auto* w = (sampler_window_data*)gui->data;
    draw_window(wm->root, wm);
    EXPECT_TRUE(save_screen_png(wm, "sampler_panel_ru.png"));
    ((uint8_t*)w->sampler->options)[1] = 1;  // "mono" on: its item shows the dot
    with_script(wm, {picture_and_close("sampler_options_ru.png")},
                [&] { sampler_options_menu_handler(w, w->options_button, wm); });

    sampler_edit_button_handler(w, w->edit_button, wm);
    auto* l = (sampler_editor_layout_data*)w->editor->children[0]->data;
    auto* er = (envelope_editor_right_data*)l->env_right->data;
    draw_window(wm->root, wm);
    EXPECT_TRUE(save_screen_png(wm, "sampler_envelopes_ru.png"));
    er->selected[0] = 0;
    with_script(wm, {picture_and_close("sampler_envelope_menu_ru.png")},
                [&] { envelope_editor_menu_button_handler(er, er->menu_button, wm); });
    wm_window* content = l->window;
    click(content, wm->button_xsize + 3 * wm->ui_space + 4, content->ysize - wm->button_ysize / 2 - wm->ui_space);
    ASSERT_EQ(l->page, 0) << "the Samples page";
    auto* left = (sample_editor_left_data*)l->sample_left->data;
    auto* view = (sample_editor_right_data*)l->sample_right->data;
    draw_window(wm->root, wm);
    EXPECT_TRUE(save_screen_png(wm, "sampler_samples_ru.png"));

    // Icons: the button's picture is that cell of the main window's sheet.
    const struct {
        const char* what;
        wm_window*  button;
        int         icon;
    } icons[] = {
        {"Sample", view->menu_button, 0},
        {"zoom out", view->zoom_out_button, 15},
        {"zoom in", view->zoom_in_button, 14},
        {"Select", view->select_button, 21},
        {"Selected sample", left->sample_menu_button, 0},
        {"keys zoom out", left->keys_zoom_out_button, 15},
        {"keys zoom in", left->keys_zoom_in_button, 14},
        {"on/off", er->on_off_button, 16},
        {"Menu", er->menu_button, 0},
        {"p+", er->add_point_button, 17},
        {"p-", er->remove_point_button, 18},
        {">", er->next_point_button, 19},
        {"<", er->prev_point_button, 20},
        {"envelope zoom in", er->zoom_in_button, 14},
        {"envelope zoom out", er->zoom_out_button, 15},
        {"point right", er->move_buttons[0], 32},
        {"point left", er->move_buttons[1], 31},
        {"point up", er->move_buttons[2], 27},
        {"point down", er->move_buttons[3], 28},
    };
    auto shows = [&](wm_window* b, int icon) {
        int x = 0, y = 0;
        get_button_icon(icon, &x, &y, main);
        const wm_image_scaled& img = ((button_data*)b->data)->images[0];
        return img.img == run.data()->icons && img.src_x == x << 11 && img.src_y == y << 11;
    };
    for (const auto& row : icons) {
        SCOPED_TRACE(row.what);
        ASSERT_NE(row.button, nullptr);
        EXPECT_TRUE(shows(row.button, row.icon));
    }
    click(view->select_button, 2, 2);
    EXPECT_TRUE(shows(view->select_button, 22)) << "the one-finger drag selects now";

    // Captions from the application's table, in Russian.
    const struct {
        const char* what;
        const char* shown;
        uint32_t    text;
    } captions[] = {
        {"Record", w->record_button->name, 273},
        {"Finetune", ((scrollbar_data*)left->ctl[2]->data)->name, 158},
        {"Relative note", ((scrollbar_data*)left->ctl[3]->data)->name, 159},
    };
    for (const auto& row : captions) {
        SCOPED_TRACE(row.what);
        EXPECT_STREQ(row.shown, brenix_get_string(row.text));
        EXPECT_STRNE(row.shown, row.what);
    }
    for (uint32_t t : {169u, 172u, 174u, 261u})
        EXPECT_NE(strstr(view->menu_text, brenix_get_string(t)), nullptr) << "the waveform menu holds text " << t;

    // The preview pane of the load dialogs: the piano playing the preview Sampler.
    wm_window* pane = new_window("fdialog preview", 0, wm->screen_ysize - 60, 600, 0, wm->color1, wm->root, null_handler, wm);
    show_window(pane);
    fdialog_preview_event ev = {};
    ev.type = FDIALOG_PREVIEW_OPEN;
    ev.win = pane;
    ev.user_data = main;
    sample_preview_handler(&ev, wm);
    draw_window(wm->root, wm);
    EXPECT_TRUE(save_screen_png(wm, "sampler_preview_ru.png"));
    ev.type = FDIALOG_PREVIEW_CLOSE;
    sample_preview_handler(&ev, wm);
    remove_window(pane, wm);
}

}  // namespace
