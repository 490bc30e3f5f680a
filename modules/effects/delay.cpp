// modules/effects/delay.cpp: the Delay effect. Audio: one line per channel with a common write
// position; the lines grow (never shrink) to the longest delay, up to four seconds. Events:
// a ring of time-stamped copies sent on once the left delay has passed, in arrival order.
//
// Lines are sized at init and at setup (main thread); a controller or tempo change on the
// audio thread may grow them there. When that fails the old lines stay and the module is
// silent until the lengths change again.
#include "modules/effects/delay.h"

#include <algorithm>
#include <cstring>

#include "base/kmem.h"
#include "modules/module_common.h"
#include "modules/module_text.h"
#include "msynth/msynth_types.h"

constexpr uint32_t TYPE_SLOT = 14;
constexpr uint8_t  PENDING_CHANNELS = 1;
constexpr uint8_t  PENDING_LENGTHS = 2;
constexpr const char* TAG = "msynth_delay";

static delay_data* data_of(uint32_t mod, msynth_net* net) {
    return (delay_data*)net->mods[mod].data;
}

// [SECTION] Event ring

static int32_t ring_count(const delay_event_ring* r) {
    return r->size ? (r->wr - r->rd) & (r->size - 1) : 0;
}

// Four times the size, the records moved in order to the start. false leaves it as it was.
static bool ring_grow(delay_event_ring* r) {
    int32_t size = r->size ? r->size * 4 : DELAY_RING_START;
    msynth_event* grown = (msynth_event*)kmem_new((uint64_t)size * sizeof(msynth_event), TAG);
    if (!grown) return false;
    int32_t n = ring_count(r);
    for (int32_t i = 0; i < n; i++) grown[i] = r->events[(r->rd + i) & (r->size - 1)];
    kmem_free(r->events);
    r->events = grown;
    r->size = size;
    r->rd = 0;
    r->wr = n;
    return true;
}

static void ring_push(delay_data* d, const msynth_event* evt) {
    delay_event_ring* r = &d->ring;
    // A ring that could not grow before is still full: the event is lost, never the order.
    if ((r->size == 0 || ring_count(r) >= r->size - 1) && !ring_grow(r)) return;
    r->events[r->wr] = *evt;
    r->wr = (r->wr + 1) & (r->size - 1);
    if (ring_count(r) == r->size - 1) ring_grow(r);
}

// Sends every event due before the end of the range [t - n, t) of the running count; range
// frame 0 is block frame off.
static void send_due(uint32_t mod, delay_data* d, uint32_t t, int32_t n, int32_t off,
                     msynth_net* net) {
    delay_event_ring* r = &d->ring;
    while (ring_count(r) > 0) {
        msynth_event e = r->events[r->rd];
        uint32_t due = (uint32_t)e.offset + (uint32_t)d->len[0];
        if ((int32_t)(t - due) < 1) break;
        e.offset = std::max((int32_t)(due - (t - (uint32_t)n)) + off, 0);
        module_send_event(mod, &e, net);
        r->rd = (r->rd + 1) & (r->size - 1);
    }
}

// [SECTION] Lines

// Lengths from Delay L and R in the unit; the lines grow to the longer one when needed.
static void apply_lengths(delay_data* d, int32_t rate) {
    for (int c = 0; c < 2; c++) {
        int32_t v = d->ctl[DELAY_L + c];
        int32_t f = module_time_frames(v, d->ctl[DELAY_UNIT], rate, rate / 64, d->tick_len, d->tpl);
        d->len[c] = std::min(f, d->max_len);
    }
    int32_t longer = std::max(d->len[0], d->len[1]);
    d->short_lines = 0;
    if (longer > d->line_len) {
        if (module_grow_lines(d->line, 2, d->line_len, longer, TAG)) d->line_len = longer;
        else d->short_lines = 1;
    }
    if (d->wpos >= d->line_len) d->wpos = 0;
}

// [SECTION] Commands

