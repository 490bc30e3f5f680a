// modules/module_panel.h: what every module panel shares: the panel window a module makes at
// MSYNTH_CMD_INIT and removes at MSYNTH_CMD_CLOSE, the check that a panel and its module
// outlived a modal call, relaxed reads of values the audio thread writes, the option menu
// (opt_menu), the guide painters (grids, the "Send the value to:" block) and the handler of the
// controller-output panels.
// Code: module_panel.cpp; the panels themselves: modules/<type>.cpp.
#pragma once
#include <atomic>
#include <cstdint>

#include "msynth/msynth.h"
#include "widgets/widget.h"
#include "wm/wm.h"
#include "wm/wm_window.h"

// [SECTION] Panel windows

// A module panel's window handler (the window manager's wm_handler shape).
typedef int (*module_panel_handler)(wm_event* evt, window_manager* wm);

// The window manager of the net's user interface: that of its host engine's application
// window; NULL for a net without one (no host, or a host without a window).
window_manager* module_panel_wm(msynth_net* net);
// The module's panel, made at MSYNTH_CMD_INIT when the net has a user interface: a hidden
// 10 x 10 window without a parent, in the theme colour color of the window manager, with the
// net as host. It becomes the module's GUI window with panel height 0 (the default) and *wm
// the window manager that draws it; the caller fills the window's data. NULL (and *wm NULL)
// without a user interface or when the window cannot be made.
wm_window* module_panel_new(uint32_t mod_num, const char* name, module_panel_handler handler,
                            window_manager** wm, msynth_net* net,
                            uint32_t window_manager::*color = &window_manager::color1);
// Removes the module's panel (when it has one and wm is set) and clears its GUI window. The
// application takes a panel out of its module window before it removes that window.
void       module_panel_remove(uint32_t mod_num, window_manager* wm, msynth_net* net);
// A pointer or touch event, which a panel keeps to itself rather than passing it on.
bool       module_panel_pointer_event(const wm_event* evt);

// What a panel keeps before a call that runs a nested event loop (a modal dialog, the file
// dialog, a popup menu): during it the user may close the panel, remove the module or load
// another project, and the window record and the module slot may be reused.
struct module_panel_ref {
    wm_window*     win;      // the panel
    uint16_t       win_id;   // its id when kept
    uint32_t       mod_num;
    msynth_net*    net;
    void*          data;     // the module's private data when kept
    msynth_handler handler;  // the module's handler when kept
};

module_panel_ref module_panel_keep(wm_window* win, uint32_t mod_num, msynth_net* net);
// True while the kept window is still the same window and slot mod_num still holds the same
// module (same handler, same private data). The window is asked first: while the panel
// lives its module has not been closed, so the net is still there to be asked.
bool module_panel_kept(const module_panel_ref* ref);

// A value the audio thread may write (controller variables, render state) as a panel reads
// it on the main thread; read each once and bound it before it indexes anything.
template <class T> inline T module_panel_read(const T& x) {
    return std::atomic_ref<T>(const_cast<T&>(x)).load(std::memory_order_relaxed);
}
// A byte the render reads (drawn waveforms, option bytes) as a panel writes it.
template <class T> inline void module_panel_write(T& x, T v) {
    std::atomic_ref<T>(x).store(v, std::memory_order_relaxed);
}

// [SECTION] Button row

// One button of a panel's top row; autorepeat for buttons held down (Smooth).
struct module_panel_button {
    const char*       caption;
    wm_action_handler action;
    wm_window**       slot;  // where the button is kept
    bool              autorepeat;
};
// The buttons side by side from the panel's top left, each as wide as its caption asks,
// ui_space apart, their actions called with user.
void module_panel_button_row(wm_window* win, const module_panel_button* buttons, int count, void* user,
                             window_manager* wm);

// [SECTION] Option menu

