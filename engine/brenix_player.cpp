// engine/brenix_player.cpp: the pattern player and effect interpreter. A cell goes through
// the steps of play_cell: mute and solo, the left-hand hand-over of BRENIX_CMD_PREV_TRACK,
// a replay, the effect pre-pass, the note, command notes, velocity, the controller column
// and the effect itself; brenix_play_tick runs the per-tick part (countdowns, slides,
// vibrato, arpeggio, velocity slides). Audio thread only, inside the render.
// Declarations: brenix_player.h; transport commands: brenix_transport.cpp.
#include "engine/brenix_player.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/small_math.h"
#include "engine/brenix_pattern.h"
#include "engine/brenix_play_state.h"
#include "engine/brenix_shared.h"
#include "engine/brenix_transport.h"
#include "msynth/msynth.h"
#include "msynth/msynth_ctl.h"
#include "msynth/msynth_dsp.h"

constexpr int32_t  PITCH_LOWEST = 0x7800;      // pitch of the lowest note, C of octave 0
constexpr int32_t  SLIDE_UP_END = -0x7800;
constexpr int32_t  SLIDE_DOWN_END = 0xF000;
constexpr uint32_t VERSION_WIDE_PITCH = 0x01080000;  // older projects clamp at PITCH_LOWEST
constexpr uint32_t VERSION_VIBRATO_KEEPS = 0x01070000;
constexpr int      BPM_MAX = 16000;
constexpr int32_t  VIBRATO_PERIOD = 512 * 256;  // phase units of one up-and-down sweep
constexpr int      CTL_SCALE = 0x8000;
constexpr int      ROUND_UP_ABOVE = 0x4000;     // remainder (of 0x8000) that rounds up
constexpr uint8_t  COUNTDOWN_KINDS = BRENIX_TRACK_RETRIGGER | BRENIX_TRACK_CUT | BRENIX_TRACK_DELAY;
constexpr uint8_t  DELAY_UNCONVERTED = 65;      // countdowns 65-95: n/32 line not yet in ticks

static_assert(BRENIX_MAX_TRACKS == 32, "sounding masks are 32 bits");

// [SECTION] Context

// Where one cell plays.
struct track_ctx {
    brenix_engine*       e;
    msynth_net*          net;
    int                  offset;       // frame in the render piece
    int                  slot;         // pattern slot, BRENIX_LIVE_SLOT for live events
    int                  cell_track;   // the cell's own track
    int                  track;        // track whose state it uses (the left one for 134)
    brenix_pattern*      pat;          // NULL for live events
    brenix_pattern_info* info;
    brenix_play_state*   ps;
    int                  line;         // line of the cell in the pattern, -1 for live
    int                  target_note;  // note of the cell a slide to note takes its target from
};

// A cell as the steps change it; the note-from effects put a pitch into val.
struct cell_vals {
    int     note;       // 0 none, 1..127, 128..137 command notes
    int     vel;        // velocity byte: 0 none, else velocity + 1
    int     mod;        // module number, -1 none
    int     ctl;        // controller + 1, 0 none
    int     fx;         // effect code
    int32_t val;        // XXYY
    int     note_byte;  // the note byte as written
};

static cell_vals unpack(const brenix_note& n) {
    return {n.note, n.vel, (int)n.mod - 1, n.ctl, n.effect, n.ctl_val, n.note};
}

static bool is_note(int n) { return (n >= 1 && n <= 127) || n == BRENIX_CMD_SET_PITCH; }

static bool valid_mod(int m, const msynth_net* net) {
    return m >= 0 && msynth_get_module((uint32_t)m, const_cast<msynth_net*>(net)) != nullptr;
}

static int tpl_of(const brenix_engine* e) { return std::max<int>(e->tpl, 1); }

static bool old_pitch(const brenix_engine* e) { return e->base_version < VERSION_WIDE_PITCH; }

static int32_t track_id(int slot, int track) {
    return (int32_t)((uint32_t)slot * 65536u + (uint32_t)track);
}

static int32_t ctx_id(const track_ctx& x) { return track_id(x.slot, x.track); }

static uint32_t random15(brenix_engine* e) { return pseudo_random_with_seed(&e->seed); }

static msynth_event make_event(uint32_t command, const track_ctx& x) {
    msynth_event evt;
    memset(&evt, 0, sizeof(evt));
    evt.command = command;
    evt.id = ctx_id(x);
    evt.offset = x.offset;
    return evt;
}

