// modules/control/multisynth.cpp: MultiSynth. Each incoming event is passed on under an id of this
// module: notes with the pitch moved by Transpose, Finetune and Random pitch and the
// velocity shaped by Velocity, Random velocity, curve 1 (by note) and curve 2 (by velocity),
// each receiver's own tuning cancelled. 64 note slots remember the notes, so later pitch
// and velocity changes, Trigger and the missed note-offs know them.
// Shared conventions: module_common.h; type answers: msynth/msynth_types.cpp (slot 35).
#include "modules/control/multisynth.h"

#include <algorithm>
#include <cstring>

#include "base/ktime.h"
#include "base/small_math.h"
#include "modules/module_common.h"
#include "modules/module_panel.h"
#include "modules/module_text.h"
#include "msynth/msynth_dsp.h"
#include "msynth/msynth_types.h"
#include "wm/wm.h"

constexpr uint32_t TYPE_SLOT = 35;
constexpr int32_t  C5 = 0x3C00;
constexpr uint32_t STATIC_C5_NEW = 0x0108FFFF;  // later projects send the static note itself
constexpr uint32_t PITCH_CAP_OLD = 0x0107FFFF;  // projects up to this cap the pitch at 0x7800

static multisynth_data* data_of(uint32_t mod, msynth_net* net) {
    return (multisynth_data*)net->mods[mod].data;
}

// Options are off until MSYNTH_CMD_SETUP_FINISHED makes their chunk.
static uint8_t option(const multisynth_data* d, uint32_t byte) {
    return d->opt ? d->opt[byte] : 0;
}

// Chunk num when it holds at least points bytes, else NULL (not set up yet).
static uint8_t* curve_chunk(uint32_t mod, uint32_t num, int points, msynth_net* net) {
    return (uint8_t*)module_sized_chunk(mod, num, (uint64_t)points, net);
}

static void default_curve1(uint8_t* c) { memset(c, 255, MULTISYNTH_CURVE1_POINTS); }

static void default_curve2(uint8_t* c) {
    for (int v = 0; v < MULTISYNTH_CURVE2_POINTS - 1; v++) c[v] = (uint8_t)v;
    c[MULTISYNTH_CURVE2_POINTS - 1] = 255;
}

static void free_notes(multisynth_data* d) {
    for (int s = 0; s < MULTISYNTH_NOTES; s++) {
        d->note_id[s] = -1;
        d->note_pitch[s] = 0;
    }
    d->notes_num = 0;
}

static void free_note(multisynth_data* d, int s) {
    d->note_id[s] = -1;
    while (d->notes_num > 0 && d->note_id[d->notes_num - 1] == -1) d->notes_num--;
}

static int held_slot(const multisynth_data* d, int32_t id) {
    for (int s = 0; s < d->notes_num; s++)
        if (d->note_id[s] == id) return s;
    return -1;
}

static int free_slot(const multisynth_data* d) {
    for (int s = 0; s < MULTISYNTH_NOTES; s++)
        if (d->note_id[s] == -1) return s;
    return -1;
}

static uint32_t rnd(multisynth_data* d) { return pseudo_random_with_seed(&d->seed); }

// A random pitch offset within +-"Random pitch".
static int64_t random_pitch(multisynth_data* d) {
    return ((int64_t)(rnd(d) & 0x1FFF) - 4096) * d->ctl[MULTISYNTH_RANDOM_PITCH] / 4096;
}

static int64_t multisynth_init(uint32_t mod, msynth_net* net) {
    multisynth_data* d = data_of(mod, net);
    const module_ctl_row rows[MULTISYNTH_CTLS] = {
        {75, "", 0, 256, 128, MSYNTH_CTL_DIRECT, 128, 0},     // Transpose
        {199, "", 0, 4096, 0, MSYNTH_CTL_SCALED, 4096, 1},    // Random pitch
        {200, "", 0, 256, 256, MSYNTH_CTL_SCALED, 256, 0},    // Velocity
        {201, "", 0, 512, 256, MSYNTH_CTL_SCALED, 256, 0},    // Finetune
        {202, "", 0, 32768, 0, MSYNTH_CTL_SCALED, 32768, 1},  // Random phase
        {203, "", 0, 32768, 0, MSYNTH_CTL_SCALED, 32768, 1},  // Random velocity
        {204, "", 0, 32768, 0, MSYNTH_CTL_SCALED, 32768, 0},  // Phase
        {198, "", 0, 256, 256, MSYNTH_CTL_SCALED, 256, 0},    // Curve2 influence
    };
    module_register_ctls(mod, rows, MULTISYNTH_CTLS, d->ctl, net);
    msynth_set_ctl_show_offset(mod, MULTISYNTH_TRANSPOSE, -128, net);
    msynth_set_ctl_show_offset(mod, MULTISYNTH_FINETUNE, -256, net);
    d = data_of(mod, net);
    d->seed = mod * 33 + ktime_get_ms();
    d->opt = nullptr;
    free_notes(d);
    net->mods[mod].gui_window = module_panel_new(mod, "MultiSynth GUI", multisynth_gui_handler, &d->wm, net);
    return 1;
}

