// modules/sampler/sampler_handler.cpp: msynth_sampler, the Sampler's module handler:
// creation, set-up and saving of the instrument chunks, notes and their controllers, voice
// allocation, the capture of a running recording and the render of up to 32 voices.
// Chunks and records: sampler_data.h; a voice's sound: sampler_render.cpp; effect: sampler_effect.cpp.
//
// Life of a Sampler: INIT (controllers, chunk 0, envelopes, tables) -> SETUP_FINISHED
// (upgrade, flags, tables, options, effect) -> notes and renders, BEFORE_SAVE (write-back,
// effect image) -> CLOSE. Renders and notes run on the audio thread under the module mutex.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/kmem.h"
#include "base/kthread.h"
#include "engine/msynth_brenix.h"
#include "modules/module_common.h"
#include "modules/module_panel.h"
#include "modules/module_text.h"
#include "modules/sampler/sampler_data.h"
#include "modules/sampler/sampler_effect.h"
#include "modules/sampler/sampler_render.h"
#include "modules/sampler/sampler_window.h"
#include "modules/synths/synth_common.h"
#include "msynth/msynth_dsp.h"
#include "msynth/msynth_resampler.h"
#include "msynth/msynth_types.h"

constexpr uint32_t TYPE_SLOT       = 8;
constexpr uint32_t COMPAT_VERSION  = 0x01070000;  // projects whose notes carry their own note number
constexpr int      SAMPLER_CTLS    = 6;

static sampler_data* data_of(uint32_t mod, msynth_net* net) { return (sampler_data*)net->mods[mod].data; }

static int polyphony(const sampler_data* d) { return std::clamp(d->polyphony, 1, SAMPLER_MAX_VOICES); }

static bool volume_env_on(const sampler_data* d) {
    const sampler_envelope* e = d->env[SAMPLER_ENV_VOLUME];
    return e && d->env_table[SAMPLER_ENV_VOLUME] && (e->flags & SAMPLER_ENV_FLAG_ON);
}

// Key up: the Volume envelope leaves its sustain, or without it the voice fades out.
static void release_voice(sampler_data* d, sampler_voice* v) {
    if (!(v->flags & SAMPLER_VOICE_KEY_DOWN)) return;
    v->flags &= ~SAMPLER_VOICE_KEY_DOWN;
    // The fade is started only when the Volume envelope cannot handle the release itself; with the
    // envelope on, clearing KEY_DOWN is the only change. The early return above means a second
    // key-up for a voice leaves a running fade untouched.
    if (!volume_env_on(d)) v->release_fade = 0x8000;
}

// [SECTION] Creation, set-up, saving, closing

