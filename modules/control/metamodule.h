// modules/control/metamodule.h: the MetaModule, a whole project inside one module.
#pragma once

struct msynth_net;

// Loads a project, song or MIDI file into the nested engine of module mod_num. 0 or an error
// code; -1 for a negative module number; an empty or missing path changes nothing.
int metamodule_load(const char* path, int mod_num, msynth_net* net);