static int64_t multisynth_setup_finished(uint32_t mod, msynth_net* net) {
    // Chunks of another size from a damaged file are grown, so every point is there.
    int created = 0;
    uint8_t* c1 = (uint8_t*)msynth_get_or_new_chunk(mod, 0, MULTISYNTH_CURVE1_POINTS, &created, 0, net);
    if (c1 && created) default_curve1(c1);
    created = 0;
    uint8_t* c2 = (uint8_t*)msynth_get_or_new_chunk(mod, 2, MULTISYNTH_CURVE2_POINTS, &created, 0, net);
    if (c2 && created) default_curve2(c2);
    data_of(mod, net)->opt =
        (uint8_t*)msynth_get_or_new_chunk(mod, 1, MULTISYNTH_OPTIONS_SIZE, nullptr, 0, net);
    return 1;
}

// e to every linked module; a pitched event gets pitch with each receiver's tuning taken off.
static void send_all(uint32_t mod, msynth_event* e, int64_t pitch, bool pitched, msynth_net* net) {
    bool capped = net->base_version <= PITCH_CAP_OLD;
    for (int32_t s = 0; s < net->mods[mod].output_links_num; s++) {
        int32_t r = module_output_target(mod, s, net);
        if (r < 0) continue;
        if (pitched) {
            const msynth_module* dst = &net->mods[r];
            int64_t p = pitch - dst->finetune - (int64_t)dst->relnote * 256;
            if (capped && p > 0x77FF) p = 0x7800;
            e->note.pitch = (int32_t)std::clamp<int64_t>(p, INT32_MIN, INT32_MAX);
        }
        msynth_add_event((uint32_t)r, e, net);
    }
}

// Phase events of a new note: "Phase" plus a random part, new for each receiver.
static void send_phases(uint32_t mod, const msynth_event* note, msynth_net* net) {
    multisynth_data* d = data_of(mod, net);
    msynth_event e;
    memset(&e, 0, sizeof(e));
    e.command = MSYNTH_CMD_SET_PHASE;
    e.id = note->id;
    e.offset = note->offset;
    for (int32_t s = 0; s < net->mods[mod].output_links_num; s++) {
        int32_t r = module_output_target(mod, s, net);
        if (r < 0) continue;
        int64_t random = ((int64_t)rnd(d) * d->ctl[MULTISYNTH_RANDOM_PHASE]) >> 15;
        e.i.val = (int32_t)(random + d->ctl[MULTISYNTH_PHASE]);
        msynth_add_event((uint32_t)r, &e, net);
    }
}

// The velocity after "Velocity", "Random velocity" and curve 1 at pitch x.
static int64_t shaped_velocity(uint32_t mod, multisynth_data* d, int64_t in, int64_t x, msynth_net* net) {
    int64_t v = in * d->ctl[MULTISYNTH_VELOCITY] / 256;
    if (d->ctl[MULTISYNTH_RANDOM_VELOCITY])
        v = (v * (32768 - (((int64_t)rnd(d) * d->ctl[MULTISYNTH_RANDOM_VELOCITY]) >> 15))) >> 15;
    int64_t dist = 30720 - x;
    int n = dist < -255 ? 0 : dist > 0x7FFF ? 127 : (int)(dist / 256);
    const uint8_t* c1 = curve_chunk(mod, 0, MULTISYNTH_CURVE1_POINTS, net);
    int64_t f = c1 ? c1[n] : 255;
    return f != 255 ? v * f / 255 : v;
}

