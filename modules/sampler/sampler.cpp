// modules/sampler/sampler.cpp: the Sampler's file loading entry; for now a stand-in that
// refuses every load, so callers take their failure path.
#include "modules/sampler/sampler.h"

int sampler_load(const char*, kfs_fd, int, msynth_net*, int, int) {
    return -1;
}
