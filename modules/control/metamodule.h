// modules/control/metamodule.h: MetaModule: a whole project inside one module. A nested song
// engine renders as the module's sound; the outer net's notes, controllers and sound go to its
// "Input module"; notes may start its song; the events reaching its Output leave the module;
// 27 user controllers forward to controllers of nested modules. Handler: metamodule.cpp;
// panel and user-controllers window: metamodule_window.cpp.
#pragma once
#include <cstdint>

#include "msynth/msynth.h"

struct msynth_brenix;
struct window_manager;
struct wm_event;
struct wm_window;

// Controller numbers; user controller i is METAMODULE_USER + i.
enum : uint32_t {
    METAMODULE_VOLUME = 0,      // 0..1024, 256 = x1: global volume of the nested net
    METAMODULE_INPUT_MODULE,    // 1..256: nested module that gets events and sound
    METAMODULE_PLAY_PATTERNS,   // 0 off, 1 on (repeat), 2 on (no repeat)
    METAMODULE_BPM,             // 1..800
    METAMODULE_TPL,             // 1..31
    METAMODULE_USER,            // 27 user controllers follow
};

constexpr int      METAMODULE_USER_CTLS = 27;
constexpr int      METAMODULE_CTLS = METAMODULE_USER + METAMODULE_USER_CTLS;  // 32
constexpr int      METAMODULE_NOTES = 16;
constexpr uint32_t METAMODULE_MAP_SIZE = 256;       // chunk 1: 64 map entries of 32 bits
constexpr uint32_t METAMODULE_OPTIONS_SIZE = 4;     // chunk 2
constexpr uint32_t METAMODULE_NAME_CHUNK = 8;       // chunk 8 + i: name of user controller i
constexpr int      METAMODULE_MAX_DEPTH = 16;       // nested projects inside nested projects
constexpr int32_t  METAMODULE_ID_ADD = 0x14B0000;   // added to the ids of passed-on events
constexpr int32_t  METAMODULE_PITCH_C5 = 0x3C00;    // the arpeggiator's base note

// Options bytes (chunk 2).
enum : uint32_t {
    METAMODULE_OPT_USER_CTLS = 0,  // user controller count 0..27
    METAMODULE_OPT_ARPEGGIATOR,    // pitch offset from C5
    METAMODULE_OPT_VELOCITY,       // note velocity scales the nested project
    METAMODULE_OPT_NO_EVENTS,      // 1: "Event output" off
};

struct metamodule_note {
    uint8_t active;
    int32_t id;       // -1 when free
};

struct metamodule_data {
    int32_t         ctl[METAMODULE_CTLS];
    metamodule_note notes[METAMODULE_NOTES];
    int32_t         held;                         // notes held while "Play patterns" is on
    msynth_brenix*  container;                    // owns the nested engine
    int64_t         image_size;                   // bytes of the project last loaded, 0 none
    uint32_t*       map;                          // chunk 1: bits 0-15 module, 16-31 controller
    char*           names[METAMODULE_USER_CTLS];  // kmem copies shown by the user controllers
    uint8_t*        opt;                          // chunk 2, or def_opt until it exists
    uint8_t         def_opt[METAMODULE_OPTIONS_SIZE];
    window_manager* wm;                           // of the panel, NULL without one
};

// Data of the panel "MetaModule GUI".
struct metamodule_gui_data {
    metamodule_data* data;
    int32_t          mod_num;
    msynth_net*      net;
    wm_window*       win;
    wm_window*       options;
    wm_window*       load;
    wm_window*       save;
    wm_window*       ctls;
    wm_window*       edit;
    wm_window*       user_ctls;   // the framed window "User defined controllers" (child of root)
    int32_t          height;      // wanted panel height in pixels
};

// Data of the window "User defined controllers".
struct metamodule_user_ctls_data {
    metamodule_data* data;
    int32_t          mod_num;
    msynth_net*      net;
    wm_window*       frame;       // the decorator shown and hidden
    wm_window*       close;
    wm_window*       user_list;
    wm_window*       count;
    wm_window*       module_list;
    wm_window*       ctl_list;
    wm_window*       name;
};

int64_t msynth_metamodule(int32_t mod_num, msynth_event* evt, msynth_net* net);

// Loads a project, MIDI, XM or MOD file into the nested engine and refreshes the user
// controllers. 0; the loader's error (nothing changed); -1 for a negative module number or
// a module that is no MetaModule.
// An empty or NULL path gives 0 and changes nothing. Main thread.
int  metamodule_load(const char* path, int mod_num, msynth_net* net);
// Names, ranges and values of the 27 user controllers from the map and the name chunks.
void metamodule_rebuild_user_ctls(int mod_num, msynth_net* net);
// Refills the lists of the user-controllers window (nothing without a panel).
void metamodule_fill_user_ctls_window(int mod_num, msynth_net* net);

// Sets or clears MSYNTH_FLAG_STACK_EDIT under the outer engine's lock, as one atomic bit
// operation: the render rewrites other bits of the same word every block.
void metamodule_set_stack_edit(uint32_t mod_num, bool on, msynth_net* net);
// The one existing module that carries MSYNTH_FLAG_STACK_EDIT: its number; -1 when none does;
// -2 when several do (a damaged file: nothing may be written back).
int  metamodule_find_stack_edit(msynth_net* net);
// The nesting depth of a net: 0 for a net no module owns, 1 inside one module, and so on.
int  metamodule_net_depth(const msynth_net* net);

// Window handlers (metamodule_window.cpp).
int metamodule_gui_handler(wm_event* evt, window_manager* wm);
int metamodule_user_ctls_handler(wm_event* evt, window_manager* wm);
