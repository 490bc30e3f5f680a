// tests/engine/action_test_support.h: shared by the edit-action tests: building action
// records and their data blocks, telling two project images apart, reaching recorded
// actions in the undo ring, and module type numbers.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "engine/brenix_action.h"
#include "engine/brenix_engine.h"
#include "file_test_support.h"
#include "msynth/msynth_types.h"

// Patterns' current-number bookkeeping and the refresh hook need an engine with graphics.
constexpr uint32_t ACTION_ENGINE_FLAGS = BRENIX_ENGINE_NO_MIDI | BRENIX_ENGINE_NO_SCOPES;

// An action record as its caller fills it.
inline undo_action act(uint32_t type, uint32_t par1 = 0, uint32_t par2 = 0, int32_t par3 = 0, int32_t par4 = 0,
                       uint32_t par5 = 0, void* data = nullptr) {
    undo_action a;
    memset(&a, 0, sizeof(a));
    a.type = type;
    a.par1 = par1;
    a.par2 = par2;
    a.par3 = par3;
    a.par4 = par4;
    a.par5 = par5;
    a.data = data;
    return a;
}

// "" when the images are equal, else where they first differ.
inline std::string image_diff(const std::string& got, const std::string& want) {
    if (got == want) return "";
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) at++;
    size_t pos = 0;
    std::string block = "?";
    while (pos + 8 <= want.size()) {
        uint32_t size;
        memcpy(&size, want.data() + pos + 4, 4);
        if (at < pos + 8 + size) {
            block = want.substr(pos, 4);
            break;
        }
        pos += 8 + size;
    }
    return "byte " + std::to_string(at) + " in block " + block + " (sizes " + std::to_string(got.size()) + " and " +
           std::to_string(want.size()) + ")";
}

template <class T>
inline void* block_of(const std::vector<T>& v) {
    void* b = kmem_new(v.size() * sizeof(T), "test");
    if (!v.empty()) memcpy(b, v.data(), v.size() * sizeof(T));
    return b;
}

inline void* bytes_block(const std::string& s) {
    void* b = kmem_new(s.size(), "test");
    memcpy(b, s.data(), s.size());
    return b;
}

inline uint32_t cursor(int line, int track) { return (uint32_t)line << 12 | (uint32_t)track; }

inline int32_t cell_lo(const brenix_note& n) {
    int32_t v;
    memcpy(&v, &n, 4);
    return v;
}
inline int32_t cell_hi(const brenix_note& n) {
    int32_t v;
    memcpy(&v, (const uint8_t*)&n + 4, 4);
    return v;
}

// The recorded action of index i (0 = oldest).
inline undo_action* recorded(brenix_engine* e, uint64_t i) {
    return &e->undo.actions[(e->undo.first + i) & (e->undo.ring_size - 1)];
}

// A block head and its cells for PAT_WRITE_BLOCK.
inline void* write_block_data(int t0, int t1, int l0, int l1, const brenix_note* cells = nullptr) {
    uint64_t n = cells ? (uint64_t)(t1 - t0) * (l1 - l0) : 0;
    uint8_t* d = (uint8_t*)kmem_new(sizeof(brenix_block_head) + n * sizeof(brenix_note), "test");
    brenix_block_head h = {(uint32_t)t0 << 16 | (uint32_t)t1, l0, l1, 0};
    memcpy(d, &h, sizeof(h));
    if (n) memcpy(d + sizeof(h), cells, n * sizeof(brenix_note));
    return d;
}


// The type table index of a module type, as the new-module action takes it; -1 for none.
inline int type_index(const char* name) {
    for (uint32_t i = 0; i < MSYNTH_MODULE_TYPES_NUM; i++)
        if (msynth_module_types[i] && msynth_module_types[i] == msynth_find_module_type(name)) return (int)i;
    return -1;
}

// A fixed project name: a new engine's names the minute it was made, and two songs built a
// minute apart would differ by it.
inline void name_song(brenix_engine* e) {
    kmem_free(e->name);
    e->name = kmem_strdup("Song");
}

// The project as the history must give it back. The timeline selection and the current
// pattern are the editors' view: actions move them to the patterns they touch (and the
// refresh hook sets the current pattern), so they are left out.
inline std::string history_image(brenix_engine* e) {
    std::vector<uint32_t> selected;
    for (uint32_t s = 0; s < e->pats_count; s++) {
        if (e->pats[s] && (e->pats_info[s].flags & BRENIX_PAT_INFO_SELECTED)) selected.push_back(s);
        e->pats_info[s].flags &= ~BRENIX_PAT_INFO_SELECTED;
    }
    int32_t patn = e->patn;
    e->patn = 0;
    std::string image = save_proj(e);
    e->patn = patn;
    for (uint32_t s : selected) e->pats_info[s].flags |= BRENIX_PAT_INFO_SELECTED;
    return image;
}
