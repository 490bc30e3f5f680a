// modules/sampler/sampler.h: the Sampler module's entry points used from outside the
// module (its handler, msynth_sampler, is listed in msynth/msynth_types.h): file loading
// (sampler_load) lives in sampler_load.h.
#pragma once
#include "modules/sampler/sampler_load.h"
