// modules/synths/generator.cpp: the Generator: per voice a phase accumulator read by one of nine
// waveforms, a linear attack/release envelope and a gain per channel; every voice is run
// once per output channel from the same starting state. Type answers: msynth_types.cpp (slot 4).
#include "modules/synths/generator.h"

#include <algorithm>
#include <cmath>

#include "modules/module_common.h"
#include "modules/module_panel.h"
#include "modules/module_text.h"
#include "msynth/msynth_dsp.h"
#include "msynth/msynth_types.h"
#include "wm/wm.h"
#include "wm/wm_window.h"

constexpr uint32_t TYPE_SLOT = 4;
// One sine cycle spans 32 integer phase units, since PI_16 times 32 is 2 pi; the wave functions
// multiply it by the position within that cycle.
constexpr float    PI_16 = 3.14159265358979f / 16.0f;

// What one render derives from the controllers, shared by its voices.
struct gen_params {
    // For example, Attack 256 at 44100 Hz gives a = 256 * 44100 / 262144 = 43, so the step is
    // 0x100000 / 43 = 24385 per frame.
    uint32_t attack;   // envelope added per frame
    uint32_t release;  // envelope taken per frame
    // Set only when both controllers are 0. The envelope is then skipped entirely: the level is 1
    // and render frees voices that are not held with Sustain on.
    bool     instant;  // attack and release both 0: no envelope
    bool     sustain;
    // The square wave compares its position (0..1023) against this value; the last waveform goes
    // silent at it.
    int32_t  duty;     // 0..1022
    bool     alt_saw;
    // For example, at 131072 (2.0) an input of 0.5 moves the phase by 1 whole unit per frame.
    int64_t  fm;       // 16.16 phase move per unit of input (x 1/65536), 0 = off
};

// The state a voice run advances, copied so each channel starts from the same one.
struct gen_state {
    // P is the integer phase and p its 16-bit fraction. Stage 1 is attack/hold and 0 is release.
    // Ended is set when the release runs out mid-block.
    uint32_t P, p, env;
    int32_t  stage;
    bool     ended;
};

static generator_data* data_of(uint32_t mod, msynth_net* net) {
    return (generator_data*)net->mods[mod].data;
}

static int polyphony(const generator_data* d) {
    return std::clamp(d->ctl[GENERATOR_POLYPHONY], 1, GENERATOR_VOICES);
}

static void set_step(generator_voice* v, int32_t pitch, msynth_net* net) {
    // The rate is raised to at least 1, so a zero or negative net rate never reaches the step
    // computation.
    synth_step s = synth_step_of_pitch(pitch, (uint32_t)std::max(net->sample_rate, 1));
    v->step_i = s.i;
    v->step_f = s.f;
}

// [SECTION] Commands

static int64_t generator_init(uint32_t mod, msynth_net* net) {
    generator_data* d = data_of(mod, net);
    const module_ctl_row rows[GENERATOR_CTLS] = {
        {43, "", 0, 256, 128, MSYNTH_CTL_SCALED, 256, 0},                          // Volume
        {47, msynth_get_text(3), 0, 8, 0, MSYNTH_CTL_DIRECT, 8, 0},                // Waveform
        {48, "", 0, 256, 128, MSYNTH_CTL_SCALED, 128, 0},                          // Panning
        {50, "", 0, 512, 0, MSYNTH_CTL_SCALED, 512, 1},                            // Attack
        {51, "", 0, 512, 0, MSYNTH_CTL_SCALED, 512, 1},                            // Release
        {52, msynth_get_text(32), 1, GENERATOR_VOICES, 8, MSYNTH_CTL_DIRECT, 16, 2},  // Polyphony
        {53, msynth_get_text(1), 0, 1, 1, MSYNTH_CTL_DIRECT, 1, 2},                // Mode: stereo;mono
        {54, msynth_get_text(0), 0, 1, 1, MSYNTH_CTL_DIRECT, 1, 1},                // Sustain: off;on
        {56, "", 0, 256, 0, MSYNTH_CTL_SCALED, 256, 2},                            // Freq.modulation by input
        {57, "", 0, 1022, 511, MSYNTH_CTL_SCALED, 511, 2},                         // Duty cycle
    };
    module_register_ctls(mod, rows, GENERATOR_CTLS, d->ctl, net);
    // The net stores 0..256 with 128 as the centre; the offset makes the centre show as 0.
    msynth_set_ctl_show_offset(mod, GENERATOR_PANNING, -128, net);
    for (generator_voice& v : d->voices) {
        v = generator_voice{};
        // An id of -1 keeps the voice out of every id search, so no event addresses it.
        v.id = -1;
    }
    // While this is set, the next note-on takes voice 0 without any search.
    d->all_silent = 1;
    d->noise = msynth_get_noise_table();
    d->drawn = synth_drawn_wave_init;
    d->next_voice = 0;
    d->alt_saw = 0;
    d->freq_table = msynth_freq_table;
    d->half_sine = msynth_half_sine;
    wm_window* win = module_panel_new(mod, "Generator GUI", generator_gui_handler, &d->wm, net);
    net->mods[mod].gui_window = win;
    // The panel can fail to open. When it opens, its data is pointed back at this module so the
    // window can reach it.
    if (win && win->data) {
        generator_gui_data* g = (generator_gui_data*)win->data;
        g->data = d;
        g->mod_num = (int32_t)mod;
        g->net = net;
    }
    return 1;
}

