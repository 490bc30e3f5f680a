// tests/engine/import_test_support.h: shared by the MIDI and XM/MOD import tests: an engine
// fixture that loads byte strings and real files through the project loader, and builders of
// small MOD, XM and MIDI files written from the formats' layouts.
#pragma once
#include <string>
#include <vector>

#include "file_test_support.h"
#include "msynth/msynth_dsp.h"

class import_test : public ::testing::Test {
protected:
    brenix_engine e{};
    uint64_t      usage = 0;
    void SetUp() override {
        msynth_get_noise_table();  // process-wide, made by the first synth that needs it
        // Usage is read after the noise table exists, so that table's one-time allocation is not
        // counted as a leak by the check in TearDown.
        usage = kmem_get_usage();
        // No callback or callback data is given, so unlike kick_song this fixture records no
        // engine codes.
        brenix_engine_init(TEST_ENGINE_FLAGS, 44100, nullptr, nullptr, nullptr, nullptr, &e);
    }
    void TearDown() override {
        brenix_engine_deinit(&e);
        // Any memory a load left behind, even one that failed, makes the usage differ from the
        // value taken in SetUp.
        EXPECT_EQ(kmem_get_usage(), usage) << "leaked";
    }
    int load(const std::string& bytes, uint32_t flags = 0) { return load_proj(bytes, flags, &e); }
    int load_file(const std::string& rel, uint32_t flags = 0) {
        std::string bytes = test_read_file(test_data_path(rel));
        // Empty bytes are flagged but still passed on, so the loader's handling of an empty file
        // runs as well.
        EXPECT_FALSE(bytes.empty()) << rel;
        return load(bytes, flags);
    }
    msynth_net* net() { return e.net; }
    brenix_note* cell(int slot, int track, int line) { return brenix_get_pattern_note(slot, track, line, &e); }
    // Slots holding a pattern, in slot order.
    std::vector<int> slots() {
        std::vector<int> out;
        // Slots up to pats_count can be null after deletes or failed loads; only filled ones are
        // returned.
        for (uint32_t s = 0; s < e.pats_count; s++)
            if (e.pats[s]) out.push_back((int)s);
        return out;
    }
    // Existing modules other than the Output, by name.
    int count_modules(const char* name) {
        int n = 0;
        // Starting at 1 keeps module 0, the Output, out of the count.
        for (uint32_t m = 1; m < net()->mods_num; m++)
            if ((net()->mods[m].flags & MSYNTH_FLAG_EXISTS) && strcmp(net()->mods[m].name, name) == 0) n++;
        return n;
    }
    // Existing modules other than the Output with this handler, in number order.
    std::vector<int> modules_of(msynth_handler handler) {
        std::vector<int> out;
        for (uint32_t m = 1; m < net()->mods_num; m++)
            if ((net()->mods[m].flags & MSYNTH_FLAG_EXISTS) && net()->mods[m].handler == handler) out.push_back((int)m);
        return out;
    }
    // Returns the lowest-numbered existing module with that name, or -1 when none matches.
    int find_module(const char* name) {
        for (uint32_t m = 1; m < net()->mods_num; m++)
            if ((net()->mods[m].flags & MSYNTH_FLAG_EXISTS) && strcmp(net()->mods[m].name, name) == 0) return (int)m;
        return -1;
    }
    bool links_into(int dst, int src) {
        msynth_module* m = msynth_get_module((uint32_t)dst, net());
        // A missing module gives a null pointer here, and the loop then answers false.
        for (int j = 0; m && j < m->input_links_num; j++)
            if (m->input_links[j] == src) return true;
        return false;
    }
};

// Every field of a cell against the one wanted.
inline void expect_note(const brenix_note& got, const brenix_note& want) {
    EXPECT_EQ(got.note, want.note);
    EXPECT_EQ(got.vel, want.vel);
    EXPECT_EQ(got.mod, want.mod);
    EXPECT_EQ(got.effect, want.effect);
    EXPECT_EQ(got.ctl, want.ctl);
    EXPECT_EQ(got.ctl_val, want.ctl_val);
}

// [SECTION] Byte builders

inline std::string u8s(int v) { return std::string(1, (char)v); }
inline std::string le16(int v) { return std::string{(char)(v & 0xFF), (char)((v >> 8) & 0xFF)}; }
inline std::string be16(int v) { return std::string{(char)((v >> 8) & 0xFF), (char)(v & 0xFF)}; }
// Built from two big-endian halves, so 0x00010203 becomes the bytes 00 01 02 03.
inline std::string be32(uint32_t v) { return be16((int)(v >> 16)) + be16((int)(v & 0xFFFF)); }
// Cuts the string to n bytes or zero-fills it to n, so padded("abc", 5) is a b c 0 0.
inline std::string padded(const std::string& s, size_t n) {
    std::string out = s.substr(0, n);
    out.resize(n, '\0');
    return out;
}

