// engine/brenix_midi_in.cpp: the MIDI keyboard places and the external sync of the song
// engine. Declarations: brenix_midi_in.h; keyboard record: brenix_engine.h.
//
// Per render sub-piece (audio thread, under the engine's lock):
//   brenix_read_midi_keyboards   places 4 .. 0: the first place with a due message is
//                                parsed and the message dropped; then from place 4 again
//     parse_message              status bytes: running status; clock, start, continue, stop
//                                of the sync source. Data bytes: SPP and host-sync SysEx
//                                under a system status; a whole channel message otherwise
//       channel_message          decoded message E: key events for the current module and
//                                the MIDI-in modules, shortcut keys to the UI ring, the
//                                NRPN/RPN numbers, the learn capture, the controller bindings
//
// Sync commands go through the command ring, whose step follows this one in the same
// sub-piece. Nothing here allocates, logs or waits beyond the command ring's own lock,
// which the render takes for its command step anyway.
#include "engine/brenix_midi_in.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "engine/brenix_engine.h"
#include "engine/brenix_player.h"
#include "engine/brenix_transport.h"
#include "msynth/msynth_ctl.h"
#include "sound/kalmir_midi.h"
#include "wm/wm.h"
#include "wm/wm_keymap.h"

constexpr int      COLLECT_MAX = 12;         // data bytes collected per message
constexpr int      SYSEX_HOST_SYNC_BYTES = 8;
constexpr uint8_t  HOST_SYNC_ID0 = 0x6E;
constexpr uint8_t  HOST_SYNC_ID1 = 0x6D;
constexpr uint8_t  NO_CONTROLLER = 0xFF;
constexpr uint16_t NO_PARAMETER = 0x3FFF;
constexpr uint16_t NO_DATA_ENTRY = 0xFFFF;
constexpr int      CLOCKS_PER_SIXTEENTH = 6;  // MIDI clocks (24 per beat) in one SPP step
constexpr uint16_t FULL_PRESSURE = 1024;

// MIDI status bytes and controllers the parser acts on.
enum : uint8_t {
    MIDI_SYSEX = 0xF0,
    MIDI_SONG_POSITION = 0xF2,
    MIDI_CLOCK = 0xF8,
    MIDI_START = 0xFA,
    MIDI_CONTINUE = 0xFB,
    MIDI_STOP = 0xFC,
    CC_DATA_ENTRY = 6,
    CC_NRPN_LSB = 98,
    CC_NRPN_MSB = 99,
    CC_RPN_LSB = 100,
    CC_RPN_MSB = 101,
};

// One message being parsed.
struct midi_ctx {
    brenix_engine*   e;
    brenix_midi_kbd* k;
    int              place;
    int              offset;    // frame in the render piece
    ktime_ticks      time;      // the message's time stamp
    uint8_t          bytes[COLLECT_MAX];
    int              count;     // data bytes collected
};

// [SECTION] Helpers

static bool is_sync_source(const midi_ctx& x) {
    return x.k->sync_source == -1 || x.k->sync_source == x.place;
}

static uint16_t clamp16(int64_t v) { return (uint16_t)std::clamp<int64_t>(v, 0, 0xFFFF); }

static void send_command(uint8_t note, uint8_t effect, uint16_t value, ktime_ticks t, brenix_engine* e) {
    brenix_command c;
    memset(&c, 0, sizeof(c));
    c.n.note = note;
    c.n.effect = effect;
    c.n.ctl_val = value;
    c.t = t;
    brenix_send_command(&c, e);
}

// Play from line 0 (start) or from the current line (continue).
static void play_from(bool from_start, ktime_ticks t, brenix_engine* e) {
    uint16_t line = from_start ? 0 : clamp16(e->line);
    send_command(BRENIX_CMD_SET_LINE, 0, line, t, e);
    send_command(BRENIX_CMD_PLAY, 0, 0, t, e);
}

// A window event for the application, posted only when the engine has a window.
static void post_key(uint16_t type, int x, int y, uint16_t key, uint16_t pressure, brenix_engine* e) {
    if (!e->win || !e->ui_events) return;
    brenix_ui_event u;
    memset(&u, 0, sizeof(u));
    u.kind = BRENIX_UI_WINDOW_EVENT;
    u.win.type = type;
    u.win.x = (int16_t)x;
    u.win.y = (int16_t)y;
    u.win.key = key;
    u.win.pressure = pressure;
    brenix_post_ui_event(&u, e);
}