// Curve 2 mixed in by its influence.
static int64_t curve2_velocity(uint32_t mod, const multisynth_data* d, int64_t v, msynth_net* net) {
    int64_t k = d->ctl[MULTISYNTH_CURVE2];
    if (!k) return v;
    const uint8_t* c2 = curve_chunk(mod, 2, MULTISYNTH_CURVE2_POINTS, net);
    int64_t idx = std::clamp<int64_t>(v, 0, MULTISYNTH_CURVE2_POINTS - 1);
    int64_t point = c2 ? c2[idx] : std::min<int64_t>(idx, 255);
    int64_t w = (point * k + (256 - k) * v) >> 8;
    return w > 254 ? 256 : w;
}

// NOTE_ON, SET_PITCH, SET_VELOCITY.
static int64_t multisynth_note(uint32_t mod, const msynth_event* in, msynth_net* net) {
    multisynth_data* d = data_of(mod, net);
    const int32_t* c = d->ctl;
    uint32_t version = net->base_version;
    bool note_on = in->command == MSYNTH_CMD_NOTE_ON;
    msynth_event e = *in;
    e.id = module_event_id(in->id, mod);
    // Velocities are 0..256; more would read past the end of curve 2.
    int64_t in_vel = std::min<int64_t>(in->note.velocity, 256);

    int slot = held_slot(d, e.id);
    bool held = slot >= 0;
    if (!held) slot = free_slot(d);
    if (note_on && held && option(d, MULTISYNTH_OPT_NOTE_OFFS)) {
        msynth_event off = e;
        off.command = MSYNTH_CMD_NOTE_OFF;
        send_all(mod, &off, 0, false, net);
    }

    int64_t x;
    if (in->command == MSYNTH_CMD_SET_VELOCITY) {
        x = slot >= 0 ? d->note_pitch[slot] : 0;
    } else {
        bool static_old = option(d, MULTISYNTH_OPT_STATIC_NOTE) && version <= STATIC_C5_NEW;
        int64_t base = static_old ? C5 : in->note.pitch;
        x = base - (c[MULTISYNTH_FINETUNE] - 256) - (int64_t)(c[MULTISYNTH_TRANSPOSE] - 128) * 256;
        if (version == 0x01070000) x -= net->mods[mod].finetune;
        if (c[MULTISYNTH_RANDOM_PITCH]) x += random_pitch(d);
    }
    int64_t v = shaped_velocity(mod, d, in_vel, x, net);
    int64_t w = curve2_velocity(mod, d, v, net);
    e.note.velocity = (uint16_t)w;

    bool released = false;
    if (note_on && option(d, MULTISYNTH_OPT_TRIGGER)) {
        for (int s = 0; s < d->notes_num && !released; s++) {
            if (d->note_id[s] == -1 || d->note_pitch[s] != x) continue;
            e.command = MSYNTH_CMD_NOTE_OFF;
            e.id = d->note_id[s];
            free_note(d, s);
            released = true;
        }
    }
    if (!released && slot >= 0) {
        d->note_id[slot] = e.id;
        d->note_pitch[slot] = (int32_t)std::clamp<int64_t>(x, INT32_MIN, INT32_MAX);
        d->note_vel[slot] = (int16_t)v;
        d->notes_num = std::max(d->notes_num, slot + 1);
    }
    module_bump_change(&net->mods[mod]);

    if (option(d, MULTISYNTH_OPT_STATIC_NOTE) && version > STATIC_C5_NEW) {
        x = 0x3D00 - c[MULTISYNTH_FINETUNE] - (int64_t)(c[MULTISYNTH_TRANSPOSE] - 128) * 256;
        if (c[MULTISYNTH_RANDOM_PITCH]) x += random_pitch(d);
    }
    if (option(d, MULTISYNTH_OPT_IGNORE_ZERO) && w == 0) return 1;
    send_all(mod, &e, x, true, net);
    bool phase = c[MULTISYNTH_RANDOM_PHASE] || c[MULTISYNTH_PHASE];
    if (note_on && !released && phase) send_phases(mod, &e, net);
    return 1;
}

static int64_t multisynth_phase(uint32_t mod, const msynth_event* in, msynth_net* net) {
    multisynth_data* d = data_of(mod, net);
    msynth_event e = *in;
    e.id = module_event_id(in->id, mod);
    if (in->command == MSYNTH_CMD_SET_PHASE)
        e.i.val = (int32_t)std::min<int64_t>((int64_t)d->ctl[MULTISYNTH_PHASE] + in->i.val, 0x8000);
    send_all(mod, &e, 0, false, net);
    return 1;
}

