// msynth/msynth.h: the module net's shared records (net, module, event, controller, chunk),
// the handler protocol codes and flags, and the net, link, MIDI-out and chunk operations.
// Net code: msynth_net.cpp; chunks: msynth_chunk.cpp; type table: msynth_types.h;
// resampler and DSP: msynth_resampler.h, biquad.h, msynth_dsp.h.
#pragma once
#include <cstdint>

#include "base/kthread.h"
#include "base/ktime.h"

struct msynth_net;
struct msynth_event;
struct ksymtab;
struct kalmir_midi_client;  // sound/kalmir_midi.h
struct brenix_engine;       // the song engine that owns the net
struct wm_window;           // a module's panel window (window manager)

// A module type: answers one MSYNTH_CMD_ per call. Type queries (1-7) may come with
// mod_num -1 and no net; the answer is an integer, a count or a constant string pointer.
typedef int64_t (*msynth_handler)(int32_t mod_num, msynth_event* evt, msynth_net* net);

// ---- Handler protocol -------------------------------------------------------------------
// Codes 0, 8 and 9 carry no command.
enum : uint32_t {
    MSYNTH_CMD_GET_DATA_SIZE          = 1,
    MSYNTH_CMD_GET_NAME               = 2,
    MSYNTH_CMD_GET_INFO               = 3,
    MSYNTH_CMD_GET_COLOR              = 4,
    MSYNTH_CMD_GET_INPUTS_NUM         = 5,
    MSYNTH_CMD_GET_OUTPUTS_NUM        = 6,
    MSYNTH_CMD_GET_FLAGS              = 7,
    MSYNTH_CMD_INIT                   = 10,
    MSYNTH_CMD_SETUP_FINISHED         = 11,
    MSYNTH_CMD_BEFORE_SAVE            = 12,
    MSYNTH_CMD_AFTER_SAVE             = 13,
    MSYNTH_CMD_CLEAN                  = 14,
    MSYNTH_CMD_BEFORE_RENDER          = 15,
    MSYNTH_CMD_RENDER                 = 16,
    MSYNTH_CMD_NOTE_ON                = 17,
    MSYNTH_CMD_SET_PITCH              = 18,
    MSYNTH_CMD_SET_VELOCITY           = 19,
    MSYNTH_CMD_SET_PHASE_SAMPLES      = 20,
    MSYNTH_CMD_SET_PHASE              = 21,
    MSYNTH_CMD_NOTE_OFF               = 22,
    MSYNTH_CMD_ALL_NOTES_OFF          = 23,
    MSYNTH_CMD_SET_LOCAL_CTL          = 24,
    MSYNTH_CMD_SET_GLOBAL_CTL         = 25,
    MSYNTH_CMD_SKIP_SMOOTHING         = 26,
    MSYNTH_CMD_SET_BSM                = 27,
    MSYNTH_CMD_RESET_BSM              = 28,
    MSYNTH_CMD_SET_RELNOTE_FINETUNE   = 29,
    MSYNTH_CMD_SPEED_CHANGED          = 30,
    MSYNTH_CMD_PLAY                   = 31,
    MSYNTH_CMD_STOP                   = 32,
    MSYNTH_CMD_INPUT_LINKS_CHANGED    = 33,
    MSYNTH_CMD_OUTPUT_LINKS_CHANGED   = 34,
    MSYNTH_CMD_CLOSE                  = 35,
    MSYNTH_CMD_READ_CURVE             = 36,
    MSYNTH_CMD_WRITE_CURVE            = 37,
};

// Answers to MSYNTH_CMD_RENDER.
enum : int {
    MSYNTH_RENDER_NOTHING = 0,  // nothing written
    MSYNTH_RENDER_SIGNAL  = 1,  // signal written into the render range
    MSYNTH_RENDER_SILENCE = 2,  // zeros written
    MSYNTH_RENDER_CHECK   = 3,  // written; the net scans it for signal
};

