// app/windows/midi_selector.h: two compound widgets of the application's dialogs. The MIDI port
// selector shows a device (or one of its option texts) and a channel side by side, each
// picked from a popup menu; the MIDI event selector shows one MIDI message with its response
// mode and learns it from the next incoming MIDI event. Both report through their window's
// action handler and find their main window through the window's host. Code: midi_selector.cpp.
#pragma once
#include <cstdint>

#include "engine/brenix_engine.h"
#include "wm/wm.h"

struct brenix_main_data;

// Port selector flags.
enum : uint32_t {
    MIDI_SEL_NO_ANY      = 0x1,  // no "Any" channel
    MIDI_SEL_OPTION_MODE = 0x2,  // the left part cycles through the option texts
};

struct midi_selector_data {
    wm_window*        win;
    wm_window*        main_win;
    brenix_main_data* md;
    char*             port_name;       // kmem text, NULL = none
    char**            options;         // kmem array of kmem texts, grown by 8
    uint32_t          options_count;
    int32_t           option;          // index into the options
    int32_t           channel;         // 0-15, -1 = any
    int32_t           ch_x;            // pixels: where the channel part begins
    int32_t           ch_xsize;        // pixels
    int32_t           pressed;         // 0 none, 1 left part, 2 channel part
    uint32_t          device_filter;   // KALMIR_MIDI_DEVICES_ bits
    uint32_t          flags;           // MIDI_SEL_ bits
};

int         midi_selector_handler(wm_event* event, window_manager* wm);
// Height of a selector row: two text lines.
int         midi_selector_ysize(window_manager* wm);
void        midi_selector_set_port_name(wm_window* win, const char* name);
const char* midi_selector_get_port_name(wm_window* win);
void        midi_selector_set_channel(wm_window* win, int channel);
int         midi_selector_get_channel(wm_window* win);  // 0 without data
void        midi_selector_add_option(wm_window* win, const char* text);
void        midi_selector_set_option(wm_window* win, int index);
int         midi_selector_get_option(wm_window* win);   // -1 without data
void        midi_selector_set_device_filter(wm_window* win, uint32_t flags);
// Also recomputes the channel part's width.
void        midi_selector_set_flags(wm_window* win, uint32_t flags);
uint32_t    midi_selector_get_flags(wm_window* win);

constexpr int MIDI_EVT_MODES = 6;

struct midi_evt_selector_data {
    wm_window*        win;
    wm_window*        main_win;
    brenix_main_data* md;
    wm_window*        midi;        // "MIDI": learn, shows the event
    wm_window*        mode_button; // "Mode": icon 40 + mode
    wm_window*        clear;       // "x"
    wm_window*        edit;        // "Edit": the message dialog
    int32_t           learn_timer; // -1 = not learning
    int32_t           learn_ticks; // ticks since the first captured event
    brenix_midi_event event;
    int32_t           mode;        // 0-5
    char              caption[32];
};

int  midi_evt_selector_handler(wm_event* event, window_manager* wm);
void midi_evt_selector_get(wm_window* win, brenix_midi_event* event, int* mode);
// Stores the event (when given) and the mode, then refreshes.
void midi_evt_selector_set(wm_window* win, const brenix_midi_event* event, int mode);
// Caption of the "MIDI" button and the mode icon, both redrawn.
void midi_evt_sel_refresh(midi_evt_selector_data* d);
// The "MIDI" button's action: starts or stops learning (user data: the selector's data).
int  midi_evt_sel_learn_handler(void* user_data, wm_window* win, window_manager* wm);
