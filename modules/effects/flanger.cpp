// modules/effects/flanger.cpp: the Flanger effect.
//
// Render of one range, in sub-blocks that end at each control point (5 ms for Hz*0.05, tick
// and line units, 1 ms for ms and Hz):
//   LFO wave -> target delay (base kept at least 8 and at most 1000 units with the swing) ->
//   per channel and frame: two interpolated taps, dry + wet out, tap x feedback + input in,
//   the current delay gliding towards the target -> at the control point the LFO advances.
// Once input has arrived the module runs on every block (the line's tail keeps sounding).
#include "modules/effects/flanger.h"

#include <algorithm>
#include <cstring>

#include "base/kmem.h"
#include "modules/module_common.h"
#include "modules/module_text.h"
#include "msynth/msynth_dsp.h"
#include "msynth/msynth_types.h"

// Runs the Flanger module. msynth_flanger routes net commands: init registers the ten controllers
// and allocates two delay lines, and render splits each block into pieces that end at control
// points. Each piece takes its target delay from the LFO and the controllers, then runs every
// output channel from the same write slot and starting delay. The shared delay and write slot are
// stored once after all channels. The LFO phase, the position inside the control step and the
// current delay all live in flanger_data and carry over from block to block, while clean, setup
// and note-on reset or restart them.
constexpr uint32_t TYPE_SLOT = 20;
constexpr uint32_t V_LFO_RESTART = 0x010902FF;  // later projects restart the LFO at setup and clean
constexpr const char* TAG = "msynth_flanger";

// Only the first LFO unit is named here; the other units are compared through the MODULE_UNIT
// constants or handed to the module_lfo helpers.
enum { UNIT_HZ005 = 0 };
// WAVE_HSIN makes lfo_wave stretch the half-sine table over the whole cycle; any other value gives
// a sine whose second half is the negated table.
enum { WAVE_HSIN, WAVE_SIN };

static flanger_data* data_of(uint32_t mod, msynth_net* net) {
    return (flanger_data*)net->mods[mod].data;
}

static int32_t unit_of(const flanger_data* d) { return std::clamp(d->ctl[FLANGER_LFO_UNIT], 0, 6); }

// Keeps Delay in 8..1000 whatever value is stored, and this clamped value is also what current
// snaps to at init, setup and skip-smoothing.
static int32_t delay_of(const flanger_data* d) { return std::clamp(d->ctl[FLANGER_DELAY], 8, 1000); }

// [SECTION] LFO

static int32_t lfo_wave(const flanger_data* d) {
    int32_t unit = unit_of(d);
    int64_t p = d->lfo_phase, idx;
    // In the Hz*0.05 unit the phase runs 0..4095 per cycle, so shifting by 3 gives 512 table
    // steps; other units divide by the helper's divisor, and a divisor of 0 or below pins the wave
    // at index 0.
    if (unit == UNIT_HZ005) {
        idx = p >> 3;
    } else {
        int64_t div = module_lfo_divisor(unit, d->tick_len, d->tpl);
        idx = div > 0 ? p / div : 0;
    }
    int32_t i = (int32_t)(idx & 511);
    // hsin: one pass over the half-sine table per cycle, rescaled from 0..255 to -256..254.
    if (d->ctl[FLANGER_LFO_WAVEFORM] == WAVE_HSIN) return 2 * d->half_sine[i >> 1] - 256;
    // sin: the table forward for the first 256 steps and negated for the next 256, giving
    // -255..255.
    return i < 256 ? d->half_sine[i] : -d->half_sine[i & 255];
}

static void lfo_advance(msynth_module* m, flanger_data* d, int32_t step) {
    int32_t unit = unit_of(d);
    int64_t f = std::max(d->ctl[FLANGER_LFO_FREQ], 0);
    int32_t shown;
    // Called once per control step, which is 200 times a second in this unit, so the 4096-step
    // cycle runs at f x 200 / 4096 Hz; the default 8 gives about 0.39 Hz. The shown position is
    // the phase in 256 steps.
    if (unit == UNIT_HZ005) {
        d->lfo_phase = (d->lfo_phase + f) & 4095;
        shown = (int32_t)((d->lfo_phase >> 4) & 255);
    } else {
        d->lfo_phase = module_lfo_advance(d->lfo_phase, unit, f, step, d->tick_len, d->tpl);
        shown = module_lfo_shown(d->lfo_phase, unit, d->tick_len, d->tpl);
    }
    module_show_lfo_position(m, FLANGER_LFO_PHASE, shown);
}

