// tests/modules/sampler/sample_editor_panel_test.cpp: the sample editor's left panel in a test
// window (slot grid and its pages, drags that leave the grid, the key map strip and its zoom,
// the header sliders, a picture), and the "New" and "Load" dialogs: what New offers, what it
// makes, refusals while a dialog of the Sampler is open, and a Sampler removed while a
// dialog waits.
#include "base/kprofile.h"
#include "engine/brenix_engine.h"
#include "modules/module_text.h"
#include "sample_editor_support.h"
#include "widgets/fdialog_support.h"
#include "widgets/popup.h"
#include "widgets/scrollbar.h"
#include "widgets/text.h"
#include "wm/wm_layout.h"

static ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new test_base_env);

struct panel_run {
    se_net     n;
    dialog_run r{640, 480};
    wm_window* win = nullptr;
    sample_editor_left_data* d = nullptr;

    panel_run() {
        window_manager* wm = r.get();
        win = new_window("Sample editor L", 50, 10, 300, 400, wm->color1, r.root, n.net, sample_editor_handler_left, wm);
        d = (sample_editor_left_data*)win->data;
        d->sampler = n.data();
        d->module = n.m;
        show_window(win);
        r.draw();
    }
    ~panel_run() { remove_window(win, r.get()); }
    int B() { return r->control_size; }
    int G() { return 5 * r->slider_ysize + 6 * r->ui_space + font_char_height(win->font, r.get()); }
    int K0() { return G() + 2 * B() + 2 * r->ui_space + font_char_height(win->font, r.get()); }
    void at(int type, int x, int y, int key = MOUSE_BUTTON_LEFT) { r.pointer(type, win->screen_x + x, win->screen_y + y, key); }
    // Picks item of the button's menu through its popup.
    void choose(wm_window* button, int item) {
        se_pick_popup_item(r, item);
        r.pointer(WM_EVT_MOUSE_DOWN, button->screen_x + 2, button->screen_y + 2);
        r.pointer(WM_EVT_MOUSE_UP, button->screen_x + 2, button->screen_y + 2);
        EXPECT_TRUE(r.steps.empty());
    }
};

// [SECTION] Slots

TEST(sample_editor_panel, slot_grid_pages_and_drags_that_leave_it) {
    panel_run t;
    int B = t.B(), G = t.G();
    t.choose(t.d->show_samples_button, 7);  // "112 - 127"
    EXPECT_EQ(t.d->first_shown_slot, 112);
    t.at(WM_EVT_MOUSE_DOWN, 3 * B + 2, G + B + 2);  // second row, fourth column
    EXPECT_EQ(t.d->selected_slot, 123);
    EXPECT_EQ(t.d->view_reset, 1);
    t.at(WM_EVT_MOUSE_UP, 3 * B + 2, G + B + 2);
    // A drag across the grid follows the pointer; left of the grid it selects no slot -1.
    t.choose(t.d->show_samples_button, 0);
    t.at(WM_EVT_MOUSE_DOWN, 2, G + 2);
    EXPECT_EQ(t.d->selected_slot, 0);
    t.at(WM_EVT_MOUSE_MOVE, B + 2, G + 2);
    EXPECT_EQ(t.d->selected_slot, 1);
    for (int x : {-1, -B - 2, -3 * B}) {
        t.at(WM_EVT_MOUSE_MOVE, x, G + 2);
        EXPECT_EQ(t.d->selected_slot, 1) << "x " << x;
    }
    t.at(WM_EVT_MOUSE_UP, 2, G + 2);
}

// [SECTION] Key map

