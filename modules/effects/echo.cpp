// modules/effects/echo.cpp: the Echo effect. Each line runs from the common position up to the delay
// d and wraps; the left (or mono) channel feeds its input in where it reads, the stereo right
// channel half a delay ahead. Lines grow up to four seconds and fall back to one second when
// the delay does; falling back only shortens the length in use (the memory stays, what lay
// beyond is zeroed when the line grows again), so shrinking never allocates on the audio thread.
#include "modules/effects/echo.h"

#include <algorithm>
#include <cstring>

#include "base/kmem.h"
#include "modules/module_common.h"
#include "modules/module_text.h"
#include "msynth/msynth_types.h"

constexpr uint32_t    TYPE_SLOT = 16;
constexpr const char* TAG = "msynth_echo";

static echo_data* data_of(uint32_t mod, msynth_net* net) {
    return (echo_data*)net->mods[mod].data;
}

static int32_t delay_frames(const echo_data* d, int32_t rate) {
    int32_t f = module_time_frames(d->ctl[ECHO_DELAY], d->ctl[ECHO_UNIT], rate, rate, d->tick_len,
                                   d->tpl);
    return std::min(f, d->max_len);
}

// Lines fitted to the delay dl; false when they could not grow (the old lines stay).
static bool fit_lines(echo_data* d, int32_t dl, int32_t rate) {
    if (dl > d->line_len) {
        if (dl > d->capacity) {
            if (!module_grow_lines(d->line, 2, d->line_len, dl, TAG)) return false;
            d->capacity = dl;
        } else {
            for (float* l : d->line) memset(l + d->line_len, 0, (size_t)(dl - d->line_len) * sizeof(float));
        }
        d->line_len = dl;
    } else if (dl <= rate && d->line_len > rate) {
        d->line_len = rate;
    }
    // A shortened delay keeps the position inside its new length.
    if (d->pos >= d->line_len || d->pos >= dl) d->pos = 0;
    return true;
}

static int64_t echo_init(uint32_t mod, msynth_net* net) {
    echo_data* d = data_of(mod, net);
    const module_ctl_row rows[ECHO_CTLS] = {
        {87, "", 0, 256, 256, MSYNTH_CTL_SCALED, 256, 0},
        {88, "", 0, 256, 40, MSYNTH_CTL_SCALED, 256, 0},
        {89, "", 0, 256, 128, MSYNTH_CTL_SCALED, 256, 1},
        {91, "", 0, 256, 256, MSYNTH_CTL_SCALED, 256, 1},
        {59, msynth_get_text(2), 0, 1, 1, MSYNTH_CTL_DIRECT, 1, 1},
        {94, msynth_get_text(9), 0, 6, 0, MSYNTH_CTL_DIRECT, 6, 1},
    };
    module_register_ctls(mod, rows, ECHO_CTLS, d->ctl, net);
    d = data_of(mod, net);
    d->max_len = net->sample_rate * 4;
    if (module_grow_lines(d->line, 2, 0, net->sample_rate, TAG)) d->line_len = d->capacity = net->sample_rate;
    d->pos = 0;
    d->empty = 1;
    d->idle = 1;
    return 1;
}

static int64_t echo_setup_finished(uint32_t mod, msynth_net* net) {
    module_apply_time_limits(mod, ECHO_DELAY, data_of(mod, net)->ctl[ECHO_UNIT], net);
    // The loaded delay gets its lines here, not on the audio thread.
    echo_data* d = data_of(mod, net);
    fit_lines(d, delay_frames(d, net->sample_rate), net->sample_rate);
    return 1;
}

static int64_t echo_clean(uint32_t mod, msynth_net* net) {
    echo_data* d = data_of(mod, net);
    module_clear_lines(d->line, 2, d->line_len, &d->empty);
    d->pos = 0;
    d->idle = 1;
    return 1;
}

// [SECTION] Render

// Left or mono channel with input: the echo comes out, the input goes in where it was read.
static void run_feed(float* __restrict line, const float* __restrict in, float* __restrict out,
                     int32_t k, float w, float fb) {
    for (int32_t j = 0; j < k; j++) {
        float y = line[j];
        out[j] = y * w;
        line[j] = y * fb + in[j];
    }
}

// Without input: the echoes play out and decay.
static void run_decay(float* __restrict line, float* __restrict out, int32_t k, float w, float fb) {
    for (int32_t j = 0; j < k; j++) {
        float y = line[j];
        out[j] = y * w;
        line[j] = y * fb;
    }
}

