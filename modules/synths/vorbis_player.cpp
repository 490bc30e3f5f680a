// modules/synths/vorbis_player.cpp: the Vorbis player. Chunk 0 holds a whole .ogg file; each note
// starts it from the top on a voice whose Tremor decoder reads the file in memory through
// four callbacks, decoding lazily in 256-byte pieces into a 512-sample ring as far as the
// playing position needs, at the note's speed or the file's own.
// Type answers: msynth/msynth_types.cpp (slot 7).
//
// Threads: the handler runs on the audio thread inside the net's render, which try-locks
// the module's mutex (flag MSYNTH_FLAG_MUTEX); vplayer_load_file replaces the file and closes
// the decoders on the main thread holding that mutex, so a render never sees half a file.
// current_slot is shared by all decoders: every decoder call sets it first, and no two calls
// of one module overlap because all of them run under that mutex.
#include "modules/synths/vorbis_player.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/brenix_text.h"
#include "base/kfs.h"
#include "base/klog.h"
#include "base/kmem.h"
#include "modules/module_common.h"
#include "modules/module_panel.h"
#include "modules/module_text.h"
#include "modules/synths/synth_common.h"
#include "msynth/msynth_dsp.h"
#include "msynth/msynth_types.h"
#include "widgets/button.h"
#include "widgets/dialog.h"
#include "widgets/fdialog.h"
#include "widgets/widget.h"
#include "widgets/wm_string.h"
#include "wm/wm.h"
#include "wm/wm_draw.h"
#include "wm/wm_font.h"
#include "wm/wm_layout.h"
#include "wm/wm_window.h"

constexpr uint32_t TYPE_SLOT = 7;

// [SECTION] Reading a file in memory

// fread and fseek over a block: what both the module's callbacks and the load check use.
static size_t mem_read(void* buf, uint64_t n, const uint8_t* data, uint64_t size, uint64_t* pos) {
    if (!data || *pos >= size) return 0;
    uint64_t k = std::min(n, size - *pos);
    if (buf) memcpy(buf, data + *pos, k);
    *pos += k;
    return (size_t)k;
}

// The position is set even past the end; only a position inside the data answers 0.
static int mem_seek(int64_t offset, int whence, uint64_t size, uint64_t* pos) {
    switch (whence) {
    case SEEK_SET: *pos = (uint64_t)offset; break;
    case SEEK_CUR: *pos += (uint64_t)offset; break;
    case SEEK_END: *pos = size + (uint64_t)offset; break;
    default:       break;
    }
    return *pos < size ? 0 : -1;
}

static uint64_t* slot_pos(void* ds) {
    vplayer_data* d = (vplayer_data*)ds;
    return &d->slots[d->current_slot].read_pos;
}

static size_t vplayer_ogg_read(void* buf, size_t size, size_t count, void* ds) {
    vplayer_data* d = (vplayer_data*)ds;
    return mem_read(buf, (uint64_t)size * count, d->file_data, d->file_size, slot_pos(ds));
}

static int vplayer_ogg_seek(void* ds, ogg_int64_t offset, int whence) {
    return mem_seek(offset, whence, ((vplayer_data*)ds)->file_size, slot_pos(ds));
}

static int vplayer_ogg_close(void* ds) {
    *slot_pos(ds) = 0;
    return 0;
}

static long vplayer_ogg_tell(void* ds) { return (long)*slot_pos(ds); }

// A block being checked before it becomes the module's file.
struct mem_source {
    const uint8_t* data;
    uint64_t       size;
    uint64_t       pos;
};

static size_t src_read(void* buf, size_t size, size_t count, void* ds) {
    mem_source* s = (mem_source*)ds;
    return mem_read(buf, (uint64_t)size * count, s->data, s->size, &s->pos);
}
static int  src_seek(void* ds, ogg_int64_t offset, int whence) {
    mem_source* s = (mem_source*)ds;
    return mem_seek(offset, whence, s->size, &s->pos);
}
static int  src_close(void* ds) {
    ((mem_source*)ds)->pos = 0;
    return 0;
}
static long src_tell(void* ds) { return (long)((mem_source*)ds)->pos; }

// [SECTION] Helpers

static vplayer_data* data_of(uint32_t mod, msynth_net* net) {
    return (vplayer_data*)net->mods[mod].data;
}