// One MOD sample header: name, length, finetune, volume, loop start, loop length (words).
struct mod_sample_def {
    std::string name;
    int         words;
    int         finetune;
    int         volume;
    int         loop_start;
    int         loop_words;
};

// A MOD file: song name, samples (31 with a tag, else 15), order list, the tag ("" for a
// 15-sample file), patterns as 4-byte cells (row by row, channel by channel), sample data.
struct mod_file {
    std::string                 name = "test song";
    std::vector<mod_sample_def> samples;
    std::vector<int>            order = {0};
    std::string                 tag = "M.K.";
    int                         channels = 4;
    std::vector<std::string>    patterns;  // each 64 x channels x 4 bytes (padded)
    std::string                 sample_data;

    std::string bytes() const {
        // An empty tag marks the 15-sample layout; any tag gives 31 sample headers.
        int count = tag.empty() ? 15 : 31;
        std::string s = padded(name, 20);
        for (int i = 0; i < count; i++) {
            // Samples not given are written as empty headers with length 0 and a loop length of 1.
            mod_sample_def d = i < (int)samples.size() ? samples[i] : mod_sample_def{"", 0, 0, 0, 0, 1};
            s += padded(d.name, 22) + be16(d.words) + u8s(d.finetune) + u8s(d.volume) + be16(d.loop_start) +
                 be16(d.loop_words);
        }
        // The order count byte is followed by the fixed byte 127, then a 128-byte order table.
        s += u8s((int)order.size()) + u8s(127);
        std::string o(128, '\0');
        for (size_t i = 0; i < order.size(); i++) o[i] = (char)order[i];
        s += o + tag;
        // Each pattern is cut or zero-filled to 64 rows of 4-byte cells; with 4 channels that is
        // 1024 bytes.
        for (const std::string& p : patterns) s += padded(p, (size_t)64 * channels * 4);
        return s + sample_data;
    }
};

// A MOD cell: instrument, period, effect, parameter.
inline std::string mod_cell(int ins, int period, int fx, int param) {
    // The instrument's high nibble shares byte 0 with the period's top 4 bits, and its low nibble
    // shares byte 2 with the effect: ins 0x12, period 0x1AC, fx 0xC, param 0x40 give 11 AC 2C 40.
    return u8s((ins & 0xF0) | ((period >> 8) & 0x0F)) + u8s(period & 0xFF) + u8s(((ins & 0x0F) << 4) | (fx & 0x0F)) +
           u8s(param);
}

struct xm_cell_def {
    int note, ins, vol, fx, param;
};

// An XM sample: header fields and its plain PCM data (8-bit or 16-bit little-endian bytes).
struct xm_sample_def {
    std::string name;
    std::string data;
    int         loop_start = 0;
    int         loop_length = 0;
    int         type = 0;
    int         volume = 64;
    int         finetune = 0;
    int         relnote = 0;
};

struct xm_instrument_def {
    std::string                name;
    std::vector<xm_sample_def> samples;
    int                        header_size = 263;
};

// An XM 1.04 file; patterns hold rows x channels cells, written unpacked.
struct xm_file {
    std::string                           name = "xm song";
    int                                   channels = 4;
    int                                   tempo = 6;
    int                                   bpm = 125;
    std::vector<int>                      order = {0};
    std::vector<std::vector<xm_cell_def>> patterns;  // rows = cells / channels
    std::vector<xm_instrument_def>        instruments;
    int                                   header_size = 276;
    int                                   patterns_num = -1;  // -1: the vector's size
    int                                   instruments_num = -1;

