// modules/sampler/sampler_data.cpp: the Sampler's instrument in its chunks: new instruments
// and sample slots, the XI copies of keymap and envelopes kept in step with the Sampler's
// own, the set-up after loading and the write-back before saving. Records: sampler_data.h.
#include "modules/sampler/sampler_data.h"

#include <algorithm>
#include <cstring>

#include "base/kmem.h"
#include "modules/synths/synth_common.h"
#include "msynth/msynth.h"

// Default points of a new instrument's envelopes, by envelope index.
struct default_env {
    uint16_t          flags;
    uint16_t          points_num;
    sampler_env_point points[4];
};
// Index 0 (Volume) is on with sustain: full level 0x8000 at tick 0, silent from tick 8. Index 1
// starts and ends at 0x4000, which is XI panning y 32 (the centre) scaled by 512. The other
// entries are flat and off. Every entry fits the four point slots.
static constexpr default_env default_envs[SAMPLER_ENVELOPES] = {
    {SAMPLER_ENV_FLAG_ON | SAMPLER_ENV_FLAG_SUSTAIN, 4, {{0, 0x8000}, {8, 0}, {128, 0}, {256, 0}}},
    {0, 4, {{0, 0x4000}, {64, 0x2000}, {128, 0x6000}, {180, 0x4000}}},
    {0, 2, {{0, 0x4000}, {64, 0x4000}}},
    {0, 2, {{0, 0x8000}, {64, 0x8000}}},
    {0, 2, {{0, 0x8000}, {64, 0x8000}}},
    {0, 2, {{0, 0x8000}, {64, 0x8000}}},
    {0, 2, {{0, 0x8000}, {64, 0x8000}}},
};

// Chunk bytes for an envelope of the given points: the 20-byte header plus 4 bytes per point, so 4
// points give 36 bytes.
static constexpr uint32_t env_size(uint32_t points) { return SAMPLER_ENV_HEADER_SIZE + 4 * points; }

// The count is cut to what the chunk's allocated size can hold. A 36-byte chunk has room for (36 −
// 20) / 4 = 4 points, so a points_num of 10 yields 4. A chunk of 20 bytes or less yields 0.
uint32_t sampler_env_points_held(const sampler_envelope* env) {
    uint64_t size = kmem_get_size(env);
    uint64_t room = size > SAMPLER_ENV_HEADER_SIZE ? (size - SAMPLER_ENV_HEADER_SIZE) / 4 : 0;
    return (uint32_t)std::min<uint64_t>(env->points_num, room);
}

// A negative module number is refused before the unsigned cast.
sampler_data* sampler_get_data(int mod_num, msynth_net* net) {
    msynth_module* m = mod_num < 0 ? nullptr : msynth_get_module((uint32_t)mod_num, net);
    return m ? (sampler_data*)m->data : nullptr;
}

// msynth_get_chunk_info returns nonzero for a missing chunk. A chunk shorter than the full record
// is refused too, so every field of the returned record lies inside the chunk.
sampler_instrument* sampler_get_instrument(int mod_num, msynth_net* net) {
    uint64_t size = 0;
    if (mod_num < 0 || msynth_get_chunk_info((uint32_t)mod_num, SAMPLER_CHUNK_INSTRUMENT, net, &size, nullptr, nullptr) ||
        size < SAMPLER_INSTRUMENT_SIZE)
        return nullptr;
    return (sampler_instrument*)msynth_get_chunk((uint32_t)mod_num, SAMPLER_CHUNK_INSTRUMENT, net);
}

// Same checks as for chunk 0, plus the slot bound of 128, which keeps the header chunk number
// within 1..255.
sampler_sample_header* sampler_get_sample_header(int mod_num, uint32_t slot, msynth_net* net) {
    uint64_t size = 0;
    if (mod_num < 0 || slot >= SAMPLER_MAX_SAMPLES ||
        msynth_get_chunk_info((uint32_t)mod_num, sampler_header_chunk(slot), net, &size, nullptr, nullptr) ||
        size < SAMPLER_HEADER_SIZE)
        return nullptr;
    return (sampler_sample_header*)msynth_get_chunk((uint32_t)mod_num, sampler_header_chunk(slot), net);
}

