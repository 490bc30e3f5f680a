// widgets/prefs_audio.h: the "Audio" page of the preferences window: driver, output and
// input devices, buffer size and sample rate as profile keys applied at the next start, and
// what the running sound stream uses. The window: prefs.h; the lists: sound/kalmir_sound.h.
#pragma once
#include <cstdint>

#include "wm/wm.h"

// The page's private record.
struct prefs_audio_data {
    wm_window* win;
    wm_window* buffer;  // "Audio buffer size"
    wm_window* rate;    // "Sample rate": a menu button
    wm_window* driver;
    wm_window* output;  // "Output device"
    wm_window* input;   // "Input device"
};

// The buffer sizes of the buffer menu after "Auto", in frames.
constexpr int PREFS_AUDIO_BUFFERS[] = {128, 256, 512, 768, 1024, 1280, 1536, 1792, 2048, 2560, 3072, 4096};
// The sample rates of the rate menu after "Auto", in Hz.
constexpr int PREFS_AUDIO_RATES[] = {44100, 48000, 96000, 192000};

// The page's window handler (page protocol of the preferences window).
int  prefs_audio_handler(wm_event* event, window_manager* wm);
// Re-reads the profile and the sound layer's lists into the captions; every action calls it
// and redraws the page. Other windows are ignored.
void prefs_audio_refresh(wm_window* page);

// Action handlers of the page's buttons (user data: the page's prefs_audio_data). The driver,
// device and buffer buttons open their menus; the rate button's menu item is its action result.
// A menu that cannot be made (no drivers, no devices) does not open and nothing changes.
int prefs_audio_driver_handler(void* user_data, wm_window* win, window_manager* wm);
int prefs_audio_device_handler(void* user_data, wm_window* win, window_manager* wm);
int prefs_audio_buf_handler(void* user_data, wm_window* win, window_manager* wm);
int prefs_audio_rate_action(void* user_data, wm_window* win, window_manager* wm);
