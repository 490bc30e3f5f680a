// app/windows/app_prefs_midi.cpp: the MIDI page of the preferences: the four MIDI controller
// selectors, whose change reopens the engine's "Keyboard1".."4" input port on the chosen
// device, and the velocity, octave, preview-channel and sync controls, applied to the
// running song engine by every refresh. Declarations: app_prefs.h.
#include <cstring>

#include "app/windows/app_prefs.h"
#include "app/brenix_main.h"
#include "app/brenix_text.h"
#include "app/windows/midi_selector.h"
#include "base/kprofile.h"
#include "engine/brenix_engine.h"
#include "sound/kalmir_midi.h"
#include "wm/wm_layout.h"
#include "wm/wm_window.h"

// Indexed by selector 0..3, in the same order as p->kbd.
static const char* const DEVICE_KEYS[PREFS_MIDI_KBDS] = {"midi_kbd", "midi_kbd2", "midi_kbd3", "midi_kbd4"};
static const char* const CHANNEL_KEYS[PREFS_MIDI_KBDS] = {"midi_kbd_ch", "midi_kbd2_ch", "midi_kbd3_ch", "midi_kbd4_ch"};
static const char* const PORT_NAMES[PREFS_MIDI_KBDS] = {"Keyboard1", "Keyboard2", "Keyboard3", "Keyboard4"};

// The engine's sync source of the "midi_sync" value: 256 none, -1 any, 4 the public port,
// value - 3 a controller.
static int32_t sync_source_of(const char* stored) {
    // A missing key gives -1. Otherwise the stored int is read, with -1 as its default.
    int v = stored ? kprofile_get_int_value("midi_sync", -1, nullptr) : -1;
    if (v < 0 || v == 1) return -1;
    if (v == 0) return 256;
    if (v == 2) return 4;
    // For example, stored 5 gives controller 2, while stored 1 falls with the negatives to any
    // (-1).
    return v - 3;
}

void prefs_midi_refresh(app_prefs_page* p) {
    prefs_midi_refresh_controls(p);
    // md is NULL when the host check failed. The controls are still refreshed, but no engine
    // values change.
    brenix_engine* e = p->md ? p->md->engine : nullptr;
    if (e && e->midi_kbd) {
        brenix_midi_kbd* k = e->midi_kbd;
        // The key's presence, not its value, turns velocity off, matching the toggle that stores 1
        // or removes the key.
        k->no_velocity = kprofile_get_str_value("midi_no_vel", nullptr, nullptr) ? 1 : 0;
        k->octave_offset = kprofile_get_int_value("midi_oct_off", 0, nullptr);
        k->sync_source = sync_source_of(kprofile_get_str_value("midi_sync", nullptr, nullptr));
    }
    wm_window* extra = p->controls[PREFS_ADDITIONAL];
    // The additional-options button is hidden on every refresh. Regions are recalculated only when
    // set_window_hidden returns nonzero.
    if (extra && set_window_hidden(extra)) recalc_regions(p->win->wm);
}

int prefs_midi_port_changed(void* user_data, wm_window* win, window_manager* wm) {
    app_prefs_page* p = (app_prefs_page*)user_data;
    int n = 0;
    while (n < PREFS_MIDI_KBDS && p->kbd[n] != win) n++;
    // A window that is not one of the four selectors returns -1.
    if (n == PREFS_MIDI_KBDS) return -1;
    const char* device = midi_selector_get_port_name(win);
    if (device) kprofile_set_str_value(DEVICE_KEYS[n], device, nullptr);
    else kprofile_remove_key(DEVICE_KEYS[n], nullptr);
    int channel = midi_selector_get_channel(win);
    // Stored one higher, so a channel of -1 is saved as 0, and midi_create reads it back as -1.
    kprofile_set_int_value(CHANNEL_KEYS[n], channel + 1, nullptr);
    kprofile_save(nullptr);
    brenix_engine* e = p->md ? p->md->engine : nullptr;
    if (!e || !e->midi_kbd) return 0;
    brenix_midi_kbd* k = e->midi_kbd;
    kalmir_midi_client* c = e->net ? e->net->midi_client : nullptr;
    // The render reads the slot: it is taken out and put back only under the engine's lock.
    brenix_engine_lock(e);
    // The old slot is cleared under the lock first, so the port is closed only after the render
    // can no longer find it in the slot.
    int old = k->port[n];
    k->port[n] = -1;
    brenix_engine_unlock(e);
    if (c && old >= 0) kalmir_midi_client_close_port(c, old);
    // The port is opened on the device read back from the profile, or NULL when none was chosen. A
    // failed open leaves the slot at -1.
    int slot = c ? kalmir_midi_client_open_port(c, PORT_NAMES[n], kprofile_get_str_value(DEVICE_KEYS[n], nullptr, nullptr),
                                                KALMIR_MIDI_PORT_READ)
                 : -1;
    // A negative channel is stored as 0xFF.
    k->channel[n] = channel < 0 ? 0xFF : (uint8_t)channel;
    brenix_engine_lock(e);
    k->port[n] = slot >= 0 ? slot : -1;
    brenix_engine_unlock(e);
    (void)wm;
    return 0;
}

static int midi_create(wm_window* page, app_prefs_page* p, window_manager* wm) {
    int E = wm->ui_space, R = wm->text_ysize, SR = midi_selector_ysize(wm);
    for (int n = 0; n < PREFS_MIDI_KBDS; n++) {
        wm_window* s = new_window(brenix_get_string(BRENIX_TEXT_MIDI_CTL + n), 0, n * (SR + E), 1, SR, wm->button_color,
                                  page, p->host, midi_selector_handler, wm);
        p->kbd[n] = s;
        if (!s) continue;
        set_window_controller(s, 0, wm, 0, WCTL_END);
        set_window_controller(s, 2, wm, WCTL_PERCENT, 100, WCTL_END);
        midi_selector_set_flags(s, 0);  // "Any" among the channels
        midi_selector_set_device_filter(s, KALMIR_MIDI_DEVICES_READABLE);
        midi_selector_set_port_name(s, kprofile_get_str_value(DEVICE_KEYS[n], nullptr, nullptr));
        midi_selector_set_channel(s, kprofile_get_int_value(CHANNEL_KEYS[n], 1, nullptr) - 1);
        set_action_handler(s, prefs_midi_port_changed, p, wm);
    }
    // The shared controls begin under the four stacked selectors.
    int y0 = PREFS_MIDI_KBDS * (SR + E);
    int rows = prefs_midi_build_controls(p, y0, wm);
    // Hidden from creation on, and prefs_midi_refresh hides it again on each refresh.
    if (p->controls[PREFS_ADDITIONAL]) set_window_hidden(p->controls[PREFS_ADDITIONAL]);
    wm->prefs_page_height = y0 + rows * (R + E);
    prefs_midi_refresh(p);
    return 1;
}

int prefs_midi_handler(wm_event* event, window_manager* wm) { return prefs_page_event(event, wm, "prefs_midi_handler", midi_create); }
