// msynth/msynth_render.cpp: renders one block through the net, from Output down its input
// links, delivering queued events in frame order; mute, solo and bypass, signal starts,
// module MIDI output, scopes, spectrum capture and CPU meters. Records: msynth.h; the net
// itself: msynth_net.cpp; controller storing: msynth_ctl.cpp.
//
// One render request of the song engine:
//   msynth_render_begin                        CPU meters reset, timing ring entry
//   per block: msynth_clear_events, msynth_add_event..., msynth_prepare_render,
//     msynth_render_all -> BEFORE_RENDER to the modules that ask for it
//                       -> render_output (slot 0): each input through msynth_render_module,
//                          which renders its own inputs first (recursively)
//                       -> msynth_render_module of every module not done yet, in slot order
//                       -> msynth_fill_scope_buffers
//   msynth_render_end                          CPU loads
//
// Threads: everything runs on the audio thread except the UI readers at the end. The fields
// both sides touch (scope rings and position, timing ring, CPU loads and metering flag,
// spectrum capture, shown state, counters) go through std::atomic_ref on both sides.
//
// Index: [SECTION] Helpers, Signal starts, MIDI output, Events, Rendering a module,
// Rendering the block, Scopes and spectrum, CPU meters, Mixing a voice.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/kmem.h"
#include "msynth/msynth.h"
#include "msynth/msynth_ctl.h"
#include "sound/kalmir_midi.h"

constexpr float   SIGNAL_THRESHOLD = 0x1p-24f;  // |x| above this counts as signal
constexpr int32_t SCOPE_MASK = MSYNTH_SCOPE_SIZE - 1;
constexpr uint8_t BSM_STATES = MSYNTH_STATE_MUTED | MSYNTH_STATE_SOLO | MSYNTH_STATE_BYPASS;
constexpr uint8_t BSM_VSTATES = MSYNTH_VSTATE_MUTE | MSYNTH_VSTATE_SOLO | MSYNTH_VSTATE_BYPASS;

static_assert((MSYNTH_SCOPE_SIZE & SCOPE_MASK) == 0, "scope rings wrap by mask");
static_assert(MSYNTH_TIMING_ENTRIES == 8, "timing ring wraps by mask");
// The shown state is the render state shifted down: mute, solo, bypass in the same order.
static_assert(MSYNTH_STATE_MUTED >> 2 == MSYNTH_VSTATE_MUTE &&
              MSYNTH_STATE_SOLO >> 2 == MSYNTH_VSTATE_SOLO &&
              MSYNTH_STATE_BYPASS >> 2 == MSYNTH_VSTATE_BYPASS, "state and vstate bits");

// [SECTION] Helpers

template <class T> static inline T load_relaxed(const T& v) {
    return std::atomic_ref<T>(const_cast<T&>(v)).load(std::memory_order_relaxed);
}

template <class T> static inline void store_relaxed(T& v, T x) {
    std::atomic_ref<T>(v).store(x, std::memory_order_relaxed);
}

// Raises a held maximum; the reader may reset it to 0 at any time.
static void raise_held(float& held, float value) {
    std::atomic_ref<float> a(held);
    float cur = a.load(std::memory_order_relaxed);
    while (value > cur && !a.compare_exchange_weak(cur, value, std::memory_order_relaxed)) {}
}

static void bump_change(msynth_module* m) {
    std::atomic_ref<uint16_t>(m->change_counter).fetch_add(1, std::memory_order_relaxed);
}

static void count_ctl_event(msynth_net* net) {
    std::atomic_ref<uint32_t>(net->ctl_event_counter).fetch_add(1, std::memory_order_relaxed);
}

// Views read the flags while a queued mute, solo or bypass changes them here.
static void change_flags(msynth_module* m, uint32_t set, uint32_t clear) {
    std::atomic_ref<uint32_t> f(m->flags);
    if (clear) f.fetch_and(~clear, std::memory_order_relaxed);
    if (set) f.fetch_or(set, std::memory_order_relaxed);
}

static msynth_event command_event(uint32_t command) {
    msynth_event evt;
    memset(&evt, 0, sizeof(evt));
    evt.command = command;
    return evt;
}

void msynth_silence_channel(float* buf, int32_t* start, int32_t frames) {
    int32_t s = std::max(*start, 0);
    if (buf && s < frames) memset(buf + s, 0, (size_t)(frames - s) * sizeof(float));
    *start = frames;
}

// Zeroes [max(start, from), to); a signal start inside [from, to) moves to to.
static void clear_range(float* buf, int32_t* start, int32_t from, int32_t to) {
    int32_t s = std::max(*start, from);
    if (buf && s < to) memset(buf + s, 0, (size_t)(to - s) * sizeof(float));
    if (*start >= from && *start < to) *start = to;
}

static void silence_outputs(msynth_module* m, int32_t frames) {
    for (int c = 0; c < 2; c++)
        if (m->outputs[c]) msynth_silence_channel(m->outputs[c], &m->out_start[c], frames);
}

static void silence_inputs(msynth_module* m, int32_t frames) {
    for (int c = 0; c < 2; c++)
        if (m->inputs[c]) msynth_silence_channel(m->inputs[c], &m->in_start[c], frames);
}

// Output channels of a muted module fall silent over a rendered range.
static void mute_range(msynth_module* m, int32_t from, int32_t to) {
    for (int c = 0; c < 2; c++)
        if (m->outputs[c]) clear_range(m->outputs[c], &m->out_start[c], from, to);
}

// dst += src over n frames. Runs of 8 have a known length, so -O2 makes vector adds of them.
static void add_floats(float* __restrict dst, const float* __restrict src, int32_t n) {
    int32_t i = 0;
    for (; i + 8 <= n; i += 8)
        for (int k = 0; k < 8; k++) dst[i + k] += src[i + k];
    for (; i < n; i++) dst[i] += src[i];
}

