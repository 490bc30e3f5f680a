// modules/effects/eq.cpp: the EQ effect. Low band = the 1000 Hz chain, middle = 5000 Hz chain minus
// 1000 Hz chain, high = input delayed three samples minus the 5000 Hz chain; at unity gains
// the bands add up to the input delayed by three samples.
#include "modules/effects/eq.h"

#include <cmath>
#include <cstring>

#include "modules/module_common.h"
#include "modules/module_text.h"
#include "msynth/msynth_types.h"

// Slot number handed to msynth_type_answer, which answers every command this switch does not
// handle.
constexpr uint32_t TYPE_SLOT = 17;
constexpr double   PI = 3.14159265358979323846;

static void clear_states(eq_data* d) {
    memset(d->a, 0, sizeof(d->a));
    memset(d->b, 0, sizeof(d->b));
    memset(d->x, 0, sizeof(d->x));
}

static int64_t eq_init(uint32_t mod, msynth_net* net) {
    eq_data* d = (eq_data*)net->mods[mod].data;
    msynth_resize_ctls_storage(mod, EQ_CTLS, net);
    // Registers the three band gains in order (low, middle, high), each 0..512 with a default of
    // 256, which eq_channel reads as a gain of 1.
    for (uint32_t i = EQ_LOW; i <= EQ_HIGH; i++)
        msynth_register_ctl(mod, msynth_get_text(95 + i), "", 0, 512, 256, MSYNTH_CTL_SCALED,
                            &d->ctl[i], 256, 0, net);
    msynth_register_ctl(mod, msynth_get_text(59), msynth_get_text(1), 0, 1, 0, MSYNTH_CTL_DIRECT,
                        &d->ctl[EQ_CHANNELS], 1, 1, net);
    clear_states(d);
    // Smoothing coefficient of each one-pole stage. At 44100 Hz, k1 = 2 sin(0.0712) ≈ 0.142 and k2
    // = 2 sin(0.356) ≈ 0.697.
    d->k1 = (float)(2.0 * sin(PI * 1000.0 / net->sample_rate));
    d->k2 = (float)(2.0 * sin(PI * 5000.0 / net->sample_rate));
    // Four seconds of output after the input stops. Setting silent equal to tail means a new
    // module renders nothing until input arrives.
    d->tail = net->sample_rate * 4;
    d->silent = d->tail;
    return 1;
}

// One channel; states live in registers for the whole range.
static void eq_channel(eq_data* d, int c, const float* in, float* out, int32_t n) {
    const float k1 = d->k1, k2 = d->k2;
    // 0.00390625 is 1/256, so a controller value of 256 gives a gain of 1.0 and 512 gives 2.0.
    const float lo = (float)d->ctl[EQ_LOW] * 0.00390625f;
    const float mid = (float)d->ctl[EQ_MIDDLE] * 0.00390625f;
    const float hi = (float)d->ctl[EQ_HIGH] * 0.00390625f;
    // The states are copied into locals for the loop and written back after it, so each render
    // call carries on from where the previous one stopped.
    float a1 = d->a[c][0], a2 = d->a[c][1], a3 = d->a[c][2], a4 = d->a[c][3];
    float b1 = d->b[c][0], b2 = d->b[c][1], b3 = d->b[c][2], b4 = d->b[c][3];
    float x1 = d->x[c][0], x2 = d->x[c][1], x3 = d->x[c][2];
    for (int32_t i = 0; i < n; i++) {
        float x = in[i];
        // Four low-pass stages in series, each fed by the one before; the b chain below works the
        // same way with k2.
        a1 += (x - a1) * k1;
        a2 += (a1 - a2) * k1;
        a3 += (a2 - a3) * k1;
        a4 += (a3 - a4) * k1;
        b1 += (x - b1) * k2;
        b2 += (b1 - b2) * k2;
        b3 += (b2 - b3) * k2;
        b4 += (b3 - b4) * k2;
        out[i] = (x3 - b4) * hi + (b4 - a4) * mid + lo * a4;
        // The delay line shifts oldest first, so x3 takes x2 before x2 is overwritten.
        x3 = x2;
        x2 = x1;
        x1 = x;
    }
    d->a[c][0] = a1, d->a[c][1] = a2, d->a[c][2] = a3, d->a[c][3] = a4;
    d->b[c][0] = b1, d->b[c][1] = b2, d->b[c][2] = b3, d->b[c][3] = b4;
    d->x[c][0] = x1, d->x[c][1] = x2, d->x[c][2] = x3;
}

static int64_t eq_render(uint32_t mod, msynth_net* net) {
    eq_data* d = (eq_data*)net->mods[mod].data;
    int channels = d->ctl[EQ_CHANNELS] ? 1 : 2;
    module_set_channels(mod, channels, net);
    msynth_module* m = &net->mods[mod];
    bool input = module_in_signal(m, 0) || (channels == 2 && module_in_signal(m, 1));
    if (input) {
        d->silent = 0;
    } else {
        // Once tail frames of silent input have been played, the states stay frozen and no output
        // is written until input returns.
        if (d->silent >= d->tail) return MSYNTH_RENDER_NOTHING;
        d->silent += m->render_frames;
    }
    int32_t off = m->render_offset;
    for (int c = 0; c < channels; c++)
        eq_channel(d, c, m->inputs[c] + off, m->outputs[c] + off, m->render_frames);
    return MSYNTH_RENDER_SIGNAL;
}

int64_t msynth_eq(int32_t mod_num, msynth_event* evt, msynth_net* net) {
    switch (evt->command) {
    case MSYNTH_CMD_GET_DATA_SIZE: return sizeof(eq_data);
    case MSYNTH_CMD_GET_INFO:
        return (int64_t)module_info_text("3Band Equalizer", "Трёхполосный эквалайзер");
    case MSYNTH_CMD_INIT:          return eq_init((uint32_t)mod_num, net);
    case MSYNTH_CMD_CLEAN: {
        eq_data* d = (eq_data*)net->mods[mod_num].data;
        // With the states zeroed and silent set to tail, a cleaned module stays quiet instead of
        // ringing out old signal.
        clear_states(d);
        d->silent = d->tail;
        return 1;
    }
    case MSYNTH_CMD_RENDER:        return eq_render((uint32_t)mod_num, net);
    case MSYNTH_CMD_CLOSE:         return 1;
    default:                       return msynth_type_answer(TYPE_SLOT, evt);
    }
}
