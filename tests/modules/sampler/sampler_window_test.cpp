// tests/modules/sampler/sampler_window_test.cpp: the Sampler's panel and editor window on the
// windowless window manager, with the Sampler in a song engine's net: the base-note line,
// "Edit" and "Close", the two pages with their divider values, the recording thrown away
// when the panel closes and its time on the button, "Load" surviving the Sampler's removal
// while its file dialog runs (the file preview, which needs the main window, is in
// sampler_preview_test.cpp). Pictures of both pages go to the test's folder.
#include "engine/brenix_probe.h"
#include "engine/msynth_brenix.h"
#include "modules/module_kit.h"
#include "modules/msynth_submod.h"
#include "modules/sampler/sample_editor.h"
#include "modules/sampler/sampler_data.h"
#include "modules/sampler/sampler_envelope_editor.h"
#include "modules/sampler/sampler_record.h"
#include "modules/sampler/sampler_window.h"
#include "widgets/divider.h"
#include "widgets/fdialog.h"
#include "widgets/list.h"
#include "widgets/modal_script.h"
#include "widgets/panel_support.h"
#include "widgets/popup.h"

static ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new test_log_env("1:/sampler_window_log.txt"));

class sampler_window : public ::testing::Test {
protected:
    test_profile_first p{"nowin 1\n"};
    test_song  s;
    std::unique_ptr<panel_run> run;  // made after the engine, gone before its leak check
    int        m = 0;
    int        src = 0;
    wm_window* win = nullptr;
    sampler_window_data* w = nullptr;

    void SetUp() override {
        s.init(0);
        run = std::make_unique<panel_run>("nowin 1\n", 640, 400);
        ASSERT_EQ(run->result, 0);
        src = s.add_probe();
        m = msynth_add_module(-1, msynth_sampler, "Sampler", 0, 0, 0, 0, s.e.bpm, s.e.tpl, s.e.net);
        ASSERT_GT(m, 0);
        msynth_do_command((uint32_t)m, MSYNTH_CMD_SETUP_FINISHED, s.e.net);
        msynth_add_link(1, (uint32_t)m, (uint32_t)src, -1, s.e.net);
        msynth_add_link(1, 0, (uint32_t)m, -1, s.e.net);
        win = new_window("Sampler GUI", 0, 0, 300, 100, (*run)->color1, run->root, s.e.net, sampler_window_handler, run->get());
        ASSERT_NE(win, nullptr);
        w = (sampler_window_data*)win->data;
        sampler_window_bind(win, sampler_get_data(m, s.e.net), m, s.e.net);
        run->layout();
    }
    void TearDown() override {
        run.reset();
        s.deinit();
    }
    sampler_editor_layout_data* layout() {
        return w->editor ? (sampler_editor_layout_data*)w->editor->children[0]->data : nullptr;
    }
    bool shown(wm_window* p) { return p && p->visible && !(p->flags & WIN_FLAG_HIDDEN); }
    std::vector<std::string> temp_files() { return test_scratch_files("sampler_" + std::to_string(m) + "_recording"); }
};

// The base-note line: one two-character name per sample, "??" from note 120 on.
TEST_F(sampler_window, base_notes_line) {
    char text[400];
    sampler_window_base_notes(w, text, sizeof(text));
    EXPECT_STREQ(text, "Base note(s): ");
    int n0 = -1;
    for (int slot = 0; slot < 4; slot++) {
        ASSERT_NE(sampler_new_sample("t", m, 200, 16, 1, 44100, s.e.net, slot), nullptr);
        sampler_sample_header* h = sampler_get_sample_header(m, (uint32_t)slot, s.e.net);
        if (n0 < 0) {
            h->relative_note = 0;
            n0 = sampler_get_base_note(slot, m, w->sampler, s.e.net);
        }
        const int want[4] = {60, 61, 62, 125};
        h->relative_note = (int8_t)(n0 - want[slot]);
    }
    sampler_window_base_notes(w, text, sizeof(text));
    EXPECT_STREQ(text, "Base note(s): C5c5D5??");
}