static int64_t delay_init(uint32_t mod, msynth_net* net) {
    delay_data* d = data_of(mod, net);
    const module_ctl_row rows[DELAY_CTLS] = {
        {87, "", 0, 512, 256, MSYNTH_CTL_SCALED, 256, 0},
        {88, "", 0, 512, 256, MSYNTH_CTL_SCALED, 256, 0},
        {92, "", 0, 256, 128, MSYNTH_CTL_SCALED, 256, 1},
        {93, "", 0, 256, 160, MSYNTH_CTL_SCALED, 256, 1},
        {44, "", 0, 256, 256, MSYNTH_CTL_SCALED, 256, 2},
        {45, "", 0, 256, 256, MSYNTH_CTL_SCALED, 256, 2},
        {59, msynth_get_text(1), 0, 1, 0, MSYNTH_CTL_DIRECT, 1, 3},
        {84, msynth_get_text(0), 0, 1, 0, MSYNTH_CTL_DIRECT, 1, 3},
        {94, msynth_get_text(8), 0, 6, 0, MSYNTH_CTL_DIRECT, 6, 1},
    };
    module_register_ctls(mod, rows, DELAY_CTLS, d->ctl, net);
    d = data_of(mod, net);
    d->max_len = net->sample_rate * 4;
    d->line_len = 0;
    if (module_grow_lines(d->line, 2, 0, std::max(net->sample_rate / 64, 1), TAG))
        d->line_len = std::max(net->sample_rate / 64, 1);
    d->empty = 1;
    d->wpos = 0;
    d->silent = d->line_len;
    ring_grow(&d->ring);
    d->pending = PENDING_CHANNELS | PENDING_LENGTHS;
    return 1;
}

static int64_t delay_setup_finished(uint32_t mod, msynth_net* net) {
    module_apply_time_limits(mod, DELAY_L, data_of(mod, net)->ctl[DELAY_UNIT], net);
    module_apply_time_limits(mod, DELAY_R, data_of(mod, net)->ctl[DELAY_UNIT], net);
    // The loaded lengths get their lines here, not on the audio thread.
    apply_lengths(data_of(mod, net), net->sample_rate);
    return 1;
}

static int64_t delay_clean(uint32_t mod, msynth_net* net) {
    delay_data* d = data_of(mod, net);
    module_clear_lines(d->line, 2, d->line_len, &d->empty);
    d->wpos = 0;
    d->ring.rd = d->ring.wr = 0;
    d->silent = d->line_len;
    d->frames = 0;
    return 1;
}

static int64_t delay_event(uint32_t mod, const msynth_event* evt, msynth_net* net) {
    delay_data* d = data_of(mod, net);
    msynth_event e = *evt;
    e.id = module_event_id(evt->id, mod);
    e.offset = (int32_t)d->frames;
    ring_push(d, &e);
    return 1;
}

static int64_t delay_set_ctl(uint32_t mod, const msynth_event* evt, msynth_net* net) {
    delay_data* d = data_of(mod, net);
    switch (evt->ctl.num) {
    case DELAY_CHANNELS: d->pending |= PENDING_CHANNELS; return 0;
    case DELAY_L:
    case DELAY_R:        d->pending |= PENDING_LENGTHS; return 0;
    case DELAY_UNIT:
        d->ctl[DELAY_UNIT] = evt->ctl.val;
        module_apply_time_limits(mod, DELAY_L, evt->ctl.val, net);
        module_apply_time_limits(mod, DELAY_R, evt->ctl.val, net);
        data_of(mod, net)->pending |= PENDING_LENGTHS;
        return 1;
    default:             return 0;
    }
}

// [SECTION] Render

// One channel from the write position p: out = line[p - len] x g (zeros for g = 0), then the
// input goes into the line at p. Returns the position after the range.
static int32_t run_line(float* line, int32_t line_len, int32_t len, int32_t p, const float* in,
                        float* out, int32_t n, float g) {
    int32_t r = p - len;
    if (r < 0) r += line_len;
    for (int32_t i = 0; i < n;) {
        // A run in which neither position wraps.
        int32_t k = std::min({n - i, line_len - p, line_len - r});
        if (g == 0.0f) {
            memset(out + i, 0, (size_t)k * sizeof(float));
            memcpy(line + p, in + i, (size_t)k * sizeof(float));
        } else {
            // In order: a delay shorter than the run reads what this run wrote.
            for (int32_t j = 0; j < k; j++) {
                out[i + j] = line[r + j] * g;
                line[p + j] = in[i + j];
            }
        }
        i += k;
        p += k;
        r += k;
        if (p == line_len) p = 0;
        if (r == line_len) r = 0;
    }
    return p;
}