static int64_t sampler_init(uint32_t mod, msynth_net* net) {
    sampler_data* d = data_of(mod, net);
    const module_ctl_row rows[SAMPLER_CTLS] = {
        {43, "", 0, 512, 256, MSYNTH_CTL_SCALED, 512, 0},                              // Volume
        {48, "", 0, 256, 128, MSYNTH_CTL_SCALED, 128, 0},                              // Panning
        {214, msynth_get_text(21), 0, 2, 2, MSYNTH_CTL_DIRECT, 2, 1},                  // Sample interpolation
        {215, msynth_get_text(22), 0, 1, 1, MSYNTH_CTL_DIRECT, 1, 1},                  // Envelope interpolation
        {52, msynth_get_text(32), 1, SAMPLER_MAX_VOICES, 8, MSYNTH_CTL_DIRECT, 32, 2}, // Polyphony, "ch."
        {216, "", 0, 10000, 4, MSYNTH_CTL_SCALED, 10000, 3},                           // Rec threshold
    };
    // module_register_ctls receives only &d->volume and a count of six, so the six rows land on
    // six consecutive int32 fields; the assert holds rec_threshold at the sixth, five fields after
    // volume.
    static_assert(offsetof(sampler_data, rec_threshold) - offsetof(sampler_data, volume) == 5 * sizeof(int32_t));
    module_register_ctls(mod, rows, SAMPLER_CTLS, &d->volume, net);
    msynth_set_ctl_show_offset(mod, 1, -128, net);
    for (sampler_voice& v : d->voices) {
        // An id of -1 matches no note, so voice lookups by id skip these voices until a note on
        // assigns them.
        v = sampler_voice{};
        v.id = -1;
    }
    d->no_active_voice = 1;
    d->voice_ptr = d->last_voice = 0;
    d->freq_table = msynth_freq_table;
    d->half_sine = msynth_half_sine;
    d->ui_busy = 0;
    d->env_substep_shift = 0;
    d->effctl_env_on = 0;
    d->tick_len = 1;
    d->rate = net->sample_rate;
    // The declick length scales 32 frames at 44100 Hz to the net's rate: at 48000 Hz it is
    // 48000*32/44100 = 34 after truncation. It is clamped to fit uint16_t.
    d->declick_len = (uint16_t)std::clamp<int64_t>((int64_t)net->sample_rate * 32 / 44100, 0, 0xFFFF);
    d->effect = nullptr;
    // One 24-byte chunk per envelope is created before sampler_refresh_envelopes runs on the next
    // line.
    for (int i = 0; i < SAMPLER_ENVELOPES; i++) msynth_new_chunk(mod, SAMPLER_CHUNK_ENVELOPES + (uint32_t)i, 24, 0, 0, net);
    sampler_refresh_envelopes((int)mod, net);
    // The tables are cleared here and built only by sampler_make_env_tables once the instrument
    // chunk exists.
    for (uint16_t*& t : d->env_table) t = nullptr;
    msynth_get_temp_buf(mod, net, 0);
    msynth_get_temp_buf(mod, net, 1);
    d->rec_buf = nullptr;
    d->rec_channels = 2;
    d->rec_reduced_rate = d->rec_16bit = d->rec_play_started = d->rec_stop_requested = 0;
    d->rec_write_pos = d->rec_read_pos = 0;
    d->rec_frames = 0;
    d->rec_lost = 0;
    d->rec_skip = 0;
    memset(d->base_note, 0, sizeof(d->base_note));
    memset(d->base_rate, 0, sizeof(d->base_rate));
    memset(d->base_finetune, 0, sizeof(d->base_finetune));
    memset(d->base_relnote, 0, sizeof(d->base_relnote));
    msynth_new_chunk(mod, SAMPLER_CHUNK_INSTRUMENT, SAMPLER_INSTRUMENT_SIZE, 0, 0, net);
    // A new instrument with an empty name is made only when the instrument chunk could be created.
    if (msynth_get_chunk(mod, SAMPLER_CHUNK_INSTRUMENT, net)) sampler_new_instrument("", (int)mod, net);
    sampler_make_env_tables(d, 255);
    net->mods[mod].gui_window = module_panel_new(mod, "Sampler GUI", sampler_window_handler, &d->wm, net);
    sampler_window_bind(net->mods[mod].gui_window, d, (int)mod, net);
    return 1;
}

static int64_t sampler_setup_finished(uint32_t mod, msynth_net* net) {
    sampler_setup((int)mod, net);
    sampler_effect_load((int)mod, net);
    return 1;
}

static int64_t sampler_before_save(uint32_t mod, msynth_net* net) {
    // A save while the song plays: the write-back refreshes what the render reads.
    kmutex* mx = msynth_get_module_mutex(mod, net);
    // locked stays -1 when the module has no mutex, and the unlock below runs only when the lock
    // returned 0. The write-back therefore runs even without the lock. The effect save comes after
    // the unlock.
    int     locked = mx ? kmutex_lock(mx) : -1;
    sampler_write_back((int)mod, net);
    if (locked == 0) kmutex_unlock(mx);
    sampler_effect_save((int)mod, net);
    return 1;
}