// Module flags; a handler's MSYNTH_CMD_GET_FLAGS answer is ORed in at creation.
enum : uint32_t {
    MSYNTH_FLAG_EXISTS              = 0x1,
    MSYNTH_FLAG_OUTPUT              = 0x2,
    MSYNTH_FLAG_GENERATOR           = 0x8,
    MSYNTH_FLAG_EFFECT              = 0x10,
    MSYNTH_FLAG_INITIALIZED         = 0x40,
    MSYNTH_FLAG_MUTE                = 0x80,
    MSYNTH_FLAG_SOLO                = 0x100,
    MSYNTH_FLAG_GET_SPEED_CHANGES   = 0x400,
    MSYNTH_FLAG_PREVIEW             = 0x800,
    MSYNTH_FLAG_EVENT_FORWARDER     = 0x1000,
    MSYNTH_FLAG_NO_INPUT_MIXING     = 0x2000,
    MSYNTH_FLAG_BYPASS              = 0x4000,
    MSYNTH_FLAG_MUTEX               = 0x8000,
    MSYNTH_FLAG_IGNORE_BSM          = 0x10000,
    MSYNTH_FLAG_NO_SCOPE            = 0x20000,
    MSYNTH_FLAG_CTL_OUTPUTS         = 0x40000,
    MSYNTH_FLAG_STACK_EDIT          = 0x80000,   // MetaModule whose project is on the window stack
    MSYNTH_FLAG_GET_PLAY_COMMANDS   = 0x100000,
    MSYNTH_FLAG_GET_BEFORE_RENDER   = 0x200000,
    MSYNTH_FLAG_FEEDBACK            = 0x400000,
    MSYNTH_FLAG_GET_STOP_COMMANDS   = 0x800000,
    MSYNTH_FLAG_SELECTED            = 0x40000000,
};

// Render state of a module within the current block.
enum : uint8_t {
    MSYNTH_STATE_BUSY      = 0x1,   // being rendered; entering it again is a cycle
    MSYNTH_STATE_DONE      = 0x2,
    MSYNTH_STATE_MUTED     = 0x4,
    MSYNTH_STATE_SOLO      = 0x8,
    MSYNTH_STATE_BYPASS    = 0x10,
    MSYNTH_STATE_INPUT_SET = 0x20,  // the owner filled the inputs; the net leaves them
};

// What the module views show.
enum : uint8_t {
    MSYNTH_VSTATE_MUTE     = 0x1,
    MSYNTH_VSTATE_SOLO     = 0x2,
    MSYNTH_VSTATE_BYPASS   = 0x4,
    MSYNTH_VSTATE_MIDI_IN  = 0x8,   // a controller has a MIDI binding
    MSYNTH_VSTATE_MIDI_CTL = 0x10,  // a controller was moved by MIDI; the view clears it
};

// Net flags.
enum : uint32_t {
    MSYNTH_NET_NO_SCOPES         = 0x2,
    MSYNTH_NET_NO_MIDI           = 0x4,
    MSYNTH_NET_NO_MODULE_BUFFERS = 0x8,
};

// MIDI binding kinds (bits 0-7 of a controller's binding word).
enum : uint8_t {
    MSYNTH_MIDI_NONE             = 0,
    MSYNTH_MIDI_NOTE             = 1,
    MSYNTH_MIDI_KEY_PRESSURE     = 2,
    MSYNTH_MIDI_CONTROL_CHANGE   = 3,
    MSYNTH_MIDI_NRPN             = 4,
    MSYNTH_MIDI_RPN              = 5,
    MSYNTH_MIDI_PROGRAM_CHANGE   = 6,
    MSYNTH_MIDI_CHANNEL_PRESSURE = 7,
    MSYNTH_MIDI_PITCH_BEND       = 8,
};