static int64_t delay_render(uint32_t mod, msynth_net* net) {
    delay_data* d = data_of(mod, net);
    if (d->pending & PENDING_CHANNELS) module_set_channels(mod, d->ctl[DELAY_CHANNELS] ? 1 : 2, net);
    if (d->pending & PENDING_LENGTHS) apply_lengths(d, net->sample_rate);
    d->pending = 0;

    msynth_module* m = &net->mods[mod];
    int32_t off = m->render_offset, n = m->render_frames;
    d->frames += (uint32_t)n;
    send_due(mod, d, d->frames, n, off, net);
    m = &net->mods[mod];

    int channels = std::min(m->output_num, 2);
    bool input = module_in_signal(m, 0) || (channels == 2 && module_in_signal(m, 1));
    if (input) {
        d->silent = 0;
    } else {
        if (d->silent >= d->line_len) return MSYNTH_RENDER_NOTHING;
        d->silent += n;
    }
    if (d->short_lines || d->line_len <= 0) return MSYNTH_RENDER_NOTHING;
    d->empty = 0;

    int32_t p = d->wpos;
    const int32_t* c = d->ctl;
    for (int ch = 0; ch < channels; ch++) {
        const float* in = m->inputs[ch] + off;
        float* out = m->outputs[ch] + off;
        int32_t wet = c[DELAY_WET] * c[DELAY_VOLUME_L + ch] / 256;
        float g = (float)wet * 0.00390625f;
        p = run_line(d->line[ch], d->line_len, d->len[ch], d->wpos, in, out, n, g);
        if (wet && c[DELAY_INVERSE])
            for (int32_t i = 0; i < n; i++) out[i] = -out[i];
        int32_t dry = c[DELAY_DRY];
        if (dry == 256)
            for (int32_t i = 0; i < n; i++) out[i] += in[i];
        else if (dry)
            for (int32_t i = 0; i < n; i++) out[i] += in[i] * ((float)dry * 0.00390625f);
    }
    d->wpos = p;
    return MSYNTH_RENDER_SIGNAL;
}

int64_t msynth_delay(int32_t mod_num, msynth_event* evt, msynth_net* net) {
    uint32_t mod = (uint32_t)mod_num;
    switch (evt->command) {
    case MSYNTH_CMD_GET_DATA_SIZE:  return sizeof(delay_data);
    case MSYNTH_CMD_GET_INFO:
        return (int64_t)module_info_text("This module delays the sound and the incoming events.\n"
                                         "Max delay length = 4 seconds.",
                                         "Этот модуль задерживает звук и входящие события.\n"
                                         "Максимальная длина задержки = 4 секунды.");
    case MSYNTH_CMD_INIT:           return delay_init(mod, net);
    case MSYNTH_CMD_SETUP_FINISHED: return delay_setup_finished(mod, net);
    case MSYNTH_CMD_CLEAN:          return delay_clean(mod, net);
    case MSYNTH_CMD_RENDER:         return delay_render(mod, net);
    case MSYNTH_CMD_NOTE_ON:
    case MSYNTH_CMD_SET_PITCH:
    case MSYNTH_CMD_SET_VELOCITY:
    case MSYNTH_CMD_SET_PHASE_SAMPLES:
    case MSYNTH_CMD_SET_PHASE:
    case MSYNTH_CMD_NOTE_OFF:
    case MSYNTH_CMD_ALL_NOTES_OFF:  return delay_event(mod, evt, net);
    case MSYNTH_CMD_SET_LOCAL_CTL:
    case MSYNTH_CMD_SET_GLOBAL_CTL: return delay_set_ctl(mod, evt, net);
    case MSYNTH_CMD_SPEED_CHANGED: {
        delay_data* d = data_of(mod, net);
        d->tick_len = evt->i.val;
        d->tpl = evt->i.tpl;
        d->pending |= PENDING_LENGTHS;
        return 1;
    }
    case MSYNTH_CMD_CLOSE: {
        delay_data* d = data_of(mod, net);
        kmem_free(d->line[0]);
        kmem_free(d->line[1]);
        kmem_free(d->ring.events);
        d->line[0] = d->line[1] = nullptr;
        d->ring = {};
        return 1;
    }
    default:                        return msynth_type_answer(TYPE_SLOT, evt);
    }
}
