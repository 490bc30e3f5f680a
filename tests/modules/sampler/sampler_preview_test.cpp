// tests/modules/sampler/sampler_preview_test.cpp: the file preview of the Sampler's load
// dialogs in the application (windowless device, SDL's dummy audio): edit mode off and the
// "Preview piano" at the open; one temporary Sampler that every file is loaded into (a held
// key restarts, a file no reader takes keeps the old sample), listening to the preview's
// MIDI channel and shown in the controllers pane, no change of the project for the session; the
// piano playing it; and the close that removes it and gives the selections and the pane back.
#include <string>

#include "app/app_run_support.h"
#include "app/net/module_ctls.h"
#include "app/pattern/pat_editor.h"
#include "app/pattern/piano.h"
#include "modules/sampler/sampler_data.h"
#include "modules/sampler/sampler_window.h"
#include "widgets/fdialog.h"
#include "widgets/label.h"
#include "wm/wm_event.h"

namespace {

::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new app_env("3:/sampler_preview_test_log.txt"));

struct preview {
    app_run_one           run{{}, "nowin 1\nmidi_pc 4\n"};
    fdialog_preview_event ev{};
    explicit preview() {
        ev.user_data = run.main_win();
        ev.win = new_window("fdialog preview", 0, 0, 400, 0, 0, run.get()->root, null_handler, run.get());
        if (ev.win) show_window(ev.win);
    }
    int send(int32_t type, const std::string& path = "") {
        ev.type = type;
        ev.path = path.empty() ? nullptr : path.c_str();
        return sample_preview_handler(&ev, run.get());
    }
    // The module panel the controllers pane holds, or NULL.
    wm_window* pane_panel() {
        auto* c = run.data() ? (module_ctls_data*)run.data()->ctls_data : nullptr;
        return c ? c->sliders[MODULE_CTLS_SLIDERS] : nullptr;
    }
};

bool listens(int mod, const msynth_net* net) {
    for (int i = 0; i < net->midi_in_count; i++)
        if (net->midi_in_list[i] == mod) return true;
    return false;
}