// Binding curves (bits 16-23 of the binding word).
enum : uint8_t {
    MSYNTH_MIDI_CURVE_LINEAR  = 0,
    MSYNTH_MIDI_CURVE_FAST    = 1,  // 1 - (1 - x)^2
    MSYNTH_MIDI_CURVE_SLOW    = 2,  // x^2
    MSYNTH_MIDI_CURVE_S       = 3,
    MSYNTH_MIDI_CURVE_TRIGGER = 4,
    MSYNTH_MIDI_CURVE_TOGGLE  = 5,
};

// Controller types.
enum : uint8_t {
    MSYNTH_CTL_SCALED = 0,  // events 0..0x8000 map linearly onto min..max
    MSYNTH_CTL_DIRECT = 1,  // event values are the controller's own (selectors, counters)
};

constexpr int      MSYNTH_NAME_LEN            = 32;       // characters kept of a module name
constexpr uint32_t MSYNTH_SLOTS_STEP          = 4;        // module slots grow this many at a time
constexpr uint32_t MSYNTH_EVENT_HEAP_START    = 256;      // events of a new net's heap
constexpr uint32_t MSYNTH_MODULE_EVENTS_START = 128;      // indexes of a new module's list
constexpr int      MSYNTH_SCOPE_SIZE          = 16384;    // floats per scope ring
constexpr int      MSYNTH_TIMING_ENTRIES      = 8;        // scope timing ring
constexpr int      MSYNTH_FFT_DEFAULT         = 2048;     // profile key "fft"
constexpr int      MSYNTH_FFT_MIN             = 64;
constexpr int      MSYNTH_FFT_MAX             = 32768;
constexpr int      MSYNTH_VOLUME_DEFAULT      = 80;       // global volume of a new net (256 = unity)
constexpr int      MSYNTH_VOLUME_MAX          = 1024;     // the most a file may bring in: 400 %, as -v and Volume
constexpr int32_t  MSYNTH_VISUALIZER_DEFAULT  = 0xC0101;  // profile key "visualizer_pars"
constexpr int      MSYNTH_MAX_CTLS            = 32;       // controllers of one module
constexpr uint32_t MSYNTH_CTL_MIDI_PARS_DEFAULT = 0xFF000000;  // range 0 .. 127.5 %
constexpr int      MSYNTH_MIDI_OUT_NOTES      = 16;       // sounding-note slots of a MIDI output
constexpr int      MSYNTH_MODULE_INPUT_MIDI   = 0x1;      // MIDI-in flags bit 0: takes MIDI keyboards
constexpr float    MSYNTH_BLOCK_SECONDS       = 0.02f;    // maximum block: 20 ms

// ---- Records ----------------------------------------------------------------------------

// One event; the payload view is chosen by the command.
struct msynth_event {
    uint32_t command;  // MSYNTH_CMD_
    int32_t  id;       // note or voice identity (pattern * 65536 + track for the song engine)
    int32_t  offset;   // frame in the current block (value count for the curve commands)
    union {
        struct {
            int16_t  note;      // 0-based note number (shares its place with ctl.num)
            uint16_t velocity;  // 0..256, 256 = full
            int32_t  pitch;     // 1/256 semitone, 30720 - note * 256, smaller = higher
        } note;
        struct {
            uint16_t num;  // controller number (127 and up: MIDI controller + 127)
            uint16_t val;  // 0..0x8000
        } ctl;
        struct {
            int32_t val;   // frames, phase 0..0x8000, or frames per tick * 256
            uint8_t tpl;   // ticks per line (MSYNTH_CMD_SPEED_CHANGED only)
        } i;
        struct {
            uint8_t bits;  // 1 mute, 2 solo, 4 bypass
        } bsm;
        struct {
            int16_t finetune;  // below -256: leave the field
            int16_t relnote;
        } tuning;
        float* values;  // curve points 0..1 (MSYNTH_CMD_READ_CURVE / WRITE_CURVE)
    };
};

