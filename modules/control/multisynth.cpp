// modules/control/multisynth.cpp: MultiSynth. Each incoming event is passed on under an id of this
// module: notes with the pitch moved by Transpose, Finetune and Random pitch and the
// velocity shaped by Velocity, Random velocity, curve 1 (by note) and curve 2 (by velocity),
// each receiver's own tuning cancelled. 64 note slots remember the notes, so later pitch
// and velocity changes, Trigger and the missed note-offs know them.
// Shared conventions: module_common.h; type answers: msynth/msynth_types.cpp (slot 35).
#include "modules/control/multisynth.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/ktime.h"
#include "base/small_math.h"
#include "modules/module_common.h"
#include "modules/module_panel.h"
#include "modules/module_text.h"
#include "msynth/msynth_dsp.h"
#include "msynth/msynth_types.h"
#include "app/brenix_text.h"
#include "base/kmem.h"
#include "widgets/button.h"
#include "widgets/dialog.h"
#include "widgets/dialog_item.h"
#include "widgets/fdialog.h"
#include "widgets/widget.h"
#include "widgets/wm_string.h"
#include "wm/wm.h"
#include "wm/wm_draw.h"
#include "wm/wm_font.h"
#include "wm/wm_window.h"

constexpr uint32_t TYPE_SLOT = 35;
constexpr int32_t  C5 = 0x3C00;
// Compared with net->base_version: at or below it, the static note option replaces the incoming
// pitch with C5 before shaping; above it, the pitch sent out is recomputed after the note slot has
// been stored.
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

// All 255: shaped_velocity treats a point of 255 as a factor of exactly 1, so the default curve 1
// leaves every velocity unchanged.
static void default_curve1(uint8_t* c) { memset(c, 255, MULTISYNTH_CURVE1_POINTS); }

// Identity for points 0..255 and 255 at point 256. Because curve2_velocity turns any result above
// 254 into 256, the top of the default curve still gives full velocity: v 256 reads 255, which
// becomes 256.
static void default_curve2(uint8_t* c) {
    for (int v = 0; v < MULTISYNTH_CURVE2_POINTS - 1; v++) c[v] = (uint8_t)v;
    c[MULTISYNTH_CURVE2_POINTS - 1] = 255;
}

// Clears all slots, not just the first notes_num, and zeroes their pitches, so held_slot and
// free_slot start from an empty table.
static void free_notes(multisynth_data* d) {
    for (int s = 0; s < MULTISYNTH_NOTES; s++) {
        module_panel_write(d->note_id[s], -1);
        module_panel_write(d->note_pitch[s], 0);
    }
    module_panel_write(d->notes_num, 0);
}

// Frees slot s and then lowers notes_num past any trailing free slots, so held_slot's scan ends at
// the last used slot. A free slot in the middle keeps the count: with slots 0..2 used, freeing 2
// leaves 2, but freeing 1 leaves 3.
static void free_note(multisynth_data* d, int s) {
    module_panel_write(d->note_id[s], -1);
    int n = d->notes_num;
    while (n > 0 && d->note_id[n - 1] == -1) n--;
    module_panel_write(d->notes_num, n);
}

// Scans only the first notes_num slots. Every used slot lies below that count, because
// multisynth_note raises it and free_note lowers it only past free slots. Returns -1 when id is
// not held.
static int held_slot(const multisynth_data* d, int32_t id) {
    for (int s = 0; s < d->notes_num; s++)
        if (d->note_id[s] == id) return s;
    return -1;
}

// Scans every slot, so a gap below notes_num is reused first. Returns -1 when all slots are in
// use; such a note is still passed on but not remembered.
static int free_slot(const multisynth_data* d) {
    for (int s = 0; s < MULTISYNTH_NOTES; s++)
        if (d->note_id[s] == -1) return s;
    return -1;
}

// Advances the module's own seed, so every call changes what later notes and phases draw.
static uint32_t rnd(multisynth_data* d) { return pseudo_random_with_seed(&d->seed); }

// A random pitch offset within +-"Random pitch".
static int64_t random_pitch(multisynth_data* d) {
    // The low 13 bits give 0..8191, and subtracting 4096 gives -4096..4095, which is then scaled
    // by the controller over 4096. With Random pitch 1024 the offset is -1024..1023, truncated
    // toward zero.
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
    // Transpose 128 and Finetune 256 are the neutral values that multisynth_note subtracts, so the
    // shown values read 0 at rest.
    msynth_set_ctl_show_offset(mod, MULTISYNTH_TRANSPOSE, -128, net);
    msynth_set_ctl_show_offset(mod, MULTISYNTH_FINETUNE, -256, net);
    // d is read again from net->mods after the registration calls, so the code below does not
    // depend on the earlier pointer.
    d = data_of(mod, net);
    // Mixing in the module number gives modules created in the same millisecond different seeds.
    d->seed = mod * 33 + ktime_get_ms();
    // option() reads every flag as 0 until MSYNTH_CMD_SETUP_FINISHED sets this pointer.
    d->opt = nullptr;
    free_notes(d);
    wm_window* win = module_panel_new(mod, "MultiSynth GUI", multisynth_gui_handler, &d->wm, net);
    net->mods[mod].gui_window = win;
    // The panel is linked to this module only when the window and its data exist. Otherwise
    // mod_num stays at the -1 set by multisynth_gui_create, and panel_ready turns down every panel
    // command.
    if (win && win->data) {
        multisynth_gui_data* g = (multisynth_gui_data*)win->data;
        g->data = d;
        g->mod_num = (int32_t)mod;
        net->mods[mod].gui_height = g->height;
    }
    return 1;
}