static int64_t sampler_close(uint32_t mod, msynth_net* net) {
    sampler_data* d = data_of(mod, net);
    // The panel is removed only when both the module's window and the Sampler's window manager
    // exist.
    if (net->mods[mod].gui_window && d->wm) module_panel_remove(mod, d->wm, net);
    net->mods[mod].gui_window = nullptr;
    sampler_free_env_tables(d);
    msynth_brenix_remove(d->effect);
    d->effect = nullptr;
    kmem_free(d->rec_buf);
    d->rec_buf = nullptr;
    return 1;
}

static int64_t sampler_clean(uint32_t mod, msynth_net* net) {
    sampler_data* d = data_of(mod, net);
    // The voices stop at once, with no release fade, and lose their ids. With no_active_voice set,
    // the next note on takes voice 0.
    for (sampler_voice& v : d->voices) {
        v.flags &= ~SAMPLER_VOICE_PLAYING;
        v.id = -1;
    }
    d->no_active_voice = 1;
    return 1;
}

// [SECTION] Notes

// The voice a new note takes: the allocation pointer's when free, else the next free one
// among the first "Polyphony" voices, else the one after the pointer (stolen).
static int choose_voice(sampler_data* d, int32_t id) {
    // With no voice active, voice 0 is taken and the pointer reset, without looking for an older
    // voice of the same id.
    if (d->no_active_voice) {
        d->voice_ptr = 0;
        return 0;
    }
    // A voice still holding this note id is released and loses its id, so later events name only
    // the new voice. The search covers all SAMPLER_MAX_VOICES, not only the first "Polyphony".
    if (sampler_voice* old = synth_find_voice(d->voices, SAMPLER_MAX_VOICES, id)) {
        release_voice(d, old);
        old->id = -1;
    }
    int n = polyphony(d), p = d->voice_ptr;
    // Example with Polyphony 8 and pointer 3: if voice 3 plays and voice 4 is free, 4 is returned
    // and becomes the pointer. If all eight play, voice 4 is stolen. A pointer outside 0..n-1,
    // such as one left after Polyphony was lowered, restarts at 0.
    if (p >= n || p < 0) p = 0;
    if (!(d->voices[p].flags & SAMPLER_VOICE_PLAYING)) return p;
    for (int k = 1; k < n; k++) {
        int i = (p + k) % n;
        if (!(d->voices[i].flags & SAMPLER_VOICE_PLAYING)) return d->voice_ptr = i;
    }
    return d->voice_ptr = (p + 1) % n;
}

static int64_t sampler_note_on(uint32_t mod, const msynth_event* evt, msynth_net* net) {
    sampler_data* d = data_of(mod, net);
    const sampler_instrument* ins = sampler_get_instrument((int)mod, net);
    if (!ins) return 0;
    int vi = choose_voice(d, evt->id);
    d->last_voice = vi;
    int32_t pitch = evt->note.pitch;
    bool compat = net->base_version == COMPAT_VERSION;
    int32_t note, dcompat = 0;
    if (compat) {
        note = evt->note.note;
        // In compatibility projects the event carries its own note, and dcompat keeps the event
        // pitch's distance from that note, in pitch units. It is added back, divided by 4, in q
        // below.
        dcompat = (120 - note) * 256 - pitch;
    } else {
        note = (int32_t)(((int64_t)30848 - pitch) / 256);
    }
    // The note is kept non-negative and at most the last keymap entry before the keymap is read. A
    // slot at or beyond samples_num yields no header, and the note is dropped.
    note = std::max(note, 0);
    int key = std::min(note, SAMPLER_KEYMAP_NOTES - 1);
    int slot = ins->keymap[key];
    const sampler_sample_header* h = slot < ins->samples_num ? sampler_get_sample_header((int)mod, (uint32_t)slot, net) : nullptr;
    if (!h) return 0;
    sampler_voice* v = &d->voices[vi];
    v->sample = (int16_t)slot;
    int64_t relnote = h->relative_note + ins->relative_note;
    // Both finetunes are halved before they are summed, so q's units take half of each.
    int64_t fine = (h->finetune >> 1) + (ins->finetune >> 1);
    int64_t q = compat ? (120 - std::max<int64_t>(0, note + relnote)) * 64 - fine - (dcompat >> 2)
                       : (pitch >> 2) - 64 * relnote - fine;
    // q is clamped to ±2^26 so that q*4, at most ±2^28, fits in int32_t.
    q = std::clamp<int64_t>(q, -(1 << 26), 1 << 26);
    v->pitch = (int32_t)(q * 4);
    // pitch_offset keeps the sample's and instrument's relative note and finetune. SET_PITCH adds
    // it to each later event pitch.
    v->pitch_offset = (int32_t)(q * 4 - pitch);
    v->vibrato_pitch = v->env_pitch = 0;
    sampler_set_voice_step(v, d->freq_table, d->rate);
    sampler_restart_voice(v);
    // A stolen voice that was playing keeps its last output in click_l and click_r. click_fade is
    // set only when either value is nonzero.
    if (v->flags & SAMPLER_VOICE_PLAYING) {
        v->click_l = v->last_out_l;
        v->click_r = v->last_out_r;
        if (v->click_l != 0.0f || v->click_r != 0.0f) v->click_fade = 0x8000;
    }
    v->velocity = evt->note.velocity;
    v->id = evt->id;
    v->note = (uint16_t)key;
    v->local_panning = 128;
    v->flags |= SAMPLER_VOICE_PLAYING | SAMPLER_VOICE_KEY_DOWN;
    d->no_active_voice = 0;
    return 1;
}

