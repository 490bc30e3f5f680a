// engine/msynth_brenix.h: song engines inside a module (MetaModule's project, the Sampler's
// per-voice effect, a sub-module slot): the msynth_brenix container, which makes its
// engines without user interface, undo or MIDI and ties their lock to the owning module's
// mutex, and the operations on its first engine's module 1. Engine: brenix_engine.h.
#pragma once
#include <cstdint>

#include "base/kfs.h"
#include "engine/brenix_engine.h"

// Flags every engine of a container gets: no undo, graphics, scopes, MIDI, key ring or
// fixed play-state pool; nested.
constexpr uint32_t MSYNTH_BRENIX_ENGINE_FLAGS = BRENIX_ENGINE_NO_UNDO | BRENIX_ENGINE_NO_GFX |
    BRENIX_ENGINE_NO_SCOPES | BRENIX_ENGINE_NO_MIDI | BRENIX_ENGINE_NESTED | BRENIX_ENGINE_NO_KEY_RING |
    BRENIX_ENGINE_NO_PLAY_STATES;
static_assert(MSYNTH_BRENIX_ENGINE_FLAGS == 0x9F8, "the flags of engines inside modules");

// Bits of refresh_flags: what the sub-module slot window shows anew on its next draw.
enum : uint32_t {
    MSYNTH_BRENIX_REFRESH_NAME      = 0x1,
    MSYNTH_BRENIX_REFRESH_CTLS      = 0x2,
    MSYNTH_BRENIX_REFRESH_CTL_VALUE = 0x4,
};

// The engines a module owns; its operations work on the first engine.
struct msynth_brenix {
    msynth_net*     net;            // the owner's net
    int32_t         mod_num;        // the owner module
    uint32_t        flags;          // BRENIX_ENGINE_ flags of the engines
    float*          buffers[2];     // max block floats each, only with NO_MODULE_BUFFERS
    brenix_engine** engines;        // kmem array; an entry is NULL when its record failed
    uint32_t        engines_num;
    uint32_t        refresh_flags;  // MSYNTH_BRENIX_REFRESH_ bits: set by the owner when it
                                    // replaced the modules itself, cleared by the slot window
};

// A container of count engines at the owner net's rate (extra_flags added to the engines'
// flags; BRENIX_ENGINE_NOT_READY leaves them not ready). NULL on failure (logged).
msynth_brenix* msynth_brenix_new(msynth_net* net, int mod_num, uint32_t count, uint32_t extra_flags);
// Ends and frees every engine, the buffers and the container; NULL is ignored.
void msynth_brenix_remove(msynth_brenix* c);
// In the first engine: every module but the Output goes, then count modules come, each of
// the handler's type, else loaded from the module file at path (read once, whole), else
// loaded again from the handle's present position. They are modules 1..count. A file is
// first loaded once beside the present modules: when that fails they stay. 0; 1 without
// container or engine; 2 when the file cannot be read or does not load (nothing changed);
// 3 when a copy failed after the old modules went (memory).
int  msynth_brenix_replace_modules(msynth_handler handler, const char* path, kfs_fd f, int count,
                                   msynth_brenix* c);
// Module 1 of the first engine, or NULL.
msynth_module* msynth_brenix_get_module(msynth_brenix* c);
// Writes module 1 of the first engine as a module file without place and links: the writer's
// result, or -999 without handle, container or engine.
int  msynth_brenix_save_module(kfs_fd f, msynth_brenix* c);
// Renders module mod_num of the first engine at once over frames of the caller's channel
// buffers from offset: they are its input and get its output (a module with one output gives
// every channel the same). Nothing without container, buffers, engine or module, or for more
// frames than the net's buffers hold. Audio thread; the caller holds the owner's mutex.
void msynth_brenix_render_module(int mod_num, float** channels, int channel_count, int offset, int frames,
                                 msynth_brenix* c);
// Gives the event at once to module mod_num of the first engine, or with mod_num 0 to modules
// 1, 2, ... up to the first empty slot. The (last) handler's answer; 0 without a module.
int64_t msynth_brenix_handle_event(int mod_num, msynth_event* evt, msynth_brenix* c);
// The lock callback of the engines: codes 0 and 2 lock, 1 and 3 unlock the owner module's
// mutex; other codes do nothing. data is the container.
void msynth_brenix_module_lock_callback(uint32_t code, void* data, brenix_engine* engine);