// A controller: a ranged parameter whose value lives in the module's private data.
struct msynth_ctl {
    const char* name;          // constant; not copied
    const char* label;         // unit text or ";"-separated item names; may be empty
    int32_t     min;
    int32_t     max;
    int32_t     def;           // written into the variable at registration
    int32_t*    val;           // the module's variable (in its private data)
    int32_t     show_offset;   // added for display (-128 for a centred panning)
    int32_t     normal;        // the views' normal setting
    uint8_t     type;          // MSYNTH_CTL_SCALED or MSYNTH_CTL_DIRECT
    uint8_t     group;         // 0..6, the views' group
    uint32_t    midi_binding;  // bits 0-7 kind, 8-15 channel, 16-23 curve
    uint32_t    midi_pars;     // bits 0-15 number, 16-23 lower, 24-31 upper bound (half percent)
    uint8_t     midi_toggle;   // toggle mode: currently on
};

// A decoded incoming MIDI message for the controller bindings.
struct msynth_ctl_midi_event {
    int32_t  kind;     // MSYNTH_MIDI_
    uint16_t num;      // note, controller or parameter; the value itself for kinds 7 and 8
    uint16_t val;      // bit 15 set: 14-bit value in bits 0-13, else a 7-bit value
    uint8_t  channel;  // 0..15
};

// A numbered data block of a module, saved with it.
struct msynth_chunk {
    void*    data;   // kmem block; its size is the chunk size
    uint32_t flags;  // meaning chosen by the module
    int32_t  freq;   // sample rate or another module-chosen number
};

// One sounding note of a module's MIDI output.
struct msynth_midi_out_note {
    int32_t id;    // event id, -1 = free slot
    uint8_t note;  // MIDI note number sent with the note-on
};

// One module slot of the net. A slot without MSYNTH_FLAG_EXISTS is free.
struct msynth_module {
    msynth_net*    net;               // owner
    uint32_t       flags;             // MSYNTH_FLAG_
    uint8_t        state;             // MSYNTH_STATE_, within the block being rendered
    uint8_t        vstate;            // MSYNTH_VSTATE_, what the views show
    char           name[MSYNTH_NAME_LEN + 1];
    int32_t        instance;          // naming of the second and later module of a type
    msynth_handler handler;
    void*          data;              // private data, zeroed, size from GET_DATA_SIZE; or NULL

    float*         inputs[2];         // max block frames each, or NULL
    float*         outputs[2];        // NULL for the Output module
    int32_t        in_start[2];       // signal start: first frame that may be non-zero
    int32_t        out_start[2];

    int32_t        x;                 // position in the module view
    int32_t        y;
    uint8_t        z;                 // layer 0..7
    uint8_t        color[3];          // red, green, blue
    uint16_t       scale;             // 256 = 100 %
    int32_t        visualizer_pars;   // default from "visualizer_pars"

    uint32_t*      events;            // kmem block of indexes into the net's event heap
    uint32_t       events_num;        // queued for the current block

    float          cpu_load;          // percent, held maximum; read with msynth_get_cpu_load
    int32_t        cpu_ticks;         // ktime ticks spent in the current render request (audio)
    int32_t        cpu_frames;        // frames rendered in the current render request (audio)

    uint32_t       toggle_stamp;      // block counter of the last toggle-state sync

    int32_t        finetune;
    int32_t        relnote;

    int32_t        input_num;         // channel counts 0..2
    int32_t        output_num;

    int32_t*       input_links;       // module numbers feeding this one, -1 = empty entry
    int32_t        input_links_num;
    int32_t*       output_links;      // module numbers this one feeds, -1 = empty entry
    int32_t        output_links_num;

    float*         scopes[2];         // MSYNTH_SCOPE_SIZE floats each, or NULL; other threads
                                      // read them with msynth_copy_scope
    int32_t        scope_zeros[2];    // zeros last written in a row into each ring (render)

    msynth_ctl*    ctls;              // kmem block; capacity from its size
    uint32_t       ctls_num;          // at most MSYNTH_MAX_CTLS