// SET_PHASE_SAMPLES (a frame) and SET_PHASE (0..0x8000 of the length); 64-bit, as long
// samples pass 2^31 in the product.
static int64_t sampler_set_phase(uint32_t mod, const msynth_event* evt, msynth_net* net) {
    sampler_data* d = data_of(mod, net);
    const sampler_instrument* ins = sampler_get_instrument((int)mod, net);
    sampler_voice* v = synth_find_voice(d->voices, polyphony(d), evt->id);
    if (!ins || !v || v->sample < 0 || v->sample >= ins->samples_num) return 0;
    const sampler_sample_header* h = sampler_get_sample_header((int)mod, (uint32_t)v->sample, net);
    if (!h) return 0;
    // SET_PHASE scales 0..0x8000 to the sample length: 0x4000 on 1000 frames gives 500.
    // SET_PHASE_SAMPLES takes the frame number as it is.
    int64_t pos = evt->command == MSYNTH_CMD_SET_PHASE ? ((int64_t)evt->i.val * h->length) >> 15 : evt->i.val;
    // The position is kept within 0..length-1, or at 0 for an empty sample.
    v->pos = (int32_t)std::clamp<int64_t>(pos, 0, h->length ? (int64_t)h->length - 1 : 0);
    v->pos_frac = 0;
    return 1;
}

// Commands that name a voice by its note id.
static int64_t sampler_voice_event(uint32_t mod, const msynth_event* evt, msynth_net* net) {
    sampler_data* d = data_of(mod, net);
    // With no active voice no lookup is made and every command here returns 0, NOTE_OFF included.
    if (d->no_active_voice) return 0;
    sampler_voice* v = synth_find_voice(d->voices, polyphony(d), evt->id);
    switch (evt->command) {
    case MSYNTH_CMD_SET_PITCH:
        if (v) {
            v->velocity = evt->note.velocity;
            // The pitch is kept within half the int32_t range.
            v->pitch = (int32_t)std::clamp<int64_t>((int64_t)evt->note.pitch + v->pitch_offset, INT32_MIN / 2, INT32_MAX / 2);
            sampler_set_voice_step(v, d->freq_table, d->rate);
        }
        return 1;
    case MSYNTH_CMD_SET_VELOCITY:
        if (v) v->velocity = evt->note.velocity;
        return 1;
    case MSYNTH_CMD_SET_PHASE_SAMPLES:
    case MSYNTH_CMD_SET_PHASE:
        return sampler_set_phase(mod, evt, net);
    case MSYNTH_CMD_NOTE_OFF:
        if (!sampler_get_instrument((int)mod, net)) return 0;
        // The release searches all SAMPLER_MAX_VOICES, so a voice above a lowered Polyphony is
        // still released.
        if (sampler_voice* w = synth_find_voice(d->voices, SAMPLER_MAX_VOICES, evt->id)) release_voice(d, w);
        return 1;
    default:
        return 0;
    }
}

