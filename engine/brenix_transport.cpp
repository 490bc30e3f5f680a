// engine/brenix_transport.cpp: the rings between the user interface and the audio thread,
// live key handling with its note slots, the transport calls of the user interface and the
// transport commands the audio thread carries out. Declarations: brenix_transport.h.
//
// Who touches what:
//   command ring   any thread appends (write lock); the render reads (read lock)
//   key ring       the user interface writes events and wp; the render reads and moves rp;
//                  the key slots belong to the render
//   UI ring        the render writes; the user interface drains it (no locks)
//   deferred list  written under the engine lock; the render empties it
//   playing        written by the render only (release); the transport calls wait on it
#include "engine/brenix_transport.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "base/klog.h"
#include "base/kmem.h"
#include "base/kring_buf.h"
#include "base/ktime.h"
#include "engine/brenix_pattern.h"
#include "engine/brenix_play_state.h"
#include "engine/brenix_player.h"
#include "engine/brenix_record.h"
#include "engine/brenix_render.h"
#include "engine/brenix_shared.h"
#include "msynth/msynth.h"

constexpr int32_t  WAIT_TICKS = 9999;        // 0.2 s: the transport waits no longer
constexpr int      POLL_MS = 5;
constexpr int32_t  CLEAN_AHEAD = 100000;     // stamps a clean 2 s early, so it is due at once
constexpr uint32_t DEFERRED_FIRST = 16;
constexpr uint32_t DEFERRED_STEP = 32;
constexpr uint32_t KEY_MATCH_PITCH = 0x1F11; // MIDI, pitch, channel
constexpr uint32_t KEY_MATCH_NOTE = 0x1F1D;  // MIDI, note, computer keyboard, pitch, channel
constexpr int      TICK_FRAMES_2 = 512;      // two frames in 1/256 frame

// [SECTION] Helpers

static bool is_playing(const brenix_engine* e) {
    return brenix_shared_load(e->playing, std::memory_order_acquire) != 0;
}

static brenix_command make_command(uint8_t note, uint16_t value, uint32_t t) {
    brenix_command c;
    memset(&c, 0, sizeof(c));
    c.n.note = note;
    c.n.ctl_val = value;
    c.t = t;
    return c;
}

static brenix_note make_cell(uint8_t note, uint8_t vel, uint16_t mod, uint8_t effect,
                             uint16_t value) {
    brenix_note n = {note, vel, mod, effect, 0, value};
    return n;
}

static void post_transport(uint32_t code, brenix_engine* e) {
    brenix_ui_event u;
    memset(&u, 0, sizeof(u));
    u.kind = BRENIX_UI_TRANSPORT;
    u.transport = code;
    brenix_post_ui_event(&u, e);
}

// A command event to every module, or to those whose flags hold all of need.
static void command_to_modules(uint32_t command, int offset, uint32_t need, brenix_engine* e) {
    msynth_net* net = e->net;
    msynth_event evt;
    memset(&evt, 0, sizeof(evt));
    evt.command = command;
    evt.offset = offset;
    for (uint32_t m = 0; m < net->mods_num; m++) {
        uint32_t f = net->mods[m].flags;
        if ((f & MSYNTH_FLAG_EXISTS) && (f & need) == need) msynth_add_event(m, &evt, net);
    }
}

// [SECTION] Rings

int brenix_send_command(const brenix_command* cmd, brenix_engine* e) {
    if (!e || !cmd || !e->commands) return -1;
    kring_buf_write_lock(e->commands);
    uint64_t n = kring_buf_write(e->commands, cmd, sizeof(*cmd));
    kring_buf_write_unlock(e->commands);
    return n == sizeof(*cmd) ? 0 : -1;
}

void brenix_send_key_event(const brenix_key_event* evt, brenix_engine* e) {
    if (!e || !evt || !e->keys) return;
    brenix_key_ring* kr = e->keys;
    uint32_t w = kr->wp;  // this thread's own index
    uint32_t r = std::atomic_ref<uint32_t>(kr->rp).load(std::memory_order_acquire);
    if (((r - w) & (BRENIX_KEY_RING_SIZE - 1)) == 1) return;  // full: 255 wait
    kr->events[w] = *evt;
    std::atomic_ref<uint32_t>(kr->wp).store((w + 1) & (BRENIX_KEY_RING_SIZE - 1),
                                            std::memory_order_release);
}