TEST(sample_editor_panel, key_strip_paints_the_selected_slot_into_the_key_map) {
    panel_run t;
    t.n.make(SE_FORMATS[2], 100, 0, 0, 0, 3);
    t.d->selected_slot = 3;
    int K0 = t.K0(), W = t.win->xsize, k = t.d->key_width;
    int x60 = W / 2 + 1;  // the notes scroll shows note 60 at the middle
    t.at(WM_EVT_MOUSE_DOWN, x60, K0 + 2);
    t.at(WM_EVT_MOUSE_MOVE, x60 + 2 * k, K0 + 2);
    t.at(WM_EVT_MOUSE_UP, x60 + 2 * k, K0 + 2);
    sampler_instrument* ins = sampler_get_instrument(t.n.m, t.n.net);
    for (int note = 58; note <= 63; note++) EXPECT_EQ(ins->keymap[note], note == 60 || note == 62 ? 3 : 0) << note;
    // Left of key 0: no key index below 0 is written.
    scrollbar_set_value(t.d->notes_scroll, 0, t.r.get());
    uint8_t before[SAMPLER_KEYMAP_NOTES];
    memcpy(before, ins->keymap, sizeof(before));
    t.at(WM_EVT_MOUSE_DOWN, W / 2 - 3, K0 + 2);
    t.at(WM_EVT_MOUSE_UP, W / 2 - 3, K0 + 2);
    EXPECT_EQ(memcmp(before, ins->keymap, sizeof(before)), 0);
    // The strip's zoom stops at 64 and 2 pixels per key.
    for (int i = 0; i < 6; i++) t.r.pointer(WM_EVT_MOUSE_DOWN, t.d->keys_zoom_in_button->screen_x + 2, t.d->keys_zoom_in_button->screen_y + 2),
                                t.r.pointer(WM_EVT_MOUSE_UP, t.d->keys_zoom_in_button->screen_x + 2, t.d->keys_zoom_in_button->screen_y + 2);
    EXPECT_EQ(t.d->key_width, 64);
    for (int i = 0; i < 8; i++) t.at(WM_EVT_MOUSE_DOWN, 10, K0 + t.B() + 5, MOUSE_BUTTON_SCROLLDOWN);
    EXPECT_EQ(t.d->key_width, 2);
}

// [SECTION] Sliders

TEST(sample_editor_panel, sliders_write_the_selected_header) {
    panel_run t;
    t.n.make(SE_FORMATS[2], 100, 0, 0, 0, 0);
    struct row {
        int ctl, value;
    } rows[] = {{0, 40}, {1, 10}, {2, 0}, {3, 255}, {4, 2}};
    for (const row& r : rows) scrollbar_set_value_and_notify(t.d->ctl[r.ctl], r.value, t.r.get());
    sampler_sample_header* h = t.n.header();
    EXPECT_EQ(h->volume, 40);
    EXPECT_EQ(h->panning, 10);
    EXPECT_EQ(h->finetune, -128);
    EXPECT_EQ(h->relative_note, 127);
    EXPECT_EQ(h->type & SAMPLER_LOOP_MASK, SAMPLER_LOOP_PINGPONG);
    t.r.pointer(WM_EVT_MOUSE_DOWN, t.d->sustain_button->screen_x + 2, t.d->sustain_button->screen_y + 2);
    t.r.pointer(WM_EVT_MOUSE_UP, t.d->sustain_button->screen_x + 2, t.d->sustain_button->screen_y + 2);
    EXPECT_NE(h->type & SAMPLER_LOOP_SUSTAIN, 0);
    // The picture: a few slots, one without data (dimmed), the key map of slot 0.
    t.n.make(SE_FORMATS[0], 10, 0, 0, 0, 2);
    msynth_remove_chunk((uint32_t)t.n.m, sampler_data_chunk(2), t.n.net);
    t.n.data()->voices[0].flags = SAMPLER_VOICE_PLAYING | SAMPLER_VOICE_KEY_DOWN;
    t.n.data()->voices[0].note = 62;
    t.r.draw();
    t.r.write_ppm("sample_panel.ppm");
    std::system("convert sample_panel.ppm sample_panel.png 2>/dev/null");
}

// [SECTION] New

// Reads the New dialog's offer, then answers it: type item, channels, length, OK or Cancel.
static void answer_new(dialog_run& r, std::vector<int>* offered, int type, int channels, int length, int button) {
    r.then([=](window_manager* wm) {
        dialog_data* d = dialog_of(top_dialog(wm));
        if (!d || !d->items) return false;
        *offered = {d->items[0].value, d->items[1].value, d->items[3].value, d->items[5].value};
        d->items[0].value = type;
        d->items[1].value = channels;
        d->items[3].value = length;
        return true;
    });
    r.then_click_button(button);
}