// "Edit" shows the editor on the "Envelopes" page and starts the active-notes timer; the tabs
// switch pages, each page keeping its divider value; "Close" hides it and the timer ends at
// its next call. Pictures of both pages: sampler_editor_envelopes.png, sampler_editor_samples.png.
TEST_F(sampler_window, editor_pages_and_close) {
    ASSERT_NE(w->editor, nullptr);
    EXPECT_FALSE(w->editor->visible);
    sampler_edit_button_handler(w, w->edit_button, run->get());
    sampler_editor_layout_data* l = layout();
    ASSERT_NE(l, nullptr);
    EXPECT_TRUE(w->editor->visible);
    EXPECT_GE(w->notes_timer, 0);
    EXPECT_EQ(l->page, 1);
    EXPECT_TRUE(shown(l->env_left) && shown(l->env_right));
    EXPECT_FALSE(shown(l->sample_left) || shown(l->sample_right));
    run->draw();
    EXPECT_TRUE(save_screen_png(run->get(), "sampler_editor_envelopes.png"));
    // The envelope page's left panel taller than the window: the divider scrolls it.
    ((envelope_editor_left_data*)l->env_left->data)->needed_ysize = 2000;
    run->draw();
    divider_set_value(l->divider, -7);
    EXPECT_EQ(divider_get_value(l->divider), -7);
    wm_window* content = l->window;
    int tab_y = content->ysize - (*run)->button_ysize / 2 - (*run)->ui_space;
    int samples_x = (*run)->button_xsize + 3 * (*run)->ui_space + 4, envelopes_x = content->xsize - 10;
    run->pointer_in(content, WM_EVT_MOUSE_DOWN, samples_x, tab_y);
    run->pointer_in(content, WM_EVT_MOUSE_UP, samples_x, tab_y);
    EXPECT_EQ(l->page, 0);
    EXPECT_TRUE(shown(l->sample_left) && shown(l->sample_right));
    EXPECT_FALSE(shown(l->env_left) || shown(l->env_right));
    EXPECT_EQ(divider_get_value(l->divider), 0);
    run->draw();
    EXPECT_TRUE(save_screen_png(run->get(), "sampler_editor_samples.png"));
    run->pointer_in(content, WM_EVT_MOUSE_DOWN, envelopes_x, tab_y);
    run->pointer_in(content, WM_EVT_MOUSE_UP, envelopes_x, tab_y);
    EXPECT_EQ(l->page, 1);
    EXPECT_EQ(divider_get_value(l->divider), -7) << "the page's divider value comes back";
    sampler_editor_close_handler(l, l->close_button, run->get());
    EXPECT_FALSE(w->editor->visible);
    sampler_active_notes_timer(w, nullptr, run->get());
    EXPECT_EQ(w->notes_timer, -1);
}

