// modules/synths/kicker.cpp: the Kicker bass drum: per voice an oscillator whose phase step is the
// note's speed scaled by the envelope level (so the pitch falls with the loudness), an
// attack, and a release that runs twice as fast until the Acceleration threshold.
// Type answers: msynth/msynth_types.cpp (slot 6).
#include "modules/synths/kicker.h"

#include <algorithm>
#include <cmath>

#include "modules/module_common.h"
#include "modules/module_text.h"
#include "modules/synths/synth_common.h"
#include "msynth/msynth_dsp.h"
#include "msynth/msynth_resampler.h"
#include "msynth/msynth_types.h"

constexpr uint32_t TYPE_SLOT = 6;

enum : int32_t { WAVE_TRIANGLE = 0, WAVE_SQUARE = 1, WAVE_SIN = 2 };

// What one render derives from the controllers, shared by its voices.
struct kicker_steps {
    uint32_t attack;     // level added per frame while rising
    uint32_t release;    // level taken per frame (twice above the threshold)
    uint32_t threshold;  // end of the fast stage
    uint32_t boost;      // added to the amplitude before it saturates
};

static kicker_data* data_of(uint32_t mod, msynth_net* net) {
    return (kicker_data*)net->mods[mod].data;
}

static int polyphony(const kicker_data* d) {
    return std::clamp(d->ctl[KICKER_POLYPHONY], 1, KICKER_VOICES);
}

// The note's frequency step (32 x Hz) over the rate as a 16.16 number.
static uint32_t pitch_to_speed(int32_t pitch, int32_t rate) {
    synth_step s = synth_step_of_pitch(pitch, (uint32_t)std::max(rate, 1));
    return (s.i << 16) | s.f;
}

static int64_t kicker_init(uint32_t mod, msynth_net* net) {
    kicker_data* d = data_of(mod, net);
    const module_ctl_row rows[KICKER_CTLS] = {
        {43, "", 0, 256, 256, MSYNTH_CTL_SCALED, 256, 0},                         // Volume
        {47, msynth_get_text(15), 0, 2, 2, MSYNTH_CTL_DIRECT, 2, 0},              // Waveform: triangle;square;sin
        {48, "", 0, 256, 128, MSYNTH_CTL_SCALED, 128, 0},                         // Panning
        {50, "", 0, 512, 0, MSYNTH_CTL_SCALED, 512, 1},                           // Attack
        {51, "", 0, 512, 32, MSYNTH_CTL_SCALED, 512, 1},                          // Release
        {167, "", 0, 1024, 0, MSYNTH_CTL_SCALED, 1024, 1},                        // Boost
        {168, "", 0, 1024, 256, MSYNTH_CTL_SCALED, 256, 1},                       // Acceleration
        {52, msynth_get_text(32), 1, KICKER_VOICES, 1, MSYNTH_CTL_DIRECT, 4, 2},  // Polyphony, "ch."
        {169, msynth_get_text(0), 0, 1, 0, MSYNTH_CTL_DIRECT, 1, 2},              // No click: off;on
    };
    module_register_ctls(mod, rows, KICKER_CTLS, d->ctl, net);
    msynth_set_ctl_show_offset(mod, KICKER_PANNING, -128, net);
    for (kicker_voice& v : d->voices) {
        v = kicker_voice{};
        v.id = -1;
    }
    d->no_active_voices = 1;
    d->next_voice = 0;
    msynth_get_temp_buf(mod, net, 0);  // made here, so the first render does not allocate
    return 1;
}

static int64_t kicker_clean(uint32_t mod, msynth_net* net) {
    kicker_data* d = data_of(mod, net);
    for (kicker_voice& v : d->voices) {
        v.playing = 0;
        v.id = -1;
    }
    d->no_active_voices = 1;
    return 1;
}

// The voice a new note takes: the last started one when free, else the next free one among
// the first "Polyphony" voices, else the one after the last started.
static int choose_voice(kicker_data* d, int32_t id) {
    if (d->no_active_voices) return 0;
    // A retriggered id lets its old voice decay on its own.
    for (kicker_voice& v : d->voices)
        if (v.id == id) {
            v.id = -1;
            v.rising = 0;
        }
    return synth_choose_voice(d->voices, polyphony(d), &d->next_voice);
}