// NOTE_OFF, ALL_NOTES_OFF.
static int64_t multisynth_note_off(uint32_t mod, const msynth_event* in, msynth_net* net) {
    multisynth_data* d = data_of(mod, net);
    msynth_event e = *in;
    e.id = module_event_id(in->id, mod);
    if (in->command == MSYNTH_CMD_NOTE_OFF) {
        if (option(d, MULTISYNTH_OPT_TRIGGER)) return 1;
        int s = held_slot(d, e.id);
        if (s >= 0) free_note(d, s);
    } else {
        for (int s = 0; s < d->notes_num; s++) d->note_id[s] = -1;
        d->notes_num = 0;
    }
    module_bump_change(&net->mods[mod]);
    send_all(mod, &e, 0, false, net);
    return 1;
}

// Curve 0 (curve 1, 128 points) or 1 (curve 2, 257 points) and the caller's floats 0..1.
static int64_t multisynth_curve_io(uint32_t mod, const msynth_event* evt, msynth_net* net) {
    if (evt->id != 0 && evt->id != 1) return 0;
    int points = evt->id == 0 ? MULTISYNTH_CURVE1_POINTS : MULTISYNTH_CURVE2_POINTS;
    uint8_t* c = curve_chunk(mod, evt->id == 0 ? 0 : 2, points, net);
    if (!c || !evt->values) return 0;
    int32_t n = evt->offset > 0 ? std::min(evt->offset, points) : points;
    for (int32_t j = 0; j < n; j++) {
        if (evt->command == MSYNTH_CMD_READ_CURVE) evt->values[j] = (float)c[j] / 255.0f;
        else c[j] = (uint8_t)module_clip_to_int(evt->values[j] * 255.0f, 0, 255);
    }
    return n;
}

int64_t msynth_multisynth(int32_t mod_num, msynth_event* evt, msynth_net* net) {
    uint32_t mod = (uint32_t)mod_num;
    switch (evt->command) {
    case MSYNTH_CMD_GET_DATA_SIZE:    return sizeof(multisynth_data);
    case MSYNTH_CMD_GET_INFO:
        return (int64_t)module_info_text(
            "MultiSynth sends the incoming events (note, pitch, phase, velocity) to any number of "
            "connected modules (receivers). It can also modify incoming events.\nVelocity formula: "
            "out=curve2(in*vel*random*curve1(pitch))",
            "MultiSynth отправляет входящие события (нота, высота тона, фаза, громкость) любому "
            "количеству подключенных модулей (приемников). Он также может изменять входящие "
            "события.\nФормула громкости: out=curve2(in*vel*random*curve1(pitch))");
    case MSYNTH_CMD_INIT:             return multisynth_init(mod, net);
    case MSYNTH_CMD_SETUP_FINISHED:   return multisynth_setup_finished(mod, net);
    case MSYNTH_CMD_CLEAN:
        free_notes(data_of(mod, net));
        module_bump_change(&net->mods[mod]);
        return 1;
    case MSYNTH_CMD_NOTE_ON:
    case MSYNTH_CMD_SET_PITCH:
    case MSYNTH_CMD_SET_VELOCITY:     return multisynth_note(mod, evt, net);
    case MSYNTH_CMD_SET_PHASE_SAMPLES:
    case MSYNTH_CMD_SET_PHASE:        return multisynth_phase(mod, evt, net);
    case MSYNTH_CMD_NOTE_OFF:
    case MSYNTH_CMD_ALL_NOTES_OFF:    return multisynth_note_off(mod, evt, net);
    case MSYNTH_CMD_READ_CURVE:
    case MSYNTH_CMD_WRITE_CURVE:      return multisynth_curve_io(mod, evt, net);
    case MSYNTH_CMD_CLOSE: {
        multisynth_data* d = data_of(mod, net);
        d->opt = nullptr;
        module_panel_remove(mod, d->wm, net);
        d->wm = nullptr;
        return 1;
    }
    default:                          return msynth_type_answer(TYPE_SLOT, evt);
    }
}

// [SECTION] Panel commands