void brenix_post_ui_event(const brenix_ui_event* evt, brenix_engine* e) {
    if (!e->ui_events) return;
    kring_buf_write_lock(e->ui_events);
    kring_buf_write(e->ui_events, evt, sizeof(*evt));
    kring_buf_write_unlock(e->ui_events);
}

void brenix_add_msynth_event_NOT_SAFE(int mod, const msynth_event* evt, brenix_engine* e) {
    if (!e || !evt || mod < 0 || !msynth_get_module((uint32_t)mod, e->net)) return;
    if (!e->deferred) {
        e->deferred = (brenix_deferred_event*)kmem_new(
            DEFERRED_FIRST * sizeof(brenix_deferred_event), "brenix_add_msynth_event_NOT_SAFE");
        if (!e->deferred) return;
        e->deferred_room = DEFERRED_FIRST;
        e->deferred_count = 0;
    }
    if (e->deferred_count >= e->deferred_room) return;  // an earlier growth failed
    e->deferred[e->deferred_count].mod = (uint16_t)mod;
    e->deferred[e->deferred_count].evt = *evt;
    e->deferred_count++;
    if (e->deferred_count < e->deferred_room) return;
    uint32_t room = e->deferred_room + DEFERRED_STEP;
    void* p = kmem_resize(e->deferred, (uint64_t)room * sizeof(brenix_deferred_event));
    if (!p) return;
    e->deferred = (brenix_deferred_event*)p;
    e->deferred_room = room;
}

// [SECTION] Live keys

static bool key_matches(const brenix_key_slot& s, const brenix_key_event* evt) {
    bool extra = evt->flags & BRENIX_KEY_EXTRA_MODULE;
    if (evt->flags & BRENIX_KEY_PITCH)
        return ((s.flags ^ evt->flags) & KEY_MATCH_PITCH) == 0 && (!extra || s.mod == evt->mod);
    return ((s.flags ^ evt->flags) & KEY_MATCH_NOTE) == 0 && s.note == evt->note &&
           (!extra || s.mod == evt->mod);
}

brenix_key_slot* brenix_find_key_slot(const brenix_key_event* evt, int mode, brenix_engine* e) {
    if (!e || !evt || !e->keys) return nullptr;
    brenix_key_ring* kr = e->keys;
    uint32_t n = std::min<uint32_t>(kr->slots_used, BRENIX_KEY_SLOTS);
    if (n == 0) {
        if (mode == 1) return nullptr;
        kr->slots_used = 1;
        return &kr->slots[0];
    }
    for (uint32_t i = 0; i < n; i++) {
        brenix_key_slot& s = kr->slots[i];
        if (!s.busy || !key_matches(s, evt)) continue;
        if (mode == 0) return &s;
        s.busy = 0;
        while (n > 0 && !kr->slots[n - 1].busy) n--;  // the top slots that are free go
        kr->slots_used = n;
        return &s;
    }
    if (mode == 1) return nullptr;
    for (uint32_t i = 0; i < BRENIX_KEY_SLOTS; i++) {
        if (kr->slots[i].busy) continue;
        if (i >= kr->slots_used) kr->slots_used = i + 1;
        return &kr->slots[i];
    }
    return nullptr;
}

static void play_live(int offset, const brenix_note& cell, int track, brenix_engine* e) {
    brenix_play_event(offset, &cell, e->net, track, e);
}

static void live_note_off(int offset, int track, brenix_engine* e) {
    if (track < 0) return;
    play_live(offset, make_cell(BRENIX_CMD_NOTE_OFF, 0, 0, 0, 0), track, e);
}

// A record of the recorder's ring: time of the current position, type, then the fields.
static bool record_begin(int kind, uint8_t type, brenix_engine* e) {
    if (!e->recording || !brenix_record_has_room(e)) return false;
    brenix_record_write_time(kind, 0, 1, e);
    brenix_record_write_byte(type, e);
    return true;
}

