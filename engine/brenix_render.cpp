// engine/brenix_render.cpp: the real-time render of the song: pieces and tick-long
// sub-pieces, the line advance with jumps, pattern loops and the song end, one net render
// per piece, output conversion, the metronome and the snapshots of what is audible.
// Declarations: brenix_render.h; the player: brenix_player.cpp; rings: brenix_transport.cpp.
//
// One render request (audio thread, under the engine's lock):
//   brenix_render                      snapshot slot, clip countdown, msynth_render_begin
//     per piece of at most the net's block (20 ms): brenix_render_chunk
//       msynth_clear_events; the tempo to the modules when it changed
//       per sub-piece (it ends at the next tick, or after the external clock's piece):
//         line positions into the snapshot slot
//         due key events   -> brenix_handle_key_event     key ring     (brenix_transport.cpp)
//         MIDI keyboards   -> brenix_read_midi_keyboards                (brenix_midi_in.cpp)
//         due commands     -> brenix_play_event           command ring; a PLAY, SET_LINE or
//                                                         JUMP starts the sub-piece again
//         deferred module events
//         due ticks        -> tick_step: the next line (jump, loop, song end), the playing
//                             list, its cells -> brenix_play_pattern_event, then the per-tick
//                             effects -> brenix_play_tick
//       msynth_prepare_render, msynth_render_all     one net render, every event at its frame
//       output conversion, metronome click, level snapshots
//     msynth_render_end
//
// Threads: the transport calls and the snapshot reader run on other threads. Fields they
// read while this runs (playing, line, tick, loop, tempo, counters, snapshots, clip
// countdown) are written with brenix_shared_store; the user interface changes the line
// and the playing list only under the engine's lock or through commands.
//
// Index: [SECTION] Helpers, Line advance, Sub-pieces, Output, Render, Snapshots.
#include "engine/brenix_render.h"

#include <emmintrin.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "base/kfs.h"
#include "base/kring_buf.h"
#include "engine/brenix_midi_in.h"
#include "engine/brenix_pattern.h"
#include "engine/brenix_play_state.h"
#include "engine/brenix_player.h"
#include "engine/brenix_record.h"
#include "engine/brenix_shared.h"
#include "engine/brenix_transport.h"
#include "msynth/msynth.h"
#include "msynth/msynth_dsp.h"

constexpr uint32_t TICKS_PER_S = 50000;          // ktime_ticks
constexpr uint32_t SNAPSHOT_SPAN = 1500000;      // 30 s of ktime_ticks
constexpr int      CLICK_RATE_MIN = 600;         // a click lasts rate / 600 frames
constexpr int      CLICK_STEP_ACCENT = 700000;
constexpr int      CLICK_STEP = 500000;

// [SECTION] Helpers

// What one piece needs while it is planned.
struct piece_ctx {
    brenix_render_request* q;
    brenix_engine*         e;
    int                    offset;     // first frame of the piece in the request
    int                    slot;       // snapshot slot of the request
    uint32_t               fpt256;     // frames per tick x 256
    int32_t                latency;    // ktime_ticks between a time stamp and its sound
    int                    click;      // frame of a metronome click, -1 none
    bool                   accent;     // the click starts a bar
};

static int tpl_of(const brenix_engine* e) { return std::max<int>(e->tpl, 1); }

static int sample_bytes(int type) { return type == 2 ? 4 : 2; }

// ktime_ticks of frame at the engine's rate after the request's output time.
static uint32_t frame_time(int64_t frame, const brenix_render_request* q, const brenix_engine* e) {
    return (uint32_t)(frame * TICKS_PER_S / std::max(e->freq, 1)) + q->out_time;
}

uint32_t brenix_frames_per_tick256(const brenix_engine* e) {
    uint64_t bpm = std::max<uint64_t>(e->bpm, 1);
    uint64_t v = (uint64_t)std::max(e->freq, 1) * 15360u / bpm / 24u;
    return (uint32_t)std::clamp<uint64_t>(v, 1, INT32_MAX);
}

