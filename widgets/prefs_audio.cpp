// widgets/prefs_audio.cpp: the "Audio" page of the preferences window (prefs_audio_handler):
// five buttons over "audiodriver", "audiodevice", "audiodevice_in", "buffer" and
// "frequency", whose menus come from the sound layer's driver and device lists, and the
// status lines of the running stream. Every change is saved and shows after a restart.
//
// A button's menu -> the chosen item stored when it differs from the key -> save, restart
// request -> prefs_audio_refresh reads the keys and lists back into the captions. The menus
// run a modal loop in which the page may be closed: it is refreshed only when still there.
// Milliseconds of a buffer (frames x 1000 / rate) are worked in 64 bits: a hand-edited
// size must not wrap.
#include "widgets/prefs_audio.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "base/kmem.h"
#include "base/kprofile.h"
#include "sound/kalmir_sound.h"
#include "widgets/button.h"
#include "widgets/popup.h"
#include "widgets/prefs.h"
#include "widgets/widget.h"
#include "widgets/wm_string.h"
#include "wm/wm_draw.h"
#include "wm/wm_font.h"
#include "wm/wm_layout.h"
#include "wm/wm_window.h"

constexpr int      ROWS = 5;
constexpr int      PAGE_ROWS = 6;               // the buttons and room for the status lines
constexpr int      CAPTION_SIZE = 512;          // bytes of a caption (device descriptions are long)
constexpr int      RATE_WITHOUT_DEVICE = 44100; // Hz the buffer texts assume without a running device
constexpr uint64_t DRIVER_MENU_SIZE = 8192;     // bytes of the driver menu's block, at least

static prefs_audio_data* data_of(wm_window* win) {
    return win && win->handler == prefs_audio_handler ? (prefs_audio_data*)win->data : nullptr;
}

// [SECTION] The sound layer

// Two string lists of the sound layer (ids and display names, or device names and
// descriptions), freed when it goes out of scope.
struct sound_lists {
    char** first = nullptr;
    char** second = nullptr;
    int    count = 0;

    ~sound_lists() {
        free_list(first);
        free_list(second);
    }
    static void free_list(char** list) {
        for (uint64_t i = 0; list && i < kmem_get_size(list) / sizeof(char*); i++) kmem_free(list[i]);
        kmem_free(list);
    }
    void checked() {
        if (!first || !second || count < 0) count = 0;
    }
};

static void get_drivers(sound_lists* l) {
    l->count = kalmir_sound_get_drivers(&l->first, &l->second);
    l->checked();
}

static kalmir_sound* stream_of(window_manager* wm) {
    return __atomic_load_n(&wm->sound_stream, __ATOMIC_ACQUIRE);
}

static bool has_device(kalmir_sound* s) {
    return s && __atomic_load_n(&s->initialized, __ATOMIC_ACQUIRE) && s->device_data;
}

// The driver whose devices the page lists: the key, else the running stream's, else the default.
static const char* listed_driver(window_manager* wm) {
    if (const char* key = kprofile_get_str_value("audiodriver", nullptr, nullptr)) return key;
    kalmir_sound* s = stream_of(wm);
    return has_device(s) ? kalmir_sound_get_driver_name(s) : kalmir_sound_get_default_driver();
}

static void get_devices(bool input, sound_lists* l, window_manager* wm) {
    l->count = kalmir_sound_get_devices(listed_driver(wm), &l->first, &l->second, input);
    l->checked();
}

// The rate the buffer texts use: the running device's, else 44100.
static int buffer_rate(window_manager* wm) {
    kalmir_sound* s = stream_of(wm);
    return has_device(s) && s->freq > 0 ? s->freq : RATE_WITHOUT_DEVICE;
}

static int64_t buffer_ms(int frames, int rate) { return rate > 0 ? (int64_t)frames * 1000 / rate : 0; }

// [SECTION] Captions

