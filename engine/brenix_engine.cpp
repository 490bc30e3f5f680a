// engine/brenix_engine.cpp: the song engine's lifecycle: the global init, brenix_engine_init
// (the module net, rings, play states, undo manager and MIDI keyboards) and
// brenix_engine_deinit, the lock calls and the list of effect types. Record: brenix_engine.h;
// patterns: brenix_pattern.cpp.
//
// Threads: init and deinit run on the user-interface thread while the audio thread may
// render the engine. Init zeroes the record under the lock callback and sets ready last;
// deinit clears ready under the lock and frees after unlocking, so a render that starts
// afterwards returns at once.
#include "engine/brenix_engine.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "base/klog.h"
#include "base/kmem.h"
#include "base/kprofile.h"
#include "base/kring_buf.h"
#include "base/ktime.h"
#include "base/small_math.h"
#include "engine/brenix_action.h"
#include "engine/brenix_pattern.h"
#include "engine/brenix_play_state.h"
#include "engine/brenix_record.h"
#include "msynth/msynth_types.h"
#include "sound/kalmir_midi.h"
#include "wm/wm_image.h"

constexpr uint32_t INIT_SYNC_FLAGS = 9;
constexpr int      INIT_BPM = 125;
constexpr int      INIT_TPL = 6;
constexpr int      INIT_GRID = 4;          // lines per beat and beats per bar
constexpr int      INIT_IMPORT_SPEED = 3;
constexpr int      VIEW_UNITY = 256;       // module view scale and zoom, velocity scale
constexpr int      EXT_PIECE_DIVISOR = 882;
constexpr uint64_t COMMAND_RING_SIZE = 4096;
constexpr uint64_t UI_RING_SIZE = 5120;
constexpr int      UNDO_SIZE_KB = 2048;    // profile "undosize" default
constexpr int      FIRST_PATTERN_TRACKS = 4;
constexpr int      EFFECT_TYPE_GROUPS = 2; // Synths and Effects: the walk ends at the third group

msynth_handler brenix_effect_types[64];
int            brenix_effect_types_count = 0;

// Profile keys of the four opened keyboard places.
static const char* const KBD_DEVICE_KEYS[] = {"midi_kbd", "midi_kbd2", "midi_kbd3", "midi_kbd4"};
static const char* const KBD_CHANNEL_KEYS[] = {"midi_kbd_ch", "midi_kbd2_ch", "midi_kbd3_ch", "midi_kbd4_ch"};
static const char* const KBD_PORT_NAMES[] = {"Keyboard1", "Keyboard2", "Keyboard3", "Keyboard4"};
constexpr int KBD_OPENED_PLACES = 4;
static_assert(std::size(KBD_DEVICE_KEYS) == KBD_OPENED_PLACES &&
              std::size(KBD_CHANNEL_KEYS) == KBD_OPENED_PLACES &&
              std::size(KBD_PORT_NAMES) == KBD_OPENED_PLACES, "one key and name per opened place");
static_assert(KBD_OPENED_PLACES < BRENIX_MIDI_KBD_PLACES, "place 4 stays without a port");

// [SECTION] Global state

int brenix_global_init() {
    return msynth_global_init() == 0 ? 0 : -1;
}

int brenix_global_deinit() {
    return msynth_global_deinit() == 0 ? 0 : -1;
}

// Effect types a sub-module slot may host: the effects of the first two groups that take
// their input mixed and make no sound of their own.
static void build_effect_types() {
    constexpr uint32_t refused = MSYNTH_FLAG_GENERATOR | MSYNTH_FLAG_EVENT_FORWARDER |
                                 MSYNTH_FLAG_NO_INPUT_MIXING;
    int groups = 0;
    for (uint32_t i = 0; i < MSYNTH_MODULE_TYPES_NUM; i++) {
        msynth_handler h = msynth_module_types[i];
        if (!h) {
            if (++groups > EFFECT_TYPE_GROUPS) break;
            continue;
        }
        msynth_event evt;
        memset(&evt, 0, sizeof(evt));
        evt.command = MSYNTH_CMD_GET_FLAGS;
        uint32_t flags = (uint32_t)h(-1, &evt, nullptr);
        if ((flags & MSYNTH_FLAG_EFFECT) && !(flags & refused) &&
            brenix_effect_types_count < (int)std::size(brenix_effect_types))
            brenix_effect_types[brenix_effect_types_count++] = h;
    }
}

// [SECTION] Lock

void brenix_engine_lock(brenix_engine* e) {
    if (e->callback) e->callback(BRENIX_CB_LOCK, e->callback_data, e);
}

void brenix_engine_unlock(brenix_engine* e) {
    if (e->callback) e->callback(BRENIX_CB_UNLOCK, e->callback_data, e);
}

void brenix_engine_suspend(brenix_engine* e) {
    if (e->callback) e->callback(BRENIX_CB_SUSPEND, e->callback_data, e);
}