uint8_t* multisynth_shown_curve(uint32_t mod_num, int* points, msynth_net* net) {
    msynth_module* m = msynth_get_module(mod_num, net);
    if (!m || !m->data) return nullptr;
    bool second = option((multisynth_data*)m->data, MULTISYNTH_OPT_SHOWN_CURVE) != 0;
    int n = second ? MULTISYNTH_CURVE2_POINTS : MULTISYNTH_CURVE1_POINTS;
    if (points) *points = n;
    return curve_chunk(mod_num, second ? 2 : 0, n, net);
}

void multisynth_choose_option(uint32_t mod_num, int item, msynth_net* net) {
    msynth_module* m = msynth_get_module(mod_num, net);
    uint8_t* opt = m && m->data ? ((multisynth_data*)m->data)->opt : nullptr;
    static constexpr uint32_t flips[] = {MULTISYNTH_OPT_STATIC_NOTE, MULTISYNTH_OPT_IGNORE_ZERO,
                                         MULTISYNTH_OPT_TRIGGER, MULTISYNTH_OPT_NOTE_OFFS};
    if (!opt) return;
    if (item >= 0 && item < 4) opt[flips[item]] ^= 1;
    else if (item == 4 || item == 5) opt[MULTISYNTH_OPT_SHOWN_CURVE] = (uint8_t)(item - 4);
}

void multisynth_curve_stroke(uint32_t mod_num, int a_point, int a_value, int point, int value,
                             msynth_net* net) {
    int n = 0;
    uint8_t* c = multisynth_shown_curve(mod_num, &n, net);
    if (!c) return;
    auto p = [n](int j) { return std::clamp(j, 0, n - 1); };
    auto v = [](int x) { return std::clamp(x, 0, 255); };
    module_curve_line(c, p(a_point), v(a_value), p(point), v(value));
}

void multisynth_curve_reset(uint32_t mod_num, msynth_net* net) {
    int n = 0;
    uint8_t* c = multisynth_shown_curve(mod_num, &n, net);
    if (!c) return;
    if (n == MULTISYNTH_CURVE1_POINTS) default_curve1(c);
    else default_curve2(c);
}

void multisynth_curve_smooth(uint32_t mod_num, msynth_net* net) {
    int n = 0;
    uint8_t* c = multisynth_shown_curve(mod_num, &n, net);
    if (c) module_curve_smooth(c, n);
}

int multisynth_curve_load(uint32_t mod_num, const char* path, msynth_net* net) {
    int n = 0;
    uint8_t* c = multisynth_shown_curve(mod_num, &n, net);
    return c ? module_curve_load(path, c, (uint32_t)n) : -1;
}

int multisynth_curve_save(uint32_t mod_num, const char* path, msynth_net* net) {
    int n = 0;
    const uint8_t* c = multisynth_shown_curve(mod_num, &n, net);
    return c ? module_curve_save(path, c, (uint32_t)n) : -1;
}

// Points a..b of curve num (size points), in either order, take value.
static int set_range(uint32_t mod, uint32_t num, int points, int a, int b, int value, msynth_net* net) {
    uint8_t* c = curve_chunk(mod, num, points, net);
    if (!c || a < 0 || b < 0) return -1;
    a = std::min(a, points - 1);
    b = std::min(b, points - 1);
    if (a > b) std::swap(a, b);
    memset(c + a, std::clamp(value, 0, 255), (size_t)(b - a + 1));
    return 0;
}

int multisynth_set_notes(uint32_t mod_num, const char* start, const char* end, int value,
                         msynth_net* net) {
    return set_range(mod_num, 0, MULTISYNTH_CURVE1_POINTS, msynth_parse_note_name(start),
                     msynth_parse_note_name(end), value, net);
}

int multisynth_set_velocities(uint32_t mod_num, int start, int end, int value, msynth_net* net) {
    return set_range(mod_num, 2, MULTISYNTH_CURVE2_POINTS, start, end, value, net);
}

// Until windows exist the panel only sizes its data and keeps pointer and touch events to
// itself; the curve drawing, the buttons and the "Set" dialog come with the widgets.
int multisynth_gui_handler(wm_event* evt, window_manager*) {
    if (evt->type == WM_EVT_GET_DATA_SIZE) return (int)sizeof(multisynth_gui_data);
    return module_panel_pointer_event(evt) ? 1 : 0;
}
