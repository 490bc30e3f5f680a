// engine/brenix_transport.h: the rings between the user interface and the audio thread
// (commands, live key events, UI records, deferred module events), the live key handling
// with its 64 note slots, the transport calls (play, stop, position, toggle) and the
// transport commands the audio thread carries out. Records: brenix_engine.h; the render
// that reads the rings: brenix_render.h; the player that runs the commands: brenix_player.h.
#pragma once
#include <cstdint>

#include "engine/brenix_engine.h"

// [SECTION] Rings (any thread unless told)

// Appends the command to the command ring under its write lock. 0, or -1 when the ring is
// full (at most 255 commands wait) and the command was dropped.
int  brenix_send_command(const brenix_command* cmd, brenix_engine* e);
// Appends a live key event to the key ring without a lock; a full ring (255 waiting) or an
// engine without key ring drops it. One writer thread only: the user interface.
void brenix_send_key_event(const brenix_key_event* evt, brenix_engine* e);
// Queues a module event for the next render piece (frame offset 0). The caller holds the
// engine's lock (BRENIX_CB_LOCK). The list grows as needed and keeps its room.
void brenix_add_msynth_event_NOT_SAFE(int mod, const msynth_event* evt, brenix_engine* e);
// Writes one record into the UI ring (nothing without one, or when it is full). Audio thread.
void brenix_post_ui_event(const brenix_ui_event* evt, brenix_engine* e);

// [SECTION] Live keys (audio thread, inside the render)

// Mode 0 finds or takes a slot (not yet marked in use), mode 1 finds and frees one. NULL
// without a key ring, or when no slot matches (mode 1) or none is free (mode 0).
brenix_key_slot* brenix_find_key_slot(const brenix_key_event* evt, int mode, brenix_engine* e);
// Plays a live key event on a free live track at frame offset of the render piece; mod > 0
// sends it to that module (when its MIDI-in settings take it), else to evt->mod. The event's
// module is filled in.
void brenix_handle_key_event(int offset, brenix_key_event* evt, int mod, brenix_engine* e);

// [SECTION] Transport (user-interface thread)

// Current line = line, then the timeline sort and the playing list for it. No transport
// change; the caller holds the engine lock or the engine is stopped.
void brenix_set_line(int line, brenix_engine* e);
// Stops playback and waits (up to 0.2 s) for the audio thread; on a stopped engine cleans
// every module and the live notes on this thread. 0 when it was playing, 1 when it was
// already stopped, -1 when the audio thread did not answer in time (logged).
int  brenix_stop(brenix_engine* e);
// Plays from the current line (use_line 0) or from line; a pattern (>= 0) plays from its
// start in a loop. While playing, use_line 0 leaves a pattern loop. 0, or -1 when the audio
// thread did not answer in time (logged; the call returns as if it had).
int  brenix_play(int line, uint8_t use_line, int pattern, brenix_engine* e);
// Moves the song to line; a playing song goes on playing from there (pattern as brenix_play).
// 0, or -1 as brenix_play.
int  brenix_set_position(int line, int pattern, brenix_engine* e);
// Stops a playing song, or plays (leaving a pattern loop that runs). 0, or -1 as above.
int  brenix_toggle_play(brenix_engine* e);
// Renders 2 frames on the calling thread, which carries out every due command. The caller
// must own the engine's rendering (engines with BRENIX_ENGINE_RUN_COMMANDS_NOW).
void brenix_flush_commands(brenix_engine* e);

// [SECTION] Transport commands (audio thread)

// Carries out a transport command note (129-132, 135-137) of a cell or command at frame
// offset of the render piece; the cell's value is the command's parameter.
void brenix_run_transport_command(int offset, const brenix_note* cell, brenix_engine* e);
