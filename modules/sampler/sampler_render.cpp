// modules/sampler/sampler_render.cpp: the sound of one Sampler voice: envelope tick tables,
// base notes, the voice step, and a voice over a range with its ticks (envelopes, fadeout,
// vibrato, gains), envelope sub-steps, gain glides, click crossfade and release fade. The
// sample read itself: sampler_read.cpp. Handler: sampler_handler.cpp.
//
// A range of one voice (sampler_render_voice_range):
//   first tick before the first frame -> [ a step of frames up to the next tick or sub-step
//   (render_step: the read with the gains on the way, or the read -> effect copy -> gains;
//   -> click crossfade -> release fade; written, or added into the outputs) -> sub-step or
//   tick ] until the range is full or the voice ended.
#include "modules/sampler/sampler_render.h"

#include <algorithm>

#include "base/kmem.h"
#include "modules/sampler/sampler_effect.h"
#include "modules/sampler/sampler_read.h"
#include "modules/synths/synth_common.h"
#include "msynth/msynth.h"
#include "msynth/msynth_dsp.h"

// [SECTION] Envelope tables

static uint32_t table_entries(const uint16_t* table) { return (uint32_t)(kmem_get_size(table) / 2); }

static void make_env_table(sampler_data* d, int i) {
    const sampler_envelope* env = d->env[i];
    uint32_t n = env ? sampler_env_points_held(env) : 0;
    if (!n) return;
    const sampler_env_point* p = sampler_env_points(env);
    uint32_t needed = 0;
    for (uint32_t k = 0; k < n; k++) needed = std::max<uint32_t>(needed, p[k].x + 64u);
    uint16_t* t = d->env_table[i];
    if (!t || table_entries(t) < needed) {
        uint16_t* grown = (uint16_t*)kmem_resize2(t, (uint64_t)needed * 2);
        if (!grown) {
            kmem_free(t);
            d->env_table[i] = nullptr;
            return;
        }
        t = d->env_table[i] = grown;
    }
    if (n == 1) {
        std::fill(t, t + p[0].x + 2, p[0].y);
        return;
    }
    uint32_t prev_end = 0;
    for (uint32_t k = 0; k + 1 < n; k++) {
        const sampler_env_point a = p[k], b = p[k + 1];
        if (b.x < prev_end) break;  // points out of order: the rest is ignored
        int64_t slope = a.x == b.x ? 0 : ((int64_t)(b.y - a.y) * 256) / (b.x - a.x);
        for (uint32_t x = a.x; x <= b.x; x++) t[x] = (uint16_t)(((int64_t)a.y * 256 + (int64_t)(x - a.x) * slope) >> 8);
        t[b.x] = b.y;
        prev_end = b.x;
    }
}

void sampler_make_env_tables(sampler_data* d, uint32_t mask) {
    if (!d) return;
    for (int i = 0; i < SAMPLER_ENVELOPES; i++)
        if (mask & (1u << i)) make_env_table(d, i);
}

void sampler_free_env_tables(sampler_data* d) {
    for (uint16_t*& t : d->env_table) {
        kmem_free(t);
        t = nullptr;
    }
}

// [SECTION] Pitch

int sampler_get_base_note(int slot, int mod_num, sampler_data* d, msynth_net* net) {
    const sampler_sample_header* h = sampler_get_sample_header(mod_num, (uint32_t)slot, net);
    if (!h || !d || slot < 0) return -1;
    int32_t rate = 0;
    msynth_get_chunk_info((uint32_t)mod_num, sampler_data_chunk((uint32_t)slot), net, nullptr, nullptr, &rate);
    if (!rate) rate = 44100;
    int8_t f = (int8_t)(h->finetune / 2), r = h->relative_note;
    if (d->base_rate[slot] == rate && d->base_finetune[slot] == f && d->base_relnote[slot] == r)
        return d->base_note[slot];
    // Note k sits 64 steps above note k - 1, from step 7680 - f (note 0) up.
    int last = msynth_nearest_step(rate, 7680 - f, -64, 120);
    d->base_rate[slot] = rate;
    d->base_finetune[slot] = f;
    d->base_relnote[slot] = r;
    d->base_note[slot] = (int16_t)(last - r);
    return d->base_note[slot];
}