// One shown option menu: "\n"-separated lines "\x01" mark "\x01|" text, the mark the dot
// glyph (28) when the option is on, else a space.
struct opt_menu {
    char*      menu_text;     // kmem block; starts as "" in 256 bytes, grows as items come
    wm_window* owner_window;  // the popup opens at its screen position; not owned
};

// NULL when memory runs out.
opt_menu* opt_menu_new(wm_window* owner);
// Appends an item that is on for any non-zero state; a NULL menu does nothing.
void      opt_menu_add_item(opt_menu* menu, const char* text, uint8_t state);
// The same with module text number text_num (msynth_get_text).
void      opt_menu_add_text_item(opt_menu* menu, uint32_t text_num, uint8_t state);
// A line without the mark column: a command beside the options (the envelope menu's points).
void      opt_menu_add_command(opt_menu* menu, const char* text);
// Runs the modal popup "Options" at the owner; the chosen item (0 = the first added), or -1
// for a NULL menu or a popup closed without a choice.
int32_t   opt_menu_show(opt_menu* menu);
// The same with its own title at screen (x, y) (POPUP_AT_POINTER allowed).
int32_t   opt_menu_show_at(opt_menu* menu, const char* title, int x, int y);
void      opt_menu_remove(opt_menu* menu);  // NULL is ignored

// [SECTION] Painters (inside wbd_lock; window coordinates)

// Centre and quarter lines over the rectangle in "c_2" at opacity 64, the horizontal ones a
// width beyond both sides. Nothing for a NULL window or a side below one scrollbar size.
void module_draw_grid(int x, int y, int xsize, int ysize, wm_window* win);
// The curve editors' grid: centre lines at 130, diagonals at 128, quarter lines at 64.
void module_draw_curve_grid(int x, int y, int xsize, int ysize, wm_window* win);

constexpr uint32_t MODULE_OUT_CTL_COMPACT = 0x1;  // only the range, on one line

// Where a controller-output module sends its value and what range arrives there: target
// module number in net; target controller 0 none, 1..127 controller + 1, 128.. MIDI control
// change + 128; out min, out max and out offset on the event scale 0..0x8000. Values beyond
// the target's range show as red overflow marks.
void module_draw_out_ctl_info(int32_t target, msynth_net* net, int32_t target_ctl, int32_t out_min,
                              int32_t out_max, int32_t out_offset, int x, int y, uint32_t flags,
                              wm_window* win);
// A controller-output module's panel, drawn whole: filled with its colour, then the full block
// above at the top left for the first module in mod_num's output links that exists.
void module_draw_out_ctl_panel(uint32_t mod_num, msynth_net* net, int32_t target_ctl, int32_t out_min,
                               int32_t out_max, int32_t out_offset, wm_window* win);

// What a controller-output panel shows: target controller, out min, out max, out offset.
struct module_out_ctl {
    int32_t ctl, min, max, offset;
};

// The window handler of a controller-output panel without widgets (Pitch2Ctl, Velocity2Ctl):
// window data G holds data (the module's), mod_num (bound by the module's INIT, -1 until
// then), net and win; Out(g) reads what it shows from the module's controllers.
template <class G, module_out_ctl (*Out)(const G&)>
int module_out_ctl_gui_handler(wm_event* evt, window_manager* wm) {
    if (evt->type == WM_EVT_GET_DATA_SIZE) return (int)sizeof(G);
    wm_window* win = evt->window;
    G* g = win ? (G*)win->data : nullptr;
    if (!g) return widget_no_data(evt, wm);
    switch (evt->type) {
    case WM_EVT_AFTER_CREATE:
        g->win = win;
        g->net = (msynth_net*)win->host;
        g->mod_num = -1;
        return 1;
    case WM_EVT_DRAW: {
        if (!g->data || g->mod_num < 0) return 0;
        module_out_ctl o = Out(*g);
        module_draw_out_ctl_panel((uint32_t)g->mod_num, g->net, o.ctl, o.min, o.max, o.offset, win);
        return 1;
    }
    default: return module_panel_pointer_event(evt) ? 1 : 0;
    }
}
