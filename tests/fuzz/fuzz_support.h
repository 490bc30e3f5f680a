// tests/fuzz/fuzz_support.h: shared by the fuzz targets: the engine flags, the process
// set-up, memory files over an input and a project saved into a string.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>

#include "base/kfs.h"
#include "base/kmem.h"
#include "base/kprofile.h"
#include "engine/brenix_engine.h"
#include "engine/brenix_proj_file.h"
#include "msynth/msynth_dsp.h"

constexpr uint32_t FUZZ_ENGINE_FLAGS = BRENIX_ENGINE_NO_MIDI | BRENIX_ENGINE_NO_GFX | BRENIX_ENGINE_NO_SCOPES |
                                       BRENIX_ENGINE_NO_UNDO | BRENIX_ENGINE_RUN_COMMANDS_NOW;

inline void fuzz_global_init() {
    kmem_global_init();
    kfs_global_init();
    kprofile_global_init();
    brenix_global_init();
    msynth_get_noise_table();  // process-wide, made by the first synth an input adds
}

// A memory file holding a copy of the input (closed and freed with fuzz_close_bytes).
inline kfs_fd fuzz_open_bytes(const void* data, size_t size) {
    void* block = kmem_new(size, "fuzz");
    if (size) memcpy(block, data, size);
    return kfs_open_in_memory(block, size);
}

inline void fuzz_close_bytes(kfs_fd f) {
    kmem_free(kfs_get_data(f));
    kfs_close(f);
}

// The project as its file's bytes; false when it cannot be saved.
inline bool fuzz_save(brenix_engine* e, std::string* out) {
    kfs_fd f = kfs_open_in_memory(kmem_new(0, "fuzz"), 0);
    bool ok = brenix_save_proj_to_fd(f, 0, e) == 0;
    out->assign((const char*)kfs_get_data(f), kfs_tell(f));
    fuzz_close_bytes(f);
    return ok;
}