// The tempo to every module that asks for it, when it differs from the one last sent.
static void announce_speed(int offset, uint32_t fpt256, brenix_engine* e) {
    if (e->bpm == e->bpm_sent && e->tpl == e->tpl_sent) return;
    msynth_net* net = e->net;
    msynth_event evt;
    memset(&evt, 0, sizeof(evt));
    evt.command = MSYNTH_CMD_SPEED_CHANGED;
    evt.offset = offset;
    evt.i.val = (int32_t)fpt256;
    evt.i.tpl = e->tpl;
    constexpr uint32_t need = MSYNTH_FLAG_EXISTS | MSYNTH_FLAG_GET_SPEED_CHANGES;
    for (uint32_t m = 0; m < net->mods_num; m++)
        if ((net->mods[m].flags & need) == need) msynth_add_event(m, &evt, net);
    e->bpm_sent = e->bpm;
    e->tpl_sent = e->tpl;
}

static brenix_play_state* state_of(const brenix_pattern_info& info, brenix_engine* e) {
    int k = info.state_ptr;
    return k >= 0 && k < e->play_states_count ? &e->play_states[k] : nullptr;
}

// Note-off for every sounding track of a play state's pattern slot.
static void notes_off(int offset, int slot, brenix_play_state* ps, brenix_engine* e) {
    msynth_event evt;
    memset(&evt, 0, sizeof(evt));
    evt.command = MSYNTH_CMD_NOTE_OFF;
    evt.offset = offset;
    for (int t = 0; t < BRENIX_MAX_TRACKS; t++) {
        uint32_t bit = 1u << t;
        int m = ps->track_mod[t];
        if (!(ps->sounding & bit) || m < 0 || !msynth_get_module((uint32_t)m, e->net)) continue;
        evt.id = (int32_t)((uint32_t)slot * 65536u + (uint32_t)t);
        msynth_add_event((uint32_t)m, &evt, e->net);
        ps->sounding &= ~bit;
    }
}

void brenix_all_notes_off(int offset, brenix_engine* e) {
    if (!e || !e->net) return;
    int lists = std::min(e->play_states_count, BRENIX_PLAY_LIST_SIZE);
    for (int i = 0; i < lists && e->playing_list[i] >= 0; i++) {
        int slot = 0;
        if (!brenix_get_sorted_pattern(e->playing_list[i], &slot, e)) continue;
        brenix_play_state* ps = state_of(e->pats_info[slot], e);
        if (ps) notes_off(offset, slot, ps, e);
    }
    brenix_release_play_states(e);
    e->jump_pending = 0;
}

// [SECTION] Line advance

// A free pool state from index from on (wrapping), taken; -1 when every state plays.
static int take_free_state(int from, brenix_engine* e) {
    int pool = e->play_states_count;
    for (int i = 0; i < pool; i++) {
        int k = (from + i) % pool;
        brenix_play_state* ps = &e->play_states[k];
        if (ps->busy) continue;
        ps->busy = 1;
        brenix_reset_play_state(ps);
        return k;
    }
    return -1;
}