static void scale_floats(float* dst, float g, int32_t n) {
    int32_t i = 0;
    for (; i + 8 <= n; i += 8)
        for (int k = 0; k < 8; k++) dst[i + k] *= g;
    for (; i < n; i++) dst[i] *= g;
}

// dst = src * g (add false) or dst += src * g over n frames, in runs of 8 as above.
static void mix_floats(float* __restrict dst, const float* __restrict src, float g, int32_t n,
                       bool add) {
    int32_t i = 0;
    if (add) {
        for (; i + 8 <= n; i += 8)
            for (int k = 0; k < 8; k++) dst[i + k] += src[i + k] * g;
        for (; i < n; i++) dst[i] += src[i] * g;
    } else {
        for (; i + 8 <= n; i += 8)
            for (int k = 0; k < 8; k++) dst[i + k] = src[i + k] * g;
        for (; i < n; i++) dst[i] = src[i] * g;
    }
}

// [SECTION] Signal starts

static bool has_signal(const float* buf, int32_t from, int32_t to) {
    for (int32_t i = from; i < to; i++)
        if (std::fabs(buf[i]) > SIGNAL_THRESHOLD) return true;
    return false;
}

void msynth_update_signal_start(int32_t offset, int32_t frames, int64_t answer, msynth_module* m) {
    if (!m || frames <= 0) return;
    int32_t end = offset + frames;
    int n = std::min(m->output_num, 2);
    for (int c = 0; c < n; c++) {
        float* buf = m->outputs[c];
        if (!buf) continue;
        int32_t* start = &m->out_start[c];
        int64_t a = answer;
        // An answer outside the protocol is checked like MSYNTH_RENDER_CHECK.
        if (a < MSYNTH_RENDER_NOTHING || a > MSYNTH_RENDER_SILENCE)
            a = has_signal(buf, offset, end) ? MSYNTH_RENDER_SIGNAL : MSYNTH_RENDER_SILENCE;
        switch (a) {
        case MSYNTH_RENDER_NOTHING:
            clear_range(buf, start, offset, end);  // stale contents of an earlier block
            break;
        case MSYNTH_RENDER_SIGNAL:
            *start = std::min(*start, offset);
            break;
        default:  // MSYNTH_RENDER_SILENCE: zeros are in place
            if (*start >= offset && *start < end) *start = end;
            break;
        }
    }
}

// [SECTION] MIDI output

// Note-off for every sounding note slot, which is freed.
static int notes_off_bytes(msynth_module* m, uint8_t ch, uint8_t* out) {
    int n = 0;
    for (msynth_midi_out_note& s : m->midi_out_notes) {
        if (s.id == -1) continue;
        out[n++] = (uint8_t)(0x80 | ch);
        out[n++] = (uint8_t)(s.note & 0x7F);
        out[n++] = 0x7F;
        s.id = -1;
    }
    return n;
}

static int note_on_bytes(msynth_module* m, const msynth_event* evt, uint8_t ch, uint8_t* out) {
    int n = 0;
    int slot = -1;
    for (int i = 0; i < MSYNTH_MIDI_OUT_NOTES && slot < 0; i++)
        if (m->midi_out_notes[i].id != -1 && m->midi_out_notes[i].id == evt->id) slot = i;
    if (slot >= 0) {
        // The same voice again: its old note ends first.
        out[n++] = (uint8_t)(0x80 | ch);
        out[n++] = (uint8_t)(m->midi_out_notes[slot].note & 0x7F);
        out[n++] = 0x7F;
    } else {
        for (int i = 0; i < MSYNTH_MIDI_OUT_NOTES && slot < 0; i++)
            if (m->midi_out_notes[i].id == -1) slot = i;
        if (slot < 0) return 0;
    }
    // Pitches beyond the MIDI range stay at its ends rather than wrap onto another note.
    int64_t note = ((int64_t)30720 - evt->note.pitch) / 256;
    note = std::clamp<int64_t>(note, 0, 127);
    m->midi_out_notes[slot].id = evt->id;
    m->midi_out_notes[slot].note = (uint8_t)note;
    int vel = (evt->note.velocity >> 1) & 0xFF;
    out[n++] = (uint8_t)(0x90 | ch);
    out[n++] = (uint8_t)note;
    out[n++] = (uint8_t)std::min(vel, 127);
    return n;
}

static int note_off_bytes(msynth_module* m, const msynth_event* evt, uint8_t ch, uint8_t* out) {
    for (msynth_midi_out_note& s : m->midi_out_notes) {
        if (s.id == -1 || s.id != evt->id) continue;
        s.id = -1;
        out[0] = (uint8_t)(0x80 | ch);
        out[1] = (uint8_t)(s.note & 0x7F);
        out[2] = 0x7F;
        return 3;
    }
    return 0;
}

// Controller numbers from 127 on are MIDI controllers; 0..31 go out as 14-bit pairs.
static int ctl_bytes(const msynth_event* evt, uint8_t ch, uint8_t* out) {
    if (evt->ctl.num < 127) return 0;
    int cc = evt->ctl.num - 127;
    if (cc > 127) return 0;  // no such MIDI controller: it would send a status byte as data
    int msb = std::min(evt->ctl.val >> 8, 127);
    int n = 0;
    out[n++] = (uint8_t)(0xB0 | ch);
    out[n++] = (uint8_t)cc;
    out[n++] = (uint8_t)msb;
    if (cc < 32) {
        out[n++] = (uint8_t)(0xB0 | ch);
        out[n++] = (uint8_t)(cc + 32);
        out[n++] = (uint8_t)((evt->ctl.val & 0xFF) >> 1);
    }
    return n;
}