    uint32_t       midi_in_flags;     // bit 0: takes MIDI keyboards; bits 1-5: channel + 1 (0 = any)
    char*          midi_out_name;     // kmem copy of the device name, or NULL
    int32_t        midi_out_port;     // slot in the net's MIDI client, -1 = closed
    uint8_t        midi_out_ch;       // 0..15
    int32_t        midi_out_bank;     // -1 = none
    int32_t        midi_out_prog;     // -1 = none
    msynth_midi_out_note midi_out_notes[MSYNTH_MIDI_OUT_NOTES];

    wm_window*     gui_window;        // the module's panel, set by its handler
    int32_t        gui_height;        // wanted panel height, 0 = default
    const char*    display_label;     // shown instead of the name when set; owned by the module

    uint16_t       change_counter;       // raised when something a view shows changed
    uint16_t       change_counter_seen;  // the value the user interface last drew
    uint16_t       ctls_set_counter;     // raised when controller names, ranges or count change
    uint16_t       ctls_set_counter_seen;
    int32_t        ctls_scroll;          // scroll offset kept for the controllers window

    msynth_chunk** chunks;            // kmem block of chunk pointers; slot count from its size

    // Kept from a loaded file so that a save writes back what was loaded (module files).
    char*          file_type_name;    // kmem: a type name no type of this program answers (the
                                      // module runs on the default handler), or NULL
    int32_t*       file_ctl_values;   // kmem: variables of the controllers a file added beyond
                                      // the type's own, or NULL

    kmutex         mutex;             // valid only with MSYNTH_FLAG_MUTEX

    int32_t        render_frames;     // range the next MSYNTH_CMD_RENDER must fill
    int32_t        render_offset;
};

// One entry of the scope timing ring.
struct msynth_timing {
    int32_t     scope_pos;  // scope write position at the request's start
    ktime_ticks time;       // output time of the request, 0 = empty (also while rewritten)
};

// The module net. Allocated by its owner (kmem), filled by msynth_init, freed whole by
// msynth_deinit.
struct msynth_net {
    uint32_t            flags;             // MSYNTH_NET_

    msynth_module*      mods;              // kmem block of slots
    uint32_t            mods_num;          // slot count (grows by MSYNTH_SLOTS_STEP)

    msynth_event*       events;            // event heap; capacity from its kmem size
    uint32_t            events_num;        // events queued for the current block

    kalmir_midi_client* midi_client;       // kmem record, NULL with MSYNTH_NET_NO_MIDI
    ksymtab*            midi_bindings;     // key text -> int32 array of (ctl << 16) | module
    int32_t*            midi_in_list;      // module numbers, 0 = free entry
    int32_t             midi_in_count;     // 1 + index of the last used entry

    float*              fft;               // spectrum capture, fft_size floats, or NULL
    int32_t             fft_size;
    int32_t             fft_pos;           // fill position
    int32_t             fft_module;        // module captured, -1 = none; msynth_set_fft_module
    uint8_t             fft_full;          // set by the render, cleared by the reader; see
                                           // msynth_get_fft_capture

    int32_t             sample_rate;       // Hz
    int32_t             max_block_frames;  // (int)(rate * 0.02f)
    int32_t             global_volume;     // 256 = unity
    int32_t             solo_active;
    int32_t             block_frames;      // frames of the current block
    ktime_ticks         block_time;        // output time of the current block

    uint8_t             cpu_metering;      // 1 while the CPU view is open; msynth_set_cpu_metering
    float               cpu_load;          // percent, held maximum; read with msynth_get_cpu_load

    brenix_engine*      host;              // owning song engine, or NULL
    uint32_t            base_version;      // version of the loaded project (one byte per part)

    uint32_t            block_counter;
    uint32_t            ctl_event_counter; // every SET_LOCAL_CTL / SET_GLOBAL_CTL delivered
    uint32_t            data_change_counter; // every change a save writes that no undo action
                                             // or controller event counts (msynth_count_change)

