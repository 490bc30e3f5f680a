// app/windows/app_prefs.cpp: the application's sections of the preferences window: the Main,
// Modules, Timeline and Recording pages, the spectrum-analyser dialog and the starting
// template; the MIDI page: app_prefs_midi.cpp. Declarations: app_prefs.h.
//
// A control's action -> its choice or toggle into the profile (nothing when the value stays)
// -> kprofile_save and the restart request its table row asks for -> the page's refresh
// reads the profile back into captions, menu marks and toggle colours -> redraw.
#include "app/windows/app_prefs.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "app/app_hooks.h"
#include "app/brenix_main.h"
#include "app/brenix_text.h"
#include "app/windows/props_calls.h"
#include "base/kfs.h"
#include "base/kprofile.h"
#include "widgets/button.h"
#include "widgets/dialog.h"
#include "widgets/dialog_item.h"
#include "widgets/fdialog.h"
#include "widgets/prefs.h"
#include "widgets/widget.h"
#include "widgets/wm_string.h"
#include "wm/wm_layout.h"
#include "wm/wm_window.h"

// value_of returns this for a missing key, and a choice entry holding it makes choose remove the
// key rather than store a number.
constexpr int32_t ABSENT = INT32_MIN;  // a choice that removes its key
constexpr int TOGGLE_ON_MIX = 176;     // of color_btn in a toggle that is on, the rest color_sel
constexpr int CAPTION_SIZE = 256;
// Read when visualizer_pars is unset, and passed to the visualizer dialog as its starting value.
constexpr int VISUALIZER_DEFAULT = 0xC0101;
// Shown in the Modules grid caption when mgrid is unset; it is never written to the profile.
constexpr int MGRID_DEFAULT = 64;

enum page_id : uint8_t { MAIN, MODULES, TIMELINE, RECORDING, MIDI };
enum place : uint8_t { FULL, LEFT, RIGHT };
enum kind : uint8_t { ACTION, TOGGLE, MENU, MARKED_MENU };

// [SECTION] Tables

// Where each control sits; a text below 1000 is the application's, from 1000 on the engine's.
struct control_def {
    app_prefs_control c;
    page_id           page;
    uint16_t          text;
    // Row within its page. A LEFT and a RIGHT control share one row, as Scopes with Levels and the
    // MIDI velocity toggle with the octave menu do.
    uint8_t           row;
    place             where;
    // Picks the action handler: TOGGLE and both menu kinds get the shared handlers, and ACTION
    // gets one of its own. MARKED_MENU also keeps the current item marked.
    kind              k;
};
constexpr uint16_t ENGINE = 1000;