static int64_t generator_clean(uint32_t mod, msynth_net* net) {
    generator_data* d = data_of(mod, net);
    for (generator_voice& v : d->voices) {
        v.playing = 0;
        v.id = -1;
    }
    d->all_silent = 1;
    return 1;
}

static int64_t generator_note_on(uint32_t mod, const msynth_event* evt, msynth_net* net) {
    generator_data* d = data_of(mod, net);
    int i = 0;
    if (d->all_silent) {
        d->next_voice = 0;
    } else {
        // A retriggered id sends its old voice into release and detaches it, so later events reach
        // only the new voice.
        if (generator_voice* old = synth_find_voice(d->voices, GENERATOR_VOICES, evt->id)) {
            old->stage = 0;
            old->id = -1;
        }
        // The search covers only the first Polyphony voices and starts from next_voice.
        i = synth_choose_voice(d->voices, polyphony(d), &d->next_voice);
    }
    generator_voice& v = d->voices[i];
    v.playing = 1;
    v.velocity = evt->note.velocity;
    v.id = evt->id;
    // The sine waveforms subtract 4 from P, so they also start at 0. For the triangle, P = 4 gives
    // u = 32768, so the value is 1/32768.
    v.phase_i = 4;  // the triangle rises from 0 here
    v.phase_f = 0;
    set_step(&v, evt->note.pitch, net);
    v.stage = 1;
    // With no attack the voice starts at full level; otherwise it ramps up from 0.
    v.env = d->ctl[GENERATOR_ATTACK] == 0 ? GENERATOR_ENV_FULL : 0;
    // 128 adds nothing to the global panning in channel_gains.
    v.pan = 128;
    // The global Waveform is read only here, so changing it leaves sounding voices alone; a local
    // controller can still change a voice's waveform.
    v.waveform = std::clamp(d->ctl[GENERATOR_WAVEFORM], 0, GENERATOR_WAVES - 1);
    d->all_silent = 0;
    return 1;
}

// The phase an event value v stands for, in the units of the voice's waveform.
static void set_phase(generator_voice* v, int32_t val) {
    // The event value is in fixed units per waveform: 1024 per phase unit for square and the
    // sines, 256 for drawn, 2048 for the rest, and a direct table index for noise. For example, a
    // sine value of 1536 gives phase_i 1 and phase_f 32768.
    uint32_t u = (uint32_t)val;
    switch (v->waveform) {
    case GENERATOR_WAVE_SQUARE:
    case GENERATOR_WAVE_SIN:
    case GENERATOR_WAVE_HSIN:  v->phase_i = (uint32_t)(val >> 10); v->phase_f = (u << 6) & 0xFFFF; break;
    case GENERATOR_WAVE_DRAWN: v->phase_i = (uint32_t)(val >> 8); v->phase_f = (u << 8) & 0xFFFF; break;
    case GENERATOR_WAVE_NOISE: v->phase_i = u; v->phase_f = 0; break;
    default:                   v->phase_i = (uint32_t)(val >> 11); v->phase_f = (u << 5) & 0xFFFF; break;
    }
}

