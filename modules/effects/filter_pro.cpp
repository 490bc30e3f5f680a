// modules/effects/filter_pro.cpp: the Filter Pro effect.
//
// Render of one range:
//   channel count from Mode -> silent-input tail (2 s, longer under 2 Hz) ->
//   sub-blocks that end at each control point (1 ms for ms and Hz, else 5 ms):
//     biquad parameters from the smoothed values (recomputed only when they changed)
//     filter, mix and volume per channel
//     at the control point: smoothing step, LFO advance and its display
// Control points keep coming while the input is silent, so the LFO keeps its time.
#include "modules/effects/filter_pro.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/small_math.h"
#include "modules/module_common.h"
#include "modules/module_panel.h"
#include "modules/module_text.h"
#include "msynth/biquad.h"
#include "msynth/msynth_dsp.h"
#include "msynth/msynth_types.h"
#include "app/net/sound_net_draw.h"
#include "widgets/widget.h"
#include "wm/wm.h"
#include "wm/wm_draw.h"
#include "wm/wm_font.h"
#include "wm/wm_window.h"

constexpr uint32_t TYPE_SLOT = 19;
constexpr uint32_t V_LFO_RESTART = 0x010902FF;  // later projects restart the LFO at setup and clean
// At 44100 Hz the longest tail_frames value is 88,200,000, which is below this, so a cleaned
// module renders nothing until input comes.
constexpr int32_t  SILENT_START = 0x7FFFFFF;    // a new or cleaned module counts as long silent
constexpr int32_t  MAX_FREQ = 22000;

enum { UNIT_HZ002 = 0 };
enum { WAVE_SIN, WAVE_SAW, WAVE_SAW2, WAVE_SQUARE, WAVE_RANDOM };

static filter_pro_data* data_of(uint32_t mod, msynth_net* net) {
    return (filter_pro_data*)net->mods[mod].data;
}

static int32_t unit_of(const filter_pro_data* d) {
    return std::clamp(d->ctl[FILTER_PRO_LFO_UNIT], 0, 6);
}

// [SECTION] Cutoff and LFO

// Steps 1-3 of the target: the controllers' cutoff without the LFO.
// Controllers read relaxed: the panel asks too while the net stores new values.
float filter_pro_base_freq(const filter_pro_data* d) {
    const int32_t* c = d->ctl;
    // Finetune is 0..2000 with 1000 as zero. Example: Freq 1000 with Finetune 1000 gives 999 + 1 =
    // 1000 Hz, and Freq 0 with Finetune 1000 gives 0 Hz.
    float f = (float)(module_panel_read(c[FILTER_PRO_FREQ]) - 1) + (float)module_panel_read(c[FILTER_PRO_FINETUNE]) * 0.001f;
    // Example: 11000 becomes 5500 Hz. The percent scale (100 = x1) is applied after this.
    if (module_panel_read(c[FILTER_PRO_EXPONENTIAL])) f = f * f * (1.0f / (float)MAX_FREQ);
    return f * (float)module_panel_read(c[FILTER_PRO_FREQ_SCALE]) * 0.01f;
}


// The LFO position 0..511 of the phase.
static int32_t lfo_index(const filter_pro_data* d) {
    int32_t unit = unit_of(d);
    int64_t div = unit == UNIT_HZ002 ? 16 : module_lfo_divisor(unit, d->tick_len, d->tpl);
    return div > 0 ? (int32_t)((d->lfo_phase / div) & 511) : 0;
}

float filter_pro_target_freq(filter_pro_data* d) {
    float c = filter_pro_base_freq(d);
    int32_t amp = d->ctl[FILTER_PRO_LFO_AMP];
    if (amp == 0) return c;
    float a = (float)amp / 32768.0f;
    // At amp 32768 a full swing of w = ±255 moves the cutoff by ±10957 Hz. D is the ±11000 Hz room
    // that the clamp below reserves.
    float h = 42.96875f * a;
    int32_t i = lfo_index(d), half = (i >> 8) & 1, w;
    switch (std::clamp(d->ctl[FILTER_PRO_LFO_WAVEFORM], 0, 4)) {
    case WAVE_SIN:    w = half ? -d->half_sine[i & 255] : d->half_sine[i & 255]; break;
    case WAVE_SAW:    w = i - 255; break;
    case WAVE_SAW2:   w = 255 - i; break;
    case WAVE_SQUARE: w = half ? -255 : 255; break;
    default:
        if (half != d->lfo_half) {
            d->lfo_half = half;
            d->lfo_random = (int32_t)(pseudo_random() & 511);
        }
        w = d->lfo_random - 255;
        break;
    }
    // The sweep is moved as a whole to stay inside 0..22000 Hz.
    float g = c + (float)w * h, D = a * 11000.0f, k = 0.0f;
    // Example: c = 1000 and amp 16384 give D = 5500 and k = 4500, so the sweep is centred on 5500
    // Hz and swings about ±5478.
    if (c - D < 0.0f) k = D - c;
    if (c + D > (float)MAX_FREQ) k = (float)MAX_FREQ - (c + D);
    return g + k;
}

