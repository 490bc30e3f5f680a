// widgets/prefs_ui.cpp: the "Interface" page of the preferences window (prefs_ui_handler):
// eight rows of option buttons over the interface keys of the profile, the window-size and
// font dialogs, the two file-list toggles and the openers of the other preference windows.
// Every change is saved at once; all but the double click show after a restart.
//
// A menu button's action -> its item through the option's choose function (the profile) ->
// save, restart request -> prefs_ui_refresh reads the profile back into the captions.
// The item dialogs run a modal loop in which the page may be closed: it is refreshed only
// when it is still there.
#include "widgets/prefs_ui.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "base/kmem.h"
#include "base/kprofile.h"
#include "widgets/button.h"
#include "widgets/dialog.h"
#include "widgets/dialog_item.h"
#include "widgets/prefs.h"
#include "widgets/widget.h"
#include "widgets/wm_string.h"
#include "wm/wm_font.h"
#include "wm/wm_layout.h"
#include "wm/wm_window.h"

// Every row is one text line high plus one ui_space gap; ui_create sizes the page from this count.
constexpr int ROWS = 8;
constexpr int DOUBLE_CLICK_DEFAULT_MS = 200;
// Item i of the double-click menu stands for (i + 1) * 50 ms, so item 1 is 100 ms and item 9 is
// 500 ms; item 0 is "Auto".
constexpr int DOUBLE_CLICK_ITEMS = 9;           // 100, 150, ..., 500 ms after "Auto"
// Weight handed to widget_mix for a toggle whose key exists; a toggle without its key keeps the
// plain button colour.
constexpr int TOGGLE_ON_MIX = 176;              // of color_btn in a toggle that is on, the rest color_sel
constexpr int CAPTION_SIZE = 192;               // bytes of a caption
// Upper bound of both number items in the window-size dialog; the lower bound is 0.
constexpr int SIZE_LIMIT = 8000;                // pixels of the default window size

static const char* const lang_en = "English";   // each language named in its own words
static const char* const lang_ru = "Русский";

// LEFT and RIGHT share a row as two halves; FULL spans the whole width.
enum place : uint8_t { LEFT, RIGHT, FULL };

// One button of the page: its caption text (also its window's name, so a menu's title),
// row, place and whether it has a menu.
struct row_button {
    prefs_ui_button button;
    uint8_t         text;
    uint8_t         row;
    place           where;
    bool            menu;
};

// Entries are listed in screen order, not in prefs_ui_button order; each one is stored into
// buttons[] by its own button field, so the two orders may differ freely.
constexpr row_button layout[] = {
    {PREFS_UI_WINDOW, 70, 0, LEFT, false},      {PREFS_UI_SCALE, 78, 0, RIGHT, false},
    {PREFS_UI_ROTATION, 57, 1, LEFT, true},     {PREFS_UI_MAX_FPS, 56, 1, RIGHT, true},
    {PREFS_UI_THEME, 79, 2, LEFT, false},       {PREFS_UI_FONTS, 81, 2, RIGHT, false},
    {PREFS_UI_CONTROL, 63, 3, LEFT, true},      {PREFS_UI_ZOOM, 67, 3, RIGHT, true},
    {PREFS_UI_DOUBLE_CLICK, 62, 4, FULL, true},
    {PREFS_UI_KEYBOARD, 68, 5, LEFT, true},     {PREFS_UI_SHORTCUTS, 76, 5, RIGHT, false},
    {PREFS_UI_LANGUAGE, 85, 6, FULL, true},
    {PREFS_UI_NO_RECENT, 116, 7, LEFT, false},  {PREFS_UI_SHOW_HIDDEN, 117, 7, RIGHT, false},
};
// Guards against a button being added to the enum without a place on the page, which would leave
// its buttons[] slot empty.
static_assert(std::size(layout) == PREFS_UI_BUTTONS, "every button has its place");