static void send(int mod, const msynth_event& evt, const track_ctx& x) {
    msynth_add_event((uint32_t)mod, &evt, x.net);
}

// The cell at (track, line) of the playing pattern, or NULL outside it.
static brenix_note* pattern_cell(const track_ctx& x, int track, int line) {
    const brenix_pattern* p = x.pat;
    if (!p || track < 0 || track >= p->channels || line < 0 || line >= p->lines) return nullptr;
    return &p->data[(size_t)line * p->data_xsize + track];
}

// x * r / 32768 of a 15-bit random value, rounded up when the remainder exceeds half.
static int32_t scale_random(int64_t x, uint32_t r) {
    int64_t v = x * r;
    int64_t q = v >> 15;
    return (int32_t)((v & 0x7FFF) > ROUND_UP_ABOVE ? q + 1 : q);
}

// [SECTION] Notes and velocities

int brenix_note_velocity(uint8_t vel_byte, brenix_engine* e) {
    // Bytes above 129 come only from files; they mean full velocity, not 258..508.
    int v = vel_byte == 0 ? 256 : std::min(vel_byte * 2 - 2, 256);
    if (e->velocity_scale != 256) v = v * e->velocity_scale / 256;
    return v;
}

static int32_t note_pitch(const cell_vals& c, const msynth_module* m, const brenix_engine* e) {
    int32_t tuning = e->pitch_offset - m->finetune - 256 * m->relnote;
    if (c.note == BRENIX_CMD_SET_PITCH) return c.val + tuning;
    int32_t p = (0x79 - c.note) * 256 + tuning;
    if (old_pitch(e) && p > PITCH_LOWEST - 1) p = PITCH_LOWEST;
    return p;
}

static void note_off(const track_ctx& x) {
    uint32_t bit = 1u << x.track;
    int m = x.ps->track_mod[x.track];
    if (!(x.ps->sounding & bit) || !valid_mod(m, x.net)) return;
    send(m, make_event(MSYNTH_CMD_NOTE_OFF, x), x);
    x.ps->sounding &= ~bit;
}

// The BRENIX_CMD_PREV_TRACK cells right of this one hand their slide to note over to it.
static bool prev_tracks_slide(const track_ctx& x) {
    for (int t = x.cell_track + 1;; t++) {
        const brenix_note* c = pattern_cell(x, t, x.line);
        if (!c) return false;
        brenix_note n = brenix_note_load(c);
        if (n.note != BRENIX_CMD_PREV_TRACK) return false;
        if (n.effect == BRENIX_FX_SLIDE_TO_NOTE) return true;
    }
}

// A note on the cell's module. True when a new note started.
static bool play_note(const track_ctx& x, const cell_vals& c) {
    msynth_module* m = msynth_get_module((uint32_t)std::max(c.mod, 0), x.net);
    if (c.mod < 0 || !m) return false;
    brenix_track_state& s = x.ps->tracks[x.track];
    int32_t base = note_pitch(c, m, x.e);
    s.pitch_base = base;
    if (c.fx == BRENIX_FX_SLIDE_TO_NOTE || (x.pat && prev_tracks_slide(x))) {
        s.pitch_target = base;
        return false;
    }
    int vel = brenix_note_velocity((uint8_t)std::clamp(c.vel, 0, 255), x.e);
    s.vel = (int16_t)vel;
    s.pitch_cur = base;
    uint32_t bit = 1u << x.track;
    int old = x.ps->track_mod[x.track];
    if ((x.ps->sounding & bit) && old != c.mod && valid_mod(old, x.net))
        send(old, make_event(MSYNTH_CMD_NOTE_OFF, x), x);
    msynth_event evt = make_event(MSYNTH_CMD_NOTE_ON, x);
    evt.note.note = (int16_t)(c.note == BRENIX_CMD_SET_PITCH ? (PITCH_LOWEST - base) / 256
                                                              : c.note - 1);
    evt.note.velocity = (uint16_t)vel;
    evt.note.pitch = base;
    send(c.mod, evt, x);
    x.ps->track_mod[x.track] = (int16_t)c.mod;
    x.ps->sounding |= bit;
    s.vib_phase = 0;
    return true;
}

// [SECTION] Effect pre-pass

// Controller target of the cell: its module, else the one its track sounds on; -1 none.
static int ctl_module(const track_ctx& x, const cell_vals& c) {
    int m = c.mod >= 0 ? c.mod : x.ps->track_mod[x.track];
    return valid_mod(m, x.net) ? m : -1;
}

