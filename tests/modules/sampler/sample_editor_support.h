// tests/modules/sampler/sample_editor_support.h: what the sample editor tests share: a net
// with one set-up Sampler, a window manager on the windowless device whose modal loops play
// a script (dialog_run), slots filled with values that name their frame and channel, and the
// clipboard file in the test's own folder.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/kmem.h"
#include "base/kprofile.h"
#include "modules/sampler/sample_editor.h"
#include "modules/sampler/sampler_data.h"
#include "msynth/msynth.h"
#include "msynth/msynth_types.h"
#include "test_support.h"
#include "widgets/dialog_support.h"
#include "widgets/popup.h"

// One sample format of the tables.
struct se_format {
    const char* name;
    int         bits;      // 8, 16, 32
    int         channels;
    uint32_t    bps() const { return (uint32_t)bits / 8; }
    uint32_t    fs() const { return bps() * (uint32_t)channels; }
};

inline const se_format SE_FORMATS[] = {
    {"8-bit mono", 8, 1},  {"8-bit stereo", 8, 2},  {"16-bit mono", 16, 1},
    {"16-bit stereo", 16, 2}, {"float mono", 32, 1}, {"float stereo", 32, 2},
};

// The value stored for frame i, channel c: distinct for every frame of small fixtures.
inline double se_value(uint32_t i, int c) { return (double)((i * 2 + (uint32_t)c) % 200) - 100; }

struct se_net {
    msynth_net* net = nullptr;
    int         m = 0;
    uint64_t    baseline = 0;
    sample_editor_left_data  left = {};
    sample_editor_right_data view = {};

    se_net() {
        baseline = kmem_get_usage();
        net = (msynth_net*)kmem_new(sizeof(msynth_net), "test");
        EXPECT_EQ(msynth_init(MSYNTH_NET_NO_MIDI | MSYNTH_NET_NO_SCOPES, 44100, 125, 6, nullptr, 0, net), 0);
        m = msynth_add_module(-1, msynth_sampler, "Sampler", 0, 0, 0, 0, 125, 6, net);
        msynth_do_command((uint32_t)m, MSYNTH_CMD_SETUP_FINISHED, net);
        left.module = m;
        left.net = net;
        left.sampler = sampler_get_data(m, net);
        left.key_width = 8;
        view.module = m;
        view.net = net;
        view.sampler = left.sampler;
        view.left = &left;
        view.zoom = -1;
        view.fade_initial = view.fade_final = 100;
        view.drag_mode = -1;
    }
    ~se_net() {
        msynth_deinit(net);
        kprofile_close(kprofile_get_default());  // a dialog's window manager opened it
        EXPECT_LE(kmem_get_usage(), baseline) << "blocks leaked";
    }
    sampler_data* data() { return sampler_get_data(m, net); }
    sampler_sample_header* header(int slot = 0) { return sampler_get_sample_header(m, (uint32_t)slot, net); }
    uint8_t* bytes(int slot = 0) { return (uint8_t*)msynth_get_chunk((uint32_t)m, sampler_data_chunk((uint32_t)slot), net); }
    uint64_t size(int slot = 0) {
        uint64_t s = 0;
        msynth_get_chunk_info((uint32_t)m, sampler_data_chunk((uint32_t)slot), net, &s, nullptr, nullptr);
        return s;
    }
    std::string content(int slot = 0) { return bytes(slot) ? std::string((const char*)bytes(slot), size(slot)) : ""; }
    // Slot of n frames in format f, frame values from se_value; loop (start, length, type).
    void make(const se_format& f, uint32_t n, uint32_t ls = 0, uint32_t ll = 0, uint8_t loop = SAMPLER_LOOP_OFF,
              int slot = 0, int rate = 44100) {
        uint8_t* d = (uint8_t*)sampler_new_sample("s", m, (uint64_t)n * f.fs(), f.bits, f.channels, rate, net, slot);
        ASSERT_NE(d, nullptr);
        for (uint32_t i = 0; i < n; i++)
            for (int c = 0; c < f.channels; c++) set(f, d, i, c, se_value(i, c));
        sampler_sample_header* h = header(slot);
        h->loop_start = ls;
        h->loop_len = ll;
        h->type = (uint8_t)((h->type & ~SAMPLER_LOOP_MASK) | loop);
    }
    static void set(const se_format& f, uint8_t* d, uint32_t i, int c, double v) {
        size_t at = ((size_t)i * (size_t)f.channels + (size_t)c);
        if (f.bits == 8) ((int8_t*)d)[at] = (int8_t)v;
        else if (f.bits == 16) ((int16_t*)d)[at] = (int16_t)v;
        else ((float*)d)[at] = (float)v;
    }
    double get(const se_format& f, uint32_t i, int c, int slot = 0) {
        size_t at = ((size_t)i * (size_t)f.channels + (size_t)c);
        uint8_t* d = bytes(slot);
        if (f.bits == 8) return ((int8_t*)d)[at];
        if (f.bits == 16) return ((int16_t*)d)[at];
        return ((float*)d)[at];
    }
    void select(int32_t start, int32_t length) {
        view.sel_start = start;
        view.sel_length = length;
    }
    void run(int cmd, window_manager* wm = nullptr) { sample_editor_do_menu_command(cmd, &view, wm); }
};

// The clipboard in the test's own folder, removed before each test.
inline std::string se_clipboard() {
    static std::string path = test_make_dir("clip") + "/clipboard.rawsmp";
    sample_clipboard_path = path.c_str();
    std::remove(path.c_str());
    return path;
}

// A clipboard file of bits and channels holding data.
inline void se_write_clipboard(int bits, int channels, const std::string& data) {
    std::string head(32, '\0');
    head[0] = (char)bits;
    head[1] = (char)channels;
    ASSERT_TRUE(test_write_file(se_clipboard(), head + data));
}

// A script step that picks item of the popup menu once it is open (the keys a user presses).
inline void se_pick_popup_item(dialog_run& r, int item) {
    r.then([item](window_manager* wm) {
        wm_window* p = find_window_by_handler(popup_menu_handler, wm);
        if (!p) return false;
        for (int i = 0; i <= item; i++) send_event(p, WM_EVT_KEY_DOWN, 0, 0, 0, KEY_DOWN, 0, 1024, wm);
        send_event(p, WM_EVT_KEY_DOWN, 0, 0, 0, KEY_ENTER, 0, 1024, wm);
        return true;
    });
}