int msynth_midi_out_event_bytes(msynth_module* m, const msynth_event* evt, uint8_t* out) {
    if (!m || !evt || !out) return 0;
    uint8_t ch = m->midi_out_ch & 0x0F;
    switch (evt->command) {
    case MSYNTH_CMD_NOTE_ON:       return note_on_bytes(m, evt, ch, out);
    case MSYNTH_CMD_NOTE_OFF:      return note_off_bytes(m, evt, ch, out);
    case MSYNTH_CMD_ALL_NOTES_OFF: return notes_off_bytes(m, ch, out);
    case MSYNTH_CMD_CLEAN: {
        int n = notes_off_bytes(m, ch, out);
        out[n++] = (uint8_t)(0xB0 | ch);
        out[n++] = 0x78;  // all sound off
        out[n++] = 0x00;
        return n;
    }
    case MSYNTH_CMD_SET_LOCAL_CTL:
    case MSYNTH_CMD_SET_GLOBAL_CTL: return ctl_bytes(evt, ch, out);
    default:                        return 0;
    }
}

static bool midi_out_open(const msynth_module* m, const msynth_net* net) {
    return !(net->flags & MSYNTH_NET_NO_MIDI) && net->midi_client && m->midi_out_port >= 0;
}

// Bytes of the channel message that starts with status (program change and channel
// pressure carry one data byte, the others two); 0 for a byte that starts none.
static int message_length(uint8_t status) {
    if (status < 0x80 || status >= 0xF0) return 0;
    return (status & 0xE0) == 0xC0 ? 2 : 3;
}

void msynth_midi_out_send(msynth_module* m, const uint8_t* bytes, int n, ktime_ticks t,
                          msynth_net* net) {
    if (!m || !net || !bytes || !midi_out_open(m, net)) return;
    for (int i = 0; i < n;) {
        int len = message_length(bytes[i]);
        if (len == 0) {  // a stray data byte belongs to no message
            i++;
            continue;
        }
        if (i + len > n) break;
        kalmir_midi_event evt = {t, (uint64_t)len, const_cast<uint8_t*>(bytes + i)};
        kalmir_midi_client_send_event(net->midi_client, m->midi_out_port, &evt);
        i += len;
    }
}

void msynth_midi_out_notes_off(uint32_t mod_num, ktime_ticks t, msynth_net* net) {
    msynth_module* m = msynth_get_module(mod_num, net);
    if (!m || !midi_out_open(m, net)) return;
    uint8_t bytes[MSYNTH_MIDI_OUT_EVENT_BYTES];
    int n = notes_off_bytes(m, m->midi_out_ch & 0x0F, bytes);
    msynth_midi_out_send(m, bytes, n, t, net);
}

// The MIDI bytes of a module's sorted events, each at its frame's time.
static void midi_out_events(uint32_t mod, uint32_t n, msynth_net* net) {
    msynth_module* m = &net->mods[mod];
    uint32_t rate = (uint32_t)std::max(net->sample_rate, 1);
    for (uint32_t i = 0; i < n; i++) {
        const msynth_event* evt = &net->events[m->events[i]];
        uint8_t bytes[MSYNTH_MIDI_OUT_EVENT_BYTES];
        int k = msynth_midi_out_event_bytes(m, evt, bytes);
        if (k == 0) continue;
        uint32_t offset = (uint32_t)std::clamp(evt->offset, 0, net->block_frames);
        msynth_midi_out_send(m, bytes, k, offset * 50000u / rate + net->block_time, net);
    }
}

// [SECTION] Events

// Room for one more event in the heap; it doubles when full. false leaves it as it was.
static bool heap_room(msynth_net* net) {
    uint32_t cap = (uint32_t)(kmem_get_size(net->events) / sizeof(msynth_event));
    if (net->events_num < cap) return true;
    if (net->events_num >= 0x40000000) return false;
    uint32_t grown = std::max(net->events_num * 2, MSYNTH_EVENT_HEAP_START);
    void* p = kmem_resize(net->events, (uint64_t)grown * sizeof(msynth_event));
    if (!p) return false;
    printf("EVT HEAP RESIZE: %d -> %d\n", (int)cap, (int)grown);
    net->events = (msynth_event*)p;
    return true;
}

static bool list_room(msynth_module* m) {
    uint32_t cap = (uint32_t)(kmem_get_size(m->events) / sizeof(uint32_t));
    if (m->events_num < cap) return true;
    if (m->events_num >= 0x40000000) return false;
    uint32_t grown = std::max(m->events_num * 2, MSYNTH_MODULE_EVENTS_START);
    void* p = kmem_resize(m->events, (uint64_t)grown * sizeof(uint32_t));
    if (!p) return false;
    printf("EVT HEAP (%s) RESIZE: %d -> %d\n", m->name, (int)cap, (int)grown);
    m->events = (uint32_t*)p;
    return true;
}

msynth_event* msynth_add_event(uint32_t mod_num, const msynth_event* evt, msynth_net* net) {
    msynth_module* m = msynth_get_module(mod_num, net);
    if (!m || !evt) return nullptr;
    // Both rooms first: a failed growth drops the event and leaves the queue as it was.
    if (!heap_room(net) || !list_room(m)) return nullptr;
    uint32_t idx = net->events_num++;
    net->events[idx] = *evt;
    m->events[m->events_num++] = idx;
    return &net->events[idx];
}

void msynth_clear_events(msynth_net* net) {
    if (!net || net->events_num == 0) return;
    net->events_num = 0;
    for (uint32_t i = 0; i < net->mods_num; i++)
        if (net->mods[i].flags & MSYNTH_FLAG_EXISTS) net->mods[i].events_num = 0;
}

// Stable insertion sort of a module's event indexes by frame offset.
static void sort_events(uint32_t* idx, uint32_t n, const msynth_event* heap) {
    for (uint32_t i = 1; i < n; i++) {
        uint32_t v = idx[i];
        int32_t off = heap[v].offset;
        uint32_t j = i;
        for (; j > 0 && heap[idx[j - 1]].offset > off; j--) idx[j] = idx[j - 1];
        idx[j] = v;
    }
}