static int64_t sampler_all_notes_off(uint32_t mod, msynth_net* net) {
    sampler_data* d = data_of(mod, net);
    if (!sampler_get_instrument((int)mod, net)) return 0;
    for (sampler_voice& v : d->voices) {
        release_voice(d, &v);
        // Clearing the ids makes later events with the old ids find no voice, while the voices
        // play out their release.
        v.id = -1;
    }
    return 1;
}

static int64_t sampler_set_local_ctl(uint32_t mod, const msynth_event* evt, msynth_net* net) {
    sampler_data* d = data_of(mod, net);
    sampler_voice* v = synth_find_voice(d->voices, polyphony(d), evt->id);
    // Only local controller 1, Panning, is taken.
    if (!v || evt->ctl.num != 1) return 0;
    // ctl.val >> 7 is capped at 256: 0x4000 gives 128 and 0x8000 gives 256.
    v->local_panning = std::min(evt->ctl.val >> 7, 256);
    return 1;
}

// [SECTION] Render

// Copies frames start..start+k of the captured inputs (every second one with the reduced
// rate, its phase kept across blocks) into the recording ring. Frames the writer has not
// saved yet are never overwritten: what does not fit is dropped and counted in rec_lost,
// which the writer reports. Each position has one writer; the other side reads it with acquire.
static void capture_frames(sampler_data* d, msynth_module* m, int32_t start, int32_t k) {
    constexpr uint32_t mask = SAMPLER_REC_RING_FRAMES - 1;
    uint32_t ch = d->rec_channels == 1 ? 1 : 2;
    uint32_t w = d->rec_write_pos;
    // room leaves one frame between writer and reader, so equal positions always mean empty. With
    // read == w, room is mask, one less than the ring.
    uint32_t room = (__atomic_load_n(&d->rec_read_pos, __ATOMIC_ACQUIRE) - w - 1) & mask;
    int32_t every = d->rec_reduced_rate ? 2 : 1;
    int32_t first = d->rec_reduced_rate ? d->rec_skip : 0;
    // Example at the reduced rate with rec_skip 1 and k = 64: frames 1, 3, .., 63 are taken, so
    // wanted = 32. The next skip is 1 + 64 - 64 = 1, which continues the pattern on the next
    // block. With skip 0 and k = 63, wanted is 32 and the next skip is 1.
    uint32_t wanted = first < k ? (uint32_t)((k - first + every - 1) / every) : 0;
    // rec_skip advances by all wanted frames, including any later dropped for lack of room, so the
    // phase holds when frames are lost.
    if (d->rec_reduced_rate) d->rec_skip = (uint8_t)(first + (int32_t)wanted * 2 - k);
    uint32_t n = std::min(wanted, room);
    float* ring = d->rec_buf;
    for (uint32_t c = 0; c < ch; c++) {
        const float* in = m->inputs[c];
        int32_t from = start + first;
        for (uint32_t j = 0; j < n; j++) {
            int32_t i = from + (int32_t)j * every;
            // Frames before the channel's in_start, or a missing input, are written as silence.
            ring[((w + j) & mask) * ch + c] = in && i >= m->in_start[c] ? in[i] : 0.0f;
        }
    }
    if (n < wanted) __atomic_fetch_add(&d->rec_lost, wanted - n, __ATOMIC_RELAXED);
    // The release store publishes the frames written above before the reader sees the new
    // position.
    __atomic_store_n(&d->rec_write_pos, (w + n) & mask, __ATOMIC_RELEASE);
}