static void lfo_advance(msynth_module* m, filter_pro_data* d, int32_t step) {
    int32_t unit = unit_of(d);
    int64_t f = d->ctl[FILTER_PRO_LFO_FREQ];
    int32_t shown;
    if (unit == UNIT_HZ002) {
        // This follows the same Hz*0.02 scheme as the Filter: phase 0..8191, advanced by the
        // frequency controller, with phase/32 shown. Other units always update the display.
        d->lfo_phase = (d->lfo_phase + f) & 8191;
        shown = (int32_t)((d->lfo_phase >> 5) & 255);
    } else {
        d->lfo_phase = module_lfo_advance(d->lfo_phase, unit, f, step, d->tick_len, d->tpl);
        shown = module_lfo_shown(d->lfo_phase, unit, d->tick_len, d->tpl);
    }
    module_show_lfo_position(m, FILTER_PRO_LFO_PHASE, shown);
}

static void set_lfo_phase(filter_pro_data* d, int32_t v) {
    int32_t unit = unit_of(d);
    // v runs 0..0x8000. In Hz*0.02, 0x4000 gives 4096 (half a cycle), and 0x8000 wraps to 0.
    d->lfo_phase = unit == UNIT_HZ002 ? (v >> 2) & 0x1FFF
                                      : module_lfo_phase_of_value(v, unit, d->tick_len, d->tpl);
}

// [SECTION] Smoothing

static void snap(filter_pro_data* d) {
    // Current values jump to their targets; the cutoff includes the LFO at its current phase.
    d->freq = filter_pro_target_freq(d);
    d->q = (float)d->ctl[FILTER_PRO_Q];
    d->gain = (float)d->ctl[FILTER_PRO_GAIN];
    d->volume = (float)d->ctl[FILTER_PRO_VOLUME];
    d->mix = (float)d->ctl[FILTER_PRO_MIX];
}

static void smooth_step(filter_pro_data* d) {
    // One-pole smoothing per control step with k = Response/1000, at least 0.001. The default 250
    // covers a quarter of the remaining distance each step, and 1000 jumps straight to the target.
    float k = (float)std::max(d->ctl[FILTER_PRO_RESPONSE], 1) * 0.001f, k1 = 1.0f - k;
    d->freq = filter_pro_target_freq(d) * k + d->freq * k1;
    d->q = (float)d->ctl[FILTER_PRO_Q] * k + d->q * k1;
    d->gain = (float)d->ctl[FILTER_PRO_GAIN] * k + d->gain * k1;
    d->volume = (float)d->ctl[FILTER_PRO_VOLUME] * k + d->volume * k1;
    d->mix = (float)d->ctl[FILTER_PRO_MIX] * k + d->mix * k1;
}

// Frames x 256 of a control step: 1 ms for ms and Hz, 5 ms for the other units.
static int32_t control_step(int32_t rate, int32_t unit) {
    // At 44100 Hz this is 11289 (about 44.1 frames) for ms and Hz, or 56448 (220.5 frames)
    // otherwise.
    int64_t s = unit == MODULE_UNIT_MS || unit == MODULE_UNIT_HZ ? (int64_t)rate * 256 / 1000
                                                                 : (int64_t)rate * 256 / 200;
    return (int32_t)std::clamp<int64_t>(s, 1, INT32_MAX / 2);
}

// [SECTION] Render