static void set_bsm(msynth_module* m, uint8_t bits) {
    bool apply = !(m->flags & MSYNTH_FLAG_IGNORE_BSM);
    if (bits & 1) {
        change_flags(m, MSYNTH_FLAG_MUTE, 0);
        if (apply) m->state |= MSYNTH_STATE_MUTED;
    }
    if (bits & 2) change_flags(m, MSYNTH_FLAG_SOLO, 0);
    if (bits & 4) {
        change_flags(m, MSYNTH_FLAG_BYPASS, 0);
        if (apply) m->state |= MSYNTH_STATE_BYPASS;
    }
}

static void reset_bsm(msynth_module* m, uint8_t bits, const msynth_net* net) {
    bool apply = !(m->flags & MSYNTH_FLAG_IGNORE_BSM);
    if (bits & 1) {
        change_flags(m, 0, MSYNTH_FLAG_MUTE);
        if (apply && !net->solo_active) m->state &= (uint8_t)~MSYNTH_STATE_MUTED;
    }
    if (bits & 2) change_flags(m, 0, MSYNTH_FLAG_SOLO);
    if (bits & 4) {
        change_flags(m, 0, MSYNTH_FLAG_BYPASS);
        m->state &= (uint8_t)~MSYNTH_STATE_BYPASS;
    }
}

static void set_tuning(msynth_module* m, const msynth_event* evt) {
    if (evt->tuning.finetune >= -256 && evt->tuning.finetune != m->finetune) {
        m->finetune = evt->tuning.finetune;
        bump_change(m);
    }
    if (evt->tuning.relnote >= -256 && evt->tuning.relnote != m->relnote) {
        m->relnote = evt->tuning.relnote;
        bump_change(m);
    }
}

// A queued event to the module's own handler (also when bypassed), then the net's part.
static void deliver_event(uint32_t mod, msynth_event* evt, msynth_net* net) {
    int64_t answer = net->mods[mod].handler((int32_t)mod, evt, net);
    msynth_module* m = &net->mods[mod];
    switch (evt->command) {
    case MSYNTH_CMD_CLEAN:
        silence_inputs(m, net->block_frames);
        silence_outputs(m, net->block_frames);
        break;
    case MSYNTH_CMD_SET_LOCAL_CTL:
    case MSYNTH_CMD_SET_GLOBAL_CTL:
        count_ctl_event(net);
        if (answer == 0) msynth_set_ctl(m, evt);
        bump_change(m);
        break;
    case MSYNTH_CMD_SET_BSM:
        if (answer == 0) set_bsm(m, evt->bsm.bits);
        break;
    case MSYNTH_CMD_RESET_BSM:
        if (answer == 0) reset_bsm(m, evt->bsm.bits, net);
        break;
    case MSYNTH_CMD_SET_RELNOTE_FINETUNE:
        if (answer == 0) set_tuning(m, evt);
        break;
    default:
        break;
    }
}

int64_t msynth_handle_event(uint32_t mod_num, msynth_event* evt, msynth_net* net) {
    msynth_module* m = msynth_get_module(mod_num, net);
    if (!m || !evt || !m->handler) return 0;
    bool locked = false;
    if (evt->command == MSYNTH_CMD_RENDER || evt->command == MSYNTH_CMD_BEFORE_RENDER) {
        if (evt->command == MSYNTH_CMD_RENDER && (m->flags & MSYNTH_FLAG_MUTEX)) {
            if (kmutex_trylock(&m->mutex) != 0) {
                silence_outputs(m, net->block_frames);
                return 0;
            }
            locked = true;
        }
        // Also before BEFORE_RENDER: its handler may turn it into a render of the block.
        m->render_offset = 0;
        m->render_frames = net->block_frames;
    }
    int64_t answer = m->handler((int32_t)mod_num, evt, net);
    m = &net->mods[mod_num];
    switch (evt->command) {
    case MSYNTH_CMD_RENDER:
        msynth_update_signal_start(0, net->block_frames, answer, m);
        if (m->state & MSYNTH_STATE_MUTED) mute_range(m, 0, net->block_frames);
        break;
    case MSYNTH_CMD_SET_LOCAL_CTL:
    case MSYNTH_CMD_SET_GLOBAL_CTL:
        count_ctl_event(net);
        if (answer == 0) msynth_set_ctl(m, evt);
        break;
    default:
        break;
    }
    // Only the mutex taken above: a BEFORE_RENDER rewritten to a render took none.
    if (locked) kmutex_unlock(&m->mutex);
    return answer;
}

int64_t msynth_do_command(uint32_t mod_num, uint32_t command, msynth_net* net) {
    msynth_event evt = command_event(command);
    return msynth_handle_event(mod_num, &evt, net);
}

// [SECTION] Rendering a module

int64_t msynth_bypass_handler(int32_t mod_num, msynth_event* evt, msynth_net* net) {
    switch (evt->command) {
    case MSYNTH_CMD_GET_INPUTS_NUM:
    case MSYNTH_CMD_GET_OUTPUTS_NUM: return 2;
    case MSYNTH_CMD_GET_FLAGS:       return MSYNTH_FLAG_EFFECT;
    case MSYNTH_CMD_RENDER:          break;
    default:                         return 0;
    }
    msynth_module* m = msynth_get_module((uint32_t)mod_num, net);
    if (!m || m->input_num < 1 || !m->inputs[0]) return MSYNTH_RENDER_NOTHING;
    int32_t from = std::max(m->render_offset, 0);
    int32_t to = std::min(m->render_offset + m->render_frames, net->max_block_frames);
    bool signal = m->in_start[0] < to || (m->input_num >= 2 && m->in_start[1] < to);
    if (!signal || from >= to) return MSYNTH_RENDER_NOTHING;
    bool copied = false;
    int outs = std::min(m->output_num, 2);
    for (int c = 0; c < outs; c++) {
        // A missing input channel takes the one before it.
        int ic = std::min(c, m->input_num - 1);
        const float* in = m->inputs[ic] ? m->inputs[ic] : m->inputs[0];
        if (!m->outputs[c]) continue;
        memcpy(m->outputs[c] + from, in + from, (size_t)(to - from) * sizeof(float));
        copied = true;
    }
    return copied ? MSYNTH_RENDER_SIGNAL : MSYNTH_RENDER_NOTHING;
}