// The first frame of the range whose level reaches the threshold in a captured channel;
// frames before a channel's signal start count as silence.
static int32_t threshold_start(const sampler_data* d, const msynth_module* m, int32_t off, int32_t n) {
    // rec_threshold 0..10000 maps to a level of 0..1; the default 4 gives 0.0004.
    float threshold = (float)d->rec_threshold * 0.0001f;
    int32_t start = n;
    for (int c = 0; c < d->rec_channels && c < 2; c++) {
        const float* in = m->inputs[c];
        // The search stops at the earliest hit so far, so the second channel is only scanned
        // before the first channel's hit. Example: a hit at frame 10 in channel 0 and at 4 in
        // channel 1 gives 4.
        for (int32_t i = 0; i < start; i++) {
            float x = in && off + i >= m->in_start[c] ? in[off + i] : 0.0f;
            if (std::fabs(x) >= threshold) {
                start = i;
                break;
            }
        }
    }
    return start;
}

static void capture(sampler_data* d, msynth_module* m, int32_t off, int32_t n) {
    // Once a stop was requested with the stop-on-stop option, capture stops for good.
    if (!d->rec_buf || (d->options && d->options->rec_stop_on_stop && __atomic_load_n(&d->rec_stop_requested, __ATOMIC_RELAXED)))
        return;
    bool signal = module_in_signal(m, 0) || module_in_signal(m, 1);
    // rec_frames is read by the user interface's timer: stored whole.
    if (d->rec_frames) {
        capture_frames(d, m, off, n);
        __atomic_store_n(&d->rec_frames, d->rec_frames + n, __ATOMIC_RELAXED);
    } else if (d->options && d->options->rec_on_play) {
        if (!__atomic_load_n(&d->rec_play_started, __ATOMIC_RELAXED)) return;
        capture_frames(d, m, off, n);
        __atomic_store_n(&d->rec_frames, n, __ATOMIC_RELAXED);
    } else if (signal) {
        int32_t start = threshold_start(d, m, off, n);
        if (start < n) capture_frames(d, m, off + start, n - start);
        // When no frame reaches the threshold, start is n and rec_frames stays 0, so the next
        // block searches again.
        __atomic_store_n(&d->rec_frames, n - start, __ATOMIC_RELAXED);
    }
}

static int64_t sampler_render(uint32_t mod, msynth_net* net) {
    msynth_module* m = &net->mods[mod];
    sampler_data* d = (sampler_data*)m->data;
    int32_t off = m->render_offset, n = m->render_frames;
    capture(d, m, off, n);
    const sampler_instrument* ins = sampler_get_instrument((int)mod, net);
    if (!ins) return MSYNTH_RENDER_NOTHING;
    // Substeps are used only when both env_substep_shift and envelope interpolation are set.
    // Example: tick_len 1000 with shift 3 gives 125, at least 1.
    int32_t substep = d->env_substep_shift && d->env_interp ? std::max(1, d->tick_len >> d->env_substep_shift) : 0;
    // no_active_voice is set first and cleared only when a voice with a header and data is found,
    // so a render without playing voices marks the module idle. The early return below leaves it
    // set.
    d->no_active_voice = 1;
    if (d->polyphony <= 0 || m->output_num < 2 || !m->outputs[0] || !m->outputs[1]) return MSYNTH_RENDER_NOTHING;
    float* const scratch[2] = {msynth_get_temp_buf(mod, net, 0), msynth_get_temp_buf(mod, net, 1)};
    float* l = m->outputs[0] + off;
    float* r = m->outputs[1] + off;
    bool written = false;  // the first voice writes the outputs, the others add to them
    for (int vi = 0; vi < polyphony(d); vi++) {
        sampler_voice* v = &d->voices[vi];
        if (!(v->flags & SAMPLER_VOICE_PLAYING) || v->sample < 0) continue;
        const sampler_sample_header* h = sampler_get_sample_header((int)mod, (uint32_t)v->sample, net);
        const void* smp = msynth_get_chunk(mod, sampler_data_chunk((uint32_t)v->sample), net);
        if (!h || !smp) continue;
        d->no_active_voice = 0;
        // Voices after the first need the scratch buffers; without them the loop stops.
        if (written && (!scratch[0] || !scratch[1])) break;
        int made = sampler_render_voice_range(d, vi, ins, h, smp, kmem_get_size(smp), l, r, n, substep,
                                              written ? scratch : nullptr);
        // If the first voice makes no frames, written stays false and the next voice again writes
        // the outputs directly. Otherwise the outputs past made are zeroed, so the later voices
        // add to defined values.
        if (!written && made > 0) {
            std::fill(l + made, l + n, 0.0f);
            std::fill(r + made, r + n, 0.0f);
            written = true;
        }
    }
    // SIGNAL is returned only when some voice wrote the outputs.
    return written ? MSYNTH_RENDER_SIGNAL : MSYNTH_RENDER_NOTHING;
}

