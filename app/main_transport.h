// app/main_transport.h: the transport of the main window (the five buttons of the top bar
// and the shortcut actions 0-7 of the "main" keymap section) and the lit state of the Rec,
// Play2 and Play3 buttons. Each takes the main window. Code: main_transport.cpp.
#pragma once
#include <cstdint>

struct wm_window;

void main_play(wm_window* main_win);                 // play/stop (Play2, F9)
void main_stop(wm_window* main_win);                 // stop, or clean when stopped (F12)
void main_play_from_beginning(wm_window* main_win);  // Play, F10
void main_play_pattern(wm_window* main_win);         // loop the current pattern (Play3, F11)
void main_play_from_pat_cursor(wm_window* main_win); // Shift+F10
void main_record(wm_window* main_win);               // Rec, Shift+F9
void main_go_to_beginning(wm_window* main_win);      // Shift+F12
void main_stop_timeline(wm_window* main_win);        // stops a playing song only
// Unlights Rec, Play2 and Play3; with redraw lights the ones the engine's state calls for
// and redraws them.
void main_reset_buttons(wm_window* main_win, bool redraw);
// Runs shortcut action 0-7 of the "main" section; 1 when it was one of those.
int  main_transport_action(int action, wm_window* main_win);