// MSYNTH_CMD_RENDER of [offset, offset + frames) to the handler or, bypassed, the bypass
// handler; then signal starts and mute.
static void render_range(uint32_t mod, int32_t offset, int32_t frames, msynth_net* net) {
    msynth_module* m = &net->mods[mod];
    m->render_offset = offset;
    m->render_frames = frames;
    msynth_event evt = command_event(MSYNTH_CMD_RENDER);
    msynth_handler h = (m->state & MSYNTH_STATE_BYPASS) ? msynth_bypass_handler : m->handler;
    int64_t answer = h((int32_t)mod, &evt, net);
    m = &net->mods[mod];
    msynth_update_signal_start(offset, frames, answer, m);
    if (m->state & MSYNTH_STATE_MUTED) mute_range(m, offset, offset + frames);
}

// Events in frame order with the render ranges between them. Handlers may queue events
// and so move the heap and the index list: both are read by index, and each event is
// handed over as a copy.
static void render_events(uint32_t mod, msynth_net* net) {
    int32_t frames = net->block_frames;
    uint32_t n = net->mods[mod].events_num;
    if (n == 0) {
        if (net->mods[mod].output_num > 0) render_range(mod, 0, frames, net);
        return;
    }
    sort_events(net->mods[mod].events, n, net->events);
    if (midi_out_open(&net->mods[mod], net)) midi_out_events(mod, n, net);
    int32_t pos = 0;
    for (uint32_t i = 0; i < n; i++) {
        msynth_event evt = net->events[net->mods[mod].events[i]];
        // Offsets outside the block are taken at its edges; ranges never leave the buffers.
        int32_t at = std::clamp(evt.offset, 0, frames);
        if (at > pos) {
            if (net->mods[mod].output_num > 0) render_range(mod, pos, at - pos, net);
            pos = at;
        }
        deliver_event(mod, &evt, net);
    }
    if (pos < frames && net->mods[mod].output_num > 0) render_range(mod, pos, frames - pos, net);
}

// Copies a source channel (NULL or starting at or past frames = silent) into an input.
static void copy_channel(float* in, int32_t* in_start, const float* src, int32_t src_start,
                         int32_t frames) {
    if (!src || src_start >= frames) {
        msynth_silence_channel(in, in_start, frames);
        return;
    }
    src_start = std::max(src_start, 0);
    if (in) {
        int32_t s = std::max(*in_start, 0);
        if (s < src_start) memset(in + s, 0, (size_t)(src_start - s) * sizeof(float));
        memcpy(in + src_start, src + src_start, (size_t)(frames - src_start) * sizeof(float));
    }
    *in_start = src_start;
}

// Adds a source channel into an input; frames before the input's signal start are zero.
static void add_channel(float* in, int32_t* in_start, const float* src, int32_t src_start,
                        int32_t frames) {
    if (!src || src_start >= frames) return;
    src_start = std::max(src_start, 0);
    if (in) add_floats(in + src_start, src + src_start, frames - src_start);
    *in_start = std::min(*in_start, src_start);
}

// Source output channel feeding input channel c, and its signal start (frames = silent).
static const float* source_channel(const msynth_module* src, int c, int32_t frames,
                                   int32_t* start) {
    int sc = std::min(c, std::min(src->output_num, 2) - 1);
    const float* buf = sc >= 0 ? src->outputs[sc] : nullptr;
    *start = buf ? src->out_start[sc] : frames;
    return buf;
}

static bool source_has_signal(const msynth_module* src, int32_t frames) {
    int n = std::min(src->output_num, 2);
    for (int c = 0; c < n; c++)
        if (src->outputs[c] && src->out_start[c] < frames) return true;
    return false;
}

// Mixes a done source into m's inputs: copied while nothing was mixed yet, else added.
// Without move_samples only the input signal starts follow. True when it carried signal.
static bool mix_source(msynth_module* m, const msynth_module* src, bool mixed, bool move_samples,
                       int32_t frames) {
    int n = std::min(m->input_num, 2);
    for (int c = 0; c < n; c++) {
        int32_t ss;
        const float* sb = source_channel(src, c, frames, &ss);
        if (!move_samples) {
            int32_t s = sb && ss < frames ? ss : frames;
            m->in_start[c] = mixed ? std::min(m->in_start[c], s) : s;
        } else if (mixed) {
            add_channel(m->inputs[c], &m->in_start[c], sb, ss, frames);
        } else {
            copy_channel(m->inputs[c], &m->in_start[c], sb, ss, frames);
        }
    }
    return source_has_signal(src, frames);
}

// Source entry s rendered when not done yet; its record when it can be mixed, NULL for an
// empty entry, a free slot, the Output module (no outputs) or a cycle.
static msynth_module* pulled_source(int32_t s, msynth_net* net) {
    if (s < 0 || (uint32_t)s >= net->mods_num) return nullptr;
    msynth_module* src = &net->mods[s];
    if (!(src->flags & MSYNTH_FLAG_EXISTS) || (src->flags & MSYNTH_FLAG_OUTPUT)) return nullptr;
    if (!(src->state & MSYNTH_STATE_DONE) && msynth_render_module((uint32_t)s, net) < 0)
        return nullptr;
    src = &net->mods[s];
    return (src->state & MSYNTH_STATE_DONE) ? src : nullptr;
}