static int64_t multisynth_setup_finished(uint32_t mod, msynth_net* net) {
    // Chunks of another size from a damaged file are grown, so every point is there.
    int created = 0;
    // Only a newly created chunk gets the default curve, so a curve loaded with the project is
    // kept.
    uint8_t* c1 = (uint8_t*)msynth_get_or_new_chunk(mod, 0, MULTISYNTH_CURVE1_POINTS, &created, 0, net);
    if (c1 && created) default_curve1(c1);
    created = 0;
    uint8_t* c2 = (uint8_t*)msynth_get_or_new_chunk(mod, 2, MULTISYNTH_CURVE2_POINTS, &created, 0, net);
    if (c2 && created) default_curve2(c2);
    // Chunk 1 holds the option bytes. From here on option() reads them, until MSYNTH_CMD_CLOSE
    // clears the pointer again.
    data_of(mod, net)->opt =
        (uint8_t*)msynth_get_or_new_chunk(mod, 1, MULTISYNTH_OPTIONS_SIZE, nullptr, 0, net);
    return 1;
}

// e to every linked module; a pitched event gets pitch with each receiver's tuning taken off.
static void send_all(uint32_t mod, msynth_event* e, int64_t pitch, bool pitched, msynth_net* net) {
    // The pitch cap applies only to projects whose base_version is at or below PITCH_CAP_OLD.
    bool capped = net->base_version <= PITCH_CAP_OLD;
    // e is reused for every receiver. Only the pitch is rewritten, and only for pitched events;
    // other events reach every receiver with the fields they arrived with.
    for (int32_t s = 0; s < net->mods[mod].output_links_num; s++) {
        int32_t r = module_output_target(mod, s, net);
        // An output link without a target module is skipped.
        if (r < 0) continue;
        if (pitched) {
            const msynth_module* dst = &net->mods[r];
            // Each receiver's finetune and relnote (256 per semitone) are subtracted. Example:
            // pitch 0x3C00 to a receiver with relnote 2 and finetune 10 gives 0x3C00 - 10 - 512.
            int64_t p = pitch - dst->finetune - (int64_t)dst->relnote * 256;
            // Under the old cap, anything above 0x77FF becomes exactly 0x7800.
            if (capped && p > 0x77FF) p = 0x7800;
            // The sum is computed in 64 bits and clamped so the 32-bit pitch field cannot wrap.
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
    // The phase event carries the note's id and offset, so it goes to the note just sent at the
    // same moment.
    e.id = note->id;
    e.offset = note->offset;
    for (int32_t s = 0; s < net->mods[mod].output_links_num; s++) {
        int32_t r = module_output_target(mod, s, net);
        if (r < 0) continue;
        // The random part is drawn inside the loop, so each receiver gets its own phase.
        int64_t random = ((int64_t)rnd(d) * d->ctl[MULTISYNTH_RANDOM_PHASE]) >> 15;
        e.i.val = (int32_t)(random + d->ctl[MULTISYNTH_PHASE]);
        msynth_add_event((uint32_t)r, &e, net);
    }
}

// The velocity after "Velocity", "Random velocity" and curve 1 at pitch x.
static int64_t shaped_velocity(uint32_t mod, multisynth_data* d, int64_t in, int64_t x, msynth_net* net) {
    // Velocity 256 is x1: an input of 200 with Velocity 128 gives 100.
    int64_t v = in * d->ctl[MULTISYNTH_VELOCITY] / 256;
    if (d->ctl[MULTISYNTH_RANDOM_VELOCITY])
        v = (v * (32768 - (((int64_t)rnd(d) * d->ctl[MULTISYNTH_RANDOM_VELOCITY]) >> 15))) >> 15;
    // dist / 256 picks the curve 1 point. Pitch 30720 reads point 0, and each 256 lower reads one
    // point higher; pitch 0x3C00 gives dist 15360, which reads point 60. A dist below -255 reads
    // point 0 and one above 0x7FFF reads point 127.
    int64_t dist = 30720 - x;
    int n = dist < -255 ? 0 : dist > 0x7FFF ? 127 : (int)(dist / 256);
    const uint8_t* c1 = curve_chunk(mod, 0, MULTISYNTH_CURVE1_POINTS, net);
    // Before setup there is no chunk, and the factor 255 leaves v as it is.
    int64_t f = c1 ? c1[n] : 255;
    // A point of 255 skips the division, so v stays exact. Otherwise the result is v * f / 255: v
    // 200 with f 128 gives 100.
    return f != 255 ? v * f / 255 : v;
}

// Curve 2 mixed in by its influence.
static int64_t curve2_velocity(uint32_t mod, const multisynth_data* d, int64_t v, msynth_net* net) {
    int64_t k = d->ctl[MULTISYNTH_CURVE2];
    // Influence 0 returns v without reading the chunk at all.
    if (!k) return v;
    const uint8_t* c2 = curve_chunk(mod, 2, MULTISYNTH_CURVE2_POINTS, net);
    // v is at most 256 here, because the input velocity is capped at 256 and Velocity is at most
    // 256. The clamp keeps the index inside the 257 points.
    int64_t idx = std::clamp<int64_t>(v, 0, MULTISYNTH_CURVE2_POINTS - 1);
    // With no chunk, the identity capped at 255 matches the default curve 2.
    int64_t point = c2 ? c2[idx] : std::min<int64_t>(idx, 255);
    // A linear mix in 256ths: k 256 takes the curve point alone. Example: v 100, point 200 and k
    // 128 give (25600 + 12800) >> 8 = 150.
    int64_t w = (point * k + (256 - k) * v) >> 8;
    // Results above 254 become 256, so a full curve point reaches full velocity.
    return w > 254 ? 256 : w;
}

// NOTE_ON, SET_PITCH, SET_VELOCITY.
static int64_t multisynth_note(uint32_t mod, const msynth_event* in, msynth_net* net) {
    multisynth_data* d = data_of(mod, net);
    const int32_t* c = d->ctl;
    uint32_t version = net->base_version;
    bool note_on = in->command == MSYNTH_CMD_NOTE_ON;
    msynth_event e = *in;
    // The outgoing id is made from the incoming id and this module's number. held_slot and the
    // trigger search compare against this mapped id.
    e.id = module_event_id(in->id, mod);
    // Velocities are 0..256; more would read past the end of curve 2.
    int64_t in_vel = std::min<int64_t>(in->note.velocity, 256);

    // A held id keeps its slot, so SET_PITCH or a repeated NOTE_ON updates the same note.
    // Otherwise a free slot is taken; slot is -1 when none is left.
    int slot = held_slot(d, e.id);
    bool held = slot >= 0;
    if (!held) slot = free_slot(d);
    // With the note-offs option, a NOTE_ON for an id that is still held first sends that id a
    // note-off. Receivers then end the earlier note before the new one starts.
    if (note_on && held && option(d, MULTISYNTH_OPT_NOTE_OFFS)) {
        msynth_event off = e;
        off.command = MSYNTH_CMD_NOTE_OFF;
        send_all(mod, &off, 0, false, net);
    }

    int64_t x;
    if (in->command == MSYNTH_CMD_SET_VELOCITY) {
        // SET_VELOCITY carries no pitch. The slot's stored pitch picks the curve 1 point, or 0
        // when the note is not held.
        x = slot >= 0 ? d->note_pitch[slot] : 0;
    } else {
        bool static_old = option(d, MULTISYNTH_OPT_STATIC_NOTE) && version <= STATIC_C5_NEW;
        int64_t base = static_old ? C5 : in->note.pitch;
        // Example: pitch 0x3C00 with Transpose 130 and Finetune 256 gives x = 0x3C00 - 512;
        // Finetune moves x by single units.
        x = base - (c[MULTISYNTH_FINETUNE] - 256) - (int64_t)(c[MULTISYNTH_TRANSPOSE] - 128) * 256;
        // Only for this one base_version is the module's own finetune also subtracted.
        if (version == 0x01070000) x -= net->mods[mod].finetune;
        if (c[MULTISYNTH_RANDOM_PITCH]) x += random_pitch(d);
    }
    // The slot stores v, the value before curve 2, which is curve 2's input; the panel marks held
    // notes on curve 2 by it. The receivers get w.
    int64_t v = shaped_velocity(mod, d, in_vel, x, net);
    int64_t w = curve2_velocity(mod, d, v, net);
    e.note.velocity = (uint16_t)w;

    bool released = false;
    // With Trigger, a NOTE_ON at the pitch of a held note becomes a note-off for that held note's
    // id and frees its slot. Only the first match counts, and the new note is neither stored nor
    // given phases.
    if (note_on && option(d, MULTISYNTH_OPT_TRIGGER)) {
        for (int s = 0; s < d->notes_num && !released; s++) {
            if (d->note_id[s] == -1 || d->note_pitch[s] != x) continue;
            e.command = MSYNTH_CMD_NOTE_OFF;
            e.id = d->note_id[s];
            free_note(d, s);
            released = true;
        }
    }
    // A note that found no slot, or that released another note, changes no slot.
    if (!released && slot >= 0) {
        // Relaxed stores: the panel shows the held notes from the main thread.
        module_panel_write(d->note_id[slot], e.id);
        module_panel_write(d->note_pitch[slot], (int32_t)std::clamp<int64_t>(x, INT32_MIN, INT32_MAX));
        module_panel_write(d->note_vel[slot], (int16_t)v);
        // notes_num grows to cover the slot, so held_slot finds it later.
        module_panel_write(d->notes_num, std::max(d->notes_num, slot + 1));
    }
    module_bump_change(&net->mods[mod]);

    // With a newer project the pitch sent is recomputed after the slot already stored the played
    // x, so curve 1 and the panel still follow the played pitch. With Finetune 256 and Transpose
    // 128 it is 0x3D00 - 256 = 0x3C00, which is C5.
    if (option(d, MULTISYNTH_OPT_STATIC_NOTE) && version > STATIC_C5_NEW) {
        x = 0x3D00 - c[MULTISYNTH_FINETUNE] - (int64_t)(c[MULTISYNTH_TRANSPOSE] - 128) * 256;
        if (c[MULTISYNTH_RANDOM_PITCH]) x += random_pitch(d);
    }
    // The ignore-zero check comes after the slot update, so a note shaped to velocity 0 is
    // remembered but nothing is sent.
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
        // With Trigger, note-offs are dropped and nothing is sent. A held note then ends only by a
        // NOTE_ON at its pitch, ALL_NOTES_OFF or MSYNTH_CMD_CLEAN.
        if (option(d, MULTISYNTH_OPT_TRIGGER)) return 1;
        int s = held_slot(d, e.id);
        // A note-off for an id that is not held is still passed on.
        if (s >= 0) free_note(d, s);
    } else {
        // Only the ids below the current count are cleared; the stored pitches stay.
        for (int s = 0; s < d->notes_num; s++) module_panel_write(d->note_id[s], -1);
        module_panel_write(d->notes_num, 0);
    }
    module_bump_change(&net->mods[mod]);
    send_all(mod, &e, 0, false, net);
    return 1;
}

// Curve 0 (curve 1, 128 points) or 1 (curve 2, 257 points) and the caller's floats 0..1.
static int64_t multisynth_curve_io(uint32_t mod, const msynth_event* evt, msynth_net* net) {
    // Curve id 0 is curve 1 (chunk 0) and id 1 is curve 2 (chunk 2); chunk 1 holds the options.
    // Any other id returns 0.
    if (evt->id != 0 && evt->id != 1) return 0;
    int points = evt->id == 0 ? MULTISYNTH_CURVE1_POINTS : MULTISYNTH_CURVE2_POINTS;
    uint8_t* c = curve_chunk(mod, evt->id == 0 ? 0 : 2, points, net);
    if (!c || !evt->values) return 0;
    // A positive offset limits the count to at most the curve's points; 0 or less means the whole
    // curve. The count handled is returned.
    int32_t n = evt->offset > 0 ? std::min(evt->offset, points) : points;
    for (int32_t j = 0; j < n; j++) {
        // A point of 255 reads as 1.0. Writes scale by 255 and clip to 0..255.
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
        // Notes are forgotten without sending note-offs.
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
        // With opt cleared, every option reads 0 again after close.
        d->opt = nullptr;
        module_panel_remove(mod, d->wm, net);
        d->wm = nullptr;
        return 1;
    }
    // Every command not handled above gets the answer for type slot TYPE_SLOT.
    default:                          return msynth_type_answer(TYPE_SLOT, evt);
    }
}

