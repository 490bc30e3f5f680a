// sound/kalmir_midi.h: the MIDI client and its ports. For now only the global init and
// deinit the engine main calls; the MIDI layer keeps no global state yet.
#pragma once

int kalmir_midi_global_init();    // returns 0
int kalmir_midi_global_deinit();  // returns 0