// The order inside a page does not set the layout; row does. The MIDI page's rows count from below
// its four selectors.
constexpr control_def controls[] = {
    {PREFS_SET_TEMPLATE, MAIN, 43, 0, FULL, ACTION},
    {PREFS_RESET_TEMPLATE, MAIN, 44, 1, FULL, ACTION},
    {PREFS_SESSION_RESTORE, MAIN, 40, 2, FULL, TOGGLE},
    {PREFS_AUTOSAVE, MAIN, 41, 3, FULL, MENU},
    {PREFS_BACKUP, MAIN, 45, 4, FULL, TOGGLE},
    {PREFS_CLEAR, MAIN, 46, 5, FULL, ACTION},
    {PREFS_LOG, MAIN, ENGINE + 33, 6, FULL, ACTION},
    {PREFS_SCOPES, MODULES, 26, 0, LEFT, TOGGLE},
    {PREFS_LEVELS, MODULES, 27, 0, RIGHT, TOGGLE},
    {PREFS_VISUALIZER, MODULES, 28, 1, FULL, ACTION},
    {PREFS_SPECTRUM, MODULES, 30, 2, FULL, ACTION},
    {PREFS_MGRID, MODULES, 36, 3, FULL, MENU},
    {PREFS_SHOW_TIMELINE, TIMELINE, 37, 0, FULL, MARKED_MENU},
    {PREFS_LINENUM_OFFSET, TIMELINE, 38, 1, FULL, MARKED_MENU},
    {PREFS_LINENUM_HEX, TIMELINE, 39, 2, FULL, TOGGLE},
    {PREFS_TGRID, TIMELINE, 35, 3, FULL, MARKED_MENU},
    {PREFS_METRONOME, RECORDING, 47, 0, FULL, MENU},
    {PREFS_FIT_PATTERN, RECORDING, 51, 1, FULL, TOGGLE},
    {PREFS_NOTE_Q, RECORDING, 52, 2, FULL, TOGGLE},
    {PREFS_CTL_Q, RECORDING, 53, 3, FULL, TOGGLE},
    {PREFS_NO_VEL, MIDI, 12, 0, LEFT, TOGGLE},
    {PREFS_OCT_OFF, MIDI, 13, 0, RIGHT, MARKED_MENU},
    {PREFS_PREVIEW_CH, MIDI, 14, 1, FULL, MARKED_MENU},
    {PREFS_SYNC, MIDI, 55, 2, FULL, MARKED_MENU},
    {PREFS_ADDITIONAL, MIDI, ENGINE + 98, 3, FULL, ACTION},
};
// Catches a control added to the enum without a row here. It checks the count only, not that each
// control is listed once.
static_assert(std::size(controls) == PREFS_CONTROLS, "every control has its place");

// A toggle is on when its key is set, or, inverted, when it is absent.
struct toggle_def {
    app_prefs_control c;
    const char*       key;
    bool              inverted;
    // Set when the change takes effect only after a restart; saved then raises
    // wm->prefs_restart_request.
    bool              restart;
};
// Inverted keys store the negative. For no_scopes, an absent key shows the toggle on, and a click
// sets the key to 1.
constexpr toggle_def toggles[] = {
    {PREFS_SESSION_RESTORE, "auto_session_restore", false, false},
    {PREFS_BACKUP, "proj_backup", false, false},
    {PREFS_SCOPES, "no_scopes", true, true},
    {PREFS_LEVELS, "no_levels", true, true},
    {PREFS_LINENUM_HEX, "linenum_hex", false, true},
    {PREFS_FIT_PATTERN, "rec_no_pat_extend", true, false},
    {PREFS_NOTE_Q, "rec_note_q", false, false},
    {PREFS_CTL_Q, "rec_ctl_q", false, false},
    {PREFS_NO_VEL, "midi_no_vel", false, false},
};

// A menu's items and the value each stores (ABSENT removes the key).
struct choice_def {
    app_prefs_control c;
    const char*       key;
    bool              restart;
    // The number of items in the button's menu. menu_of must list exactly this many items, in this
    // order, because the picked menu index is used as the index into values.
    int8_t            count;
    int32_t           values[17];
};
// Example: the octave menu lists -4..+4. Item 4, shown as 0, holds ABSENT, so choosing it removes
// midi_oct_off, and the MIDI page then reads the default of 0.
constexpr choice_def choices[] = {
    {PREFS_AUTOSAVE, "autosave", true, 7, {ABSENT, 1, 2, 5, 10, 15, 20}},
    {PREFS_MGRID, "mgrid", true, 5, {ABSENT, 16, 32, 64, 128}},
    {PREFS_SHOW_TIMELINE, "show_timeline", true, 3, {ABSENT, 1, 0}},
    {PREFS_LINENUM_OFFSET, "linenum_offset", true, 2, {ABSENT, 1}},
    {PREFS_TGRID, "tgrid_scale", true, 8, {ABSENT, 2, 3, 4, 5, 6, 7, 8}},
    {PREFS_METRONOME, "metronome", false, 3, {ABSENT, 50, 100}},
    {PREFS_OCT_OFF, "midi_oct_off", false, 9, {-4, -3, -2, -1, ABSENT, 1, 2, 3, 4}},
    {PREFS_PREVIEW_CH, "midi_pc", false, 17, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, ABSENT}},
    {PREFS_SYNC, "midi_sync", false, 7, {0, ABSENT, 2, 3, 4, 5, 6}},
};