// Frames the filter rings after the input stops: 2 s, or two periods of a cutoff under 2 Hz.
static int64_t tail_frames(const filter_pro_data* d, int32_t rate) {
    // This is the cutoff in millihertz from Freq and Finetune only, without the exponential
    // mapping or the scale. Example: Freq 0 with Finetune 1500 gives 500, so the tail becomes
    // 2*44100*1000/500 = 176400 frames (4 s) at 44100 Hz.
    int64_t mhz = (int64_t)d->ctl[FILTER_PRO_FREQ] * 1000 + d->ctl[FILTER_PRO_FINETUNE] - 1000;
    int64_t t = d->tail;
    if (mhz >= 1 && mhz <= 1999) t = std::max(t, (int64_t)2 * rate * 1000 / mhz);
    return t;
}

// The coefficients the response needs (a0 is divided out).
static constexpr double biquad_coefs::*SHOWN_COEFS[] = {&biquad_coefs::a1, &biquad_coefs::a2, &biquad_coefs::b0,
                                                       &biquad_coefs::b1, &biquad_coefs::b2};

// The coefficients the panel draws, stored relaxed (it reads them on the main thread).
static void publish(filter_pro_data* d) {
    const biquad_filter* f = d->filter;
    for (auto field : SHOWN_COEFS) module_panel_write(d->shown_coefs.*field, f->coefs.*field);
    module_panel_write(d->shown_sections, (int32_t)biquad_filter_sections(f));
    module_panel_write(d->shown_rate, f->sample_rate);
}

static bool set_params(msynth_module* m, filter_pro_data* d, int32_t xfade, int32_t rate) {
    // Q 16384 gives 1, then raised to the fourth power: 32768 gives 16, and 0 gives 0.
    double q = (double)d->q / 16384.0;
    // Gain 16384 is 0, and the ends 0 and 32768 give -24 and +24.
    double gain = ((double)d->gain - 16384.0) * 0.00146484375;
    int stages = std::clamp(d->ctl[FILTER_PRO_ROLL_OFF], 0, 3) + 1;
    bool changed = biquad_filter_set_params(d->filter, xfade, d->ctl[FILTER_PRO_TYPE], rate,
                                            BIQUAD_Q_MODE_Q, stages, d->freq, gain, q * q * q * q);
    // The panel copy and the change bump happen only when the biquad reports new parameters.
    if (changed) {
        publish(d);
        module_bump_change(m);
    }
    return changed;
}

// Filter, dry/wet mix and volume of one channel over n frames.
static void run_channel(filter_pro_data* d, int ch, const float* in, float* out, int32_t n) {
    int32_t V = (int32_t)d->volume, M = (int32_t)d->mix;
    // Volume 0 writes zeros without running the filter, so its state does not move during that
    // time. Volume and Mix are truncated to integers, where 32768 means 1.
    if (V == 0) {
        memset(out, 0, (size_t)n * sizeof(float));
        return;
    }
    // Mix 0 copies the dry input and leaves the filter unrun.
    if (M == 0) {
        memcpy(out, in, (size_t)n * sizeof(float));
    } else {
        biquad_filter_run(d->filter, ch, in, out, n);
        if (M < 32768) {
            float wet = (float)M / 32768.0f, dry = (float)(32768 - M) / 32768.0f;
            for (int32_t i = 0; i < n; i++) out[i] = out[i] * wet + in[i] * dry;
        }
    }
    if (V != 32768) {
        float v = (float)V / 32768.0f;
        for (int32_t i = 0; i < n; i++) out[i] *= v;
    }
}