static void post_press_release(int x, int y, uint16_t key, brenix_engine* e) {
    post_key(WM_EVT_KEY_DOWN, x, y, key, FULL_PRESSURE, e);
    post_key(WM_EVT_KEY_UP, x, y, key, FULL_PRESSURE, e);
}

// [SECTION] System messages

static void status_byte(uint8_t b, midi_ctx& x) {
    brenix_engine* e = x.e;
    x.k->status[x.place] = b;
    x.count = 0;
    if (b < MIDI_CLOCK || !is_sync_source(x)) return;
    uint32_t sfgs = e->sync_flags;
    switch (b) {
    case MIDI_CLOCK:
        if (!(sfgs & BRENIX_SFGS_MIDI_TEMPO)) break;
        e->ext_clock = 1;
        e->ext_ticks++;
        break;
    case MIDI_START:
    case MIDI_CONTINUE:
        if (!(sfgs & BRENIX_SFGS_MIDI_START_STOP)) break;
        if (sfgs & BRENIX_SFGS_MIDI_TEMPO) e->ext_clock = 1;
        play_from(b == MIDI_START, x.time, e);
        break;
    case MIDI_STOP:
        if (!(sfgs & BRENIX_SFGS_MIDI_START_STOP)) break;
        e->ext_clock = 0;
        send_command(BRENIX_CMD_STOP, 0, 0, x.time, e);
        break;
    default:
        break;
    }
}

// SysEx data bytes 0x6E 0x6D c, then five 7-bit groups of the value V.
static void host_sync(const midi_ctx& x) {
    brenix_engine* e = x.e;
    const uint8_t* b = x.bytes;
    uint32_t v32 = (uint32_t)b[3] << 28 | (uint32_t)b[4] << 21 | (uint32_t)b[5] << 14 |
                   (uint32_t)b[6] << 7 | b[7];
    double v = (double)v32;
    uint32_t sfgs = e->sync_flags;
    bool tempo = false;
    switch (b[2]) {
    case 0:
        tempo = true;
        break;
    case 1:
    case 2:
        if (sfgs & BRENIX_SFGS_HOST_START_STOP) play_from(b[2] == 1, x.time, e);
        tempo = true;
        break;
    case 3:
        if (sfgs & BRENIX_SFGS_HOST_START_STOP) send_command(BRENIX_CMD_STOP, 0, 0, x.time, e);
        break;
    case 4:
        if (sfgs & BRENIX_SFGS_HOST_POSITION)
            send_command(BRENIX_CMD_JUMP, 0, clamp16((int64_t)(v * 24.0 / std::max<int>(e->tpl, 1))),
                         x.time, e);
        break;
    default:
        break;
    }
    if (tempo && v32 != 0 && (sfgs & BRENIX_SFGS_HOST_TEMPO))
        send_command(0, BRENIX_FX_SET_BPM, clamp16((int64_t)v), x.time, e);
}

static void system_data(uint8_t status, midi_ctx& x) {
    if (status == MIDI_SONG_POSITION && x.count == 2) {
        if (is_sync_source(x) && (x.e->sync_flags & BRENIX_SFGS_MIDI_POSITION)) {
            int64_t clocks = ((int64_t)x.bytes[1] * 128 + x.bytes[0]) * CLOCKS_PER_SIXTEENTH;
            send_command(BRENIX_CMD_JUMP, 0, clamp16(clocks / std::max<int>(x.e->tpl, 1)), 0, x.e);
        }
    } else if (status == MIDI_SYSEX && x.count == SYSEX_HOST_SYNC_BYTES) {
        x.count = 0;
        if (x.bytes[0] == HOST_SYNC_ID0 && x.bytes[1] == HOST_SYNC_ID1) host_sync(x);
    }
}

// [SECTION] Channel messages

// A note as a live key event for the current module, then for every other MIDI-in module.
static void play_key(int note, uint8_t vel, uint32_t flags, bool down, const midi_ctx& x) {
    brenix_engine* e = x.e;
    brenix_key_event evt;
    memset(&evt, 0, sizeof(evt));
    evt.note = note;
    evt.vel = vel;
    evt.flags = flags;
    evt.mod = (uint16_t)std::max(e->lgen, 0);
    evt.t = x.time;
    brenix_key_event first = evt;
    brenix_handle_key_event(x.offset, &first, down ? e->lgen : 0, e);
    msynth_net* net = e->net;
    if (!net || !net->midi_in_list) return;
    for (int32_t i = 0; i < net->midi_in_count; i++) {
        int32_t m = net->midi_in_list[i];
        if (m == 0 || m == e->lgen) continue;
        brenix_key_event extra = evt;
        extra.flags |= BRENIX_KEY_EXTRA_MODULE;
        brenix_handle_key_event(x.offset, &extra, m, e);
    }
}