static int64_t generator_set_local_ctl(generator_data* d, const msynth_event* evt) {
    generator_voice* v = synth_find_voice(d->voices, polyphony(d), evt->id);
    if (!v) return 0;
    switch (evt->ctl.num) {
    // Only the upper bound is applied here; render clamps negative values when it indexes runs.
    case GENERATOR_WAVEFORM: v->waveform = std::min<int32_t>(evt->ctl.val, GENERATOR_WAVES - 1); return 1;
    // The value is scaled down by 128, so 16384 gives 128.
    case GENERATOR_PANNING:  v->pan = evt->ctl.val >> 7; return 1;
    default:                 return 0;
    }
}

// Commands that name a voice by its note id; nothing sounds while all_silent is set.
static int64_t generator_voice_event(uint32_t mod, const msynth_event* evt, msynth_net* net) {
    generator_data* d = data_of(mod, net);
    // Every voice command, note-off included, returns 0 here until a render finds a playing voice.
    if (d->all_silent) return 0;
    switch (evt->command) {
    case MSYNTH_CMD_SET_PITCH:
        if (generator_voice* v = synth_find_voice(d->voices, polyphony(d), evt->id)) {
            set_step(v, evt->note.pitch, net);
            v->velocity = evt->note.velocity;
        }
        return 1;
    case MSYNTH_CMD_SET_VELOCITY:
        if (generator_voice* v = synth_find_voice(d->voices, polyphony(d), evt->id)) v->velocity = evt->note.velocity;
        return 1;
    case MSYNTH_CMD_SET_PHASE_SAMPLES:
    case MSYNTH_CMD_SET_PHASE:
        // Every voice carrying the id is moved, not only those within Polyphony.
        for (generator_voice& v : d->voices)
            if (v.id == evt->id) set_phase(&v, evt->i.val);
        return 1;
    case MSYNTH_CMD_NOTE_OFF:
        // The search covers all voices, so a voice above a lowered Polyphony can still be
        // released.
        if (generator_voice* v = synth_find_voice(d->voices, GENERATOR_VOICES, evt->id)) v->stage = 0;
        return 1;
    case MSYNTH_CMD_SET_LOCAL_CTL:
        return generator_set_local_ctl(d, evt);
    default:
        return 0;
    }
}

static int64_t generator_all_notes_off(uint32_t mod, msynth_net* net) {
    for (generator_voice& v : data_of(mod, net)->voices) {
        // The voices keep sounding through their release; they only become unaddressable.
        v.stage = 0;
        v.id = -1;
    }
    return 1;
}

static int64_t generator_set_global_ctl(uint32_t mod, const msynth_event* evt, msynth_net* net) {
    // Once set, alt_saw stays on; only init clears it.
    if (evt->ctl.num == GENERATOR_ALT_SAW_CTL) data_of(mod, net)->alt_saw = 1;
    return 0;  // ordinary controllers are stored by the net
}

// [SECTION] Render

static gen_params make_params(const generator_data* d, int32_t rate) {
    gen_params k;
    // For example, 512 at 44100 Hz gives 512 * 44100 / 262144 = 86, so the step is 0x100000 / 86 =
    // 12192. A value of 0 gives a full step, which reaches the top in one frame.
    int64_t a = (int64_t)d->ctl[GENERATOR_ATTACK] * rate / 262144;
    int64_t r = (int64_t)d->ctl[GENERATOR_RELEASE] * rate / 262144;
    k.attack = a > 0 ? (uint32_t)(0x100000 / a) : GENERATOR_ENV_FULL;
    k.release = r > 0 ? (uint32_t)(0x100000 / r) : GENERATOR_ENV_FULL;
    // Tested on the raw controllers, so tiny nonzero times that round to 0 still use the envelope
    // path.
    k.instant = d->ctl[GENERATOR_ATTACK] == 0 && d->ctl[GENERATOR_RELEASE] == 0;
    k.sustain = d->ctl[GENERATOR_SUSTAIN] != 0;
    k.duty = d->ctl[GENERATOR_DUTY];
    k.alt_saw = d->alt_saw != 0;
    k.fm = 0;
    int32_t m = d->ctl[GENERATOR_FM];
    if (m > 0) {
        // The depth is tied to the step of table entry 100 at this rate, as a 16.16 amount.
        synth_step s = synth_step_of_freq(msynth_freq_table[100], (uint32_t)std::max(rate, 1));
        int64_t step = ((int64_t)s.i << 16) | s.f;
        // For example, FM 256 gives step * 8192 / 65536, which is one eighth of that step.
        k.fm = step * ((int64_t)m * 32) / 65536;
    }
    return k;
}

