// wm/wm_event.h: the event queue (a ring of 128 under events_mutex), dispatch, focus, the
// pointer and finger collector and the 16 timers.
#pragma once
#include <cstdint>

#include "wm/wm.h"

// Queues a full event stamped with the current ticks; keys 65..90 of key events become
// lower case. 0 queued, 1 when 128 are queued (the event is lost), -1 when wm is null or not ready.
int send_event(wm_window* win, int type, int flags, int x, int y, int key, int scancode,
               int pressure, window_manager* wm);
// Queues an event with only its type and window; results as send_event.
int send_simple_event(wm_window* win, int type, window_manager* wm);
// Appends a finished event (the device pump's own); false when not ready or the queue is
// full (then it is counted, and the next dispatch logs the count).
bool wm_queue_event(const wm_event* event, window_manager* wm);
// True when no event is queued (the idle pumps wait only then).
bool wm_queue_empty(window_manager* wm);
// Delivers an event with only its type and window at once: the application's global
// handler, the window and its subtree, then the fallback window. Nothing is queued.
void send_event_now(wm_window* win, int type, window_manager* wm);
// Takes the oldest queued event (skipping dropped ones) into the buffer, finds its window
// (capture, hit test, focus) and delivers it; 0 when nothing was delivered.
int dispatch_next_event(wm_event* event, window_manager* wm);
// Hands the event to its window's handler and, when that answers 0, to each child in turn
// until one takes it; 1 when taken (and for a removed window, which is logged).
int dispatch_event_to_window(wm_event* event, window_manager* wm);
// Moves the keyboard focus (null: no window): WM_EVT_UNFOCUS to the old window and
// WM_EVT_FOCUS to the new one, each delivered at once.
void set_focus_window(wm_window* win, window_manager* wm);
// Clears everything of the window manager that points at a window being removed: focus,
// previous focus, capture, fallback and status window, its queued events and the timers
// whose user data is the window or its data block.
void wm_forget_window(wm_window* win, window_manager* wm);

// Finger and pointer collector: kind 0 down, 1 move, 2 up; flag 1 clamps the position near
// the screen, flag 2 converts a device position through the angle and zoom. -1 when not ready.
int collect_touch_event(int kind, int flags, int modifiers, int x, int y, int pressure,
                        uint64_t finger_id, window_manager* wm);
// Moves the collected events into the queue (the ones that do not fit are dropped).
int flush_touch_events(window_manager* wm);

// A timer calling callback(user data, slot, wm) every period ms, on frame ticks; its id, or
// -1 when all 16 slots are used.
int  add_timer(wm_timer_handler callback, void* user_data, int period, window_manager* wm);
// Removes the timer with that id (-1 and unknown ids are ignored) and packs the slots.
void remove_timer(int id, window_manager* wm);
// Runs the timers whose deadline has come (the idle step, on frame ticks). A callback may
// remove its own timer or others, add timers (they wait for the next pass) or change its period.
void wm_run_timers(window_manager* wm);