static int32_t random_ctl_range(const track_ctx& x, const cell_vals& c, uint32_t r) {
    int lo = std::min(c.val >> 8, c.val & 0xFF);
    int hi = std::max(c.val >> 8, c.val & 0xFF);
    int m = ctl_module(x, c);
    const msynth_module* mod = m >= 0 ? &x.net->mods[m] : nullptr;
    if (mod && c.ctl > 0 && (uint32_t)(c.ctl - 1) < mod->ctls_num &&
        mod->ctls[c.ctl - 1].type == MSYNTH_CTL_DIRECT) {
        // The controller's own values: the range is kept inside its limits.
        const msynth_ctl& k = mod->ctls[c.ctl - 1];
        int32_t a = std::clamp<int32_t>(lo, k.min, std::max(k.min, k.max));
        int32_t b = std::clamp<int32_t>(hi, k.min, std::max(k.min, k.max));
        return a + scale_random(b - a, r);
    }
    return lo * CTL_SCALE / 255 + scale_random((hi - lo) * CTL_SCALE / 255, r);
}

// Effects 0x24-0x29: the cell plays a note taken from another cell of the pattern.
static void note_from(const track_ctx& x, cell_vals& c, uint32_t r) {
    int xx = c.val >> 8, yy = c.val & 0xFF;
    int lo = std::min(xx, yy), hi = std::max(xx, yy);
    bool random = c.fx == BRENIX_FX_RANDOM_NOTE_FROM_LINES ||
                  c.fx == BRENIX_FX_RANDOM_NOTE_FROM_TRACKS ||
                  c.fx == BRENIX_FX_RANDOM_NOTE_FROM_LINES_TRACK0;
    int i = random ? lo + (int)(((uint32_t)(hi - lo + 1) * r) >> 15) : c.val;
    int track = x.cell_track, line = x.line;
    switch (c.fx) {
    case BRENIX_FX_NOTE_FROM_LINE:
    case BRENIX_FX_RANDOM_NOTE_FROM_LINES:        line = i; break;
    case BRENIX_FX_NOTE_FROM_LINE_TRACK0:
    case BRENIX_FX_RANDOM_NOTE_FROM_LINES_TRACK0: line = i; track = 0; break;
    default:                                      track = i; break;
    }
    const brenix_note* src = pattern_cell(x, track, line);
    brenix_note n = src ? brenix_note_load(src) : brenix_note{};
    int32_t p;
    if (n.note >= 1 && n.note <= 127) {
        p = (0x79 - n.note) * 256;
        if (old_pitch(x.e)) p = std::min(p, PITCH_LOWEST);
    } else if (n.note == BRENIX_CMD_SET_PITCH) {
        p = n.ctl_val;
    } else if (n.note == BRENIX_CMD_NOTE_OFF) {
        c.note = BRENIX_CMD_NOTE_OFF;
        if (c.mod < 0) c.mod = (int)n.mod - 1;
        c.ctl = c.fx = 0;
        return;
    } else {
        c.note = 0;
        return;
    }
    if (c.note >= 1 && c.note <= 127) p -= (c.note - 61) * 256;  // transposed from note 61
    c.note = BRENIX_CMD_SET_PITCH;
    c.val = p;
    if (c.mod < 0) c.mod = (int)n.mod - 1;
    c.ctl = c.fx = 0;
}

static void stop_song(const track_ctx& x) {
    brenix_note stop = {BRENIX_CMD_STOP, 0, 0, 0, 0, 0};
    brenix_run_transport_command(x.offset, &stop, x.e);
}

// The effects that act before the note: probability, random values, stop, notes taken from
// other cells. True when the note waits for a delay instead.
static bool pre_pass(const track_ctx& x, cell_vals& c) {
    if ((c.fx == BRENIX_FX_NOTE_DELAY && c.val) ||
        (c.fx >= BRENIX_FX_DELAY && c.fx <= BRENIX_FX_DELAY_LAST))
        return true;
    switch (c.fx) {
    case BRENIX_FX_NOTE_PROBABILITY:
    case BRENIX_FX_NOTE_PROBABILITY_VEL: {
        uint32_t r = random15(x.e);
        if (!is_note(c.note)) break;
        if ((int32_t)r >= c.val) c.note = 0;
        else if (c.fx == BRENIX_FX_NOTE_PROBABILITY_VEL)
            c.vel = c.vel ? (int)((r * (uint32_t)(c.vel - 1)) >> 15) + 1 : (int)(r >> 8) + 1;
        break;
    }
    case BRENIX_FX_RANDOM_CTL:
        c.val = scale_random(std::min<int32_t>(c.val, CTL_SCALE), random15(x.e));
        break;
    case BRENIX_FX_RANDOM_CTL_RANGE:
        c.val = random_ctl_range(x, c, random15(x.e));
        break;
    case BRENIX_FX_STOP:
        stop_song(x);
        c.note = 0;
        break;
    case BRENIX_FX_NOTE_FROM_LINE:
    case BRENIX_FX_RANDOM_NOTE_FROM_LINES:
    case BRENIX_FX_NOTE_FROM_TRACK:
    case BRENIX_FX_RANDOM_NOTE_FROM_TRACKS:
    case BRENIX_FX_NOTE_FROM_LINE_TRACK0:
    case BRENIX_FX_RANDOM_NOTE_FROM_LINES_TRACK0:
        if (x.pat) note_from(x, c, random15(x.e));
        break;
    default:
        break;
    }
    return false;
}

