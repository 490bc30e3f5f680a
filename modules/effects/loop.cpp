// modules/effects/loop.cpp: the Loop effect.
//
// A cycle is one recorded pass of I frames (the input passes and is kept) followed by
// "Repeats" passes played from the buffer. Each channel walks the same course from the stored
// position, repeat counter and fade flag; the state after the last channel is kept.
#include "modules/effects/loop.h"

#include <algorithm>
#include <cstring>

#include "base/kmem.h"
#include "modules/module_common.h"
#include "modules/module_text.h"
#include "msynth/msynth_types.h"

// Type slot passed to msynth_type_answer for every command this module does not handle itself.
constexpr uint32_t TYPE_SLOT = 22;
constexpr const char* TAG = "msynth_loop";

// Values of the "Mode" controller; only MODE_PING_PONG is tested, so any other value plays the
// repeats forwards.
enum { MODE_NORMAL, MODE_PING_PONG };

static loop_data* data_of(uint32_t mod, msynth_net* net) { return (loop_data*)net->mods[mod].data; }

// Where a channel is in the cycle.
struct loop_course {
    int32_t pos;
    // 0 while recording, else the number of the repeat playing, 1..Repeats.
    int32_t repeat;
    // Set at the start of a recording pass that follows repeats, and cleared at the end of any
    // pass.
    uint8_t xfade;
};

// Fragment length I (at least 1) and fade length X, in frames.
struct loop_lengths {
    int32_t I;
    int32_t X;
};

// A line is tpl ticks of tick_len/256 frames, and Delay counts 1/128 line. With tick_len 256000
// (1000 frames) and tpl 6, a line is 6000 frames and Delay 128 gives L = 6000. L is capped at the
// buffer length, and the fade X is half the fragment but at most a millisecond, e.g. 44 frames at
// 44100 Hz.
static loop_lengths lengths_of(const loop_data* d, int32_t rate) {
    int64_t delay = std::clamp(d->ctl[LOOP_DELAY], 0, 256);
    int64_t L = ((int64_t)d->tpl * d->tick_len) / 256 * delay / 128;
    L = std::clamp<int64_t>(L, 0, d->len);
    int32_t X = (int32_t)std::min<int64_t>(L / 2, rate / 1000);
    // A zero length becomes one frame; X is then 0, so the fades, which divide by X, are skipped.
    return {L == 0 ? 1 : (int32_t)L, X};
}

// One channel over n frames; returns the course after them.
static loop_course run_channel(loop_data* d, int ch, const float* in, float* out, int32_t n,
                               loop_course c, loop_lengths lens) {
    float* buf = d->buf[ch];
    const int32_t I = lens.I, X = lens.X, repeats = d->ctl[LOOP_REPEATS];
    const bool ping_pong = d->ctl[LOOP_MODE] == MODE_PING_PONG;
    for (int32_t i = 0; i < n; i++) {
        int32_t e = c.pos;
        float y;
        if (c.repeat == 0) {
            y = in[i];
            buf[e] = y;
            // The first X frames after the repeats blend from the held sample to the input. With X
            // 44 and e 11, k is 64, so the output is 3/4 held plus 1/4 input; the buffer still
            // stores the pure input.
            if (c.xfade && e < X) {
                int32_t k = e * 256 / X;
                y = ((float)(256 - k) * d->held[ch] + (float)k * y) / 256.0f;
            }
        } else if (!ping_pong) {
            y = buf[e];
            if (e < X) {  // every repeat fades in from the fragment's last sample
                int32_t k = e * 256 / X;
                y = ((float)k * buf[e] + (float)(256 - k) * buf[I - 1]) / 256.0f;
            }
        } else {
            // Ping-pong reads odd repeats backwards and even ones forwards, with no fade, because
            // each pass starts where the previous one ended.
            y = (c.repeat & 1) ? buf[I - 1 - e] : buf[e];
        }
        out[i] = y;
        if (++c.pos < I) continue;
        c.pos = 0;
        c.xfade = 0;
        // With Repeats 0, next is 1, which is neither within the repeats nor above 1, so recording
        // simply goes on pass after pass with no fade.
        int32_t next = c.repeat + 1;
        if (next <= repeats) {
            c.repeat = next;
        } else if (next > 1) {  // the repeats are over: the live input fades in
            // Held is the last sample played: buf[0] after a backward ping-pong pass, else the
            // fragment's last one.
            d->held[ch] = ping_pong && (c.repeat & 1) ? buf[0] : buf[I - 1];
            c.xfade = 1;
            c.repeat = 0;
        }
    }
    return c;
}

