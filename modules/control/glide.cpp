// modules/control/glide.cpp: the Glide event module. Notes pass through to the linked modules with
// ids of this module; at each control step (Sample rate per second) every sounding voice's
// pitch moves towards its note by Response / 1000 of the distance, and a pitch change is sent
// whenever its whole part changes. Monophonic, voice 32 follows the latest held note.
#include "modules/control/glide.h"

#include <algorithm>
#include <cstring>

#include "modules/module_common.h"
#include "modules/module_text.h"
#include "msynth/msynth_types.h"

// Forwards note events to linked modules under this module's ids while gliding their pitch. Each
// voice has a target and a current pitch; control_step moves the current pitch a fraction k of the
// way, and SET_PITCH goes out only when its whole part changes. A voice's level is 1 while held,
// between 0 and 1 while released and decaying, and 0 when free; the held mask marks voices whose
// key is down. In poly mode each note gets a voice from choose_voice and is sent as itself. In
// mono mode the note voices only keep targets and order, and voice GLIDE_MONO is the one sent,
// following a held note. render places control steps by counting frames in 1/256 units.
constexpr uint32_t TYPE_SLOT = 31;
// Any level between 0 and 1 marks a released voice; control_step multiplies it by c each step and
// frees the voice below 0.01.
constexpr float    RELEASED = 0.999f;  // level of a voice that starts decaying

static glide_data* data_of(uint32_t mod, msynth_net* net) {
    return (glide_data*)net->mods[mod].data;
}

// Offset of every pitch: Pitch in tenths of a semitone (600 = none) scaled by Pitch scale %.
static int32_t pitch_offset(const glide_data* d) {
    // Pitch 700 at scale 100 gives 100 x 100 x 256 / 1000 = 2560; a scale of 0 counts as 1%.
    int64_t s = std::max(d->ctl[GLIDE_PITCH_SCALE], 1);
    return (int32_t)(s * (d->ctl[GLIDE_PITCH] - 600) * 256 / 1000);
}

static float start_pitch(int32_t target, int32_t off) { return (float)((int64_t)target - off); }

// Pitches are sent, and compared for change, as this int32-clipped whole part.
static int32_t whole_pitch(float p) { return (int32_t)module_clip_to_int(p, INT32_MIN, INT32_MAX); }

static bool mono(const glide_data* d) { return d->ctl[GLIDE_POLYPHONY] == 0; }

// Voices, held mask, accumulator and last voice back to the state after init.
static void reset_voices(glide_data* d) {
    // Covers every entry, GLIDE_MONO included; rotate and counter are left as they are.
    for (glide_voice& v : d->voices) {
        v.level = 0.0f;
        v.id = -1;
        v.follow = -1;
        v.order = 0;
    }
    d->held = 0;
    d->acc = 0;
    d->last = -1;
}

// A note event of voice v's id, velocity and current pitch to the receivers.
static void send_voice(uint32_t mod, uint32_t command, const glide_voice& v, int32_t velocity,
                       int32_t offset, msynth_net* net) {
    msynth_event e;
    memset(&e, 0, sizeof(e));
    e.command = command;
    // The id is mapped with this module's number, so the NOTE_ON, SET_PITCH and NOTE_OFF of one
    // voice reach receivers under one id.
    e.id = module_event_id(v.id, mod);
    e.offset = offset;
    e.note.velocity = (uint16_t)velocity;
    e.note.pitch = whole_pitch(v.pitch);
    module_send_event(mod, &e, net);
}

// An incoming event passed on under this module's id for it.
static void pass_on(uint32_t mod, const msynth_event* evt, int32_t id, msynth_net* net) {
    msynth_event e = *evt;
    e.id = module_event_id(id, mod);
    module_send_event(mod, &e, net);
}

static int find_voice(const glide_data* d, int32_t id, bool held_only) {
    for (int v = 0; v < GLIDE_VOICES; v++) {
        if (d->voices[v].id != id) continue;
        // Returns the lowest matching voice: with held_only its held bit must be set, otherwise it
        // only has to be sounding (level not 0).
        if (held_only ? (d->held >> v) & 1 : d->voices[v].level != 0.0f) return v;
    }
    return -1;
}