// [SECTION] Effects

static void send_pitch(const track_ctx& x, int mod, int32_t pitch) {
    const brenix_track_state& s = x.ps->tracks[x.track];
    msynth_event evt = make_event(MSYNTH_CMD_SET_PITCH, x);
    evt.note.velocity = (uint16_t)std::max<int16_t>(s.vel, 0);
    evt.note.pitch = old_pitch(x.e) ? std::min(pitch, PITCH_LOWEST) : pitch;
    send(mod, evt, x);
}

static uint16_t slide_speed(int32_t val, uint16_t speed) {
    return val ? (uint16_t)std::min<int32_t>(val * 4, 0xFFFF) : speed;
}

static void slide(brenix_track_state& s, int32_t target, int32_t val) {
    s.flags |= BRENIX_TRACK_SLIDE;
    s.pitch_target = target;
    s.pitch_speed = slide_speed(val, s.pitch_speed);
}

static void slide_to_note(const track_ctx& x, brenix_track_state& s, int32_t val) {
    s.flags |= BRENIX_TRACK_SLIDE;
    if (x.target_note == BRENIX_CMD_SET_PITCH) {
        // Theremin moves: the slide takes a sixth of the distance per tick.
        int32_t d = std::abs(s.pitch_target - s.pitch_cur) / 6;
        s.pitch_speed = (uint16_t)std::clamp<int32_t>(d, 1, 0xFFFF);
    } else {
        s.pitch_speed = slide_speed(val, s.pitch_speed);
    }
}

static void fineslide(const track_ctx& x, const cell_vals& c, int dir) {
    brenix_track_state& s = x.ps->tracks[x.track];
    s.pitch_speed = slide_speed(c.val, s.pitch_speed);
    if (dir < 0) s.pitch_cur = std::max(s.pitch_cur - (int32_t)s.pitch_speed, SLIDE_UP_END);
    else s.pitch_cur = std::min(s.pitch_cur + (int32_t)s.pitch_speed, PITCH_LOWEST);
    int m = ctl_module(x, c);
    if (m >= 0) send_pitch(x, m, s.pitch_cur);
}

static void module_command(const track_ctx& x, const cell_vals& c, uint32_t command, int32_t val) {
    int m = ctl_module(x, c);
    if (m < 0) return;
    msynth_event evt = make_event(command, x);
    evt.i.val = val;
    send(m, evt, x);
}

static void bsm_command(const track_ctx& x, const cell_vals& c, uint32_t command) {
    int m = ctl_module(x, c);
    if (m < 0) return;
    msynth_event evt = make_event(command, x);
    evt.bsm.bits = (uint8_t)(((c.val & 0x001) ? 1 : 0) | ((c.val & 0x010) ? 2 : 0) |
                             ((c.val & 0x100) ? 4 : 0));
    send(m, evt, x);
}

static void relnote_finetune(const track_ctx& x, const cell_vals& c) {
    int m = ctl_module(x, c);
    if (!c.val || m < 0) return;
    int xx = c.val >> 8, yy = c.val & 0xFF;
    msynth_event evt = make_event(MSYNTH_CMD_SET_RELNOTE_FINETUNE, x);
    evt.tuning.finetune = (int16_t)(yy ? yy * 2 - 256 : -512);  // -512: left as it is
    evt.tuning.relnote = (int16_t)(xx ? xx - 128 : -512);
    send(m, evt, x);
}

static void count_tempo(brenix_engine* e, bool grid) {
    brenix_shared_store(e->tempo_changes, e->tempo_changes + 1);
    if (grid) brenix_shared_store(e->grid_changes, e->grid_changes + 1);
}