// The envelope page's "Eff.module" is the Sampler's effect slot: bound to its container; a
// controller choice (results with bit 1) names the controller of the current envelope, and
// choosing a controller envelope in the list selects that envelope's controller in the slot.
TEST_F(sampler_window, effect_slot_bound_and_names_the_envelope_controller) {
    sampler_edit_button_handler(w, w->edit_button, run->get());
    sampler_editor_layout_data* l = layout();
    ASSERT_NE(l, nullptr);
    auto* left = (envelope_editor_left_data*)l->env_left->data;
    auto* right = (envelope_editor_right_data*)l->env_right->data;
    wm_window* slot = left->effect_slot;
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->handler, msynth_submod_handler);
    ASSERT_GE(msynth_submod_get_ctl(slot), 0) << "a bound slot window";
    right->current = SAMPLER_ENV_EFFCTL1;
    sampler_envelope* e = sampler_get_data(m, s.e.net)->env[SAMPLER_ENV_EFFCTL1];
    ASSERT_NE(e, nullptr);
    e->ctl = 9;
    slot->action_result = 4;  // a value sent: the envelope keeps its controller
    envelope_editor_effect_slot_handler(left, slot, run->get());
    EXPECT_EQ(e->ctl, 9);
    slot->action_result = 6;  // another controller chosen
    envelope_editor_effect_slot_handler(left, slot, run->get());
    EXPECT_EQ(e->ctl, msynth_submod_get_ctl(slot));
    // Choosing a controller envelope in the list selects its controller in the slot (an
    // Amplifier as the effect, so there are controllers to choose from).
    sampler_data* sd = sampler_get_data(m, s.e.net);
    if (!sd->effect) sd->effect = msynth_brenix_new(s.e.net, m, 1, 0x200);
    ASSERT_EQ(msynth_brenix_replace_modules(msynth_amplifier, nullptr, 0, SAMPLER_MAX_VOICES, sd->effect), 0);
    msynth_submod_reinit(slot, MSYNTH_SUBMOD_ALL, 1);
    const uint8_t ctls[4] = {2, 0, 3, 1};
    for (int i = 0; i < 4; i++) sd->env[SAMPLER_ENV_EFFCTL1 + i]->ctl = ctls[i];
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        list_select_item(left->env_list, SAMPLER_ENV_EFFCTL1 + i, false);
        envelope_editor_list_handler(left, left->env_list, run->get());
        EXPECT_EQ(right->current, SAMPLER_ENV_EFFCTL1 + i);
        EXPECT_EQ(msynth_submod_get_ctl(slot), ctls[i]);
    }
    list_select_item(left->env_list, 0, false);
    envelope_editor_list_handler(left, left->env_list, run->get());
    EXPECT_EQ(msynth_submod_get_ctl(slot), ctls[3]) << "Volume leaves the slot as it was";
    right->current = SAMPLER_ENV_EFFCTL1;
    e->ctl = msynth_submod_get_ctl(slot);
    // With the envelope on and a voice playing, the notes timer refreshes the slot for the
    // last started voice's copy (the last of 32 here).
    e->flags |= SAMPLER_ENV_FLAG_ON;
    sampler_data* d = sampler_get_data(m, s.e.net);
    d->voices[0].flags |= SAMPLER_VOICE_PLAYING;
    d->last_voice = 31;
    sampler_active_notes_timer(w, nullptr, run->get());
    EXPECT_TRUE(w->notes_were_active);
    EXPECT_EQ(msynth_submod_get_ctl(slot), e->ctl) << "the refresh keeps the chosen controller";
    d->voices[0].flags &= ~SAMPLER_VOICE_PLAYING;
}

// Closing the panel during a recording throws it away; the running time shows on the
// button and as the module's label ("0:1" after one second).
TEST_F(sampler_window, close_discards_a_recording) {
    probe.out[src] = 0.5f;
    sampler_rec_button_handler(w, w->record_button, run->get());
    ASSERT_NE(w->sampler->rec_buf, nullptr);
    EXPECT_EQ(w->record_button->color, (*run)->red);
    EXPECT_EQ(temp_files().size(), 1u);
    for (int i = 0; i < 50; i++) s.render(1000);
    sampler_rec_timer(w, nullptr, run->get());
    EXPECT_STREQ(s.e.net->mods[m].display_label, "0:1");
    remove_window(win, run->get());
    win = nullptr;
    EXPECT_EQ(sampler_get_data(m, s.e.net)->rec_buf, nullptr);
    EXPECT_EQ(s.e.net->mods[m].display_label, nullptr);
    EXPECT_EQ(sampler_get_sample_header(m, 0, s.e.net), nullptr) << "nothing kept";
    EXPECT_TRUE(temp_files().empty());
}

