// app/standin_proj.h: windows and module operations of other parts of the application that
// the project commands and the main menu call; app/standin_proj.cpp holds stand-ins until
// their own files arrive.
#pragma once
#include <cstdint>

#include "app/module_preview.h"
#include "modules/control/metamodule.h"

struct wm_window;
struct msynth_net;

// Loads a project, MIDI, XM or MOD file into the MetaModule mod_num of net; 0 or an error.
// The application's preferences window for the host window.
void app_prefs_open(wm_window* host);
// The "Touch Theremin" window.
void theremin_open(wm_window* main_win);
// Removes the module preview's temporary module, if there is one.