void sampler_set_voice_step(sampler_voice* v, const uint32_t* freq_table, int32_t rate) {
    (void)freq_table;  // msynth_freq_of_step reads the same table
    int64_t p = (int64_t)v->pitch + v->vibrato_pitch + v->env_pitch;
    synth_step s = synth_step_of_freq(msynth_freq_of_step(p / 4), (uint32_t)std::max(rate, 1));
    v->step = (int32_t)std::min<uint32_t>(s.i, SAMPLER_MAX_FRAMES);
    v->step_frac = (int32_t)s.f;
}

void sampler_restart_voice(sampler_voice* v) {
    for (int i = 0; i < SAMPLER_ENVELOPES; i++) {
        v->env_pos[i] = 0;
        bool centred = i == SAMPLER_ENV_PANNING || i == SAMPLER_ENV_PITCH;
        v->env_prev[i] = v->env_cur[i] = centred ? 0x4000 : 0;
    }
    v->vibrato_phase = v->vibrato_sweep_pos = 0;
    v->fadeout = 0x10000;
    v->gain_ramp_len = 0;
    v->click_fade = v->release_fade = 0;
    v->flags = (v->flags | SAMPLER_VOICE_FIRST_TICK) & ~(SAMPLER_VOICE_LOOPED | SAMPLER_VOICE_BACKWARD);
    v->pos = v->pos_frac = 0;
    v->tick_pos = SAMPLER_TICK_NOT_STARTED;
}

// [SECTION] Ticks

// Envelope i's table position for the voice (loop and end applied) and its value; false when
// the envelope acts as off. *past_end is set when the position was beyond the last point.
static bool env_read(const sampler_data* d, const sampler_voice* v, int i, uint32_t* pos_out, int32_t* value,
                     bool* past_end) {
    const sampler_envelope* env = d->env[i];
    const uint16_t* t = d->env_table[i];
    if (!env || !t || !(env->flags & SAMPLER_ENV_FLAG_ON)) return false;
    uint32_t n = sampler_env_points_held(env);
    if (!n) return false;
    const sampler_env_point* p = sampler_env_points(env);
    uint32_t pos = v->env_pos[i];
    // Loop points beyond the point count come only from damaged data: no loop then.
    if ((env->flags & SAMPLER_ENV_FLAG_LOOP) && env->loop_start < n && env->loop_end < n && pos >= p[env->loop_end].x)
        pos = p[env->loop_start].x;
    *past_end = pos > p[n - 1].x;
    if (*past_end) pos = p[n - 1].x;
    pos = std::min(pos, table_entries(t) - 1);
    *pos_out = pos;
    *value = t[pos];
    return true;
}

// The position after this tick: held at the sustain point while the key is down.
static uint32_t env_advance(const sampler_envelope* env, const sampler_voice* v, uint32_t pos) {
    uint32_t n = sampler_env_points_held(env);
    if ((env->flags & SAMPLER_ENV_FLAG_SUSTAIN) && (v->flags & SAMPLER_VOICE_KEY_DOWN) && env->sustain < n &&
        pos >= sampler_env_points(env)[env->sustain].x)
        return pos;
    return pos + 1;
}

// Gain and velocity influence of an envelope on value x.
static int64_t env_scale(const sampler_envelope* env, const sampler_voice* v, int64_t x) {
    if (env->gain != 100) x = env->gain * x / 100;
    int64_t vi = env->velocity_influence;
    if (vi && v->velocity != 256) x = (((v->velocity * x) >> 8) * vi + (100 - vi) * x) / 100;
    return x;
}

static int32_t tick_volume(sampler_data* d, sampler_voice* v, const sampler_instrument* ins) {
    uint32_t pos;
    int32_t value;
    bool past_end;
    if (!env_read(d, v, SAMPLER_ENV_VOLUME, &pos, &value, &past_end)) {
        if (!(v->flags & SAMPLER_VOICE_KEY_DOWN) && v->release_fade == 0) v->release_fade = 0x8000;
        return 0x8000;
    }
    const sampler_envelope* env = d->env[SAMPLER_ENV_VOLUME];
    int64_t vol = value;
    if (past_end && !(env->flags & SAMPLER_ENV_FLAG_LOOP) && value == 0) {
        sampler_stop_voice(v);
        vol = 0;
    } else if (!(v->flags & SAMPLER_VOICE_KEY_DOWN)) {
        if (v->fadeout < 1) {
            sampler_stop_voice(v);
            vol = 0;
        } else {
            v->fadeout -= 2 * ins->volume_fadeout;
            if (v->fadeout < 0) {
                v->fadeout = 0;
                vol = 0;
            } else if (v->fadeout != 0x10000) {
                vol = vol * v->fadeout >> 16;
            }
        }
    }
    vol = std::max<int64_t>(env_scale(env, v, vol), 0);
    v->env_pos[SAMPLER_ENV_VOLUME] = env_advance(env, v, pos);
    return (int32_t)std::min<int64_t>(vol, 0x7FFFF);
}