// [SECTION] Panel commands

uint8_t* multisynth_shown_curve(uint32_t mod_num, int* points, msynth_net* net) {
    msynth_module* m = msynth_get_module(mod_num, net);
    // Returns null when the module or its data is missing.
    if (!m || !m->data) return nullptr;
    // The shown-curve option byte chooses the curve: 0 is curve 1 in chunk 0, and any other value
    // is curve 2 in chunk 2.
    bool second = option((multisynth_data*)m->data, MULTISYNTH_OPT_SHOWN_CURVE) != 0;
    int n = second ? MULTISYNTH_CURVE2_POINTS : MULTISYNTH_CURVE1_POINTS;
    // points is set even when the chunk is missing and null is returned.
    if (points) *points = n;
    return curve_chunk(mod_num, second ? 2 : 0, n, net);
}

void multisynth_choose_option(uint32_t mod_num, int item, msynth_net* net) {
    msynth_module* m = msynth_get_module(mod_num, net);
    uint8_t* opt = m && m->data ? ((multisynth_data*)m->data)->opt : nullptr;
    static constexpr uint32_t flips[] = {MULTISYNTH_OPT_STATIC_NOTE, MULTISYNTH_OPT_IGNORE_ZERO,
                                         MULTISYNTH_OPT_TRIGGER, MULTISYNTH_OPT_NOTE_OFFS};
    if (!opt) return;
    // Items 0..3 toggle the four flags in the order the options menu lists them. Items 4 and 5
    // show curve 1 or curve 2.
    if (item >= 0 && item < 4) opt[flips[item]] ^= 1;
    else if (item == 4 || item == 5) opt[MULTISYNTH_OPT_SHOWN_CURVE] = (uint8_t)(item - 4);
    msynth_count_change((int32_t)mod_num, net);  // the options are saved with the module
}