void sampler_refresh_envelopes(int mod_num, msynth_net* net) {
    sampler_data* d = sampler_get_data(mod_num, net);
    if (!d) return;
    // Both summaries are cleared first, so an envelope switched off or removed since the last call
    // stops counting.
    d->effctl_env_on = 0;
    d->env_substep_shift = 0;
    for (int i = 0; i < SAMPLER_ENVELOPES; i++) {
        void* c = msynth_get_chunk((uint32_t)mod_num, SAMPLER_CHUNK_ENVELOPES + (uint32_t)i, net);
        // A chunk too short for its header is damaged: that envelope acts as off.
        d->env[i] = c && kmem_get_size(c) >= SAMPLER_ENV_HEADER_SIZE ? (sampler_envelope*)c : nullptr;
        // Volume and Panning never set the sub-step shift. Any envelope from Pitch on that is
        // switched on sets it to 3, and any of the four controller envelopes also sets
        // effctl_env_on.
        if (i < SAMPLER_ENV_PITCH || !d->env[i] || !(d->env[i]->flags & SAMPLER_ENV_FLAG_ON)) continue;
        d->env_substep_shift = 3;
        if (i >= SAMPLER_ENV_EFFCTL1) d->effctl_env_on = 1;
    }
}

void sampler_count_samples(int mod_num, msynth_net* net) {
    sampler_instrument* ins = sampler_get_instrument(mod_num, net);
    if (!ins) return;
    uint16_t n = 0;
    // Counts up to the highest occupied slot, not the number of occupied slots: headers in slots 0
    // and 5 only give samples_num 6.
    for (uint32_t s = 0; s < SAMPLER_MAX_SAMPLES; s++)
        if (msynth_get_chunk((uint32_t)mod_num, sampler_header_chunk(s), net)) n = (uint16_t)(s + 1);
    ins->samples_num = n;
}

void sampler_new_instrument(const char* name, int mod_num, msynth_net* net) {
    if (mod_num < 0) return;
    uint32_t mod = (uint32_t)mod_num;
    // An existing chunk 0 is kept, so its keymaps and sample-related fields survive. Only the
    // name, volume, XI envelope counts, tag and version are reset below.
    sampler_instrument* ins =
        (sampler_instrument*)msynth_get_or_new_chunk(mod, SAMPLER_CHUNK_INSTRUMENT, SAMPLER_INSTRUMENT_SIZE, nullptr, 0, net);
    if (ins) {
        memset(ins->name, 0, sizeof(ins->name));
        // The name is copied up to its terminator or 22 bytes, and the rest stays zero. A null
        // name leaves it empty.
        for (size_t i = 0; name && i < sizeof(ins->name); i++) {
            ins->name[i] = name[i];
            if (!name[i]) break;
        }
        ins->volume = 64;
        // Zero XI point counts: the XI envelope copies are only filled in by sampler_write_back.
        ins->xi_vol_num = 0;
        ins->xi_pan_num = 0;
        memcpy(ins->tag, "PMAS", 4);
        ins->version = SAMPLER_VERSION;
    }
    for (int i = 0; i < SAMPLER_ENVELOPES; i++) {
        const default_env& def = default_envs[i];
        // The chunk is sized for the default's points. kmem_zero then clears it, so no header
        // field or point from an earlier envelope survives before the defaults go in.
        void* c = msynth_get_or_new_chunk(mod, SAMPLER_CHUNK_ENVELOPES + (uint32_t)i, env_size(def.points_num),
                                          nullptr, 0, net);
        if (!c) continue;
        kmem_zero(c);
        sampler_envelope* env = (sampler_envelope*)c;
        env->gain = 100;
        env->flags = def.flags;
        env->points_num = def.points_num;
        std::copy(def.points, def.points + def.points_num, sampler_env_points(env));
    }
    // Points env[] at the chunks just written, so it holds no pointers to the previous envelope
    // chunks.
    sampler_refresh_envelopes(mod_num, net);
}