// Ids from ENGINE on index the engine's table after subtracting 1000; ENGINE + 33 reads
// wm_get_string(33).
static const char* text_of(uint16_t t) { return t >= ENGINE ? wm_get_string(t - ENGINE) : brenix_get_string(t); }

template <class T, size_t N>
static const T* find_def(const T (&table)[N], app_prefs_control c) {
    // Linear search that returns nullptr when the control has no row in that table, e.g.
    // PREFS_CLEAR in choices.
    for (const T& d : table)
        if (d.c == c) return &d;
    return nullptr;
}

// [SECTION] Profile

static bool has_key(const char* key) { return kprofile_get_str_value(key, nullptr, nullptr) != nullptr; }
// A present key is read as an integer with default 0. A missing key gives ABSENT, so it can match
// the ABSENT items of the menus.
static int32_t value_of(const char* key) { return has_key(key) ? kprofile_get_int_value(key, 0, nullptr) : ABSENT; }

// The item whose value is stored, or -1.
static int current_item(const choice_def& ch) {
    // A stored value that no item holds, e.g. mgrid = 48, gives -1.
    int32_t v = value_of(ch.key);
    for (int i = 0; i < ch.count; i++)
        if (ch.values[i] == v) return i;
    return -1;
}

// The chosen item into the profile; false when nothing changed.
static bool choose(const choice_def& ch, int item) {
    // An out-of-range item, or reselecting the current value, returns false, so no save and no
    // restart request follow; e.g. mgrid is at 64 and item 3 is picked.
    if (item < 0 || item >= ch.count || ch.values[item] == value_of(ch.key)) return false;
    if (ch.values[item] == ABSENT) kprofile_remove_key(ch.key, nullptr);
    else kprofile_set_int_value(ch.key, ch.values[item], nullptr);
    return true;
}

uint32_t prefs_toggle_color(bool on, const window_manager* wm) {
    return on ? widget_mix(wm->button_color, wm->selection_color, TOGGLE_ON_MIX) : wm->button_color;
}

// [SECTION] Captions

static void caption_of(app_prefs_control c, char* s, size_t n) {
    const char* name = brenix_get_string(find_def(controls, c)->text);
    const choice_def* ch = find_def(choices, c);
    // Non-choice controls get 0 and fall to the default case, their plain label.
    int32_t v = ch ? value_of(ch->key) : 0;
    switch (c) {
    case PREFS_AUTOSAVE:
        // A stored minute count of zero or less reads as off, like an absent key.
        if (v == ABSENT || v <= 0) snprintf(s, n, "%s: %s", name, wm_get_string(7));
        else snprintf(s, n, "%s %d %s", brenix_get_string(42), v, wm_get_string(42));
        break;
    case PREFS_MGRID:
        // With mgrid unset, the caption names the default item and shows the grid it stands for,
        // 64.
        if (v == ABSENT) snprintf(s, n, "%s = %s (%d)", name, wm_get_string(14), MGRID_DEFAULT);
        else snprintf(s, n, "%s = %d", name, v);
        break;
    case PREFS_SHOW_TIMELINE:
        snprintf(s, n, "%s = %s", name, wm_get_string(v == ABSENT ? 14 : v ? 4 : 5));
        break;
    case PREFS_LINENUM_OFFSET: snprintf(s, n, "%s %d", name, v == ABSENT ? 0 : v); break;
    // An unset tgrid_scale shows 1, matching the menu's first item, which holds ABSENT.
    case PREFS_TGRID:          snprintf(s, n, "%s = %d", name, v == ABSENT ? 1 : v); break;
    case PREFS_METRONOME:
        if (v == ABSENT || v == 0) snprintf(s, n, "%s", brenix_get_string(50));
        else snprintf(s, n, "%s %d%%", brenix_get_string(48), v);
        break;
    case PREFS_OCT_OFF: snprintf(s, n, "%s = %d", name, v == ABSENT ? 0 : v); break;
    // Channels are stored as 0..15 and shown as 1..16. An unset or out-of-range value shows the
    // catch-all text.
    case PREFS_PREVIEW_CH:
        if (v >= 0 && v <= 15) snprintf(s, n, "%s = %d", name, v + 1);
        else snprintf(s, n, "%s = %s", name, brenix_get_string(24));
        break;
    case PREFS_SYNC:
        // Values 3..6 are controllers, shown as 1..4. 0 and 2 have their own captions; any other
        // value shows the same caption as an absent key.
        if (v >= 3) snprintf(s, n, "%s: %d", name, v - 2);
        else snprintf(s, n, "%s: %s", name, brenix_get_string(v == 0 ? 23 : v == 2 ? 22 : 24));
        break;
    default: snprintf(s, n, "%s", text_of(find_def(controls, c)->text)); break;
    }
}

