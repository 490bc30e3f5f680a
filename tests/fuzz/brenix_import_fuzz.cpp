// tests/fuzz/brenix_import_fuzz.cpp: libFuzzer target of the MIDI and XM/MOD readers and
// their conversion. Each input is read by midi_file_load_from_fd and xm_new_song, then
// loaded into a small song through the project loader, whole or merged as its last byte
// chooses (one load per input keeps the fixed run short). None of
// it may crash or leak, and an input the loader refuses leaves the song byte for byte as it
// was. Any failure aborts with the input kept.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/brenix_midi_import.h"
#include "engine/brenix_pattern.h"
#include "engine/brenix_proj_load.h"
#include "engine/brenix_xm_import.h"
#include "fuzz_support.h"

static void fail(const char* what) {
    fprintf(stderr, "brenix_import_fuzz: %s\n", what);
    abort();
}

static std::string save(brenix_engine* e) {
    std::string s;
    if (!fuzz_save(e, &s)) fail("an imported project cannot be saved");
    return s;
}

static void make_song(brenix_engine* e) {
    brenix_new_pattern(8, 2, 0, 0, 1, e);
    int m = msynth_add_module(-1, nullptr, "Song module", 0, 0, 0, 0, 125, 6, e->net);
    if (m > 0) msynth_toggle_link(0, (uint32_t)m, e->net);
}

static void load_into_song(const uint8_t* data, size_t size, uint32_t flags) {
    brenix_engine e{};
    brenix_engine_init(FUZZ_ENGINE_FLAGS, 44100, nullptr, nullptr, nullptr, nullptr, &e);
    make_song(&e);
    std::string before = save(&e);
    kfs_fd f = fuzz_open_bytes(data, size);
    int r = brenix_load_proj_from_fd(f, flags, &e);
    fuzz_close_bytes(f);
    if (r == BRENIX_LOAD_NOT_A_PROJECT && save(&e) != before) fail("a refused import changed the song");
    brenix_engine_deinit(&e);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_global_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint64_t usage = kmem_get_usage();
    kfs_fd f = fuzz_open_bytes(data, size);
    midi_file_remove(midi_file_load_from_fd(f, nullptr));
    xm_remove_song(xm_new_song(f, nullptr));
    fuzz_close_bytes(f);
    uint32_t merge = BRENIX_LOAD_MERGE_MODULES | BRENIX_LOAD_MERGE_PATTERNS;
    load_into_song(data, size, size && (data[size - 1] & 1) ? merge : 0);
    if (kmem_get_usage() != usage) fail("memory leaked");
    return 0;
}
