// engine/brenix_engine.h: the song engine record (`brenix_engine`) and the records it holds:
// pattern cells, patterns and their timeline entries, play states, the rings between the
// user interface and the audio thread, the MIDI keyboard record and the render request.
// Lifecycle: brenix_engine.cpp; patterns and timeline: brenix_pattern.h; transport and
// rings: brenix_transport.h; player: brenix_player.h; render: brenix_render.h.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/kfs.h"
#include "base/kthread.h"
#include "base/undo.h"
#include "msynth/msynth.h"

struct wm_window;
struct wm_image;
struct kalmir_sound;
struct kring_buf;

// [SECTION] Flags and codes

// Flags of brenix_engine_init.
enum : uint32_t {
    BRENIX_ENGINE_CREATE_PATTERN    = 0x1,    // a first empty pattern at line 0
    BRENIX_ENGINE_NET_FLAG          = 0x2,    // net flag 0x1; the application's engine has it
    BRENIX_ENGINE_NOT_READY         = 0x4,    // ready stays 0; the caller sets it
    BRENIX_ENGINE_NO_UNDO           = 0x8,    // no undo manager, no record ring
    BRENIX_ENGINE_NO_GFX            = 0x10,   // no UI ring, no icons, no refresh after actions
    BRENIX_ENGINE_NO_SCOPES         = 0x20,   // net without scope and FFT buffers
    BRENIX_ENGINE_NO_MIDI           = 0x40,   // no MIDI keyboards; net without MIDI
    BRENIX_ENGINE_NESTED            = 0x80,   // engine inside a module
    BRENIX_ENGINE_NO_KEY_RING       = 0x100,  // live key events are dropped
    BRENIX_ENGINE_NO_MODULE_BUFFERS = 0x200,  // the container supplies the channel buffers
    BRENIX_ENGINE_SORTED_BY_LOADER  = 0x400,  // set by the loader around its one re-sort
    BRENIX_ENGINE_NO_PLAY_STATES    = 0x800,  // play-state pool sized on demand by the sort
    BRENIX_ENGINE_RUN_COMMANDS_NOW  = 0x1000, // play and stop flush the commands at once
};

// Codes of brenix_engine_callback.
enum : uint32_t {
    BRENIX_CB_LOCK      = 0,  // take the lock the engine is rendered under
    BRENIX_CB_UNLOCK    = 1,
    BRENIX_CB_SUSPEND   = 2,  // stop rendering the engine's slot
    BRENIX_CB_RESUME    = 3,
    BRENIX_CB_INPUT_ON  = 4,  // ask for audio input
    BRENIX_CB_INPUT_OFF = 5,
};

// Command notes: the note byte of a cell or a command, above the 127 notes.
enum : uint8_t {
    BRENIX_CMD_NOTE_OFF          = 128,
    BRENIX_CMD_ALL_NOTES_OFF     = 129,
    BRENIX_CMD_CLEAN             = 130,
    BRENIX_CMD_STOP              = 131,
    BRENIX_CMD_PLAY              = 132,
    BRENIX_CMD_SET_PITCH         = 133,
    BRENIX_CMD_PREV_TRACK        = 134,
    BRENIX_CMD_END_PATTERN_LOOP  = 135,
    BRENIX_CMD_SET_LINE          = 136,
    BRENIX_CMD_JUMP              = 137,
};

// brenix_key_event flags; bits 8-12 hold the MIDI channel.
enum : uint32_t {
    BRENIX_KEY_MIDI          = 0x01,
    BRENIX_KEY_DOWN          = 0x02,
    BRENIX_KEY_NOTE          = 0x04,
    BRENIX_KEY_PC            = 0x08,
    BRENIX_KEY_PITCH         = 0x10,
    BRENIX_KEY_REPEAT        = 0x20,
    BRENIX_KEY_VELOCITY      = 0x40,
    BRENIX_KEY_EXTRA_MODULE  = 0x80,
};
constexpr int BRENIX_KEY_CHANNEL_SHIFT = 8;
constexpr uint32_t BRENIX_KEY_CHANNEL_MASK = 0x1F00;