void multisynth_curve_stroke(uint32_t mod_num, int a_point, int a_value, int point, int value,
                             msynth_net* net) {
    int n = 0;
    uint8_t* c = multisynth_shown_curve(mod_num, &n, net);
    if (!c) return;
    // The stroke ends are clamped to the shown curve's points and to byte values before the line
    // is drawn into the chunk.
    auto p = [n](int j) { return std::clamp(j, 0, n - 1); };
    auto v = [](int x) { return std::clamp(x, 0, 255); };
    module_curve_line(c, p(a_point), v(a_value), p(point), v(value));
    msynth_count_change((int32_t)mod_num, net);
}

void multisynth_curve_reset(uint32_t mod_num, msynth_net* net) {
    int n = 0;
    uint8_t* c = multisynth_shown_curve(mod_num, &n, net);
    if (!c) return;
    // The point count tells which curve is shown, so that curve's own default is restored.
    if (n == MULTISYNTH_CURVE1_POINTS) default_curve1(c);
    else default_curve2(c);
    msynth_count_change((int32_t)mod_num, net);
}

void multisynth_curve_smooth(uint32_t mod_num, msynth_net* net) {
    int n = 0;
    uint8_t* c = multisynth_shown_curve(mod_num, &n, net);
    if (!c) return;
    module_curve_smooth(c, n);
    msynth_count_change((int32_t)mod_num, net);
}