static bool has_key(const char* key) { return kprofile_get_str_value(key, nullptr, nullptr) != nullptr; }

static void show(wm_window* b, int name, const char* value) {
    char s[CAPTION_SIZE];
    snprintf(s, sizeof(s), "%s = %s", wm_get_string(name), value);
    button_set_text(b, s);
}

static void refresh_driver(prefs_audio_data* d) {
    const char* key = kprofile_get_str_value("audiodriver", nullptr, nullptr);
    if (!key) return show(d->driver, 86, wm_get_string(14));
    sound_lists drivers;
    get_drivers(&drivers);
    const char* name = key;
    for (int i = 0; i < drivers.count; i++)
        if (drivers.first[i] && drivers.second[i] && !strcmp(drivers.first[i], key)) name = drivers.second[i];
    show(d->driver, 86, name);
}

static void refresh_device(wm_window* b, int name, const char* key_name, bool input, window_manager* wm) {
    const char* key = kprofile_get_str_value(key_name, nullptr, nullptr);
    if (!key) return show(b, name, wm_get_string(14));
    sound_lists devices;
    get_devices(input, &devices, wm);
    const char* text = key;
    for (int i = 0; i < devices.count; i++)
        if (devices.first[i] && devices.second[i] && !strcmp(devices.first[i], key)) text = devices.second[i];
    show(b, name, text);
}

void prefs_audio_refresh(wm_window* page) {
    prefs_audio_data* d = data_of(page);
    if (!d) return;
    window_manager* wm = page->wm;
    refresh_driver(d);
    refresh_device(d->output, 87, "audiodevice", false, wm);
    refresh_device(d->input, 88, "audiodevice_in", true, wm);
    char s[CAPTION_SIZE];
    int  frames = kprofile_get_int_value("buffer", 0, nullptr);
    if (frames == 0) {
        show(d->buffer, 89, wm_get_string(14));
    } else {
        snprintf(s, sizeof(s), "%s = %d; %" PRId64 " %s", wm_get_string(89), frames,
                 buffer_ms(frames, buffer_rate(wm)), wm_get_string(40));
        button_set_text(d->buffer, s);
    }
    int rate = kprofile_get_int_value("frequency", 0, nullptr);
    if (rate == 0) {
        show(d->rate, 90, wm_get_string(14));
    } else {
        snprintf(s, sizeof(s), "%s = %d %s", wm_get_string(90), rate, wm_get_string(43));
        button_set_text(d->rate, s);
    }
}

static void refresh_page(wm_window* page, uint16_t id, window_manager* wm) {
    if (!is_same_window(page, id)) return;
    prefs_audio_refresh(page);
    draw_window(page, wm);
}

// [SECTION] Menus and actions

// "Auto" and one line per text in a new block of at least `least` bytes named for the
// allocation failure line; null when memory runs out.
static char* new_menu(char* const* lines, int count, uint64_t least, const char* owner) {
    const char* automatic = wm_get_string(14);
    uint64_t    size = strlen(automatic) + 1;
    for (int i = 0; i < count; i++) size += strlen(lines[i] ? lines[i] : "") + 1;
    char* menu = (char*)kmem_new(size > least ? size : least, owner);
    if (!menu) return nullptr;
    char* end = stpcpy(menu, automatic);
    for (int i = 0; i < count; i++) end = stpcpy(stpcpy(end, "\n"), lines[i] ? lines[i] : "");
    return menu;
}

// The menu shown at the button's place (title text); the chosen item or -1.
static int pop_up(wm_window* b, int title, const char* menu, window_manager* wm) {
    return popup_menu(wm_get_string(title), menu, b->screen_x, b->screen_y, wm->menu_color, wm);
}