// Fonts of the fonts dialog: key, caption text, default font.
struct font_key {
    const char* key;
    uint8_t     text;
    uint8_t     def;
};
// The number in the profile is a font index; the dialog shows it one higher because item 0 of its
// menu is "Auto".
constexpr font_key font_keys[] = {{"font_b", 83, 1}, {"font_mm", 82, 0}, {"font_s", 84, 0}};

static prefs_ui_data* data_of(wm_window* win) {
    // Checking the handler lets prefs_ui_refresh and refresh_page be called with any window and
    // ignore those that are not this page.
    return win && win->handler == prefs_ui_handler ? (prefs_ui_data*)win->data : nullptr;
}

// [SECTION] Profile keys

static bool has_key(const char* key) { return kprofile_get_str_value(key, nullptr, nullptr) != nullptr; }
// The setters only change the profile in memory; each action decides separately whether to call
// kprofile_save.
static void set_key(const char* key, int value) { kprofile_set_int_value(key, value, nullptr); }
static void remove_key(const char* key) { kprofile_remove_key(key, nullptr); }

// A stored font number, or the default when it names no font (as the window manager reads it).
static int font_of(const font_key& f) {
    // An index outside 0..WM_FONTS-1 falls back to the default, so a stored 99 behaves like no key
    // at all.
    int n = kprofile_get_int_value(f.key, f.def, nullptr);
    return n >= 0 && n < WM_FONTS ? n : f.def;
}

// [SECTION] Menu choices: the chosen item into the profile; true when it was stored

static bool choose_max_fps(int item, window_manager*) {
    // Item 0 is "Auto": the key is removed instead of being stored, so the window manager's own
    // limit applies.
    if (item == 0) {
        remove_key("maxfps");
        return true;
    }
    // Menu items are shifted by one against PREFS_UI_RATES; item 3 stores PREFS_UI_RATES[2], which
    // is 10.
    if (item < 1 || item > (int)std::size(PREFS_UI_RATES)) return false;
    set_key("maxfps", PREFS_UI_RATES[item - 1]);
    return true;
}

static bool choose_rotation(int item, window_manager*) {
    // The rotation menu has no "Auto" item: item n means n * 90 degrees. Choosing the angle
    // already stored returns false, so no restart is requested; with 180 stored, item 2 changes
    // nothing.
    if (item < 0 || item > 3 || item * 90 == kprofile_get_int_value("rotate", 0, nullptr)) return false;
    // Zero degrees is stored as an absent key rather than as 0.
    if (item == 0)
        remove_key("rotate");
    else
        set_key("rotate", item * 90);
    return true;
}

// A three-way setting kept in two keys: "Auto" removes both, the others set one, remove the other.
static bool choose_pair(int item, const char* first, const char* second) {
    switch (item) {
    // With both keys absent, prefs_ui_refresh shows "Auto", item 0.
    case 0: remove_key(first); remove_key(second); return true;
    case 1: set_key(first, 1); remove_key(second); return true;
    case 2: set_key(second, 1); remove_key(first); return true;
    default: return false;
    }
}

static bool choose_control(int item, window_manager*) { return choose_pair(item, "touchcontrol", "pencontrol"); }
static bool choose_keyboard(int item, window_manager*) { return choose_pair(item, "show_virt_kbd", "hide_virt_kbd"); }

static bool choose_zoom(int item, window_manager*) {
    // The three items map onto one key: item 1 stores 1, item 2 stores 0, and "Auto" removes the
    // key; prefs_ui_refresh reads the values back in the same order.
    switch (item) {
    case 0: remove_key("zoombtns"); return true;
    case 1: set_key("zoombtns", 1); return true;
    case 2: set_key("zoombtns", 0); return true;
    default: return false;
    }
}