    std::string bytes() const {
        std::string s = "Extended Module: " + padded(name, 20) + u8s(0x1A) + padded("test", 20) + le16(0x0104) +
                        le32((uint32_t)header_size);
        s += le16((int)order.size()) + le16(0) + le16(channels);
        // Setting patterns_num or instruments_num lets the header claim a count other than what is
        // written after it.
        s += le16(patterns_num < 0 ? (int)patterns.size() : patterns_num);
        s += le16(instruments_num < 0 ? (int)instruments.size() : instruments_num);
        s += le16(1) + le16(tempo) + le16(bpm);
        std::string o(256, '\0');
        for (size_t i = 0; i < order.size() && i < 256; i++) o[i] = (char)order[i];
        s += o;
        // Bytes beyond the 276 already written are zero-filled so the patterns start where
        // header_size says.
        if (header_size > 276) s += std::string((size_t)header_size - 276, '\0');
        for (const auto& p : patterns) {
            std::string data;
            for (const xm_cell_def& c : p)
                data += u8s(0x9F) + u8s(c.note) + u8s(c.ins) + u8s(c.vol) + u8s(c.fx) + u8s(c.param);
            // Pattern header: length 9, a zero byte, rows as cells divided by channels (max keeps
            // a zero channel count from dividing by zero), then the data size.
            s += le32(9) + u8s(0) + le16((int)(p.size() / (size_t)std::max(channels, 1))) + le16((int)data.size()) + data;
        }
        for (const auto& ins : instruments) s += instrument(ins);
        return s;
    }
    static std::string instrument(const xm_instrument_def& ins) {
        std::string s = le32((uint32_t)ins.header_size) + padded(ins.name, 22) + u8s(0) + le16((int)ins.samples.size());
        // 29 bytes are written so far (4 size, 22 name, 1 type, 2 count); the rest up to
        // header_size is zeros.
        if (ins.samples.empty()) return s + std::string((size_t)ins.header_size - 29, '\0');
        std::string map(96, '\0');
        // Note k uses sample k mod the sample count, so two samples alternate across the 96 notes.
        for (int k = 0; k < 96; k++) map[k] = (char)(k % ins.samples.size());
        s += le32(40) + map + std::string(48 + 48, '\x01') + std::string(14, '\0') + le16(256);
        // 241 bytes are written by this point (29 + 4 + 96 + 96 + 14 + 2); zeros fill up to
        // header_size.
        s += std::string((size_t)ins.header_size - 241, '\0');
        // All sample headers come first, and each sample's data follows only after the last
        // header.
        for (const auto& sm : ins.samples)
            s += le32((uint32_t)sm.data.size()) + le32((uint32_t)sm.loop_start) + le32((uint32_t)sm.loop_length) +
                 u8s(sm.volume) + u8s(sm.finetune) + u8s(sm.type) + u8s(128) + u8s(sm.relnote) + u8s(0) +
                 padded(sm.name, 22);
        // Type bit 0x10 chooses the 16-bit delta path; any other type is coded byte by byte.
        for (const auto& sm : ins.samples) s += delta(sm.data, sm.type & 0x10);
        return s;
    }
    // Each value is stored as its difference from the one before, starting from 0: 8-bit 10, 12, 9
    // become 10, 2, -3. In 16-bit mode a trailing odd byte is left unchanged.
    static std::string delta(const std::string& d, bool wide) {
        std::string out = d;
        if (wide) {
            int16_t prev = 0;
            for (size_t k = 0; k + 1 < d.size(); k += 2) {
                int16_t v = (int16_t)((uint8_t)d[k] | (uint8_t)d[k + 1] << 8);
                int16_t dv = (int16_t)(v - prev);
                prev = v;
                out[k] = (char)(dv & 0xFF);
                out[k + 1] = (char)((dv >> 8) & 0xFF);
            }
        } else {
            int8_t prev = 0;
            for (size_t k = 0; k < d.size(); k++) {
                out[k] = (char)(int8_t)((int8_t)d[k] - prev);
                prev = (int8_t)d[k];
            }
        }
        return out;
    }
};

// [SECTION] MIDI

inline std::string vlq(uint32_t v) {
    // The lowest 7 bits go last; each earlier byte has bit 7 set, so 200 becomes 81 48 and 0
    // becomes a single 00.
    std::string out(1, (char)(v & 0x7F));
    while (v >>= 7) out.insert(out.begin(), (char)(0x80 | (v & 0x7F)));
    return out;
}
inline std::string midi_header(int format, int tracks, int division) {
    return "MThd" + be32(6) + be16(format) + be16(tracks) + be16(division);
}
inline std::string midi_track_chunk(const std::string& events) {
    // An end-of-track meta event at delta 0 is appended, and the chunk length counts it.
    std::string data = events + vlq(0) + "\xFF\x2F" + u8s(0);
    return "MTrk" + be32((uint32_t)data.size()) + data;
}
// Events: delta time + bytes.
inline std::string ev(uint32_t delta, std::initializer_list<int> bytes) {
    // For example ev(96, {0x90, 60, 100}) gives the delta bytes for 96 followed by those three
    // bytes.
    std::string s = vlq(delta);
    for (int b : bytes) s += (char)b;
    return s;
}