    float*              temp_buf[2];       // shared scratch, max block frames, made on first use
    float*              resample_buf[2];   // shared, max block frames + 8, made on first use

    const void*         in_buf;            // the block's audio input (interleaved) or NULL
    int32_t             in_type;           // 1 int16, 2 float
    int32_t             in_channels;

    int32_t             scope_pos;         // 0..MSYNTH_SCOPE_SIZE-1, shared by all rings (atomic)
    int32_t             timing_index;      // 0..7
    msynth_timing       timing[MSYNTH_TIMING_ENTRIES];
};

// ---- Net ---------------------------------------------------------------------------------

// Process-wide state of the net code; 0.
int msynth_global_init();
int msynth_global_deinit();

// Fills a net the caller allocated: one Output module in slot 0. rate in Hz (at least 1),
// bpm and tpl for the speed of new modules; the MIDI client opens on the host engine's
// sound stream (none without a host). 0, or -1 when memory runs out or the rate is
// not positive (the net is then left empty and must only be given to msynth_deinit).
int  msynth_init(uint32_t flags, int sample_rate, int bpm, int tpl, brenix_engine* host,
                 uint32_t base_version, msynth_net* net);
// Removes every module, frees everything the net holds and the net record itself.
void msynth_deinit(msynth_net* net);

// A change that a project save writes and that neither an undo action nor a controller event
// counts (a Sampler's sample or envelope, a panel's curve or option, a file loaded into a
// module, a project property): the session check compares the net's data change counter with
// the value it saved last, as it does the action counter. mod_num names the module changed,
// -1 the project itself; a preview module (MSYNTH_FLAG_PREVIEW) is no part of the project and
// counts nothing. Any thread.
void     msynth_count_change(int32_t mod_num, msynth_net* net);
uint32_t msynth_get_change_count(const msynth_net* net);  // 0 without a net

// The module in slot mod_num, or NULL for a number outside the array or a free slot.
inline msynth_module* msynth_get_module(uint32_t mod_num, msynth_net* net) {
    if (!net || mod_num >= net->mods_num) return nullptr;
    msynth_module* m = &net->mods[mod_num];
    return (m->flags & MSYNTH_FLAG_EXISTS) ? m : nullptr;
}

// Adds a module in a given free slot, or with slot -1 the first free one (the array grows
// by 4). handler NULL = the default handler; name NULL = the type name with an instance
// number. Returns the slot number or -1.
int  msynth_add_module(int slot, msynth_handler handler, const char* name, uint32_t flags,
                       int x, int y, int z, int bpm, int tpl, msynth_net* net);
void msynth_remove_module(uint32_t mod_num, msynth_net* net);
void msynth_remove_all_modules(msynth_net* net);  // keeps the Output module
void msynth_rename_module(uint32_t mod_num, const char* name, msynth_net* net);
void msynth_set_flags(uint32_t mod_num, uint32_t set, uint32_t clear, msynth_net* net);
// NULL with "Module %s has no mutex!" for a module without MSYNTH_FLAG_MUTEX.
kmutex* msynth_get_module_mutex(uint32_t mod_num, msynth_net* net);

// Links: input_list non-zero = mod_num's input list, 0 = its output list; entry -1 = the
// first empty entry. The linked module's opposite list is kept in step.
void msynth_add_link(int input_list, uint32_t mod_num, uint32_t link, int entry, msynth_net* net);
// Removes every link between the two in either direction, or links src into dst.
void msynth_toggle_link(uint32_t dst, uint32_t src, msynth_net* net);

int  msynth_get_number_of_inputs(uint32_t mod_num, msynth_net* net);   // 0 for a bad number
int  msynth_get_number_of_outputs(uint32_t mod_num, msynth_net* net);
void msynth_set_number_of_inputs(int count, uint32_t mod_num, msynth_net* net);
void msynth_set_number_of_outputs(int count, uint32_t mod_num, msynth_net* net);