// Applied at once as well as stored.
static bool choose_double_click(int item, window_manager* wm) {
    // "Auto" also sets the running window manager back to 200 ms, so the change takes effect
    // without a restart.
    if (item == 0) {
        remove_key("doubleclick");
        wm->doubleclick_time = DOUBLE_CLICK_DEFAULT_MS;
        return true;
    }
    if (item < 1 || item > DOUBLE_CLICK_ITEMS) return false;
    // The profile gets the same number as the running window manager: item 4 gives 250 ms.
    wm->doubleclick_time = (item + 1) * 50;
    set_key("doubleclick", wm->doubleclick_time);
    return true;
}

static bool choose_language(int item, window_manager*) {
    switch (item) {
    case 0: remove_key("locale_lang"); return true;
    case 1: kprofile_set_str_value("locale_lang", "en_US", nullptr); return true;
    case 2: kprofile_set_str_value("locale_lang", "ru_RU", nullptr); return true;
    default: return false;
    }
}

struct menu_option {
    prefs_ui_button button;
    bool            (*choose)(int item, window_manager* wm);
    // menu_action saves the profile for these options whatever choose returned, and for no other
    // option asks for a restart.
    bool            at_once;  // applied now: no restart, and saved even when the menu was cancelled
};

constexpr menu_option menu_options[] = {
    {PREFS_UI_MAX_FPS, choose_max_fps, false},   {PREFS_UI_ROTATION, choose_rotation, false},
    {PREFS_UI_CONTROL, choose_control, false},   {PREFS_UI_ZOOM, choose_zoom, false},
    {PREFS_UI_DOUBLE_CLICK, choose_double_click, true},
    {PREFS_UI_KEYBOARD, choose_keyboard, false}, {PREFS_UI_LANGUAGE, choose_language, false},
};

// The items of a menu button into buf.
static const char* menu_text(prefs_ui_button b, char* buf, size_t size) {
    // String 14 is the "Auto" caption shared by most menus and captions on this page.
    const char* automatic = wm_get_string(14);
    switch (b) {
    // Rotation has no "Auto" entry, so its items are exactly the four angles with item n being n *
    // 90.
    case PREFS_UI_ROTATION: return "0\n90\n180\n270";
    case PREFS_UI_MAX_FPS: {
        // n holds the total length snprintf reports, so once it reaches size every later call gets
        // size 0 and writes nothing; an item list that is too long ends cut off instead of
        // overflowing.
        size_t n = (size_t)snprintf(buf, size, "%s", automatic);
        for (int r : PREFS_UI_RATES) n += (size_t)snprintf(buf + n, n < size ? size - n : 0, "\n%d", r);
        return buf;
    }
    case PREFS_UI_DOUBLE_CLICK: {
        size_t n = (size_t)snprintf(buf, size, "%s", automatic);
        for (int i = 1; i <= DOUBLE_CLICK_ITEMS; i++)
            n += (size_t)snprintf(buf + n, n < size ? size - n : 0, "\n%d", (i + 1) * 50);
        return buf;
    }
    case PREFS_UI_CONTROL:  return wm_get_string(121);
    case PREFS_UI_ZOOM:     return wm_get_string(120);
    case PREFS_UI_KEYBOARD: return wm_get_string(119);
    // Item order "Auto", English, Russian matches choose_language's 0, 1, 2.
    case PREFS_UI_LANGUAGE: snprintf(buf, size, "%s\n%s\n%s", automatic, lang_en, lang_ru); return buf;
    default:                return nullptr;
    }
}

// [SECTION] Captions

static void show(prefs_ui_data* d, prefs_ui_button b, const char* caption, int item) {
    button_set_text(d->buttons[b], caption);
    // The menu value marks the current item; -1, used for a stored value that is not on the menu,
    // marks none.
    button_set_menu_val(d->buttons[b], item);
}

static void refresh_max_fps(prefs_ui_data* d, window_manager* wm) {
    int fps = kprofile_get_int_value("maxfps", 0, nullptr), item = 0;
    // With no key, or with 0 or less, the caption shows the rate the window manager is running at
    // and marks "Auto".
    if (fps <= 0) {
        fps = wm->max_fps;
    } else {
        // A stored rate missing from PREFS_UI_RATES, such as 35, is shown by its number with no
        // item marked.
        item = -1;
        for (size_t i = 0; i < std::size(PREFS_UI_RATES); i++)
            if (PREFS_UI_RATES[i] == fps) item = (int)i + 1;
    }
    char s[CAPTION_SIZE];
    snprintf(s, sizeof(s), "%s = %d", wm_get_string(56), fps);
    show(d, PREFS_UI_MAX_FPS, s, item);
}

