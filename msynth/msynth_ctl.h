// msynth/msynth_ctl.h: controllers (registration, limits, the 0..0x8000 event scale in both
// directions, value texts) and their MIDI bindings (binding table, incoming messages, the
// MIDI-in list). Records msynth_ctl and msynth_ctl_midi_event: msynth.h; code: msynth_ctl.cpp.
#pragma once
#include <cstdint>

#include "msynth/msynth.h"

constexpr uint32_t MSYNTH_CTL_VALUE_MAX = 0x8000;  // top of the event scale
constexpr int      MSYNTH_CTL_TEXT_SIZE = 256;     // bytes of a value-text buffer

// Fields of a controller's binding word and parameter word.
constexpr uint32_t msynth_midi_binding(uint32_t kind, uint32_t channel, uint32_t curve) {
    return (kind & 0xFF) | ((channel & 0xFF) << 8) | ((curve & 0xFF) << 16);
}
constexpr uint32_t msynth_midi_pars(uint32_t number, uint32_t lower, uint32_t upper) {
    return (number & 0xFFFF) | ((lower & 0xFF) << 16) | ((upper & 0xFF) << 24);
}

// ---- Controllers --------------------------------------------------------------------------
// All do nothing for a bad module number or a free slot, and (unless told otherwise) for a
// controller number at or above the module's count.

// Room for n controller records (added room zeroed); never shrinks. The first step of a
// handler's MSYNTH_CMD_INIT. When memory runs out the count becomes 0.
void msynth_resize_ctls_storage(uint32_t mod_num, uint32_t n, msynth_net* net);
// Appends a controller (show offset 0, no binding, parameters 0xFF000000) and writes def
// into *var (var may be NULL). Returns its number (the count before the call), or -1 for a
// bad module or when memory runs out. Past 32 controllers the count stays 32 and the
// number returned is 32, which no other call accepts.
int  msynth_register_ctl(uint32_t mod_num, const char* name, const char* label, int32_t min,
                         int32_t max, int32_t def, int type, int32_t* var, int32_t normal,
                         int group, msynth_net* net);
// Sets the count (at most 32), growing the storage to n zeroed records when it holds fewer.
// Records beyond a lowered count stay, with their bindings.
void msynth_set_ctls_count(uint32_t mod_num, int n, msynth_net* net);
// Each argument >= 0 replaces its field; then the variable is clamped into min..max.
void msynth_change_ctl_limits(uint32_t mod_num, uint32_t ctl, int32_t min, int32_t max,
                              int32_t normal, msynth_net* net);
void msynth_set_ctl_show_offset(uint32_t mod_num, uint32_t ctl, int32_t offset, msynth_net* net);
// A controller value on the event scale 0..0x8000 (storing the result gives value back).
// Without zero_based the value counts from min + show offset. A number at or above the
// count is a MIDI controller + 127 (0..31 take 14-bit values, 32 and up 7-bit ones); below
// 127 the value passes through. -1 for a bad module.
int  msynth_normalize_ctl_value(uint32_t mod_num, int ctl, int value, int zero_based,
                                msynth_net* net);
// The display text of an event value into buffer (MSYNTH_CTL_TEXT_SIZE bytes): "%d", "%d %s"
// with the label, or for a selector the item of its ";" list. Writes nothing for a bad
// module or controller.
void msynth_get_ctl_value_text(uint32_t mod_num, uint32_t ctl, int value, char* buffer,
                               msynth_net* net);
// Stores a MSYNTH_CMD_SET_LOCAL_CTL / MSYNTH_CMD_SET_GLOBAL_CTL event's value into the
// controller's variable; other commands are ignored. Used by the net after a handler
// answered 0, and by handlers that store values themselves.
void msynth_set_ctl(msynth_module* m, const msynth_event* evt);

// ---- MIDI bindings ------------------------------------------------------------------------
// Binding changes run on the UI thread under the engine lock, which keeps the render (and
// so msynth_handle_ctl_midi_in) out; nothing here takes a lock of its own.

// Binds controller ctl to binding (msynth_midi_binding; kind 0 unbinds) with parameters
// (msynth_midi_pars). Any controller record of the module counts, also one beyond a lowered
// count. 0; -1 for a bad module or controller, or when memory runs out (the controller is
// then left unbound). With MSYNTH_NET_NO_MIDI: 0, nothing done.
int  msynth_set_ctl_midi_in(uint32_t mod_num, uint32_t ctl, uint32_t binding, uint32_t pars,
                            msynth_net* net);
// Applies one decoded MIDI message to every controller bound to it: queues a
// MSYNTH_CMD_SET_GLOBAL_CTL at frame offset of the block being queued. Audio thread.
void msynth_handle_ctl_midi_in(const msynth_ctl_midi_event* evt, int32_t offset, msynth_net* net);
// Re-reads bit 0 of the module's MIDI-in flags into the net's MIDI-in list.
void msynth_handle_midi_in_flags(uint32_t mod_num, msynth_net* net);