// brenix_pattern_info flags.
enum : uint32_t {
    BRENIX_PAT_INFO_CLONE      = 0x1,
    BRENIX_PAT_INFO_SELECTED   = 0x2,
    BRENIX_PAT_INFO_MUTE       = 0x8,
    BRENIX_PAT_INFO_SOLO       = 0x10,
    BRENIX_PAT_INFO_MERGED     = 0x40000000u,  // placed by a merge load
    BRENIX_PAT_INFO_SAVE_MARK  = 0x80000000u,  // marked for a selected-only save
};
// brenix_pattern flags (PFLG); bit 0: drawn without its icon. Other bits belong to the editors.
constexpr uint32_t BRENIX_PAT_FLAG_NO_ICON = 0x1;

// UI ring record kinds and transport codes.
enum : uint32_t {
    BRENIX_UI_KEY_EVENT = 0,
    BRENIX_UI_TRANSPORT = 1,
    BRENIX_UI_WINDOW_EVENT = 2,
};
enum : uint32_t {
    BRENIX_UI_PLAY_STARTED = 0,
    BRENIX_UI_STOPPED = 1,
    BRENIX_UI_CLEANED = 2,
    BRENIX_UI_LOOP_LEFT = 3,
};

constexpr uint32_t BRENIX_BASE_VERSION   = 0x01090502;  // BVER of projects made by this program
constexpr int BRENIX_MAX_TRACKS          = 32;          // tracks of a pattern, live tracks
constexpr int BRENIX_MAX_LINES           = 524288;      // lines of a pattern
constexpr int BRENIX_PLAY_LIST_SIZE      = 64;          // playing and scratch lists, play-state pool
constexpr int BRENIX_KEY_RING_SIZE       = 256;
constexpr int BRENIX_KEY_SLOTS           = 64;
constexpr int BRENIX_MIDI_KBD_PLACES     = 5;           // places 0-3 opened, place 4 without a port
constexpr int BRENIX_LIVE_SLOT           = 0xFFFF;      // pattern slot of the live tracks
constexpr int BRENIX_SNAPSHOTS           = 4;
constexpr int BRENIX_SNAPSHOT_ENTRIES    = 64;          // 1/64 s each
constexpr int BRENIX_REC_RING_SIZE       = 8192;
constexpr int BRENIX_REC_KINDS           = 4;

// [SECTION] Pattern records

// One pattern cell; the same 8 bytes, little-endian, are stored per cell in project files.
struct brenix_note {
    uint8_t  note;      // 0 empty, 1..127 note, 128..137 command notes
    uint8_t  vel;       // 0 none, else velocity + 1 (1..129)
    uint16_t mod;       // 0 none, else module number + 1
    uint8_t  effect;    // effect code; 0 none
    uint8_t  ctl;       // 0 none, else controller number + 1
    uint16_t ctl_val;   // parameter of the effect or controller, XXYY
};
static_assert(sizeof(brenix_note) == 8, "pattern cells are 8 bytes in memory and in files");

// One pattern, owned by the engine's pattern table; a clone slot shares its parent's record.
struct brenix_pattern {
    brenix_note* data;          // kmem block of data_xsize x data_ysize cells, line by line
    int32_t      data_xsize;    // allocated tracks: the row stride
    int32_t      data_ysize;    // allocated lines
    uint32_t     id;            // from the engine's next-pattern-id counter; files refer to parents by it
    int32_t      channels;      // visible tracks, 1..32
    int32_t      lines;         // visible lines: the length on the timeline
    int32_t      ysize;         // height of the box on the timeline (PYSZ), 32 for a new pattern
    uint32_t     flags;         // PFLG bits
    char*        name;          // kmem string or NULL
    uint16_t     icon[16];      // 16 x 16 one-bit picture; bit 15 of a row is its leftmost pixel
    uint8_t      fg[3];         // icon colour, RGB
    uint8_t      bg[3];         // icon back colour, RGB
    int32_t      icon_num;      // slot in the engine's icon atlas, -1 none yet
};

// One timeline entry, in a table parallel to the pattern table.
struct brenix_pattern_info {
    uint32_t flags;          // BRENIX_PAT_INFO_ bits
    int32_t  parent;         // slot of a clone's parent (the file's slot number while loading)
    int32_t  x;              // start line
    int32_t  y;              // vertical position on the timeline
    int32_t  start_x;        // x and y kept by the timeline editor while a move runs
    int32_t  start_y;
    int32_t  cur_line;       // while it plays: current line - x; -1 otherwise
    int32_t  state_ptr;      // index of the play state that plays it
};

