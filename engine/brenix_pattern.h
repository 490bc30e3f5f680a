// engine/brenix_pattern.h: patterns and the timeline: slot tables, clones, the sorted view
// the player walks, song length in lines and frames, resizing and shifting of cells, and
// the one-bit pattern icons with their atlas. Records: brenix_engine.h; code: brenix_pattern.cpp.
// Every call takes the engine last; pattern numbers are slot numbers.
#pragma once
#include <cstdint>

#include "engine/brenix_engine.h"

// First empty slot, growing both tables by 16 slots when all are taken; -1 on memory failure.
int  brenix_get_free_pattern_num(brenix_engine* e);
// Creates a pattern in the slot (lines x tracks empty cells at x, y); slot, or -1.
int  brenix_new_pattern_with_num(int slot, int lines, int tracks, int x, int y, uint32_t icon_seed,
                                 brenix_engine* e);
int  brenix_new_pattern(int lines, int tracks, int x, int y, uint32_t icon_seed, brenix_engine* e);
// Reserves a slot for a clone whose parent (its slot number in the file) the loader resolves.
int  brenix_new_pattern_clone_slot(int parent_in_file, int x, int y, brenix_engine* e);
// The placeholder a reserved clone slot holds until the loader resolves it.
extern brenix_pattern brenix_clone_placeholder;
int  brenix_clone_pattern(int slot, int x, int y, brenix_engine* e);
// Removes a clone, or a pattern with all its clones.
void brenix_remove_pattern(int slot, brenix_engine* e);
void brenix_set_pattern_flags(int slot, uint32_t pat_flags, uint32_t info_flags, uint8_t set,
                              brenix_engine* e);
void brenix_set_pattern_name(int slot, const char* name, brenix_engine* e);
int  brenix_find_pattern_by_name(const char* name, brenix_engine* e);
brenix_pattern*      brenix_get_pattern(int slot, brenix_engine* e);
brenix_pattern_info* brenix_get_pattern_info(int slot, brenix_engine* e);
// The pattern at index idx of the timeline sort, its slot into *slot; NULL for a stale index.
brenix_pattern*      brenix_get_sorted_pattern(int idx, int* slot, brenix_engine* e);
// The cell, or NULL for an empty slot or a place outside the visible size.
brenix_note* brenix_get_pattern_note(int slot, int track, int line, brenix_engine* e);
void brenix_pattern_set_number_of_tracks(int slot, int tracks, brenix_engine* e);
// 0, or -1 (empty slot, memory failure: the pattern stays unchanged).
int  brenix_pattern_set_number_of_lines(int slot, int lines, uint8_t stretch, brenix_engine* e);
// Rotates one track's cells towards later lines; 0 done, -1 refused.
int  brenix_pattern_cyclic_shift_track(int slot, int track, int first_line, int line_count,
                                       int shift, int cycle, brenix_engine* e);
void brenix_make_pattern_icon(uint16_t* icon, uint32_t seed);
int  brenix_get_free_icon_number(brenix_engine* e);
void brenix_update_pattern_icon(int slot, brenix_engine* e);
void brenix_update_icon_atlas(brenix_engine* e);
// Removes empty slots before occupied ones; returns the {first, count} pairs (kmem block,
// the caller's) when holes_size is not NULL. NULL with nothing moved when memory runs out.
int32_t* brenix_optimize_patterns_and_save_holes(uint32_t* holes_size, brenix_engine* e);
// Bytes the holes list of one compaction of the table can take at most.
uint64_t brenix_holes_capacity(brenix_engine* e);
// The same compaction into the caller's list of brenix_holes_capacity bytes (or NULL: none
// recorded), so it needs no memory; returns the list's bytes.
uint32_t brenix_optimize_patterns_into(int32_t* holes, brenix_engine* e);
void brenix_insert_pattern_holes(uint32_t holes_size, const int32_t* holes, brenix_engine* e);
void brenix_sort_patterns(brenix_engine* e);
int  brenix_count_overlapping_patterns(brenix_engine* e);
void brenix_select_patterns_at_line(int first_sorted, brenix_engine* e);
void brenix_update_solo_flag(brenix_engine* e);

// One line of the tempo table.
struct brenix_tempo_entry {
    uint16_t bpm;
    uint8_t  tpl;
};
// Fills the table for lines first .. first+count-1 and returns the frames they last;
// line_starts (may be NULL) gets each line's start frame.
int64_t brenix_collect_tempo_changes(brenix_tempo_entry* table, int64_t* line_starts, int first,
                                     int count, brenix_engine* e);
// Length of the song in frames.
int64_t brenix_get_proj_frames(brenix_engine* e);