static int64_t kicker_note_on(uint32_t mod, const msynth_event* evt, msynth_net* net) {
    kicker_data* d = data_of(mod, net);
    int i = choose_voice(d, evt->id);
    d->next_voice = i;
    kicker_voice& v = d->voices[i];
    v.playing = 1;
    v.velocity = evt->note.velocity;
    v.speed = pitch_to_speed(evt->note.pitch, net->sample_rate);
    v.waveform = d->ctl[KICKER_WAVEFORM];
    // Each waveform's zero crossing: the sine's at 0x80000, the triangle's at 0x40000.
    v.phase = d->ctl[KICKER_NO_CLICK] ? (v.waveform == WAVE_SIN ? 0x80000u : 0x40000u) : 0;
    v.id = evt->id;
    v.level = 0;
    v.rising = 1;
    v.fast_decay = 1;
    v.pan = 128;
    d->no_active_voices = 0;
    return 1;
}

static int64_t kicker_set_local_ctl(uint32_t mod, const msynth_event* evt, msynth_net* net) {
    kicker_data* d = data_of(mod, net);
    kicker_voice* v = synth_find_voice(d->voices, polyphony(d), evt->id);
    if (!v) return 0;
    switch (evt->ctl.num) {
    case KICKER_WAVEFORM: v->waveform = std::min<int32_t>(evt->ctl.val, WAVE_SIN); return 1;
    case KICKER_PANNING:  v->pan = evt->ctl.val >> 7; return 1;
    default:              return 0;
    }
}

// Commands that name a voice by its note id.
static int64_t kicker_voice_event(uint32_t mod, const msynth_event* evt, msynth_net* net) {
    kicker_data* d = data_of(mod, net);
    if (d->no_active_voices) return 0;
    switch (evt->command) {
    case MSYNTH_CMD_SET_PITCH:
        if (kicker_voice* v = synth_find_voice(d->voices, polyphony(d), evt->id)) {
            v->speed = pitch_to_speed(evt->note.pitch, net->sample_rate);
            v->velocity = evt->note.velocity;
        }
        return 1;
    case MSYNTH_CMD_SET_VELOCITY:
        if (kicker_voice* v = synth_find_voice(d->voices, polyphony(d), evt->id)) v->velocity = evt->note.velocity;
        return 1;
    case MSYNTH_CMD_NOTE_OFF:
        if (kicker_voice* v = synth_find_voice(d->voices, KICKER_VOICES, evt->id)) v->rising = 0;
        return 1;
    case MSYNTH_CMD_SET_LOCAL_CTL:
        return kicker_set_local_ctl(mod, evt, net);
    default:
        return 0;
    }
}

static int64_t kicker_all_notes_off(uint32_t mod, msynth_net* net) {
    for (kicker_voice& v : data_of(mod, net)->voices) {
        v.rising = 0;
        v.id = -1;
    }
    return 1;
}

static kicker_steps make_steps(const kicker_data* d, const msynth_net* net) {
    kicker_steps k;
    int32_t rate = net->sample_rate;
    int32_t a = rate * d->ctl[KICKER_ATTACK] / 0x40000;
    int32_t r = rate * d->ctl[KICKER_RELEASE] / 0x40000;
    k.attack = a > 0 ? 0x100000u / (uint32_t)a : KICKER_LEVEL_FULL;
    k.release = r > 0 ? 0x100000u / (uint32_t)r : KICKER_LEVEL_FULL;
    k.threshold = (uint32_t)(1024 - std::clamp(d->ctl[KICKER_ACCELERATION], 0, 1024)) << 20;
    // Projects of 1.7.0.1 to 1.9.3.255 stored Boost on a scale 64 times finer.
    uint32_t boost = (uint32_t)std::max(d->ctl[KICKER_BOOST], 0);
    bool old_scale = net->base_version >= 0x01070001 && net->base_version <= 0x010903FF;
    k.boost = old_scale ? boost : boost << 6;
    return k;
}

