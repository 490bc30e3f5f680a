// tests/widgets/prefs_support.h: what the preferences tests share: a window manager on the
// windowless device with a test page ("Main") registered beside the engine's two, the open
// window and its parts, the main loop turned until the script has played, the user's part
// (a click on a section, a menu item chosen in a button's real popup by keys), and the
// profile keys as the saved file holds them.
#pragma once
#include <map>
#include <optional>
#include <string>

#include "base/klist.h"
#include "base/kprofile.h"
#include "widgets/button.h"
#include "widgets/dialog_support.h"
#include "widgets/list.h"
#include "widgets/popup.h"
#include "widgets/prefs.h"
#include "widgets/prefs_audio.h"
#include "widgets/prefs_ui.h"
#include "widgets/wm_string.h"

// The application's stand-in page: nothing on it, the height the test asks for.
inline int test_page_ysize = 40;

inline int test_page_handler(wm_event* e, window_manager* wm) {
    if (e->type == WM_EVT_GET_DATA_SIZE) return 8;
    if (e->type == WM_EVT_AFTER_CREATE) {
        wm->prefs_page_height = test_page_ysize;
        return 1;
    }
    return 0;
}

// Sections "Main" (the test page), "Interface", "Audio".
inline void register_test_sections(window_manager* wm) {
    static const char* const names[] = {"Main"};
    static const wm_handler  handlers[] = {test_page_handler};
    prefs_clear_sections(wm);
    prefs_add_sections(names, handlers, 1, wm);
    prefs_add_engine_sections(wm);
}

constexpr int SECTION_MAIN = 0;
constexpr int SECTION_INTERFACE = 1;
constexpr int SECTION_AUDIO = 2;

// The menu window on top, or null.
inline wm_window* open_popup(window_manager* wm) {
    wm_window* m = find_window_by_handler(popup_menu_handler, wm);
    return m && m->visible ? m : nullptr;
}

struct prefs_run : dialog_run {
    // The profile file of this test (the window manager starts with "nowin 1" alone).
    explicit prefs_run(const std::string& profile = "") : dialog_run(640, 480) {
        test_use_profile("nowin 1\n" + profile);
        wm->frame_period = 1;  // a turn of the loops waits a millisecond, not a frame
        wm->frame_length = 1;
        register_test_sections(get());
    }

    wm_window*  win() { return wm->prefs_win; }
    prefs_data* data() { return win() ? (prefs_data*)win()->data : nullptr; }
    wm_window*  page() { return data() ? data()->page : nullptr; }
    wm_window*  frame() { return win() ? win()->parent : nullptr; }

    void open(int section = SECTION_MAIN) {
        prefs_open(root, get());
        if (section != SECTION_MAIN) {
            click_section(section);
            run();
        }
    }
    // The main loop's turns until every step has run and nothing is queued.
    void run() {
        wm_event e = {};
        for (int guard = 0; guard < MAX_TURNS && !wm_exit_requested(get()); guard++) {
            if (steps.empty() && wm_queue_empty(get())) break;
            event_loop_step(&e, get());
            wm_check_exit(get());
        }
    }
    // A click on row n of the sections list.
    void click_section(int n) {
        then([n](window_manager* wm) {
            wm_window* list = wm->prefs_win ? ((prefs_data*)wm->prefs_win->data)->sections : nullptr;
            if (!list) return false;
            int x = list->screen_x + 2, y = list->screen_y + n * wm->list_item_ysize + wm->list_item_ysize / 2;
            send_event(nullptr, WM_EVT_MOUSE_DOWN, 0, x, y, MOUSE_BUTTON_LEFT, 0, 1024, wm);
            send_event(nullptr, WM_EVT_MOUSE_UP, 0, x, y, MOUSE_BUTTON_LEFT, 0, 1024, wm);
            return true;
        });
    }
    // A click on the button that pick finds, then item of its popup by keys (-1: Escape).
    void then_choose(std::function<wm_window*(window_manager*)> pick, int item) {
        then_click(pick);
        then([item](window_manager* wm) {
            if (!open_popup(wm)) return false;
            for (int i = 0; i <= item; i++) send_event(nullptr, WM_EVT_KEY_DOWN, 0, 0, 0, KEY_DOWN, 0, 1024, wm);
            send_event(nullptr, WM_EVT_KEY_DOWN, 0, 0, 0, item < 0 ? KEY_ESCAPE : KEY_ENTER, 0, 1024, wm);
            return true;
        });
    }
};

// Profile keys and their values; nullopt: the key is absent.
using keys = std::map<std::string, std::optional<std::string>>;

// The keys as the saved profile file holds them.
inline keys saved(const keys& wanted) {
    kprofile_data p = {};
    kprofile_load("1:/brenix_config.txt", &p);
    keys out;
    for (auto& [k, v] : wanted) {
        const char* s = kprofile_get_str_value(k.c_str(), nullptr, &p);
        out[k] = s ? std::optional<std::string>(s) : std::nullopt;
    }
    kprofile_close(&p);
    return out;
}

inline std::string text_of(const keys& k) {
    std::string s;
    for (auto& [key, v] : k) s += key + "=" + (v ? *v : "(absent)") + " ";
    return s;
}

// The caption a button shows.
inline std::string caption_of(wm_window* b) {
    button_data* d = b && b->handler == button_handler ? (button_data*)b->data : nullptr;
    return d && d->caption ? d->caption : (b && b->name ? b->name : "");
}
