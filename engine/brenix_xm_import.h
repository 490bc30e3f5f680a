// engine/brenix_xm_import.h: XM and MOD songs turned into a project: the song reader and
// the conversion that the project loader runs after preparing a full or merge load. Not
// built yet: the reader takes no file, so such songs (and every file that is neither a
// project nor a MIDI file) fail the load and the project stays as it was.
#pragma once
#include <cstdint>

#include "base/kfs.h"

struct brenix_engine;
struct xm_song;  // the XM-shaped song structure

// Reads an XM file, or a MOD song from any other file; NULL when it gives no song. For now
// always NULL (logged).
xm_song* xm_new_song(kfs_fd f);
void     xm_remove_song(xm_song* song);
// Converts the song into the prepared engine (load flags of brenix_proj_load.h); 0 or an
// error code of the loader.
int      brenix_import_xm_song(xm_song* song, uint32_t load_flags, brenix_engine* e);