// Captions, menu marks and toggle colours of one page's controls.
static void refresh_controls(app_prefs_page* p, page_id page) {
    window_manager* wm = p->win->wm;
    for (const control_def& def : controls) {
        wm_window* b = p->controls[def.c];
        // Slots of controls on other pages, or whose window could not be made, are NULL and
        // skipped.
        if (def.page != page || !b) continue;
        if (const choice_def* ch = find_def(choices, def.c)) {
            char s[CAPTION_SIZE];
            caption_of(def.c, s, sizeof(s));
            button_set_text(b, s);
            // Plain MENU buttons change only their caption; the marked kind also moves the mark to
            // the stored item.
            if (def.k == MARKED_MENU) {
                int item = current_item(*ch);
                // Values outside the menu show as its "Any" or "Auto" item.
                if (item < 0 && def.c == PREFS_PREVIEW_CH) item = 16;
                if (item < 0 && def.c == PREFS_SYNC) item = 1;
                button_set_menu_val(b, item);
            }
        }
        // On when key presence differs from inverted; e.g. no_levels missing with inverted set
        // shows on.
        if (const toggle_def* t = find_def(toggles, def.c)) b->color = prefs_toggle_color(has_key(t->key) != t->inverted, wm);
    }
}

void prefs_main_refresh(app_prefs_page* p) { refresh_controls(p, MAIN); }
void prefs_modules_refresh(app_prefs_page* p) { refresh_controls(p, MODULES); }
void prefs_timeline_refresh(app_prefs_page* p) { refresh_controls(p, TIMELINE); }
void prefs_recording_refresh(app_prefs_page* p) { refresh_controls(p, RECORDING); }
// Controls only. prefs_midi_refresh calls this and then pushes the values into the engine.
void prefs_midi_refresh_controls(app_prefs_page* p) { refresh_controls(p, MIDI); }

// The page kind is told by its window's handler. The MIDI branch goes through prefs_midi_refresh,
// which also updates the running engine.
static void refresh_page(app_prefs_page* p) {
    wm_window* page = p->win;
    if (page->handler == prefs_main_handler) prefs_main_refresh(p);
    else if (page->handler == prefs_modules_handler) prefs_modules_refresh(p);
    else if (page->handler == prefs_timeline_handler) prefs_timeline_refresh(p);
    else if (page->handler == prefs_recording_handler) prefs_recording_refresh(p);
    else if (page->handler == prefs_midi_handler) prefs_midi_refresh(p);
}

void prefs_refresh_and_draw(app_prefs_page* p) {
    refresh_page(p);
    draw_window(p->win, p->win->wm);
}

// [SECTION] Actions

static void saved(bool restart, window_manager* wm) {
    // Every change is written at once. A restart only sets wm->prefs_restart_request here.
    kprofile_save(nullptr);
    if (restart) wm->prefs_restart_request = 1;
}

