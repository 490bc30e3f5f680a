// tests/engine/export_test_support.h: shared by the WAV and MIDI export tests: a song of
// Kicker modules and kick patterns built with the engine's own calls, an engine callback
// that records its codes, saving and reloading the song through a project file, and running
// the real tools (soxi, sox, midicsv) on what the exports wrote.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "engine/brenix_engine.h"
#include "engine/brenix_pattern.h"
#include "engine/brenix_proj_file.h"
#include "engine/brenix_proj_load.h"
#include "file_test_support.h"
#include "modules/synths/kicker.h"
#include "msynth/msynth.h"

// The codes the engine callback got, in order.
inline void record_callback(uint32_t code, void* data, brenix_engine*) {
    ((std::vector<uint32_t>*)data)->push_back(code);
}

struct kick_song {
    brenix_engine         e;
    std::vector<uint32_t> codes;  // engine callback codes
    uint64_t              usage = 0;

    void init(int rate = 44100, int bpm = 125, int tpl = 6) {
        usage = kmem_get_usage();
        memset(&e, 0, sizeof(e));
        brenix_engine_init(TEST_ENGINE_FLAGS, rate, nullptr, nullptr, record_callback, &codes, &e);
        e.bpm = (uint16_t)bpm;
        e.tpl = (uint8_t)tpl;
        e.net->global_volume = 256;
    }
    void deinit() {
        brenix_engine_deinit(&e);
        EXPECT_EQ(kmem_get_usage(), usage) << "the engine leaked";
    }
    // A module of type h named name, linked into module to (-1: no link).
    int add(msynth_handler h, const char* name, int to = 0) {
        int m = msynth_add_module(-1, h, name, 0, 0, 0, 0, e.bpm, e.tpl, e.net);
        EXPECT_GT(m, 0);
        msynth_do_command((uint32_t)m, MSYNTH_CMD_SETUP_FINISHED, e.net);
        if (to >= 0) msynth_add_link(1, (uint32_t)to, (uint32_t)m, -1, e.net);
        return m;
    }
    // A pattern of lines x tracks at line x.
    int pattern(int lines, int tracks, int x) {
        int slot = brenix_new_pattern(lines, tracks, x, 0, 0, &e);
        EXPECT_GE(slot, 0);
        brenix_sort_patterns(&e);
        return slot;
    }
    void set(int slot, int track, int line, brenix_note n) {
        brenix_note* c = brenix_get_pattern_note(slot, track, line, &e);
        ASSERT_NE(c, nullptr);
        *c = n;
    }
    // A kick of module mod (pattern note, velocity 0..128 or -1 for none) every `every` lines.
    void kicks(int slot, int track, int mod, int every, int note = 37, int vel = -1) {
        brenix_pattern* p = brenix_get_pattern(slot, &e);
        for (int line = 0; line < p->lines; line += every)
            set(slot, track, line, brenix_note{(uint8_t)note, (uint8_t)(vel < 0 ? 0 : vel + 1),
                                               (uint16_t)(mod + 1), 0, 0, 0});
    }
    // Saves the project to path and loads it back into a fresh engine.
    void save_and_reload(const std::string& path) {
        ASSERT_EQ(brenix_save_proj(path.c_str(), 0, &e), 0);
        int rate = e.freq;
        brenix_engine_deinit(&e);
        memset(&e, 0, sizeof(e));
        brenix_engine_init(TEST_ENGINE_FLAGS, rate, nullptr, nullptr, record_callback, &codes, &e);
        ASSERT_EQ(brenix_load_proj(path.c_str(), 0, &e), 0);
        e.net->global_volume = 256;
        brenix_sort_patterns(&e);
    }
    // Every SUSPEND answered by a RESUME, the last code a RESUME.
    bool callback_balanced() const {
        int depth = 0;
        for (uint32_t c : codes) {
            if (c == BRENIX_CB_SUSPEND) depth++;
            if (c == BRENIX_CB_RESUME) depth--;
            if (depth < 0) return false;
        }
        return depth == 0 && !codes.empty() && codes.back() == BRENIX_CB_RESUME;
    }
};

// What a shell command prints (stdout and stderr).
inline std::string run_tool(const std::string& cmd) { return test_run_output(cmd + " 2>&1"); }

inline std::string trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\n"), b = s.find_last_not_of(" \t\n");
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// One value sox's "stat" prints, such as "Maximum amplitude"; -1 when it is missing.
inline double sox_stat(const std::string& path, const std::string& what, const std::string& trim_args = "") {
    std::string out = run_tool("sox '" + path + "' -n " + trim_args + " stat");
    size_t at = out.find(what + ":");
    return at == std::string::npos ? -1.0 : atof(out.c_str() + at + what.size() + 1);
}