// The handler of the Output module and of unknown types: 2 inputs, 2 outputs, else 0.
int64_t msynth_default_handler(int32_t mod_num, msynth_event* evt, msynth_net* net);

// ---- MIDI output of a module -------------------------------------------------------------

// Opens the port "%d %s MIDI OUT" to device (NULL closes it) on channel 0..15 and resends
// bank and program. 0, or -1 for a bad module number.
int  msynth_open_midi_out(uint32_t mod_num, const char* device, int channel, msynth_net* net);
// Stores bank and program (-1 = none) and sends them on an open port.
void msynth_set_midi_prog(uint32_t mod_num, int bank, int program, msynth_net* net);
// Note-off for every sounding note of the module's MIDI output, at time t.
void msynth_midi_out_notes_off(uint32_t mod_num, ktime_ticks t, msynth_net* net);
// Most bytes one event makes: a note-off per sounding note, then all sound off.
constexpr int MSYNTH_MIDI_OUT_EVENT_BYTES = (MSYNTH_MIDI_OUT_NOTES + 1) * 3;
// The MIDI output bytes of one module event into out (MSYNTH_MIDI_OUT_EVENT_BYTES): 3-byte
// messages back to back on the module's channel; takes and frees the module's note slots.
// Pitches outside the MIDI note range give note 0 or 127. Returns the byte count.
int  msynth_midi_out_event_bytes(msynth_module* m, const msynth_event* evt, uint8_t* out);
// The bytes of a bank and program change into out (at least 8 bytes): bank select MSB and
// LSB for bank >= 0, program change for program >= 0; every data byte masked to 7 bits.
// Returns the byte count.
int  msynth_midi_prog_bytes(uint8_t* out, int channel, int bank, int program);
// Sends n MIDI bytes on the module's output port at time t, every message (a status byte and
// its data bytes) as an event of its own, as receivers read one message per event. Nothing
// is sent without an open port or with MSYNTH_NET_NO_MIDI.
void msynth_midi_out_send(msynth_module* m, const uint8_t* bytes, int n, ktime_ticks t,
                          msynth_net* net);

// ---- Rendering (msynth_render.cpp) -------------------------------------------------------
// Per block: msynth_clear_events, msynth_add_event..., msynth_prepare_render, msynth_render_all,
// then the Output module's inputs hold the block; msynth_render_begin/end go around a whole
// render request. Everything here runs on the audio thread except the readers marked UI.

// Block length (clamped to 0..max block frames), output time, the block's audio input
// (in_type 1 int16, 2 float; interleaved) for the Input module; counts the block.
void msynth_prepare_render(int32_t frames, ktime_ticks time, const void* in_buf, int32_t in_type,
                           int32_t in_channels, msynth_net* net);
// Queues a copy of evt for the module in the current block. Returns the copy, valid until
// the next msynth_add_event (the heap may move when it grows); NULL for a bad module or when
// memory runs out (the event is dropped).
msynth_event* msynth_add_event(uint32_t mod_num, const msynth_event* evt, msynth_net* net);
void msynth_clear_events(msynth_net* net);
void msynth_render_all(msynth_net* net);
// Renders a module and, first, the modules feeding it; -1 when it is being rendered (a cycle).
int  msynth_render_module(uint32_t mod_num, msynth_net* net);
// Immediate delivery outside the block loop: the handler's answer, 0 for a bad module.
int64_t msynth_handle_event(uint32_t mod_num, msynth_event* evt, msynth_net* net);
int64_t msynth_do_command(uint32_t mod_num, uint32_t command, msynth_net* net);
// Signal starts of m's outputs after a MSYNTH_CMD_RENDER of [offset, offset + frames) that
// answered answer (MSYNTH_RENDER_).
void msynth_update_signal_start(int32_t offset, int32_t frames, int64_t answer, msynth_module* m);
// Zeroes a channel buffer from its signal start (0 when negative) to frames and marks it
// silent (start = frames); a NULL buffer only moves the start.
void msynth_silence_channel(float* buf, int32_t* start, int32_t frames);
// Renders a bypassed module: inputs copied to outputs over the render range.
int64_t msynth_bypass_handler(int32_t mod_num, msynth_event* evt, msynth_net* net);
void msynth_render_begin(ktime_ticks output_time, msynth_net* net);
void msynth_render_end(msynth_net* net);
void msynth_fill_scope_buffers(int32_t frames, msynth_net* net);
// UI: the scope ring of a channel (inputs of Output, outputs of the others) or NULL; *pos is
// the ring position heard at output_time, *size the ring size. Read it with msynth_copy_scope.
float* msynth_get_scope_buffer(int channel, int32_t* pos, int32_t* size, uint32_t mod_num,
                               ktime_ticks output_time, msynth_net* net);
