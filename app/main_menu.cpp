// app/main_menu.cpp: the main menu behind the top left button (fifteen items from "New
// project" to "Exit"), the about box and the brief instruction. Declarations: main_menu.h.
#include "app/main_menu.h"

#include <cstdio>
#include <cstring>

#include "app/app_hooks.h"
#include "app/brenix_main.h"
#include "app/brenix_stack.h"
#include "app/brenix_text.h"
#include "app/proj_cmds.h"
#include "app/proj_props.h"
#include "app/windows/app_prefs.h"
#include "app/net/module_preview.h"
#include "app/windows/theremin.h"
#include "modules/control/metamodule.h"
#include "app/tbar.h"
#include "base/desktop.h"
#include "base/kfs.h"
#include "base/kmem.h"
#include "base/undo.h"
#include "sound/kalmir_sound.h"
#include "widgets/button.h"
#include "widgets/dialog.h"
#include "widgets/wm_string.h"
#include "wm/wm_event.h"
#include "wm/wm_layout.h"
#include "wm/wm_status.h"
#include "wm/wm_window.h"

// Bytes for the about text, terminator included; snprintf cuts a longer text at this size.
constexpr int ABOUT_SIZE = 2048;

// [SECTION] Menu text

char* add_menu_item(char* menu, const char* item, int flags) {
    // Each item after the first starts a new line unless it is marked to share the last one; a
    // NULL or emptied menu gets no leading newline.
    bool newline = !(flags & MENU_ITEM_SAME_LINE) && menu && menu[0];
    size_t old_len = menu ? strlen(menu) : 0;
    // Room for the newline, the item, both suffixes " ..." and "@", and the terminator, whatever
    // the flags: "New" plus "Load" with MENU_ITEM_MORE asks 3+1+4+4+1+1 = 14 bytes and leaves
    // "New\nLoad ...".
    size_t len = old_len + (newline ? 1 : 0) + strlen(item) + 4 + 1 + 1;
    char* grown = menu ? (char*)kmem_resize(menu, len) : (char*)kmem_new(len, "add_menu_item");
    // On failure the caller gets its old text back, so this item is left out.
    if (!grown) return menu;
    snprintf(grown + old_len, len - old_len, "%s%s%s%s", newline ? "\n" : "", item,
             flags & MENU_ITEM_MORE ? " ..." : "", flags & MENU_ITEM_HIGHLIGHT ? "@" : "");
    return grown;
}

void make_main_menu(wm_window* main_win) {
    brenix_main_data* d = check_brenix_win(main_win, "make_main_menu");
    if (!d) return;
    char* m = d->menu_text;
    // The old text is reused by emptying it, so the first item gets no newline and the block only
    // grows.
    if (m) m[0] = 0;
    // Lines go in the order of the MAIN_MENU_ items, because the chosen line's number comes back
    // through main_menu_action as the item main_menu_op switches on.
    for (uint32_t id : {69u, 70u, 72u, 73u, 74u}) m = add_menu_item(m, brenix_get_string(id), 0);
    m = add_menu_item(m, brenix_get_string(75), MENU_ITEM_MORE);
    m = add_menu_item(m, brenix_get_string(90), 0);
    // Undo and redo: each one highlighted line of the arrow glyph and the word.
    m = add_menu_item(m, "\x15 ", 0);
    m = add_menu_item(m, brenix_get_string(92), MENU_ITEM_HIGHLIGHT | MENU_ITEM_SAME_LINE);
    m = add_menu_item(m, "\x16 ", 0);
    m = add_menu_item(m, brenix_get_string(91), MENU_ITEM_HIGHLIGHT | MENU_ITEM_SAME_LINE);
    bool toolbar_open = d->toolbar && !(d->toolbar->flags & WIN_FLAG_HIDDEN);
    // The toolbar line's text is picked when the menu is built: 94 while the toolbar shows, 93
    // while it is missing or hidden.
    m = add_menu_item(m, brenix_get_string(toolbar_open ? 94 : 93), 0);
    m = add_menu_item(m, brenix_get_string(96), 0);
    m = add_menu_item(m, wm_get_string(48), 0);
    m = add_menu_item(m, brenix_get_string(97), 0);
    m = add_menu_item(m, brenix_get_string(100), 0);
    m = add_menu_item(m, brenix_get_string(102), 0);
    // The block may have moved, so the stored pointer and the button both take the returned one.
    d->menu_text = m;
    if (d->menu_button) button_set_menu(d->menu_button, m);
}

// [SECTION] About box and brief instruction