// Step 3 of a module: its inputs rendered and mixed; true when any carried signal.
static bool pull_inputs(uint32_t mod, bool move_samples, msynth_net* net) {
    bool mixed = false;
    int32_t frames = net->block_frames;
    for (int32_t i = 0; i < net->mods[mod].input_links_num; i++) {
        int32_t s = net->mods[mod].input_links[i];
        if (s < 0 || (uint32_t)s >= net->mods_num) continue;
        if ((net->mods[mod].flags & MSYNTH_FLAG_FEEDBACK) && (net->mods[s].flags & MSYNTH_FLAG_FEEDBACK))
            continue;
        msynth_module* src = pulled_source(s, net);
        if (!src) continue;
        msynth_module* m = &net->mods[mod];
        if (src->flags & MSYNTH_FLAG_EVENT_FORWARDER)
            m->state |= src->state & (MSYNTH_STATE_MUTED | MSYNTH_STATE_SOLO);
        if (mix_source(m, src, mixed, move_samples, frames)) mixed = true;
    }
    return mixed;
}

// The vstate bits follow the mute, solo and bypass states.
static void show_state(msynth_module* m) {
    uint8_t bits = (uint8_t)((m->state & BSM_STATES) >> 2);
    std::atomic_ref<uint8_t> v(m->vstate);
    uint8_t old = v.load(std::memory_order_relaxed);
    bool changed = false;
    while ((old & BSM_VSTATES) != bits) {
        if (v.compare_exchange_weak(old, (uint8_t)((old & ~BSM_VSTATES) | bits),
                                    std::memory_order_relaxed)) {
            changed = true;
            break;
        }
    }
    if (changed) bump_change(m);
}

// Slot 0: mixes its inputs per channel, scales by the global volume, never becomes done.
static int render_output(uint32_t mod, msynth_net* net) {
    int32_t frames = net->block_frames;
    net->mods[mod].state |= MSYNTH_STATE_BUSY;
    bool got[2] = {false, false};
    for (int32_t i = 0; i < net->mods[mod].input_links_num; i++) {
        msynth_module* src = pulled_source(net->mods[mod].input_links[i], net);
        if (!src) continue;
        msynth_module* m = &net->mods[mod];
        int n = std::min(m->input_num, 2);
        for (int c = 0; c < n; c++) {
            int32_t ss;
            const float* sb = source_channel(src, c, frames, &ss);
            if (got[c]) add_channel(m->inputs[c], &m->in_start[c], sb, ss, frames);
            else copy_channel(m->inputs[c], &m->in_start[c], sb, ss, frames);
            if (sb && ss < frames) got[c] = true;
        }
    }
    msynth_module* m = &net->mods[mod];
    int32_t volume = __atomic_load_n(&net->global_volume, __ATOMIC_RELAXED);  // the volume slider writes it
    for (int c = 0; c < std::min(m->input_num, 2); c++) {
        if (!got[c]) {
            msynth_silence_channel(m->inputs[c], &m->in_start[c], frames);
        } else if (volume != 256 && m->inputs[c]) {
            int32_t from = std::max(m->in_start[c], 0);
            scale_floats(m->inputs[c] + from, (float)volume / 256.0f, frames - from);
        }
    }
    m->state &= (uint8_t)~MSYNTH_STATE_BUSY;
    return 0;
}

int msynth_render_module(uint32_t mod_num, msynth_net* net) {
    if (!net || mod_num >= net->mods_num) return 0;
    msynth_module* m = &net->mods[mod_num];
    if (m->state & MSYNTH_STATE_BUSY) return -1;
    if (!(m->flags & MSYNTH_FLAG_EXISTS) || (m->state & MSYNTH_STATE_DONE)) return 0;
    if (m->flags & MSYNTH_FLAG_OUTPUT) return render_output(mod_num, net);

    uint8_t st = (uint8_t)((m->state & ~BSM_STATES) | MSYNTH_STATE_BUSY);
    if (!(m->flags & MSYNTH_FLAG_IGNORE_BSM)) {
        if (m->flags & MSYNTH_FLAG_MUTE) st |= MSYNTH_STATE_MUTED;
        if (m->flags & MSYNTH_FLAG_SOLO) st |= MSYNTH_STATE_SOLO;
        if (m->flags & MSYNTH_FLAG_BYPASS) st |= MSYNTH_STATE_BYPASS;
    }
    m->state = st;
    bool move_samples = !(m->flags & MSYNTH_FLAG_NO_INPUT_MIXING) || (st & MSYNTH_STATE_BYPASS);
    bool carried = pull_inputs(mod_num, move_samples, net);

    m = &net->mods[mod_num];
    int32_t frames = net->block_frames;
    bool locked = false;
    if (m->flags & MSYNTH_FLAG_MUTEX) {
        if (kmutex_trylock(&m->mutex) != 0) {
            // Edited elsewhere: silence for this block, its events dropped with it.
            silence_outputs(m, frames);
            goto shown;
        }
        locked = true;
    }
    if (!carried && (m->flags & MSYNTH_FLAG_EFFECT) && !(m->state & MSYNTH_STATE_INPUT_SET))
        silence_inputs(m, frames);
    if (m->flags & MSYNTH_FLAG_INITIALIZED) {
        bool metering = load_relaxed(net->cpu_metering) != 0;
        ktime_ticks t0 = metering ? ktime_get_ticks() : 0;
        if (!(m->flags & MSYNTH_FLAG_IGNORE_BSM) && net->solo_active) {
            if (m->state & MSYNTH_STATE_SOLO) m->state &= (uint8_t)~MSYNTH_STATE_MUTED;
            else if (m->flags & MSYNTH_FLAG_GENERATOR) m->state |= MSYNTH_STATE_MUTED;
        }
        render_events(mod_num, net);
        m = &net->mods[mod_num];
        if (metering) m->cpu_ticks += ktime_diff(ktime_get_ticks(), t0);
        m->cpu_frames += frames;
    }
    if (locked) kmutex_unlock(&m->mutex);
shown:
    show_state(m);
    m->state = (uint8_t)((m->state & ~MSYNTH_STATE_BUSY) | MSYNTH_STATE_DONE);
    return 0;
}