// Finds the toggle row that owns the clicked window and flips its key between absent and 1. The
// colour comes from the refresh that follows, not from this handler.
static int toggle_action(void* user_data, wm_window* win, window_manager* wm) {
    app_prefs_page* p = (app_prefs_page*)user_data;
    for (const toggle_def& t : toggles) {
        if (p->controls[t.c] != win) continue;
        if (has_key(t.key)) kprofile_remove_key(t.key, nullptr);
        else kprofile_set_int_value(t.key, 1, nullptr);
        saved(t.restart, wm);
    }
    prefs_refresh_and_draw(p);
    return 0;
}

static int menu_action(void* user_data, wm_window* win, window_manager* wm) {
    app_prefs_page* p = (app_prefs_page*)user_data;
    for (const choice_def& ch : choices)
        if (p->controls[ch.c] == win && choose(ch, win->action_result)) saved(ch.restart, wm);
    prefs_refresh_and_draw(p);
    return 0;
}

int prefs_main_store_template(const char* path, window_manager* wm) {
    // A NULL path or a file size of 0 is treated as not found. On success the profile is saved at
    // once, with no restart request.
    if (path && kfs_get_file_size(path) != 0) {
        kprofile_set_str_value("template", path, nullptr);
        kprofile_save(nullptr);
        return 0;
    }
    char text[8192];
    // The message, the path (empty when NULL) and a second line are joined into a fixed 8192-byte
    // buffer; snprintf cuts anything longer.
    snprintf(text, sizeof(text), "!%s:\n%s\n%s", wm_get_string(31), path ? path : "", wm_get_string(32));
    dialog(nullptr, text, wm_get_string(0), wm);
    return -1;
}

int prefs_main_set_template_handler(void*, wm_window*, window_manager* wm) {
    const char* path = fdialog(brenix_get_string(43), "brenix", ".brenix_song_l", nullptr, FDIALOG_FLAG_MUST_EXIST, wm);
    // The chooser demands an existing file. A NULL or empty answer means no choice was made, so
    // nothing is stored.
    if (!path || !path[0]) return 0;
    prefs_main_store_template(path, wm);
    return 0;
}

static int reset_template_action(void*, wm_window*, window_manager* wm) {
    kprofile_remove_key("template", nullptr);
    kprofile_save(nullptr);
    dialog(nullptr, brenix_get_string(416), wm_get_string(0), wm);
    return 0;
}

// The restart is the shell's: the next run starts with the settings removed and the session kept.
static int clear_action(void*, wm_window*, window_manager* wm) {
    // Any answer other than 0 from the confirmation leaves everything as it was.
    if (dialog(nullptr, brenix_get_string(417), wm_get_string(3), wm) != 0) return 0;
    clear_settings_on_restart = true;
    // The two bits are ORed atomically, so the other bits of wm->state are kept.
    __atomic_fetch_or(&wm->state, (uint8_t)(WM_STATE_EXIT | WM_STATE_RESTART), __ATOMIC_SEQ_CST);
    return 0;
}

static int log_action(void*, wm_window*, window_manager* wm) {
    edialog(nullptr, nullptr, wm);
    return 0;
}

static int visualizer_action(void*, wm_window*, window_manager* wm) {
    int32_t before = kprofile_get_int_value("visualizer_pars", VISUALIZER_DEFAULT, nullptr);
    uint32_t out = (uint32_t)before;
    // The dialog edits the copy in out; before keeps the stored parameters, or the default, for
    // comparison.
    int r = visualizer_dialog((uint32_t)before, &out, brenix_get_string(29), brenix_get_string(0), wm);
    int32_t after = (int32_t)out;
    // Result 0 stores only a real change, and result 2 removes the key, going back to the default.
    // Any other result, or 0 with no change, returns without saving.
    if (r == 0 && after != before) kprofile_set_int_value("visualizer_pars", after, nullptr);
    else if (r == 2) kprofile_remove_key("visualizer_pars", nullptr);
    else return 0;
    kprofile_save(nullptr);
    return 0;
}