TEST(sample_editor_new_load, new_offers_the_slot_format_and_makes_a_zeroed_sample) {
    se_net n;
    dialog_run r;
    std::vector<int> offered;
    answer_new(r, &offered, 0, 2, 1000, 0);
    EXPECT_EQ(sample_editor_new_sample(n.m, 4, n.net, r.get()), 0);
    EXPECT_EQ(offered, (std::vector<int>{1, 1, 256, 44100})) << "an empty slot: 16-bit mono, 256 frames, the net's rate";
    EXPECT_EQ(n.size(4), 8000u);
    EXPECT_EQ(n.content(4), std::string(8000, '\0'));
    EXPECT_EQ(n.header(4)->type & (SAMPLER_SMP_FORMAT | SAMPLER_SMP_STEREO), SAMPLER_SMP_FLOAT | SAMPLER_SMP_STEREO);
    EXPECT_EQ(n.data()->ui_busy, 0);

    n.make(SE_FORMATS[1], 10, 0, 0, 0, 5, 22050);
    answer_new(r, &offered, 2, 1, 3, 1);  // Cancel
    EXPECT_EQ(sample_editor_new_sample(n.m, 5, n.net, r.get()), -1);
    EXPECT_EQ(offered, (std::vector<int>{2, 2, 256, 22050})) << "8-bit stereo at 22050 Hz";
    EXPECT_EQ(n.header(5)->length, 10u) << "Cancel keeps the slot";

    // A sample that cannot be made answers -1 (memory runs short once the dialog is open).
    answer_new(r, &offered, 0, 2, 2000000, 0);
    r.steps.insert(r.steps.begin() + 1, [](window_manager*) {
        kmem_set_test_limit(kmem_get_usage() + 100000);
        return true;
    });
    EXPECT_EQ(sample_editor_new_sample(n.m, 6, n.net, r.get()), -1);
    kmem_set_test_limit(0);
    kmem_alloc_error_size = 0;
    EXPECT_TRUE(r.steps.empty());
    EXPECT_EQ(n.data()->ui_busy, 0);
}

TEST(sample_editor_new_load, a_dialog_already_open_refuses_new_and_load) {
    se_net n;
    dialog_run r;
    n.data()->ui_busy = 1;
    EXPECT_EQ(sample_editor_new_sample(n.m, 0, n.net, r.get()), -1);
    EXPECT_EQ(load_sample(n.m, 0, n.net, r.get()), -1);
    EXPECT_EQ(n.data()->ui_busy, 1) << "the open dialog's mark stays";
    n.data()->ui_busy = 0;
    EXPECT_EQ(load_sample(n.m, 0, n.net, r.get()), -1) << "no host engine";
    EXPECT_EQ(n.data()->ui_busy, 0);
    EXPECT_TRUE(r.deepest == 0) << "nothing was shown";
}

// The Sampler is removed while its dialog waits: New and Load answer -1 and write nothing into
// its freed data (ASan would see it).
TEST(sample_editor_new_load, a_sampler_removed_during_the_dialog_is_left_alone) {
    for (int which : {0, 1}) {
        SCOPED_TRACE(which ? "load" : "new");
        se_net n;
        dialog_run r;
        brenix_engine* host = (brenix_engine*)kmem_new(sizeof(brenix_engine), "test");
        kmem_zero(host);
        n.net->host = host;
        int m = n.m;
        r.then([&](window_manager* wm) {
            if (!top_dialog(wm) && !fd_of(wm)) return false;
            msynth_remove_module((uint32_t)m, n.net);
            return true;
        });
        if (which == 0) {
            r.then_click_button(0);
            EXPECT_EQ(sample_editor_new_sample(m, 0, n.net, r.get()), -1);
        } else {
            r.then_click([](window_manager* wm) { return fd_of(wm) ? fd_of(wm)->cancel_button : nullptr; });
            EXPECT_EQ(load_sample(m, 0, n.net, r.get()), -1);
        }
        EXPECT_TRUE(r.steps.empty());
        n.net->host = nullptr;
        kmem_free(host);
    }
}

TEST(sample_editor_new_load, load_fills_the_slot_from_the_chosen_file) {
    se_net n;
    dialog_run r;
    brenix_engine* host = (brenix_engine*)kmem_new(sizeof(brenix_engine), "test");
    kmem_zero(host);
    n.net->host = host;
    std::string path = test_data_path("wav/stereo_pcm_16_44100.wav");
    std::string folder = path.substr(0, path.rfind('/') + 1), name = path.substr(path.rfind('/') + 1);
    r.then([&](window_manager* wm) {
        fdialog_data* d = fd_of(wm);
        if (!d) return false;
        EXPECT_EQ(wm->opt_fdialog_preview_handler, nullptr) << "taken by the dialog";
        fdialog_set_current_dir(d, folder.c_str());
        fdialog_refresh(d);
        text_set_text(d->name_field, name.c_str(), wm);
        return true;
    });
    r.then_click([](window_manager* wm) { return fd_of(wm) ? fd_of(wm)->ok_button : nullptr; });
    EXPECT_EQ(load_sample(n.m, 7, n.net, r.get()), 0);
    EXPECT_TRUE(r.steps.empty());
    ASSERT_NE(n.header(7), nullptr);
    EXPECT_EQ(n.header(7)->type & SAMPLER_SMP_STEREO, SAMPLER_SMP_STEREO);
    EXPECT_EQ(n.data()->ui_busy, 0);
    n.net->host = nullptr;
    kmem_free(host);
}
