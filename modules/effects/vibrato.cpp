// modules/effects/vibrato.cpp: the Vibrato effect.
//
// Render of one range: channel count -> input test (after the line's length of silence only
// the LFO moves) -> depth in frames -> per channel from the same write position and phase:
// write the input, read the line between two frames at write - (sin + 1) / 2 x depth ->
// write position, phase and its display.
#include "modules/effects/vibrato.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/kmem.h"
#include "modules/effects/lfo.h"
#include "modules/module_common.h"
#include "modules/module_text.h"
#include "msynth/msynth_types.h"

// Makes vibrato from a short delay line per channel whose read point a sine LFO sweeps behind the
// write point, driven through msynth_vibrato commands. INIT sizes and allocates both lines.
// SETUP_FINISHED and unit changes set the range of the Freq controller, and SPEED_CHANGED stores
// the tick data that lfo_phase_step uses. Render shares one write position and one phase across
// channels and advances both once after all channels run. The phase advances even in blocks where
// the line is not processed, so the LFO and its displayed position keep moving in silence.
constexpr uint32_t TYPE_SLOT = 27;
constexpr uint32_t V_LFO_RESTART = 0x010902FF;  // later projects restart the phase at setup and clean
constexpr int32_t  OTHER_UNITS_MAX = 2048;      // "Freq" range of the Hz/64, tick and line units
constexpr const char* TAG = "msynth_vibrato";

static vibrato_data* data_of(uint32_t mod, msynth_net* net) {
    return (vibrato_data*)net->mods[mod].data;
}

// Depth in frames: at most the line length - 1.
static int32_t depth_frames(const vibrato_data* d) {
    // Linear depth is len x A/256, and square-law depth is len x A²/65536. At 44100 Hz (len 1764),
    // A = 16 gives 110 or 6, which the final -1 turns into 109 or 5, keeping the read point inside
    // the line.
    int64_t A = std::clamp(d->ctl[VIBRATO_AMPLITUDE], 0, 256), B = d->len, e;
    if (d->ctl[VIBRATO_EXPONENTIAL]) {
        e = B * A * A / 65536;
        // In square-law mode a small nonzero amplitude still gives one frame of depth.
        if (e == 0 && A > 0) return 1;
    } else {
        e = B * A / 256;
    }
    return (int32_t)(e > 1 ? e - 1 : e);
}

static void run_channel(const vibrato_data* d, float* line, const float* in, float* out, int32_t n,
                        int32_t depth, uint32_t step, float volume) {
    const int32_t B = d->len;
    const float m = (float)depth;
    int32_t u = d->write;
    uint32_t J = d->phase;
    for (int32_t i = 0; i < n; i++, J += step) {
        // The sample is written before the read, so zero depth reads the sample just written.
        line[u] = in[i];
        // The low 26 bits are one cycle, so fr is the fraction of a turn, from 0 to 1.
        float fr = (float)(J & 0x3FFFFFF) / 67108864.0f;
        float s = sinf((float)(2 * M_PI * (double)fr));
        // (s+1)/2 maps the sine to 0..1, so the delay swings between 0 and depth frames.
        float L = (float)u - ((s + 1.0f) * 0.5f) * m;
        if (L < 0.0f) L += (float)B;
        if (L >= (float)B) L -= (float)B;
        // The clamp guards against float rounding that leaves L at B.
        int32_t k = std::clamp((int32_t)L, 0, B - 1);
        float f = L - (float)k;
        int32_t k1 = k + 1 == B ? 0 : k + 1;
        // Linear interpolation between frames k and k1, wrapping past the end of the line.
        out[i] = ((1.0f - f) * line[k] + f * line[k1]) * volume;
        if (++u == B) u = 0;
    }
}

static int64_t vibrato_render(uint32_t mod, msynth_net* net) {
    vibrato_data* d = data_of(mod, net);
    int channels = d->ctl[VIBRATO_CHANNELS] == 1 ? 1 : 2;
    module_set_channels(mod, channels, net);
    msynth_module* m = &net->mods[mod];
    int32_t off = m->render_offset, n = m->render_frames;
    uint32_t step = lfo_phase_step(d->ctl[VIBRATO_FREQ], std::clamp(d->ctl[VIBRATO_UNIT], 0, 6),
                                   net->sample_rate, d->tick_len, d->tpl);
    int64_t answer = MSYNTH_RENDER_NOTHING;
    bool run = true;
    // Input resets tail. After len frames without input the line holds only silence, and
    // processing stops.
    if (module_in_signal(m, 0) || (channels == 2 && module_in_signal(m, 1))) d->tail = 0;
    else if (d->tail < d->len) d->tail += n;
    else run = false;
    // With a null line the module outputs nothing, but the phase still moves below.
    if (run && d->line[0] && d->line[1]) {
        int32_t depth = depth_frames(d);
        float volume = (float)d->ctl[VIBRATO_VOLUME] / 256.0f;
        d->clean = 0;
        for (int ch = 0; ch < channels; ch++)
            run_channel(d, d->line[ch], m->inputs[ch] + off, m->outputs[ch] + off, n, depth, step, volume);
        // Both channels started from the same write position and phase, so they are advanced once
        // here.
        d->write = (int32_t)((d->write + n) % d->len);
        answer = d->ctl[VIBRATO_VOLUME] == 0 ? MSYNTH_RENDER_SILENCE : MSYNTH_RENDER_SIGNAL;
    }
    // Only the low 26 bits feed the sine, so uint32 wraparound does not disturb the cycle.
    d->phase += (uint32_t)n * step;
    // Bits 18..25 give 256 display steps per cycle (2^26 / 2^18).
    module_show_lfo_position(m, VIBRATO_PHASE, (int32_t)((d->phase >> 18) & 255));
    return answer;
}