static void set_tpl(brenix_engine* e, int32_t v) {
    int yy = v & 0xFF;
    if (v < 32) {
        brenix_shared_store(e->tpl, (uint8_t)std::max(v, 1));
    } else if ((v & 0xFF00) == 0xF000) {
        brenix_shared_store(e->tgrd, (uint8_t)std::max(yy, 2));
    } else if ((v & 0xFF00) == 0xF100) {
        brenix_shared_store(e->tgd2, (uint8_t)std::max(yy, 2));
    } else {
        brenix_shared_store(e->bpm, (uint16_t)std::min(v, BPM_MAX));
    }
    count_tempo(e, v >= 32 && (v & 0xFE00) == 0xF000);
}

static void set_bpm(brenix_engine* e, int32_t v) {
    brenix_shared_store(e->bpm, (uint16_t)std::clamp(v, 1, BPM_MAX));
    count_tempo(e, false);
}

static void jump(const track_ctx& x, int32_t v) {
    brenix_engine* e = x.e;
    int32_t start = x.pat ? x.info->x : 0;  // live events count from line 0
    int32_t next = e->line + 1;
    int32_t target;
    switch (e->jump_mode) {
    case 1:  target = start + v; break;
    case 2:  target = start - v; break;
    case 3:  target = next + v; break;
    case 4:  target = next - v; break;
    default: target = v; break;
    }
    e->jump_target = target;
    e->jump_pending = 1;
}

static void delete_events(const track_ctx& x, int32_t v) {
    uint32_t r = random15(x.e);
    int xx = v >> 8, yy = v & 0xFF;
    brenix_note* cell = pattern_cell(x, xx, x.line);
    if ((int)(r >> 7) <= yy && cell) brenix_note_store(cell, brenix_note{});
}

static void polyrhythm(const track_ctx& x, int32_t v) {
    int xx = v >> 8, yy = v & 0xFF;
    int lines = x.pat->lines;
    if (!yy || lines <= yy || lines % yy == 0) return;
    brenix_pattern_cyclic_shift_track(x.slot, xx, 0, 0, yy - lines % yy, yy, x.e);
}

static void copy_track(const track_ctx& x, int32_t v) {
    int xx = v >> 8;
    char name[3];
    snprintf(name, sizeof(name), "%02X", (unsigned)(v & 0xFF));
    int slot = brenix_find_pattern_by_name(name, x.e);
    brenix_pattern* dst = slot >= 0 ? brenix_get_pattern(slot, x.e) : nullptr;
    const brenix_pattern* src = x.pat;
    if (!dst || dst == src || xx >= src->channels || xx >= dst->channels) return;
    int lines = std::min(src->lines, dst->lines);
    for (int l = 0; l < lines; l++)
        brenix_note_store(&dst->data[(size_t)l * dst->data_xsize + xx],
                          brenix_note_load(&src->data[(size_t)l * src->data_xsize + xx]));
}