static void refresh_rotation(prefs_ui_data* d) {
    int  angle = kprofile_get_int_value("rotate", 0, nullptr);
    char s[CAPTION_SIZE];
    snprintf(s, sizeof(s), "%s = %d", wm_get_string(57), angle);
    // Integer division picks the item, so 270 marks item 3; an angle that is not a multiple of 90
    // marks the item below it.
    show(d, PREFS_UI_ROTATION, s, angle / 90);
}

// "name = value" for a choice among texts: the value's text and its item.
static void show_choice(prefs_ui_data* d, prefs_ui_button b, int name, const char* value, int item) {
    char s[CAPTION_SIZE];
    snprintf(s, sizeof(s), "%s = %s", wm_get_string(name), value);
    show(d, b, s, item);
}

static void refresh_double_click(prefs_ui_data* d, window_manager* wm) {
    char s[CAPTION_SIZE];
    // Without the key, the caption shows the time the window manager is actually using, in
    // parentheses after "Auto".
    if (!has_key("doubleclick")) {
        snprintf(s, sizeof(s), "%s = %s (%d%s)", wm_get_string(62), wm_get_string(14), wm->doubleclick_time,
                 wm_get_string(40));
        show(d, PREFS_UI_DOUBLE_CLICK, s, 0);
        return;
    }
    int ms = kprofile_get_int_value("doubleclick", DOUBLE_CLICK_DEFAULT_MS, nullptr);
    snprintf(s, sizeof(s), "%s = %d%s", wm_get_string(62), ms, wm_get_string(40));
    // The inverse of choose_double_click: 300 ms gives (300 - 100) / 50 + 1 = 5, and 5 * 50 + 50 =
    // 300. Values under 100 mark no item.
    show(d, PREFS_UI_DOUBLE_CLICK, s, ms < 100 ? -1 : (ms - 100) / 50 + 1);
}

static void refresh_toggle(prefs_ui_data* d, prefs_ui_button b, const char* key, window_manager* wm) {
    // A button that was not created stays null in buttons[] and is skipped here.
    if (wm_window* w = d->buttons[b])
        w->color = has_key(key) ? widget_mix(wm->button_color, wm->selection_color, TOGGLE_ON_MIX) : wm->button_color;
}

void prefs_ui_refresh(wm_window* page) {
    prefs_ui_data* d = data_of(page);
    if (!d) return;
    window_manager* wm = page->wm;
    refresh_max_fps(d, wm);
    refresh_rotation(d);
    // The later key wins, as the window manager reads them at start.
    if (has_key("pencontrol"))
        show_choice(d, PREFS_UI_CONTROL, 63, wm_get_string(65), 2);
    else if (has_key("touchcontrol"))
        show_choice(d, PREFS_UI_CONTROL, 63, wm_get_string(64), 1);
    else
        show_choice(d, PREFS_UI_CONTROL, 63, wm_get_string(14), 0);
    // -1 as the default stands for a missing key, which shows as "Auto".
    int zoom = kprofile_get_int_value("zoombtns", -1, nullptr);
    if (zoom == 1 || zoom == 0)
        show_choice(d, PREFS_UI_ZOOM, 67, wm_get_string(zoom ? 4 : 5), zoom ? 1 : 2);
    else
        show_choice(d, PREFS_UI_ZOOM, 67, wm_get_string(14), 0);
    refresh_double_click(d, wm);
    if (has_key("hide_virt_kbd"))
        show_choice(d, PREFS_UI_KEYBOARD, 68, wm_get_string(7), 2);
    else if (has_key("show_virt_kbd"))
        show_choice(d, PREFS_UI_KEYBOARD, 68, wm_get_string(6), 1);
    else
        show_choice(d, PREFS_UI_KEYBOARD, 68, wm_get_string(14), 0);
    // The empty default lets strstr run when the key is absent; both tests then fail and "Auto" is
    // shown.
    const char* lang = kprofile_get_str_value("locale_lang", "", nullptr);
    // Matches anywhere in the value, so any locale string containing "ru_" counts as Russian;
    // Russian is tested first.
    if (strstr(lang, "ru_"))
        show_choice(d, PREFS_UI_LANGUAGE, 85, lang_ru, 2);
    else if (strstr(lang, "en_"))
        show_choice(d, PREFS_UI_LANGUAGE, 85, lang_en, 1);
    else
        show_choice(d, PREFS_UI_LANGUAGE, 85, wm_get_string(14), 0);
    refresh_toggle(d, PREFS_UI_NO_RECENT, "nofrecent", wm);
    refresh_toggle(d, PREFS_UI_SHOW_HIDDEN, "showhf", wm);
}