// [SECTION] Spectrum analyser

// One menu of the dialog: its key, the value of items 1.. (item 0 "Auto" removes the key),
// their names (NULL: the number) and the default entry.
struct spectrum_menu {
    uint16_t    text;
    const char* key;
    int8_t      count;
    int32_t     values[8];
    const char* names[8];
    // Index into values of the entry marked (default) in the menu text; e.g. fft's 4 marks 2048.
    int8_t      def;
    bool        off_first;  // item 1 is "OFF"
};
// Menus in dialog order. A menu's item index is its value index plus 1, with item 0 being Auto.
static const spectrum_menu spectrum[] = {
    {31, "fft", 7, {128, 256, 512, 1024, 2048, 4096, 8192}, {}, 4, false},
    {32, "fftw", 6, {0, 1, 2, 3, 4, 5}, {"rectangular", "triangular", "sine", "Hann", "Blackman", "Nuttall"}, 2, false},
    {33, "fftsx", 6, {0, 64, 128, 256, 512, 1024}, {}, 4, true},
    {34, "fftsy", 5, {64, 128, 256, 512, 1024}, {}, 2, false},
};

static void spectrum_menu_text(const spectrum_menu& m, char* s, size_t n) {
    // The first line is the Auto item. The loop stops adding lines once len reaches the buffer
    // size.
    size_t len = (size_t)snprintf(s, n, "%s", wm_get_string(14));
    for (int i = 0; i < m.count && len < n; i++) {
        const char* dflt = i == m.def ? " (default)" : "";
        // With off_first, the first value's item shows the off text rather than its number, e.g.
        // fftsx's value 0.
        const char* name = m.off_first && i == 0 ? wm_get_string(7) : m.names[i];
        if (name) len += (size_t)snprintf(s + len, n - len, "\n%s%s", name, dflt);
        else len += (size_t)snprintf(s + len, n - len, "\n%d%s", m.values[i], dflt);
    }
}

// The reverse of the menu: the value at index i is item i + 1. An absent or unlisted value gives
// 0, Auto.
static int spectrum_item(const spectrum_menu& m) {
    int32_t v = value_of(m.key);
    for (int i = 0; i < m.count; i++)
        if (v != ABSENT && m.values[i] == v) return i + 1;
    return 0;
}

int prefs_modules_spectrum_handler(void*, wm_window*, window_manager* wm) {
    constexpr int N = (int)std::size(spectrum);
    char menus[N][256];
    // One entry more than there are menus, left zeroed after the last.
    dialog_item items[N + 1] = {};
    int before[N];
    for (int i = 0; i < N; i++) {
        spectrum_menu_text(spectrum[i], menus[i], sizeof(menus[i]));
        // Kept so the handler can tell afterwards which menus were changed.
        before[i] = spectrum_item(spectrum[i]);
        items[i] = {DIALOG_ITEM_POPUP, 0, spectrum[i].count, before[i], 0, (char*)brenix_get_string(spectrum[i].text),
                    menus[i], 0, 0, nullptr};
    }
    wm->opt_dialog_items = items;
    // A nonzero answer leaves the profile untouched.
    if (dialog(brenix_get_string(30), nullptr, wm_get_string(1), wm) != 0) return 0;
    bool changed = false;
    for (int i = 0; i < N; i++) {
        int item = items[i].value;
        // Unchanged or out-of-range items are skipped. For example, fft moved from Auto to item 5
        // stores values[4] = 2048.
        if (item == before[i] || item < 0 || item > spectrum[i].count) continue;
        if (item == 0) kprofile_remove_key(spectrum[i].key, nullptr);
        else kprofile_set_int_value(spectrum[i].key, spectrum[i].values[item - 1], nullptr);
        changed = true;
    }
    // Every spectrum key asks for a restart, and the profile is saved once however many menus
    // changed.
    if (changed) saved(true, wm);
    return 0;
}