static void set_lfo_phase(flanger_data* d, int32_t v) {
    int32_t unit = unit_of(d);
    // In the Hz*0.05 unit the value shifted right by 3 becomes the 12-bit phase; other units
    // convert it through the helper using the current tempo.
    d->lfo_phase = unit == UNIT_HZ005 ? (v >> 3) & 0xFFF
                                      : module_lfo_phase_of_value(v, unit, d->tick_len, d->tpl);
}

// Frames x 256 of a control step.
static int32_t control_step(int32_t rate, int32_t unit) {
    int64_t s;
    // At 44100 Hz, Hz*0.05 gives 220 x 256 = 56320, ms and Hz give 11289 (1 ms), and the tick and
    // line units give 56448. The lower bound keeps S at least 1 for the modulo in flanger_render.
    if (unit == UNIT_HZ005) s = (int64_t)(rate / 200) * 256;
    else if (unit == MODULE_UNIT_MS || unit == MODULE_UNIT_HZ) s = (int64_t)rate * 256 / 1000;
    else s = (int64_t)rate * 256 / 200;
    return (int32_t)std::clamp<int64_t>(s, 1, INT32_MAX / 2);
}

// [SECTION] Render

struct piece_params {
    int32_t target;  // delay units
    int64_t glide;   // per frame, in the current delay's scale
    float   dry, wet, fb;
};

// One channel over n frames from the shared start write position and delay; returns the
// delay after the piece. in NULL: no input (only the line's tail).
static int64_t run_channel(flanger_data* d, float* line, const float* in, float* out, int32_t n,
                           int64_t cur, const piece_params& pp) {
    const int64_t L = d->len, D = pp.target;
    int32_t w = d->write;
    for (int32_t i = 0; i < n; i++) {
        // The delay is kept << 19; >> 14 leaves delay x 32, and x L / 32768 gives back = delay x L
        // / 1024 whole frames, with r as the 15-bit fraction. Example: L = 689 and delay 200 give
        // pos 4409600, back 134 and r 18688.
        int64_t pos = (cur >> 14) * L;
        int32_t back = (int32_t)(pos / 32768), r = (int32_t)(pos & 0x7FFF);
        int32_t ia = w - back, ib = w - back - 1;
        if (ia < 0) ia += (int32_t)L;
        if (ib < 0) ib += (int32_t)L;
        // Linear interpolation between the sample back frames behind the write slot and the one
        // before it; both are read before this frame's write.
        float x = ((float)(0x7FFF - r) * line[ia] + (float)r * line[ib]) / 32768.0f;
        float input = in ? in[i] : 0.0f;
        out[i] = pp.dry * input + pp.wet * x;
        // The line takes the input plus the tap times feedback, so at feedback 256 the tap is
        // written back at full level.
        line[w] = x * pp.fb + input;
        if (++w == L) w = 0;
        // The delay moves by glide per frame towards target << 19 and snaps to it instead of
        // passing it; glide 0 (response 0) freezes it. Movement stops once the whole part equals
        // the target, so a fraction can remain.
        if ((cur >> 19) > D) {
            cur -= pp.glide;
            if ((cur >> 19) < D) cur = D << 19;
        } else if ((cur >> 19) < D) {
            cur += pp.glide;
            if ((cur >> 19) > D) cur = D << 19;
        }
    }
    return cur;
}

static piece_params piece_setup(const flanger_data* d, int32_t rate) {
    const int32_t* c = d->ctl;
    // The base is raised so base - swing stays at least 8, and lowered so base + swing stays at
    // most 1000; since A is at most 256, both limits can hold at once. Example: delay 900 and amp
    // 256 give B = 744, so the target spans about 488..1000.
    int32_t A = std::clamp(c[FLANGER_LFO_AMP], 0, 256), delay = delay_of(d), B = delay;
    if (delay - A < 8) B = A + 8;
    if (A + B > 1000) B = 1000 - A;
    piece_params pp;
    pp.target = B + lfo_wave(d) * A / 256;
    // 2^27 / rate x response x 4 per frame, so the delay glides about response x 1024 units per
    // second at any rate. At 44100 Hz and the default 2 that is 24344 per frame, about one delay
    // unit every 21.5 frames.
    pp.glide = (int64_t)(0x8000000u / (uint32_t)std::max(rate, 1)) * std::clamp(c[FLANGER_RESPONSE], 0, 256) * 4;
    pp.dry = (float)c[FLANGER_DRY] / 256.0f;
    pp.wet = (float)c[FLANGER_WET] / 256.0f;
    pp.fb = (float)c[FLANGER_FEEDBACK] / 256.0f;
    return pp;
}