// [SECTION] Rendering the block

void msynth_prepare_render(int32_t frames, ktime_ticks time, const void* in_buf, int32_t in_type,
                           int32_t in_channels, msynth_net* net) {
    if (!net) return;
    // The buffers hold the maximum block; a longer block would write past them.
    net->block_frames = std::clamp(frames, 0, net->max_block_frames);
    net->block_time = time;
    net->in_buf = in_buf;
    net->in_type = in_type;
    net->in_channels = in_channels;
    net->block_counter++;
}

void msynth_render_all(msynth_net* net) {
    if (!net || !net->mods) return;
    net->solo_active = 0;
    for (uint32_t i = 0; i < net->mods_num; i++) {
        msynth_module* m = &net->mods[i];
        if (!(m->flags & MSYNTH_FLAG_EXISTS)) continue;
        m->state &= (uint8_t)~MSYNTH_STATE_DONE;
        if (m->flags & MSYNTH_FLAG_SOLO) net->solo_active = 1;
        if (m->flags & MSYNTH_FLAG_GET_BEFORE_RENDER) msynth_do_command(i, MSYNTH_CMD_BEFORE_RENDER, net);
    }
    // Output first: it pulls everything linked to it; the rest renders in slot order.
    for (uint32_t i = 0; i < net->mods_num; i++) {
        const msynth_module* m = &net->mods[i];
        if ((m->flags & MSYNTH_FLAG_EXISTS) && !(m->state & MSYNTH_STATE_DONE))
            msynth_render_module(i, net);
    }
    msynth_fill_scope_buffers(net->block_frames, net);
}

// [SECTION] Scopes and spectrum

// n values (NULL src = zeros) into a ring from pos on, wrapping; the UI reads meanwhile.
static void ring_write(float* ring, int32_t pos, const float* src, int32_t n) {
    while (n > 0) {
        int32_t k = std::min(n, MSYNTH_SCOPE_SIZE - pos);
        float* dst = ring + pos;
        if (src) {
            for (int32_t i = 0; i < k; i++) store_relaxed(dst[i], src[i]);
            src += k;
        } else {
            for (int32_t i = 0; i < k; i++) store_relaxed(dst[i], 0.0f);
        }
        pos = (pos + k) & SCOPE_MASK;
        n -= k;
    }
}

// Channel c as the views see it: inputs of Output, outputs of the others.
static float* view_channel(msynth_module* m, int c, int32_t* start) {
    bool out = !(m->flags & MSYNTH_FLAG_OUTPUT);
    int count = __atomic_load_n(out ? &m->output_num : &m->input_num, __ATOMIC_RELAXED);  // see set_channel_count
    if (c >= count) return nullptr;
    if (start) *start = out ? m->out_start[c] : m->in_start[c];
    return out ? m->outputs[c] : m->inputs[c];
}

static void fill_scopes(msynth_module* m, int32_t pos, int32_t frames) {
    for (int c = 0; c < 2; c++) {
        int32_t start;
        float* buf = view_channel(m, c, &start);
        float* ring = m->scopes[c];
        if (!buf || !ring) continue;
        if (start <= 0) {
            ring_write(ring, pos, buf, frames);
            m->scope_zeros[c] = 0;
        } else if (m->scope_zeros[c] < MSYNTH_SCOPE_SIZE) {
            // A ring that holds nothing but zeros already is left alone.
            ring_write(ring, pos, nullptr, frames);
            m->scope_zeros[c] = std::min(m->scope_zeros[c] + frames, MSYNTH_SCOPE_SIZE);
        }
    }
}

static void capture_spectrum(int32_t frames, msynth_net* net) {
    msynth_module* m = msynth_get_module((uint32_t)load_relaxed(net->fft_module), net);
    if (!m || !net->fft || net->fft_size <= 0) return;
    // The reader owns the buffer while it is full.
    if (std::atomic_ref<uint8_t>(net->fft_full).load(std::memory_order_acquire)) return;
    const float* ch0 = view_channel(m, 0, nullptr);
    const float* ch1 = view_channel(m, 1, nullptr);
    if (!ch0) return;
    int32_t pos = std::clamp(net->fft_pos, 0, net->fft_size - 1);
    int32_t n = std::min(frames, net->fft_size - pos);
    float* dst = net->fft + pos;
    memcpy(dst, ch0, (size_t)n * sizeof(float));
    if (ch1)
        for (int32_t i = 0; i < n; i++) dst[i] = (dst[i] + ch1[i]) * 0.5f;
    pos += n;
    if (pos >= net->fft_size) {
        pos = 0;
        std::atomic_ref<uint8_t>(net->fft_full).store(1, std::memory_order_release);
    }
    net->fft_pos = pos;
}

void msynth_fill_scope_buffers(int32_t frames, msynth_net* net) {
    if (!net || frames <= 0) return;
    int32_t pos = load_relaxed(net->scope_pos);
    for (uint32_t i = 0; i < net->mods_num; i++)
        if (net->mods[i].flags & MSYNTH_FLAG_EXISTS) fill_scopes(&net->mods[i], pos, frames);
    store_relaxed(net->scope_pos, (pos + frames) & SCOPE_MASK);
    capture_spectrum(frames, net);
}

// One timing entry read whole: the time is written 0 first and last with its value, so a
// time seen the same before and after the position belongs to it (0 = empty). A new
// position is released after the 0, so reading it shows at least the 0 afterwards.
static bool read_timing(const msynth_timing& e, int32_t* pos, ktime_ticks* time) {
    std::atomic_ref<ktime_ticks> t(const_cast<ktime_ticks&>(e.time));
    ktime_ticks t1 = t.load(std::memory_order_acquire);
    *pos = std::atomic_ref<int32_t>(const_cast<int32_t&>(e.scope_pos)).load(std::memory_order_acquire);
    ktime_ticks t2 = t.load(std::memory_order_relaxed);
    *time = t1;
    return t1 != 0 && t1 == t2;
}