// The playing list at a new line: patterns that end go quiet, those that start get a play
// state of their own, then every playing pattern plays its cells of the line.
static void new_line(int offset, brenix_engine* e) {
    int pool = e->play_states_count;
    if (pool <= 0) return;
    int room = std::min(pool, BRENIX_PLAY_LIST_SIZE);
    int line = e->line;
    int n = 0;
    for (int i = 0; i < room && e->playing_list[i] >= 0; i++) {
        int idx = e->playing_list[i], slot = 0;
        brenix_pattern* pat = brenix_get_sorted_pattern(idx, &slot, e);
        if (!pat) continue;
        brenix_pattern_info& info = e->pats_info[slot];
        if (line >= info.x && line < info.x + pat->lines) {
            e->scratch_list[n++] = idx;
            continue;
        }
        brenix_play_state* ps = state_of(info, e);
        if (ps) {
            notes_off(offset, slot, ps, e);
            ps->busy = 0;
        }
        info.cur_line = -1;
        e->last_examined = idx;
    }
    int from = 0;
    for (int j = e->last_examined + 1; j < (int)e->sorted_count; j++) {
        int slot = 0;
        if (!brenix_get_sorted_pattern(j, &slot, e)) break;
        brenix_pattern_info& info = e->pats_info[slot];
        if (info.x > line) break;
        e->last_examined = j;
        if (info.x < line || n >= room) continue;
        // A full playing list from the selection stops short of the patterns it listed.
        if (std::find(e->scratch_list, e->scratch_list + n, j) != e->scratch_list + n) continue;
        // Without a free state the pattern stays silent: sharing one would cut or hang notes.
        int k = take_free_state(from, e);
        if (k < 0) continue;
        info.state_ptr = k;
        from = k;
        e->scratch_list[n++] = j;
    }
    memcpy(e->playing_list, e->scratch_list, (size_t)n * sizeof(int32_t));
    if (n < BRENIX_PLAY_LIST_SIZE) e->playing_list[n] = -1;
    for (int i = 0; i < n; i++) {
        int slot = 0;
        brenix_pattern* pat = brenix_get_sorted_pattern(e->playing_list[i], &slot, e);
        if (!pat) continue;
        brenix_pattern_info& info = e->pats_info[slot];
        info.cur_line = line - info.x;
        const brenix_note* row = &pat->data[(size_t)info.cur_line * pat->data_xsize];
        int tracks = std::min(pat->channels, BRENIX_MAX_TRACKS);
        for (int t = 0; t < tracks; t++) {
            brenix_play_pattern_event(offset, &row[t], e->net, slot, t, e);
            // A stop effect ends the line for every track: nothing starts after it.
            if (!e->playing) return;
        }
    }
}

// A line past the end of the looped pattern goes back to its start, or to the queued one.
static int32_t loop_target(int32_t target, brenix_engine* e) {
    int lp = e->looped_pat;
    if (lp < 0 || (uint32_t)lp >= e->pats_count || !e->pats[lp]) return target;
    const brenix_pattern_info& info = e->pats_info[lp];
    if (target < info.x + e->pats[lp]->lines) return target;
    target = info.x;
    int qp = e->queued_pat;
    if (qp >= 0 && qp != lp && (uint32_t)qp < e->pats_count && e->pats[qp]) {
        brenix_shared_store(e->looped_pat, (int32_t)qp);
        target = e->pats_info[qp].x;
    }
    return target;
}

static void metronome_line(int offset, int32_t target, piece_ctx& k) {
    brenix_engine* e = k.e;
    if (!e->recording || !e->rec.metronome) return;
    // A time grid of 0 (from a file) counts as 1: the click never divides by zero.
    int32_t grid = std::max<int32_t>(e->tgrd, 1);
    int32_t bar = grid * std::max<int32_t>(e->tgd2, 1);
    if (target < 0) target += grid * (-target / grid + 8);
    if (target % grid) return;
    k.click = offset;
    k.accent = target % bar == 0;
}