// A free voice from the rotating index on, else a released one, else the one at the index.
static int choose_voice(glide_data* d) {
    for (int i = 0; i < GLIDE_VOICES; i++) {
        // A free voice is returned without advancing rotate.
        if (d->voices[d->rotate].level == 0.0f) return d->rotate;
        d->rotate = (d->rotate + 1) & (GLIDE_VOICES - 1);
    }
    // With no free voice, the index has come back to its start and moves one further, so the
    // released search and the final steal begin there. For example, rotate 5 with every voice held
    // returns 6.
    d->rotate = (d->rotate + 1) & (GLIDE_VOICES - 1);
    for (int i = 0; i < GLIDE_VOICES; i++) {
        if (d->voices[d->rotate].level < 1.0f) return d->rotate;
        d->rotate = (d->rotate + 1) & (GLIDE_VOICES - 1);
    }
    return d->rotate;
}

static int64_t glide_init(uint32_t mod, msynth_net* net) {
    glide_data* d = data_of(mod, net);
    const module_ctl_row rows[GLIDE_CTLS] = {
        {90, "", 0, 1000, 500, MSYNTH_CTL_SCALED, 1000, 0},
        {249, msynth_get_text(35), 1, 32768, 150, MSYNTH_CTL_SCALED, 150, 0},
        {326, msynth_get_text(0), 0, 1, 0, MSYNTH_CTL_DIRECT, 1, 0},
        {52, msynth_get_text(0), 0, 1, 1, MSYNTH_CTL_DIRECT, 1, 0},
        {205, msynth_get_text(41), 0, 1200, 600, MSYNTH_CTL_SCALED, 1200, 1},
        {206, "%", 0, 200, 100, MSYNTH_CTL_SCALED, 100, 1},
        {327, msynth_get_text(0), 0, 1, 0, MSYNTH_CTL_DIRECT, 1, 2},
    };
    module_register_ctls(mod, rows, GLIDE_CTLS, d->ctl, net);
    msynth_set_ctl_show_offset(mod, GLIDE_PITCH, -600, net);
    d = data_of(mod, net);
    reset_voices(d);
    d->rotate = 0;
    d->counter = 0;
    return 1;
}

// [SECTION] Notes

static int64_t glide_note_on(uint32_t mod, const msynth_event* evt, msynth_net* net) {
    glide_data* d = data_of(mod, net);
    bool retrigger = false;
    // Every voice already carrying this id is freed and unheld, and the note counts as a
    // retrigger.
    for (int v = 0; v < GLIDE_VOICES; v++) {
        if (d->voices[v].id != evt->id) continue;
        d->voices[v].level = 0.0f;
        d->voices[v].id = -1;
        d->voices[v].follow = -1;
        d->held &= ~(1u << v);
        retrigger = true;
    }
    int v = choose_voice(d);
    glide_voice& nv = d->voices[v];
    nv.level = 1.0f;
    nv.id = evt->id;
    nv.order = d->counter++;
    nv.target = evt->note.pitch;
    nv.velocity = evt->note.velocity;
    nv.follow = -1;
    int32_t off = pitch_offset(d);
    // The voice starts at its target when there was no earlier note, when Response 1000 makes
    // glides instant anyway, or when reset-first is on and no key is down. Otherwise it glides
    // from the mono voice's pitch or from the last note's voice.
    bool fresh = d->last < 0 || d->ctl[GLIDE_RESPONSE] == 1000 ||
                 (d->ctl[GLIDE_RESET_FIRST] && d->held == 0);
    if (fresh) nv.pitch = start_pitch(nv.target, off);
    else nv.pitch = mono(d) ? d->voices[GLIDE_MONO].pitch : d->voices[d->last].pitch;
    d->last = v;

    glide_voice& mv = d->voices[GLIDE_MONO];
    if (!mono(d)) {
        d->held |= 1u << v;
        // Poly mode sends the note at once under its own id, starting from the glide start pitch.
        send_voice(mod, MSYNTH_CMD_NOTE_ON, nv, nv.velocity, evt->offset, net);
    } else if (d->held) {
        // Legato: the sounding note glides to the new one.
        mv.velocity = nv.velocity;
        mv.target = nv.target;
        mv.follow = v;
        d->held |= 1u << v;
    } else {
        // A retriggered id ends the mono note first, but only when the mono note was started under
        // another id.
        if (retrigger && mv.id != evt->id)
            send_voice(mod, MSYNTH_CMD_NOTE_OFF, mv, evt->note.velocity, evt->offset, net);
        // The mono voice copies the new voice, id included, so it keeps that id through later
        // legato changes until the next fresh start.
        mv = nv;
        mv.follow = v;
        d->held = 1u << v;
        send_voice(mod, MSYNTH_CMD_NOTE_ON, mv, mv.velocity, evt->offset, net);
    }
    return 1;
}

