// engine/brenix_xm_import.h: XM and MOD songs turned into a project: the conversion that the
// project loader runs after preparing a full or merge load. The song structure, its readers
// and the XI writer: xm_song.h.
#pragma once
#include <cstdint>

#include "engine/xm_song.h"

struct brenix_engine;

// Converts the song into the prepared engine (load flags of brenix_proj_load.h): a Sampler
// per playable instrument feeding one Amplifier, the order list laid out on the timeline
// (repeated patterns as clones), cells and effects converted. 0.
int brenix_import_xm_song(xm_song* song, uint32_t load_flags, brenix_engine* e);