// One due tick at frame offset of the piece. False: the song stopped at its end and the
// other due ticks are skipped.
static bool tick_step(int offset, piece_ctx& k) {
    brenix_engine* e = k.e;
    if (!e->playing) {
        brenix_play_tick(offset, e);  // the live tracks only
        return true;
    }
    int32_t tick = e->tick + 1;
    if (tick < tpl_of(e)) {
        brenix_shared_store(e->tick, tick);
        brenix_play_tick(offset, e);
        return true;
    }
    brenix_shared_store(e->tick, (int32_t)0);
    int32_t next = e->line + 1;
    int32_t target = next;
    if (e->jump_pending) {
        target = e->jump_target;
        e->jump_pending = 0;
    }
    metronome_line(offset, target, k);
    target = loop_target(target, e);
    if (target >= e->song_lines) {
        if (e->stop_at_end) {
            brenix_note stop = {BRENIX_CMD_STOP, 0, 0, 0, 0, 0};
            brenix_play_event(offset, &stop, e->net, 0, e);
            return false;
        }
        if (!e->recording) target = e->restart_line;  // a recording runs on past the end
    }
    brenix_shared_store(e->line, next);
    if (target != next) {
        brenix_all_notes_off(offset, e);
        brenix_shared_store(e->line, target);
        brenix_select_patterns_at_line(0, e);
    }
    new_line(offset, e);
    k.fpt256 = brenix_frames_per_tick256(e);
    announce_speed(offset, k.fpt256, e);
    brenix_play_tick(offset, e);
    return true;
}

// [SECTION] Sub-pieces

static void snapshot_lines(int done, int n, const piece_ctx& k) {
    brenix_engine* e = k.e;
    int32_t pos = e->line * 32 + e->tick * 32 / tpl_of(e);
    int64_t q = (int64_t)(k.offset + done + n) * 256 / std::max(e->freq, 1);
    int entries = q / 4 == 0 ? 1 : q < 260 ? (int)(q / 4) : BRENIX_SNAPSHOT_ENTRIES;
    int first = e->snap_count[k.slot];
    for (int j = first; j < entries; j++) brenix_shared_store(e->snap_line[k.slot][j], pos);
    if (entries > first) brenix_shared_store(e->snap_count[k.slot], (int32_t)entries);
}

static void take_key_events(int offset, uint32_t t, int32_t latency, brenix_engine* e) {
    brenix_key_ring* kr = e->keys;
    if (!kr) return;
    uint32_t r = kr->rp;  // this thread's own index
    uint32_t w = std::atomic_ref<uint32_t>(kr->wp).load(std::memory_order_acquire);
    while (r != w) {
        brenix_key_event evt = kr->events[r];
        if (evt.t != 0 && (int32_t)(t - latency - evt.t) < 0) break;
        r = (r + 1) & (BRENIX_KEY_RING_SIZE - 1);
        std::atomic_ref<uint32_t>(kr->rp).store(r, std::memory_order_release);
        brenix_handle_key_event(offset, &evt, 0, e);
    }
}

// A controller move from a command, for the recorder.
static void record_command_ctl(const brenix_command& c, brenix_engine* e) {
    if (!e->recording || !c.n.ctl) return;
    brenix_record_write_ctl(c.n.ctl - 1u, c.n.ctl_val, c.n.mod - 1u, e);
}

// The due commands. True when one moved the tick grid (PLAY, SET_LINE, JUMP): the
// sub-piece is planned again from there.
static bool take_commands(int offset, uint32_t t, int32_t latency, brenix_engine* e) {
    kring_buf* ring = e->commands;
    if (!ring || kring_buf_avail(ring) < sizeof(brenix_command)) return false;
    bool again = false;
    kring_buf_read_lock(ring);
    while (kring_buf_avail(ring) >= sizeof(brenix_command)) {
        brenix_command c;
        if (kring_buf_read(ring, &c, sizeof(c)) != sizeof(c)) break;
        if (c.t != 0 && (int32_t)(t - (c.t + latency)) < 0) break;
        if (c.track < BRENIX_MAX_TRACKS) {
            brenix_play_event(offset, &c.n, e->net, c.track, e);
            // A tempo set from outside the song (project properties, MIDI sync) is the
            // project's own from now on; the count is one atomic add, fit for this thread.
            if (c.n.effect == BRENIX_FX_SET_TPL || c.n.effect == BRENIX_FX_SET_BPM) msynth_count_change(-1, e->net);
        }
        record_command_ctl(c, e);
        kring_buf_next(ring, sizeof(c));
        uint8_t note = c.n.note;
        if (note == BRENIX_CMD_PLAY || note == BRENIX_CMD_SET_LINE || note == BRENIX_CMD_JUMP) {
            again = true;
            break;
        }
    }
    kring_buf_read_unlock(ring);
    return again;
}

