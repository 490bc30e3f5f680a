// wm/wm_event.h: the event queue (a ring of 128 under events_mutex), dispatch, the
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
// Appends a finished event (the device pump's own); false when not ready or the queue is full.
bool wm_queue_event(const wm_event* event, window_manager* wm);
// Takes the oldest queued event (skipping dropped ones) into the buffer and delivers it;
// 0 when nothing was delivered.
int dispatch_next_event(wm_event* event, window_manager* wm);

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