static int polyphony(const vplayer_data* d) { return std::clamp(d->polyphony, 1, VPLAYER_VOICES); }

// The note's step per output frame (16.16) with Finetune (1/128 semitone) and Transpose.
static void set_step(vplayer_voice* v, const vplayer_data* d, int32_t pitch, int32_t rate) {
    int64_t q = (int64_t)(pitch / 4) - d->finetune / 2 - (int64_t)(d->transpose - 128) * 64;
    synth_step s = synth_step_of_freq(msynth_freq_of_step(q), (uint32_t)std::max(rate, 1));
    v->delta = (int32_t)s.i;
    v->delta_frac = (int32_t)s.f;
}

// Opens a decoder of the query slot over the module's file: 0 when it opened.
static int open_query(vplayer_data* d, OggVorbis_File* vf) {
    if (!d->file_data) return -1;
    d->current_slot = VPLAYER_QUERY_SLOT;
    d->slots[VPLAYER_QUERY_SLOT].read_pos = 0;
    return ov_open_callbacks(d, vf, nullptr, 0, d->callbacks);
}

static void close_decoder(vplayer_data* d, int slot) {
    vplayer_voice& v = d->slots[slot];
    if (v.decoder_open) {
        d->current_slot = slot;
        ov_clear(&v.decoder);
    }
    v.decoder_open = 0;
    v.playing = 0;
    v.id = -1;
}

// [SECTION] Commands

static int64_t vplayer_init(uint32_t mod, msynth_net* net) {
    vplayer_data* d = data_of(mod, net);
    struct row {
        uint32_t    text;
        const char* label;
        int32_t     min, max, def;
        int         type;
        int32_t     normal, group;
        int32_t*    var;
    } rows[VPLAYER_CTLS] = {
        {43, "", 0, 512, 256, MSYNTH_CTL_SCALED, 256, 0, &d->volume},
        {318, msynth_get_text(0), 0, 1, 1, MSYNTH_CTL_DIRECT, 1, 0, &d->file_speed},
        {201, "", -128, 128, 0, MSYNTH_CTL_SCALED, 0, 0, &d->finetune},
        {75, "", 0, 256, 128, MSYNTH_CTL_DIRECT, 128, 0, &d->transpose},
        {319, msynth_get_text(0), 0, 1, 1, MSYNTH_CTL_DIRECT, 1, 1, &d->interpolation},
        {52, msynth_get_text(32), 1, VPLAYER_VOICES, 1, MSYNTH_CTL_DIRECT, 4, 1, &d->polyphony},
        {172, msynth_get_text(0), 0, 1, 0, MSYNTH_CTL_DIRECT, 1, 1, &d->repeat},
    };
    msynth_resize_ctls_storage(mod, VPLAYER_CTLS, net);
    for (const row& r : rows)
        msynth_register_ctl(mod, msynth_get_text(r.text), r.label, r.min, r.max, r.def, r.type,
                            r.var, r.normal, r.group, net);
    msynth_set_ctl_show_offset(mod, VPLAYER_TRANSPOSE, -128, net);
    for (vplayer_voice& v : d->slots) {
        v.playing = 0;
        v.id = -1;
        v.decoder_open = 0;
        v.read_pos = 0;
    }
    d->no_active_voices = 1;
    d->next_voice = 0;
    d->freq_table = msynth_freq_table;
    d->callbacks = {vplayer_ogg_read, vplayer_ogg_seek, vplayer_ogg_close, vplayer_ogg_tell};
    d->file_data = nullptr;
    d->file_size = 0;
    d->length_frames = 0;
    d->pause = 0;
    wm_window* win = module_panel_new(mod, "VPlayer GUI", vplayer_window_handler, &d->wm, net,
                                      &window_manager::button_color);
    if (win && win->data) {
        vplayer_window_data* g = (vplayer_window_data*)win->data;
        g->data = d;
        g->mod_num = (int32_t)mod;
        g->net = net;
    }
    return 1;
}