// The page refreshed and drawn, when it is still the window whose id the caller read.
static void refresh_page(wm_window* page, uint16_t id, window_manager* wm) {
    // page may point to a window that has closed or been reused during a modal dialog; the id read
    // before the dialog tells them apart.
    if (!is_same_window(page, id)) return;
    prefs_ui_refresh(page);
    draw_window(page, wm);
}

// [SECTION] Actions

static void changed_for_restart(window_manager* wm) {
    // The flag for the preferences window and the save go together, so a restart-only change is
    // never left unsaved.
    wm->prefs_restart_request = 1;
    kprofile_save(nullptr);
}

// A menu button's chosen item (the button's action result) into the profile.
static int menu_action(void* user_data, wm_window* win, window_manager* wm) {
    prefs_ui_data* d = (prefs_ui_data*)user_data;
    // Every menu button shares this handler; the option to use is found by comparing windows.
    for (const menu_option& o : menu_options) {
        if (d->buttons[o.button] != win) continue;
        // action_result is the menu item the button reports, whatever the user picked or
        // cancelled; choose rejects items out of range.
        bool stored = o.choose(win->action_result, wm);
        if (o.at_once)
            kprofile_save(nullptr);
        else if (stored)
            changed_for_restart(wm);
    }
    // The id is read from the page itself at this point, not before a dialog.
    refresh_page(d->win, d->win->id, wm);
    return 0;
}

static int toggle_action(void* user_data, wm_window* win, window_manager* wm) {
    prefs_ui_data* d = (prefs_ui_data*)user_data;
    // Only the two toggle buttons use this handler, so any window other than the recent-files
    // button means the hidden-files key.
    const char*    key = win == d->buttons[PREFS_UI_NO_RECENT] ? "nofrecent" : "showhf";
    if (has_key(key))
        remove_key(key);
    else
        set_key(key, 1);
    // Saved without a restart request.
    kprofile_save(nullptr);
    refresh_page(d->win, d->win->id, wm);
    return 0;
}

// The three opened windows are separate from this page; nothing here is refreshed afterwards.
static int open_action(void* user_data, wm_window* win, window_manager* wm) {
    prefs_ui_data* d = (prefs_ui_data*)user_data;
    if (win == d->buttons[PREFS_UI_SCALE])
        prefs_ui_scale_open(wm);
    else if (win == d->buttons[PREFS_UI_THEME])
        prefs_color_theme_open(wm);
    else if (win == d->buttons[PREFS_UI_SHORTCUTS])
        prefs_shortcuts_open(wm);
    return 0;
}

