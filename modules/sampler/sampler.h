// modules/sampler/sampler.h: the Sampler module's entry points used from outside the
// module (its handler, msynth_sampler, is listed in msynth/msynth_types.h).
#pragma once
#include <cstdint>

#include "base/kfs.h"

struct msynth_net;

// Loads a sample or instrument file into Sampler module mod_num: from fd, or with fd 0
// from path; slot >= 0 replaces that sample slot, -1 takes an XI instrument whole;
// convert non-zero hands an unreadable file to the external converter. 0, or -1.
// Until the Sampler is built it loads nothing and answers -1.
int sampler_load(const char* path, kfs_fd fd, int mod_num, msynth_net* net, int slot, int convert);