static int64_t vplayer_setup_finished(uint32_t mod, msynth_net* net) {
    vplayer_data* d = data_of(mod, net);
    uint64_t size = 0;
    void* chunk = msynth_get_chunk(mod, 0, net);
    if (chunk) msynth_get_chunk_info(mod, 0, net, &size, nullptr, nullptr);
    // Decoders over another file's bytes would play noise: a new chunk closes them.
    if (chunk != d->file_data || size != d->file_size) {
        for (int s = 0; s < VPLAYER_SLOTS; s++) close_decoder(d, s);
        d->no_active_voices = 1;
    }
    d->file_data = (const uint8_t*)chunk;
    d->file_size = chunk ? size : 0;
    d->length_frames = vplayer_get_length(mod, net);
    vplayer_set_base_note(mod, net);
    return 1;
}

static int64_t vplayer_clean(uint32_t mod, msynth_net* net) {
    vplayer_data* d = data_of(mod, net);
    for (vplayer_voice& v : d->slots) {
        v.playing = 0;
        v.id = -1;
    }
    d->no_active_voices = 1;
    return 1;
}

// The voice a new note takes: the last started one when free, else the next free one among
// the first "Polyphony" voices, else the one after the last started.
static int choose_voice(vplayer_data* d, int32_t id) {
    if (d->no_active_voices) return 0;
    for (int i = 0; i < VPLAYER_VOICES; i++)
        if (d->slots[i].id == id) {
            d->slots[i].playing = 0;
            d->slots[i].id = -1;
        }
    return synth_choose_voice(d->slots, polyphony(d), &d->next_voice);
}

static int64_t vplayer_note_on(uint32_t mod, const msynth_event* evt, msynth_net* net) {
    vplayer_data* d = data_of(mod, net);
    if (!d->file_data) return 0;
    int i = choose_voice(d, evt->id);
    d->next_voice = i;
    vplayer_voice& v = d->slots[i];
    v.playing = 0;  // a stolen voice stops here, whatever the decoder does next
    v.id = -1;
    d->current_slot = i;
    v.read_pos = 0;
    bool was_open = v.decoder_open;
    if (was_open) {
        if (ov_time_seek(&v.decoder, 0) != 0) return 1;
    } else {
        if (ov_open_callbacks(d, &v.decoder, nullptr, 0, d->callbacks) != 0) return 1;
        vorbis_info* info = ov_info(&v.decoder, -1);
        v.channels = info ? info->channels : 0;
        v.rate = info ? (int32_t)info->rate : 0;
        v.decoder_open = 1;
    }
    // Only mono and stereo streams fit the ring's two-channel addressing.
    if (v.channels < 1 || v.channels > 2 || v.rate < 1) return 1;
    v.velocity = evt->note.velocity;
    v.playing = 1;
    v.id = evt->id;
    set_step(&v, d, evt->note.pitch, net->sample_rate);
    v.pos = 0;
    v.pos_frac = 0;
    v.decoded = 0;
    d->no_active_voices = 0;
    return 1;
}

// A seek target: never past the last frame nor before the first; none in an empty stream.
static int64_t seek_target(const vplayer_data* d, const msynth_event* evt) {
    if (d->length_frames <= 0) return -1;
    int64_t t = evt->command == MSYNTH_CMD_SET_PHASE_SAMPLES
                    ? (int64_t)evt->i.val
                    : d->length_frames * std::clamp<int64_t>(evt->i.val, 0, 0x8000) >> 15;
    return std::clamp<int64_t>(t, 0, d->length_frames - 1);
}

// Commands that name a voice by its note id.
static int64_t vplayer_voice_event(uint32_t mod, const msynth_event* evt, msynth_net* net) {
    vplayer_data* d = data_of(mod, net);
    if (d->no_active_voices) return 0;
    switch (evt->command) {
    case MSYNTH_CMD_SET_PITCH:
        if (vplayer_voice* v = synth_find_voice(d->slots, polyphony(d), evt->id)) {
            set_step(v, d, evt->note.pitch, net->sample_rate);
            v->velocity = evt->note.velocity;
        }
        return 1;
    case MSYNTH_CMD_SET_VELOCITY:
        if (vplayer_voice* v = synth_find_voice(d->slots, polyphony(d), evt->id)) v->velocity = evt->note.velocity;
        return 1;
    case MSYNTH_CMD_SET_PHASE_SAMPLES:
    case MSYNTH_CMD_SET_PHASE: {
        vplayer_voice* v = synth_find_voice(d->slots, polyphony(d), evt->id);
        if (!v || !v->decoder_open) return 0;
        int64_t target = seek_target(d, evt);
        if (target >= 0) {
            d->current_slot = (int32_t)(v - d->slots);
            ov_pcm_seek(&v->decoder, target);
        }
        return 1;
    }
    case MSYNTH_CMD_NOTE_OFF:
        if (vplayer_voice* v = synth_find_voice(d->slots, VPLAYER_VOICES, evt->id)) v->playing = 0;
        return 1;
    default:
        return 0;
    }
}