// Relative note and finetune that make a sample of rate Hz sound at its own rate on note 60:
// the frequency-table step nearest to the rate.
static void tuning_of_rate(int32_t rate, int8_t* relnote, int8_t* finetune) {
    // finetune is the low six bits of −l, doubled (0..126). relnote counts whole 64-step units of
    // SYNTH_PITCH_STEPS − l, minus 60. For l = 70, (−70) & 63 = 58, so finetune is 116.
    int l = synth_pitch_nearest_step(rate);
    *finetune = (int8_t)(((-l) & 63) * 2);
    *relnote = (int8_t)((SYNTH_PITCH_STEPS - l) / 64 - 60);
}

void* sampler_new_sample(const char* name, int mod_num, uint64_t size, int bits, int channels, int rate,
                         msynth_net* net, int slot) {
    sampler_data* d = sampler_get_data(mod_num, net);
    // A slot of 128 or more is refused; a negative slot is handled just below.
    if (mod_num < 0 || !d || slot >= (int)SAMPLER_MAX_SAMPLES) return nullptr;
    uint32_t mod = (uint32_t)mod_num;
    if (slot < 0) {
        // A negative slot starts a new instrument in chunk 0 with default fields and envelopes. It
        // then rebuilds all seven per-tick envelope tables (mask 255) and puts the sample in slot
        // 0.
        msynth_new_chunk(mod, SAMPLER_CHUNK_INSTRUMENT, SAMPLER_INSTRUMENT_SIZE, 0, 0, net);
        if (!msynth_get_chunk(mod, SAMPLER_CHUNK_INSTRUMENT, net)) return nullptr;
        sampler_new_instrument(name, mod_num, net);
        sampler_make_env_tables(d, 255);
        slot = 0;
    }
    // For a non-negative slot this creates chunk 0 when it is missing, so header and data chunks
    // are not made without an instrument.
    if (!msynth_get_or_new_chunk(mod, SAMPLER_CHUNK_INSTRUMENT, SAMPLER_INSTRUMENT_SIZE, nullptr, 0, net)) return nullptr;
    uint32_t h = sampler_header_chunk((uint32_t)slot);
    msynth_new_chunk(mod, h, SAMPLER_HEADER_SIZE, 0, 0, net);
    sampler_sample_header* hdr = (sampler_sample_header*)msynth_get_chunk(mod, h, net);
    if (!hdr) return nullptr;
    // Any channel count other than 2 is treated as mono.
    channels = channels == 2 ? 2 : 1;
    // Bit depths other than 8, 16 or 32 get no format flag. The type byte below then says 8-bit,
    // and a frame counts one byte per channel.
    uint32_t flags = bits == 32 ? SAMPLER_CHUNK_FLAG_FLOAT : bits == 16 ? SAMPLER_CHUNK_FLAG_16BIT
                   : bits == 8 ? (uint32_t)SAMPLER_CHUNK_FLAG_8BIT : 0u;
    if (channels == 2) flags |= SAMPLER_CHUNK_FLAG_STEREO;
    msynth_new_chunk(mod, h + 1, size, flags, rate, net);
    void* smp = msynth_get_chunk(mod, h + 1, net);
    // The header is fetched again after the data chunk is made rather than reusing the earlier
    // pointer. Both chunks must exist for the call to succeed.
    hdr = (sampler_sample_header*)msynth_get_chunk(mod, h, net);
    if (!smp || !hdr) return nullptr;
    // length is in frames. For example, 88200 bytes of 16-bit stereo give a 4-byte frame and 22050
    // frames. It is capped at UINT32_MAX.
    uint32_t frame = (uint32_t)(bits == 32 ? 4 : bits == 16 ? 2 : 1) * (uint32_t)channels;
    hdr->length = (uint32_t)std::min<uint64_t>(size / frame, UINT32_MAX);
    hdr->volume = 64;
    hdr->panning = 128;
    hdr->type = (uint8_t)((bits == 16 ? SAMPLER_SMP_16BIT : bits == 32 ? SAMPLER_SMP_FLOAT : 0) |
                          (channels == 2 ? SAMPLER_SMP_STEREO : 0));
    // A rate of 0 means 44100 Hz, as for the data chunk's freq.
    int32_t r = rate ? rate : 44100;
    tuning_of_rate(r, &hdr->relative_note, &hdr->finetune);
    d->base_rate[slot] = r;
    d->base_note[slot] = 60;
    // The cache keeps finetune halved, as base_finetune is declared. Base note 60 matches the
    // tuning chosen above for note 60.
    d->base_finetune[slot] = (int8_t)(hdr->finetune / 2);
    d->base_relnote[slot] = hdr->relative_note;
    // Recounts samples_num in chunk 0 so it covers the new slot.
    sampler_count_samples(mod_num, net);
    return smp;
}