// UI: n values of a scope ring from pos on (wrapping) into dest, safe while the render writes.
void msynth_copy_scope(float* dest, const float* ring, int32_t pos, int32_t n);
// UI: the held CPU load in percent of a module, or of the whole net for mod_num -1;
// reset non-zero starts the next maximum from 0.
float msynth_get_cpu_load(int32_t mod_num, int reset, msynth_net* net);
void  msynth_set_cpu_metering(int on, msynth_net* net);  // UI
// UI: spectrum capture. Choose the module (-1 = none); a full capture is fft_size floats,
// readable until msynth_release_fft_capture lets the render fill it again.
void         msynth_set_fft_module(int32_t mod_num, msynth_net* net);
const float* msynth_get_fft_capture(msynth_net* net);  // NULL while not full
void         msynth_release_fft_capture(msynth_net* net);
// Mixes a mono voice into channels output channels at offset: volume 0x8000 = 1.0, panning
// 0..0x10000 (centre 0x8000); write non-zero replaces (zeroing past src_frames up to
// frames), else adds. src must not overlap the outputs.
void msynth_mix_mono_to_outputs(int write, float** outs, int channels, int32_t offset,
                                int32_t frames, const float* src, int32_t src_frames,
                                int32_t volume, int32_t panning);

// ---- Data chunks -------------------------------------------------------------------------

// A zero-filled chunk of size bytes as number num; an old chunk of that number is freed.
void     msynth_new_chunk(uint32_t mod_num, uint32_t num, uint64_t size, uint32_t flags,
                          int32_t freq, msynth_net* net);
// Store form: the chunk's data block changes owner to the net.
void     msynth_new_chunk(uint32_t mod_num, uint32_t num, const msynth_chunk* chunk,
                          msynth_net* net);
void*    msynth_get_chunk(uint32_t mod_num, uint32_t num, msynth_net* net);
// Existing chunk grown to size (bit 0 of mode: also cut to size), or a new zeroed one
// (*created = 1). NULL when memory runs out or the module does not exist.
void*    msynth_get_or_new_chunk(uint32_t mod_num, uint32_t num, uint64_t size, int* created,
                                 uint32_t mode, msynth_net* net);
// 0 found, 1 no chunk; out pointers may be NULL.
int      msynth_get_chunk_info(uint32_t mod_num, uint32_t num, msynth_net* net, uint64_t* size,
                               uint32_t* flags, int32_t* freq);
void     msynth_set_chunk_info(uint32_t mod_num, uint32_t num, msynth_net* net, uint32_t flags,
                               int32_t freq);
// The chunk takes over data (its size becomes the chunk's size); the old block is freed.
void     msynth_replace_chunk_data(uint32_t mod_num, uint32_t num, void* data, msynth_net* net);
void*    msynth_resize_chunk(uint32_t mod_num, uint32_t num, uint64_t size, msynth_net* net);
void     msynth_remove_chunk(uint32_t mod_num, uint32_t num, msynth_net* net);
// Frees every chunk and the slot array of a module record (removal).
void     msynth_free_chunks(msynth_module* m);

// Controllers and MIDI bindings.
#include "msynth/msynth_ctl.h"