static int64_t vplayer_close(uint32_t mod, msynth_net* net) {
    vplayer_data* d = data_of(mod, net);
    for (int s = 0; s < VPLAYER_SLOTS; s++) close_decoder(d, s);
    module_panel_remove(mod, d->wm, net);
    d->wm = nullptr;
    return 1;
}

// [SECTION] Render

// What one voice plays with in this block.
struct voice_step {
    uint32_t whole;  // integer part of the step per output frame
    uint32_t frac;   // 16-bit fraction
    float    gain;   // volume x velocity / 32768 per sample unit
};

// Up to n frames of channel c from the voice's position into out, while the frames they
// need are decoded; returns how many, and the position reached in *pos, *frac.
template <int CH, bool LERP, bool ADD>
static int32_t produce(const vplayer_voice& v, int c, const voice_step& s, float* out, int32_t n,
                       int64_t* pos_out, uint32_t* frac_out) {
    const int16_t* ring = v.ring;
    int64_t pos = v.pos, avail = v.decoded - (LERP ? 1 : 0);
    uint32_t frac = (uint32_t)v.pos_frac;
    int32_t i = 0;
    for (; i < n && pos < avail; i++) {
        int32_t a = ring[(pos * CH + c) & (VPLAYER_RING - 1)];
        int32_t x = a;
        if constexpr (LERP) {
            int32_t b = ring[((pos + 1) * CH + c) & (VPLAYER_RING - 1)];
            x = (int32_t)(((int64_t)(0xFFFF - frac) * a) >> 16) + (int32_t)(((int64_t)frac * b) >> 16);
        }
        if constexpr (ADD) out[i] += (float)x * s.gain;
        else out[i] = (float)x * s.gain;
        frac += s.frac;
        pos += s.whole;
        if (frac > 0xFFFF) {
            frac -= 0x10000;
            pos++;
        }
    }
    *pos_out = pos;
    *frac_out = frac;
    return i;
}

typedef int32_t (*produce_fn)(const vplayer_voice&, int, const voice_step&, float*, int32_t,
                              int64_t*, uint32_t*);

// Indexed by [stereo][interpolated][add].
static constexpr produce_fn produce_table[2][2][2] = {
    {{produce<1, false, false>, produce<1, false, true>}, {produce<1, true, false>, produce<1, true, true>}},
    {{produce<2, false, false>, produce<2, false, true>}, {produce<2, true, false>, produce<2, true, true>}},
};

static void stop_voice(vplayer_voice* v) {
    v->playing = 0;
    v->id = -1;
}

// Decodes until frame pos + 1 is in the ring. At the end of the stream a repeating voice
// goes on from the file's start at once (a stream that gives no frame after the seek ends
// it); otherwise, and on a decoding error, the voice stops. False when it stopped.
static bool decode_ahead(vplayer_data* d, vplayer_voice* v) {
    int64_t at_seek = -1;
    while (v->decoded <= v->pos + 1) {
        int bitstream = 0;
        long got = ov_read(&v->decoder, d->read_buf, VPLAYER_READ_BYTES, &bitstream);
        if (got > 0) {
            int64_t at = v->decoded * v->channels;
            const int16_t* pcm = (const int16_t*)d->read_buf;
            for (long k = 0; k < got / 2; k++) v->ring[(at + k) & (VPLAYER_RING - 1)] = pcm[k];
            v->decoded += got / (v->channels * 2);
            continue;
        }
        if (got == 0 && d->repeat && at_seek != v->decoded && ov_time_seek(&v->decoder, 0) == 0) {
            at_seek = v->decoded;
            continue;
        }
        stop_voice(v);
        return false;
    }
    return true;
}