static void record_track(int kind, int track, brenix_engine* e) {
    if (track >= 0 && e->rec.tracks[kind] < track + 1) e->rec.tracks[kind] = track + 1;
}

static void record_pitch(uint8_t type, const brenix_key_event* evt, int track, brenix_engine* e) {
    if (!record_begin(BRENIX_REC_PAT_THEREMIN, type, e)) return;
    brenix_record_write_varint((uint32_t)evt->note, e);
    brenix_record_write_byte(evt->vel, e);
    brenix_record_write_varint(evt->mod, e);
    brenix_record_write_varint((uint32_t)track, e);
    record_track(BRENIX_REC_PAT_THEREMIN, track, e);
}

static void record_off(int kind, uint8_t type, int track, brenix_engine* e) {
    if (track < 0 || !record_begin(kind, type, e)) return;
    brenix_record_write_varint((uint32_t)track, e);
}

// The first live track free of a sounding note in the given order, or -1.
static int free_live_track(int first, brenix_engine* e) {
    uint32_t sounding = e->live_state.sounding;
    for (int i = 0; i < BRENIX_MAX_TRACKS; i++) {
        int t = (first + i) & (BRENIX_MAX_TRACKS - 1);
        if (!(sounding & (1u << t))) return t;
    }
    return -1;
}

static void take_slot(brenix_key_slot* s, const brenix_key_event* evt, int track) {
    s->note = evt->note;
    s->mod = evt->mod;
    s->flags = evt->flags;
    s->track = (int8_t)track;
    s->busy = 1;
}

// Theremin: a touch takes tracks 1..31, then 0; a move slides the sounding track.
static void handle_pitch(int offset, const brenix_key_event* evt, brenix_engine* e) {
    if (!(evt->flags & BRENIX_KEY_DOWN)) {
        brenix_key_slot* s = brenix_find_key_slot(evt, 1, e);
        if (!s || s->track < 0) return;
        live_note_off(offset, s->track, e);
        record_off(BRENIX_REC_PAT_THEREMIN, BRENIX_REC_PITCH_OFF, s->track, e);
        return;
    }
    brenix_key_slot* s = brenix_find_key_slot(evt, 0, e);
    if (!s) return;
    brenix_note cell = make_cell(BRENIX_CMD_SET_PITCH, (uint8_t)(evt->vel + 1),
                                 (uint16_t)(evt->mod + 1), 0, (uint16_t)evt->note);
    if (!s->busy || s->track < 0) {
        int t = free_live_track(1, e);
        take_slot(s, evt, t);
        if (t < 0) return;
        play_live(offset, cell, t, e);
        record_pitch(BRENIX_REC_PITCH, evt, t, e);
        return;
    }
    take_slot(s, evt, s->track);
    cell.effect = BRENIX_FX_SLIDE_TO_NOTE;
    play_live(offset, cell, s->track, e);
    record_pitch(BRENIX_REC_PITCH_SLIDE, evt, s->track, e);
}

static void handle_note_down(int offset, const brenix_key_event* evt, brenix_engine* e) {
    brenix_key_ring* kr = e->keys;
    if (kr->last_line != e->line) {
        kr->last_track = -1;
        kr->last_line = e->line;
    }
    brenix_key_slot* s = brenix_find_key_slot(evt, 0, e);
    if (!s) return;
    if (s->busy) {
        if (evt->flags & BRENIX_KEY_REPEAT) return;
        live_note_off(offset, s->track, e);
    }
    int t = free_live_track(kr->last_track + 1, e);
    if (t < 0) {
        kr->last_track = (kr->last_track + BRENIX_MAX_TRACKS) & (BRENIX_MAX_TRACKS - 1);
        take_slot(s, evt, -1);
        return;
    }
    kr->last_track = t;
    take_slot(s, evt, t);
    // Key 127 has no cell note: cell 128 is the note-off command.
    if (evt->note < 0 || evt->note > 126) return;
    play_live(offset, make_cell((uint8_t)(evt->note + 1), (uint8_t)(evt->vel + 1),
                                (uint16_t)(evt->mod + 1), 0, 0), t, e);
    if (!record_begin(BRENIX_REC_PAT_KBD, BRENIX_REC_NOTE_ON, e)) return;
    brenix_record_write_byte((uint8_t)evt->note, e);
    brenix_record_write_byte(evt->vel, e);
    brenix_record_write_varint(evt->mod, e);
    brenix_record_write_varint((uint32_t)t, e);
    record_track(BRENIX_REC_PAT_KBD, t, e);
}

