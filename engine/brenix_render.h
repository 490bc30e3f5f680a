// engine/brenix_render.h: the real-time render of the song: a render request cut into
// pieces of at most the net's block and sub-pieces that end at every tick, the tick and
// line advance, output conversion, the metronome and the snapshots the user interface
// reads. Request record: brenix_engine.h; code and call flow: brenix_render.cpp.
#pragma once
#include <cstdint>

#include "engine/brenix_engine.h"

// Snapshot kinds of brenix_get_snapshot_value.
enum : int {
    BRENIX_SNAPSHOT_LEFT  = 0,  // left level 0..255
    BRENIX_SNAPSHOT_RIGHT = 1,  // right level 0..255
    BRENIX_SNAPSHOT_LINE  = 2,  // line position in 1/32 lines, 0 before the song's start
};

// Renders the request (sets its silent flag). 0 when the engine is NULL, has no net or is not
// ready (nothing rendered), else 1. Audio thread, under the engine's lock, or a thread that
// owns the engine's rendering.
uint32_t brenix_render(brenix_render_request* q, brenix_engine* e);
// One piece of frames (at most the net's block) at offset of the request into snapshot slot;
// 1 when the piece is audible. Called only by brenix_render.
uint8_t  brenix_render_chunk(brenix_render_request* q, int offset, int slot, brenix_engine* e);
// Note-off at frame offset for every sounding track of every playing pattern; every pool
// play state is released and a pending jump dropped. Live tracks stay.
void     brenix_all_notes_off(int offset, brenix_engine* e);
// What was audible at time (ktime_ticks): a BRENIX_SNAPSHOT_ kind, 0 for other kinds.
// Any thread, no lock.
uint32_t brenix_get_snapshot_value(int kind, uint32_t time, brenix_engine* e);
// Frames per tick x 256 at the engine's rate and BPM (a tick is 1/24 beat); at least 1.
uint32_t brenix_frames_per_tick256(const brenix_engine* e);
