// modules/synths/fm.cpp: the FM synthesizer. Envelopes are tables rebuilt after a controller change
// (one entry per 256 frames); each voice runs its carrier and modulator phases through
// them at 44100 Hz, once for both channels, and a module resampler brings the result to
// the net's rate. Type answers: msynth/msynth_types.cpp (slot 3).
#include "modules/synths/fm.h"

#include <algorithm>
#include <cmath>

#include "base/kmem.h"
#include "modules/module_common.h"
#include "modules/module_text.h"
#include "modules/synths/synth_common.h"
#include "msynth/msynth_dsp.h"
#include "msynth/msynth_resampler.h"
#include "msynth/msynth_types.h"

constexpr uint32_t TYPE_SLOT       = 3;
constexpr uint32_t PHASE_MASK      = (1u << FM_PHASE_BITS) - 1;
constexpr float    PHASE_TO_TURNS  = 1.0f / (float)(1u << FM_PHASE_BITS);
constexpr float    MOD_INDEX       = 8.0f;  // phase swing of full modulation in turns: 16 pi rad
constexpr uint32_t VERSION_MOD_END = 0x01070401;  // the released modulator runs past its end

enum : int32_t { MODE_HQ = 0, MODE_HQ_MONO = 1, MODE_LQ = 2, MODE_LQ_MONO = 3 };

// What one render derives from the controllers, shared by its voices.
struct fm_block {
    const float* c_env;
    const float* m_env;
    int32_t      c_hold;     // carrier position held while the key is down (1/256 entries)
    int32_t      m_hold;
    int32_t      c_end;      // a released carrier stops here
    int32_t      m_release;  // a released modulator stays here
    float        feedback;   // the modulator's own phase swing in turns, 0 = none
};

// A voice's running state, copied so that each channel starts from the same one.
struct fm_run {
    uint32_t c_phase, m_phase;
    int32_t  c_env, m_env;
    int32_t  gate;
};

static fm_data* data_of(uint32_t mod, msynth_net* net) {
    return (fm_data*)net->mods[mod].data;
}

static int polyphony(const fm_data* d) {
    return std::clamp(d->ctl[FM_POLYPHONY], 1, FM_VOICES);
}

// The note's frequency value over 44100 as 16.16; the tone is the value / 64 Hz.
static uint32_t pitch_to_step(int32_t pitch) {
    synth_step s = synth_step_of_pitch(pitch, FM_RATE);
    return (s.i << 16) | s.f;
}

static int64_t fm_init(uint32_t mod, msynth_net* net) {
    fm_data* d = data_of(mod, net);
    const module_ctl_row rows[FM_CTLS] = {
        {146, "", 0, 256, 128, MSYNTH_CTL_SCALED, 256, 0},                          // C.Volume
        {152, "", 0, 256, 48, MSYNTH_CTL_SCALED, 256, 0},                           // M.Volume
        {48, "", 0, 256, 128, MSYNTH_CTL_SCALED, 128, 0},                           // Panning
        {147, "", 0, 16, 1, MSYNTH_CTL_SCALED, 16, 0},                              // C.Freq ratio
        {153, "", 0, 16, 1, MSYNTH_CTL_SCALED, 16, 0},                              // M.Freq ratio
        {158, "", 0, 256, 0, MSYNTH_CTL_SCALED, 256, 0},                            // M.Feedback
        {148, "", 0, 512, 32, MSYNTH_CTL_SCALED, 512, 1},                           // C.Attack
        {149, "", 0, 512, 32, MSYNTH_CTL_SCALED, 512, 1},                           // C.Decay
        {150, "", 0, 256, 128, MSYNTH_CTL_SCALED, 256, 1},                          // C.Sustain
        {151, "", 0, 512, 64, MSYNTH_CTL_SCALED, 512, 1},                           // C.Release
        {154, "", 0, 512, 32, MSYNTH_CTL_SCALED, 512, 2},                           // M.Attack
        {155, "", 0, 512, 32, MSYNTH_CTL_SCALED, 512, 2},                           // M.Decay
        {156, "", 0, 256, 128, MSYNTH_CTL_SCALED, 256, 2},                          // M.Sustain
        {157, "", 0, 512, 64, MSYNTH_CTL_SCALED, 512, 2},                           // M.Release
        {159, "", 0, 4, 0, MSYNTH_CTL_SCALED, 4, 2},                                // M.Scaling per key
        {52, msynth_get_text(32), 1, FM_VOICES, 4, MSYNTH_CTL_DIRECT, 16, 3},       // Polyphony, "ch."
        {53, "HQ;HQmono;LQ;LQmono", 0, 3, MODE_HQ_MONO, MSYNTH_CTL_DIRECT, 3, 3},  // Mode
    };
    module_register_ctls(mod, rows, FM_CTLS, d->ctl, net);
    msynth_set_ctl_show_offset(mod, FM_PANNING, -128, net);
    for (fm_voice& v : d->voices) {
        v = fm_voice{};
        v.id = -1;
    }
    d->no_voice_sounding = 1;
    d->next_voice = 0;
    d->resampler = net->sample_rate == FM_RATE ? nullptr
                                               : msynth_resampler_new(mod, net, FM_RATE, net->sample_rate);
    d->c_env_table = (float*)kmem_new(FM_ENV_SIZE * sizeof(float), "msynth_fm");
    d->m_env_table = (float*)kmem_new(FM_ENV_SIZE * sizeof(float), "msynth_fm");
    d->c_env_end = d->m_env_end = 0;
    d->env_changed = 1;
    return 1;
}