void brenix_handle_key_event(int offset, brenix_key_event* evt, int mod, brenix_engine* e) {
    if (!e || !evt || !e->keys) return;
    uint32_t ch = (evt->flags & BRENIX_KEY_CHANNEL_MASK) >> BRENIX_KEY_CHANNEL_SHIFT;
    if (mod > 0) {
        msynth_module* m = msynth_get_module((uint32_t)mod, e->net);
        if (!m) return;
        if (!(m->midi_in_flags & MSYNTH_MODULE_INPUT_MIDI) && mod != e->lgen) return;
        uint32_t want = (m->midi_in_flags >> 1) & 0x1F;  // channel + 1, 0 = any
        if (want && want != ch + 1) return;
        evt->mod = (uint16_t)mod;
    }
    brenix_ui_event u;
    memset(&u, 0, sizeof(u));
    u.kind = BRENIX_UI_KEY_EVENT;
    u.key = *evt;
    brenix_post_ui_event(&u, e);

    if (!(evt->flags & BRENIX_KEY_NOTE)) {
        if (evt->flags & BRENIX_KEY_PITCH) handle_pitch(offset, evt, e);
        return;
    }
    if (evt->flags & BRENIX_KEY_DOWN) {
        handle_note_down(offset, evt, e);
        return;
    }
    brenix_key_slot* s = brenix_find_key_slot(evt, 1, e);
    if (!s || s->track < 0) return;
    live_note_off(offset, s->track, e);
    record_off(BRENIX_REC_PAT_KBD, BRENIX_REC_NOTE_OFF, s->track, e);
}

// [SECTION] Transport commands (audio thread)

static void cmd_clean(int offset, brenix_engine* e) {
    command_to_modules(MSYNTH_CMD_CLEAN, offset, 0, e);
    if (e->keys) {
        for (brenix_key_slot& s : e->keys->slots) s.busy = 0;
        e->keys->slots_used = 0;
    }
    for (int i = 0; i < e->play_states_count; i++)
        if (e->play_states[i].busy) brenix_reset_play_state(&e->play_states[i]);
    brenix_reset_play_state(&e->live_state);
    e->live_tracks = 0;
    post_transport(BRENIX_UI_CLEANED, e);
}

static void cmd_stop(int offset, brenix_engine* e) {
    brenix_all_notes_off(offset, e);
    brenix_shared_store(e->playing, 0, std::memory_order_release);
    brenix_shared_store(e->looped_pat, -1);
    brenix_shared_store(e->queued_pat, -1);
    command_to_modules(MSYNTH_CMD_STOP, offset, MSYNTH_FLAG_GET_STOP_COMMANDS, e);
    post_transport(BRENIX_UI_STOPPED, e);
}

static void cmd_play(int offset, const brenix_note* cell, brenix_engine* e) {
    int32_t tick = (int32_t)brenix_frames_per_tick256(e);
    int32_t fraction = tick;
    if (cell->effect == BRENIX_FX_NOTE_DELAY) {
        fraction = tick - TICK_FRAMES_2;  // the first tick two frames later
        while (fraction < 0) fraction += tick;
    }
    e->tick_fraction = fraction;
    brenix_shared_store(e->queued_pat, -1);
    brenix_shared_store(e->tick, std::max<int32_t>(e->tpl, 1) - 1);
    brenix_shared_store(e->looped_pat, (int32_t)cell->ctl_val - 1);
    brenix_shared_store(e->playing, 1, std::memory_order_release);
    command_to_modules(MSYNTH_CMD_PLAY, offset, MSYNTH_FLAG_GET_PLAY_COMMANDS, e);
    post_transport(BRENIX_UI_PLAY_STARTED, e);
}