// Renders one voice into the outputs over the module's range; the first voice writes (and
// zeroes what it cannot fill), later ones add.
static void render_voice(vplayer_data* d, vplayer_voice* v, const voice_step& s, bool add,
                         msynth_module* m) {
    bool lerp = d->interpolation && !(s.whole == 1 && s.frac == 0);
    produce_fn fn = produce_table[v->channels == 2][lerp][add];
    int32_t off = m->render_offset, left = m->render_frames;
    while (left > 0 && v->playing && decode_ahead(d, v)) {
        int64_t pos = v->pos;
        uint32_t frac = 0;
        int32_t made = 0;
        for (int c = 0; c < 2; c++)  // both channels from the same start
            made = fn(*v, v->channels == 2 ? c : 0, s, m->outputs[c] + off, left, &pos, &frac);
        v->pos = pos;
        v->pos_frac = (int32_t)frac;
        off += made;
        left -= made;
    }
    if (!add && left > 0)
        for (int c = 0; c < 2; c++) memset(m->outputs[c] + off, 0, (size_t)left * sizeof(float));
}

static int64_t vplayer_render(uint32_t mod, msynth_net* net) {
    vplayer_data* d = data_of(mod, net);
    if (d->pause) return MSYNTH_RENDER_NOTHING;
    msynth_module* m = &net->mods[mod];
    d->no_active_voices = 1;
    bool written = false;
    int count = polyphony(d);
    for (int i = 0; i < count; i++) {
        vplayer_voice* v = &d->slots[i];
        if (!v->playing) continue;
        d->current_slot = i;
        d->no_active_voices = 0;
        voice_step s;
        float volume = (float)d->volume * (1.0f / 65536.0f);
        s.gain = (float)((double)volume * (double)v->velocity) * (1.0f / 32768.0f);
        if (d->file_speed) {
            uint64_t step = ((uint64_t)v->rate << 16) / (uint64_t)std::max(net->sample_rate, 1);
            s.whole = (uint32_t)(step >> 16);
            s.frac = (uint32_t)(step & 0xFFFF);
        } else {
            s.whole = (uint32_t)v->delta;
            s.frac = (uint32_t)v->delta_frac;
        }
        render_voice(d, v, s, written, m);
        written = true;
    }
    return written ? MSYNTH_RENDER_SIGNAL : MSYNTH_RENDER_NOTHING;
}

// [SECTION] Handler

int64_t msynth_vorbis_player(int32_t mod_num, msynth_event* evt, msynth_net* net) {
    uint32_t mod = (uint32_t)mod_num;
    switch (evt->command) {
    case MSYNTH_CMD_GET_DATA_SIZE:     return sizeof(vplayer_data);
    case MSYNTH_CMD_GET_INFO:
        return (int64_t)module_info_text(
            "OGG Vorbis player. Vorbis is a patent-free and open-source audio coding format. Better than MP3.",
            "Vorbis player - проигрыватель файлов в формате OGG Vorbis (открытый аналог MP3). Файл "
            "сохраняется в памяти модуля, повторная загрузка с диска не производится.");
    case MSYNTH_CMD_INIT:              return vplayer_init(mod, net);
    case MSYNTH_CMD_SETUP_FINISHED:    return vplayer_setup_finished(mod, net);
    case MSYNTH_CMD_CLEAN:
    case MSYNTH_CMD_ALL_NOTES_OFF:     return vplayer_clean(mod, net);
    case MSYNTH_CMD_RENDER:            return vplayer_render(mod, net);
    case MSYNTH_CMD_NOTE_ON:           return vplayer_note_on(mod, evt, net);
    case MSYNTH_CMD_SET_PITCH:
    case MSYNTH_CMD_SET_VELOCITY:
    case MSYNTH_CMD_SET_PHASE_SAMPLES:
    case MSYNTH_CMD_SET_PHASE:
    case MSYNTH_CMD_NOTE_OFF:          return vplayer_voice_event(mod, evt, net);
    case MSYNTH_CMD_SET_GLOBAL_CTL:
        if (evt->ctl.num != VPLAYER_PAUSE_CTL) return 0;
        data_of(mod, net)->pause = evt->ctl.val;
        return 1;
    case MSYNTH_CMD_CLOSE:             return vplayer_close(mod, net);
    default:                           return msynth_type_answer(TYPE_SLOT, evt);
    }
}

// [SECTION] File queries and loading