// Note on (velocity v > 0) or off at the octave offset, unless the note is a shortcut.
static void note_message(bool on, int k, int v, int channel, const midi_ctx& x) {
    int note = k + 12 * x.k->octave_offset;
    if (note < 0 || note >= 128 || keymap_midi_note_used(nullptr, k, &wm_global)) return;
    uint32_t flags = BRENIX_KEY_MIDI | BRENIX_KEY_NOTE | (uint32_t)channel << BRENIX_KEY_CHANNEL_SHIFT;
    uint8_t vel = (uint8_t)v;
    if (on && v) {
        flags |= BRENIX_KEY_DOWN;
        if (x.k->no_velocity) {
            vel = 128;
        } else {
            vel = (uint8_t)(v * 128 / 127);
            flags |= BRENIX_KEY_VELOCITY;
        }
    }
    play_key(note, vel, flags, on, x);
}

// Control change c = v: the NRPN/RPN numbers and data entry; E may become an NRPN or RPN.
static void control_change(int c, int v, msynth_ctl_midi_event& E, const midi_ctx& x) {
    brenix_midi_kbd* k = x.k;
    int p = x.place;
    uint8_t last = k->last_ctl[p];
    switch (c) {
    case CC_NRPN_MSB:
        k->nrpn[p] = (uint16_t)(v << 7);
        break;
    case CC_NRPN_LSB:
        k->nrpn[p] = last == CC_NRPN_MSB ? (uint16_t)(k->nrpn[p] | v) : NO_PARAMETER;
        break;
    case CC_RPN_MSB:
        k->rpn[p] = (uint16_t)(v << 7);
        break;
    case CC_RPN_LSB:
        k->rpn[p] = last == CC_RPN_MSB ? (uint16_t)(k->rpn[p] | v) : NO_PARAMETER;
        break;
    case CC_DATA_ENTRY:
        k->data_entry[p] = NO_DATA_ENTRY;
        if (last == CC_NRPN_LSB && k->nrpn[p] != NO_PARAMETER) {
            k->data_entry[p] = (uint16_t)v;
            E = {MSYNTH_MIDI_NRPN, k->nrpn[p], (uint16_t)v, E.channel};
        } else if (last == CC_RPN_LSB && k->rpn[p] != NO_PARAMETER) {
            k->data_entry[p] = (uint16_t)v;
            E = {MSYNTH_MIDI_RPN, k->rpn[p], (uint16_t)v, E.channel};
        }
        break;
    default:
        break;
    }
    k->last_ctl[p] = (uint8_t)c;
}

// The first four decoded messages while the controller window learns.
static void capture_learn(const msynth_ctl_midi_event& E, brenix_midi_kbd* k) {
    if (std::atomic_ref<int32_t>(k->learn).load(std::memory_order_acquire) != 4) return;
    std::atomic_ref<uint32_t> count(k->learn_count);
    uint32_t n = count.load(std::memory_order_relaxed);
    if (n < BRENIX_MIDI_LEARN_EVENTS) k->learn_events[n] = {E.kind, E.num, E.channel};
    if (n != UINT32_MAX) count.store(n + 1, std::memory_order_release);
}