int multisynth_curve_load(uint32_t mod_num, const char* path, msynth_net* net) {
    int n = 0;
    uint8_t* c = multisynth_shown_curve(mod_num, &n, net);
    // Returns -1 when no curve is shown. Only a successful load (0) counts as a change.
    int r = c ? module_curve_load(path, c, (uint32_t)n) : -1;
    if (r == 0) msynth_count_change((int32_t)mod_num, net);
    return r;
}

int multisynth_curve_save(uint32_t mod_num, const char* path, msynth_net* net) {
    int n = 0;
    const uint8_t* c = multisynth_shown_curve(mod_num, &n, net);
    return c ? module_curve_save(path, c, (uint32_t)n) : -1;
}

// Points a..b of curve num (size points), in either order, take value.
static int set_range(uint32_t mod, uint32_t num, int points, int a, int b, int value, msynth_net* net) {
    uint8_t* c = curve_chunk(mod, num, points, net);
    // A missing chunk or any negative bound returns -1 without changing the curve.
    if (!c || a < 0 || b < 0) return -1;
    // Bounds above the last point are clamped to it. A velocity bound of 257 from the Set dialog
    // becomes point 256.
    a = std::min(a, points - 1);
    b = std::min(b, points - 1);
    if (a > b) std::swap(a, b);
    // Both ends are included: a = 3, b = 5 sets three points.
    memset(c + a, std::clamp(value, 0, 255), (size_t)(b - a + 1));
    msynth_count_change((int32_t)mod, net);
    return 0;
}

int multisynth_set_notes(uint32_t mod_num, const char* start, const char* end, int value,
                         msynth_net* net) {
    // start and end are note names turned into curve 1 point numbers by msynth_parse_note_name.
    return set_range(mod_num, 0, MULTISYNTH_CURVE1_POINTS, msynth_parse_note_name(start),
                     msynth_parse_note_name(end), value, net);
}

int multisynth_set_velocities(uint32_t mod_num, int start, int end, int value, msynth_net* net) {
    // start and end are curve 2 point numbers.
    return set_range(mod_num, 2, MULTISYNTH_CURVE2_POINTS, start, end, value, net);
}

// [SECTION] Panel

static bool panel_ready(const multisynth_gui_data* g) { return g && g->data && g->mod_num >= 0; }

static int redraw_after(multisynth_gui_data* g, window_manager* wm) {
    draw_window(g->win, wm);
    // Returns 0 like the button handlers that end with it.
    return 0;
}

int multisynth_opt_button_handler(void* user_data, wm_window* button, window_manager* wm) {
    multisynth_gui_data* g = (multisynth_gui_data*)user_data;
    if (!panel_ready(g) || !g->data->opt) return 0;
    const uint8_t* o = g->data->opt;
    opt_menu* menu = opt_menu_new(button);
    if (!menu) return 0;
    static constexpr uint32_t texts[4] = {189, 190, 191, 192};
    static constexpr uint32_t bytes[4] = {MULTISYNTH_OPT_STATIC_NOTE, MULTISYNTH_OPT_IGNORE_ZERO, MULTISYNTH_OPT_TRIGGER,
                                          MULTISYNTH_OPT_NOTE_OFFS};
    // Each flag item shows the current state of its option byte.
    for (int i = 0; i < 4; i++) opt_menu_add_text_item(menu, texts[i], module_panel_read(o[bytes[i]]));
    // The two curve items follow the four flags, so the menu's item numbers match
    // multisynth_choose_option: 0..3 flags and 4..5 curves.
    for (int c = 0; c < 2; c++) {
        char text[256];
        snprintf(text, sizeof(text), "%s%d: %s", msynth_get_text(80), c + 1, msynth_get_text(c ? 197 : 196));
        opt_menu_add_item(menu, text, module_panel_read(o[MULTISYNTH_OPT_SHOWN_CURVE]) == c);
    }
    // opt_menu_show waits for the choice, so the panel and module are kept and checked again
    // afterwards instead of trusting g.
    module_panel_ref kept = module_panel_keep(g->win, (uint32_t)g->mod_num, g->net);
    int32_t item = opt_menu_show(menu);
    opt_menu_remove(menu);
    // A negative item means nothing was chosen.
    if (item < 0 || !module_panel_kept(&kept)) return 0;
    multisynth_choose_option(kept.mod_num, item, kept.net);
    // kept.win is used because g may refer to a closed panel.
    draw_window(kept.win, wm);
    return 0;
}

int multisynth_reset_curve_handler(void* user_data, wm_window*, window_manager* wm) {
    multisynth_gui_data* g = (multisynth_gui_data*)user_data;
    if (!panel_ready(g)) return 0;
    multisynth_curve_reset((uint32_t)g->mod_num, g->net);
    return redraw_after(g, wm);
}