// [SECTION] Play states

struct brenix_track_state {
    int32_t  pitch_base;     // pitch of the note as written (256 per semitone, larger = lower)
    int32_t  pitch_cur;      // pitch after slides
    int32_t  pitch_target;   // where a slide goes
    uint16_t pitch_speed;    // pitch units per tick
    uint8_t  flags;          // BRENIX_TRACK_ bits
    uint8_t  countdown;      // ticks to retrigger, cut or delay; 65-95 a delay in 1/32 lines
    int16_t  vel;            // 0..256
    int16_t  vel_speed;      // added to the velocity every tick
    uint16_t arpeggio;       // XXYY of the arpeggio effect
    uint8_t  vib_amp;        // YY of the vibrato effect
    uint8_t  vib_freq;       // XX of the vibrato effect
    int32_t  vib_phase;
};

enum : uint8_t {
    BRENIX_TRACK_SLIDE     = 0x01,
    BRENIX_TRACK_VIBRATO   = 0x02,
    BRENIX_TRACK_DETUNED   = 0x04,  // arpeggio or vibrato applied last tick
    BRENIX_TRACK_RETRIGGER = 0x08,
    BRENIX_TRACK_CUT       = 0x10,
    BRENIX_TRACK_DELAY     = 0x20,
    BRENIX_TRACK_REPLAY    = 0x40,  // the cell is being played again
    BRENIX_TRACK_HAD_NOTE  = 0x80,
};

// State of one playing pattern (pooled in the engine) or of the live tracks.
struct brenix_play_state {
    brenix_track_state tracks[BRENIX_MAX_TRACKS];
    uint32_t           sounding;                    // bit t: track t has a note sounding
    int16_t            track_mod[BRENIX_MAX_TRACKS]; // module the track's note sounds on, -1 none
    uint8_t            busy;                        // in use by a playing pattern
};

// [SECTION] Rings between the user interface and the audio thread

// One record of the command ring: a cell with a live track and a due time.
struct brenix_command {
    brenix_note n;      // notes 128-137 are the BRENIX_CMD_ commands
    uint8_t     track;  // live track 0-31; 32 or more: read and dropped
    uint32_t    t;      // ktime_ticks when due; 0 = at once
};
static_assert(sizeof(brenix_command) == 16, "command ring records are appended whole");

// One live note of the key-event ring.
struct brenix_key_event {
    int32_t  note;      // note 0-127 (BRENIX_KEY_NOTE) or a pitch (BRENIX_KEY_PITCH)
    uint8_t  vel;       // 0-128
    uint16_t mod;       // module number the note is for
    uint32_t flags;     // BRENIX_KEY_ bits; bits 8-12 the MIDI channel
    uint32_t t;         // ktime_ticks when due; 0 = at once
};

struct brenix_key_slot {
    int32_t  note;
    uint16_t mod;
    uint32_t flags;     // flags of the event that took the slot
    int8_t   track;     // live track, -1 = the note got none
    uint8_t  busy;
};

// Written by the user-interface thread only (wp), read by the render only (rp).
struct brenix_key_ring {
    brenix_key_event events[BRENIX_KEY_RING_SIZE];
    uint32_t         rp;                 // read index, 0-255 (render)
    uint32_t         wp;                 // write index, 0-255 (user interface)
    int32_t          last_track;         // last live track given to a note
    int32_t          last_line;          // song line of that note
    brenix_key_slot  slots[BRENIX_KEY_SLOTS];
    uint32_t         slots_used;         // slots 0 .. slots_used-1 may be in use
};

// A record of the UI ring: a 32-bit kind followed by the kind's fields.
struct brenix_ui_event {
    uint32_t kind;                       // BRENIX_UI_ kinds
    union {
        brenix_key_event key;            // kind 0
        uint32_t         transport;      // kind 1: BRENIX_UI_ transport codes
        struct {
            uint16_t type;               // WM_EVT_ code
            int16_t  x;
            int16_t  y;
            uint16_t key;
            uint16_t pressure;
        } win;                           // kind 2
    };
};

// A module event queued for the next render piece.
struct brenix_deferred_event {
    uint16_t     mod;
    msynth_event evt;
};