static int64_t glide_note_off(uint32_t mod, const msynth_event* evt, msynth_net* net) {
    glide_data* d = data_of(mod, net);
    // With no key down the note-off is dropped and nothing is passed on.
    if (d->held == 0) return 0;
    int v = find_voice(d, evt->id, true);
    if (v >= 0) {
        d->voices[v].level = RELEASED;
        d->held &= ~(1u << v);
    }
    if (!mono(d)) {
        pass_on(mod, evt, evt->id, net);
        return 1;
    }
    glide_voice& mv = d->voices[GLIDE_MONO];
    // In mono mode, releasing a note the mono voice does not follow only clears its held bit, and
    // nothing is sent.
    if (v < 0 || mv.follow != v) return 1;
    if (d->held) {
        // Back to the most recent note still held (ties: the higher voice).
        int best = -1;
        for (int h = 0; h < GLIDE_VOICES; h++)
            if (((d->held >> h) & 1) && (best < 0 || d->voices[h].order >= d->voices[best].order)) best = h;
        mv.follow = best;
        mv.velocity = d->voices[best].velocity;
        mv.target = d->voices[best].target;
    } else {
        // The level is set to RELEASED only if the voice was held, so a decay already under way is
        // not restarted.
        if (mv.level >= 1.0f) mv.level = RELEASED;
        send_voice(mod, MSYNTH_CMD_NOTE_OFF, mv, evt->note.velocity, evt->offset, net);
    }
    return 1;
}

static int64_t glide_set_pitch(uint32_t mod, const msynth_event* evt, msynth_net* net) {
    glide_data* d = data_of(mod, net);
    // Any sounding voice is updated, released ones too. Nothing is passed on: the new target
    // reaches receivers through SET_PITCH from the control steps.
    int v = find_voice(d, evt->id, false);
    if (v < 0) return 1;
    glide_voice* targets[2] = {&d->voices[v], nullptr};
    if (mono(d) && d->voices[GLIDE_MONO].follow == v) targets[1] = &d->voices[GLIDE_MONO];
    for (glide_voice* t : targets) {
        if (!t) continue;
        t->target = evt->note.pitch;
        t->velocity = evt->note.velocity;
        // A released voice's decay starts over from RELEASED.
        if (t->level > 0.0f && t->level < 1.0f) t->level = RELEASED;
    }
    return 1;
}

static int64_t glide_set_velocity(uint32_t mod, const msynth_event* evt, msynth_net* net) {
    glide_data* d = data_of(mod, net);
    int v = find_voice(d, evt->id, false);
    int32_t id = evt->id;
    if (v >= 0) {
        d->voices[v].velocity = evt->note.velocity;
        glide_voice& mv = d->voices[GLIDE_MONO];
        if (mono(d) && mv.follow == v) {
            mv.velocity = evt->note.velocity;
            // When the mono voice follows this note, the change is passed on under the mono note's
            // id, the one receivers know.
            id = mv.id;
        }
    }
    pass_on(mod, evt, id, net);
    return 1;
}

static int64_t glide_all_notes_off(uint32_t mod, const msynth_event* evt, msynth_net* net) {
    glide_data* d = data_of(mod, net);
    for (glide_voice& v : d->voices)
        if (v.level >= 1.0f) v.level = RELEASED;
    d->held = 0;
    pass_on(mod, evt, evt->id, net);
    return 1;
}

// Polyphony and Reset end every note at the receivers; Reset reads 0 again.
static int64_t glide_set_ctl(uint32_t mod, const msynth_event* evt, msynth_net* net) {
    uint32_t ctl = evt->ctl.num;
    // Other controls return 0 without any action.
    if (ctl != GLIDE_POLYPHONY && ctl != GLIDE_RESET) return 0;
    msynth_event e;
    memset(&e, 0, sizeof(e));
    e.command = MSYNTH_CMD_ALL_NOTES_OFF;
    e.offset = evt->offset;
    // All notes are ended at the receivers under id 0 before the voices are cleared, so no sent
    // note is left hanging.
    pass_on(mod, &e, 0, net);
    glide_data* d = data_of(mod, net);
    reset_voices(d);
    // Polyphony returns 0; Reset is cleared to 0 again and returns 1.
    if (ctl == GLIDE_POLYPHONY) return 0;
    d->ctl[GLIDE_RESET] = 0;
    return 1;
}

// [SECTION] Render