// The waveform's value at phase P.p, -1..1.
template <int W>
static inline float wave(const generator_data* d, const gen_params& k, uint32_t P, uint32_t p, int channel) {
    if constexpr (W == GENERATOR_WAVE_TRIANGLE) {
        // The triangle has 16 phase units per cycle. u runs 0..65535 across each 8-unit half: the
        // value rises from -1 to 1 while P bit 3 is clear and falls back while it is set.
        int32_t u = (int32_t)((P & 7) * 8192 + (p >> 3));
        return (float)((P & 8) ? 0x7FFF - u : u - 0x7FFF) * (1.0f / 32768.0f);
    } else if constexpr (W == GENERATOR_WAVE_SAW) {
        // The saw has 16 units per cycle, or 32 with alt_saw, and falls from just under 1 to -1
        // across the cycle.
        int32_t u = k.alt_saw ? (int32_t)((P & 31) * 4096 + (p >> 5)) : (int32_t)((P & 15) * 4096 + (p >> 4));
        return (float)(0x7FFF - u) * (1.0f / 32768.0f);
    } else if constexpr (W == GENERATOR_WAVE_SQUARE) {
        // The square has 32 units per cycle and pos runs 0..1023. The output is high above duty,
        // so the default of 511 gives equal halves.
        int32_t pos = (int32_t)((P & 31) * 32 + (p >> 11));
        return pos > k.duty ? 32767.0f / 32768.0f : -32767.0f / 32768.0f;
    } else if constexpr (W == GENERATOR_WAVE_NOISE) {
        // Channel 1 reads 16384 entries further on, so the two channels get different noise.
        return (float)d->noise[(P + 16384u * (uint32_t)channel) & 32767] * (1.0f / 128.0f);
    } else if constexpr (W == GENERATOR_WAVE_DRAWN) {
        // The drawn wave holds each of its 32 points for 4 phase units, a 128-unit cycle.
        return (float)d->drawn.v[(P >> 2) & 31] * (1.0f / 128.0f);
    } else if constexpr (W == GENERATOR_WAVE_SIN) {
        return sinf(PI_16 * ((float)((P - 4) & 31) + (float)p * (1.0f / 65536.0f)));
    } else if constexpr (W == GENERATOR_WAVE_HSIN) {
        uint32_t q = (P - 4) & 31;
        // Plays the positive half of the 32-unit sine, then 16 units of zero.
        return q < 16 ? sinf(PI_16 * ((float)q + (float)p * (1.0f / 65536.0f))) : 0.0f;
    } else if constexpr (W == GENERATOR_WAVE_ASIN) {
        // Repeats the positive half every 16 units.
        return sinf(PI_16 * ((float)((P - 4) & 15) + (float)p * (1.0f / 65536.0f)));
    } else {
        uint32_t q = (P - 4) & 15;
        // The half sine is gated by the duty: its position 0..1023 silences the rest of each half
        // once it reaches duty.
        if ((int32_t)(q * 64 + (p >> 10)) >= k.duty) return 0.0f;
        return sinf(PI_16 * ((float)q + (float)p * (1.0f / 65536.0f)));
    }
}

// Adds n frames of one voice at gain (per unit of envelope) into out, advancing s.
template <int W>
static void voice_run(const generator_data* d, const generator_voice* v, const gen_params& k,
                      gen_state* s, float* out, int32_t n, float gain, int channel,
                      const float* fm_in, int32_t fm_from) {
    uint32_t P = s->P, p = s->p, env = s->env;
    int32_t stage = s->stage;
    const uint32_t si = v->step_i, sf = v->step_f;
    for (int32_t i = 0; i < n; i++) {
        float e = k.instant ? 1.0f : (float)env;
        out[i] += wave<W>(d, k, P, p, channel) * e * gain;
        p += sf;
        // The fractional carry goes into P before the fraction is masked back to 16 bits.
        P += si + (p >> 16);
        p &= 0xFFFF;
        // Input frames before the input's signal start leave the phase alone.
        if (k.fm && fm_in && i >= fm_from) {
            int64_t x = module_clip_to_int(fm_in[i] * 32768.0f, -32768, 32767);
            // For example, k.fm 131072 and x = 16384 give 131072 * 16384 / 65536 = 32768, half a
            // phase unit. The input's sign chooses the direction.
            int64_t move = k.fm * (x < 0 ? -x : x) / 65536;  // 16.16
            // Working on P and p joined as one 48-bit phase lets the move carry or borrow across
            // the fraction.
            uint64_t ph = ((uint64_t)P << 16) | p;
            ph = x < 0 ? ph - (uint64_t)move : ph + (uint64_t)move;
            P = (uint32_t)(ph >> 16);
            p = (uint32_t)(ph & 0xFFFF);
        }
        if (k.instant) continue;
        if (stage) {
            env += k.attack;
            if (env >= GENERATOR_ENV_FULL) {
                env = GENERATOR_ENV_FULL;
                // Without Sustain, reaching full level starts the release at once, so the note
                // fades without waiting for note-off.
                if (!k.sustain) stage = 0;
            }
        } else {
            // The release ends when less than one step remains, and the rest of the block gets
            // nothing added.
            if (env < k.release) {
                s->ended = true;
                break;
            }
            env -= k.release;
        }
    }
    s->P = P;
    s->p = p;
    s->env = env;
    s->stage = stage;
}