static void deliver_deferred(brenix_engine* e) {
    for (uint32_t i = 0; i < e->deferred_count; i++) {
        msynth_event evt = e->deferred[i].evt;
        evt.offset = 0;
        msynth_add_event(e->deferred[i].mod, &evt, e->net);
    }
    e->deferred_count = 0;
}

// Frames up to the next tick (or the external clock's piece), at most remaining.
static int sub_piece_length(int remaining, bool ext, const piece_ctx& k) {
    const brenix_engine* e = k.e;
    // A rate below 882 Hz makes a piece of 0 frames: at least 1, or the render never ends.
    if (ext) return std::min(remaining, std::max<int>(e->ext_piece, 1));
    int64_t r = (int64_t)k.fpt256 - e->tick_fraction;
    if (r <= 0) return 0;
    int64_t n = (r >> 8) + ((r & 0xFF) ? 1 : 0);
    return (int)std::min<int64_t>(n, remaining);
}

static int due_ticks(int n, bool ext, const piece_ctx& k) {
    brenix_engine* e = k.e;
    if (ext) {
        int ticks = e->ext_ticks;
        e->ext_ticks = 0;
        return ticks;
    }
    int64_t f = (int64_t)e->tick_fraction + (int64_t)n * 256;
    int ticks = 0;
    if (f >= k.fpt256) {
        ticks = 1;
        f %= k.fpt256;
    }
    e->tick_fraction = (int32_t)f;
    return ticks;
}

// [SECTION] Output

static inline int16_t to_s16(float x) {
    float v = x * 32768.0f;
    v = v < 32767.0f ? v : 32767.0f;   // as minps: a NaN becomes 32767
    v = v > -32768.0f ? v : -32768.0f;
    return (int16_t)(int32_t)v;
}

// 8 samples to 16 bits with the same results as to_s16, saturated in float.
static inline __m128i to_s16x8(const float* src) {
    const __m128 scale = _mm_set1_ps(32768.0f);
    const __m128 hi = _mm_set1_ps(32767.0f);
    const __m128 lo = _mm_set1_ps(-32768.0f);
    __m128 a = _mm_max_ps(_mm_min_ps(_mm_mul_ps(_mm_loadu_ps(src), scale), hi), lo);
    __m128 b = _mm_max_ps(_mm_min_ps(_mm_mul_ps(_mm_loadu_ps(src + 4), scale), hi), lo);
    return _mm_packs_epi32(_mm_cvttps_epi32(a), _mm_cvttps_epi32(b));
}

// One channel into every stride-th sample of dst.
static void convert_s16(const float* src, int16_t* dst, int stride, int n) {
    int i = 0;
    if (stride == 1) {
        for (; i + 8 <= n; i += 8) _mm_storeu_si128((__m128i*)(dst + i), to_s16x8(src + i));
    } else {
        alignas(16) int16_t tmp[8];
        for (; i + 8 <= n; i += 8) {
            _mm_store_si128((__m128i*)tmp, to_s16x8(src + i));
            for (int j = 0; j < 8; j++) dst[(i + j) * stride] = tmp[j];
        }
    }
    for (; i < n; i++) dst[i * stride] = to_s16(src[i]);
}

// Two channels interleaved into stereo.
static void convert_s16_stereo(const float* l, const float* r, int16_t* dst, int n) {
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        __m128i a = to_s16x8(l + i), b = to_s16x8(r + i);
        _mm_storeu_si128((__m128i*)(dst + 2 * i), _mm_unpacklo_epi16(a, b));
        _mm_storeu_si128((__m128i*)(dst + 2 * i + 8), _mm_unpackhi_epi16(a, b));
    }
    for (; i < n; i++) {
        dst[2 * i] = to_s16(l[i]);
        dst[2 * i + 1] = to_s16(r[i]);
    }
}