static void about_box(brenix_main_data* d, window_manager* wm) {
    char* text = (char*)kmem_new(ABOUT_SIZE, "about_box");
    if (!text) return;
    // Without an engine or net the sample rate shows as 0.
    int rate = d->engine && d->engine->net ? d->engine->net->sample_rate : 0;
    snprintf(text, ABOUT_SIZE, "%s %s (%s %s)\n%s\n\n%s\n\n%s: %s\n32bit floating-point %d %s", BRENIX_NAME,
             BRENIX_VERSION, __DATE__, __TIME__, brenix_get_string(98), brenix_get_string(99), wm_get_string(86),
             kalmir_sound_get_driver_display_name(d->ss), rate, wm_get_string(43));
    // dialog hands back the user's answer (ask_exit reads it), so the box is done when it returns
    // and the text can be freed.
    dialog(nullptr, text, wm_get_string(8), wm);
    kmem_free(text);
}

void main_menu_open_manual(const char* section, wm_window* main_win) {
    if (!check_brenix_win(main_win, "main_menu_open_manual")) return;
    window_manager* wm = main_win->wm;
    const char* url = brenix_get_string(BRENIX_TEXT_MANUAL_URL);
    // The browser starts whether the page is there or not, and tells the user nothing.
    constexpr size_t SCHEME = sizeof("file://") - 1;
    const char* file = strncmp(url, "file://", SCHEME) == 0 ? url + SCHEME : nullptr;
    // A size of 0 stops here and names the path in the status line.
    if (file && kfs_get_file_size(file) == 0) {
        char text[512];
        snprintf(text, sizeof(text), brenix_get_string(BRENIX_TEXT_NO_MANUAL), file);
        show_status_message(text, 5, wm);
        return;
    }
    char full[512];
    // Without a section the format has no second %s, so the NULL argument is never read; the
    // address is cut at 511 characters.
    snprintf(full, sizeof(full), section ? "%s#%s" : "%s", url, section);
    open_url(wm, full);
}

static int instruction_action(void* user_data, wm_window* win, window_manager* wm) {
    wm_window* frame = (wm_window*)user_data;
    // Answer 1, the second button of text 435, opens the manual; every answer closes the
    // instruction.
    if (win->action_result == 1) main_menu_open_manual(nullptr, find_brenix_win(wm));
    // The frame is removed here, then the regions are recomputed and the whole screen redrawn so
    // none of it stays.
    remove_window(frame, wm);
    recalc_regions(wm);
    draw_window(wm->root, wm);
    return 0;
}

static void brief_instruction(window_manager* wm) {
    wm_window* frame = dialog_open(brenix_get_string(434), brenix_get_string(433), brenix_get_string(435),
                                   DIALOG_FLAG_SINGLE, wm);
    // The handler goes on the frame's first child; a frame without children gets none.
    if (!frame || !frame->children_count) return;
    set_action_handler(frame->children[0], instruction_action, frame, wm);
}

// [SECTION] Operations

static void ask_exit(window_manager* wm) {
    // Only answer 0, the first button of wm text 3, asks the window manager to quit.
    if (dialog(nullptr, brenix_get_string(415), wm_get_string(3), wm) == 0) wm_request_exit(wm);
}

void main_menu_op(wm_window* main_win, int item) {
    brenix_main_data* d = check_brenix_win(main_win, "main_menu_op");
    if (!d) return;
    window_manager* wm = main_win->wm;
    switch (item) {
    case MAIN_MENU_NEW:      new_proj(main_win); break;
    case MAIN_MENU_LOAD:     load_proj(main_win, 0); break;
    case MAIN_MENU_MERGE:    merge_proj(main_win); break;
    case MAIN_MENU_SAVE:     save_proj(0, main_win); break;
    case MAIN_MENU_SAVE_AS:  save_proj(1, main_win); break;
    case MAIN_MENU_EXPORT:   export_project(main_win); break;
    case MAIN_MENU_PROPS:    show_proj_props(main_win); break;
    case MAIN_MENU_UNDO:     if (d->engine) execute_undo(&d->engine->undo); break;
    case MAIN_MENU_REDO:     if (d->engine) execute_redo(&d->engine->undo); break;
    case MAIN_MENU_TOOLBAR:
        if (d->toolbar && !(d->toolbar->flags & WIN_FLAG_HIDDEN))
            tbar_close(main_win);
        else
            tbar_open(main_win);
        break;
    case MAIN_MENU_THEREMIN: theremin_open(main_win); break;
    case MAIN_MENU_PREFS:    app_prefs_open(main_win); break;
    case MAIN_MENU_ABOUT:    about_box(d, wm); break;
    case MAIN_MENU_HELP:     brief_instruction(wm); break;
    case MAIN_MENU_EXIT:     ask_exit(wm); break;
    // Any other number, MAIN_MENU_ITEMS included, returns without the redraw.
    default:                 return;
    }
    draw_window(wm->root, wm);
}

int main_menu_action(void* user_data, wm_window* button, window_manager*) {
    main_menu_op((wm_window*)user_data, button->action_result);
    return 0;
}