// [SECTION] Pages

static wm_action_handler action_of(const control_def& def) {
    if (def.k == TOGGLE) return toggle_action;
    // MENU and MARKED_MENU both go to menu_action.
    if (def.k != ACTION) return menu_action;
    switch (def.c) {
    case PREFS_SET_TEMPLATE:   return prefs_main_set_template_handler;
    case PREFS_RESET_TEMPLATE: return reset_template_action;
    case PREFS_CLEAR:          return clear_action;
    case PREFS_LOG:            return log_action;
    case PREFS_VISUALIZER:     return visualizer_action;
    case PREFS_SPECTRUM:       return prefs_modules_spectrum_handler;
    default:                   return nullptr;  // "Additional options" does nothing
    }
}

// Item lists must line up with the values arrays by position. Autosave is off plus six minute
// counts: seven items, as in its choice row.
static const char* menu_of(app_prefs_control c, char* s, size_t n) {
    switch (c) {
    case PREFS_AUTOSAVE: {
        size_t len = (size_t)snprintf(s, n, "%s", wm_get_string(7));
        for (int m : {1, 2, 5, 10, 15, 20}) len += (size_t)snprintf(s + len, n - len, "\n%d %s", m, wm_get_string(42));
        return s;
    }
    // The first item stands for ABSENT; 16..128 follow as values 1..4.
    case PREFS_MGRID:          snprintf(s, n, "%s\n16\n32\n64\n128", wm_get_string(14)); return s;
    case PREFS_SHOW_TIMELINE:  return wm_get_string(120);
    case PREFS_LINENUM_OFFSET: return "0\n1";
    case PREFS_TGRID:          return "1\n2\n3\n4\n5\n6\n7\n8";
    case PREFS_METRONOME:      return brenix_get_string(49);
    // 0 is item 4, the ABSENT entry.
    case PREFS_OCT_OFF:        return "-4\n-3\n-2\n-1\n0\n+1\n+2\n+3\n+4";
    case PREFS_PREVIEW_CH:     snprintf(s, n, "%s\n%s", brenix_get_string(21), brenix_get_string(24)); return s;
    case PREFS_SYNC:
        snprintf(s, n, "%s\n%s\n%s\n%s\n%s\n%s\n%s", brenix_get_string(23), brenix_get_string(24), brenix_get_string(22),
                 brenix_get_string(15), brenix_get_string(16), brenix_get_string(17), brenix_get_string(18));
        return s;
    default: return nullptr;
    }
}

// The page's controls from row y0 on; returns the rows used.
static int build_controls(app_prefs_page* p, page_id page, int y0, window_manager* wm) {
    // A row is one text line plus the UI spacing; e.g. R = 20 and E = 4 put row 3 at y0 + 72.
    int E = wm->ui_space, R = wm->text_ysize, rows = 0;
    char menu[512];
    for (const control_def& def : controls) {
        if (def.page != page) continue;
        // Flags are set per button, ahead of its new_window; marked menus also get the mark flag.
        wm->opt_button_flags = BUTTON_FLAG_LEFT_ALIGN | (def.k == MARKED_MENU ? BUTTON_FLAG_MENU_MARK : 0);
        wm_window* b = new_window(text_of(def.text), 0, y0 + def.row * (R + E), 1, R, wm->button_color, p->win,
                                  button_handler, wm);
        p->controls[def.c] = b;
        // Counted even when the window could not be made, so the page keeps that row's space.
        rows = def.row + 1 > rows ? def.row + 1 : rows;
        if (!b) continue;
        // A LEFT and a RIGHT control split a row at 50 percent, with E/2 taken off the left one.
        // FULL controls span 0 to 100 percent.
        if (def.where == RIGHT) set_window_controller(b, 0, wm, WCTL_PERCENT, 50, WCTL_END);
        else set_window_controller(b, 0, wm, 0, WCTL_END);
        if (def.where == LEFT) set_window_controller(b, 2, wm, WCTL_PERCENT, 50, WCTL_SUB, E / 2, WCTL_END);
        else set_window_controller(b, 2, wm, WCTL_PERCENT, 100, WCTL_END);
        // menu is reused for every button; menu_of returns either it or a fixed string.
        if (def.k == MENU || def.k == MARKED_MENU) button_set_menu(b, menu_of(def.c, menu, sizeof(menu)));
        set_action_handler(b, action_of(def), p, wm);
    }
    return rows;
}