static void channel_message(uint8_t status, const midi_ctx& x) {
    int n = status & 0x0F;
    int b0 = x.bytes[0], b1 = x.bytes[1];
    brenix_midi_kbd* k = x.k;
    msynth_ctl_midi_event E = {0, 0, 0, (uint8_t)n};
    switch (status & 0xF0) {
    case 0x80:
        E = {MSYNTH_MIDI_NOTE, (uint16_t)b0, 0, (uint8_t)n};
        post_key(WM_EVT_KEY_UP, b0, n, KEY_MIDI_NOTE, FULL_PRESSURE, x.e);
        note_message(false, b0, b1, n, x);
        k->last_ctl[x.place] = NO_CONTROLLER;
        break;
    case 0x90: {
        uint16_t value = b1 == 0 ? 0 : k->no_velocity ? 127 : (uint16_t)b1;
        E = {MSYNTH_MIDI_NOTE, (uint16_t)b0, value, (uint8_t)n};
        post_key(b1 ? WM_EVT_KEY_DOWN : WM_EVT_KEY_UP, b0, n, KEY_MIDI_NOTE,
                 b1 == 127 ? FULL_PRESSURE : (uint16_t)(b1 * 8), x.e);
        note_message(true, b0, b1, n, x);
        k->last_ctl[x.place] = NO_CONTROLLER;
        break;
    }
    case 0xA0:
        k->last_ctl[x.place] = NO_CONTROLLER;
        E = {MSYNTH_MIDI_KEY_PRESSURE, (uint16_t)b0, (uint16_t)b1, (uint8_t)n};
        break;
    case 0xB0: {
        E = {MSYNTH_MIDI_CONTROL_CHANGE, (uint16_t)b0, (uint16_t)b1, (uint8_t)n};
        control_change(b0, b1, E, x);
        if (b1 < 127) break;
        uint16_t key = E.kind == MSYNTH_MIDI_NRPN  ? KEY_MIDI_NRPN
                       : E.kind == MSYNTH_MIDI_RPN ? KEY_MIDI_RPN
                                                   : KEY_MIDI_CTL;
        post_press_release(E.num, n, key, x.e);
        break;
    }
    case 0xC0:
        E = {MSYNTH_MIDI_PROGRAM_CHANGE, (uint16_t)b0, 0, (uint8_t)n};
        post_press_release(b0, n, KEY_MIDI_PROG, x.e);
        k->last_ctl[x.place] = NO_CONTROLLER;
        break;
    case 0xD0:
        E = {MSYNTH_MIDI_CHANNEL_PRESSURE, (uint16_t)b0, 0, (uint8_t)n};
        k->last_ctl[x.place] = NO_CONTROLLER;
        break;
    case 0xE0:
        // Bit 15 marks the 14-bit value; the centre (l 0, h 64) reads 0xA000.
        E = {MSYNTH_MIDI_PITCH_BEND, (uint16_t)((b1 * 128 + b0 + 0x8000) & 0xFFFF), 0, (uint8_t)n};
        k->last_ctl[x.place] = NO_CONTROLLER;
        break;
    default:
        return;
    }
    capture_learn(E, k);
    if (x.e->net) msynth_handle_ctl_midi_in(&E, x.offset, x.e->net);
}

// Data bytes of a channel message: 2 for notes, key pressure, controllers and bend, 1 else.
static int message_length(uint8_t status) {
    uint8_t type = status & 0xF0;
    return type == 0xC0 || type == 0xD0 ? 1 : 2;
}

static void channel_data(uint8_t status, uint8_t b, midi_ctx& x) {
    uint8_t filter = x.k->channel[x.place];
    if (filter != 0xFF && filter != (status & 0x0F)) return;
    if (x.count < COLLECT_MAX) x.bytes[x.count++] = b;
    if (x.count < message_length(status)) return;
    channel_message(status, x);
    x.count = 0;  // running status: the next data bytes start the next message
}

// [SECTION] Parsing and the place scan

// The bytes of one received message of a place; running status and the place's parser
// state carry over from earlier messages, the collected data bytes do not.
static void parse_message(int place, const uint8_t* data, uint64_t size, ktime_ticks time, int offset,
                          brenix_engine* e) {
    if (!data) return;
    midi_ctx x;
    x.e = e;
    x.k = e->midi_kbd;
    x.place = place;
    x.offset = offset;
    x.time = time;
    x.count = 0;
    memset(x.bytes, 0, sizeof(x.bytes));
    for (uint64_t i = 0; i < size; i++) {
        uint8_t b = data[i];
        if (b & 0x80) {
            status_byte(b, x);
            continue;
        }
        uint8_t status = x.k->status[place];
        if (status >= MIDI_SYSEX) {
            if (x.count < COLLECT_MAX) x.bytes[x.count++] = b;
            system_data(status, x);
        } else if (status & 0x80) {
            channel_data(status, b, x);
        }
    }
}

void brenix_read_midi_keyboards(int offset, ktime_ticks t, int32_t latency, brenix_engine* e) {
    brenix_midi_kbd* k = e ? e->midi_kbd : nullptr;
    kalmir_midi_client* c = e && e->net ? e->net->midi_client : nullptr;
    if (!k || !c) return;
    for (;;) {
        bool found = false;
        for (int place = BRENIX_MIDI_KBD_PLACES - 1; place >= 0 && !found; place--) {
            int port = k->port[place];
            if (port < 0) continue;
            kalmir_midi_event* evt = kalmir_midi_client_get_event(c, port);
            if (!evt) continue;
            if (evt->time != 0 && (int32_t)(t - latency - evt->time) < 0) continue;
            parse_message(place, evt->data, evt->size, evt->time, offset, e);
            kalmir_midi_client_next_event(c, port);
            found = true;
        }
        if (!found) return;
    }
}