static int64_t flanger_render(uint32_t mod, msynth_net* net) {
    flanger_data* d = data_of(mod, net);
    msynth_module* m = &net->mods[mod];
    // Close sets the lines to NULL, and after that nothing is rendered.
    if (!d->line[0] || !d->line[1]) return MSYNTH_RENDER_NOTHING;
    int32_t off = m->render_offset, n = m->render_frames;
    int channels = std::min(m->output_num, 2);
    bool input = false;
    // Until the first input arrives the module stays silent. After that, idle stays 0 until clean,
    // so the tail is rendered on every block.
    for (int ch = 0; ch < std::min(m->input_num, 2); ch++) input |= module_in_signal(m, ch);
    if (input) d->idle = 0;
    else if (d->idle) return MSYNTH_RENDER_NOTHING;
    // The lines may now hold sound, so the all-zero mark is dropped.
    d->clean = 0;

    int32_t S = control_step(net->sample_rate, unit_of(d));
    for (int32_t done = 0; done < n;) {
        // Frames up to the next control point, rounded up from the x256 position; for example, S =
        // 56320 and ctl_pos 0 give 220. If ctl_pos is at or past S, as after switching to a unit
        // with a shorter step, the piece has 0 frames and only the LFO advance below runs.
        int32_t piece = std::clamp((S - d->ctl_pos + 255) / 256, 0, n - done);
        if (piece > 0) {
            piece_params pp = piece_setup(d, net->sample_rate);
            int64_t cur = d->current;
            // All channels start from the stored delay and the same write slot with the same
            // glide, so the delay returned by the last channel is the one kept. The write slot
            // moves only after all channels have run.
            for (int ch = 0; ch < channels; ch++) {
                const float* in = input && ch < m->input_num ? m->inputs[ch] + off + done : nullptr;
                cur = run_channel(d, d->line[ch], in, m->outputs[ch] + off + done, piece, d->current, pp);
            }
            d->current = (int32_t)cur;
            d->write = (int32_t)((d->write + piece) % d->len);
        }
        d->ctl_pos += piece * 256;
        done += piece;
        if (d->ctl_pos >= S) {
            // The modulo carries the overshoot of the rounded-up piece into the next step.
            d->ctl_pos %= S;
            lfo_advance(m, d, S);
        }
    }
    return MSYNTH_RENDER_SIGNAL;
}

// [SECTION] Commands

static int64_t flanger_init(uint32_t mod, msynth_net* net) {
    flanger_data* d = data_of(mod, net);
    // One row per controller in enum order, each with minimum, maximum and default; Delay is
    // 8..1000 with default 200, and Response is 0..256 with default 2.
    const module_ctl_row rows[FLANGER_CTLS] = {
        {87, "", 0, 256, 256, MSYNTH_CTL_SCALED, 256, 0},
        {88, "", 0, 256, 128, MSYNTH_CTL_SCALED, 256, 0},
        {89, "", 0, 256, 128, MSYNTH_CTL_SCALED, 256, 1},
        {91, "", 8, 1000, 200, MSYNTH_CTL_SCALED, 1000, 1},
        {90, "", 0, 256, 2, MSYNTH_CTL_SCALED, 256, 1},
        {138, "", 0, 512, 8, MSYNTH_CTL_SCALED, 512, 2},
        {139, "", 0, 256, 32, MSYNTH_CTL_SCALED, 256, 2},
        {140, "hsin;sin", 0, 1, 0, MSYNTH_CTL_DIRECT, 1, 2},
        {141, "", 0, 256, 0, MSYNTH_CTL_SCALED, 256, 2},
        {142, msynth_get_text(14), 0, 6, 0, MSYNTH_CTL_DIRECT, 6, 2},
    };
    module_register_ctls(mod, rows, FLANGER_CTLS, d->ctl, net);
    d = data_of(mod, net);
    // At least two frames, so the taps behind the write position exist at any rate.
    d->len = std::max(net->sample_rate / 64, 2);
    module_new_lines(d->line, 2, d->len, TAG);
    d->write = 0;
    d->ctl_pos = 0;
    d->lfo_phase = 0;
    d->clean = 1;
    // idle keeps render silent until input arrives.
    d->idle = 1;
    // The delay starts at its target, so the first block does not glide.
    d->current = delay_of(d) << 19;
    d->half_sine = msynth_half_sine;
    return 1;
}