static int64_t fm_close(uint32_t mod, msynth_net* net) {
    fm_data* d = data_of(mod, net);
    kmem_free(d->c_env_table);
    kmem_free(d->m_env_table);
    d->c_env_table = d->m_env_table = nullptr;
    msynth_resampler_remove(d->resampler);
    d->resampler = nullptr;
    return 1;
}

static int64_t fm_clean(uint32_t mod, msynth_net* net) {
    fm_data* d = data_of(mod, net);
    for (fm_voice& v : d->voices) {
        v.playing = 0;
        v.id = -1;
    }
    d->no_voice_sounding = 1;
    msynth_resampler_reset(d->resampler);
    return 1;
}

// [SECTION] Notes

// The voice a new note takes: voice 0 when nothing sounds, else the next free one among the
// first "Polyphony" voices from the last started, else the one after the last started.
static int choose_voice(fm_data* d, int32_t id) {
    if (d->no_voice_sounding) return 0;
    // A retriggered id releases its old voice, which can no longer be addressed.
    if (fm_voice* old = synth_find_voice(d->voices, FM_VOICES, id)) {
        old->gate = 0;
        old->id = -1;
    }
    return synth_choose_voice(d->voices, polyphony(d), &d->next_voice);
}

static int64_t fm_note_on(uint32_t mod, const msynth_event* evt, msynth_net* net) {
    fm_data* d = data_of(mod, net);
    int i = choose_voice(d, evt->id);
    d->next_voice = i;
    fm_voice& v = d->voices[i];
    v.playing = 1;
    v.velocity = evt->note.velocity;
    v.c_phase = v.m_phase = 0;
    v.c_env = v.m_env = 0;
    v.base_step = pitch_to_step(evt->note.pitch);
    v.id = evt->id;
    v.gate = 1;
    v.note = synth_note_of_event(evt, net);
    d->no_voice_sounding = 0;
    return 1;
}

// Commands that name a voice by its note id.
static int64_t fm_voice_event(uint32_t mod, const msynth_event* evt, msynth_net* net) {
    fm_data* d = data_of(mod, net);
    switch (evt->command) {
    case MSYNTH_CMD_SET_PITCH:
        if (d->no_voice_sounding) return 1;
        if (fm_voice* v = synth_find_voice(d->voices, polyphony(d), evt->id)) {
            v->base_step = pitch_to_step(evt->note.pitch);  // the key scaling keeps its note
            v->velocity = evt->note.velocity;
        }
        return 1;
    case MSYNTH_CMD_SET_VELOCITY:
        if (d->no_voice_sounding) return 1;
        if (fm_voice* v = synth_find_voice(d->voices, polyphony(d), evt->id)) v->velocity = evt->note.velocity;
        return 1;
    case MSYNTH_CMD_NOTE_OFF:
        if (fm_voice* v = synth_find_voice(d->voices, FM_VOICES, evt->id)) v->gate = 0;
        return 1;
    default:
        return 0;
    }
}

static int64_t fm_all_notes_off(uint32_t mod, msynth_net* net) {
    for (fm_voice& v : data_of(mod, net)->voices) {
        v.gate = 0;
        v.id = -1;
    }
    return 1;
}