static int64_t filter_pro_render(uint32_t mod, msynth_net* net) {
    filter_pro_data* d = data_of(mod, net);
    int channels = d->ctl[FILTER_PRO_MODE] == 1 ? 1 : 2;
    msynth_module* m = &net->mods[mod];
    // A change between mono and stereo resets the filter state before the new channel count is
    // used.
    if (m->output_num != channels) {
        module_set_channels(mod, channels, net);
        m = &net->mods[mod];
        if (d->filter) biquad_filter_reset(d->filter);
    }
    // Without a biquad filter nothing is rendered: no smoothing, no LFO advance and no display
    // update.
    if (!d->filter) return MSYNTH_RENDER_NOTHING;
    int32_t off = m->render_offset, n = m->render_frames, rate = net->sample_rate;

    bool audio = true;
    if (module_in_signal(m, 0) || (channels == 2 && module_in_signal(m, 1))) d->silent = 0;
    else if (d->silent < tail_frames(d, rate)) d->silent = (int32_t)std::min<int64_t>((int64_t)d->silent + n, INT32_MAX);
    else audio = false;

    int32_t S = control_step(rate, unit_of(d));
    // With Response at 1000, smoothing already lands on the target at the start of every render
    // call, and the cross-fade is only the length of the current piece.
    bool at_once = d->ctl[FILTER_PRO_RESPONSE] == 1000, written = false;
    if (at_once) smooth_step(d);
    for (int32_t done = 0; done < n;) {
        // Example with S = 11289 and ctl_pos = 0: 45 frames, then ctl_pos is 11520 % 11289 = 231.
        // The clamp keeps the piece at 0 if ctl_pos is already past a shortened S.
        int32_t piece = std::clamp((S - d->ctl_pos + 255) / 256, 0, n - done);
        int32_t xfade = at_once ? piece : S / 256;
        // The first piece after SKIP_SMOOTHING gets a cross-fade of 0 frames; the flag is cleared
        // right away.
        if (d->skip) {
            xfade = 0;
            d->skip = 0;
        }
        // The parameters are set before every piece, even with silent input, so the panel copy
        // stays current.
        set_params(m, d, xfade, rate);
        if (audio && piece > 0) {
            for (int ch = 0; ch < channels; ch++)
                run_channel(d, ch, m->inputs[ch] + off + done, m->outputs[ch] + off + done, piece);
            // Pieces at volume 0 hold only zeros, so they do not count as a written signal.
            written |= (int32_t)d->volume != 0;
        }
        d->ctl_pos += piece * 256;
        done += piece;
        if (d->ctl_pos >= S) {
            // Smoothing uses the LFO position before this step's advance, and the leftover of
            // ctl_pos is kept for the next step.
            smooth_step(d);
            d->ctl_pos %= S;
            lfo_advance(m, d, S);
        }
    }
    return written ? MSYNTH_RENDER_SIGNAL : MSYNTH_RENDER_NOTHING;
}

// [SECTION] Commands

static int64_t filter_pro_init(uint32_t mod, msynth_net* net) {
    filter_pro_data* d = data_of(mod, net);
    const module_ctl_row rows[FILTER_PRO_CTLS] = {
        {43, "", 0, 32768, 32768, MSYNTH_CTL_SCALED, 32768, 0},
        {74, msynth_get_text(13), 0, 8, 0, MSYNTH_CTL_DIRECT, 8, 0},
        {63, msynth_get_text(35), 0, MAX_FREQ, MAX_FREQ, MSYNTH_CTL_SCALED, MAX_FREQ, 0},
        {64, msynth_get_text(36), 0, 2000, 1000, MSYNTH_CTL_SCALED, 1000, 0},
        {207, "%", 0, 200, 100, MSYNTH_CTL_SCALED, 100, 0},
        {143, msynth_get_text(0), 0, 1, 0, MSYNTH_CTL_DIRECT, 1, 0},
        {0, "", 0, 32768, 16384, MSYNTH_CTL_SCALED, 16384, 0, "Q"},
        {325, "", 0, 32768, 16384, MSYNTH_CTL_SCALED, 16384, 0},
        {145, msynth_get_text(12), 0, 3, 0, MSYNTH_CTL_DIRECT, 3, 0},
        {90, "", 0, 1000, 250, MSYNTH_CTL_SCALED, 1000, 1},
        {53, msynth_get_text(1), 0, 1, 0, MSYNTH_CTL_DIRECT, 1, 1},
        {99, "", 0, 32768, 32768, MSYNTH_CTL_SCALED, 32768, 1},
        {138, "", 0, 1024, 8, MSYNTH_CTL_SCALED, 1024, 2},
        {139, "", 0, 32768, 0, MSYNTH_CTL_SCALED, 32768, 2},
        {140, msynth_get_text(10), 0, 4, 0, MSYNTH_CTL_DIRECT, 4, 2},
        {141, "", 0, 256, 0, MSYNTH_CTL_SCALED, 256, 2},
        {142, msynth_get_text(11), 0, 6, 0, MSYNTH_CTL_DIRECT, 6, 2},
    };
    module_register_ctls(mod, rows, FILTER_PRO_CTLS, d->ctl, net);
    // Finetune and Gain are displayed around 0 instead of around 1000 and 16384.
    msynth_set_ctl_show_offset(mod, FILTER_PRO_FINETUNE, -1000, net);
    msynth_set_ctl_show_offset(mod, FILTER_PRO_GAIN, -16384, net);
    d = data_of(mod, net);
    // The filter may be null. Render then returns nothing, and publish and clean test for it.
    d->filter = biquad_filter_new();
    d->half_sine = msynth_half_sine;
    d->ctl_pos = 0;
    d->lfo_phase = 0;
    d->lfo_random = 0;
    d->lfo_half = 0;
    snap(d);
    d->silent = SILENT_START;
    // The normal tail is 2 s, limited to INT32_MAX / 2.
    d->tail = (int32_t)std::min<int64_t>((int64_t)net->sample_rate * 2, INT32_MAX / 2);
    if (d->filter) publish(d);
    wm_window* win = module_panel_new(mod, "Filter2 GUI", filter_pro_gui_handler, &d->wm, net);
    net->mods[mod].gui_window = win;
    // The panel gets the module data and number only when the window and its data exist.
    if (win && win->data) {
        filter_pro_gui_data* g = (filter_pro_gui_data*)win->data;
        g->data = d;
        g->mod_num = (int32_t)mod;
    }
    return 1;
}