static void convert_f32(const float* src, float* dst, int stride, int n) {
    if (stride == 1) {
        memcpy(dst, src, (size_t)n * sizeof(float));
        return;
    }
    for (int i = 0; i < n; i++) dst[i * stride] = src[i];
}

// True when a sample of src[from..n) reaches full scale (>= 1.0 or <= -1.0).
static bool reaches_full_scale(const float* src, int from, int n) {
    const __m128 sign = _mm_set1_ps(-0.0f);
    const __m128 one = _mm_set1_ps(1.0f);
    int i = std::max(from, 0);
    int hits = 0;
    for (; i + 4 <= n; i += 4)
        hits |= _mm_movemask_ps(_mm_cmpge_ps(_mm_andnot_ps(sign, _mm_loadu_ps(src + i)), one));
    for (; i < n; i++) hits |= src[i] >= 1.0f || src[i] <= -1.0f;
    return hits != 0;
}

// The source of output channel c of module m: the Output module's inputs, the others'
// outputs; channel 0 stands in for a missing one. NULL when both are missing.
static const float* channel_source(const msynth_module* m, bool output, int c, int32_t* start) {
    float* const* bufs = output ? m->inputs : m->outputs;
    const int32_t* starts = output ? m->in_start : m->out_start;
    int count = std::min(output ? m->input_num : m->output_num, 2);
    int sc = c < count && bufs[c] ? c : 0;
    *start = starts[sc];
    return bufs[sc];
}

// Converts one module into the output buffer; true when a channel carried signal.
static bool convert_module(uint32_t mod, const piece_ctx& k) {
    brenix_render_request* q = k.q;
    brenix_engine* e = k.e;
    const msynth_module* m = &e->net->mods[mod];
    bool output = mod == 0;
    int frames = q->frames, channels = std::max(q->out_channels, 1);
    const float* src[2] = {nullptr, nullptr};
    bool audible = false, clip = false;
    for (int c = 0; c < std::min(channels, 2); c++) {
        int32_t start;
        src[c] = channel_source(m, output, c, &start);  // NULL: the channel is left alone
        if (!src[c] || start >= frames) continue;
        audible = true;
        if (output && !clip) clip = reaches_full_scale(src[c], start, frames);
    }
    if (q->out_type == 2) {
        for (int c = 0; c < 2; c++)
            if (src[c]) convert_f32(src[c], (float*)q->out_buffer + c, channels, frames);
    } else if (channels == 2 && src[0] && src[1]) {
        convert_s16_stereo(src[0], src[1], (int16_t*)q->out_buffer, frames);
    } else {
        for (int c = 0; c < 2; c++)
            if (src[c]) convert_s16(src[c], (int16_t*)q->out_buffer + c, channels, frames);
    }
    if (clip) brenix_shared_store(e->clip_countdown, e->freq);  // lit for one second
    return audible;
}

static void add_click(const piece_ctx& k) {
    brenix_render_request* q = k.q;
    brenix_engine* e = k.e;
    int m = e->rec.metronome, rate = e->freq, frames = q->frames;
    if (!e->recording || !m || k.click < 0 || rate < CLICK_RATE_MIN) return;
    int len = rate / CLICK_RATE_MIN;
    int start = k.click;
    if (start + len > frames) {
        if (frames < len) return;
        start = frames - len;
    }
    int v = std::min(m * brenix_shared_load(e->net->global_volume) / 64, 256);  // the volume slider writes it
    uint32_t step = (uint32_t)((k.accent ? CLICK_STEP_ACCENT : CLICK_STEP) / rate), phase = 0;
    int channels = std::max(q->out_channels, 1), hit = std::min(channels, 2);
    for (int i = 0; i < len; i++, phase += step) {
        int a = msynth_half_sine[phase & 255] * (len - i) / len;
        if (!k.accent) a /= 2;
        int s = a * v / 256;
        for (int c = 0; c < hit; c++) {
            size_t at = (size_t)(start + i) * channels + c;
            if (q->out_type == 2) {
                ((float*)q->out_buffer)[at] += (float)(s * 128) / 32768.0f;
            } else {
                int16_t* d = (int16_t*)q->out_buffer + at;
                *d = (int16_t)std::min(*d + s * 128, 32767);
            }
        }
    }
}

