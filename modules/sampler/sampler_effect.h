// modules/sampler/sampler_effect.h: the Sampler's per-voice effect: 32 copies of one effect
// module in a container of song engines, driven by the controller envelopes; saved as a
// module file image in chunk 266. Code: sampler_effect.cpp.
#pragma once
#include <cstdint>

#include "modules/sampler/sampler_data.h"

// Sends envelope env's value v (0..0x8000) to voice vi's copy as a controller change of the
// envelope's target controller; effctl_last = v in any case.
void sampler_effect_send_ctl(sampler_data* d, int vi, int env, int32_t v);
// A voice's tick: on the first tick of a note the copy is cleaned, gets every controller
// envelope that is on and skips its smoothing; later ticks send the changed values. used[]
// holds the envelope values of this tick.
void sampler_effect_tick(sampler_data* d, int vi, bool first, const int32_t* used);
// Runs voice vi's copy over frames of l and r in place.
void sampler_effect_render(sampler_data* d, int vi, float* l, float* r, int frames);
// Writes the effect module into chunk 266 (before saving); errors are logged.
void sampler_effect_save(int mod_num, msynth_net* net);
// Makes the 32 copies from chunk 266 and removes it (set-up); a failure is logged.
void sampler_effect_load(int mod_num, msynth_net* net);
