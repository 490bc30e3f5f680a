// modules/synths/synth_common.cpp: the drawn waveform (chunk 0, curve commands, panel strokes) of
// the Generator and the Analog generator, and the base steps and note names of the
// table-playing synths (Vorbis player, SpectraVoice), phase steps and the note number of a
// note-on. Voice search and choice are templates in synth_common.h.
#include "modules/synths/synth_common.h"

#include <algorithm>
#include <cstring>

#include "modules/module_common.h"
#include "msynth/msynth_dsp.h"

constexpr uint32_t VERSION_NOTE = 0x01070000;  // notes came in the controller field

const drawn_wave synth_drawn_wave_init = {{0,  -100, -90, 0,  90,  -119, -20, 45,  2,  -20, 111,
                                           -23, 2,   -98, 60, 32,  100,  50,  0,   -50, 65, 98,
                                           50, 32,  -90, -120, 100, 90,  59,  21,  0,   54}};

static uint64_t chunk_size(uint32_t mod_num, msynth_net* net) {
    uint64_t size = 0;
    if (msynth_get_chunk_info(mod_num, 0, net, &size, nullptr, nullptr) != 0) return 0;
    return size;
}

void synth_drawn_wave_load(uint32_t mod_num, drawn_wave* w, msynth_net* net) {
    const int8_t* c = (const int8_t*)msynth_get_chunk(mod_num, 0, net);
    if (!c) return;
    // A chunk from a damaged file may be shorter than a cycle: read only what it holds.
    memcpy(w->v, c, (size_t)std::min<uint64_t>(chunk_size(mod_num, net), SYNTH_DRAWN_LEN));
}

int64_t synth_drawn_wave_curve(uint32_t mod_num, const msynth_event* evt, drawn_wave* w, msynth_net* net) {
    int8_t* c = (int8_t*)msynth_get_chunk(mod_num, 0, net);
    if (evt->id != 0 || !c || !evt->values) return 0;
    int n = evt->offset <= 0 || evt->offset > SYNTH_DRAWN_LEN ? SYNTH_DRAWN_LEN : evt->offset;
    int held = (int)std::min<uint64_t>(chunk_size(mod_num, net), SYNTH_DRAWN_LEN);
    for (int i = 0; i < n && i < held; i++) {
        if (evt->command == MSYNTH_CMD_READ_CURVE) evt->values[i] = (float)c[i] / 127.0f;
        else c[i] = (int8_t)module_clip_to_int(evt->values[i] * 127.0f, -128, 127);
    }
    if (evt->command == MSYNTH_CMD_WRITE_CURVE) memcpy(w->v, c, (size_t)held);
    return n;
}

bool synth_drawn_wave_set(uint32_t mod_num, drawn_wave* w, int p, int v, msynth_net* net) {
    if (p < 0 || p >= SYNTH_DRAWN_LEN) return false;
    v = std::clamp(v, -127, 127);
    std::atomic_ref<int8_t>(w->v[p]).store((int8_t)v, std::memory_order_relaxed);
    if (chunk_size(mod_num, net) < SYNTH_DRAWN_LEN) {
        msynth_new_chunk(mod_num, 0, SYNTH_DRAWN_LEN, 0, 44100, net);
        if (int8_t* c = (int8_t*)msynth_get_chunk(mod_num, 0, net)) memcpy(c, w->v, SYNTH_DRAWN_LEN);
    }
    if (int8_t* c = (int8_t*)msynth_get_chunk(mod_num, 0, net)) c[p] = (int8_t)v;
    return true;
}

synth_step synth_step_of_freq(uint32_t f, uint32_t rate) {
    if (rate == 0) return {0, 0};
    uint64_t rest = f % rate;
    return {f / rate, (uint32_t)(((rest << 14) / rate) << 2)};
}

int32_t synth_note_of_event(const msynth_event* evt, const msynth_net* net) {
    if (net->base_version == VERSION_NOTE) return evt->ctl.num;
    int64_t d = 30720 - (int64_t)evt->note.pitch;  // 64 bits: pitches reach both ends of int32
    if (d <= -256) return 0;
    if (d >= 30720) return 119;
    return std::max((int32_t)d / 256, 0);
}

int32_t synth_pitch_nearest_step(int64_t target) {
    return msynth_nearest_step(target, 0, 1, SYNTH_PITCH_STEPS);
}

int32_t synth_pitch_base_note(int32_t step, int round, int32_t relnote, int32_t finetune) {
    int32_t n = round ? (SYNTH_PITCH_STEPS - step + 32) / 64 : (SYNTH_PITCH_STEPS - step) / 64;
    n -= relnote;
    if (finetune > 127) n--;
    if (finetune < -128) n++;
    return n;
}

void synth_pitch_note_name(int32_t note, char* out) {
    if (note < 0 || note > 119) {
        out[0] = '?';
        out[1] = 0;
        return;
    }
    out[0] = "CcDdEFfGgAaB"[note % 12];
    out[1] = (char)('0' + note / 12);
    out[2] = 0;
}