static uint8_t level_of(const brenix_render_request* q, size_t at) {
    if (q->out_type == 2) {
        float x = ((const float*)q->out_buffer)[at] * 32767.0f;
        float a = x < 0 ? -x : x;
        // A NaN sample shows as full level, as the 16-bit output clips it (and never reaches
        // the int conversion, where it would be undefined).
        if (!(a < 32767.0f)) a = 32767.0f;
        return (uint8_t)((int)a >> 7);
    }
    int s = ((const int16_t*)q->out_buffer)[at];
    return s == -32768 ? 255 : (uint8_t)(std::abs(s) >> 7);
}

// Levels of the snapshot entries this piece added: frame 0, then every rate / 64 frames.
static void level_snapshots(int first, bool audible, const piece_ctx& k) {
    brenix_render_request* q = k.q;
    brenix_engine* e = k.e;
    int last = e->snap_count[k.slot];
    int channels = std::max(q->out_channels, 1);
    for (int j = first; j < last; j++) {
        uint8_t l = 0, r = 0;
        if (audible && q->frames > 0) {
            int64_t frame = ((int64_t)(j - first) * e->freq * 4) >> 8;
            size_t at = (size_t)std::min<int64_t>(frame, q->frames - 1) * channels;
            l = level_of(q, at);
            r = channels > 1 ? level_of(q, at + 1) : l;
        }
        brenix_shared_store(e->snap_level_l[k.slot][j], l);
        brenix_shared_store(e->snap_level_r[k.slot][j], r);
    }
}

static uint8_t write_output(int first_entry, const piece_ctx& k) {
    brenix_render_request* q = k.q;
    brenix_engine* e = k.e;
    msynth_net* net = e->net;
    bool audible = e->recording != 0;
    if (!q->out_buffer) return audible;
    int sample = sample_bytes(q->out_type) * std::max(q->out_channels, 1);
    for (uint32_t mod = 0; mod < net->mods_num; mod++) {
        uint32_t f = net->mods[mod].flags;
        if (!(f & MSYNTH_FLAG_EXISTS) || (f & MSYNTH_FLAG_MUTE)) continue;
        int fd = q->module_outputs ? q->module_outputs[mod] : 0;
        if (mod != 0 && !fd) continue;
        if (convert_module(mod, k)) audible = true;
        add_click(k);
        if (fd) kfs_write(q->out_buffer, (uint64_t)sample, (uint64_t)q->frames, (kfs_fd)fd);
    }
    level_snapshots(first_entry, audible, k);
    return audible;
}

// [SECTION] Render

uint8_t brenix_render_chunk(brenix_render_request* q, int offset, int slot, brenix_engine* e) {
    msynth_net* net = e->net;
    msynth_clear_events(net);
    piece_ctx k = {q, e, offset, slot, brenix_frames_per_tick256(e), 0, -1, false};
    announce_speed(0, k.fpt256, e);
    int64_t lat = (int64_t)(q->out_latency + q->in_latency) * 16384 / std::max(e->freq, 1);
    k.latency = (int32_t)((lat * TICKS_PER_S) >> 14);
    int frames = q->frames;
    int first_entry = e->snap_count[slot];
    int done = 0;
    while (done < frames) {
        bool ext = e->ext_clock;
        if (ext && !(e->sync_flags & BRENIX_SFGS_MIDI_TEMPO)) e->ext_clock = 0;
        int n = sub_piece_length(frames - done, ext, k);
        snapshot_lines(done, n, k);
        uint32_t t = frame_time(offset + done, q, e);
        take_key_events(done, t, k.latency, e);
        if (!(e->flags & BRENIX_ENGINE_NO_MIDI)) brenix_read_midi_keyboards(done, t, k.latency, e);
        if (take_commands(done, t, k.latency, e)) continue;
        deliver_deferred(e);
        done += n;
        int ticks = due_ticks(n, ext, k);
        for (int i = 0; i < ticks; i++)
            if (!tick_step(done, k)) break;
    }
    msynth_prepare_render(frames, frame_time(offset, q, e), q->in_buffer, q->in_type,
                          q->in_channels, net);
    msynth_render_all(net);
    return write_output(first_entry, k);
}