static int64_t loop_render(uint32_t mod, msynth_net* net) {
    loop_data* d = data_of(mod, net);
    int channels = d->ctl[LOOP_CHANNELS] == 0 ? 1 : 2;
    module_set_channels(mod, channels, net);
    msynth_module* m = &net->mods[mod];
    if (module_in_signal(m, 0) || (channels == 2 && module_in_signal(m, 1))) d->idle = 0;
    // The module stays silent until the first input after init or clean, and whenever a buffer is
    // missing.
    if (d->idle || !d->buf[0] || !d->buf[1]) return MSYNTH_RENDER_NOTHING;
    // The buffers are about to be written, so they are no longer known to be zero.
    d->clean = 0;
    int32_t off = m->render_offset, n = m->render_frames;
    loop_lengths lens = lengths_of(d, net->sample_rate);
    // A shorter fragment (lower Delay or a faster tempo) can leave pos past its end; the modulo
    // keeps buffer reads and writes inside the fragment.
    if (d->pos >= lens.I) d->pos %= lens.I;
    // Every channel starts from the same stored course, so both walk in step, while held and buf
    // stay per channel.
    loop_course start = {d->pos, std::max(d->repeat, 0), d->xfade}, end = start;
    int32_t V = d->ctl[LOOP_VOLUME];
    for (int ch = 0; ch < channels; ch++) {
        float* out = m->outputs[ch] + off;
        end = run_channel(d, ch, m->inputs[ch] + off, out, n, start, lens);
        // Volume scales only the output, so the buffer and held keep unscaled samples.
        if (V != 256) {
            float v = (float)V / 256.0f;
            for (int32_t i = 0; i < n; i++) out[i] *= v;
        }
    }
    d->pos = end.pos;
    d->repeat = end.repeat;
    d->xfade = end.xfade;
    return V == 0 ? MSYNTH_RENDER_SILENCE : MSYNTH_RENDER_SIGNAL;
}

// [SECTION] Commands

static int64_t loop_init(uint32_t mod, msynth_net* net) {
    loop_data* d = data_of(mod, net);
    const module_ctl_row rows[LOOP_CTLS] = {
        {43, "", 0, 256, 256, MSYNTH_CTL_SCALED, 256, 0},
        {91, msynth_get_text(40), 0, 256, 256, MSYNTH_CTL_SCALED, 256, 0},
        {59, msynth_get_text(2), 0, 1, 1, MSYNTH_CTL_DIRECT, 1, 0},
        {173, "", 0, 64, 0, MSYNTH_CTL_DIRECT, 64, 0},
        {53, msynth_get_text(25), 0, 1, 0, MSYNTH_CTL_DIRECT, 1, 1},
    };
    module_register_ctls(mod, rows, LOOP_CTLS, d->ctl, net);
    d = data_of(mod, net);
    // A third of a second, which caps the fragment length in lengths_of.
    d->len = std::max(net->sample_rate / 3, 1);
    module_new_lines(d->buf, 2, d->len, TAG);
    d->repeat = 0;
    d->xfade = 0;
    d->held[0] = d->held[1] = 0.0f;
    d->pos = 0;
    d->clean = 1;
    d->idle = 1;
    return 1;
}

static int64_t loop_clean(uint32_t mod, msynth_net* net) {
    loop_data* d = data_of(mod, net);
    // Besides the buffers, the course and held samples go back to their init values, and the
    // module waits for input again.
    module_clear_lines(d->buf, 2, d->len, &d->clean);
    d->pos = 0;
    d->repeat = 0;
    d->xfade = 0;
    d->held[0] = d->held[1] = 0.0f;
    d->idle = 1;
    return 1;
}

int64_t msynth_loop(int32_t mod_num, msynth_event* evt, msynth_net* net) {
    uint32_t mod = (uint32_t)mod_num;
    switch (evt->command) {
    case MSYNTH_CMD_GET_DATA_SIZE:  return sizeof(loop_data);
    case MSYNTH_CMD_GET_INFO:
        return (int64_t)module_info_text(
            "Tape loop - repeats a fragment of the incoming sound a specified number of times.\nTo "
            "reset the loop: either change the \"Repeats\" ctl, or send some note to this module.",
            "Петля - повторяет фрагмент входящего звука заданное число раз.\nЧтобы сбросить петлю, "
            "измените контроллер \"Repeats\" или пошлите этому модулю любую ноту.");
    case MSYNTH_CMD_INIT:           return loop_init(mod, net);
    case MSYNTH_CMD_CLEAN:          return loop_clean(mod, net);
    case MSYNTH_CMD_RENDER:         return loop_render(mod, net);
    case MSYNTH_CMD_NOTE_ON:
        // A note restarts recording at the fragment start; a pending fade flag is left as it is.
        data_of(mod, net)->repeat = 0;
        data_of(mod, net)->pos = 0;
        return 0;
    case MSYNTH_CMD_SET_LOCAL_CTL:
    case MSYNTH_CMD_SET_GLOBAL_CTL:
        // Changing Repeats also restarts recording from the fragment start.
        if (evt->ctl.num == LOOP_REPEATS) {
            data_of(mod, net)->repeat = 0;
            data_of(mod, net)->pos = 0;
        }
        return 0;
    case MSYNTH_CMD_SPEED_CHANGED:
        // Tempo values read by lengths_of on every render.
        data_of(mod, net)->tick_len = evt->i.val;
        data_of(mod, net)->tpl = evt->i.tpl;
        return 1;
    case MSYNTH_CMD_CLOSE: {
        loop_data* d = data_of(mod, net);
        kmem_free(d->buf[0]);
        kmem_free(d->buf[1]);
        // Nulled so that a later render returns nothing.
        d->buf[0] = d->buf[1] = nullptr;
        return 1;
    }
    default:                        return msynth_type_answer(TYPE_SLOT, evt);
    }
}