// Panning, Pitch and the controller envelopes: the value used now for each.
static void tick_others(sampler_data* d, sampler_voice* v, bool first, int32_t used[SAMPLER_ENVELOPES]) {
    for (int i = SAMPLER_ENV_PANNING; i < SAMPLER_ENVELOPES; i++) {
        bool centred = i == SAMPLER_ENV_PANNING || i == SAMPLER_ENV_PITCH;
        uint32_t pos;
        int32_t value;
        bool past_end;
        if (!env_read(d, v, i, &pos, &value, &past_end)) {
            used[i] = centred ? 0x4000 : 0;
            continue;
        }
        const sampler_envelope* env = d->env[i];
        int64_t x = centred ? env_scale(env, v, value - 0x4000) + 0x4000 : env_scale(env, v, value);
        uint16_t nv = (uint16_t)std::clamp<int64_t>(x, 0, 0xFFFF);
        v->env_prev[i] = first ? nv : v->env_cur[i];
        v->env_cur[i] = nv;
        used[i] = (i == SAMPLER_ENV_PANNING || !d->env_interp) ? nv : v->env_prev[i];
        v->env_pos[i] = env_advance(env, v, pos);
    }
}

static void tick_gains(sampler_data* d, sampler_voice* v, const sampler_sample_header* h, int32_t vol, int32_t pan_env,
                       bool first) {
    int32_t pan = (h->panning - 128) * 128 + (d->panning - 128) * 128 + pan_env + (v->local_panning - 128) * 128;
    int64_t left, right;
    if (pan < 0) {
        left = vol;
        right = 0;
    } else if (pan > 0x8000) {
        left = 0;
        right = vol;
    } else {
        left = ((int64_t)std::min(0x8000 - pan, 0x4000) * vol) >> 14;
        right = ((int64_t)std::min(pan, 0x4000) * vol) >> 14;
    }
    bool use_velocity = !(d->options && d->options->ignore_velocity);
    int64_t side[2] = {left, right};
    for (int64_t& s : side) {
        s = ((s * h->volume) >> 6) * d->volume >> 9;
        if (use_velocity) s = s * v->velocity >> 8;
        s = std::clamp<int64_t>(s, 0, 0x7FFFF);  // × 4096 stays inside 32 bits
    }
    if (!d->env_interp) {
        v->gain_l = (int32_t)(side[0] << 12);
        v->gain_r = (int32_t)(side[1] << 12);
        return;
    }
    if (first) {
        v->target_gain_l = (int32_t)side[0];
        v->target_gain_r = (int32_t)side[1];
    }
    // A tick shorter than a frame gives no glide: the gains jump.
    v->gain_ramp_len = d->tick_len >> 8;
    int32_t ramp = std::max(v->gain_ramp_len, 1);
    v->gain_l = v->target_gain_l << 12;
    v->gain_r = v->target_gain_r << 12;
    v->gain_inc_l = (int32_t)(((side[0] - v->target_gain_l) * 4096) / ramp);
    v->gain_inc_r = (int32_t)(((side[1] - v->target_gain_r) * 4096) / ramp);
    if (!v->gain_ramp_len) {
        v->gain_l = (int32_t)(side[0] << 12);
        v->gain_r = (int32_t)(side[1] << 12);
    }
    v->target_gain_l = (int32_t)side[0];
    v->target_gain_r = (int32_t)side[1];
}

