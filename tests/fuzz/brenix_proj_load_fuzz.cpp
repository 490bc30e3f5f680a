// tests/fuzz/brenix_proj_load_fuzz.cpp: libFuzzer target of the project and module file
// loaders. Each input is loaded as a whole project, merged into a small song, and read as a
// module file with and without its links. None of it may crash or leak; an input a loader
// refuses leaves the song byte for byte as it was; and a project that loads, once saved,
// loads again into exactly what was saved. Any failure aborts with the input kept.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/brenix_module_file.h"
#include "engine/brenix_pattern.h"
#include "engine/brenix_proj_load.h"
#include "fuzz_support.h"

static void fail(const char* what) {
    fprintf(stderr, "brenix_proj_load_fuzz: %s\n", what);
    abort();
}

static std::string save(brenix_engine* e) {
    std::string s;
    if (!fuzz_save(e, &s)) fail("a loaded project cannot be saved");
    return s;
}

static int load(const void* data, size_t size, uint32_t flags, brenix_engine* e) {
    kfs_fd f = fuzz_open_bytes(data, size);
    int r = brenix_load_proj_from_fd(f, flags, e);
    fuzz_close_bytes(f);
    return r;
}

static int load_module(const void* data, size_t size, uint32_t flags, brenix_engine* e) {
    kfs_fd f = fuzz_open_bytes(data, size);
    int r = brenix_load_module_from_fd(-1, 0, 0, 0, f, flags, e);
    fuzz_close_bytes(f);
    return r;
}

// Codes that come before the engine changes: the song must be as it was.
static bool refused(int r) {
    return r == BRENIX_LOAD_NOT_A_PROJECT || r == BRENIX_LOAD_ERR_READ || r == BRENIX_LOAD_ERR_CHUNKS ||
           r == BRENIX_LOAD_ERR_DAMAGED || r == BRENIX_LOAD_ERR_PAT_MAP || r == BRENIX_LOAD_ERR_MOD_MAP;
}

static void make_song(brenix_engine* e) {
    brenix_new_pattern(8, 2, 0, 0, 1, e);
    brenix_new_pattern(4, 1, 8, 0, 2, e);
    brenix_clone_pattern(0, 16, 0, e);
    int m = msynth_add_module(-1, nullptr, "Song module", 0, 0, 0, 0, 125, 6, e->net);
    if (m > 0) msynth_toggle_link(0, (uint32_t)m, e->net);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_global_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint64_t usage = kmem_get_usage();
    {
        brenix_engine e{};
        brenix_engine_init(FUZZ_ENGINE_FLAGS, 44100, nullptr, nullptr, nullptr, nullptr, &e);
        make_song(&e);
        std::string song = save(&e);

        int r = load(data, size, 0, &e);
        if (refused(r) && save(&e) != song) fail("a refused project changed the song");
        if (r == 0) {
            std::string saved = save(&e);
            if (load(saved.data(), saved.size(), 0, &e) != 0) fail("a saved project does not load");
            if (save(&e) != saved) fail("a saved project loads into something else");
        }

        brenix_engine_deinit(&e);
        brenix_engine_init(FUZZ_ENGINE_FLAGS, 44100, nullptr, nullptr, nullptr, nullptr, &e);
        make_song(&e);
        song = save(&e);  // the project name holds the minute of the init
        r = load(data, size, BRENIX_LOAD_MERGE_MODULES | BRENIX_LOAD_MERGE_PATTERNS, &e);
        if (refused(r) && save(&e) != song) fail("a refused merge changed the song");
        save(&e);

        for (uint32_t flags : {0u, (uint32_t)BRENIX_MODULE_LOAD_POSITION}) {
            std::string before = save(&e);
            if (load_module(data, size, flags, &e) < 0 && save(&e) != before) fail("a refused module changed the song");
        }
        brenix_engine_deinit(&e);
    }
    if (kmem_get_usage() != usage) fail("memory leaked");
    return 0;
}
