// sound/kalmir_midi.cpp: global init and deinit of the MIDI client; there is nothing
// process-wide to set up, each client opens its own sequencer or JACK connection.
#include "sound/kalmir_midi.h"

int kalmir_midi_global_init() {
    return 0;
}

int kalmir_midi_global_deinit() {
    return 0;
}