// A text key: "Auto" (item 0) removes it when set; item n stores value n - 1 when it
// differs. True when the profile changed.
static bool store_choice(const char* key, int item, char* const* values, int count) {
    const char* stored = kprofile_get_str_value(key, nullptr, nullptr);
    if (item == 0 && stored) {
        kprofile_remove_key(key, nullptr);
        return true;
    }
    if (item < 1 || item > count || !values[item - 1] || !strcmp(stored ? stored : "", values[item - 1]))
        return false;
    kprofile_set_str_value(key, values[item - 1], nullptr);
    return true;
}

// The same for a number key.
static bool store_number(const char* key, int item, const int* values, int count) {
    if (item == 0 && has_key(key)) {
        kprofile_remove_key(key, nullptr);
        return true;
    }
    if (item < 1 || item > count || kprofile_get_int_value(key, 0, nullptr) == values[item - 1]) return false;
    kprofile_set_int_value(key, values[item - 1], nullptr);
    return true;
}

static void after_choice(bool changed, wm_window* page, uint16_t id, window_manager* wm) {
    if (changed) {
        wm->prefs_restart_request = 1;
        kprofile_save(nullptr);
    }
    refresh_page(page, id, wm);
}

int prefs_audio_driver_handler(void* user_data, wm_window* win, window_manager* wm) {
    prefs_audio_data* d = (prefs_audio_data*)user_data;
    wm_window*        page = d->win;
    uint16_t          id = page->id;
    sound_lists       drivers;
    get_drivers(&drivers);
    if (drivers.count == 0) return 0;
    char* menu = new_menu(drivers.second, drivers.count, DRIVER_MENU_SIZE, "prefs_audio_driver_handler");
    if (!menu) return 0;
    int item = pop_up(win, 86, menu, wm);
    kmem_free(menu);
    bool changed = store_choice("audiodriver", item, drivers.first, drivers.count);
    if (changed) {  // another driver starts with its own default devices
        kprofile_remove_key("audiodevice", nullptr);
        kprofile_remove_key("audiodevice_in", nullptr);
    }
    after_choice(changed, page, id, wm);
    return 0;
}

int prefs_audio_device_handler(void* user_data, wm_window* win, window_manager* wm) {
    prefs_audio_data* d = (prefs_audio_data*)user_data;
    wm_window*        page = d->win;
    uint16_t          id = page->id;
    bool              input = win == d->input;
    sound_lists       devices;
    get_devices(input, &devices, wm);
    if (devices.count == 0) return 0;
    char* menu = new_menu(devices.second, devices.count, 0, "prefs_audio_device_handler");
    if (!menu) return 0;
    int item = pop_up(win, input ? 92 : 91, menu, wm);
    kmem_free(menu);
    after_choice(store_choice(input ? "audiodevice_in" : "audiodevice", item, devices.first, devices.count), page,
                 id, wm);
    return 0;
}

int prefs_audio_buf_handler(void* user_data, wm_window* win, window_manager* wm) {
    prefs_audio_data* d = (prefs_audio_data*)user_data;
    wm_window*        page = d->win;
    uint16_t          id = page->id;
    int               rate = buffer_rate(wm);
    char              menu[CAPTION_SIZE];
    size_t            n = (size_t)snprintf(menu, sizeof(menu), "%s", wm_get_string(14));
    for (int frames : PREFS_AUDIO_BUFFERS)
        n += (size_t)snprintf(menu + n, n < sizeof(menu) ? sizeof(menu) - n : 0, "\n%d; %" PRId64 " %s", frames,
                              buffer_ms(frames, rate), wm_get_string(40));
    int item = pop_up(win, 93, menu, wm);
    after_choice(store_number("buffer", item, PREFS_AUDIO_BUFFERS, (int)std::size(PREFS_AUDIO_BUFFERS)), page, id, wm);
    return 0;
}

int prefs_audio_rate_action(void* user_data, wm_window* win, window_manager* wm) {
    prefs_audio_data* d = (prefs_audio_data*)user_data;
    bool changed = store_number("frequency", win->action_result, PREFS_AUDIO_RATES, (int)std::size(PREFS_AUDIO_RATES));
    after_choice(changed, d->win, d->win->id, wm);
    return 0;
}

