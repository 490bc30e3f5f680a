// tests/modules/synths/synth_panels_test.cpp: the synth panels on a song engine whose
// application window is the screen's root (the windowless device): made at INIT and gone
// with their module, the drawn waveform's strokes, the Analog generator's option menu, the
// Vorbis player's Load button through the real file dialog (also when the module goes while
// it is open), and the panels drawn while a render thread plays the net.
#include <atomic>
#include <filesystem>
#include <thread>

#include "app/brenix_text.h"
#include "engine/brenix_engine.h"
#include "modules/module_panel.h"
#include "modules/module_text.h"
#include "modules/synths/analog_generator.h"
#include "modules/synths/drumsynth.h"
#include "modules/synths/generator.h"
#include "modules/synths/spectravoice.h"
#include "modules/synths/vorbis_player.h"
#include "msynth/msynth_types.h"
#include "widgets/dialog_support.h"
#include "widgets/fdialog_support.h"
#include "widgets/popup.h"
#include "widgets/text.h"
#include "widgets/wm_string.h"
#include "wm/wm_font.h"

namespace {

const auto* env = ::testing::AddGlobalTestEnvironment(new wm_tree_env("1:/synth_panels_log.txt"));

// A song engine whose application window is app, with one module of type h set up; its
// panel is shown in app as the application shows it.
struct panel_net {
    brenix_engine e;
    int           mod = -1;
    panel_net(wm_window* app, msynth_handler h) {
        // With a null application window this same set-up gives a module with no panel, which the
        // first test checks.
        brenix_engine_init(BRENIX_ENGINE_NO_MIDI | BRENIX_ENGINE_NO_UNDO | BRENIX_ENGINE_NO_GFX, 44100, app,
                           nullptr, nullptr, nullptr, &e);
        mod = msynth_add_module(-1, h, nullptr, 0, 0, 0, 0, 125, 6, e.net);
        msynth_do_command((uint32_t)mod, MSYNTH_CMD_SETUP_FINISHED, e.net);
    }
    ~panel_net() { brenix_engine_deinit(&e); }
    // Indexes the net's module array by mod, so it is valid only while the module exists; after
    // msynth_remove_module the tests check msynth_get_module instead.
    msynth_module* m() { return &e.net->mods[mod]; }
    // Casts the module's data without any check: T must be the data type of the handler passed to
    // the constructor.
    template <class T> T* data() { return (T*)m()->data; }
    wm_window* gui() { return m()->gui_window; }
    // The panel inside parent at (x, y), w x h, shown and drawn.
    wm_window* show(wm_window* parent, int x, int y, int w, int h) {
        wm_window* g = gui();
        add_child(parent, g, g->wm);
        // Place and size are cut to int16_t, so callers keep them within that range.
        g->x = (int16_t)x, g->y = (int16_t)y, g->xsize = (int16_t)w, g->ysize = (int16_t)h;
        show_window(g);
        // Regions are recalculated before the draw, so the draw covers the panel at its new place.
        recalc_regions(g->wm);
        draw_window(g, g->wm);
        return g;
    }
};

// A left click in the middle of w, dispatched (a modal call it starts runs inside).
void click(widget_run& r, wm_window* w) {
    // The middle of the window on screen: a window at screen_x 100 with xsize 40 is clicked at x
    // 120. The mouse-up returns only after any modal loop the click opened has ended.
    int x = w->screen_x + w->xsize / 2, y = w->screen_y + w->ysize / 2;
    r.pointer(WM_EVT_MOUSE_DOWN, x, y);
    r.pointer(WM_EVT_MOUSE_UP, x, y);
}

// [SECTION] Made at INIT, gone at CLOSE

TEST(synth_panels, made_for_an_engine_with_a_window_and_removed_with_the_module) {
    struct row {
        msynth_handler h;
        const char*    name;
        int            children;  // buttons inside the panel
    } rows[] = {
        {msynth_generator, "Generator GUI", 0},      {msynth_analog_generator, "Generator GUI", 1},
        {msynth_drumsynth, "DrumSynth GUI", 0},      {msynth_vorbis_player, "VPlayer GUI", 1},
        {msynth_spectravoice, "Spectravoice GUI", 0},
    };
    // One screen serves every row; each row's panel goes with its module before the next row
    // starts.
    widget_run r(400, 300);
    for (const row& k : rows) {
        SCOPED_TRACE(k.name);
        {
            // The engine has no window here, so the module gets no panel.
            panel_net none(nullptr, k.h);
            EXPECT_EQ(none.gui(), nullptr);
        }
        panel_net n(r.root, k.h);
        wm_window* g = n.gui();
        ASSERT_NE(g, nullptr);
        EXPECT_STREQ(g->name, k.name);
        EXPECT_EQ(g->host, n.e.net);
        EXPECT_EQ(g->children_count, k.children);
        n.show(r.root, 0, 0, 300, 200);
        // The id is read while g is alive; after removal is_same_window compares it with whatever
        // now lives at g, so a freed or reused window reads as gone.
        uint16_t id = g->id;
        msynth_remove_module((uint32_t)n.mod, n.e.net);
        EXPECT_FALSE(is_same_window(g, id));
    }
    panel_net drums(r.root, msynth_drumsynth);
    // The panel height is the height of text 124 in the panel's font.
    EXPECT_EQ(drums.m()->gui_height, font_string_height(msynth_get_text(124), drums.gui()->font, r.get()));
    EXPECT_GT(drums.m()->gui_height, 0);
}

// [SECTION] Drawn waveform

// Pixels of text in rows [y, y + h) of window w: neither its colour nor that of the bars.
int text_pixels(widget_run& r, wm_window* w, int y, int h) {
    // The bars are the window colour mixed 150 toward color2; any pixel that is neither colour
    // counts as text.
    uint32_t bars = widget_mix(w->color, r->color2, 150);
    int n = 0;
    for (int yy = y; yy < y + h; yy++)
        for (int x = 0; x < w->xsize; x++) n += r.px(w, x, yy) != w->color && r.px(w, x, yy) != bars;
    return n;
}

// Each row gets its own screen and net, so strokes and chunks from one row cannot reach the next.
TEST(synth_panels, strokes_draw_the_waveform_only_when_it_is_drawn) {
    struct row {
        const char*    name;
        msynth_handler h;
        uint32_t       wave_ctl;
        int            drawn, other;  // waveform values
        // Returns the 32-entry drawn table inside the data type that matches the row's handler.
        int8_t*        (*drawn_of)(panel_net&);
    } rows[] = {
        {"Generator", msynth_generator, GENERATOR_WAVEFORM, GENERATOR_WAVE_DRAWN, GENERATOR_WAVE_SAW,
         [](panel_net& n) { return n.data<generator_data>()->drawn.v; }},
        {"Analog drawn", msynth_analog_generator, ANALOG_WAVEFORM, ANALOG_WAVE_DRAWN, ANALOG_WAVE_SAW,
         [](panel_net& n) { return n.data<analog_generator_data>()->drawn.v; }},
        {"Analog spline", msynth_analog_generator, ANALOG_WAVEFORM, ANALOG_WAVE_DRAWN_SPLINE, ANALOG_WAVE_SQUARE,
         [](panel_net& n) { return n.data<analog_generator_data>()->drawn.v; }},
    };
    for (const row& k : rows) {
        SCOPED_TRACE(k.name);
        widget_run r(400, 300);
        panel_net n(r.root, k.h);
        // Points straight into the controller's value, so the waveform can be switched without
        // sending an event.
        int32_t* wave = n.m()->ctls[k.wave_ctl].val;
        wm_window* g = n.show(r.root, 20, 40, 320, 160);
        int8_t* v = k.drawn_of(n);
        int8_t before[32];
        memcpy(before, v, 32);
        // Each column is 10 pixels wide and is hit at its centre: column 3 is x offset 35. y is
        // measured from the panel's top and may lie outside it.
        auto press = [&](int type, int col, int y, int key = MOUSE_BUTTON_LEFT) {
            r.pointer(type, g->screen_x + col * 10 + 5, g->screen_y + y, key);
        };

        *wave = k.other;
        // Another waveform is selected, so a press must change no entry and make no chunk.
        press(WM_EVT_MOUSE_DOWN, 3, 0);
        EXPECT_EQ(memcmp(v, before, 32), 0) << "no drawing on another waveform";
        EXPECT_EQ(msynth_get_chunk((uint32_t)n.mod, 0, n.e.net), nullptr);

        *wave = k.drawn;
        // The hint sits two control rows down: with control_size 20 and ui_space 4, hint_y is 48.
        int s = r->control_size, hint_y = (s + r->ui_space) * 2;
        draw_window(g, r.get());
        EXPECT_GT(text_pixels(r, g, hint_y, font_char_height(g->font, r.get())), 0) << "the hint shows";
        press(WM_EVT_MOUSE_DOWN, 3, 10, MOUSE_BUTTON_RIGHT);
        EXPECT_EQ(memcmp(v, before, 32), 0) << "the right button draws nothing";

        // A press above the top clamps to 127 and one below the bottom to -127. At 80, half of the
        // 160-pixel height, the value is 0.
        press(WM_EVT_MOUSE_DOWN, 3, -20);  // above the top
        EXPECT_EQ(v[3], 127);
        press(WM_EVT_MOUSE_MOVE, 5, 200);  // below the bottom
        EXPECT_EQ(v[5], -127);
        // The move jumps from column 5 to column 9, and the columns in between keep their old
        // values. Column 4 was passed over too, between the press at 3 and the move to 5.
        press(WM_EVT_MOUSE_MOVE, 9, 80);  // the middle; columns 6..8 were skipped
        EXPECT_EQ(v[9], 0);
        for (int c : {4, 6, 7, 8}) EXPECT_EQ(v[c], before[c]) << c;
        // Column 40 is x offset 405, beyond the 320-pixel panel.
        press(WM_EVT_MOUSE_DOWN, 40, 10);  // past the last column: nothing
        const int8_t* chunk = (const int8_t*)msynth_get_chunk((uint32_t)n.mod, 0, n.e.net);
        ASSERT_NE(chunk, nullptr) << "the first stroke makes chunk 0";
        EXPECT_EQ(memcmp(chunk, v, 32), 0) << "chunk 0 holds the whole waveform";
        EXPECT_EQ(text_pixels(r, g, hint_y, font_char_height(g->font, r.get())), 0) << "no hint once drawn";
    }
}

// [SECTION] Analog generator options

// The menu's item at index item chosen with the keys (-1: closed with Escape).
script_step choose(int item) {
    // Returns false until the popup menu is up and visible, so the run tries the step again. It
    // then presses Down item + 1 times and Enter: item 0 takes one Down. For -1 the loop does not
    // run and Escape closes the menu.
    return [item](window_manager* wm) {
        wm_window* menu = find_window_by_handler(wm->root, popup_menu_handler);
        if (!menu || !menu->visible) return false;
        for (int i = 0; i <= item; i++) send_event(nullptr, WM_EVT_KEY_DOWN, 0, 0, 0, KEY_DOWN, 0, 1024, wm);
        send_event(nullptr, WM_EVT_KEY_DOWN, 0, 0, 0, item < 0 ? KEY_ESCAPE : KEY_ENTER, 0, 1024, wm);
        return true;
    };
}

TEST(analog_options_action, the_chosen_option_toggles_with_its_exclusions) {
    struct row {
        const char*          name;
        int                  item;
        std::vector<uint8_t> set;   // bytes on before the choice
        std::vector<uint8_t> want;  // bytes on after it
    } rows[] = {
        {"volume envelope scaling", 0, {}, {ANALOG_OPT_VOL_ENV_KEY}},
        {"note frequency clears both key scalings", 5, {ANALOG_OPT_FFREQ_KEY, ANALOG_OPT_FFREQ_KEY_REV},
         {ANALOG_OPT_FFREQ_NOTE}},
        {"note frequency off leaves the others", 5, {ANALOG_OPT_FFREQ_NOTE, ANALOG_OPT_FFREQ_KEY}, {ANALOG_OPT_FFREQ_KEY}},
        {"smooth change unmarked sets its byte", 9, {}, {ANALOG_OPT_NO_SMOOTH}},
        {"retain phase clears random phase", 10, {ANALOG_OPT_RANDOM_PHASE}, {ANALOG_OPT_RETAIN_PHASE}},
        {"random phase clears retain phase", 11, {ANALOG_OPT_RETAIN_PHASE}, {ANALOG_OPT_RANDOM_PHASE}},
        {"true zero, the last item", 12, {}, {ANALOG_OPT_TRUE_ZERO}},
        {"closed without a choice", -1, {ANALOG_OPT_VOL_KEY}, {ANALOG_OPT_VOL_KEY}},
    };
    for (const row& k : rows) {
        SCOPED_TRACE(k.name);
        dialog_run r(640, 480);
        panel_net n(r.root, msynth_analog_generator);
        wm_window* g = n.show(r.root, 0, 100, 400, 160);
        // options is indexed by the ANALOG_OPT_* values; the rows set and expect bytes at those
        // indices.
        uint8_t* o = n.data<analog_generator_data>()->options;
        ASSERT_NE(o, nullptr);
        for (int i = 0; i < ANALOG_OPTS; i++) EXPECT_EQ(o[i], 0) << "a new module's byte " << i;
        for (uint8_t b : k.set) o[b] = 1;
        wm_window* button = ((analog_generator_gui*)g->data)->options_button;
        EXPECT_EQ(button->screen_x + button->xsize, g->screen_x + g->xsize) << "in the top right corner";
        // The step is queued before the click because the click runs the menu's modal loop, and
        // the step runs inside that loop.
        r.then(choose(k.item));
        click(r, button);
        // An empty queue shows that every step ran, including the menu choice.
        EXPECT_TRUE(r.steps.empty());
        for (int i = 0; i < ANALOG_OPTS; i++) {
            bool on = std::find(k.want.begin(), k.want.end(), i) != k.want.end();
            EXPECT_EQ(o[i], on ? 1 : 0) << "byte " << i;
        }
    }
}

TEST(analog_options_action, a_module_removed_while_the_menu_is_open_is_left_alone) {
    dialog_run r(640, 480);
    panel_net n(r.root, msynth_analog_generator);
    wm_window* g = n.show(r.root, 0, 100, 400, 160);
    wm_window* button = ((analog_generator_gui*)g->data)->options_button;
    // This step waits for the menu, then removes the module while the menu is still open. The
    // choice that follows then acts after the panel is gone.
    r.then([&n](window_manager* wm) {
        if (!find_window_by_handler(wm->root, popup_menu_handler)) return false;
        msynth_remove_module((uint32_t)n.mod, n.e.net);
        return true;
    });
    r.then(choose(0));
    click(r, button);  // under ASan: the action touches nothing of the gone panel
    EXPECT_TRUE(r.steps.empty());
    EXPECT_EQ(msynth_get_module((uint32_t)n.mod, n.e.net), nullptr);
}

// [SECTION] Vorbis player's Load button

struct load_case {
    const char* name;
    const char* file;       // chosen in the dialog; nullptr: cancelled
    bool        remove;     // the module goes while the dialog is open
    bool        loaded;
    bool        error;      // the "Can't load" message comes
};

TEST(vplayer_load_handler, loads_the_chosen_file_when_the_panel_outlived_the_dialog) {
    const load_case cases[] = {
        {"a stereo file", "tone.ogg", false, true, false},
        {"cancelled", nullptr, false, false, false},
        {"the module removed meanwhile", "tone.ogg", true, false, false},
        {"not a Vorbis file", "junk.ogg", false, false, true},
    };
    for (const load_case& k : cases) {
        SCOPED_TRACE(k.name);
        // Each case gets its own tree, vp0 to vp3, taken from its index in cases.
        fdialog_tree tree(std::string("vp") + std::to_string(&k - cases));
        std::filesystem::copy_file(test_data_path("ogg/gen_stereo_44100_q4.ogg"), tree.work + "tone.ogg");
        // junk.ogg holds 4000 'x' bytes, so it has the name of an Ogg file but not its content.
        tree.file("junk.ogg", std::string(4000, 'x'));
        dialog_run r(800, 600);
        panel_net n(r.root, msynth_vorbis_player);
        wm_window* g = n.show(r.root, 0, 0, 400, 200);
        wm_window* load = ((vplayer_window_data*)g->data)->load;
        ASSERT_NE(load, nullptr);
        EXPECT_STREQ(load->name, wm_get_string(11));
        // The removal step is queued first, so it runs as soon as the file dialog appears and
        // before any file is chosen.
        if (k.remove)
            r.then([&n](window_manager* wm) {
                if (!fd_of(wm)) return false;
                msynth_remove_module((uint32_t)n.mod, n.e.net);
                return true;
            });
        if (k.file) {
            // k is captured by reference; it lives for the whole iteration, which covers the click
            // that runs the step.
            r.then([&k](window_manager* wm) {
                fdialog_data* d = fd_of(wm);
                if (!d) return false;
                text_set_text(d->name_field, k.file, wm);
                return true;
            });
            // Yields null until the dialog exists, so the click waits for the OK button.
            r.then_click([](window_manager* wm) { return fd_of(wm) ? fd_of(wm)->ok_button : nullptr; });
        } else {
            r.then([](window_manager* wm) {
                if (!fd_of(wm)) return false;
                // A close request with no file named is the cancelled case.
                send_simple_event(fd_of(wm)->win, WM_EVT_CLOSE_REQUEST, wm);
                return true;
            });
        }
        if (k.error)
            r.then([](window_manager* wm) {
                // Waits for a dialog on top, the message shown after a failed load. It checks that
                // the message contains string 437, then closes it with Escape.
                dialog_data* q = dialog_of(top_dialog(wm));
                if (!q) return false;
                EXPECT_NE(std::string(q->text).find(brenix_get_string(437)), std::string::npos) << q->text;
                send_event(nullptr, WM_EVT_KEY_DOWN, 0, 0, 0, KEY_ESCAPE, 0, 1024, wm);
                return true;
            });
        click(r, load);
        EXPECT_TRUE(r.steps.empty());
        // After removal the module's data is gone, so only its absence is checked.
        if (k.remove) {
            EXPECT_EQ(msynth_get_module((uint32_t)n.mod, n.e.net), nullptr);
            continue;
        }
        vplayer_data* d = n.data<vplayer_data>();
        EXPECT_EQ(d->file_data != nullptr, k.loaded);
        if (!k.loaded) continue;
        // The test file holds 88200 frames at 44100 Hz, which is two seconds.
        EXPECT_EQ(d->file_rate, 44100);
        EXPECT_EQ(d->length_frames, 88200);
        r.draw();
        // The file's lines are checked over four text lines, starting one control row below the
        // margin.
        EXPECT_GT(text_pixels(r, g, r->ui_margin + r->control_size, 4 * font_char_height(g->font, r.get())), 0)
            << "the file's lines show";
    }
}

// [SECTION] Panels drawn while the net plays

TEST(synth_panels, drawn_and_stroked_while_a_render_thread_plays) {
    widget_run r(800, 600);
    brenix_engine e;
    brenix_engine_init(BRENIX_ENGINE_NO_MIDI | BRENIX_ENGINE_NO_UNDO | BRENIX_ENGINE_NO_GFX, 44100, r.root, nullptr,
                       nullptr, nullptr, &e);
    msynth_net* net = e.net;
    const msynth_handler types[] = {msynth_generator, msynth_analog_generator, msynth_spectravoice};
    // Per type two controllers the sequencer moves: what the panel shows of each.
    const uint16_t moved[][2] = {{GENERATOR_WAVEFORM, GENERATOR_ATTACK},
                                 {ANALOG_WAVEFORM, ANALOG_FATTACK},
                                 {SPECTRAVOICE_HARMONIC, SPECTRAVOICE_H_FREQ}};
    std::vector<int> mods;
    for (msynth_handler h : types) {
        // The modules here are made and shown by hand rather than through panel_net, so all three
        // share one net that the render thread plays.
        int m = msynth_add_module(-1, h, nullptr, 0, 0, 0, 0, 125, 6, net);
        msynth_do_command((uint32_t)m, MSYNTH_CMD_SETUP_FINISHED, net);
        msynth_add_link(1, 0, (uint32_t)m, -1, net);
        wm_window* g = net->mods[m].gui_window;
        add_child(r.root, g, r.get());
        // The panels are stacked 160 pixels apart and are 150 tall, so the third one starts at y
        // 320.
        g->x = 0, g->y = (int16_t)(160 * mods.size()), g->xsize = 640, g->ysize = 150;
        show_window(g);
        mods.push_back(m);
    }
    recalc_regions(r.get());
    std::atomic<bool> stop{false};
    // The render thread writes events and renders on the net while the main thread below draws and
    // clicks the panels, so both touch the same module data at once.
    std::thread render([&] {
        for (int block = 0; !stop.load(); block++) {
            msynth_clear_events(net);
            for (size_t t = 0; t < mods.size(); t++) {
                int m = mods[t];
                msynth_event on = {};
                on.command = MSYNTH_CMD_NOTE_ON;
                // Each block plays a new note: block 0 gives 30720 - 48 * 256 = 18432. The notes
                // cycle through 24 semitones.
                on.note.pitch = 30720 - (48 + block % 24) * 256;
                on.note.velocity = 256;
                on.id = block;
                msynth_add_event((uint32_t)m, &on, net);
                // Controllers move on the audio thread as the sequencer moves them.
                msynth_event c = {};
                c.command = MSYNTH_CMD_SET_GLOBAL_CTL;
                // Even blocks move the first controller of the pair and odd blocks the second. The
                // value wraps within 15 bits: block 3 gives 2931.
                c.ctl.num = moved[t][block & 1];
                c.ctl.val = (uint16_t)((block * 977) & 0x7FFF);
                msynth_add_event((uint32_t)m, &c, net);
            }
            msynth_prepare_render(256, 1000, nullptr, 0, 0, net);
            msynth_render_all(net);
        }
    });
    // Every press lands inside its panel: x runs through (i * 13) % 640 and y through (i * 7) %
    // 150.
    for (int i = 0; i < 200; i++) {
        for (int m : mods) {
            wm_window* g = net->mods[m].gui_window;
            r.pointer(WM_EVT_MOUSE_DOWN, g->screen_x + (i * 13) % 640, g->screen_y + (i * 7) % 150);
            draw_window(g, r.get());
        }
    }
    // The thread is stopped and joined before deinit, so it never renders a net that has been torn
    // down.
    stop = true;
    render.join();
    brenix_engine_deinit(&e);
}

}  // namespace