void brenix_engine_resume(brenix_engine* e) {
    if (e->callback) e->callback(BRENIX_CB_RESUME, e->callback_data, e);
}

// [SECTION] Init steps

static void set_initial_fields(uint32_t flags, int rate, wm_window* win, kalmir_sound* ss,
                               brenix_engine* e) {
    e->base_version = BRENIX_BASE_VERSION;
    e->flags = flags;
    e->sync_flags = INIT_SYNC_FLAGS;
    e->freq = rate;
    e->looped_pat = -1;
    e->queued_pat = -1;
    e->ext_piece = rate / EXT_PIECE_DIVISOR;
    e->bpm = INIT_BPM;
    e->tpl = INIT_TPL;
    e->tgrd = INIT_GRID;
    e->tgd2 = INIT_GRID;
    e->import_speed = INIT_IMPORT_SPEED;
    e->win = win;
    e->ss = ss;
    e->next_pat_id = ktime_get_ms() + pseudo_random() * 65536;
}

static void make_name(brenix_engine* e) {
    char name[64];
    snprintf(name, sizeof(name), "%d-%02d-%02d %02d-%02d", ktime_year(), ktime_month(), ktime_day(),
             ktime_hours(), ktime_minutes());
    e->name = kmem_strdup(name);
}

static uint32_t net_flags(uint32_t flags) {
    uint32_t f = 0;
    if (flags & BRENIX_ENGINE_NET_FLAG) f |= 0x1;
    if (flags & BRENIX_ENGINE_NO_SCOPES) f |= MSYNTH_NET_NO_SCOPES;
    if (flags & BRENIX_ENGINE_NO_MIDI) f |= MSYNTH_NET_NO_MIDI;
    if (flags & BRENIX_ENGINE_NO_MODULE_BUFFERS) f |= MSYNTH_NET_NO_MODULE_BUFFERS;
    return f;
}

// A net that cannot be made stays NULL, like every other part whose memory runs out.
static void make_net(brenix_engine* e) {
    msynth_net* net = (msynth_net*)kmem_new(sizeof(msynth_net), "brenix_engine_init");
    if (!net) return;
    if (msynth_init(net_flags(e->flags), e->freq, e->bpm, e->tpl, e, e->base_version, net) != 0) {
        msynth_deinit(net);
        return;
    }
    e->net = net;
}

static void make_rings(brenix_engine* e) {
    e->commands = kring_buf_new(COMMAND_RING_SIZE, 0);
    if (!(e->flags & BRENIX_ENGINE_NO_KEY_RING)) {
        e->keys = (brenix_key_ring*)kmem_new(sizeof(brenix_key_ring), "brenix_engine_init");
        kmem_zero(e->keys);
    }
    if (!(e->flags & BRENIX_ENGINE_NO_GFX))
        e->ui_events = kring_buf_new(UI_RING_SIZE, KRING_BUF_FLAG_ONE_READER | KRING_BUF_FLAG_ONE_WRITER);
}

static void make_play_states(brenix_engine* e) {
    e->playing_list[0] = -1;
    brenix_reset_play_state(&e->live_state);
    e->live_tracks = 0;
    if (e->flags & BRENIX_ENGINE_NO_PLAY_STATES) return;
    e->play_states = (brenix_play_state*)kmem_new(BRENIX_PLAY_LIST_SIZE * sizeof(brenix_play_state),
                                                  "brenix_engine_init");
    if (!e->play_states) return;
    kmem_zero(e->play_states);
    for (int i = 0; i < BRENIX_PLAY_LIST_SIZE; i++) brenix_reset_play_state(&e->play_states[i]);
    e->play_states_count = BRENIX_PLAY_LIST_SIZE;
}

static void make_first_pattern(brenix_engine* e) {
    uint32_t seed = ktime_get_ms() + (uint32_t)ktime_seconds();
    int slot = brenix_new_pattern(e->tgrd * e->tgd2 * 2, FIRST_PATTERN_TRACKS, 0, 0, seed, e);
    if (slot < 0) return;
    brenix_update_pattern_icon(slot, e);
    brenix_update_icon_atlas(e);
}

static void make_undo(brenix_engine* e) {
    e->rec.ring = (uint8_t*)kmem_new(BRENIX_REC_RING_SIZE, "brenix_engine_init");
    if (e->rec.ring) kmem_zero(e->rec.ring);
    int kb = kprofile_get_int_value("undosize", UNDO_SIZE_KB, nullptr);
    undo_init((uint64_t)(kb > 0 ? kb : 0) * 1024, brenix_action_handler, e, &e->undo);
}

// "midi_sync": unset, negative or 1 -> any place; 0 -> none; 2 -> place 4; n > 2 -> place n - 3.
static int32_t sync_source(const char* value) {
    if (!value) return -1;
    int n = kprofile_get_int_value("midi_sync", -1, nullptr);
    if (n < 0 || n == 1) return -1;
    if (n == 0) return 256;
    if (n == 2) return 4;
    return n - 3;
}