// [SECTION] The page

// What the running stream uses, below the buttons, in the accent colour.
static int audio_draw(wm_window* win, prefs_audio_data* d, window_manager* wm) {
    kalmir_sound* s = stream_of(wm);
    if (!s) return 0;  // drawn in its colour
    int  frames = kalmir_sound_get_buffer_frames(s);
    char lines[3][CAPTION_SIZE];
    snprintf(lines[0], sizeof(lines[0]), "%s: %s", wm_get_string(100), kalmir_sound_get_driver_display_name(s));
    snprintf(lines[1], sizeof(lines[1]), "%s: %d %s", wm_get_string(101), s->freq, wm_get_string(43));
    snprintf(lines[2], sizeof(lines[2]), "%s: %d; %" PRId64 " %s", wm_get_string(102), frames,
             buffer_ms(frames, s->freq), wm_get_string(40));
    wbd_lock(win);
    draw_frect(0, 0, win->xsize, win->ysize, win->color, wm);
    wm->draw_color = wm->color2;
    int y = d->rate ? d->rate->y + d->rate->ysize + wm->ui_space : 0, h = char_height(wm);
    for (int i = 0; i < 3; i++) draw_string(lines[i], 0, y + i * h, wm);
    wbd_draw(wm);
    wbd_unlock(wm);
    return 1;
}

struct audio_button {
    wm_window* prefs_audio_data::*field;
    const char*       name;  // or null: the text
    int               text;
    wm_action_handler action;
};

static int audio_create(wm_window* page, prefs_audio_data* d, window_manager* wm) {
    d->win = page;
    const audio_button buttons[] = {
        {&prefs_audio_data::driver, "Driver", 0, prefs_audio_driver_handler},
        {&prefs_audio_data::output, "Output device", 0, prefs_audio_device_handler},
        {&prefs_audio_data::input, "Input device", 0, prefs_audio_device_handler},
        {&prefs_audio_data::buffer, "Audio buffer size", 0, prefs_audio_buf_handler},
        {&prefs_audio_data::rate, nullptr, 90, prefs_audio_rate_action},
    };
    static_assert(std::size(buttons) == ROWS);
    int E = wm->ui_space, R = wm->text_ysize;
    for (int k = 0; k < ROWS; k++) {
        const audio_button& a = buttons[k];
        wm->opt_button_flags = BUTTON_FLAG_LEFT_ALIGN;
        wm_window* b = new_window(a.name ? a.name : wm_get_string(a.text), 0, k * (R + E), 1, R, wm->button_color,
                                  page, button_handler, wm);
        d->*a.field = b;
        if (!b) continue;
        set_window_controller(b, 0, wm, 0, WCTL_END);
        set_window_controller(b, 2, wm, WCTL_PERCENT, 100, WCTL_END);
        set_action_handler(b, a.action, d, wm);
    }
    char menu[CAPTION_SIZE];
    snprintf(menu, sizeof(menu), "%s\n44100\n48000\n96000\n192000", wm_get_string(14));
    button_set_menu(d->rate, menu);
    wm->prefs_page_height = PAGE_ROWS * (R + E);
    prefs_audio_refresh(page);
    return 1;
}

int prefs_audio_handler(wm_event* event, window_manager* wm) {
    if (event->type == WM_EVT_GET_DATA_SIZE) return sizeof(prefs_audio_data);
    wm_window*        win = event->window;
    prefs_audio_data* d = (prefs_audio_data*)win->data;
    if (!d) return widget_no_data(event, wm);
    switch (event->type) {
    case WM_EVT_AFTER_CREATE: return audio_create(win, d, wm);
    case WM_EVT_DRAW:         return audio_draw(win, d, wm);
    default:                  return prefs_page_default(event, wm);
    }
}