// One XI envelope of chunk 0 into envelope chunk index.
static void convert_xi_envelope(int mod_num, int index, msynth_net* net) {
    uint32_t mod = (uint32_t)mod_num, num = SAMPLER_CHUNK_ENVELOPES + (uint32_t)index;
    sampler_instrument* ins = sampler_get_instrument(mod_num, net);
    if (!ins) return;
    bool vol = index == SAMPLER_ENV_VOLUME;
    // Volume reads the xi_vol_ fields and any other index reads the xi_pan_ fields. The XI count
    // is capped at 12, so only chunk 0's fixed point arrays are read.
    uint32_t points = std::min<uint32_t>(vol ? ins->xi_vol_num : ins->xi_pan_num, SAMPLER_XI_ENV_POINTS);
    void* c = msynth_get_or_new_chunk(mod, num, env_size(points), nullptr, 0, net);
    // Chunk 0 is fetched again after the envelope chunk is made, rather than keeping the earlier
    // pointer.
    ins = sampler_get_instrument(mod_num, net);
    if (!c || !ins) return;
    // Zeroing clears ctl, velocity_influence and the reserved bytes, so only the fields set below
    // carry values.
    kmem_zero(c);
    sampler_envelope* env = (sampler_envelope*)c;
    env->gain = 100;
    // Only the on, sustain and loop bits of the XI type carry over; they match SAMPLER_ENV_FLAG_
    // values 1, 2 and 4.
    env->flags = (vol ? ins->xi_vol_type : ins->xi_pan_type) & 7;
    env->sustain = vol ? ins->xi_vol_sustain : ins->xi_pan_sustain;
    env->loop_start = vol ? ins->xi_vol_loop_start : ins->xi_pan_loop_start;
    env->loop_end = vol ? ins->xi_vol_loop_end : ins->xi_pan_loop_end;
    env->points_num = (uint16_t)points;
    const sampler_xi_point* xi = vol ? ins->xi_vol_points : ins->xi_pan_points;
    sampler_env_point* p = sampler_env_points(env);
    // XI y 0..64 is scaled by 512 to 0..0x8000, so y 32 becomes 0x4000.
    for (uint32_t i = 0; i < points; i++) {
        p[i].x = xi[i].x;
        // A damaged y above 64 would wrap past full level.
        p[i].y = (uint16_t)std::min<uint32_t>(xi[i].y * 512u, 0x8000);
    }
}

void sampler_convert_xi_envelopes(int mod_num, msynth_net* net) {
    // Both envelopes are rebuilt before env[] and its summaries are refreshed, so callers see the
    // new chunks.
    convert_xi_envelope(mod_num, SAMPLER_ENV_VOLUME, net);
    convert_xi_envelope(mod_num, SAMPLER_ENV_PANNING, net);
    sampler_refresh_envelopes(mod_num, net);
}