using voice_run_fn = void (*)(const generator_data*, const generator_voice*, const gen_params&,
                              gen_state*, float*, int32_t, float, int, const float*, int32_t);
// Entry W runs wave<W>, so a voice's waveform number indexes it directly.
static constexpr voice_run_fn runs[GENERATOR_WAVES] = {
    voice_run<0>, voice_run<1>, voice_run<2>, voice_run<3>, voice_run<4>,
    voice_run<5>, voice_run<6>, voice_run<7>, voice_run<8>,
};

// Channel gains 0..65536 x 256 of a voice: g = volume x velocity, moved by the panning.
static void channel_gains(const generator_data* d, const generator_voice* v, int64_t* gain) {
    // For example, volume 128 and velocity 256 give g = 128.
    int64_t g = (int64_t)d->ctl[GENERATOR_VOLUME] * v->velocity >> 8;
    // For example, pan 128 and a global Panning of 192 give p = 192, so the left gain is g * 64 >>
    // 7 = g / 2 and the right stays g.
    int64_t p = (int64_t)v->pan + d->ctl[GENERATOR_PANNING] - 128;
    gain[0] = gain[1] = g;
    if (p < 0) gain[1] = 0;
    else if (p > 256) gain[0] = 0;
    else if (p >= 128) gain[0] = g * (256 - p) >> 7;
    else gain[1] = g * p >> 7;
}

static int64_t generator_render(uint32_t mod, msynth_net* net) {
    msynth_module* m = &net->mods[mod];
    generator_data* d = (generator_data*)m->data;
    int channels = d->ctl[GENERATOR_MODE] == 1 ? 1 : 2;
    if (m->output_num != channels) msynth_set_number_of_outputs(channels, mod, net);
    d->all_silent = 1;
    // Re-read after the resize: the module's actual output count, capped at 2, decides how many
    // channels are filled.
    channels = std::min(m->output_num, 2);
    int32_t off = m->render_offset, n = m->render_frames, end = off + n;
    if (channels <= 0 || !d->noise) {
        // With no output or no noise table, every voice is reset to free and nothing is written.
        for (generator_voice& v : d->voices) v = generator_voice{0, -1, 0, 0, 0, 0, 0, 0, 0, 0, 128};
        return MSYNTH_RENDER_NOTHING;
    }
    const gen_params k = make_params(d, net->sample_rate);
    const float* fm_in = nullptr;
    int32_t fm_from = 0;
    if (k.fm && m->inputs[0] && module_in_signal(m, 0)) {
        fm_in = m->inputs[0] + off;
        // The input's signal start, made relative to this block.
        fm_from = std::max(m->in_start[0] - off, 0);
    }
    // Each channel is zeroed once, just before the first playing voice adds to it. If no voice
    // plays, the outputs stay untouched.
    bool cleared[2] = {false, false}, signal = false;
    // Gains reach 256 for full volume and velocity, so this scale maps full gain and a full
    // envelope to 1.
    const float env_scale = k.instant ? 1.0f / 256.0f : 1.0f / 256.0f / (float)GENERATOR_ENV_FULL;
    for (int vi = 0; vi < polyphony(d); vi++) {
        generator_voice& v = d->voices[vi];
        if (!v.playing) continue;
        d->all_silent = 0;
        // Without an envelope, a voice sounds only while it is held with Sustain on; any other
        // state frees it without output.
        if (k.instant && !(v.stage == 1 && k.sustain)) {
            v.playing = 0;
            v.id = -1;
            continue;
        }
        int64_t gain[2];
        channel_gains(d, &v, gain);
        gen_state last{};
        for (int c = 0; c < channels; c++) {
            if (!cleared[c]) {
                // Frames before the signal start are zero already.
                int32_t from = std::clamp(m->out_start[c], off, end);
                std::fill(m->outputs[c] + from, m->outputs[c] + end, 0.0f);
                cleared[c] = true;
            }
            signal |= gain[c] != 0;
            // Each channel restarts from the voice's stored state. What the last channel leaves
            // behind is written back below.
            last = gen_state{v.phase_i, v.phase_f, v.env, v.stage, false};
            runs[std::clamp(v.waveform, 0, GENERATOR_WAVES - 1)](d, &v, k, &last, m->outputs[c] + off, n,
                                                                 (float)gain[c] * env_scale, c, fm_in, fm_from);
        }
        v.phase_i = last.P;
        v.phase_f = last.p;
        v.env = last.env;
        v.stage = last.stage;
        if (last.ended) {
            v.playing = 0;
            v.id = -1;
        }
    }
    // SIGNAL means some voice had a nonzero gain. SILENCE means the outputs were zeroed but every
    // gain was 0. NOTHING means no voice played.
    if (signal) return MSYNTH_RENDER_SIGNAL;
    return cleared[0] ? MSYNTH_RENDER_SILENCE : MSYNTH_RENDER_NOTHING;
}