static void restart_lfo(uint32_t mod, msynth_net* net) {
    module_set_lfo_phase(mod, FILTER_PRO_LFO_PHASE, data_of(mod, net)->ctl[FILTER_PRO_LFO_PHASE], net);
}

// Clean resets the filter state, the control step position and the silence count. The smoothed
// values are kept.
static int64_t filter_pro_clean(uint32_t mod, msynth_net* net) {
    filter_pro_data* d = data_of(mod, net);
    if (d->filter) biquad_filter_reset(d->filter);
    d->ctl_pos = 0;
    d->silent = SILENT_START;
    if (net->base_version > V_LFO_RESTART) restart_lfo(mod, net);
    return 1;
}

static int64_t filter_pro_close(uint32_t mod, msynth_net* net) {
    filter_pro_data* d = data_of(mod, net);
    // Both pointers are set to null after removal.
    biquad_filter_remove(d->filter);
    d->filter = nullptr;
    module_panel_remove(mod, d->wm, net);
    d->wm = nullptr;
    return 1;
}

int64_t msynth_filter_pro(int32_t mod_num, msynth_event* evt, msynth_net* net) {
    uint32_t mod = (uint32_t)mod_num;
    switch (evt->command) {
    case MSYNTH_CMD_GET_DATA_SIZE:  return sizeof(filter_pro_data);
    case MSYNTH_CMD_GET_INFO:
        return (int64_t)module_info_text(
            "High-quality 64-bit IIR filter.\nThis module is slower than the Filter.\nThe incoming "
            "notes (Note ON) reset the LFO phase to \"Set LFO phase\" value.",
            "Высококачественный 64-битный БИХ-фильтр.\nЭтот модуль медленнее, чем Filter.\nВходящие "
            "ноты (Note ON) сбрасывают фазу LFO в значение \"Set LFO phase\".");
    case MSYNTH_CMD_INIT:           return filter_pro_init(mod, net);
    case MSYNTH_CMD_SETUP_FINISHED:
        if (net->base_version > V_LFO_RESTART) restart_lfo(mod, net);
        snap(data_of(mod, net));
        return 1;
    case MSYNTH_CMD_CLEAN:          return filter_pro_clean(mod, net);
    case MSYNTH_CMD_RENDER:         return filter_pro_render(mod, net);
    case MSYNTH_CMD_NOTE_ON:
        restart_lfo(mod, net);
        return 1;
    case MSYNTH_CMD_SET_LOCAL_CTL:
    case MSYNTH_CMD_SET_GLOBAL_CTL:
        // Only the LFO phase event is handled here; every other controller is just stored.
        if (evt->ctl.num == FILTER_PRO_LFO_PHASE) set_lfo_phase(data_of(mod, net), evt->ctl.val);
        return 0;
    case MSYNTH_CMD_SKIP_SMOOTHING:
        // Jumps the smoothed values to their targets and makes the next parameter change take
        // effect with no cross-fade.
        snap(data_of(mod, net));
        data_of(mod, net)->skip = 1;
        return 1;
    case MSYNTH_CMD_SPEED_CHANGED:
        data_of(mod, net)->tick_len = evt->i.val;
        data_of(mod, net)->tpl = evt->i.tpl;
        return 1;
    case MSYNTH_CMD_CLOSE:          return filter_pro_close(mod, net);
    default:                        return msynth_type_answer(TYPE_SLOT, evt);
    }
}

// [SECTION] Panel