static void cmd_set_line(int offset, int line, brenix_engine* e) {
    if (e->playing) cmd_stop(offset, e);
    e->tick_fraction = (int32_t)brenix_frames_per_tick256(e);
    brenix_set_line(line, e);
    brenix_shared_store(e->line, e->line - 1);  // the next tick advances to line
    e->jump_pending = 0;
    brenix_shared_store(e->tick, std::max<int32_t>(e->tpl, 1) - 1);
}

void brenix_run_transport_command(int offset, const brenix_note* cell, brenix_engine* e) {
    if (!e || !cell || !e->net) return;
    switch (cell->note) {
    case BRENIX_CMD_ALL_NOTES_OFF:
        command_to_modules(MSYNTH_CMD_ALL_NOTES_OFF, offset, 0, e);
        break;
    case BRENIX_CMD_CLEAN:
        cmd_clean(offset, e);
        break;
    case BRENIX_CMD_STOP:
        cmd_stop(offset, e);
        break;
    case BRENIX_CMD_PLAY:
        cmd_play(offset, cell, e);
        break;
    case BRENIX_CMD_END_PATTERN_LOOP:
        brenix_shared_store(e->looped_pat, -1);
        brenix_shared_store(e->queued_pat, -1);
        post_transport(BRENIX_UI_LOOP_LEFT, e);
        break;
    case BRENIX_CMD_SET_LINE:
        cmd_set_line(offset, cell->ctl_val, e);
        break;
    case BRENIX_CMD_JUMP: {
        if (!e->playing) {
            brenix_set_line(cell->ctl_val, e);
            break;
        }
        brenix_note play = make_cell(BRENIX_CMD_PLAY, 0, 0, 0, 0);
        cmd_stop(offset, e);
        cmd_set_line(offset, cell->ctl_val, e);
        cmd_play(offset, &play, e);
        break;
    }
    default:
        break;
    }
}

// [SECTION] Transport calls (user-interface thread)

// The timeline sort and the playing list at the current line. A stopped song has no note
// sounding, so its pool states go back first: selections repeated while stopped would
// otherwise use the pool up and then hand one state to two patterns.
static void select_at_line(brenix_engine* e) {
    if (!e->playing) brenix_release_play_states(e);
    brenix_sort_patterns(e);
    brenix_select_patterns_at_line(0, e);
}

void brenix_set_line(int line, brenix_engine* e) {
    if (!e) return;
    brenix_shared_store(e->line, (int32_t)line);
    select_at_line(e);
}

// Sends cmd, retrying while the ring is full; -1 after 0.2 s without room (logged).
static int send_retrying(const brenix_command* cmd, const char* who, brenix_engine* e) {
    ktime_ticks start = ktime_get_ticks();
    while (brenix_send_command(cmd, e) != 0) {
        if (e->flags & BRENIX_ENGINE_RUN_COMMANDS_NOW) {
            brenix_flush_commands(e);  // this thread renders: make room itself
            if (brenix_send_command(cmd, e) == 0) return 0;
        }
        if (!e->commands || ktime_diff(ktime_get_ticks(), start) > WAIT_TICKS) {
            klog_printf("%s(): the command ring stayed full\n", who);
            return -1;
        }
        ktime_sleep(POLL_MS);
    }
    return 0;
}

// Carries the command out: at once on engines that render here, else by waiting until the
// audio thread shows playing == want. -1 when it did not within 0.2 s (logged).
static int wait_for_playing(bool want, ktime_ticks sent, const char* who, brenix_engine* e) {
    if (e->flags & BRENIX_ENGINE_RUN_COMMANDS_NOW) {
        brenix_flush_commands(e);
        return 0;
    }
    while (is_playing(e) != want) {
        if (ktime_diff(ktime_get_ticks(), sent) > WAIT_TICKS) {
            klog_printf("%s(): no answer from the audio thread\n", who);
            return -1;
        }
        ktime_sleep(POLL_MS);
    }
    return 0;
}

