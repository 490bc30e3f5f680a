// modules/msynth_submod.h: the sub-module slot: a window inside a module's panel that chooses,
// loads, saves and deletes the type of the module's sub-modules (identical modules in the
// module's msynth_brenix container) and sets their controllers; its type list popup.
// Code: msynth_submod.cpp.
#pragma once
#include <cstdint>

#include "engine/msynth_brenix.h"
#include "wm/wm.h"

// The slot window's private data.
struct msynth_submod {
    wm_window*      window;
    msynth_net*     net;             // the owner module's net (the window's host)
    int32_t         module;          // the owner module; -1 until bound
    int32_t         count;           // identical sub-modules to make
    int32_t         engine_flags;    // extra flags of the nested engine
    msynth_brenix** holder;          // the owner's container pointer; NULL until bound
    wm_window*      name_button;
    wm_window*      ctl_scrollbar;   // "submod ctl"
    wm_window*      value_scrollbar; // "submod ctl value"
    wm_window*      list_popup;      // the type list's frame, kept hidden between uses
};

// The type list window's private data.
struct msynth_submod_list {
    wm_window*  window;
    msynth_net* host;
    wm_window*  list;
    wm_window*  buttons[5];  // OK, Cancel, Load, Save, Delete
};

// Choices the type list hands to its action handler: >= 0 an index of brenix_effect_types.
enum : int32_t {
    MSYNTH_SUBMOD_LOAD   = -1,
    MSYNTH_SUBMOD_SAVE   = -2,
    MSYNTH_SUBMOD_DELETE = -3,
};
// Action results the slot window hands to its owner.
enum : int32_t {
    MSYNTH_SUBMOD_REPLACED   = -1,  // replaced, loaded or deleted
    MSYNTH_SUBMOD_CTL_SENT   = 4,
    MSYNTH_SUBMOD_CTL_CHOSEN = 6,
};
// msynth_submod_reinit flags.
enum : uint32_t {
    MSYNTH_SUBMOD_NAME      = 0x1,
    MSYNTH_SUBMOD_CTL_LIST  = 0x2,
    MSYNTH_SUBMOD_CTL_VALUE = 0x4,
    MSYNTH_SUBMOD_ALL       = 0xFFFFFFFF,
};

// Binds a slot window to its owner (ignored for any other window). The owner needs
// MSYNTH_FLAG_MUTEX: without it the slot refuses every operation.
void    msynth_submod_set_owner(wm_window* win, int mod_num, int count, int engine_flags, msynth_brenix** holder);
// msynth_submod_reinit for a slot window, else 0.
int32_t msynth_submod_refresh(wm_window* win, uint32_t flags, int mod_num);
// Shows anew the name, controller list and/or value (flags) of the first sub-module, the
// value slider following sub-module mod_num (1 = the first). Child windows whose
// visibility changed (the caller then recomputes the regions).
int32_t msynth_submod_reinit(wm_window* win, uint32_t flags, int mod_num);
// The selected controller (0-based), or -1 for another window.
int32_t msynth_submod_get_ctl(wm_window* win);
// Selects a controller and shows its value; the reinit result, or -1 for another window.
int32_t msynth_submod_set_ctl(wm_window* win, int32_t ctl);

int msynth_submod_handler(wm_event* evt, window_manager* wm);
int msynth_submod_name_handler(void* user_data, wm_window* win, window_manager* wm);
int msynth_submod_ctl_handler(void* user_data, wm_window* win, window_manager* wm);
int msynth_submod_ctl_value_handler(void* user_data, wm_window* win, window_manager* wm);
int msynth_submod_list_handler(wm_event* evt, window_manager* wm);
int msynth_submod_list_event_handler(void* user_data, wm_window* win, window_manager* wm);
int msynth_submod_list_select_handler(void* user_data, wm_window* win, window_manager* wm);
int msynth_submod_list_close_handler(void* user_data, wm_window* win, window_manager* wm);
int msynth_submod_list_load_handler(void* user_data, wm_window* win, window_manager* wm);
int msynth_submod_list_save_handler(void* user_data, wm_window* win, window_manager* wm);
int msynth_submod_list_remove_handler(void* user_data, wm_window* win, window_manager* wm);
// Carries out a choice of the type list (its action result) for the slot in user_data.
int msynth_submod_action_handler(void* user_data, wm_window* win, window_manager* wm);