uint32_t brenix_render(brenix_render_request* q, brenix_engine* e) {
    if (!q) return 0;
    q->silent = 1;
    // ready first, with acquire: a load rebuilds the net with ready at 0, so the net is read
    // only once the rebuild that published it is seen whole.
    if (!e || !brenix_shared_load(e->ready, std::memory_order_acquire) || !e->net) return 0;
    int s = (e->snap_cur + 1) & (BRENIX_SNAPSHOTS - 1);
    brenix_shared_store(e->snap_cur, (int32_t)s);
    brenix_shared_store(e->snap_count[s], (int32_t)0);  // before the time: no stale entries
    brenix_shared_store(e->snap_time[s], q->out_time);
    brenix_shared_store(e->clip_countdown, std::max(e->clip_countdown - q->frames, 0));
    msynth_render_begin(q->out_time, e->net);
    int frames = q->frames;
    int block = std::max(e->net->max_block_frames, 1);
    uint8_t* out = (uint8_t*)q->out_buffer;
    uint8_t* in = (uint8_t*)q->in_buffer;
    for (int done = 0; done < frames;) {
        int n = std::min(frames - done, block);
        q->frames = n;
        if (out) q->out_buffer = out + (size_t)done * q->out_channels * sample_bytes(q->out_type);
        if (in) q->in_buffer = in + (size_t)done * q->in_channels * sample_bytes(q->in_type);
        if (brenix_render_chunk(q, done, s, e)) q->silent = 0;
        done += n;
    }
    msynth_render_end(e->net);
    return 1;
}

// [SECTION] Snapshots

uint32_t brenix_get_snapshot_value(int kind, uint32_t time, brenix_engine* e) {
    if (!e || kind < BRENIX_SNAPSHOT_LEFT || kind > BRENIX_SNAPSHOT_LINE) return 0;
    uint32_t base = time - SNAPSHOT_SPAN;
    int chosen = 0;
    uint32_t best = 0;
    for (int k = 0; k < BRENIX_SNAPSHOTS; k++) {
        uint32_t d = brenix_shared_load(e->snap_time[k]) - base;
        bool valid = d >= 1 && d <= SNAPSHOT_SPAN;  // started within 30 s, not after time
        if (k == 0) best = valid ? d : 0;
        else if (valid && d > best) chosen = k, best = d;
    }
    int64_t entry = (((int64_t)SNAPSHOT_SPAN - best) * 64 / 16) / 3125;  // elapsed 1/64 s
    int count = std::min<int32_t>(brenix_shared_load(e->snap_count[chosen]), BRENIX_SNAPSHOT_ENTRIES);
    entry = count <= 0 ? 0 : std::min<int64_t>(entry, count - 1);
    switch (kind) {
    case BRENIX_SNAPSHOT_LEFT:  return brenix_shared_load(e->snap_level_l[chosen][entry]);
    case BRENIX_SNAPSHOT_RIGHT: return brenix_shared_load(e->snap_level_r[chosen][entry]);
    // Play starts a tick before its first line: a position before the song's start is line 0.
    default:                    return (uint32_t)std::max(brenix_shared_load(e->snap_line[chosen][entry]), 0);
    }
}