float* msynth_get_scope_buffer(int channel, int32_t* pos, int32_t* size, uint32_t mod_num,
                               ktime_ticks output_time, msynth_net* net) {
    msynth_module* m = msynth_get_module(mod_num, net);
    if (!m || channel < 0 || channel > 1) return nullptr;
    if (!view_channel(m, channel, nullptr) || !m->scopes[channel]) return nullptr;
    // The latest request that started at or before the time asked for.
    bool found = false;
    int32_t best_pos = 0;
    ktime_ticks best_time = 0;
    for (const msynth_timing& e : net->timing) {
        int32_t p;
        ktime_ticks t;
        if (!read_timing(e, &p, &t) || ktime_diff(output_time, t) < 0) continue;
        if (!found || ktime_diff(t, best_time) > 0) {
            found = true;
            best_pos = p;
            best_time = t;
        }
    }
    int64_t p = load_relaxed(net->scope_pos);  // none: the newest end of the rings
    if (found)
        p = best_pos + (int64_t)ktime_diff(output_time, best_time) * net->sample_rate /
                           (int64_t)KTIME_TICKS_PER_SECOND;
    if (pos) *pos = (int32_t)(p & SCOPE_MASK);
    if (size) *size = MSYNTH_SCOPE_SIZE;
    return m->scopes[channel];
}

void msynth_copy_scope(float* dest, const float* ring, int32_t pos, int32_t n) {
    if (!dest || !ring) return;
    for (int32_t i = 0; i < n; i++)
        dest[i] = load_relaxed(ring[(uint32_t)(pos + i) & SCOPE_MASK]);
}

void msynth_set_fft_module(int32_t mod_num, msynth_net* net) {
    if (net) store_relaxed(net->fft_module, mod_num);
}

const float* msynth_get_fft_capture(msynth_net* net) {
    if (!net || !net->fft) return nullptr;
    bool full = std::atomic_ref<uint8_t>(net->fft_full).load(std::memory_order_acquire) != 0;
    return full ? net->fft : nullptr;
}

void msynth_release_fft_capture(msynth_net* net) {
    if (net) std::atomic_ref<uint8_t>(net->fft_full).store(0, std::memory_order_release);
}

// [SECTION] CPU meters

void msynth_render_begin(ktime_ticks output_time, msynth_net* net) {
    if (!net) return;
    if (load_relaxed(net->cpu_metering)) {
        for (uint32_t i = 0; i < net->mods_num; i++) {
            net->mods[i].cpu_ticks = 0;
            net->mods[i].cpu_frames = 0;
        }
    }
    int32_t idx = (net->timing_index + 1) & (MSYNTH_TIMING_ENTRIES - 1);
    msynth_timing& e = net->timing[idx];
    std::atomic_ref<ktime_ticks> t(e.time);
    t.store(0, std::memory_order_relaxed);
    std::atomic_ref<int32_t>(e.scope_pos).store(load_relaxed(net->scope_pos), std::memory_order_release);
    t.store(output_time, std::memory_order_release);
    store_relaxed(net->timing_index, idx);
}

void msynth_render_end(msynth_net* net) {
    if (!net || !load_relaxed(net->cpu_metering) || net->sample_rate <= 0) return;
    float total = 0.0f;
    for (uint32_t i = 0; i < net->mods_num; i++) {
        msynth_module* m = &net->mods[i];
        if (!(m->flags & MSYNTH_FLAG_EXISTS) || m->cpu_frames <= 0) continue;
        double seconds = (double)m->cpu_frames / net->sample_rate;
        float load = (float)std::min(100.0, m->cpu_ticks * 0.00002 / seconds * 100.0);
        total += load;
        raise_held(m->cpu_load, load);
    }
    raise_held(net->cpu_load, std::min(total, 100.0f));
}

float msynth_get_cpu_load(int32_t mod_num, int reset, msynth_net* net) {
    if (!net) return 0.0f;
    float* held = &net->cpu_load;
    if (mod_num >= 0) {
        msynth_module* m = msynth_get_module((uint32_t)mod_num, net);
        if (!m) return 0.0f;
        held = &m->cpu_load;
    }
    std::atomic_ref<float> a(*held);
    return reset ? a.exchange(0.0f, std::memory_order_relaxed) : a.load(std::memory_order_relaxed);
}

void msynth_set_cpu_metering(int on, msynth_net* net) {
    if (net) store_relaxed(net->cpu_metering, (uint8_t)(on ? 1 : 0));
}

// [SECTION] Mixing a voice

// Gain of output channel c for a volume (0x8000 = 1.0) and a panning (centre 0x8000).
static int64_t pan_gain(int c, int32_t volume, int32_t panning) {
    if (c == 0 && panning > 0x8000)
        return (0x10000 - (int64_t)std::min(panning, 0x10000)) * volume / 0x8000;
    if (c == 1 && panning < 0x8000) return panning < 0 ? 0 : (int64_t)volume * panning / 0x8000;
    return volume;
}

void msynth_mix_mono_to_outputs(int write, float** outs, int channels, int32_t offset,
                                int32_t frames, const float* src, int32_t src_frames,
                                int32_t volume, int32_t panning) {
    if (!outs || frames <= 0) return;
    int32_t n = src ? std::clamp(src_frames, 0, frames) : 0;
    for (int c = 0; c < channels; c++) {
        float* out = outs[c];
        if (!out) continue;
        out += offset;
        int64_t g = pan_gain(c, volume, panning);
        if (write) memset(out + n, 0, (size_t)(frames - n) * sizeof(float));
        if (n <= 0) continue;
        if (g != 32768) mix_floats(out, src, (float)g / 32768.0f, n, !write);
        else if (write) memcpy(out, src, (size_t)n * sizeof(float));
        else add_floats(out, src, n);
    }
}
