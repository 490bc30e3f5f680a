// tests/engine/file_test_support.h: shared by the project and module file tests: the test
// environment, hand-written hex fixtures and block builders, memory files to and from byte
// strings, and a module type (not in the type table) with controllers and save commands.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "base/kfs.h"
#include "base/klog.h"
#include "base/kmem.h"
#include "base/kprofile.h"
#include "engine/brenix_engine.h"
#include "engine/brenix_module_file.h"
#include "engine/brenix_pattern.h"
#include "engine/brenix_proj_file.h"
#include "engine/brenix_proj_load.h"
#include "msynth/msynth_ctl.h"
#include "sound/kalmir_midi.h"
#include "test_support.h"

// An engine without sound devices, windows or MIDI.
constexpr uint32_t TEST_ENGINE_FLAGS = BRENIX_ENGINE_NO_MIDI | BRENIX_ENGINE_NO_GFX | BRENIX_ENGINE_NO_SCOPES;

class file_test_env : public test_base_env {
public:
    explicit file_test_env(const char* log) : log_(log) {}
    void SetUp() override {
        test_base_env::SetUp();
        klog_global_init(log_);
        kprofile_global_init();
        kalmir_midi_global_init();
        ASSERT_EQ(brenix_global_init(), 0);
    }
    void TearDown() override {
        brenix_global_deinit();
        kalmir_midi_global_deinit();
        kprofile_global_deinit();
        test_close_log();
        test_base_env::TearDown();
    }

private:
    const char* log_;
};

// Bytes from hex digits; spaces and line breaks between them are ignored.
inline std::string hex(const std::string& text) {
    std::string out;
    int hi = -1;
    for (char c : text) {
        int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
        if (v < 0) continue;
        if (hi < 0) {
            hi = v;
        } else {
            out += (char)(hi * 16 + v);
            hi = -1;
        }
    }
    return out;
}

inline std::string le32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; i++) s[i] = (char)(v >> (8 * i));
    return s;
}

// One block: id, size, data.
inline std::string blk(const char* id, const std::string& data) {
    return std::string(id, 4) + le32((uint32_t)data.size()) + data;
}
inline std::string blk32(const char* id, uint32_t v) { return blk(id, le32(v)); }

// A fresh memory file; its bytes as a string once written.
inline kfs_fd memory_file() { return kfs_open_in_memory(kmem_new(0, "test"), 0); }
inline std::string memory_file_bytes(kfs_fd f) {
    uint64_t n = kfs_tell(f);
    std::string s((const char*)kfs_get_data(f), n);
    kmem_free(kfs_get_data(f));
    kfs_close(f);
    return s;
}
// A memory file holding bytes (closed and freed with close_bytes).
inline kfs_fd bytes_file(const std::string& bytes) {
    void* block = kmem_new(bytes.size(), "test");
    if (!bytes.empty()) memcpy(block, bytes.data(), bytes.size());
    return kfs_open_in_memory(block, bytes.size());
}
inline void close_bytes(kfs_fd f) {
    kmem_free(kfs_get_data(f));
    kfs_close(f);
}

inline std::string save_proj(brenix_engine* e, uint32_t flags = 0, int* result = nullptr) {
    kfs_fd f = memory_file();
    int r = brenix_save_proj_to_fd(f, flags, e);
    if (result) *result = r;
    else EXPECT_EQ(r, 0);
    return memory_file_bytes(f);
}
inline int load_proj(const std::string& bytes, uint32_t flags, brenix_engine* e) {
    kfs_fd f = bytes_file(bytes);
    int r = brenix_load_proj_from_fd(f, flags, e);
    close_bytes(f);
    return r;
}
inline std::string save_module(uint32_t mod, uint32_t flags, brenix_engine* e) {
    kfs_fd f = memory_file();
    EXPECT_EQ(brenix_save_module_to_fd(mod, f, flags, e), 0);
    return memory_file_bytes(f);
}
inline int load_module(const std::string& bytes, int slot, int x, int y, int layer, uint32_t flags, brenix_engine* e) {
    kfs_fd f = bytes_file(bytes);
    int r = brenix_load_module_from_fd(slot, x, y, layer, f, flags, e);
    close_bytes(f);
    return r;
}

// The log written since the object was made.
class log_mark {
public:
    log_mark() : start_(test_log_text().size()) {}
    std::string text() const { return test_log_text().substr(start_); }

private:
    size_t start_;
};

// [SECTION] A module type the type table does not hold

constexpr int TEST_SYNTH_CTLS = 4;
struct test_synth_data {
    int32_t v[TEST_SYNTH_CTLS];
};
// Commands the test synth was sent, in order (save and setup commands only).
inline std::vector<uint32_t>& test_synth_commands() {
    static std::vector<uint32_t> commands;
    return commands;
}

// "Test synth": controllers Volume 0..256 (128), Wave 0..4 direct, Pan -100..100, Gain
// 0..1000; answers the save and setup commands by recording them.
inline int64_t test_synth(int32_t mod, msynth_event* evt, msynth_net* net) {
    switch (evt->command) {
    case MSYNTH_CMD_GET_NAME:      return (int64_t)"Test synth";
    case MSYNTH_CMD_GET_COLOR:     return (int64_t)"#204060";
    case MSYNTH_CMD_GET_DATA_SIZE: return sizeof(test_synth_data);
    case MSYNTH_CMD_GET_INPUTS_NUM:  return 2;
    case MSYNTH_CMD_GET_OUTPUTS_NUM: return 2;
    case MSYNTH_CMD_GET_FLAGS:     return MSYNTH_FLAG_GENERATOR;
    case MSYNTH_CMD_INIT: {
        int32_t* v = ((test_synth_data*)net->mods[mod].data)->v;
        uint32_t m = (uint32_t)mod;
        msynth_resize_ctls_storage(m, TEST_SYNTH_CTLS, net);
        msynth_register_ctl(m, "Volume", "", 0, 256, 128, MSYNTH_CTL_SCALED, &v[0], 256, 0, net);
        msynth_register_ctl(m, "Wave", "a;b;c;d;e", 0, 4, 0, MSYNTH_CTL_DIRECT, &v[1], 0, 0, net);
        msynth_register_ctl(m, "Pan", "", -100, 100, 0, MSYNTH_CTL_SCALED, &v[2], 0, 0, net);
        msynth_register_ctl(m, "Gain", "", 0, 1000, 500, MSYNTH_CTL_SCALED, &v[3], 500, 0, net);
        return 0;
    }
    case MSYNTH_CMD_BEFORE_SAVE:
    case MSYNTH_CMD_AFTER_SAVE:
    case MSYNTH_CMD_SETUP_FINISHED:
        test_synth_commands().push_back(evt->command);
        return 0;
    default: return 0;
    }
}