static void tick_vibrato(const sampler_data* d, sampler_voice* v, const sampler_instrument* ins) {
    int32_t depth = ins->vibrato_depth;
    if (!depth) {
        v->vibrato_pitch = 0;
        return;
    }
    int32_t phase = v->vibrato_phase, val;
    switch (ins->vibrato_type) {
    case 0:  val = (depth * d->half_sine[phase & 255]) >> 8; if (phase > 0) val = -val; break;
    case 1:  val = (depth * (-phase >> 1)) >> 4; break;
    case 2:  val = (depth * 127) >> 4; if (phase < 0) val = -val; break;
    default: val = 0; break;
    }
    int32_t sweep = ins->vibrato_sweep;
    if (sweep) {
        val = val * v->vibrato_sweep_pos / sweep;
        v->vibrato_sweep_pos = (int16_t)std::min(v->vibrato_sweep_pos + 2, sweep);
    }
    phase += 2 * ins->vibrato_rate;
    while (phase >= 256) phase -= 512;
    v->vibrato_phase = (int16_t)phase;
    v->vibrato_pitch = val * 4;
}

static void voice_tick(sampler_data* d, int vi, const sampler_instrument* ins, const sampler_sample_header* h) {
    sampler_voice* v = &d->voices[vi];
    bool first = (v->flags & SAMPLER_VOICE_FIRST_TICK) != 0;
    v->flags &= ~SAMPLER_VOICE_FIRST_TICK;
    int32_t vol = tick_volume(d, v, ins);
    int32_t used[SAMPLER_ENVELOPES] = {};
    tick_others(d, v, first, used);
    if (d->effctl_env_on && d->effect) sampler_effect_tick(d, vi, first, used);
    tick_gains(d, v, h, vol, used[SAMPLER_ENV_PANNING], first);
    tick_vibrato(d, v, ins);
    v->env_pitch = 0x4000 - used[SAMPLER_ENV_PITCH];
    sampler_set_voice_step(v, d->freq_table, d->rate);
}

// Sub-step k of 8 between two ticks: Pitch and the controller envelopes glide.
static void voice_substep(sampler_data* d, int vi, int k) {
    sampler_voice* v = &d->voices[vi];
    for (int i = SAMPLER_ENV_PITCH; i < SAMPLER_ENVELOPES; i++) {
        const sampler_envelope* env = d->env[i];
        if (!env || !d->env_table[i] || !(env->flags & SAMPLER_ENV_FLAG_ON)) continue;
        int32_t val = v->env_prev[i] + (((v->env_cur[i] - v->env_prev[i]) * k) >> 3);
        if (i == SAMPLER_ENV_PITCH) {
            v->env_pitch = 0x4000 - val;
            sampler_set_voice_step(v, d->freq_table, d->rate);
        } else if (d->effect && val != v->effctl_last) {
            sampler_effect_send_ctl(d, vi, i, val);
        }
    }
}

// [SECTION] Gains and fades

// x *= g over m frames, in runs of 8 that the compiler turns into vector code.
static void scale_run(float* __restrict x, float g, int m) {
    int j = 0;
    for (; j + 8 <= m; j += 8)
        for (int i = 0; i < 8; i++) x[j + i] *= g;
    for (; j < m; j++) x[j] *= g;
}

static bool gains_constant(const sampler_data* d, const sampler_voice* v) {
    return !d->env_interp || v->gain_ramp_len <= 0 || (v->gain_inc_l == 0 && v->gain_inc_r == 0);
}

// The glide of the next ramp frames stays inside 32 bits at both ends, so it does all the way
// (a glide that stood still while "Envelope interpolation" was off may not).
static bool glide_fits(int32_t g, int32_t inc, int ramp) {
    int64_t end = (int64_t)g + (int64_t)ramp * inc;
    return end >= INT32_MIN && end <= INT32_MAX;
}