// One channel over n frames from position p; returns the position after.
static int32_t run_channel(float* line, int32_t dl, int32_t p, const float* in, float* out,
                           int32_t n, float w, float fb, bool ahead) {
    if (in && ahead) {
        // Stereo right: the input enters half a delay ahead of the read position.
        int32_t q = p + dl / 2;
        if (q >= dl) q -= dl;
        for (int32_t i = 0; i < n; i++) {
            out[i] = line[p] * w;
            line[p] *= fb;
            line[q] += in[i];
            if (++p == dl) p = 0;
            if (++q == dl) q = 0;
        }
        return p;
    }
    for (int32_t i = 0; i < n;) {
        int32_t k = std::min(n - i, dl - p);
        if (in) run_feed(line + p, in + i, out + i, k, w, fb);
        else run_decay(line + p, out + i, k, w, fb);
        i += k;
        p += k;
        if (p == dl) p = 0;
    }
    return p;
}

static int64_t echo_render(uint32_t mod, msynth_net* net) {
    msynth_module* m = &net->mods[mod];
    echo_data* d = data_of(mod, net);
    bool input = module_in_signal(m, 0) || module_in_signal(m, 1);
    if (input) d->idle = 0;
    else if (d->idle) return MSYNTH_RENDER_NOTHING;

    int32_t dl = delay_frames(d, net->sample_rate);
    if (dl != d->failed_len) d->failed_len = fit_lines(d, dl, net->sample_rate) ? 0 : dl;
    if (d->failed_len) return MSYNTH_RENDER_NOTHING;
    d->empty = 0;

    const int32_t* c = d->ctl;
    float w = (float)c[ECHO_WET] * 0.00390625f;
    float fb = (float)c[ECHO_FEEDBACK] * 0.00390625f;
    int32_t dry = c[ECHO_DRY];
    int32_t off = m->render_offset, n = m->render_frames;
    int32_t p = d->pos;
    for (int ch = 0; ch < 2; ch++) {
        const float* in = input ? m->inputs[ch] + off : nullptr;
        float* out = m->outputs[ch] + off;
        p = run_channel(d->line[ch], dl, d->pos, in, out, n, w, fb, ch == 1 && c[ECHO_CHANNELS] != 0);
        if (!in || dry == 0) continue;
        if (dry == 256)
            for (int32_t i = 0; i < n; i++) out[i] += in[i];
        else
            for (int32_t i = 0; i < n; i++) out[i] += in[i] * ((float)dry * 0.00390625f);
    }
    d->pos = p;
    return MSYNTH_RENDER_SIGNAL;
}

int64_t msynth_echo(int32_t mod_num, msynth_event* evt, msynth_net* net) {
    uint32_t mod = (uint32_t)mod_num;
    switch (evt->command) {
    case MSYNTH_CMD_GET_DATA_SIZE:  return sizeof(echo_data);
    case MSYNTH_CMD_GET_INFO:
        return (int64_t)module_info_text("Echo.\nMax delay length = 4 seconds.",
                                         "Эхо.\nМаксимальная длина задержки = 4 секунды.");
    case MSYNTH_CMD_INIT:           return echo_init(mod, net);
    case MSYNTH_CMD_SETUP_FINISHED: return echo_setup_finished(mod, net);
    case MSYNTH_CMD_CLEAN:          return echo_clean(mod, net);
    case MSYNTH_CMD_RENDER:         return echo_render(mod, net);
    case MSYNTH_CMD_SET_LOCAL_CTL:
    case MSYNTH_CMD_SET_GLOBAL_CTL:
        if (evt->ctl.num != ECHO_UNIT) return 0;
        data_of(mod, net)->ctl[ECHO_UNIT] = evt->ctl.val;
        module_apply_time_limits(mod, ECHO_DELAY, evt->ctl.val, net);
        return 1;
    case MSYNTH_CMD_SPEED_CHANGED:
        data_of(mod, net)->tick_len = evt->i.val;
        data_of(mod, net)->tpl = evt->i.tpl;
        return 1;
    case MSYNTH_CMD_CLOSE: {
        echo_data* d = data_of(mod, net);
        kmem_free(d->line[0]);
        kmem_free(d->line[1]);
        d->line[0] = d->line[1] = nullptr;
        d->line_len = d->capacity = 0;
        return 1;
    }
    default:                        return msynth_type_answer(TYPE_SLOT, evt);
    }
}
