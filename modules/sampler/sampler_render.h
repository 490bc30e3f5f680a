// modules/sampler/sampler_render.h: a Sampler voice over a render range and the table
// cleanup; the voice primitives (tables, base note, step, sample reading) are declared in
// sampler_data.h. Code: sampler_render.cpp.
#pragma once
#include "modules/sampler/sampler_data.h"

// Renders voice vi over frames into l and r with its ticks, envelope sub-steps of substep
// (1/256 frames, 0 = none), gains and fades: written when scratch is NULL, else added to what
// l and r hold, the two scratch buffers (frames each) holding the steps that fades or the
// effect copy work on alone first. ins and h are the instrument and the voice's sample header,
// smp its smp_bytes of data. Returns the frames produced: fewer than frames when the voice
// ended inside the range.
int  sampler_render_voice_range(sampler_data* d, int vi, const sampler_instrument* ins,
                                const sampler_sample_header* h, const void* smp, uint64_t smp_bytes,
                                float* l, float* r, int frames, int32_t substep, float* const scratch[2]);
// Frees the seven envelope tables.
void sampler_free_env_tables(sampler_data* d);