// Gains applied after the read: behind the effect copy, or for a glide leaving 32 bits.
static void apply_gains(const sampler_data* d, sampler_voice* v, float* l, float* r, int m) {
    if (gains_constant(d, v)) {
        if (v->gain_l >> 12 != 32768) scale_run(l, sampler_gain_at(v->gain_l, 0, 0), m);
        if (v->gain_r >> 12 != 32768) scale_run(r, sampler_gain_at(v->gain_r, 0, 0), m);
        return;
    }
    // The glide ends on its target and holds there, so a tick a frame longer than its ramp
    // never overshoots below silence.
    int ramp = std::min(m, v->gain_ramp_len);
    int64_t gl = v->gain_l, gr = v->gain_r;
    for (int j = 0; j < ramp; j++) {
        gl += v->gain_inc_l;
        gr += v->gain_inc_r;
        l[j] *= (float)(gl >> 12) * (1.0f / 32768.0f);
        r[j] *= (float)(gr >> 12) * (1.0f / 32768.0f);
    }
    scale_run(l + ramp, (float)(gl >> 12) * (1.0f / 32768.0f), m - ramp);
    scale_run(r + ramp, (float)(gr >> 12) * (1.0f / 32768.0f), m - ramp);
    v->gain_l = (int32_t)gl;
    v->gain_r = (int32_t)gr;
    v->gain_ramp_len -= ramp;
}

// Whether the voice's gains can ride along with the read of its next n frames: not behind
// the effect copy, and not for a glide that leaves 32 bits.
static bool gains_in_read(const sampler_data* d, const sampler_voice* v, bool effect, int n) {
    if (effect) return false;
    if (gains_constant(d, v)) return true;
    int ramp = std::min(n, v->gain_ramp_len);
    return glide_fits(v->gain_l, v->gain_inc_l, ramp) && glide_fits(v->gain_r, v->gain_inc_r, ramp);
}

// The read of a step's n frames with the voice's gains applied on the way: the frames that
// glide in one read, the rest of the step, past the glide's end, at its final gains in
// another. Returns the frames made.
static int read_gained(const sampler_data* d, sampler_voice* v, const sampler_sample_header* h, const void* smp,
                       uint64_t smp_bytes, sampler_read_out& o, int n) {
    const int interp = d->sample_interp;
    if (gains_constant(d, v))
        return sampler_read_voice(v, h, smp, smp_bytes, interp, sampler_read_gain{v->gain_l, v->gain_r, 0, 0}, o, n);
    const int ramp = std::min(n, v->gain_ramp_len);
    const sampler_read_gain glide = {v->gain_l, v->gain_r, v->gain_inc_l, v->gain_inc_r};
    int m = sampler_read_voice(v, h, smp, smp_bytes, interp, glide, o, ramp);
    v->gain_l = (int32_t)(v->gain_l + (int64_t)m * v->gain_inc_l);
    v->gain_r = (int32_t)(v->gain_r + (int64_t)m * v->gain_inc_r);
    v->gain_ramp_len -= m;
    if (m < ramp || ramp == n) return m;
    sampler_read_out rest{o.l + m, o.r + m, o.add, o.last_l, o.last_r};
    m += sampler_read_voice(v, h, smp, smp_bytes, interp, sampler_read_gain{v->gain_l, v->gain_r, 0, 0}, rest, n - m);
    o.last_l = rest.last_l;
    o.last_r = rest.last_r;
    return m;
}

static int32_t fade_step(const sampler_data* d) { return std::max(0x8000 / std::max<int32_t>(d->declick_len, 1), 1); }

static void apply_click_fade(const sampler_data* d, sampler_voice* v, float* l, float* r, int m) {
    int32_t c = v->click_fade, step = fade_step(d);
    int j = 0;
    for (; j < m; j++) {
        int32_t w = c - j * step;
        if (w < 0) break;
        float a = (float)(0x8000 - w) * (1.0f / 32768.0f), b = (float)w * (1.0f / 32768.0f);
        l[j] = a * l[j] + b * v->click_l;
        r[j] = a * r[j] + b * v->click_r;
    }
    v->click_fade = (uint16_t)(j == m ? std::max(c - j * step, 0) : 0);
}

// True when the fade reached 0: the voice has ended.
static bool apply_release_fade(const sampler_data* d, sampler_voice* v, float* l, float* r, int m) {
    int32_t rf = v->release_fade, step = fade_step(d);
    for (int j = 0; j < m; j++) {
        float g = (float)rf * (1.0f / 32768.0f);
        l[j] *= g;
        r[j] *= g;
        rf = std::max(rf - step, 0);
    }
    v->release_fade = (uint16_t)rf;
    if (rf) return false;
    sampler_stop_voice(v);
    return true;
}

// [SECTION] A voice over a range