// [SECTION] Commands

static int64_t vibrato_init(uint32_t mod, msynth_net* net) {
    vibrato_data* d = data_of(mod, net);
    const module_ctl_row rows[VIBRATO_CTLS] = {
        {43, "", 0, 256, 256, MSYNTH_CTL_SCALED, 256, 0},
        {116, "", 0, 256, 16, MSYNTH_CTL_SCALED, 256, 0},
        {63, "", 1, 2048, 256, MSYNTH_CTL_SCALED, 2048, 0},
        {59, msynth_get_text(1), 0, 1, 0, MSYNTH_CTL_DIRECT, 1, 0},
        {170, "", 0, 256, 0, MSYNTH_CTL_SCALED, 256, 0},
        {171, msynth_get_text(18), 0, 6, 0, MSYNTH_CTL_DIRECT, 6, 0},
        {144, msynth_get_text(0), 0, 1, 0, MSYNTH_CTL_DIRECT, 1, 0},
    };
    module_register_ctls(mod, rows, VIBRATO_CTLS, d->ctl, net);
    d = data_of(mod, net);
    // The line is 1/25 s long: 1764 frames at 44100 Hz.
    d->len = std::max(net->sample_rate / 25, 1);
    module_new_lines(d->line, 2, d->len, TAG);
    d->write = 0;
    d->clean = 1;
    // tail = len keeps the module idle until input arrives.
    d->tail = d->len;
    d->phase = 0;
    return 1;
}

static void restart_phase(uint32_t mod, msynth_net* net) {
    module_set_lfo_phase(mod, VIBRATO_PHASE, data_of(mod, net)->ctl[VIBRATO_PHASE], net);
}

static int64_t vibrato_clean(uint32_t mod, msynth_net* net) {
    vibrato_data* d = data_of(mod, net);
    module_clear_lines(d->line, 2, d->len, &d->clean);
    d->write = 0;
    d->tail = d->len;
    // Projects up to V_LFO_RESTART keep the running phase across clean.
    if (net->base_version > V_LFO_RESTART) restart_phase(mod, net);
    return 1;
}

static int64_t vibrato_set_ctl(uint32_t mod, const msynth_event* evt, msynth_net* net) {
    vibrato_data* d = data_of(mod, net);
    if (evt->ctl.num == VIBRATO_PHASE) {
        // This sets the running phase directly. Every controller except the unit makes this
        // function return 0.
        d->phase = (uint32_t)(evt->ctl.val / 64) << 17;
    } else if (evt->ctl.num == VIBRATO_UNIT) {
        // The new unit is stored first so that lfo_set_freq_range reads it.
        msynth_set_ctl(&net->mods[mod], evt);
        lfo_set_freq_range(mod, VIBRATO_FREQ, d->ctl[VIBRATO_UNIT], OTHER_UNITS_MAX, net);
        return 1;
    }
    return 0;
}

int64_t msynth_vibrato(int32_t mod_num, msynth_event* evt, msynth_net* net) {
    uint32_t mod = (uint32_t)mod_num;
    switch (evt->command) {
    case MSYNTH_CMD_GET_DATA_SIZE:  return sizeof(vibrato_data);
    case MSYNTH_CMD_GET_INFO:
        return (int64_t)module_info_text(
            "Vibrato is a musical effect consisting of a regular, pulsating change of pitch.\nThe "
            "incoming notes (Note ON) reset the LFO phase to \"Set phase\" value.",
            "Вибрато - музыкальный эффект, состоящий в регулярном пульсирующем изменении высоты "
            "тона.\nВходящие ноты (Note ON) сбрасывают фазу LFO в значение \"Set phase\".");
    case MSYNTH_CMD_INIT:           return vibrato_init(mod, net);
    case MSYNTH_CMD_SETUP_FINISHED:
        lfo_set_freq_range(mod, VIBRATO_FREQ, data_of(mod, net)->ctl[VIBRATO_UNIT], OTHER_UNITS_MAX, net);
        if (net->base_version > V_LFO_RESTART) restart_phase(mod, net);
        return 1;
    case MSYNTH_CMD_CLEAN:          return vibrato_clean(mod, net);
    case MSYNTH_CMD_RENDER:         return vibrato_render(mod, net);
    case MSYNTH_CMD_NOTE_ON:
        restart_phase(mod, net);
        return 1;
    case MSYNTH_CMD_SET_LOCAL_CTL:
    case MSYNTH_CMD_SET_GLOBAL_CTL: return vibrato_set_ctl(mod, evt, net);
    case MSYNTH_CMD_SPEED_CHANGED:
        // Tick length and ticks per line feed lfo_phase_step for the tick and line units.
        data_of(mod, net)->tick_len = evt->i.val;
        data_of(mod, net)->tpl = evt->i.tpl;
        return 1;
    case MSYNTH_CMD_CLOSE: {
        vibrato_data* d = data_of(mod, net);
        kmem_free(d->line[0]);
        kmem_free(d->line[1]);
        d->line[0] = d->line[1] = nullptr;
        return 1;
    }
    default:                        return msynth_type_answer(TYPE_SLOT, evt);
    }
}
