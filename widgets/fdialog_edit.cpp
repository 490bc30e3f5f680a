// widgets/fdialog_edit.cpp: the file dialog's Edit menu, a small file manager on the name
// field's file and the current folder: delete, rename, cut, copy, paste, new folder and
// delete folder. The window: fdialog.cpp; record: fdialog.h.
//
// Each question is a modal dialog whose loop dispatches every window's events, so the file
// dialog may be closed while it waits: the operation holds the dialog window and its id and
// goes on only while is_same_window says it is still that window.
#include <cstring>
#include <iterator>

#include "base/kfs.h"
#include "base/kfs_find.h"
#include "base/klog.h"
#include "base/kmem.h"
#include "widgets/dialog.h"
#include "widgets/dialog_item.h"
#include "widgets/fdialog.h"
#include "widgets/text.h"
#include "widgets/wm_string.h"
#include "wm/wm_window.h"

// Texts of the Edit menu's items, in item order.
constexpr uint32_t EDIT_TEXTS[] = {18, 19, 21, 23, 26, 28, 29};

enum : int {
    EDIT_DELETE,
    EDIT_RENAME,
    EDIT_CUT,
    EDIT_COPY,
    EDIT_PASTE,
    EDIT_NEW_DIR,
    EDIT_DELETE_DIR,
    EDIT_COUNT,
};
static_assert(std::size(EDIT_TEXTS) == EDIT_COUNT);

// The dialog an operation works for, and whether it is still open.
struct edit_ctx {
    fdialog_data*   d;
    wm_window*      win;
    uint16_t        id;
    window_manager* wm;
    bool alive() const { return is_same_window(win, id); }
};

char* fdialog_edit_menu_text() {
    const char* t[EDIT_COUNT];
    for (int i = 0; i < EDIT_COUNT; i++) t[i] = wm_get_string(EDIT_TEXTS[i]);
    return fdialog_join({t[0], "\n", t[1], "\n", t[2], "\n", t[3], "\n", t[4], "\n", t[5], "\n", t[6]});
}

// A modal question or message; its answer, or -1 when it closed without one.
static int ask(const edit_ctx& c, const char* text, uint32_t buttons) {
    return text ? dialog_with_flags(nullptr, text, wm_get_string(buttons), 0, c.wm) : -1;
}

// A copy of the name field's text; an empty field is answered with "Please enter the file
// name" and gives null.
static char* field_name(const edit_ctx& c) {
    const char* t = text_get_text(c.d->name_field, c.wm);
    if (t && t[0]) return kmem_strdup(t);
    ask(c, wm_get_string(125), 0);
    return nullptr;
}

// A one-line form (title, starting text) answered with OK; the text typed, or null.
static char* ask_text(const edit_ctx& c, uint32_t title, const char* start) {
    char        empty[1] = "";
    char*       lent = start ? (char*)start : empty;
    dialog_item items[2] = {};
    items[0].type = DIALOG_ITEM_TXT;
    items[0].str_value = lent;
    items[0].flags = 0x1;  // the field has the focus
    c.wm->opt_dialog_items = items;
    int   r = dialog_with_flags(wm_get_string(title), nullptr, wm_get_string(1), 0, c.wm);
    char* typed = items[0].str_value != lent ? items[0].str_value : nullptr;  // the form's own copy
    if (r == 0 && typed && typed[0]) return typed;
    kmem_free(typed);
    return nullptr;
}

// [SECTION] Operations

static void edit_delete(const edit_ctx& c) {
    char* name = field_name(c);
    if (!name || !c.alive()) return kmem_free(name);
    char* question = fdialog_join({"!", wm_get_string(18), " ", name, "?"});
    int   answer = ask(c, question, 3);
    kmem_free(question);
    if (answer == 0 && c.alive()) {
        char* path = fdialog_make_path(c.d, name);
        klog_printf("Deleting file: %s\n", path ? path : "");
        int rv = path ? kfs_remove_file(path) : -1;
        klog_printf("Ret.val = %d\n", rv);
        kmem_free(path);
        fdialog_refresh(c.d);
    }
    kmem_free(name);
}

static void edit_rename(const edit_ctx& c) {
    char* name = field_name(c);
    char* typed = name && c.alive() ? ask_text(c, 20, name) : nullptr;
    char* fixed = typed && c.alive() && strcmp(typed, name) != 0 ? fdialog_fix_name(typed, c.d->mask) : nullptr;
    char* from = fixed && strcmp(fixed, name) != 0 ? fdialog_make_path(c.d, name) : nullptr;  // "a" for "a.wav" is no new name
    char* to = from ? fdialog_make_path(c.d, fixed) : nullptr;
    bool  go = to != nullptr;
    if (go && fdialog_path_exists(to)) go = dialog_overwrite(to, c.wm) == 0 && c.alive();
    if (go) {
        int rv = kfs_rename(from, to);
        if (rv != 0) klog_printf("fdialog: rename %s to %s: %d\n", from, to, rv);
        if (rv == 0) text_set_text(c.d->name_field, fixed, c.wm);
        fdialog_refresh(c.d);
    }
    kmem_free(to);
    kmem_free(from);
    kmem_free(fixed);
    kmem_free(typed);
    kmem_free(name);
}