void sampler_keymap_from_xi(sampler_instrument* ins) {
    // The memset fills the 32 notes above the XI range with the slot of XI note 95, so the top of
    // the keyboard repeats the highest mapped slot. ins must not be null.
    memcpy(ins->keymap, ins->xi_keymap, SAMPLER_XI_KEYMAP_NOTES);
    memset(ins->keymap + SAMPLER_XI_KEYMAP_NOTES, ins->xi_keymap[SAMPLER_XI_KEYMAP_NOTES - 1],
           SAMPLER_KEYMAP_NOTES - SAMPLER_XI_KEYMAP_NOTES);
}

// Older instruments carry only the XI copies: the 128-note keymap and the envelopes come
// from them; version 4 and lower had XI-only envelopes too.
static void upgrade_instrument(int mod_num, msynth_net* net) {
    sampler_instrument* ins = sampler_get_instrument(mod_num, net);
    if (!ins) return;
    // A chunk 0 without the tag is treated as XI-only. Its 128-note keymap and its envelopes are
    // derived from the XI fields, then it is tagged.
    if (memcmp(ins->tag, "PMAS", 4) != 0) {
        sampler_keymap_from_xi(ins);
        memcpy(ins->tag, "PMAS", 4);
        ins->version = SAMPLER_VERSION;
        sampler_convert_xi_envelopes(mod_num, net);
    } else if (ins->version <= 4) {
        sampler_convert_xi_envelopes(mod_num, net);
    }
    // Fetched again because the conversions create chunks. Every instrument that is still present
    // ends at SAMPLER_VERSION.
    if ((ins = sampler_get_instrument(mod_num, net))) ins->version = SAMPLER_VERSION;
}

// The data chunk's format flags follow the header's type byte, which playback reads.
static void sync_chunk_flags(int mod_num, msynth_net* net) {
    // Indexed by the type byte's format bits 4..5: 0 is 8-bit, 1 is 16-bit, 2 is float, and 3 is
    // treated as 8-bit, matching sampler_frame_bytes.
    static constexpr uint32_t format_flags[4] = {SAMPLER_CHUNK_FLAG_8BIT, SAMPLER_CHUNK_FLAG_16BIT,
                                                 SAMPLER_CHUNK_FLAG_FLOAT, SAMPLER_CHUNK_FLAG_8BIT};
    for (uint32_t s = 0; s < SAMPLER_MAX_SAMPLES; s++) {
        sampler_sample_header* h = sampler_get_sample_header(mod_num, s, net);
        uint32_t flags = 0;
        int32_t freq = 0;
        // Slots without a full header or without a data chunk are skipped.
        if (!h || msynth_get_chunk_info((uint32_t)mod_num, sampler_data_chunk(s), net, nullptr, &flags, &freq)) continue;
        // Only the low four flag bits are replaced; the other bits and the rate are written back
        // unchanged. Type 0x51 gives index 1 with the stereo bit set, so the flags get 2 | 8 = 10.
        flags = (flags & ~0xFu) | format_flags[(h->type >> 4) & 3] | ((h->type & SAMPLER_SMP_STEREO) ? (uint32_t)SAMPLER_CHUNK_FLAG_STEREO : 0u);
        msynth_set_chunk_info((uint32_t)mod_num, sampler_data_chunk(s), net, flags, freq);
    }
}