// dst += src over n frames, in runs of 8 that the compiler turns into vector code.
static void add_run(float* __restrict dst, const float* __restrict src, int n) {
    int i = 0;
    for (; i + 8 <= n; i += 8)
        for (int k = 0; k < 8; k++) dst[i + k] += src[i + k];
    for (; i < n; i++) dst[i] += src[i];
}

// One step of voice vi: n frames into l and r (written, or added when scratch is given), the
// gains on the way unless the effect copy comes between, then the fades; a step that the
// effect or a fade works on goes through scratch alone first. The voice's own last frame goes
// to last; *ended is set when the voice ended. Returns the frames made.
static int render_step(sampler_data* d, int vi, const sampler_sample_header* h, const void* smp, uint64_t smp_bytes,
                       float* l, float* r, int n, float* const scratch[2], float last[2], bool* ended) {
    sampler_voice* v = &d->voices[vi];
    const bool effect = d->effctl_env_on && d->effect;
    const bool fused = gains_in_read(d, v, effect, n);
    const bool alone = scratch && (!fused || v->click_fade || v->release_fade);
    sampler_read_out o{alone ? scratch[0] : l, alone ? scratch[1] : r, scratch && !alone, 0.0f, 0.0f};
    int m = fused ? read_gained(d, v, h, smp, smp_bytes, o, n)
                  : sampler_read_voice(v, h, smp, smp_bytes, d->sample_interp, SAMPLER_UNITY_GAIN, o, n);
    *ended = m < n;
    if (m <= 0) return m;
    if (effect) sampler_effect_render(d, vi, o.l, o.r, m);
    if (!fused) apply_gains(d, v, o.l, o.r, m);
    if (v->click_fade) apply_click_fade(d, v, o.l, o.r, m);
    if (v->release_fade && apply_release_fade(d, v, o.l, o.r, m)) *ended = true;
    last[0] = o.add ? o.last_l : o.l[m - 1];
    last[1] = o.add ? o.last_r : o.r[m - 1];
    if (alone) {
        add_run(l, o.l, m);
        add_run(r, o.r, m);
    }
    return m;
}

int sampler_render_voice_range(sampler_data* d, int vi, const sampler_instrument* ins, const sampler_sample_header* h,
                               const void* smp, uint64_t smp_bytes, float* l, float* r, int frames, int32_t substep,
                               float* const scratch[2]) {
    sampler_voice* v = &d->voices[vi];
    const int32_t tick_len = std::max(d->tick_len, 1);
    if (v->tick_pos == SAMPLER_TICK_NOT_STARTED) {
        v->tick_pos = tick_len;
        v->substep_pos = substep;
    }
    int done = 0;
    bool ended = false;
    float last[2] = {0.0f, 0.0f};  // the voice's own last frame
    while (done < frames && !ended) {
        int64_t x = (int64_t)tick_len - v->tick_pos;
        int64_t n = std::min<int64_t>(x / 256, frames - done) + ((x & 255) ? 1 : 0);
        if (substep) {
            int64_t x2 = (int64_t)substep - v->substep_pos;
            n = std::min<int64_t>(n, x2 / 256 + ((x2 & 255) ? 1 : 0));
        }
        n = std::clamp<int64_t>(n, 0, frames - done);
        // At least one frame per fade step, so that a net below 1379 Hz (no declick frames)
        // still moves on.
        if (v->release_fade) n = std::min<int64_t>(n, std::max(2 * d->declick_len, 1));
        int m = render_step(d, vi, h, smp, smp_bytes, l + done, r + done, (int)n, scratch, last, &ended);
        done += m;
        v->tick_pos += m * 256;
        if (v->tick_pos < tick_len) {
            if (substep) {
                v->substep_pos += m * 256;
                if (v->substep_pos >= substep) {
                    int k = v->tick_pos / substep;
                    if (k > 0 && k < 8) voice_substep(d, vi, k);
                    v->substep_pos %= substep;
                }
            }
        } else {
            voice_tick(d, vi, ins, h);
            v->tick_pos %= tick_len;
            if (substep) v->substep_pos = v->tick_pos % substep;
        }
    }
    bool through = done == frames && done > 0 && (v->flags & SAMPLER_VOICE_PLAYING);
    v->last_out_l = through ? last[0] : 0.0f;
    v->last_out_r = through ? last[1] : 0.0f;
    return done;
}