// [SECTION] Envelope tables

// Attack from 0 to peak, decay to sustain, release to 0, each ramp overwriting the joint
// entry of the one before; two zeros follow. Levels in 1/32768. Returns the end entry.
static int32_t build_env(float* t, int32_t a, int32_t dc, int32_t r, int32_t peak, int32_t sustain) {
    constexpr float scale = 1.0f / 32768.0f;
    for (int32_t i = 0; i <= a; i++) t[i] = a ? (float)(i * peak / a) * scale : 0.0f;
    for (int32_t i = 0; i <= dc; i++) t[a + i] = (float)(peak + (dc ? i * (sustain - peak) / dc : 0)) * scale;
    for (int32_t i = 0; i <= r; i++) t[a + dc + i] = (float)(sustain - (r ? i * sustain / r : 0)) * scale;
    int32_t end = a + dc + r;
    t[end + 1] = t[end + 2] = 0.0f;
    return end;
}

static int32_t env_time(const fm_data* d, uint32_t ctl) {
    return std::clamp(d->ctl[ctl], 0, 512);
}

static void build_tables(fm_data* d) {
    int32_t c_sus = std::clamp(d->ctl[FM_C_SUSTAIN], 0, 256) * 128;
    d->c_env_end = build_env(d->c_env_table, env_time(d, FM_C_ATTACK), env_time(d, FM_C_DECAY),
                             env_time(d, FM_C_RELEASE), 32768, c_sus);
    int32_t m_vol = std::clamp(d->ctl[FM_M_VOLUME], 0, 256);
    int32_t m_sus = m_vol * std::clamp(d->ctl[FM_M_SUSTAIN], 0, 256) / 256 * 128;
    d->m_env_end = build_env(d->m_env_table, env_time(d, FM_M_ATTACK), env_time(d, FM_M_DECAY),
                             env_time(d, FM_M_RELEASE), m_vol * 128, m_sus);
    d->env_changed = 0;
}

// [SECTION] Render

// sin(2 pi t) in single precision: whole turns dropped, the quarter folded onto
// [-1/4, 1/4] turn, then the odd Taylor series to the 11th power (error below 1e-7). Four
// to six of these per voice and frame are most of FM's work; sinf's exact reduction of
// large arguments buys nothing for phases of a few turns.
static inline float sin_turns(float t) {
    if (!(std::fabs(t) < 4194304.0f)) return 0.0f;  // no fraction left at 2^22 turns (or NaN)
    float r = t - (float)(int32_t)t;                 // -1 < r < 1
    r = r > 0.5f ? r - 1.0f : r < -0.5f ? r + 1.0f : r;
    r = r > 0.25f ? 0.5f - r : r < -0.25f ? -0.5f - r : r;
    float u = r * (float)(2.0 * M_PI), u2 = u * u;
    return u * (1.0f + u2 * (-1.0f / 6 + u2 * (1.0f / 120 + u2 * (-1.0f / 5040 +
                u2 * (1.0f / 362880 + u2 * (-1.0f / 39916800))))));
}

template <bool HQ>
static inline float env_at(const float* t, int32_t pos) {
    int32_t k = pos >> 8;
    if constexpr (HQ) {
        float f = (float)(pos & 255) * (1.0f / 256.0f);
        return t[k] * (1.0f - f) + t[k + 1] * f;
    } else {
        return t[k];
    }
}

// One voice over outs[c][0..n) for CH channels: writes or adds y x carrier level x the
// channel's gain. The channels differ only in gain, so the synthesis runs once for both.
// Returns the frame after the one where the released carrier ended, else n.
template <bool HQ, bool FEEDBACK, int CH>
static int32_t run_voice(fm_run* s, const fm_block& b, uint32_t c_step, uint32_t m_step,
                         float depth, const float* gain, float* const* outs, int32_t n, bool write) {
    uint32_t pc = s->c_phase, pm = s->m_phase;
    int32_t ec = s->c_env, em = s->m_env;
    const int32_t gate = s->gate;
    const float swing = MOD_INDEX * depth;
    float* out0 = outs[0];
    float* out1 = outs[CH - 1];
    const float g0 = gain[0], g1 = gain[CH - 1];
    int32_t i = 0;
    while (i < n) {
        float m = env_at<HQ>(b.m_env, em) * swing;
        float tm = (float)(pm & PHASE_MASK) * PHASE_TO_TURNS;
        float tc = (float)(pc & PHASE_MASK) * PHASE_TO_TURNS;
        float sm = sin_turns(tm);
        if constexpr (FEEDBACK) sm = sin_turns(tm + b.feedback * sm);
        float y = sin_turns(tc + m * sm) * env_at<HQ>(b.c_env, ec);
        out0[i] = write ? y * g0 : out0[i] + y * g0;
        if constexpr (CH == 2) out1[i] = write ? y * g1 : out1[i] + y * g1;
        i++;
        pc += c_step;
        pm += m_step;
        ec++;
        em++;
        if (gate) {
            ec = std::min(ec, b.c_hold);
            em = std::min(em, b.m_hold);
        } else if (ec >= b.c_end) {
            s->gate = -1;  // ended
            break;
        } else {
            em = std::min(em, b.m_release);
        }
    }
    s->c_phase = pc;
    s->m_phase = pm;
    s->c_env = ec;
    s->m_env = em;
    return i;
}