// [SECTION] Handler

static int64_t generator_close(uint32_t mod, msynth_net* net) {
    generator_data* d = data_of(mod, net);
    // The panel is removed only if init created one.
    if (d->wm) module_panel_remove(mod, d->wm, net);
    d->wm = nullptr;
    d->noise = nullptr;
    return 1;
}

int64_t msynth_generator(int32_t mod_num, msynth_event* evt, msynth_net* net) {
    uint32_t mod = (uint32_t)mod_num;
    switch (evt->command) {
    case MSYNTH_CMD_GET_DATA_SIZE: return sizeof(generator_data);
    case MSYNTH_CMD_GET_INFO:
        return (int64_t)module_info_text(
            "Generator of periodic signal waveforms with the volume envelope.\nLocal controllers:\n * Waveform\n * Panning",
            "Генератор периодических колебаний с огибающей громкости.\nЛокальные контроллеры:\n * Форма волны\n * Панорама");
    case MSYNTH_CMD_INIT:            return generator_init(mod, net);
    // The drawn wave is loaded once the net setup has finished.
    case MSYNTH_CMD_SETUP_FINISHED:  synth_drawn_wave_load(mod, &data_of(mod, net)->drawn, net); return 1;
    case MSYNTH_CMD_CLEAN:           return generator_clean(mod, net);
    case MSYNTH_CMD_RENDER:          return generator_render(mod, net);
    case MSYNTH_CMD_NOTE_ON:         return generator_note_on(mod, evt, net);
    case MSYNTH_CMD_SET_PITCH:
    case MSYNTH_CMD_SET_VELOCITY:
    case MSYNTH_CMD_SET_PHASE_SAMPLES:
    case MSYNTH_CMD_SET_PHASE:
    case MSYNTH_CMD_NOTE_OFF:
    case MSYNTH_CMD_SET_LOCAL_CTL:   return generator_voice_event(mod, evt, net);
    case MSYNTH_CMD_ALL_NOTES_OFF:   return generator_all_notes_off(mod, net);
    case MSYNTH_CMD_SET_GLOBAL_CTL:  return generator_set_global_ctl(mod, evt, net);
    case MSYNTH_CMD_CLOSE:           return generator_close(mod, net);
    case MSYNTH_CMD_READ_CURVE:
    case MSYNTH_CMD_WRITE_CURVE:     return synth_drawn_wave_curve(mod, evt, &data_of(mod, net)->drawn, net);
    default:                         return msynth_type_answer(TYPE_SLOT, evt);
    }
}

// Reports the size of its data, which the window manager allocates as win->data. The three mouse
// events are answered with 1 and everything else with 0.
int generator_gui_handler(wm_event* evt, window_manager*) {
    switch (evt->type) {
    case WM_EVT_GET_DATA_SIZE: return (int)sizeof(generator_gui_data);
    case WM_EVT_MOUSE_DOWN:
    case WM_EVT_MOUSE_UP:
    case WM_EVT_MOUSE_MOVE:    return 1;
    default:                   return 0;
    }
}