// Renders up to n frames of one voice into out; returns the frames it made (fewer when the
// voice ended on the last of them). square_gain is the square's own volume.
template <int W>
static int32_t voice_run(kicker_voice* v, const kicker_steps& k, float square_gain, float* out,
                         int32_t n) {
    uint32_t phase = v->phase, level = v->level;
    const uint32_t speed = v->speed;
    int32_t rising = v->rising;
    uint8_t fast = v->fast_decay;
    int32_t i = 0;
    bool ended = false;
    while (i < n) {
        float x;
        if constexpr (W == WAVE_TRIANGLE) {
            int32_t u = (int32_t)((phase >> 3) & 0xFFFF);
            x = (float)((phase & 0x80000) ? 0x7FFF - u : u - 0x7FFF) * (1.0f / 32768.0f);
        } else if constexpr (W == WAVE_SQUARE) {
            x = (phase & 0x100000) ? square_gain : -square_gain;
        } else {
            float frac = (float)((phase + 0x80000) & 0x1FFFFF) * (1.0f / 2097152.0f);
            x = sinf((float)((double)frac * 6.283185307179586));
        }
        uint32_t a = std::min({level >> 11, 0x10000u, (level >> 14) + k.boost});
        out[i++] = x * (float)a * (1.0f / 65536.0f);
        phase += ((level >> 20) * speed) >> 10;  // the pitch falls with the level
        if (rising) {
            level += k.attack;
            if (level > KICKER_LEVEL_FULL - 1) {
                level = KICKER_LEVEL_FULL;
                rising = 0;
            }
        } else {
            uint32_t before = level;
            level -= k.release;
            if (level <= k.threshold) {
                // Snap to the threshold only when stepping over it from above: a release
                // that starts below it (a note-off during the attack) must not jump up.
                if (fast) {
                    if (before > k.threshold) level = k.threshold;
                    fast = 0;
                }
            } else {
                level -= k.release;
            }
            if (level > KICKER_LEVEL_FULL) {  // went below zero
                ended = true;
                break;
            }
        }
    }
    v->phase = phase;
    v->fast_decay = fast;
    if (ended) {
        v->level = 0;
        v->rising = 0;
        v->playing = 0;
        v->id = -1;
    } else {
        v->level = level;
        v->rising = rising;
    }
    return i;
}

static int32_t voice_render(kicker_voice* v, const kicker_steps& k, int32_t volume, float* out,
                            int32_t n) {
    switch (v->waveform) {
    case WAVE_TRIANGLE: return voice_run<WAVE_TRIANGLE>(v, k, 0.0f, out, n);
    case WAVE_SQUARE:   return voice_run<WAVE_SQUARE>(v, k, (float)volume / 32769.0f, out, n);
    case WAVE_SIN:      return voice_run<WAVE_SIN>(v, k, 0.0f, out, n);
    default:            return -1;  // damaged data: nothing, the voice stays as it is
    }
}

static int64_t kicker_render(uint32_t mod, msynth_net* net) {
    msynth_module* m = &net->mods[mod];
    kicker_data* d = (kicker_data*)m->data;
    d->no_active_voices = 1;
    int32_t off = m->render_offset, n = m->render_frames;
    float* buf = nullptr;
    kicker_steps k;
    bool written = false;
    for (kicker_voice& v : d->voices) {
        if (!v.playing) continue;
        d->no_active_voices = 0;
        if (!buf) {
            buf = msynth_get_temp_buf(mod, net, 0);
            if (!buf) return MSYNTH_RENDER_NOTHING;
            k = make_steps(d, net);
        }
        int32_t volume = d->ctl[KICKER_VOLUME] * v.velocity / 2;  // 0x8000 = 1.0
        int32_t made = voice_render(&v, k, volume, buf, n);
        if (made < 0) continue;
        int32_t pan = std::clamp(d->ctl[KICKER_PANNING] + v.pan - 128, 0, 256) * 256;
        // The first voice writes (zeroing past an early end), later ones add.
        msynth_mix_mono_to_outputs(!written, m->outputs, m->output_num, off, n, buf, made, volume, pan);
        written = true;
    }
    return written ? MSYNTH_RENDER_SIGNAL : MSYNTH_RENDER_NOTHING;
}

int64_t msynth_kicker(int32_t mod_num, msynth_event* evt, msynth_net* net) {
    uint32_t mod = (uint32_t)mod_num;
    switch (evt->command) {
    case MSYNTH_CMD_GET_DATA_SIZE: return sizeof(kicker_data);
    case MSYNTH_CMD_GET_INFO:
        return (int64_t)module_info_text(
            "Bass drum synthesizer.\nLocal controllers:\n * Waveform\n * Panning",
            "Генератор барабана \"бочка\".\nЛокальные контроллеры:\n * Форма волны\n * Панорама");
    case MSYNTH_CMD_INIT:          return kicker_init(mod, net);
    case MSYNTH_CMD_CLEAN:         return kicker_clean(mod, net);
    case MSYNTH_CMD_RENDER:        return kicker_render(mod, net);
    case MSYNTH_CMD_NOTE_ON:       return kicker_note_on(mod, evt, net);
    case MSYNTH_CMD_SET_PITCH:
    case MSYNTH_CMD_SET_VELOCITY:
    case MSYNTH_CMD_NOTE_OFF:
    case MSYNTH_CMD_SET_LOCAL_CTL: return kicker_voice_event(mod, evt, net);
    case MSYNTH_CMD_ALL_NOTES_OFF: return kicker_all_notes_off(mod, net);
    case MSYNTH_CMD_CLOSE:         return 1;
    default:                       return msynth_type_answer(TYPE_SLOT, evt);
    }
}