// The effect of the cell, on the track's state, after its note.
static void run_effect(const track_ctx& x, const cell_vals& c) {
    brenix_engine* e = x.e;
    brenix_track_state& s = x.ps->tracks[x.track];
    int32_t v = c.val;
    switch (c.fx) {
    case BRENIX_FX_SLIDE_UP:         slide(s, SLIDE_UP_END, v); break;
    case BRENIX_FX_SLIDE_DOWN:       slide(s, old_pitch(e) ? PITCH_LOWEST : SLIDE_DOWN_END, v); break;
    case BRENIX_FX_SLIDE_TO_NOTE:    slide_to_note(x, s, v); break;
    case BRENIX_FX_VIBRATO:
        s.flags |= BRENIX_TRACK_VIBRATO;
        if (v || e->base_version == VERSION_VIBRATO_KEEPS) {
            s.vib_amp = (uint8_t)(v & 0xFF);
            s.vib_freq = (uint8_t)(v >> 8);
        }
        break;
    case BRENIX_FX_PHASE:            module_command(x, c, MSYNTH_CMD_SET_PHASE, v); break;
    case BRENIX_FX_ARPEGGIO:         s.arpeggio = (uint16_t)v; break;
    case BRENIX_FX_PHASE_SAMPLES:    module_command(x, c, MSYNTH_CMD_SET_PHASE_SAMPLES, v * 256); break;
    case BRENIX_FX_VELOCITY_SLIDE:
        if (v >> 8) s.vel_speed = (int16_t)(v >> 8);
        if (v & 0xFF) s.vel_speed = (int16_t)-(v & 0xFF);
        break;
    case BRENIX_FX_SET_TPL:          set_tpl(e, v); break;
    case BRENIX_FX_FINESLIDE_UP:     fineslide(x, c, -1); break;
    case BRENIX_FX_FINESLIDE_DOWN:   fineslide(x, c, 1); break;
    case BRENIX_FX_SET_BSM:          bsm_command(x, c, MSYNTH_CMD_SET_BSM); break;
    case BRENIX_FX_RESET_BSM:        bsm_command(x, c, MSYNTH_CMD_RESET_BSM); break;
    case BRENIX_FX_RELNOTE_FINETUNE: relnote_finetune(x, c); break;
    case BRENIX_FX_RETRIGGER:
        s.countdown = (v & 0x1F) ? (uint8_t)((v & 0x1F) + 1) : 0;
        if (v & 0x1F) s.flags |= BRENIX_TRACK_RETRIGGER;
        break;
    case BRENIX_FX_NOTE_CUT:
        s.countdown = (uint8_t)((v & 0x1F) + 1);
        s.flags |= BRENIX_TRACK_CUT;
        break;
    case BRENIX_FX_SET_BPM:          set_bpm(e, v); break;
    case BRENIX_FX_JUMP:             jump(x, v); break;
    case BRENIX_FX_JUMP_MODE:        e->jump_mode = (uint8_t)(v & 0xFF); break;
    case BRENIX_FX_DELETE_EVENTS:    if (x.pat) delete_events(x, v); break;
    case BRENIX_FX_CYCLIC_SHIFT:
        if (x.pat) brenix_pattern_cyclic_shift_track(x.slot, v >> 8, 0, 0, v & 0xFF, 0, e);
        break;
    case BRENIX_FX_POLYRHYTHM:       if (x.pat) polyrhythm(x, v); break;
    case BRENIX_FX_COPY_TRACK:       if (x.pat) copy_track(x, v); break;
    default:                         break;  // the pre-pass effects, and codes without meaning
    }
}

// A note that waits: the countdown of its delay.
static void start_delay(brenix_track_state& s, const cell_vals& c) {
    if (c.fx != BRENIX_FX_NOTE_DELAY) {
        s.countdown = (uint8_t)c.fx;  // 0x41-0x5F: converted to ticks on the next tick
        s.flags |= BRENIX_TRACK_DELAY;
        return;
    }
    int n = c.val & 0x1F;
    s.countdown = n ? (uint8_t)(n + 1) : 0;  // a delay of 0 ticks loses the note
    if (n) s.flags |= BRENIX_TRACK_DELAY;
}

// [SECTION] Playing a cell

// An empty cell only ends the effects of the line before.
static bool empty_cell(const brenix_note& n) {
    uint64_t w;
    memcpy(&w, &n, sizeof(w));
    return w == 0;
}

static void end_line_effects(brenix_track_state& s) {
    s.flags &= BRENIX_TRACK_DETUNED;
    s.vel_speed = 0;
    s.arpeggio = 0;
}

// After the note: a velocity without a new note, and the controller column.
static void velocity_and_controller(const track_ctx& x, const cell_vals& c, bool started) {
    brenix_track_state& s = x.ps->tracks[x.track];
    int tm = x.ps->track_mod[x.track];
    if (!started && c.vel && valid_mod(tm, x.net)) {
        s.vel = (int16_t)brenix_note_velocity((uint8_t)std::min(c.vel, 255), x.e);
        msynth_event evt = make_event(MSYNTH_CMD_SET_VELOCITY, x);
        evt.note.velocity = (uint16_t)s.vel;
        send(tm, evt, x);
    }
    int cm = c.ctl ? ctl_module(x, c) : -1;
    if (cm < 0) return;
    // A module without a note sets the module's own value; with a note, the voice's.
    bool global = c.mod >= 0 && c.note_byte == 0;
    msynth_event evt = make_event(global ? MSYNTH_CMD_SET_GLOBAL_CTL : MSYNTH_CMD_SET_LOCAL_CTL, x);
    evt.ctl.num = (uint16_t)(c.ctl - 1);
    evt.ctl.val = (uint16_t)std::clamp<int32_t>(c.val, 0, 0xFFFF);
    send(cm, evt, x);
    brenix_shared_store(x.e->ctls_changed, (uint8_t)1);
}