// [SECTION] MIDI keyboards

constexpr int BRENIX_MIDI_LEARN_EVENTS = 4;

// One MIDI message as the MIDI event selector and the controller MIDI mapping keep it.
struct brenix_midi_event {
    int32_t type;      // MSYNTH_MIDI_ kind: 1 note ... 8 pitch bend; 0 none
    int32_t num;       // note, controller or parameter number, 0-16383
    int32_t channel;   // 0-15
};

struct brenix_midi_kbd {
    int32_t  port[BRENIX_MIDI_KBD_PLACES];          // MIDI client port slot, -1 none
    uint8_t  channel[BRENIX_MIDI_KBD_PLACES];       // channel 0-15 listened to; 0xFF any
    uint8_t  status[BRENIX_MIDI_KBD_PLACES];        // running status
    uint8_t  last_ctl[BRENIX_MIDI_KBD_PLACES];      // last controller number, 0xFF none
    uint16_t rpn[BRENIX_MIDI_KBD_PLACES];           // RPN being built (0x3FFF none)
    uint16_t nrpn[BRENIX_MIDI_KBD_PLACES];          // NRPN being built (0x3FFF none)
    uint16_t data_entry[BRENIX_MIDI_KBD_PLACES];    // last data-entry value, 0xFFFF none
    uint8_t  no_velocity;                           // 1: note-ons at full velocity
    int32_t  octave_offset;                         // added to incoming notes, in octaves
    int32_t  sync_source;                           // -1 any place, 0-4 that place, 256 none
    // MIDI-learn capture for the controller properties window: it clears learn_count and
    // then sets learn to 4; the render stores each decoded channel message while learn is
    // 4 and publishes it through learn_count (atomic, release), which the window reads
    // (acquire) before the events. The window sets learn back to 0.
    int32_t  learn;                                 // 4 while capturing the next messages, 0 off
    uint32_t learn_count;                           // messages captured since learn began
    brenix_midi_event learn_events[BRENIX_MIDI_LEARN_EVENTS];  // the first four captured
};

// [SECTION] Render request

struct brenix_render_request {
    int      in_type;          // 1 16-bit integer, 2 32-bit float
    void*    in_buffer;        // interleaved input, or NULL
    int      in_channels;
    int      out_type;         // 1 16-bit integer, 2 32-bit float
    void*    out_buffer;       // interleaved output, or NULL
    int      frames;
    int      out_channels;     // 1 or 2
    int      out_latency;      // frames
    int      in_latency;       // frames
    uint32_t out_time;         // ktime_ticks at which the first frame is heard
    int*     module_outputs;   // NULL, or one kfs_fd per module slot (per-module export)
    uint8_t  silent;           // set by the render: 1 when nothing audible was made
};

// [SECTION] The engine

struct brenix_engine;
// Lock callback: code (BRENIX_CB_), callback data, the engine (NULL inside brenix_engine_init).
typedef void (*brenix_engine_callback)(uint32_t code, void* user_data, brenix_engine* engine);

// Recording fields; the recorder (brenix_record.cpp) owns their meaning.
struct brenix_rec_state {
    uint8_t* ring;                       // kmem block of BRENIX_REC_RING_SIZE bytes, NULL with NO_UNDO
    uint32_t rp;                         // 0..8191, recorder thread
    uint32_t wp;                         // 0..8191, audio thread
    uint8_t  overflow;                   // set by the audio thread when a record found no room;
                                         // the record thread then ends the recording
    uint8_t  pending;                    // set by a record thread that ended the recording
                                         // itself: the stop still builds the patterns
    uint8_t  first;                      // 1 until the first record is written
    int32_t  first_time;                 // 1/32 line
    int32_t  last_time;
    int32_t  tracks[BRENIX_REC_KINDS];
    int32_t  start_line[BRENIX_REC_KINDS];
    int32_t  lines[BRENIX_REC_KINDS];
    uint8_t  used[BRENIX_REC_KINDS];
    int32_t  metronome;                  // volume, 256 = 100 %
    uint8_t  quantize_notes;
    uint8_t  quantize_ctls;
    kthread  thread;
    char     file[KFS_SCRATCH_PATH_SIZE];  // the scratch file's virtual path, "" = none; set by
                                           // the record thread, read once it has ended
};

