// sound/kalmir_midi.cpp: global init and deinit of the MIDI client; there is nothing
// process-wide to set up, each client opens its own sequencer or JACK connection. The
// client calls below are stand-ins for the module net until the MIDI client lands.
#include "sound/kalmir_midi.h"

#include <cstring>

int kalmir_midi_global_init() {
    return 0;
}

int kalmir_midi_global_deinit() {
    return 0;
}

// No driver yet: the record is left zeroed apart from the stream, not open and without a
// mutex, so close has nothing to undo.
int kalmir_midi_client_open(kalmir_midi_client* c, kalmir_sound* stream, const char*, uint32_t) {
    if (!c) return -1;
    memset(c, 0, sizeof(*c));
    c->stream = stream;
    return -1;
}

int kalmir_midi_client_close(kalmir_midi_client* c) {
    if (c) c->flags &= ~KALMIR_MIDI_CLIENT_OPEN;
    return 0;
}

int kalmir_midi_client_open_port(kalmir_midi_client*, const char*, const char*, uint32_t) {
    return -1;
}

int kalmir_midi_client_close_port(kalmir_midi_client*, int) {
    return -1;
}

int kalmir_midi_client_send_event(kalmir_midi_client*, int, kalmir_midi_event*) {
    return -1;
}