void sampler_setup(int mod_num, msynth_net* net) {
    sampler_data* d = sampler_get_data(mod_num, net);
    if (!d) return;
    uint32_t mod = (uint32_t)mod_num;
    uint64_t size = 0;
    // An existing chunk shorter than its record is grown to full size before anything reads it
    // through the struct. Missing chunks stay missing.
    if (!msynth_get_chunk_info(mod, SAMPLER_CHUNK_INSTRUMENT, net, &size, nullptr, nullptr) && size < SAMPLER_INSTRUMENT_SIZE)
        msynth_resize_chunk(mod, SAMPLER_CHUNK_INSTRUMENT, SAMPLER_INSTRUMENT_SIZE, net);
    for (uint32_t s = 0; s < SAMPLER_MAX_SAMPLES; s++)
        if (!msynth_get_chunk_info(mod, sampler_header_chunk(s), net, &size, nullptr, nullptr) && size < SAMPLER_HEADER_SIZE)
            msynth_resize_chunk(mod, sampler_header_chunk(s), SAMPLER_HEADER_SIZE, net);
    // The tables are built only after the upgrade and the flag sync, so they reflect any envelopes
    // rebuilt from XI fields. The final refresh leaves env[] pointing at the current chunks.
    sampler_refresh_envelopes(mod_num, net);
    upgrade_instrument(mod_num, net);
    sync_chunk_flags(mod_num, net);
    sampler_make_env_tables(d, 255);
    sampler_refresh_envelopes(mod_num, net);
    // d->options points at chunk 257, which is made with the options size when it is missing.
    d->options = (sampler_options*)msynth_get_or_new_chunk(mod, SAMPLER_CHUNK_OPTIONS, SAMPLER_OPTIONS_SIZE, nullptr, 1, net);
}

// Volume or Panning envelope written into its XI copy in chunk 0.
static void write_xi_envelope(sampler_instrument* ins, const sampler_envelope* env, bool vol) {
    // The count comes from the chunk's real room, capped at the 12 XI slots, so a damaged
    // points_num never reads past the chunk or writes past the arrays. Sustain and loop indices
    // are cut to 8 bits below.
    uint8_t count = (uint8_t)std::min<uint32_t>(sampler_env_points_held(env), SAMPLER_XI_ENV_POINTS);
    (vol ? ins->xi_vol_type : ins->xi_pan_type) = (uint8_t)(env->flags & 7);
    (vol ? ins->xi_vol_sustain : ins->xi_pan_sustain) = (uint8_t)env->sustain;
    (vol ? ins->xi_vol_loop_start : ins->xi_pan_loop_start) = (uint8_t)env->loop_start;
    (vol ? ins->xi_vol_loop_end : ins->xi_pan_loop_end) = (uint8_t)env->loop_end;
    (vol ? ins->xi_vol_num : ins->xi_pan_num) = count;
    sampler_xi_point* xi = vol ? ins->xi_vol_points : ins->xi_pan_points;
    const sampler_env_point* p = sampler_env_points(env);
    // y is scaled back by 512: 0x8000 becomes 64 and 0x4000 becomes 32.
    for (uint8_t i = 0; i < count; i++) xi[i] = {p[i].x, (uint16_t)(p[i].y >> 9)};
}

void sampler_write_back(int mod_num, msynth_net* net) {
    uint32_t mod = (uint32_t)mod_num;
    // env[] is refreshed first, so the XI copies are written from the current chunks.
    sampler_refresh_envelopes(mod_num, net);
    sampler_data* d = sampler_get_data(mod_num, net);
    if (!d) return;
    if (sampler_instrument* ins = sampler_get_instrument(mod_num, net)) {
        // Only notes 0..95 fit the XI keymap; notes 96..127 are kept only in keymap.
        memcpy(ins->xi_keymap, ins->keymap, SAMPLER_XI_KEYMAP_NOTES);
        if (d->env[SAMPLER_ENV_VOLUME]) write_xi_envelope(ins, d->env[SAMPLER_ENV_VOLUME], true);
        if (d->env[SAMPLER_ENV_PANNING]) write_xi_envelope(ins, d->env[SAMPLER_ENV_PANNING], false);
    }
    // Each envelope chunk is trimmed to env_size of its points_num, dropping any spare room kept
    // while editing. The refresh after it points env[] at the resized chunks.
    for (int i = 0; i < SAMPLER_ENVELOPES; i++)
        if (d->env[i])
            msynth_resize_chunk(mod, SAMPLER_CHUNK_ENVELOPES + (uint32_t)i, env_size(d->env[i]->points_num), net);
    sampler_refresh_envelopes(mod_num, net);
}