// Renders a few frames of 16-bit output into a scratch buffer on the calling thread.
static void render_here(int frames, int channels, brenix_engine* e) {
    int16_t scratch[8];
    brenix_render_request q;
    memset(&q, 0, sizeof(q));
    q.out_type = 1;
    q.out_buffer = scratch;
    q.out_channels = channels;
    q.frames = std::min(frames, 8 / channels);
    q.out_time = ktime_get_ticks();
    brenix_render(&q, e);
}

// A stopped engine: clean every module and the live notes on this thread, its slot held.
static void clean_here(brenix_engine* e) {
    brenix_engine_suspend(e);
    brenix_command c = make_command(BRENIX_CMD_CLEAN, 0, ktime_get_ticks() - CLEAN_AHEAD);
    bool sent = brenix_send_command(&c, e) == 0;
    render_here(8, 1, e);
    if (!sent && brenix_send_command(&c, e) == 0) render_here(8, 1, e);  // now there is room
    brenix_engine_resume(e);
}

int brenix_stop(brenix_engine* e) {
    if (!e) return -1;
    int result;
    if (is_playing(e)) {
        brenix_command c = make_command(BRENIX_CMD_STOP, 0, ktime_get_ticks());
        result = send_retrying(&c, "brenix_stop", e);
        if (result == 0) result = wait_for_playing(false, ktime_get_ticks(), "brenix_stop", e);
    } else {
        clean_here(e);
        result = 1;
    }
    brenix_record_stop(e);
    if (!(e->flags & BRENIX_ENGINE_NO_GFX)) e->follow_play = 0;
    return result;
}

// Puts the song before line (use_line) or the current line and sends PLAY for the pattern.
static int start_playing(int line, bool use_line, int pattern, brenix_engine* e) {
    brenix_engine_lock(e);
    if (use_line) brenix_shared_store(e->line, (int32_t)line);
    select_at_line(e);
    brenix_shared_store(e->line, e->line - 1);  // the first tick of PLAY advances to it
    brenix_engine_unlock(e);
    e->song_frames = brenix_get_proj_frames(e);
    uint16_t value = pattern >= 0 ? (uint16_t)(pattern + 1) : 0;
    brenix_command c = make_command(BRENIX_CMD_PLAY, value, ktime_get_ticks());
    if (send_retrying(&c, "brenix_play", e) != 0) return -1;
    return wait_for_playing(true, ktime_get_ticks(), "brenix_play", e);
}

int brenix_play(int line, uint8_t use_line, int pattern, brenix_engine* e) {
    if (!e) return -1;
    if (!(e->flags & BRENIX_ENGINE_NO_GFX)) e->follow_play = 1;
    if (pattern < 0 || (uint32_t)pattern >= e->pats_count || !e->pats[pattern]) pattern = -1;
    int result = 0;
    bool playing = is_playing(e);
    if (pattern >= 0) {
        line = e->pats_info[pattern].x;
        use_line = 1;
    }
    if (playing && pattern < 0 && !use_line) {
        // Playing on: only a pattern loop is left, and the song goes on.
        if (brenix_shared_load(e->looped_pat) >= 0) {
            brenix_command c = make_command(BRENIX_CMD_END_PATTERN_LOOP, 0, ktime_get_ticks());
            result = send_retrying(&c, "brenix_play", e);
        }
    } else {
        if (playing && brenix_stop(e) < 0) result = -1;
        if (start_playing(line, use_line, pattern, e) < 0) result = -1;
    }
    e->play_start_time = e->last_playing_time = ktime_get_ms();
    return result;
}

int brenix_set_position(int line, int pattern, brenix_engine* e) {
    if (!e) return -1;
    int result = 0;
    bool playing = is_playing(e);
    if (playing && brenix_stop(e) < 0) result = -1;
    brenix_engine_lock(e);
    brenix_set_line(line, e);
    brenix_engine_unlock(e);
    if (playing && brenix_play(0, 0, pattern, e) < 0) result = -1;
    return result;
}

int brenix_toggle_play(brenix_engine* e) {
    if (!e) return -1;
    if (is_playing(e) && brenix_shared_load(e->looped_pat) < 0) return brenix_stop(e) < 0 ? -1 : 0;
    return brenix_play(0, 0, -1, e);
}

void brenix_flush_commands(brenix_engine* e) {
    if (e) render_here(2, 2, e);
}