// The Sampler (with its panel) is removed while "Load"'s file dialog runs: afterwards the
// handler touches neither the panel's data nor the module (ASan watches the freed blocks).
TEST_F(sampler_window, load_survives_the_sampler_going_away) {
    wm_window* gone = win;
    with_script(run->get(),
                {[&](window_manager*) {},
                 [&](window_manager* wm) {
                     remove_window(gone, wm);
                     msynth_remove_module((uint32_t)m, s.e.net);
                     new_window("reborn", 0, 0, 10, 10, 0, run->root, nullptr, wm);  // takes the freed record
                 },
                 [&](window_manager* wm) { wm_request_exit(wm); }},
                [&] { sampler_load_handler(w, nullptr, run->get()); });
    win = nullptr;
    EXPECT_EQ(msynth_get_module((uint32_t)m, s.e.net), nullptr);
}

// "Options": the panel kit's option menu "Options" at the button, each item marked while its
// byte is 1; the items in their order toggle the option bytes 0, 4, 1, 2, 3, 5.
TEST_F(sampler_window, options_menu_toggles_its_byte) {
    const int byte_of_item[6] = {0, 4, 1, 2, 3, 5};
    for (int item = 0; item < 6; item++) {
        SCOPED_TRACE(item);
        uint8_t* bytes = (uint8_t*)w->sampler->options;
        uint8_t before[6];
        memcpy(before, bytes, 6);
        with_script(run->get(),
                    {[&, item](window_manager* wm) {
                        wm_window* m = find_window_by_handler(wm->root, popup_menu_handler);
                        ASSERT_NE(m, nullptr);
                        EXPECT_STREQ(m->name, "Options");
                        EXPECT_EQ(m->x, w->options_button->screen_x);
                        EXPECT_EQ(m->y, w->options_button->screen_y);
                        auto* d = (popup_menu_data*)m->data;
                        ASSERT_EQ(d->count, 6);
                        for (int i = 0; i < 6; i++) {
                            EXPECT_NE(d->item_flags[i] & POPUP_ITEM_BAR, 0) << i;
                            const char* text = d->text + d->offsets[i];
                            EXPECT_EQ(text[1], before[byte_of_item[i]] == 1 ? '\x1c' : ' ') << i;
                        }
                        for (int i = 0; i <= item; i++) send_event(m, WM_EVT_KEY_DOWN, 0, 0, 0, KEY_DOWN, 0, 0, wm);
                        send_event(m, WM_EVT_KEY_DOWN, 0, 0, 0, KEY_ENTER, 0, 0, wm);
                    }},
                    [&] { sampler_options_menu_handler(w, w->options_button, run->get()); });
        for (int b = 0; b < 6; b++) EXPECT_EQ(bytes[b], b == byte_of_item[item] ? before[b] ^ 1 : before[b]) << b;
    }
}

// A recording replaces the sample of the slot selected in the sample editor; the other
// slots stay.
TEST_F(sampler_window, recording_goes_to_the_selected_slot) {
    ASSERT_NE(sampler_new_sample("keep", m, 400, 16, 1, 44100, s.e.net, 0), nullptr);
    ASSERT_NE(sampler_new_sample("old", m, 400, 16, 1, 44100, s.e.net, 1), nullptr);
    ((sample_editor_left_data*)layout()->sample_left->data)->selected_slot = 1;
    probe.out[src] = 0.25f;
    sampler_rec_button_handler(w, w->record_button, run->get());
    for (int i = 0; i < 10; i++) s.render(1000);
    sampler_rec_button_handler(w, w->record_button, run->get());
    sampler_sample_header* kept = sampler_get_sample_header(m, 0, s.e.net);
    sampler_sample_header* got = sampler_get_sample_header(m, 1, s.e.net);
    ASSERT_NE(kept, nullptr);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(kept->length, 200u);
    EXPECT_EQ(got->type & (SAMPLER_SMP_FORMAT | SAMPLER_SMP_STEREO), SAMPLER_SMP_FLOAT | SAMPLER_SMP_STEREO);
    EXPECT_GE(got->length, 9000u);
    const float* f = (const float*)msynth_get_chunk((uint32_t)m, sampler_data_chunk(1), s.e.net);
    EXPECT_EQ(f[0], 0.25f);
}