static void edit_clip(const edit_ctx& c, uint8_t cut) {
    char* name = field_name(c);
    char* path = name && c.alive() ? fdialog_make_path(c.d, name) : nullptr;
    if (!path) return kmem_free(name);
    kmem_free(c.wm->fdialog_clip_path);
    kmem_free(c.wm->fdialog_clip_name);
    c.wm->fdialog_clip_path = path;
    c.wm->fdialog_clip_name = name;
    c.wm->fdialog_clip_cut = cut;
}

static void clear_clipboard(window_manager* wm) {
    kmem_free(wm->fdialog_clip_path);
    kmem_free(wm->fdialog_clip_name);
    wm->fdialog_clip_path = wm->fdialog_clip_name = nullptr;
    wm->fdialog_clip_cut = 0;
}

// The source of a Cut goes only after a whole copy: a full disk or a read error must not lose
// the file. A failed copy leaves no half file (kfs_copy_file makes none, so nothing at the
// target name is removed), keeps the clipboard and says why.
static void edit_paste(const edit_ctx& c) {
    window_manager* wm = c.wm;
    if (!wm->fdialog_clip_path || !wm->fdialog_clip_name) return;
    char* dir = fdialog_make_path(c.d, nullptr);
    char* target = dir ? fdialog_free_name(dir, wm->fdialog_clip_name) : nullptr;
    kmem_free(dir);
    int rv = target ? kfs_copy_file(target, wm->fdialog_clip_path) : -1;
    if (rv == 0) {
        if (wm->fdialog_clip_cut) {
            int removed = kfs_remove_file(wm->fdialog_clip_path);
            if (removed != 0) klog_printf("fdialog: the copy is made, but %s stays: %d\n", wm->fdialog_clip_path, removed);
        }
        clear_clipboard(wm);
    } else {
        klog_printf("fdialog: copying %s to %s failed\n", wm->fdialog_clip_path, target ? target : "(no free name)");
        char* msg = fdialog_join({"!", wm_get_string(31), ": ", wm_get_string(26), " ", wm->fdialog_clip_name, "\n",
                          wm->fdialog_clip_cut ? "The copy failed; the file stays where it was."
                                               : "The copy failed."});
        ask(c, msg, 0);
        kmem_free(msg);
    }
    kmem_free(target);
    if (c.alive()) fdialog_refresh(c.d);
}

static void edit_new_dir(const edit_ctx& c) {
    char* name = ask_text(c, 28, nullptr);
    char* path = name && c.alive() ? fdialog_make_path(c.d, name) : nullptr;
    if (path) {
        int rv = kfs_mkdir(path, 0777);
        if (rv != 0) klog_printf("fdialog: can't create %s\n", path);
        fdialog_refresh(c.d);
    }
    kmem_free(path);
    kmem_free(name);
}

// At a disk's top there is no folder of the dialog's to delete: nothing is asked.
static void edit_delete_dir(const edit_ctx& c) {
    const char* dir = c.d->dirs[c.d->disk];
    if (!dir || !dir[0]) return;
    size_t n = strlen(dir);
    while (n > 0 && dir[n - 1] == '/') n--;
    size_t start = n;
    while (start > 0 && dir[start - 1] != '/') start--;
    char component[FDIALOG_PROPS_TEXT + 1];
    size_t len = n - start < sizeof(component) - 1 ? n - start : sizeof(component) - 1;
    memcpy(component, dir + start, len);
    component[len] = 0;
    char* question = fdialog_join({"!", wm_get_string(29), " ", component, "\n", wm_get_string(30), "?"});
    int   answer = ask(c, question, 3);
    kmem_free(question);
    if (answer != 0 || !c.alive()) return;
    char* path = fdialog_make_path(c.d, nullptr);
    klog_printf("Deleting directory: %s\n", path ? path : "");
    int rv = path ? kfs_remove(path) : -1;
    klog_printf("Ret.val = %d\n", rv);
    kmem_free(path);
    if (rv == 0)
        fdialog_go_up(c.d);
    else
        fdialog_refresh(c.d);
}

void fdialog_edit(fdialog_data* d, int item) {
    if (!d || !d->win || item < 0 || item >= EDIT_COUNT) return;
    edit_ctx c = {d, d->win, d->win->id, d->win->wm};
    switch (item) {
    case EDIT_DELETE:     edit_delete(c); break;
    case EDIT_RENAME:     edit_rename(c); break;
    case EDIT_CUT:        edit_clip(c, 1); break;
    case EDIT_COPY:       edit_clip(c, 0); break;
    case EDIT_PASTE:      edit_paste(c); break;
    case EDIT_NEW_DIR:    edit_new_dir(c); break;
    case EDIT_DELETE_DIR: edit_delete_dir(c); break;
    }
    if (c.wm->fdialog_result) c.wm->fdialog_result[0] = 0;
}