static void play_cell(const track_ctx& x, cell_vals c) {
    brenix_track_state& s = x.ps->tracks[x.track];
    bool replay = s.flags & BRENIX_TRACK_REPLAY;
    bool hands_left = c.note == BRENIX_CMD_PREV_TRACK;  // works on the left track's state
    bool waits = false;
    bool started = false;
    bool cut = false;
    if (replay) {
        if (s.flags & BRENIX_TRACK_RETRIGGER) s.countdown = (uint8_t)(c.val & 0x1F);
        else if (s.flags & BRENIX_TRACK_CUT) cut = true;
    } else {
        waits = pre_pass(x, c);
    }
    if (cut) {
        note_off(x);
    } else if (!waits) {
        if (is_note(c.note)) started = play_note(x, c);
        if (c.note == BRENIX_CMD_NOTE_OFF) {
            note_off(x);
        } else if (c.note > BRENIX_CMD_NOTE_OFF && c.note != BRENIX_CMD_SET_PITCH &&
                   c.note != BRENIX_CMD_PREV_TRACK) {
            brenix_note cmd = {(uint8_t)c.note, (uint8_t)c.vel, (uint16_t)(c.mod + 1),
                               (uint8_t)c.fx, (uint8_t)c.ctl, (uint16_t)c.val};
            brenix_run_transport_command(x.offset, &cmd, x.e);
        }
    }
    if (!waits) velocity_and_controller(x, c, started);
    if (replay) return;
    if (!hands_left) {
        end_line_effects(s);
        if (is_note(c.note)) s.flags |= BRENIX_TRACK_HAD_NOTE;
    }
    if (!c.fx) return;
    if (waits) start_delay(s, c);
    else run_effect(x, c);
}

void brenix_play_event(int offset, const brenix_note* cell, msynth_net* net, int track,
                       brenix_engine* e) {
    if (!e || !cell || !net || track < 0 || track >= BRENIX_MAX_TRACKS) return;
    if (e->live_tracks < track + 1) e->live_tracks = track + 1;
    track_ctx x = {e, net, offset, BRENIX_LIVE_SLOT, track, track, nullptr, &e->live_entry,
                   &e->live_state, -1, cell->note};
    play_cell(x, unpack(*cell));
}

void brenix_play_pattern_event(int offset, const brenix_note* cell, msynth_net* net, int slot,
                               int track, brenix_engine* e) {
    if (slot == BRENIX_LIVE_SLOT) {
        brenix_play_event(offset, cell, net, track, e);
        return;
    }
    if (!e || !cell || !net || track < 0 || track >= BRENIX_MAX_TRACKS) return;
    if (slot < 0 || (uint32_t)slot >= e->pats_count || !e->pats[slot]) return;
    brenix_pattern* pat = e->pats[slot];
    brenix_pattern_info* info = &e->pats_info[slot];
    if (info->state_ptr < 0 || info->state_ptr >= e->play_states_count) return;
    brenix_play_state* ps = &e->play_states[info->state_ptr];
    // The cell's line: from its place in the pattern, else the pattern's current line.
    int line = info->cur_line;
    size_t cells = (size_t)pat->data_xsize * (size_t)pat->data_ysize;
    if (cell >= pat->data && cell < pat->data + cells && pat->data_xsize > 0)
        line = (int)((size_t)(cell - pat->data) / (size_t)pat->data_xsize);
    brenix_note n = brenix_note_load(cell);
    bool silenced = (info->flags & BRENIX_PAT_INFO_MUTE) ||
                    (e->solo && !(info->flags & BRENIX_PAT_INFO_SOLO));
    if (!silenced && empty_cell(n) && !(ps->tracks[track].flags & BRENIX_TRACK_REPLAY)) {
        end_line_effects(ps->tracks[track]);
        return;
    }
    track_ctx x = {e, net, offset, slot, track, track, pat, info, ps, line, n.note};
    cell_vals c = unpack(n);
    if (silenced) c = {BRENIX_CMD_NOTE_OFF, c.vel, c.mod, 0, 0, 0, BRENIX_CMD_NOTE_OFF};
    if (c.note == BRENIX_CMD_PREV_TRACK) {
        int t = track - 1;
        brenix_note left = {};
        for (; t >= 0; t--) {
            const brenix_note* lc = pattern_cell(x, t, line);
            left = lc ? brenix_note_load(lc) : brenix_note{};
            if (left.note != BRENIX_CMD_PREV_TRACK) break;
        }
        if (t < 0) return;
        x.track = t;
        x.target_note = left.note;
    }
    play_cell(x, c);
}

// [SECTION] Per tick