int64_t vplayer_get_length(uint32_t mod_num, msynth_net* net) {
    msynth_module* m = msynth_get_module(mod_num, net);
    if (!m || !m->data) return 0;
    vplayer_data* d = (vplayer_data*)m->data;
    OggVorbis_File vf;
    if (open_query(d, &vf) != 0) return 0;
    int64_t frames = ov_pcm_total(&vf, -1);
    ov_clear(&vf);
    return std::max<int64_t>(frames, 0);
}

void vplayer_set_base_note(uint32_t mod_num, msynth_net* net) {
    msynth_module* m = msynth_get_module(mod_num, net);
    if (!m || !m->data) return;
    vplayer_data* d = (vplayer_data*)m->data;
    if (!d->file_data) return;
    OggVorbis_File vf;
    d->file_rate = 1;
    if (open_query(d, &vf) == 0) {
        vorbis_info* info = ov_info(&vf, -1);
        if (info && info->rate > 0) d->file_rate = (int32_t)info->rate;
        ov_clear(&vf);
    }
    d->base_step = synth_pitch_nearest_step(d->file_rate);
}

int32_t vplayer_get_base_note(uint32_t mod_num, msynth_net* net) {
    msynth_module* m = msynth_get_module(mod_num, net);
    if (!m || !m->data || !((vplayer_data*)m->data)->file_data) return 0;
    vplayer_data* d = (vplayer_data*)m->data;
    // Transpose is a controller the audio thread may store while the panel asks.
    return synth_pitch_base_note(d->base_step, 0, m->relnote, m->finetune) - module_panel_read(d->transpose) + 128;
}

// Reads a whole file into a new block (*block); 0 or a VPLAYER_LOAD_ code.
static int read_file(const char* path, uint8_t** block, uint64_t* size) {
    *block = nullptr;
    *size = path ? kfs_get_file_size(path) : 0;
    if (*size == 0) return VPLAYER_LOAD_NO_FILE;
    kfs_fd f = kfs_open(path, "rb");
    if (!f) return VPLAYER_LOAD_NO_FILE;
    int err = 0;
    *block = (uint8_t*)kmem_new(*size, "vplayer_load_file");
    if (!*block) err = VPLAYER_LOAD_MEMORY;
    else if (kfs_read(*block, 1, *size, f) != *size) err = VPLAYER_LOAD_NO_FILE;
    kfs_close(f);
    return err;
}

// 0 when Tremor opens the block as a stream of one or two channels.
static int check_stream(const uint8_t* data, uint64_t size) {
    mem_source src = {data, size, 0};
    OggVorbis_File vf;
    if (ov_open_callbacks(&src, &vf, nullptr, 0, {src_read, src_seek, src_close, src_tell}) != 0)
        return VPLAYER_LOAD_NOT_OGG;
    vorbis_info* info = ov_info(&vf, -1);
    int err = info && info->channels >= 1 && info->channels <= 2 ? 0 : VPLAYER_LOAD_CHANNELS;
    ov_clear(&vf);
    return err;
}

// Under the module's mutex: the new file replaces the old one and every decoder closes.
static int install_file(uint32_t mod, uint8_t* block, uint64_t size, msynth_net* net) {
    vplayer_data* d = data_of(mod, net);
    for (int s = 0; s < VPLAYER_SLOTS; s++) close_decoder(d, s);
    d->no_active_voices = 1;
    msynth_chunk chunk = {block, 0, 0};
    msynth_new_chunk(mod, 0, &chunk, net);
    if (msynth_get_chunk(mod, 0, net) != block) {  // the chunk could not be stored; block freed
        d->file_data = (const uint8_t*)msynth_get_chunk(mod, 0, net);
        return VPLAYER_LOAD_MEMORY;
    }
    d->file_data = block;
    d->file_size = size;
    d->length_frames = vplayer_get_length(mod, net);
    vplayer_set_base_note(mod, net);
    // C5 plays the file at its own speed.
    d->finetune = ((-d->base_step) & 63) * 2;
    d->transpose = (SYNTH_PITCH_STEPS - d->base_step) / 64 + 68;
    module_bump_change(&net->mods[mod]);
    return 0;
}