int prefs_page_event(wm_event* event, window_manager* wm, const char* who,
                     int (*create)(wm_window*, app_prefs_page*, window_manager*)) {
    // Answered first, without touching win->data.
    if (event->type == WM_EVT_GET_DATA_SIZE) return sizeof(app_prefs_page);
    wm_window* win = event->window;
    app_prefs_page* p = (app_prefs_page*)win->data;
    if (!p) return widget_no_data(event, wm);
    switch (event->type) {
    case WM_EVT_AFTER_CREATE:
        p->win = win;
        p->host = (wm_window*)win->host;
        // md stays NULL when the host check fails, and the MIDI code then leaves the engine alone.
        p->md = check_brenix_win(p->host, who);
        return create(win, p, wm);
    case WM_EVT_BEFORE_CLOSE:
    case WM_EVT_MOUSE_DOWN:
    case WM_EVT_MOUSE_MOVE:
    case WM_EVT_TOUCH_BEGIN:
    case WM_EVT_TOUCH_END:
    // Close and these pointer and touch events are answered 1, so they stop at the page.
    case WM_EVT_TOUCH_MOVE: return 1;
    default:                return prefs_page_default(event, wm);
    }
}

template <page_id PAGE>
static int create_page(wm_window*, app_prefs_page* p, window_manager* wm) {
    int rows = build_controls(p, PAGE, 0, wm);
    // Page height in pixels; e.g. Main's 7 rows at R + E = 24 give 168.
    wm->prefs_page_height = rows * (wm->text_ysize + wm->ui_space);
    refresh_page(p);
    return 1;
}

int prefs_main_handler(wm_event* event, window_manager* wm) {
    return prefs_page_event(event, wm, "prefs_main_handler", create_page<MAIN>);
}
int prefs_modules_handler(wm_event* event, window_manager* wm) {
    return prefs_page_event(event, wm, "prefs_modules_handler", create_page<MODULES>);
}
int prefs_timeline_handler(wm_event* event, window_manager* wm) {
    return prefs_page_event(event, wm, "prefs_timeline_handler", create_page<TIMELINE>);
}
int prefs_recording_handler(wm_event* event, window_manager* wm) {
    return prefs_page_event(event, wm, "prefs_recording_handler", create_page<RECORDING>);
}

// The MIDI page's controls below its selectors (app_prefs_midi.cpp).
int prefs_midi_build_controls(app_prefs_page* p, int y0, window_manager* wm) { return build_controls(p, MIDI, y0, wm); }

void app_prefs_open(wm_window* host) {
    if (!host) return;
    window_manager* wm = host->wm;
    // The sections are rebuilt on each open, with the engine's own sections placed between
    // Timeline and Recording.
    prefs_clear_sections(wm);
    const char* first[] = {brenix_get_string(7), brenix_get_string(8), brenix_get_string(9)};
    const wm_handler first_h[] = {prefs_main_handler, prefs_modules_handler, prefs_timeline_handler};
    prefs_add_sections(first, first_h, 3, wm);
    prefs_add_engine_sections(wm);
    const char* last[] = {brenix_get_string(10), brenix_get_string(11)};
    const wm_handler last_h[] = {prefs_recording_handler, prefs_midi_handler};
    prefs_add_sections(last, last_h, 2, wm);
    prefs_open(host, wm);
}