int prefs_ui_window_params_action(void* user_data, wm_window*, window_manager* wm) {
    prefs_ui_data* d = (prefs_ui_data*)user_data;
    // page and its id are taken before the dialog, because the modal loop may close the page while
    // it runs.
    wm_window*     page = d->win;
    uint16_t       id = page->id;
    // With no stored size, the dialog starts from the current real window size.
    int            xsize = kprofile_get_int_value("width", wm->real_window_xsize, nullptr);
    int            ysize = kprofile_get_int_value("height", wm->real_window_ysize, nullptr);
    int            full = has_key("fullscreen") ? 1 : 0;
    // The dialog reads this array, ended by the empty item, through wm->opt_dialog_items; items
    // must stay alive until dialog returns.
    dialog_item    items[] = {
        {DIALOG_ITEM_LABEL, 0, 0, 0, 0, (char*)wm_get_string(71), nullptr, 0, 0, nullptr},
        {DIALOG_ITEM_NUM, 0, SIZE_LIMIT, xsize, 0, nullptr, nullptr, 0, 0, nullptr},
        {DIALOG_ITEM_LABEL, 0, 0, 0, 0, (char*)wm_get_string(72), nullptr, 0, 0, nullptr},
        {DIALOG_ITEM_NUM, 0, SIZE_LIMIT, ysize, 0, nullptr, nullptr, 0, 0, nullptr},
        {DIALOG_ITEM_POPUP, 0, 1, full, 0, (char*)wm_get_string(73), wm_get_string(118), 0, 0, nullptr},
        {},
    };
    wm->opt_dialog_items = items;
    // A dialog result of 0 is treated as OK; any other result leaves the profile unchanged.
    bool ok = dialog(wm_get_string(70), nullptr, wm_get_string(1), wm) == 0;
    bool changed = false;
    // Width and height are stored together once either one differs, so editing only the width also
    // pins the height.
    if (ok && (items[1].value != xsize || items[3].value != ysize)) {
        set_key("width", items[1].value);
        set_key("height", items[3].value);
        changed = true;
    }
    // The popup's value is compared with the fullscreen state read before the dialog; 0 removes
    // the key rather than storing 0.
    if (ok && items[4].value != full) {
        if (items[4].value)
            set_key("fullscreen", 1);
        else
            remove_key("fullscreen");
        changed = true;
    }
    if (changed) changed_for_restart(wm);
    refresh_page(page, id, wm);
    return 0;
}

int prefs_ui_fonts_handler(void* user_data, wm_window*, window_manager* wm) {
    prefs_ui_data* d = (prefs_ui_data*)user_data;
    wm_window*     page = d->win;
    uint16_t       id = page->id;
    const char*    automatic = wm_get_string(14);
    // One byte for each "\n" that goes in front of a name, plus one for the closing nul after
    // "Auto", so strcpy and strcat fit exactly.
    uint64_t       size = strlen(automatic) + 1;
    for (const char* name : wm_font_names) size += strlen(name) + 1;
    char* menu = (char*)kmem_new(size, "prefs_ui_fonts_handler");
    // If allocation fails, the dialog is not shown.
    if (!menu) return 0;
    strcpy(menu, automatic);
    for (const char* name : wm_font_names) {
        strcat(menu, "\n");
        strcat(menu, name);
    }
    dialog_item items[std::size(font_keys) + 1] = {};
    int         before[std::size(font_keys)];
    for (size_t i = 0; i < std::size(font_keys); i++) {
        // Popup values count "Auto" as 0, so font n appears as n + 1.
        before[i] = font_of(font_keys[i]) + 1;
        items[i] = {DIALOG_ITEM_POPUP, 0, WM_FONTS, before[i], 0, (char*)wm_get_string(font_keys[i].text), menu,
                    0, 0, nullptr};
    }
    wm->opt_dialog_items = items;
    bool ok = dialog(wm_get_string(81), nullptr, wm_get_string(1), wm) == 0;
    bool changed = false;
    // The loop body runs only after OK; on cancel, menu is still freed below.
    for (size_t i = 0; ok && i < std::size(font_keys); i++) {
        if (items[i].value == before[i]) continue;
        int font = items[i].value - 1;
        // Picking "Auto" (value 0, font -1) or the default font removes the key. For font_b, with
        // default 1, picking item 2 removes it, and picking item 4 stores 3.
        if (font < 0 || font == font_keys[i].def)
            remove_key(font_keys[i].key);
        else
            set_key(font_keys[i].key, font);
        changed = true;
    }
    // The menu text is freed only after the dialog has returned, because the popup items point
    // into it.
    kmem_free(menu);
    if (changed) changed_for_restart(wm);
    refresh_page(page, id, wm);
    return 0;
}