TEST(sample_preview_handler, auditions_files_through_one_temporary_sampler) {
    preview t;
    ASSERT_EQ(t.run.app_result, 0);
    wm_window* main = t.run.main_win();
    brenix_engine* e = t.run.engine();
    ASSERT_NE(e, nullptr);
    e->sels = 0;
    e->lgen = -1;
    module_ctls_reinit(main, 0);
    EXPECT_EQ(t.pane_panel(), nullptr) << "the Output has no panel";
    set_edit_state(main, 1);

    EXPECT_EQ(t.send(FDIALOG_PREVIEW_OPEN), 0);
    EXPECT_EQ(get_edit_state(main), 0) << "notes played in the preview are not written";
    EXPECT_GT(t.ev.win->ysize, 0);
    ASSERT_EQ(t.ev.win->children_count, 1);
    wm_window* piano = t.ev.win->children[0];
    EXPECT_STREQ(piano->name, "Preview piano");
    EXPECT_EQ(piano->handler, piano_handler);
    EXPECT_EQ(piano->host, main);

    std::string a = test_data_path("wav/stereo_pcm_16_44100.wav"), b = test_data_path("wav/mono_float_32_44100.wav"),
                jpeg = test_data_path("jpeg/gen_grayscale.jpg");
    uint32_t changes = msynth_get_change_count(e->net);
    t.send(FDIALOG_PREVIEW_FILE, a);
    int p = t.ev.state[0];
    ASSERT_GT(p, 0);
    msynth_net* net = e->net;
    EXPECT_STREQ(net->mods[p].name, "<psmp>");
    EXPECT_EQ(e->sels, p);
    EXPECT_EQ(e->lgen, p);
    EXPECT_EQ((net->mods[p].midi_in_flags >> 1) & 31, 5u) << "the preview channel 4, plus 1";
    EXPECT_EQ(listens(p, net), (net->mods[p].midi_in_flags & MSYNTH_MODULE_INPUT_MIDI) != 0);
    ASSERT_NE(net->mods[p].gui_window, nullptr);
    EXPECT_EQ(t.pane_panel(), net->mods[p].gui_window) << "the controllers pane shows the preview Sampler";
    sampler_sample_header* h = sampler_get_sample_header(p, 0, net);
    ASSERT_NE(h, nullptr);
    EXPECT_NE(h->type & SAMPLER_SMP_STEREO, 0);

    // The piano plays the preview Sampler.
    uint32_t wp = e->keys->wp;
    wm_event press = {};
    press.type = WM_EVT_MOUSE_DOWN;
    press.window = piano;
    press.key = MOUSE_BUTTON_LEFT;
    press.x = (int16_t)(piano->screen_x + piano->xsize / 3);
    press.y = (int16_t)(piano->screen_y + piano->ysize - 2);
    piano->handler(&press, t.run.get());
    ASSERT_NE(e->keys->wp, wp) << "a note was sent";
    EXPECT_EQ(e->keys->events[wp].mod, p);
    press.type = WM_EVT_MOUSE_UP;
    piano->handler(&press, t.run.get());

    sampler_data* d = sampler_get_data(p, net);
    ASSERT_NE(d, nullptr);
    kmutex* mx = msynth_get_module_mutex((uint32_t)p, net);
    ASSERT_EQ(kmutex_lock(mx), 0);  // the audio thread leaves the voices alone meanwhile
    d->voices[0].flags = SAMPLER_VOICE_PLAYING | SAMPLER_VOICE_KEY_DOWN;
    d->voices[0].pos = 500;
    d->voices[1].flags = SAMPLER_VOICE_PLAYING;
    kmutex_unlock(mx);
    t.send(FDIALOG_PREVIEW_FILE, b);
    EXPECT_EQ(t.ev.state[0], p) << "one module for the whole preview";
    h = sampler_get_sample_header(p, 0, net);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->type & (SAMPLER_SMP_STEREO | SAMPLER_SMP_FORMAT), SAMPLER_SMP_FLOAT);
    ASSERT_EQ(kmutex_lock(mx), 0);
    EXPECT_EQ(d->voices[0].pos, 0) << "a held key restarts";
    EXPECT_NE(d->voices[0].flags & SAMPLER_VOICE_PLAYING, 0u);
    EXPECT_EQ(d->voices[1].flags & SAMPLER_VOICE_PLAYING, 0u) << "a released key stops";
    d->voices[0].flags = 0;
    kmutex_unlock(mx);
    t.send(FDIALOG_PREVIEW_FILE, jpeg);
    h = sampler_get_sample_header(p, 0, net);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->type & SAMPLER_SMP_FORMAT, SAMPLER_SMP_FLOAT) << "the old sample stays";
    EXPECT_EQ(msynth_get_change_count(net), changes) << "an auditioned file counted as a change of the project";

    t.send(FDIALOG_PREVIEW_CLOSE);
    EXPECT_EQ(t.ev.state[0], 0);
    EXPECT_EQ(msynth_get_module((uint32_t)p, net), nullptr);
    EXPECT_FALSE(listens(p, net));
    EXPECT_EQ(e->sels, 0);
    EXPECT_EQ(e->lgen, -1);
    EXPECT_EQ(t.pane_panel(), nullptr) << "the pane is the Output's again";
    EXPECT_EQ(t.ev.win->ysize, 0);
    EXPECT_EQ(t.ev.win->children_count, 0);
}

TEST(sample_preview_handler, refuses_without_the_main_window) {
    preview t;
    ASSERT_EQ(t.run.app_result, 0);
    t.ev.user_data = t.ev.win;  // not the main window
    EXPECT_EQ(t.send(FDIALOG_PREVIEW_OPEN), 1);
    EXPECT_EQ(t.ev.win->children_count, 0);
}

}  // namespace