// The whole song. The caller owns the record; brenix_engine_init fills it and
// brenix_engine_deinit frees what it owns. Fields the audio thread writes while the
// user interface reads them (playing, line, snapshots, counters) are read with atomic_ref.
struct brenix_engine {
    wm_window*             win;              // application window, NULL without user interface
    kalmir_sound*          ss;               // stream that plays the engine, may be NULL
    uint32_t               ready;            // 0 while built or torn down: the render returns
    uint32_t               flags;            // BRENIX_ENGINE_
    uint32_t               sync_flags;       // SFGS: BRENIX_SFGS_ bits
    int32_t                freq;             // sample rate
    brenix_engine_callback callback;
    void*                  callback_data;
    uint32_t               base_version;     // BVER of the project
    brenix_midi_kbd*       midi_kbd;         // NULL with BRENIX_ENGINE_NO_MIDI
    uint16_t               import_speed;     // TPL the MIDI import of a full load gives

    // Transport: written by the audio thread while the song renders
    int32_t                playing;          // 1 while the song plays
    int32_t                recording;        // 0 off, 1 recording, 2 stopping
    uint32_t               play_start_time;  // ms
    uint32_t               last_playing_time;// ms; moved forward by the application
    int32_t                looped_pat;       // pattern played in a loop, -1 none
    int32_t                queued_pat;       // takes over the loop at its next end, -1 none
    int32_t                restart_line;     // REPS
    uint8_t                stop_at_end;
    uint8_t                ext_clock;        // 1 while MIDI clock drives the ticks
    int32_t                ext_ticks;        // MIDI clock ticks received, not yet played
    int32_t                ext_piece;        // rate / 882 frames
    int32_t                tick_fraction;    // position in the current tick, 1/256 frame
    int32_t                line;             // current line of the song
    int32_t                tick;             // 0 .. TPL-1
    uint8_t                jump_pending;
    uint8_t                jump_mode;
    int32_t                jump_target;
    uint16_t               bpm_sent;         // tempo last announced to the modules
    uint8_t                tpl_sent;
    uint16_t               bpm;
    uint8_t                tpl;
    uint8_t                tgrd;             // lines per beat
    uint8_t                tgd2;             // beats per bar
    int32_t                tempo_changes;    // +1 on every tempo effect
    int32_t                grid_changes;     // +1 on every time-grid effect
    char*                  name;             // kmem string

    // Timeline (brenix_pattern.cpp)
    int32_t*               sorted;           // slot numbers in timeline order
    uint32_t               sorted_count;
    int32_t                playing_list[BRENIX_PLAY_LIST_SIZE]; // sorted indexes, ended by -1
    int32_t                scratch_list[BRENIX_PLAY_LIST_SIZE];
    int32_t                last_examined;    // sorted index where the line advance stopped
    int32_t                song_lines;       // end of the last pattern
    int64_t                song_frames;      // computed when playback starts; a long song
                                             // passes 2^31 frames
    brenix_play_state*     play_states;      // pool, one per playing pattern
    int32_t                play_states_count;
    int32_t                play_state_last;  // pool index where the last search stopped
    uint8_t                solo;             // some pattern is soloed
    brenix_pattern**       pats;             // slot table; a clone slot holds its parent's pointer
    brenix_pattern_info*   pats_info;
    uint32_t               pats_count;       // slots, a multiple of 16
    uint32_t               next_pat_id;
    int32_t                patn;             // PATN: pattern of the editor cursor
    int32_t                patt;             // PATT: its track
    int32_t                patl;             // PATL: its line

    msynth_net*            net;
    int32_t                sels;             // SELS: selected module
    int32_t                lgen;             // LGEN: last selected synth, the module that gets
                                             // the keyboards' notes; -1 none
    int32_t                mscl;             // MSCL: module view scale, 256 = 1
    int32_t                mzoo;             // MZOO: zoom
    int32_t                mxof;             // MXOF, MYOF: view offset
    int32_t                myof;
    int32_t                lmsk;             // LMSK: layer mask
    int32_t                curl;             // CURL: current layer

    wm_image*              icons;            // atlas of pattern icons, 256 x 16n alpha
    uint8_t*               icons_used;       // one byte per atlas slot, 1 = used
    uint8_t                follow_play;      // the timeline keeps the play cursor in view
    uint8_t                scroll_request;   // the loader read a TIME block