static void make_midi_kbd(brenix_engine* e) {
    brenix_midi_kbd* k = (brenix_midi_kbd*)kmem_new(sizeof(brenix_midi_kbd), "brenix_engine_init");
    if (!k) return;
    kmem_zero(k);
    for (int i = 0; i < BRENIX_MIDI_KBD_PLACES; i++) {
        k->port[i] = -1;
        k->channel[i] = 0xFF;
        k->last_ctl[i] = 0xFF;
        k->data_entry[i] = 0xFFFF;
    }
    kalmir_midi_client* client = e->net ? e->net->midi_client : nullptr;
    for (int i = 0; i < KBD_OPENED_PLACES; i++) {
        const char* device = kprofile_get_str_value(KBD_DEVICE_KEYS[i], nullptr, nullptr);
        if (client) {
            int port = kalmir_midi_client_open_port(client, KBD_PORT_NAMES[i], device, KALMIR_MIDI_PORT_READ);
            k->port[i] = port >= 0 ? port : -1;
        }
        // Channel 1 by default; 0 in the profile means every channel (0xFF).
        k->channel[i] = (uint8_t)(kprofile_get_int_value(KBD_CHANNEL_KEYS[i], 1, nullptr) - 1);
    }
    k->no_velocity = kprofile_get_str_value("midi_no_vel", nullptr, nullptr) ? 1 : 0;
    k->octave_offset = kprofile_get_int_value("midi_oct_off", 0, nullptr);
    k->sync_source = sync_source(kprofile_get_str_value("midi_sync", nullptr, nullptr));
    e->midi_kbd = k;
}

// [SECTION] Lifecycle

void brenix_engine_init(uint32_t flags, int sample_rate, wm_window* win, kalmir_sound* ss,
                        brenix_engine_callback callback, void* callback_data, brenix_engine* e) {
    if (callback) callback(BRENIX_CB_LOCK, callback_data, nullptr);
    memset(e, 0, sizeof(*e));
    e->callback = callback;
    e->callback_data = callback_data;
    if (callback) callback(BRENIX_CB_UNLOCK, callback_data, nullptr);

    set_initial_fields(flags, sample_rate, win, ss, e);
    make_name(e);
    if (brenix_effect_types_count == 0) build_effect_types();
    make_net(e);
    e->lgen = -1;
    e->mscl = VIEW_UNITY;
    e->mzoo = VIEW_UNITY;
    make_rings(e);
    make_play_states(e);
    if (flags & BRENIX_ENGINE_CREATE_PATTERN) make_first_pattern(e);
    brenix_sort_patterns(e);
    if (!(flags & BRENIX_ENGINE_NO_UNDO)) make_undo(e);
    e->velocity_scale = VIEW_UNITY;
    e->seed = ktime_get_ms();
    if (!(flags & BRENIX_ENGINE_NO_MIDI)) make_midi_kbd(e);
    if (!(flags & BRENIX_ENGINE_NOT_READY))
        std::atomic_ref<uint32_t>(e->ready).store(1, std::memory_order_release);
}

static void free_patterns(brenix_engine* e) {
    for (uint32_t i = 0; i < e->pats_count; i++) brenix_remove_pattern((int)i, e);
    kmem_free(e->pats);
    kmem_free(e->pats_info);
    kmem_free(e->sorted);
    kmem_free(e->play_states);
    e->pats = nullptr;
    e->pats_info = nullptr;
    e->pats_count = 0;
    e->sorted = nullptr;
    e->sorted_count = 0;
    e->play_states = nullptr;
    e->play_states_count = 0;
    remove_image(e->icons);
    kmem_free(e->icons_used);
    e->icons = nullptr;
    e->icons_used = nullptr;
}

// An engine that is not ready (made with BRENIX_ENGINE_NOT_READY and never set ready, or
// already torn down) is freed all the same: whatever it still holds would leak otherwise,
// and every pointer freed here is cleared, so a second deinit frees nothing twice.
void brenix_engine_deinit(brenix_engine* e) {
    brenix_engine_lock(e);
    std::atomic_ref<uint32_t>(e->ready).store(0, std::memory_order_release);
    brenix_engine_unlock(e);

    brenix_record_deinit(e);  // the record thread must not outlive the ring it reads
    free_patterns(e);
    kmem_free(e->name);
    e->name = nullptr;
    msynth_deinit(e->net);  // closes the keyboards' ports with the MIDI client
    e->net = nullptr;
    if (!(e->flags & BRENIX_ENGINE_NO_UNDO)) {
        kmem_free(e->rec.ring);
        e->rec.ring = nullptr;
        undo_deinit(&e->undo);
    }
    kmem_free(e->deferred);
    e->deferred = nullptr;
    e->deferred_count = e->deferred_room = 0;
    kring_buf_remove(e->commands);
    kring_buf_remove(e->ui_events);
    kmem_free(e->keys);
    kmem_free(e->midi_kbd);
    e->commands = e->ui_events = nullptr;
    e->keys = nullptr;
    e->midi_kbd = nullptr;
}
