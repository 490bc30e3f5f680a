// tests/widgets/prefs_audio_test.cpp: the "Audio" page with the real sound layer and no sound
// card: ALSA through alsa-lib's null plugin, JACK through a jackd of the test's own with the
// dummy backend. The driver menu from the layer's list, device menus that cannot open without
// a device and, from a card the test stands in for, the menus of its devices, buffer and rate menus and captions (64-bit milliseconds), the status lines of the
// stream actually running, and a menu answered after the window was closed.
#include <cinttypes>
#include <utility>
#include <vector>

#include "base/kmem.h"
#include "base/kprofile.h"
#include "jack_support.h"
#include "sound/kalmir_sound.h"
#include "widgets/prefs_support.h"
#include "wm/wm_font.h"

namespace {

std::string dir;  // the ALSA configuration and jackd's log

// alsa-lib reads only this file: "brx_null" takes any stream and plays nothing.
class audio_env : public wm_tree_env {
public:
    audio_env() : wm_tree_env("1:/prefs_audio_log.txt") {}
    void SetUp() override {
        wm_tree_env::SetUp();
        dir = test_make_dir("prefs_audio");
        ASSERT_TRUE(test_write_file(dir + "/asoundrc", "pcm.null { type null }\npcm.brx_null { type null }\n"));
        setenv("ALSA_CONFIG_PATH", (dir + "/asoundrc").c_str(), 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        kalmir_sound_global_init();
    }
    void TearDown() override {
        kalmir_sound_global_deinit();
        wm_tree_env::TearDown();
    }
};
const auto* env = ::testing::AddGlobalTestEnvironment(new audio_env);

prefs_audio_data* audio_of(prefs_run& r) { return (prefs_audio_data*)r.page()->data; }

// The page's button (a field of its record), when the step runs.
std::function<wm_window*(window_manager*)> button(wm_window* prefs_audio_data::*field) {
    return [field](window_manager* wm) -> wm_window* {
        prefs_data* d = wm->prefs_win ? (prefs_data*)wm->prefs_win->data : nullptr;
        return d && d->page && d->page->handler == prefs_audio_handler ? ((prefs_audio_data*)d->page->data)->*field
                                                                        : nullptr;
    };
}

// The open popup's title and items, "\n"-joined.
std::string popup_items(window_manager* wm) {
    wm_window* m = open_popup(wm);
    if (!m) return "(none)";
    popup_menu_data* d = (popup_menu_data*)m->data;
    std::string s = std::string(m->name ? m->name : "") + ":";
    for (int i = 0; i < d->count; i++) s += (i ? "\n" : "") + std::string(d->text + d->offsets[i]);
    return s;
}

// A step that records the open popup's items, then the item chosen by keys.
void then_record_and_choose(prefs_run& r, wm_window* prefs_audio_data::*field, std::string* items, int item) {
    r.then_click(button(field));
    r.then([items](window_manager* wm) {
        if (!open_popup(wm)) return false;
        *items = popup_items(wm);
        return true;
    });
    r.then([item](window_manager* wm) {
        for (int i = 0; i <= item; i++) send_event(nullptr, WM_EVT_KEY_DOWN, 0, 0, 0, KEY_DOWN, 0, 1024, wm);
        send_event(nullptr, WM_EVT_KEY_DOWN, 0, 0, 0, item < 0 ? KEY_ESCAPE : KEY_ENTER, 0, 1024, wm);
        return true;
    });
}

// A row of a menu's table: from the stored lines, the item chosen in the button's menu (-1:
// cancelled); the keys in the saved file after it, the restart request, the button's caption.
struct menu_row {
    const char* start;
    int         item;
    keys        after;
    bool        restart;
    const char* caption;
};

// Plays the rows on the page's button whose menu reads `menu` (its title, ":" and its items).
void play_menu_rows(wm_window* prefs_audio_data::*field, const std::string& menu, const std::vector<menu_row>& rows) {
    prefs_run r;
    r.open(SECTION_AUDIO);
    ASSERT_EQ(r.page()->handler, prefs_audio_handler);
    for (const menu_row& c : rows) {
        SCOPED_TRACE(std::string("\"") + c.start + "\" item " + std::to_string(c.item));
        test_use_profile(std::string("nowin 1\n") + c.start);
        r->prefs_restart_request = 0;
        std::string items;
        then_record_and_choose(r, field, &items, c.item);
        r.run();
        ASSERT_TRUE(r.steps.empty());
        EXPECT_EQ(items, menu);
        EXPECT_EQ(text_of(saved(c.after)), text_of(c.after));
        EXPECT_EQ(r->prefs_restart_request, c.restart);
        EXPECT_EQ(caption_of(audio_of(r)->*field), c.caption);
    }
}

// A sound card for the device menus, which list cards alone and this machine has none: while
// `card` is set the test stands in for the layer's device list (the linker's --wrap),
// recording the driver asked for; otherwise the real list answers.
struct card_lists {
    std::vector<std::pair<const char*, const char*>> out, in;  // device name, description
    std::string                                      driver;   // the driver last asked for
};
card_lists* card = nullptr;

// A list of the layer's kind: kmem blocks, the page frees them.
char** new_list(const std::vector<std::pair<const char*, const char*>>& devices, bool descriptions) {
    if (devices.empty()) return nullptr;
    char** l = (char**)kmem_new(devices.size() * sizeof(char*), "card_lists");
    for (size_t i = 0; i < devices.size(); i++)
        l[i] = kmem_strdup(descriptions ? devices[i].second : devices[i].first);
    return l;
}

// A sound stream of the window manager, started from the profile lines (then left as they were).
struct stream_run {
    kalmir_sound s = {};
    int          result = -1;
    stream_run(window_manager* wm, const std::string& profile) {
        test_use_profile("nowin 1\n" + profile);
        result = kalmir_sound_init(&s, wm, 0, 0, 0, 0);
    }
    ~stream_run() {
        if (result == 0) kalmir_sound_deinit(&s);
    }
};

}  // namespace

extern "C" int __real__Z24kalmir_sound_get_devicesPKcPPPcS3_b(const char* driver, char*** names,
                                                              char*** descriptions, bool input);
extern "C" int __wrap__Z24kalmir_sound_get_devicesPKcPPPcS3_b(const char* driver, char*** names,
                                                              char*** descriptions, bool input) {
    if (!card) return __real__Z24kalmir_sound_get_devicesPKcPPPcS3_b(driver, names, descriptions, input);
    card->driver = driver ? driver : "(null)";
    const auto& devices = input ? card->in : card->out;
    *names = new_list(devices, false);
    *descriptions = new_list(devices, true);
    return (int)devices.size();
}

// [SECTION] Driver

// The menu is "Auto" and the layer's drivers; another driver drops both device keys, the
// stored one changes nothing, "Auto" drops all three.
TEST(prefs_audio_driver, menu_from_the_sound_layer) {
    const std::nullopt_t none = std::nullopt;
    const char*          all = "audiodriver alsa\naudiodevice hw:0,0\naudiodevice_in hw:1,0\n";
    play_menu_rows(&prefs_audio_data::driver, "Driver:Auto\nALSA\nJACK\nSDL\nOSS", {
        {all, 2, {{"audiodriver", "jack"}, {"audiodevice", none}, {"audiodevice_in", none}}, true, "Driver = JACK"},
        {all, 1, {{"audiodriver", "alsa"}, {"audiodevice", "hw:0,0"}, {"audiodevice_in", "hw:1,0"}}, false,
         "Driver = ALSA"},
        {all, 0, {{"audiodriver", none}, {"audiodevice", none}, {"audiodevice_in", none}}, true, "Driver = Auto"},
        {all, -1, {{"audiodriver", "alsa"}, {"audiodevice", "hw:0,0"}, {"audiodevice_in", "hw:1,0"}}, false,
         "Driver = ALSA"},
        {"audiodevice hw:0,0\n", 0, {{"audiodriver", none}, {"audiodevice", "hw:0,0"}}, false, "Driver = Auto"},
        {"audiodevice hw:0,0\n", 3, {{"audiodriver", "sdl"}, {"audiodevice", none}}, true, "Driver = SDL"},
        {"audiodriver pulse\n", -1, {{"audiodriver", "pulse"}}, false, "Driver = pulse"},  // an id the layer lacks
        {"audiodriver pulse\n", 4, {{"audiodriver", "oss"}}, true, "Driver = OSS"},
    });
}

// [SECTION] Devices

// Device lists come from sound cards alone, and this machine has none: the device buttons
// open no menu and change nothing; a stored device shows by its name.
TEST(prefs_audio_devices, no_menu_without_devices) {
    struct row {
        const char*                  start;
        wm_window* prefs_audio_data::*field;
        const char*                  caption;
    } rows[] = {
        {"", &prefs_audio_data::output, "Output = Auto"},
        {"", &prefs_audio_data::input, "Input = Auto"},
        {"audiodevice brx_null\n", &prefs_audio_data::output, "Output = brx_null"},
        {"audiodriver jack\naudiodevice_in system\n", &prefs_audio_data::input, "Input = system"},
        {"audiodriver sdl\naudiodevice_in hw:3,0\n", &prefs_audio_data::input, "Input = hw:3,0"},
    };
    prefs_run r;
    r.open(SECTION_AUDIO);
    for (const row& c : rows) {
        SCOPED_TRACE(c.caption);
        test_use_profile(std::string("nowin 1\n") + c.start);
        r->prefs_restart_request = 0;
        char** names = nullptr;
        char** descriptions = nullptr;
        ASSERT_EQ(kalmir_sound_get_devices("alsa", &names, &descriptions, c.field == &prefs_audio_data::input), 0)
            << "a sound card is here";
        bool popup_seen = false;
        r.then_click(button(c.field));
        r.then([&popup_seen](window_manager* wm) {
            popup_seen = open_popup(wm) != nullptr;
            if (popup_seen) send_event(nullptr, WM_EVT_KEY_DOWN, 0, 0, 0, KEY_ESCAPE, 0, 1024, wm);
            return true;
        });
        r.run();
        prefs_audio_refresh(r.page());
        EXPECT_FALSE(popup_seen);
        EXPECT_EQ(r->prefs_restart_request, 0);
        EXPECT_EQ(test_read_file("brenix_config.txt"), std::string("nowin 1\n") + c.start) << "left as it was";
        EXPECT_EQ(caption_of(audio_of(r)->*c.field), c.caption);
    }
}

// With a card: the menu is "Auto" and the descriptions; a device is stored by its name and
// shown by its description, the stored one changes nothing, "Auto" removes the key. The
// output and input buttons keep their own keys; the list is the stored driver's, else the
// default driver's (no stream runs).
TEST(prefs_audio_devices, menus_of_a_card) {
    const std::nullopt_t none = std::nullopt;
    card_lists           c;
    c.out = {{"hw:0,0", "Desk: Analog out"}, {"hw:1,0", "Hall: Line out"}};
    c.in = {{"hw:0,0", "Desk: Mic in"}};
    card = &c;
    play_menu_rows(&prefs_audio_data::output, "Device:Auto\nDesk: Analog out\nHall: Line out", {
        {"", 2, {{"audiodevice", "hw:1,0"}, {"audiodevice_in", none}}, true, "Output = Hall: Line out"},
        {"audiodevice hw:1,0\n", 2, {{"audiodevice", "hw:1,0"}}, false, "Output = Hall: Line out"},
        {"audiodevice hw:1,0\n", 1, {{"audiodevice", "hw:0,0"}}, true, "Output = Desk: Analog out"},
        {"audiodevice hw:1,0\naudiodevice_in hw:0,0\n", 0, {{"audiodevice", none}, {"audiodevice_in", "hw:0,0"}},
         true, "Output = Auto"},
        {"", 0, {{"audiodevice", none}}, false, "Output = Auto"},
        {"audiodevice hw:1,0\n", -1, {{"audiodevice", "hw:1,0"}}, false, "Output = Hall: Line out"},
        {"audiodevice plughw:5\n", -1, {{"audiodevice", "plughw:5"}}, false, "Output = plughw:5"},  // not listed
    });
    EXPECT_EQ(c.driver, kalmir_sound_get_default_driver());
    play_menu_rows(&prefs_audio_data::input, "Input device:Auto\nDesk: Mic in", {
        {"audiodriver jack\naudiodevice hw:1,0\n", 1, {{"audiodevice_in", "hw:0,0"}, {"audiodevice", "hw:1,0"}},
         true, "Input = Desk: Mic in"},
    });
    EXPECT_EQ(c.driver, "jack");
    play_menu_rows(&prefs_audio_data::input, "Input device:Auto\nDesk: Mic in", {
        {"audiodevice_in hw:0,0\n", 0, {{"audiodevice_in", none}}, true, "Input = Auto"},
    });
    card = nullptr;
}

// [SECTION] Buffer and rate

// The buffer menu's lines and the caption give frames and milliseconds at the running
// device's rate, else 44100; a hand-edited size far past the menu shows its real length.
TEST(prefs_audio_buffer, menu_and_caption) {
    const std::nullopt_t none = std::nullopt;
    play_menu_rows(&prefs_audio_data::buffer,
                   "Audio buffer size:Auto\n128; 2 ms\n256; 5 ms\n512; 11 ms\n768; 17 ms\n1024; 23 ms\n1280; 29 ms\n"
                   "1536; 34 ms\n1792; 40 ms\n2048; 46 ms\n2560; 58 ms\n3072; 69 ms\n4096; 92 ms", {
        {"", 5, {{"buffer", "1024"}}, true, "Buffer = 1024; 23 ms"},
        {"buffer 768\n", 4, {{"buffer", "768"}}, false, "Buffer = 768; 17 ms"},  // already stored
        {"buffer 768\n", 12, {{"buffer", "4096"}}, true, "Buffer = 4096; 92 ms"},
        {"buffer 512\n", 0, {{"buffer", none}}, true, "Buffer = Auto"},
        {"", 0, {{"buffer", none}}, false, "Buffer = Auto"},
        {"buffer 5000000\n", -1, {{"buffer", "5000000"}}, false, "Buffer = 5000000; 113378 ms"},
        {"buffer 0\n", -1, {{"buffer", "0"}}, false, "Buffer = Auto"},
    });
}

TEST(prefs_audio_rate, menu_items_and_caption) {
    const std::nullopt_t none = std::nullopt;
    play_menu_rows(&prefs_audio_data::rate, "Sample rate:Auto\n44100\n48000\n96000\n192000", {
        {"", 0, {{"frequency", none}}, false, "Sample rate = Auto"},
        {"", 1, {{"frequency", "44100"}}, true, "Sample rate = 44100 Hz"},
        {"frequency 44100\n", 2, {{"frequency", "48000"}}, true, "Sample rate = 48000 Hz"},
        {"frequency 44100\n", 3, {{"frequency", "96000"}}, true, "Sample rate = 96000 Hz"},
        {"frequency 192000\n", 4, {{"frequency", "192000"}}, false, "Sample rate = 192000 Hz"},
        {"frequency 22050\n", 0, {{"frequency", none}}, true, "Sample rate = Auto"},
        {"frequency 22050\n", -1, {{"frequency", "22050"}}, false, "Sample rate = 22050 Hz"},
    });
}

// [SECTION] The running stream

// The status lines as the page drew them, against the expected lines drawn at the same place
// by the same primitives: "#" where the accent colour is.
std::string status_mask(prefs_run& r) {
    wm_window* page = r.page();
    r.draw();
    std::string m = r.mask(page, r->color2);
    return m;
}

std::string expected_mask(prefs_run& r, const std::vector<std::string>& lines) {
    wm_window*      page = r.page();
    window_manager* wm = r.get();
    prefs_audio_data* d = audio_of(r);
    wbd_lock(page);
    draw_frect(0, 0, page->xsize, page->ysize, page->color, wm);
    wm->draw_color = wm->color2;
    int y = d->rate->y + d->rate->ysize + wm->ui_space;
    for (size_t i = 0; i < lines.size(); i++) draw_string(lines[i].c_str(), 0, y + (int)i * char_height(wm), wm);
    wbd_draw(wm);
    wbd_unlock(wm);
    return r.mask(page, wm->color2);
}

std::string latency_line(kalmir_sound* s) {
    int frames = kalmir_sound_get_buffer_frames(s);
    return "Current latency: " + std::to_string(frames) + "; " + std::to_string((int64_t)frames * 1000 / s->freq) + " ms";
}

// A 48000 Hz stream through ALSA's null device: the buffer menu and caption use its rate,
// and the status lines show its driver, rate and buffer.
TEST(prefs_audio_status, alsa_stream_at_48000) {
    prefs_run r;
    stream_run st(r.get(), "audiodriver alsa\naudiodevice brx_null\nfrequency 48000\nbuffer 2048\n");
    ASSERT_EQ(st.result, 0);
    ASSERT_EQ(st.s.freq, 48000);
    ASSERT_EQ(r->sound_stream, &st.s);
    test_use_profile("nowin 1\nbuffer 1024\n");
    r.open(SECTION_AUDIO);
    EXPECT_EQ(caption_of(audio_of(r)->buffer), "Buffer = 1024; 21 ms");
    std::string items;
    then_record_and_choose(r, &prefs_audio_data::buffer, &items, -1);
    r.run();
    EXPECT_NE(items.find("\n1024; 21 ms\n"), std::string::npos) << items;
    EXPECT_EQ(status_mask(r), expected_mask(r, {"Current driver: ALSA", "Current sample rate: 48000 Hz",
                                                latency_line(&st.s)}));
    EXPECT_NE(status_mask(r).find('#'), std::string::npos) << "the lines are drawn";
    r.write_ppm("prefs_audio_status.ppm");  // the page as drawn, for the eye
    EXPECT_EQ(system("convert prefs_audio_status.ppm prefs_audio_status.png && rm prefs_audio_status.ppm"), 0);
}

// The status lines report the stream actually running (JACK at the server's rate), which
// differs from the keys until the restart; without a stream the page shows none.
TEST(prefs_audio_status, jack_stream_differs_from_the_keys) {
    jack_server server;
    ASSERT_TRUE(server.start("brenix_prefs", 48000, dir)) << "jackd did not come up";
    setenv("JACK_DEFAULT_SERVER", server.name.c_str(), 1);
    {
        prefs_run r;
        stream_run st(r.get(), "audiodriver jack\n");
        ASSERT_EQ(st.result, 0);
        ASSERT_STREQ(kalmir_sound_get_driver_name(&st.s), "jack");
        test_use_profile("nowin 1\naudiodriver alsa\nfrequency 96000\n");
        r.open(SECTION_AUDIO);
        EXPECT_EQ(caption_of(audio_of(r)->driver), "Driver = ALSA");
        EXPECT_EQ(caption_of(audio_of(r)->rate), "Sample rate = 96000 Hz");
        EXPECT_EQ(status_mask(r), expected_mask(r, {"Current driver: JACK", "Current sample rate: 48000 Hz",
                                                    latency_line(&st.s)}));
    }
    {
        prefs_run r;
        r.open(SECTION_AUDIO);
        ASSERT_EQ(r->sound_stream, nullptr);
        EXPECT_EQ(status_mask(r).find('#'), std::string::npos);
    }
    setenv("JACK_DEFAULT_SERVER", "brenix_no_server", 1);
    server.stop();
}

// [SECTION] Lifetime

// The preferences close while the driver menu waits; the choice made afterwards is still
// stored and nothing of the gone page is touched.
TEST(prefs_audio_driver, window_closed_while_the_menu_waits) {
    prefs_run r;
    r.open(SECTION_AUDIO);
    r.then_click(button(&prefs_audio_data::driver));
    r.then([](window_manager* wm) {
        if (!open_popup(wm)) return false;
        send_simple_event(wm->prefs_win, WM_EVT_CLOSE_REQUEST, wm);
        return true;
    });
    r.then([](window_manager* wm) {
        if (wm->prefs_win) return false;
        for (int i = 0; i < 3; i++) send_event(nullptr, WM_EVT_KEY_DOWN, 0, 0, 0, KEY_DOWN, 0, 1024, wm);
        send_event(nullptr, WM_EVT_KEY_DOWN, 0, 0, 0, KEY_ENTER, 0, 1024, wm);
        return true;
    });
    r.run();
    ASSERT_TRUE(r.steps.empty());
    EXPECT_EQ(r.win(), nullptr);
    EXPECT_EQ(open_popup(r.get()), nullptr);
    keys want = {{"audiodriver", "jack"}};
    EXPECT_EQ(text_of(saved(want)), text_of(want));
}