    brenix_play_state      live_state;       // state of the live tracks
    brenix_pattern_info    live_entry;       // timeline entry of live events (all zero)
    int32_t                live_tracks;      // highest used live track + 1

    kring_buf*             commands;         // brenix_command records to the audio thread
    brenix_key_ring*       keys;             // NULL with BRENIX_ENGINE_NO_KEY_RING
    kring_buf*             ui_events;        // brenix_ui_event records to the user interface
    brenix_deferred_event* deferred;         // module events for the next render piece
    uint32_t               deferred_count;
    uint32_t               deferred_room;

    int32_t                pitch_offset;     // added to every computed pitch
    int32_t                velocity_scale;   // 256 = 1.0

    brenix_rec_state       rec;
    undo_data              undo;             // edit history (unless BRENIX_ENGINE_NO_UNDO)
    int32_t                action_counter;   // +1 on every do or undo
    int32_t                saved_action_counter; // the counters at the last session save: actions,
    int32_t                saved_net_changes;    // the net's controller events and its data
    int32_t                saved_data_changes;   // changes; -1 after a load marked for autosave
    uint8_t                ctls_changed;     // an event changed a controller
    uint8_t                export_abort;     // stops a running WAV export
    uint32_t               seed;             // random seed of the effects
    int32_t                clip_countdown;   // frames the clip indicator stays lit

    // Render snapshots: what each of the last four requests played.
    uint8_t                snap_level_l[BRENIX_SNAPSHOTS][BRENIX_SNAPSHOT_ENTRIES];
    uint8_t                snap_level_r[BRENIX_SNAPSHOTS][BRENIX_SNAPSHOT_ENTRIES];
    int32_t                snap_line[BRENIX_SNAPSHOTS][BRENIX_SNAPSHOT_ENTRIES]; // 1/32 lines
    int32_t                snap_count[BRENIX_SNAPSHOTS];
    uint32_t               snap_time[BRENIX_SNAPSHOTS];  // output time of the request
    int32_t                snap_cur;

    uint8_t                session_changed;  // the project differs from the last session save

    // Block reader (brenix_proj_file.cpp): the block load_block read last; the project and
    // module loaders consume it and clear block_data before every call.
    uint32_t               block_id;         // four characters, the first in the top byte; 0 = end
    uint32_t               block_size;       // data bytes
    void*                  block_data;       // kmem block of block_size bytes, or NULL; a loader
                                             // frees it or takes it over and clears the field
    int32_t                block_first_word; // first 4 data bytes, little-endian (size >= 4 only)
    int                    load_refusal;     // why the last load refused the file, when more is
                                             // known than that it is no project or song: the
                                             // reason of a reader that knew it by its signature,
                                             // or why it did not open (a BRENIX_REASON_ code);
                                             // BRENIX_REASON_NONE
};

// The effect module types a sub-module slot may host: built once per process.
extern msynth_handler brenix_effect_types[64];
extern int            brenix_effect_types_count;

// [SECTION] Lifecycle (brenix_engine.cpp)

// Runs the module net's global init; 0, or -1 when that fails.
int  brenix_global_init();
int  brenix_global_deinit();
// Fills the record (flags BRENIX_ENGINE_, rate in Hz); callback may be NULL.
void brenix_engine_init(uint32_t flags, int sample_rate, wm_window* win, kalmir_sound* ss,
                        brenix_engine_callback callback, void* callback_data, brenix_engine* e);
// Frees everything the record owns; an engine that is not ready is left alone.
void brenix_engine_deinit(brenix_engine* e);
// Calls the engine's callback when it has one.
void brenix_engine_lock(brenix_engine* e);    // BRENIX_CB_LOCK
void brenix_engine_unlock(brenix_engine* e);  // BRENIX_CB_UNLOCK
void brenix_engine_suspend(brenix_engine* e); // BRENIX_CB_SUSPEND
void brenix_engine_resume(brenix_engine* e);  // BRENIX_CB_RESUME
// The handler of a module type by name; the default handler when none matches or no name
// is given (brenix_module_file.cpp).
msynth_handler brenix_find_module_handler(const char* type_name, brenix_engine* e);