using voice_fn = int32_t (*)(fm_run*, const fm_block&, uint32_t, uint32_t, float, const float*,
                             float* const*, int32_t, bool);

// The modulation depth left by the scaling per key: ((128 - note) / 128)^K, worked in 64 bits
// as notes from old projects reach 65535.
static float key_depth(int32_t scaling, int32_t note) {
    if (scaling <= 0) return 1.0f;
    int64_t k = 128 - (int64_t)note, s = k;
    for (int32_t i = 1; i < std::min(scaling, 4); i++) s = s * k / 128;
    return (float)s / 128.0f;
}

static float channel_gain(const fm_data* d, const fm_voice& v, int c) {
    int32_t pan = std::clamp(d->ctl[FM_PANNING], 0, 256);
    float g = (float)d->ctl[FM_C_VOLUME] * (float)v.velocity / 65536.0f;
    if (c == 0 && pan > 127) g = g * (float)(256 - pan) / 128.0f;
    if (c == 1 && pan <= 127) g = g * (float)pan / 128.0f;
    return g;
}

// Renders voice v into outs[0..channels) over n frames.
static void render_voice(fm_data* d, fm_voice* v, const fm_block& b, voice_fn run, float** outs,
                         int channels, int32_t n, bool write) {
    uint32_t c_ratio = (uint32_t)std::clamp(d->ctl[FM_C_RATIO], 0, 16);
    uint32_t m_ratio = (uint32_t)std::clamp(d->ctl[FM_M_RATIO], 0, 16);
    // The phases wrap at 2^32, a whole number of cycles, so a wrapping step stays in tune.
    uint32_t c_step = c_ratio ? c_ratio * v->base_step : v->base_step / 2;
    uint32_t m_step = m_ratio ? m_ratio * v->base_step : v->base_step / 2;
    float depth = key_depth(d->ctl[FM_M_SCALING], v->note);
    float gain[2] = {channel_gain(d, *v, 0), channel_gain(d, *v, 1)};
    fm_run s = {v->c_phase, v->m_phase, v->c_env, v->m_env, v->gate};
    int32_t made = run(&s, b, c_step, m_step, depth, gain, outs, n, write);
    if (write && made < n)
        for (int c = 0; c < channels; c++) std::fill(outs[c] + made, outs[c] + n, 0.0f);
    v->c_phase = s.c_phase;
    v->m_phase = s.m_phase;
    v->c_env = s.c_env;
    v->m_env = s.m_env;
    if (s.gate < 0) {
        v->playing = 0;
        v->id = -1;
    }
}

template <int CH>
static voice_fn pick_voice_fn(bool hq, bool feedback) {
    if (hq) return feedback ? run_voice<true, true, CH> : run_voice<true, false, CH>;
    return feedback ? run_voice<false, true, CH> : run_voice<false, false, CH>;
}

static fm_block make_block(const fm_data* d, const msynth_net* net) {
    fm_block b;
    b.c_env = d->c_env_table;
    b.m_env = d->m_env_table;
    b.c_hold = (env_time(d, FM_C_ATTACK) + env_time(d, FM_C_DECAY)) * 256;
    b.m_hold = (env_time(d, FM_M_ATTACK) + env_time(d, FM_M_DECAY)) * 256;
    b.c_end = d->c_env_end * 256;
    b.m_release = d->m_env_end * 256 + (net->base_version < VERSION_MOD_END ? 0 : 256);
    b.feedback = MOD_INDEX * (float)std::clamp(d->ctl[FM_M_FEEDBACK], 0, 256) / 256.0f;
    return b;
}