int vplayer_load_file(uint32_t mod_num, const char* path, msynth_net* net) {
    msynth_module* m = msynth_get_module(mod_num, net);
    if (!m || !m->data || !(m->flags & MSYNTH_FLAG_MUTEX)) return VPLAYER_LOAD_NO_MODULE;
    uint64_t size = 0;
    uint8_t* block = nullptr;
    int err = read_file(path, &block, &size);
    if (err == 0) err = check_stream(block, size);
    if (err == 0) {
        kmutex* mutex = msynth_get_module_mutex(mod_num, net);
        int lock = mutex ? kmutex_lock(mutex) : -1;
        if (lock != 0) {
            klog_printf("load ogg: mutex lock error %d\n", lock);
            err = VPLAYER_LOAD_LOCK;
        } else {
            err = install_file(mod_num, block, size, net);
            block = nullptr;  // the chunk's now (or freed by the net)
            kmutex_unlock(mutex);
        }
    }
    kmem_free(block);
    if (err) klog_printf("vplayer_load_file() error %d: %s\n", err, path ? path : "");
    return err;
}

// [SECTION] Panel

int vplayer_load_handler(void* user_data, wm_window* button, window_manager* wm) {
    const vplayer_window_data* g = (const vplayer_window_data*)user_data;
    if (!g || !g->data || !button->parent) return 0;
    // The file dialog runs its own event loop: the panel or the module may go meanwhile.
    module_panel_ref kept = module_panel_keep(button->parent, (uint32_t)g->mod_num, g->net);
    const char* path = fdialog(msynth_get_text(320), "ogg", ".vplayer_f", nullptr, FDIALOG_FLAG_MUST_EXIST, wm);
    if (!path || !module_panel_kept(&kept)) return 0;
    if (vplayer_load_file(kept.mod_num, path, kept.net) != 0) {
        edialog(brenix_get_string(437), path, wm);  // "Can't load", with the log's reason
        return 0;
    }
    msynth_count_change((int32_t)kept.mod_num, kept.net);
    if (module_panel_kept(&kept)) draw_window(kept.win, wm);
    return 0;
}

static int vplayer_window_draw(wm_window* win, const vplayer_window_data* g, window_manager* wm) {
    const vplayer_data* d = g->data;
    if (!d || !d->file_data) return 0;  // the window manager fills the window with its colour
    wbd_lock(win);
    draw_frect(0, 0, win->xsize, win->ysize, win->color, wm);
    char note[3];
    synth_pitch_note_name(vplayer_get_base_note((uint32_t)g->mod_num, g->net), note);
    int64_t secs = d->file_rate > 0 ? d->length_frames / d->file_rate : 0;
    char text[256];
    snprintf(text, sizeof(text), "%s: %s\n%d %s\n%llu %s\n%02lld:%02lld\n", msynth_get_text(297), note,
             d->file_rate, wm_get_string(43), (unsigned long long)d->file_size, wm_get_string(47),
             (long long)(secs / 60), (long long)(secs % 60));
    wm->draw_color = wm->color2;
    draw_string(text, 0, wm->ui_margin + wm->control_size, wm);
    wbd_draw(wm);
    wbd_unlock(wm);
    return 1;
}

static int vplayer_window_create(wm_window* win, vplayer_window_data* g, window_manager* wm) {
    g->data = nullptr;
    g->mod_num = -1;
    g->net = (msynth_net*)win->host;
    wm_window* b = new_window(wm_get_string(11), 0, 0, 1, 1, wm->button_color, win, button_handler, wm);
    g->load = b;
    if (!b) return 1;
    set_action_handler(b, vplayer_load_handler, g, wm);
    set_window_controller(b, 0, wm, 0, WCTL_END);
    set_window_controller(b, 1, wm, 0, WCTL_END);
    set_window_controller(b, 2, wm, wm->button_xsize, WCTL_END);
    set_window_controller(b, 3, wm, wm->control_size, WCTL_END);
    return 1;
}

int vplayer_window_handler(wm_event* evt, window_manager* wm) {
    if (evt->type == WM_EVT_GET_DATA_SIZE) return (int)sizeof(vplayer_window_data);
    wm_window* win = evt->window;
    vplayer_window_data* g = win ? (vplayer_window_data*)win->data : nullptr;
    if (!g) return widget_no_data(evt, wm);
    switch (evt->type) {
    case WM_EVT_AFTER_CREATE: return vplayer_window_create(win, g, wm);
    case WM_EVT_DRAW:         return vplayer_window_draw(win, g, wm);
    case WM_EVT_BEFORE_CLOSE: return 1;
    default:                  return module_panel_pointer_event(evt) ? 1 : 0;
    }
}