static void restart_lfo(uint32_t mod, msynth_net* net) {
    module_set_lfo_phase(mod, FLANGER_LFO_PHASE, data_of(mod, net)->ctl[FLANGER_LFO_PHASE], net);
}

static int64_t flanger_clean(uint32_t mod, msynth_net* net) {
    flanger_data* d = data_of(mod, net);
    // Zeroes both lines. The clean flag, which init sets and render clears, is handed along with
    // them.
    module_clear_lines(d->line, 2, d->len, &d->clean);
    d->idle = 1;
    d->write = 0;
    d->ctl_pos = 0;
    d->lfo_phase = 0;
    // Projects newer than V_LFO_RESTART also move the LFO to the Set LFO phase value instead of
    // leaving it at 0.
    if (net->base_version > V_LFO_RESTART) restart_lfo(mod, net);
    return 1;
}

int64_t msynth_flanger(int32_t mod_num, msynth_event* evt, msynth_net* net) {
    uint32_t mod = (uint32_t)mod_num;
    switch (evt->command) {
    case MSYNTH_CMD_GET_DATA_SIZE:  return sizeof(flanger_data);
    case MSYNTH_CMD_GET_INFO:
        return (int64_t)module_info_text(
            "Flanger.\nMax delay is 1/64 second.\nUse lower \"response\" values for smooth change of "
            "the Flanger parameters.\nThe incoming notes (Note ON) reset the LFO phase to \"Set LFO "
            "phase\" value.",
            "Флэнджер.\nМаксимальная задержка - 1/64 секунды.\nДля плавного изменения параметров "
            "используйте меньшие значения \"response\".\nВходящие ноты (Note ON) сбрасывают фазу LFO "
            "в значение \"Set LFO phase\".");
    case MSYNTH_CMD_INIT:           return flanger_init(mod, net);
    case MSYNTH_CMD_SETUP_FINISHED:
        if (net->base_version > V_LFO_RESTART) restart_lfo(mod, net);
        // Setup and skip-smoothing both snap the delay to the Delay controller, so a loaded or
        // jumped setting takes effect with no glide.
        data_of(mod, net)->current = delay_of(data_of(mod, net)) << 19;
        return 1;
    case MSYNTH_CMD_SKIP_SMOOTHING:
        data_of(mod, net)->current = delay_of(data_of(mod, net)) << 19;
        return 1;
    case MSYNTH_CMD_CLEAN:          return flanger_clean(mod, net);
    case MSYNTH_CMD_RENDER:         return flanger_render(mod, net);
    case MSYNTH_CMD_NOTE_ON:
        restart_lfo(mod, net);
        return 1;
    case MSYNTH_CMD_SET_LOCAL_CTL:
    case MSYNTH_CMD_SET_GLOBAL_CTL:
        // Among the controllers only the phase needs work here: it moves the running LFO phase at
        // once.
        if (evt->ctl.num == FLANGER_LFO_PHASE) set_lfo_phase(data_of(mod, net), evt->ctl.val);
        return 0;
    case MSYNTH_CMD_SPEED_CHANGED:
        // Tick length and ticks per line feed the tick and line LFO units.
        data_of(mod, net)->tick_len = evt->i.val;
        data_of(mod, net)->tpl = evt->i.tpl;
        return 1;
    case MSYNTH_CMD_CLOSE: {
        flanger_data* d = data_of(mod, net);
        kmem_free(d->line[0]);
        kmem_free(d->line[1]);
        // NULL lines make any later render return nothing.
        d->line[0] = d->line[1] = nullptr;
        return 1;
    }
    default:                        return msynth_type_answer(TYPE_SLOT, evt);
    }
}
