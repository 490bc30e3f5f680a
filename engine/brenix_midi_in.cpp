// engine/brenix_midi_in.cpp: the MIDI keyboard places and the external sync of the song
// engine. The parser is not built yet: the render's call reads nothing, so the external
// clock stays off and MIDI notes reach the engine only as key events from the interface.
#include "engine/brenix_midi_in.h"

void brenix_read_midi_keyboards(int, ktime_ticks, int32_t, brenix_engine*) {}