// Slide, vibrato, arpeggio and velocity slide of one track at the tick.
static void track_tick(const track_ctx& x) {
    int m = x.ps->track_mod[x.track];
    if (!valid_mod(m, x.net)) return;
    brenix_track_state& s = x.ps->tracks[x.track];
    int32_t p = s.pitch_cur;
    bool changed = false;
    if (s.flags & BRENIX_TRACK_SLIDE) {
        if (p < s.pitch_target) p = std::min(p + (int32_t)s.pitch_speed, s.pitch_target);
        else p = std::max(p - (int32_t)s.pitch_speed, s.pitch_target);
        s.pitch_cur = p;
        changed = true;
    }
    int32_t out = p;
    bool vibrato = (s.flags & BRENIX_TRACK_VIBRATO) && s.vib_amp;
    if (vibrato) {
        int32_t q = s.vib_phase / 256;
        int32_t v = msynth_half_sine[q & 255];
        if (q & 256) v = -v;
        out = p + v * s.vib_amp / 64;
        // The phase repeats every VIBRATO_PERIOD: kept inside it, it can never overflow.
        s.vib_phase = (s.vib_phase + s.vib_freq * 4096 / tpl_of(x.e)) % VIBRATO_PERIOD;
    }
    if (s.arpeggio) {
        int k = x.e->tick % 3;
        if (k == 1) out -= (s.arpeggio >> 8) * 256;
        if (k == 2) out -= (s.arpeggio & 0xFF) * 256;
    }
    if (vibrato || s.arpeggio) {
        // Marked as detuned, so the first tick without either brings the pitch back.
        s.flags |= BRENIX_TRACK_DETUNED;
        changed = true;
    } else if (s.flags & BRENIX_TRACK_DETUNED) {
        s.flags &= (uint8_t)~BRENIX_TRACK_DETUNED;
        changed = true;
    }
    if (changed) send_pitch(x, m, out);
    if (s.vel_speed) {
        s.vel = (int16_t)std::clamp(s.vel + s.vel_speed, 0, 256);
        msynth_event evt = make_event(MSYNTH_CMD_SET_VELOCITY, x);
        evt.note.velocity = (uint16_t)s.vel;
        send(m, evt, x);
    }
}

// Counts a pattern track's retrigger, cut or delay down; at 0 the cell plays again.
static void track_countdown(const track_ctx& x) {
    brenix_track_state& s = x.ps->tracks[x.track];
    int c = s.countdown;
    if (!c) return;
    // A delay in 1/32 lines becomes ticks; never a value that reads as such a delay again.
    c = c < DELAY_UNCONVERTED ? c - 1 : std::min(((c - 64) * tpl_of(x.e)) >> 5, 64);
    s.countdown = (uint8_t)c;
    if (c || !(s.flags & COUNTDOWN_KINDS)) return;
    const brenix_note* cell = pattern_cell(x, x.track, x.info->cur_line);
    if (!cell) return;
    s.flags |= BRENIX_TRACK_REPLAY;
    brenix_play_pattern_event(x.offset, cell, x.net, x.slot, x.track, x.e);
    s.flags &= (uint8_t)~BRENIX_TRACK_REPLAY;
}

void brenix_play_tick(int offset, brenix_engine* e) {
    if (!e || !e->net) return;
    msynth_net* net = e->net;
    int lists = std::min(e->play_states_count, BRENIX_PLAY_LIST_SIZE);
    for (int i = 0; i < lists && e->playing; i++) {
        int idx = e->playing_list[i], slot = 0;
        if (idx < 0) break;
        brenix_pattern* pat = brenix_get_sorted_pattern(idx, &slot, e);
        if (!pat) continue;
        brenix_pattern_info* info = &e->pats_info[slot];
        if (info->state_ptr < 0 || info->state_ptr >= e->play_states_count) continue;
        track_ctx x = {e, net, offset, slot, 0, 0, pat, info,
                       &e->play_states[info->state_ptr], info->cur_line, 0};
        int tracks = std::min(x.pat->channels, BRENIX_MAX_TRACKS);
        for (int t = 0; t < tracks && e->playing; t++) {
            x.track = x.cell_track = t;
            track_countdown(x);
            track_tick(x);
        }
    }
    track_ctx live = {e, net, offset, BRENIX_LIVE_SLOT, 0, 0, nullptr, &e->live_entry,
                      &e->live_state, -1, 0};
    for (int t = 0; t < std::min(e->live_tracks, BRENIX_MAX_TRACKS); t++) {
        live.track = live.cell_track = t;
        track_tick(live);
    }
}