int multisynth_smooth_handler(void* user_data, wm_window*, window_manager* wm) {
    multisynth_gui_data* g = (multisynth_gui_data*)user_data;
    if (!panel_ready(g)) return 0;
    multisynth_curve_smooth((uint32_t)g->mod_num, g->net);
    return redraw_after(g, wm);
}

// Load or Save of the shown curve through the file dialog; goes on only while the panel and
// the module remain, and reports a file that cannot be read or written.
static int curve_file(multisynth_gui_data* g, bool save, window_manager* wm) {
    int points = 0;
    // Nothing happens when no curve is shown; points also goes into the dialog title.
    if (!panel_ready(g) || !multisynth_shown_curve((uint32_t)g->mod_num, &points, g->net)) return 0;
    char title[128];
    snprintf(title, sizeof(title), "%s (%d x 8bit unsigned int)", msynth_get_text(save ? 177 : 176), points);
    module_panel_ref kept = module_panel_keep(g->win, (uint32_t)g->mod_num, g->net);
    // Save offers a default name; Load accepts only an existing file.
    const char* path = save ? fdialog(title, "curve8bit", ".brenix_savesample", nullptr, 0, wm)
                            : fdialog(title, nullptr, ".brenix_opensample", nullptr, FDIALOG_FLAG_MUST_EXIST, wm);
    if (!path || !module_panel_kept(&kept)) return 0;
    int r = save ? multisynth_curve_save(kept.mod_num, path, kept.net) : multisynth_curve_load(kept.mod_num, path, kept.net);
    // Any result other than 0 opens the read or write error dialog with the path.
    if (r != 0) edialog(brenix_get_string(save ? 438 : 437), path, wm);
    // The panel is checked again after the error dialog before it is redrawn.
    if (module_panel_kept(&kept)) draw_window(kept.win, wm);
    return 0;
}

int multisynth_load_curve_handler(void* user_data, wm_window*, window_manager* wm) {
    return curve_file((multisynth_gui_data*)user_data, false, wm);
}
int multisynth_save_curve_handler(void* user_data, wm_window*, window_manager* wm) {
    return curve_file((multisynth_gui_data*)user_data, true, wm);
}

// "C5" style: a letter of "CcDdEFfGgAaB" (lower case = sharp) and the octave in hex.
static void note_name(int note, char* out) {
    // Note 60 gives "C5", because 60 % 12 is 0 and 60 / 12 is 5; 61 gives "c5", and 127 gives
    // "gA". out needs 3 chars.
    note = std::clamp(note, 0, 127);
    out[0] = "CcDdEFfGgAaB"[note % 12];
    out[1] = "0123456789ABCDEF"[note / 12];
    out[2] = 0;
}

int multisynth_set_handler(void* user_data, wm_window*, window_manager* wm) {
    multisynth_gui_data* g = (multisynth_gui_data*)user_data;
    // dialog_open keeps a second Set dialog from opening while one is waiting.
    if (!panel_ready(g) || g->dialog_open || !g->data->opt) return 0;
    // The dialog asks for a note range when curve 1 is shown, and for a velocity range otherwise.
    bool notes = module_panel_read(g->data->opt[MULTISYNTH_OPT_SHOWN_CURVE]) == 0;
    char start[3], end[3];
    note_name(g->set_start_note, start);
    note_name(g->set_end_note, end);
    dialog_item items[6] = {};
    if (notes) {
        items[0] = {DIALOG_ITEM_LABEL, 0, 0, 0, 0, (char*)msynth_get_text(330), nullptr, 0, 0, nullptr};
        items[1] = {DIALOG_ITEM_TXT, 0, 0, 0, 0, start, nullptr, 1, 0, nullptr};
        items[2] = {DIALOG_ITEM_LABEL, 0, 0, 0, 0, (char*)msynth_get_text(331), nullptr, 0, 0, nullptr};
        items[3] = {DIALOG_ITEM_TXT, 0, 0, 0, 0, end, nullptr, 2, 0, nullptr};
    } else {
        // Velocity sliders run 0..257; set_range clamps 257 to point 256.
        items[0] = {DIALOG_ITEM_SLIDER, 0, 257, g->set_start_vel, 0, (char*)msynth_get_text(332), nullptr, 1, 0, nullptr};
        items[1] = {DIALOG_ITEM_SLIDER, 0, 257, g->set_end_vel, 257, (char*)msynth_get_text(333), nullptr, 2, 0, nullptr};
    }
    // The value slider follows the range items: index 4 after the four note items, or index 2
    // after the two sliders.
    dialog_item* value = &items[notes ? 4 : 2];
    *value = {DIALOG_ITEM_SLIDER, 0, 255, g->set_value, 255, (char*)msynth_get_text(200), nullptr, 3, 0, nullptr};
    module_panel_ref kept = module_panel_keep(g->win, (uint32_t)g->mod_num, g->net);
    g->dialog_open = 1;
    // The items reach the dialog through wm and are detached as soon as it returns.
    wm->opt_dialog_items = items;
    int answer = dialog_with_flags(msynth_get_text(329), nullptr, wm_get_string(1), 0, wm);
    wm->opt_dialog_items = nullptr;
    // The text items hold copies of their own from the moment the dialog built them.
    auto text_of = [&](int id) { dialog_item* it = dialog_find_item(items, id); return it && it->str_value ? it->str_value : (char*)""; };
    // g is taken again from the kept window, since the dialog waits and the panel may be gone.
    bool alive = module_panel_kept(&kept);
    if (alive) {
        g = (multisynth_gui_data*)kept.win->data;
        g->dialog_open = 0;
        // Only answer 0 fills the range and keeps the entered values.
        if (answer == 0) {
            g->set_value = value->value;
            int r;
            if (notes) {
                r = multisynth_set_notes(kept.mod_num, text_of(1), text_of(2), value->value, kept.net);
            } else {
                g->set_start_vel = items[0].value;
                g->set_end_vel = items[1].value;
                r = multisynth_set_velocities(kept.mod_num, items[0].value, items[1].value, value->value, kept.net);
            }
            // The note bounds are remembered only after a successful fill, parsed again from the
            // entered text.
            if (r == 0 && notes) {
                g->set_start_note = msynth_parse_note_name(text_of(1));
                g->set_end_note = msynth_parse_note_name(text_of(2));
            }
            draw_window(kept.win, wm);
        }
    }
    // The copies are freed whether or not the panel remains. A pointer still equal to the local
    // buffer was never replaced and is left alone.
    if (notes && items[1].str_value != start) kmem_free(items[1].str_value);
    if (notes && items[3].str_value != end) kmem_free(items[3].str_value);
    return 0;
}