static int64_t fm_render(uint32_t mod, msynth_net* net) {
    msynth_module* m = &net->mods[mod];
    fm_data* d = (fm_data*)m->data;
    int32_t mode = std::clamp(d->ctl[FM_MODE], 0, 3);
    int channels = mode == MODE_HQ_MONO || mode == MODE_LQ_MONO ? 1 : 2;
    if (m->output_num != channels) msynth_set_number_of_outputs(channels, mod, net);
    if (!d->c_env_table || !d->m_env_table) return MSYNTH_RENDER_NOTHING;
    if (d->env_changed) build_tables(d);

    float* outs[2] = {m->outputs[0], m->outputs[1]};
    int32_t n = m->render_frames;
    if (d->resampler) {
        n = msynth_resampler_begin(d->resampler, n);
        for (int c = 0; c < channels; c++) {
            float* buf = msynth_get_resample_buf(mod, net, c);
            if (!buf) n = 0;  // out of memory: nothing to render into
            outs[c] = buf ? buf + MSYNTH_RESAMPLER_HISTORY : nullptr;
        }
    } else {
        for (int c = 0; c < channels; c++) outs[c] += m->render_offset;
    }
    fm_block b = make_block(d, net);
    bool hq = mode == MODE_HQ || mode == MODE_HQ_MONO;
    voice_fn run = channels == 2 ? pick_voice_fn<2>(hq, b.feedback != 0.0f)
                                 : pick_voice_fn<1>(hq, b.feedback != 0.0f);
    bool written = false;
    d->no_voice_sounding = 1;
    int count = polyphony(d);
    for (int i = 0; i < count; i++) {
        fm_voice* v = &d->voices[i];
        if (!v->playing) continue;
        d->no_voice_sounding = 0;
        // The first voice of the block writes, later ones add.
        if (n <= 0) continue;
        render_voice(d, v, b, run, outs, channels, n, !written);
        written = true;
    }
    if (d->resampler)
        return msynth_resampler_end(d->resampler, written ? MSYNTH_RENDER_SIGNAL : 0, m->outputs,
                                    channels, m->render_offset);
    return written ? MSYNTH_RENDER_SIGNAL : MSYNTH_RENDER_NOTHING;
}

int64_t msynth_fm(int32_t mod_num, msynth_event* evt, msynth_net* net) {
    uint32_t mod = (uint32_t)mod_num;
    switch (evt->command) {
    case MSYNTH_CMD_GET_DATA_SIZE: return sizeof(fm_data);
    case MSYNTH_CMD_GET_INFO:
        return (int64_t)module_info_text(
            "FM Synthesizer (Frequency Modulation) with ADSR envelope.\n\"C\" - carrier\n"
            "\"M\" - modulator\nSounds better at a sample rate of 44100Hz",
            "Синтезатор, основанный на алгоритме частотной модуляции (FM) с ADSR-огибающей.\n"
            "Количество операторов: 2. Первый оператор Н (Несущий) - базовая синусоида. Второй "
            "оператор М (Модулирующий) - синусоида, изменяющая частоту первого оператора.\n"
            "Звучит лучше на частоте дискретизации 44100Гц.");
    case MSYNTH_CMD_INIT:          return fm_init(mod, net);
    case MSYNTH_CMD_CLEAN:         return fm_clean(mod, net);
    case MSYNTH_CMD_RENDER:        return fm_render(mod, net);
    case MSYNTH_CMD_NOTE_ON:       return fm_note_on(mod, evt, net);
    case MSYNTH_CMD_SET_PITCH:
    case MSYNTH_CMD_SET_VELOCITY:
    case MSYNTH_CMD_NOTE_OFF:      return fm_voice_event(mod, evt, net);
    case MSYNTH_CMD_ALL_NOTES_OFF: return fm_all_notes_off(mod, net);
    case MSYNTH_CMD_SET_LOCAL_CTL:
    case MSYNTH_CMD_SET_GLOBAL_CTL:
        data_of(mod, net)->env_changed = 1;
        return 0;  // the net stores the value; a local one acts as a global one
    case MSYNTH_CMD_CLOSE:         return fm_close(mod, net);
    default:                       return msynth_type_answer(TYPE_SLOT, evt);
    }
}