static int filter_pro_gui_draw(wm_window* win, const filter_pro_gui_data* g, window_manager* wm) {
    const filter_pro_data* d = g->data;
    if (!d) return 0;
    biquad_coefs c{};
    // The same relaxed reads as the render side, into a zeroed coefficient set.
    for (auto field : SHOWN_COEFS) c.*field = module_panel_read(d->shown_coefs.*field);
    int sections = std::clamp(module_panel_read(d->shown_sections), 0, BIQUAD_MAX_STAGES);
    int rate = module_panel_read(d->shown_rate);
    int w = win->xsize, h = win->ysize;
    wbd_lock(win);
    draw_frect(0, 0, w, h, win->color, wm);
    uint32_t fill = widget_mix(win->color, wm->color2, 128);
    // With K pixels per decibel, ±18 dB fills half the window height on either side of the centre
    // line.
    double K = (double)(h / 2) / 18.0;
    double N = rate / 2.0;
    double R = N > 20.0 ? log2(N * 0.05) : 0.0;
    int prev_y = 0;
    for (int x = 0; x < w && R > 0; x++) {
        // The x axis is logarithmic from 20 Hz up to Nyquist. At 44100 Hz, R ≈ 10.1, so the middle
        // column is about 664 Hz.
        double freq = 20.0 * exp2((double)x * R / w);
        double r = sections ? biquad_coefs_response(&c, sections, rate, freq) : 1.0;
        // A near-zero response gets -1000 dB, which the clamp below turns into a row far under the
        // window.
        double db = r < 9e-51 ? -1000.0 : 20.0 * log10(r);
        // A response out of range (or not a number) stays a pixel row near the window.
        double fy = (double)(h / 2) - db * K;
        if (!std::isfinite(fy)) fy = 4.0 * h;
        int y = (int)std::clamp(fy, -4.0 * h, 4.0 * h);
        // Fills from the curve down to the bottom edge, then joins the curve to the previous
        // column.
        if (y < h) draw_frect(x, y, 1, h - y, fill, wm);
        if (x > 0) draw_line(x - 1, prev_y, x, y, wm->color3, wm);
        prev_y = y;
    }
    int ch = font_char_height(win->font, wm);
    float cutoff = filter_pro_base_freq(d);
    // "Freq" 0 or "Freq scale" 0 give no cutoff above 0 Hz: there is nothing to mark.
    if (2 * ch < h && R > 0 && std::isfinite(cutoff) && cutoff > 0.0f) {
        // The mark uses the controller cutoff without the LFO, on the same logarithmic scale as
        // the curve. It is clamped to -1..w.
        double fx = (double)w * log2((double)cutoff * 0.05) / R;
        int x0 = (int)std::clamp(fx, -1.0, (double)w);
        // The mark is drawn at opacity 64, and opacity is set back to 255 for the text and the
        // scales.
        wm->draw_opacity = 64;
        draw_frect(x0, 0, 1, h, wm->color3, wm);
        wm->draw_opacity = 255;
        char text[32];
        snprintf(text, sizeof(text), "%.02f", (double)cutoff);
        int tw = font_string_width(text, win->font, wm);
        wm->draw_color = wm->color3;
        // The label flips to the left of the mark when it would run past the right edge.
        draw_string(text, x0 + tw > w ? x0 - tw : x0, h - ch, wm);
    }
    draw_db_scale(0, 0, w, h, 18, -18, 6, wm);
    if (N > 20.0) draw_freq_scale(0, 0, w, h, N, wm, 20);
    wbd_draw(wm);
    wbd_unlock(wm);
    return 1;
}

int filter_pro_gui_handler(wm_event* evt, window_manager* wm) {
    // The data size is answered before any window data exists. Other events without data go to
    // widget_no_data.
    if (evt->type == WM_EVT_GET_DATA_SIZE) return (int)sizeof(filter_pro_gui_data);
    wm_window* win = evt->window;
    filter_pro_gui_data* g = win ? (filter_pro_gui_data*)win->data : nullptr;
    if (!g) return widget_no_data(evt, wm);
    switch (evt->type) {
    case WM_EVT_AFTER_CREATE:
        // The host becomes the net, and mod_num starts at -1 until the module's init sets it.
        g->net = (msynth_net*)win->host;
        g->mod_num = -1;
        return 1;
    case WM_EVT_DRAW: return filter_pro_gui_draw(win, g, wm);
    default: return 0;
    }
}