static int multisynth_gui_create(wm_window* win, multisynth_gui_data* g, window_manager* wm) {
    g->win = win;
    g->net = (msynth_net*)win->host;
    // mod_num is -1 until multisynth_init links the panel to its module, and panel_ready refuses
    // commands until then.
    g->mod_num = -1;
    // The Set dialog starts with the whole range: velocities 0..257, notes 0..127, value 255.
    g->set_start_vel = 0;
    g->set_end_vel = 257;
    g->set_start_note = 0;
    g->set_end_note = 127;
    g->set_value = 255;
    const module_panel_button buttons[6] = {
        {wm_get_string(97), multisynth_opt_button_handler, &g->options, false},
        {wm_get_string(9), multisynth_reset_curve_handler, &g->reset, false},
        {msynth_get_text(42), multisynth_smooth_handler, &g->smooth, true},
        {wm_get_string(11), multisynth_load_curve_handler, &g->load, false},
        {wm_get_string(12), multisynth_save_curve_handler, &g->save, false},
        {msynth_get_text(329), multisynth_set_handler, &g->set, false},
    };
    module_panel_button_row(win, buttons, 6, g, wm);
    // The height is the button row plus a spacing and four control sizes.
    g->height = wm->button_ysize + wm->ui_space + 4 * wm->control_size;
    return 1;
}

// Left edge of point j's column among n across the width less m (the first reaches 0).
static int column_x(int j, int n, int w, int m) {
    // Example with n 128, w 400 and m 16: column 0 starts at 0, column 1 at 8 + 3 = 11, and column
    // 128 at 392.
    return j <= 0 ? 0 : m / 2 + (int)((int64_t)j * (w - m) / n);
}

static int multisynth_gui_draw(wm_window* win, multisynth_gui_data* g, window_manager* wm) {
    if (!panel_ready(g)) return 0;
    int n = 0;
    const uint8_t* c = multisynth_shown_curve((uint32_t)g->mod_num, &n, g->net);
    int m = wm->control_size, w = win->xsize;
    g->curve_top = wm->button_ysize + wm->ui_space;
    // The curve area is at most six control sizes high and stays within the window below the
    // buttons.
    g->curve_height = std::min(6 * m, win->ysize - wm->ui_space - g->curve_top);
    int H = g->curve_height, top = g->curve_top, bottom = top + H;
    wbd_lock(win);
    draw_frect(0, 0, w, win->ysize, win->color, wm);
    if (c && H > 0 && w > m) {
        bool notes = n == MULTISYNTH_CURVE1_POINTS;
        // Shading alternates every 12 points on curve 1, the 12 letters of note_name, and every 16
        // points on curve 2.
        int group = notes ? 12 : 16;
        uint32_t cols[2] = {widget_mix(win->color, wm->color3, 150), widget_mix(win->color, wm->color3, 170)};
        for (int j = 0; j < n; j++) {
            // The last column is widened by m so it reaches the right margin.
            int x1 = column_x(j, n, w, m), x2 = column_x(j + 1, n, w, m) + (j == n - 1 ? m : 0);
            int p = module_panel_read(c[j]);
            // 255 fills the full height. Other points get p * H / 256 pixels, at least 1 pixel
            // when nonzero: H 96 and p 128 give 48.
            int hj = p == 255 ? H : std::max((p * H) >> 8, p > 0 ? 1 : 0);
            draw_frect(x1, bottom - hj, x2 - x1, hj, cols[(j / group) & 1], wm);
        }
        // Held notes, written by the audio thread: the count read once and bounded, each slot once.
        const multisynth_data* d = g->data;
        int held = std::clamp(module_panel_read(d->notes_num), 0, MULTISYNTH_NOTES);
        wm->draw_opacity = 128;
        for (int s = 0; s < held; s++) {
            if (module_panel_read(d->note_id[s]) == -1) continue;
            // The same mapping as shaped_velocity: pitch 30720 is column 0, and each 256 lower is
            // one column to the right.
            int j = notes ? std::clamp((30720 - module_panel_read(d->note_pitch[s])) / 256, 0, n - 1)
                          : std::clamp((int)module_panel_read(d->note_vel[s]), 0, n - 1);
            int x1 = column_x(j, n, w, m), x2 = column_x(j + 1, n, w, m);
            draw_frect(x1, top, std::max(x2 - x1, 1), H, wm->color3, wm);
        }
        wm->draw_opacity = 255;
        module_draw_curve_grid(m / 2, top, w - m, H, win);
        wm->draw_color = wm->color3;
        char text[256];
        snprintf(text, sizeof(text), "%s %d %s", msynth_get_text(193), notes ? 1 : 2, msynth_get_text(194));
        draw_string(text, 0, top, wm);
        draw_string(msynth_get_text(notes ? 196 : 197), 0, top + wm->text_ysize, wm);
        int ch = font_char_height(win->font, wm), hash = font_string_width("#", win->font, wm);
        auto label = [&](int j, const char* t) { draw_string(t, column_x(j, n, w, m), bottom - ch, wm); };
        if (notes) {
            // Octave labels are drawn only when two text lines fit and a "#" fits in twelve
            // columns.
            if (2 * ch <= H && hash < column_x(12, n, w, m) - column_x(0, n, w, m))
                for (int j = 0; j < n; j += 12) label(j, std::to_string(j / 12).c_str());
        } else {
            int step = 16;
            while (step <= n && !(2 * ch <= H && 4 * hash < column_x(step, n, w, m) - column_x(0, n, w, m))) step *= 2;
            for (int j = 0; step <= n && j < n; j += step) label(j, std::to_string(j).c_str());
        }
    }
    wbd_draw(wm);
    wbd_unlock(wm);
    return 1;
}