// One control step; pitch changes go out at block frame at.
static void control_step(uint32_t mod, glide_data* d, float k, float c, int32_t at, msynth_net* net) {
    int32_t off = pitch_offset(d);
    // Mono mode steps only the mono voice; poly mode steps voices 0 to GLIDE_VOICES - 1.
    int first = mono(d) ? GLIDE_MONO : 0;
    int last = mono(d) ? GLIDE_MONO : GLIDE_VOICES - 1;
    for (int i = first; i <= last; i++) {
        glide_voice& v = d->voices[i];
        if (v.level == 0.0f) continue;
        if (v.level < 1.0f) {
            v.level *= c;
            // With c = 0.5, a level of 0.999 falls below 0.01 after 7 steps (0.0078) and the voice
            // is freed.
            if (v.level < 0.01f) v.level = 0.0f;
        }
        float old = v.pitch;
        // One-pole step: with k = 0.5, moving from 0 towards 1000 gives 500, 750, 875 and so on.
        v.pitch = start_pitch(v.target, off) * k + v.pitch * c;
        if (whole_pitch(v.pitch) != whole_pitch(old))
            send_voice(mod, MSYNTH_CMD_SET_PITCH, v, v.velocity, at, net);
    }
}

static int64_t glide_render(uint32_t mod, msynth_net* net) {
    msynth_module* m = &net->mods[mod];
    // Muted or bypassed, no steps run and acc does not advance.
    if (m->state & (MSYNTH_STATE_MUTED | MSYNTH_STATE_BYPASS)) return MSYNTH_RENDER_NOTHING;
    glide_data* d = data_of(mod, net);
    // Response 0 counts as 1, so k never reaches 0 and glides always end.
    float k = (float)std::max(d->ctl[GLIDE_RESPONSE], 1) * 0.001f;
    float c = 1.0f - k;
    // Step period in 1/256 frames: 44100 Hz at Sample rate 150 gives 44100 x 256 / 150 = 75264,
    // one step every 294 frames.
    int64_t period = (int64_t)net->sample_rate * 256 / std::max(d->ctl[GLIDE_SAMPLE_RATE], 1);
    // The clamp keeps acc plus a piece within int32.
    int32_t P = (int32_t)std::clamp<int64_t>(period, 1, INT32_MAX / 2);
    int32_t off = m->render_offset, n = m->render_frames;
    int32_t done = 0;
    while (done < n) {
        // Frames still needed to reach P, rounded up. This is 0 when acc is already at or past P,
        // e.g. after Sample rate is raised, and the step then runs at once.
        int32_t piece = std::min(n - done, std::max((P - d->acc + 255) / 256, 0));
        d->acc += piece * 256;
        done += piece;
        if (d->acc < P) continue;
        // The remainder carries over, so periods that are not whole frames keep their average
        // rate.
        d->acc %= P;
        // The step's SET_PITCH events go out at the last frame of the piece, or at the block start
        // when the piece was empty.
        control_step(mod, d, k, c, done > 0 ? off + done - 1 : off, net);
    }
    return MSYNTH_RENDER_NOTHING;
}

int64_t msynth_glide(int32_t mod_num, msynth_event* evt, msynth_net* net) {
    uint32_t mod = (uint32_t)mod_num;
    switch (evt->command) {
    case MSYNTH_CMD_GET_DATA_SIZE:  return sizeof(glide_data);
    case MSYNTH_CMD_GET_INFO:
        return (int64_t)module_info_text(
            "Glide is similar to the MultiSynth (which sends the input events to the connected "
            "output modules), but it also adds the commands of smooth transition between the notes.",
            "Glide похож на MultiSynth (который отправляет входящие события подключенным "
            "модулям), но также добавляет команды плавного перехода между нотами.");
    case MSYNTH_CMD_INIT:           return glide_init(mod, net);
    // Neither command has anything to do.
    case MSYNTH_CMD_SETUP_FINISHED:
    case MSYNTH_CMD_CLOSE:          return 1;
    case MSYNTH_CMD_CLEAN:
        // CLEAN resets the voices without sending note-offs; rotate and counter are kept.
        reset_voices(data_of(mod, net));
        return 1;
    case MSYNTH_CMD_RENDER:         return glide_render(mod, net);
    case MSYNTH_CMD_NOTE_ON:        return glide_note_on(mod, evt, net);
    case MSYNTH_CMD_SET_PITCH:      return glide_set_pitch(mod, evt, net);
    case MSYNTH_CMD_SET_VELOCITY:   return glide_set_velocity(mod, evt, net);
    case MSYNTH_CMD_NOTE_OFF:       return glide_note_off(mod, evt, net);
    case MSYNTH_CMD_ALL_NOTES_OFF:  return glide_all_notes_off(mod, evt, net);
    case MSYNTH_CMD_SET_LOCAL_CTL:
    case MSYNTH_CMD_SET_GLOBAL_CTL: return glide_set_ctl(mod, evt, net);
    default:                        return msynth_type_answer(TYPE_SLOT, evt);
    }
}