// [SECTION] Transport

static int64_t sampler_transport(uint32_t mod, const msynth_event* evt, msynth_net* net) {
    sampler_data* d = data_of(mod, net);
    switch (evt->command) {
    case MSYNTH_CMD_SPEED_CHANGED:
        d->tick_len = std::max(evt->i.val, 1);  // a zero tick would never end
        return 1;
    case MSYNTH_CMD_PLAY:
        // The play flag is set only with the record-on-play option; capture waits for it.
        if (d->options && d->options->rec_on_play) __atomic_store_n(&d->rec_play_started, 1, __ATOMIC_RELAXED);
        return 1;
    case MSYNTH_CMD_STOP:
        if (d->options && d->options->rec_stop_on_stop) __atomic_store_n(&d->rec_stop_requested, 1, __ATOMIC_RELAXED);
        return 1;
    default:
        return 0;
    }
}

int64_t msynth_sampler(int32_t mod_num, msynth_event* evt, msynth_net* net) {
    uint32_t mod = (uint32_t)mod_num;
    switch (evt->command) {
    // The host takes the size of sampler_data from here for the module's data, which data_of reads
    // back.
    case MSYNTH_CMD_GET_DATA_SIZE: return sizeof(sampler_data);
    case MSYNTH_CMD_GET_INFO:
        return (int64_t)module_info_text(
            "Sampler.\nSupported file formats: WAV, XI, AIFF, RAW. 8 / 16 / 24 / 32 bits.\nLocal controllers:\n * Panning",
            "Сэмплер позволяет загружать, проигрывать и записывать аудио-файлы (сэмплы). Поддерживаются "
            "следующие форматы: WAV, XI, AIFF, RAW. 8 / 16 / 24 / 32 бит. В версии для Linux также "
            "поддерживаются все форматы, которые распознают ffmpeg и avconv.\nЛокальные контроллеры:\n * Панорама");
    case MSYNTH_CMD_INIT:             return sampler_init(mod, net);
    case MSYNTH_CMD_SETUP_FINISHED:   return sampler_setup_finished(mod, net);
    case MSYNTH_CMD_BEFORE_SAVE:      return sampler_before_save(mod, net);
    case MSYNTH_CMD_CLEAN:            return sampler_clean(mod, net);
    case MSYNTH_CMD_RENDER:           return sampler_render(mod, net);
    case MSYNTH_CMD_NOTE_ON:          return sampler_note_on(mod, evt, net);
    case MSYNTH_CMD_SET_PITCH:
    case MSYNTH_CMD_SET_VELOCITY:
    case MSYNTH_CMD_SET_PHASE_SAMPLES:
    case MSYNTH_CMD_SET_PHASE:
    case MSYNTH_CMD_NOTE_OFF:         return sampler_voice_event(mod, evt, net);
    case MSYNTH_CMD_ALL_NOTES_OFF:    return sampler_all_notes_off(mod, net);
    case MSYNTH_CMD_SET_LOCAL_CTL:    return sampler_set_local_ctl(mod, evt, net);
    case MSYNTH_CMD_SPEED_CHANGED:
    case MSYNTH_CMD_PLAY:
    case MSYNTH_CMD_STOP:             return sampler_transport(mod, evt, net);
    case MSYNTH_CMD_CLOSE:            return sampler_close(mod, net);
    // Every other command goes to msynth_type_answer with TYPE_SLOT.
    default:                          return msynth_type_answer(TYPE_SLOT, evt);
    }
}