// One pointer position of a curve stroke (panel pixels); nothing while the area or the
// width beyond the margins is empty.
static void multisynth_stroke(multisynth_gui_data* g, int x, int y, int width, int m, bool press) {
    int n = 0;
    if (!multisynth_shown_curve((uint32_t)g->mod_num, &n, g->net)) return;
    int H = g->curve_height, w = width - m;
    if (H <= 0 || w <= 0) return;
    // Pointer x to point: the half margin is taken off, then scaled by n over the width less the
    // margin. With n 128, width 416 and m 16, x 208 gives 128 * 200 / 400 = 64.
    int j = std::clamp((int)((int64_t)n * (x - m / 2) / w), 0, n - 1);
    // Pointer y to value: the bottom of the area gives 0, and the top gives 256, clamped to 255.
    int v = std::clamp(((H - (y - g->curve_top)) << 8) / H, 0, 255);
    // A press, or a move within the same point, sets that single point. Otherwise a line runs from
    // the last point to this one, so fast moves leave no gaps.
    if (press || j == g->last_point) multisynth_curve_stroke((uint32_t)g->mod_num, j, v, j, v, g->net);
    else multisynth_curve_stroke((uint32_t)g->mod_num, g->last_point, g->last_value, j, v, g->net);
    g->last_point = j;
    g->last_value = v;
}

static int multisynth_gui_pointer(wm_event* evt, wm_window* win, multisynth_gui_data* g, window_manager* wm) {
    int x = evt->x - win->screen_x, y = evt->y - win->screen_y, m = wm->control_size;
    switch (evt->type) {
    case WM_EVT_MOUSE_DOWN:
        // Only a left press inside the curve band starts a stroke. Other presses are still
        // reported as handled.
        if (evt->key != MOUSE_BUTTON_LEFT || !panel_ready(g) || y < g->curve_top || y >= g->curve_top + g->curve_height)
            return 1;
        g->drawing = 1;
        multisynth_stroke(g, x, y, win->xsize, m, true);
        draw_window(win, wm);
        return 1;
    case WM_EVT_MOUSE_MOVE:
        // Moves are ignored while no stroke is under way.
        if (!g->drawing || !panel_ready(g)) return 1;
        multisynth_stroke(g, x, y, win->xsize, m, false);
        draw_window(win, wm);
        return 1;
    // Releasing any button ends the stroke.
    case WM_EVT_MOUSE_UP: g->drawing = 0; return 1;
    default: return module_panel_pointer_event(evt) ? 1 : 0;
    }
}

int multisynth_gui_handler(wm_event* evt, window_manager* wm) {
    // The data size is answered before the window's data is looked at.
    if (evt->type == WM_EVT_GET_DATA_SIZE) return (int)sizeof(multisynth_gui_data);
    wm_window* win = evt->window;
    multisynth_gui_data* g = win ? (multisynth_gui_data*)win->data : nullptr;
    // Without panel data the event goes to the generic no-data handler.
    if (!g) return widget_no_data(evt, wm);
    switch (evt->type) {
    case WM_EVT_AFTER_CREATE: return multisynth_gui_create(win, g, wm);
    case WM_EVT_DRAW:         return multisynth_gui_draw(win, g, wm);
    case WM_EVT_BEFORE_CLOSE: return 1;
    default:                  return multisynth_gui_pointer(evt, win, g, wm);
    }
}