static wm_action_handler action_of(prefs_ui_button b, bool menu) {
    // Every menu button gets menu_action, whatever its kind; the switch covers only plain buttons.
    if (menu) return menu_action;
    switch (b) {
    case PREFS_UI_WINDOW:      return prefs_ui_window_params_action;
    case PREFS_UI_FONTS:       return prefs_ui_fonts_handler;
    case PREFS_UI_NO_RECENT:
    case PREFS_UI_SHOW_HIDDEN: return toggle_action;
    // The scale, theme and shortcuts buttons reach this case; open_action does nothing for any
    // other window.
    default:                   return open_action;
    }
}

// [SECTION] The page

static void place_button(wm_window* b, place where, window_manager* wm) {
    // RIGHT buttons get controller 0 at 50 percent; the other places get 0.
    if (where == RIGHT)
        set_window_controller(b, 0, wm, WCTL_PERCENT, 50, WCTL_END);
    else
        set_window_controller(b, 0, wm, 0, WCTL_END);
    // LEFT buttons get controller 2 at 50 percent less ui_margin; RIGHT and FULL get 100 percent.
    if (where == LEFT)
        set_window_controller(b, 2, wm, WCTL_PERCENT, 50, WCTL_SUB, wm->ui_margin, WCTL_END);
    else
        set_window_controller(b, 2, wm, WCTL_PERCENT, 100, WCTL_END);
}

static int ui_create(wm_window* page, prefs_ui_data* d, window_manager* wm) {
    d->win = page;
    // Row r starts at r * (E + R) and is R tall, so the gap E lies between rows.
    int  E = wm->ui_space, R = wm->text_ysize;
    char menu[CAPTION_SIZE];
    for (const row_button& r : layout) {
        // Set anew before each button, so only menu buttons carry the menu mark.
        wm->opt_button_flags = BUTTON_FLAG_LEFT_ALIGN | (r.menu ? BUTTON_FLAG_MENU_MARK : 0);
        // The width of 1 is only a starting value; place_button's controllers set the horizontal
        // extent.
        wm_window* b = new_window(wm_get_string(r.text), 0, r.row * (E + R), 1, R, wm->button_color, page,
                                  button_handler, wm);
        d->buttons[r.button] = b;
        // A failed window leaves a null in buttons[] and gets no placement, menu or action.
        if (!b) continue;
        place_button(b, r.where, wm);
        if (r.menu) button_set_menu(b, menu_text(r.button, menu, sizeof(menu)));
        set_action_handler(b, action_of(r.button, r.menu), d, wm);
    }
    // The same pitch as the rows: with text_ysize 20 and ui_space 4, 8 * 20 + 8 * 4 = 192.
    wm->prefs_page_height = ROWS * R + ROWS * E;
    // Captions are filled from the profile as soon as the buttons exist, before the page is first
    // drawn.
    prefs_ui_refresh(page);
    return 1;
}

int prefs_ui_handler(wm_event* event, window_manager* wm) {
    // Answered before data is read, since the window manager asks for the record's size before the
    // record exists.
    if (event->type == WM_EVT_GET_DATA_SIZE) return sizeof(prefs_ui_data);
    wm_window*     win = event->window;
    prefs_ui_data* d = (prefs_ui_data*)win->data;
    if (!d) return widget_no_data(event, wm);
    switch (event->type) {
    case WM_EVT_AFTER_CREATE: return ui_create(win, d, wm);
    default:                  return prefs_page_default(event, wm);
    }
}
