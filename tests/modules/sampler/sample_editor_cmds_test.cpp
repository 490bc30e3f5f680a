// tests/modules/sampler/sample_editor_cmds_test.cpp: the sample editor's commands over small
// fixtures in every format: frames, loop points and selection after each, the clipboard file
// byte for byte (whole or not at all, never through a link at its name), the effects' arithmetic at the format limits, the dialogs run with the
// module's mutex free (a command from elsewhere during the dialog), and the bounds of sizes
// that come from files and dialogs.
#include <cmath>
#include <filesystem>
#include <limits>
#include <thread>

#include "base/kthread.h"
#include "modules/module_text.h"
#include "sample_editor_support.h"
#include "widgets/popup.h"

static ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new test_base_env);

// [SECTION] Ranges, loops and the clipboard

// Cut, Delete, Copy, Crop, Clear and Set loop in every format: the data that remains, the loop
// and the selection as the editor leaves them; Cut and Copy leave the range in the clipboard.
TEST(sample_editor_cmds, range_commands_keep_frames_loop_and_selection) {
    struct row {
        const char* what;
        int         cmd;
        int32_t     start, length;    // selection
        uint32_t    ls, ll;           // loop before
        uint8_t     loop;
        int64_t     keep_from, keep_to;  // removed frames (Cut, Delete) or kept ones (Crop); -1 = no change
        uint32_t    want_ls, want_ll;
        uint8_t     want_loop;
        int32_t     want_start, want_length;
        int64_t     clip_from, clip_to;  // clipboard frames, -1 = none
    };
    const uint32_t L = 400;
    const row rows[] = {
        {"cut inside a loop that runs on", SAMPLE_CMD_CUT, 100, 100, 150, 200, 1, 100, 200, 100, 150, 1, 100, 0, 100, 200},
        {"cut before a loop", SAMPLE_CMD_CUT, 100, 100, 0, 99, 1, 100, 200, 0, 99, 1, 100, 0, 100, 200},
        {"cut over the whole loop", SAMPLE_CMD_CUT, 100, 100, 120, 60, 1, 100, 200, 100, 0, 0, 100, 0, 100, 200},
        {"cut dragged leftwards", SAMPLE_CMD_CUT, 200, -100, 300, 50, 2, 100, 200, 200, 50, 2, 200, 0, 100, 200},
        {"delete where the loop ends inside", SAMPLE_CMD_DELETE, 100, 100, 50, 100, 1, 100, 200, 50, 50, 1, 100, 0, -1, -1},
        {"delete around a range inside the loop", SAMPLE_CMD_DELETE, 100, 100, 50, 300, 1, 100, 200, 50, 200, 1, 100, 0, -1, -1},
        {"delete with no selection empties the sample", SAMPLE_CMD_DELETE, 7, 0, 10, 20, 1, 0, 400, 0, 0, 0, 7, 0, -1, -1},
        {"copy of a range", SAMPLE_CMD_COPY, 10, 5, 0, 0, 0, -1, -1, 0, 0, 0, 10, 5, 10, 15},
        {"copy with no selection takes the whole sample", SAMPLE_CMD_COPY, 3, 0, 0, 0, 0, -1, -1, 0, 0, 0, 3, 0, 0, 400},
        {"crop within a longer loop", SAMPLE_CMD_CROP, 100, 100, 150, 200, 1, 100, 200, 50, 50, 1, 0, 100, -1, -1},
        {"crop of a loop starting before", SAMPLE_CMD_CROP, 100, 100, 50, 100, 1, 100, 200, 0, 50, 1, 0, 100, -1, -1},
        {"crop away from the loop", SAMPLE_CMD_CROP, 100, 100, 300, 50, 1, 100, 200, 0, 0, 0, 0, 100, -1, -1},
        {"set loop keeps ping-pong", SAMPLE_CMD_SET_LOOP, 30, 10, 0, 0, 2, -1, -1, 30, 10, 2, 30, 10, -1, -1},
        {"set loop with no selection", SAMPLE_CMD_SET_LOOP, 30, 0, 0, 0, 0, -1, -1, 0, 400, 1, 30, 0, -1, -1},
        {"selection beyond the end", SAMPLE_CMD_SET_LOOP, 500, 10, 0, 0, 0, -1, -1, 0, 400, 1, 500, 10, -1, -1},
    };
    std::string clip_path = se_clipboard();
    for (const se_format& f : SE_FORMATS) {
        for (const row& r : rows) {
            SCOPED_TRACE(std::string(f.name) + ": " + r.what);
            std::remove(clip_path.c_str());
            se_net n;
            n.make(f, L, r.ls, r.ll, r.loop);
            std::string before = n.content();
            n.select(r.start, r.length);
            n.run(r.cmd);
            std::string want = before;
            if (r.keep_from >= 0 && r.cmd == SAMPLE_CMD_CROP)
                want = before.substr((size_t)r.keep_from * f.fs(), (size_t)(r.keep_to - r.keep_from) * f.fs());
            else if (r.keep_from >= 0)
                want.erase((size_t)r.keep_from * f.fs(), (size_t)(r.keep_to - r.keep_from) * f.fs());
            EXPECT_TRUE(n.content() == want);
            EXPECT_EQ(n.header()->length, want.size() / f.fs());
            EXPECT_EQ(n.header()->loop_start, r.want_ls);
            EXPECT_EQ(n.header()->loop_len, r.want_ll);
            EXPECT_EQ(n.header()->type & SAMPLER_LOOP_MASK, r.want_loop);
            EXPECT_EQ(n.view.sel_start, r.want_start);
            EXPECT_EQ(n.view.sel_length, r.want_length);
            std::string clip = test_read_file(clip_path);
            if (r.clip_from < 0) {
                EXPECT_TRUE(clip.empty());
                continue;
            }
            std::string head(32, '\0');
            head[0] = (char)f.bits;
            head[1] = (char)f.channels;
            EXPECT_TRUE(clip == head + before.substr((size_t)r.clip_from * f.fs(), (size_t)(r.clip_to - r.clip_from) * f.fs()));
        }
    }
}

TEST(sample_editor_cmds, clear_zeroes_the_range_and_select_all_takes_the_whole_sample) {
    for (const se_format& f : SE_FORMATS) {
        SCOPED_TRACE(f.name);
        se_net n;
        n.make(f, 50);
        std::string before = n.content();
        n.select(20, -10);
        n.run(SAMPLE_CMD_CLEAR);
        std::string want = before;
        std::fill(want.begin() + 10 * f.fs(), want.begin() + 20 * f.fs(), '\0');
        EXPECT_TRUE(n.content() == want);
        n.run(SAMPLE_CMD_SELECT_ALL);
        EXPECT_EQ(n.view.sel_start, 0);
        EXPECT_EQ(n.view.sel_length, 50);
    }
}

// The clipboard file cannot be written: Cut keeps the audio it could not copy and says why.
TEST(sample_editor_cmds, cut_stops_with_a_message_when_the_clipboard_cannot_be_written) {
    se_net n;
    dialog_run r;
    const se_format& f = SE_FORMATS[3];
    n.make(f, 100, 10, 20, SAMPLER_LOOP_FORWARD);
    std::string before = n.content();
    std::string blocked = test_make_dir("clip_blocked") + "/no/such/folder/clip";
    sample_clipboard_path = blocked.c_str();
    for (int cmd : {SAMPLE_CMD_CUT, SAMPLE_CMD_COPY}) {
        SCOPED_TRACE(cmd);
        std::string shown;
        r.then([&](window_manager* wm) {
            dialog_data* d = dialog_of(top_dialog(wm));
            if (!d) return false;
            shown = d->text ? d->text : "";
            // The message comes once the module is free again: another thread takes the mutex.
            kmutex* m = msynth_get_module_mutex((uint32_t)n.m, n.net);
            int locked = -1;
            std::thread t([&] {
                locked = kmutex_trylock(m);
                if (locked == 0) kmutex_unlock(m);
            });
            t.join();
            EXPECT_EQ(locked, 0);
            return true;
        });
        r.then_click_button(0);
        n.select(20, 30);
        n.run(cmd, r.get());
        EXPECT_TRUE(r.steps.empty());
        EXPECT_NE(shown.find("clipboard"), std::string::npos);
        EXPECT_TRUE(n.content() == before);
        EXPECT_EQ(n.header()->length, 100u);
        EXPECT_EQ(n.view.sel_length, 30);
    }
    se_clipboard();
}

// The clipboard is written whole or not at all: a link at its name (one unpacked into the
// work folder can name any file of the user) is replaced and the file it names keeps its
// bytes; a copy cut short by a full disk (a child process under a file size limit) keeps the
// clipboard that was there. It was written in place, through the link and emptied first.
TEST(sample_editor_cmds, the_clipboard_is_written_whole_and_never_through_a_link) {
    const se_format& f = SE_FORMATS[1];
    std::string path = se_clipboard();
    std::string dir = path.substr(0, path.rfind('/')), name = path.substr(path.rfind('/') + 1);
    se_net n;
    n.make(f, 400, 0, 0, 0);
    std::string head(32, '\0');
    head[0] = (char)f.bits;
    head[1] = (char)f.channels;
    for (int l = 0; l < 2; l++) {
        const test_foreign& link = test_foreign_rows[l];
        SCOPED_TRACE(link.what);
        ASSERT_TRUE(test_put_foreign(dir, name, link));
        n.select(10, 5);
        n.run(SAMPLE_CMD_COPY);
        EXPECT_TRUE(test_link_replaced(dir, name, link) == head + n.content().substr(10 * f.fs(), 5 * f.fs()));
        std::remove(path.c_str());
        std::filesystem::remove_all(dir + "/else");
    }
    const std::string old = head + std::string(4 * f.fs(), '\x11');
    ASSERT_TRUE(test_write_file(path, old));
    n.select(0, 400);
    int ran = test_in_child(
        [&] {
            n.run(SAMPLE_CMD_COPY);
            return 0;
        },
        64);
    EXPECT_EQ(ran, 0);
    EXPECT_TRUE(test_read_file(path) == old) << "the clipboard there was cut short";
    EXPECT_EQ(test_names_in(dir), std::vector<std::string>{name});
    se_clipboard();
}

// [SECTION] Paste

// Paste inserts at the selection start and selects what it pasted; the loop moves or grows.
// Paste and mix adds into what is there, growing the sample when it runs past the end.
TEST(sample_editor_cmds, paste_inserts_or_mixes_the_clipboard_in_every_format) {
    for (const se_format& f : SE_FORMATS) {
        for (int cmd : {SAMPLE_CMD_PASTE, SAMPLE_CMD_PASTE_MIX}) {
            SCOPED_TRACE(std::string(f.name) + (cmd == SAMPLE_CMD_PASTE ? " paste" : " paste and mix"));
            se_clipboard();
            se_net n;
            n.make(f, 10, 2, 6, SAMPLER_LOOP_FORWARD);
            n.select(0, 3);
            n.run(SAMPLE_CMD_COPY);  // frames 0..2
            n.make(f, 10, 2, 6, SAMPLER_LOOP_FORWARD);
            n.select(8, 0);
            n.run(cmd);
            EXPECT_EQ(n.view.sel_start, 8);
            EXPECT_EQ(n.view.sel_length, 3);
            uint32_t L = cmd == SAMPLE_CMD_PASTE ? 13 : 11;
            EXPECT_EQ(n.header()->length, L);
            EXPECT_EQ(n.size(), (uint64_t)L * f.fs());
            EXPECT_EQ(n.header()->loop_start, 2u);
            EXPECT_EQ(n.header()->loop_len, cmd == SAMPLE_CMD_PASTE ? 6u : 6u);
            for (uint32_t i = 0; i < L; i++)
                for (int c = 0; c < f.channels; c++) {
                    double want;
                    if (cmd == SAMPLE_CMD_PASTE) want = i < 8 ? se_value(i, c) : i < 11 ? se_value(i - 8, c) : se_value(i - 3, c);
                    else want = i < 8 ? se_value(i, c) : i < 10 ? se_value(i, c) + se_value(i - 8, c) : se_value(2, c);
                    if (f.bits == 8) want = std::clamp(want, -128.0, 127.0);
                    ASSERT_EQ(n.get(f, i, c), want) << "frame " << i << " channel " << c;
                }
            // A loop that starts at the insertion point grows; one after it moves.
            if (cmd == SAMPLE_CMD_PASTE) {
                n.select(2, 0);
                n.run(cmd);
                EXPECT_EQ(n.header()->loop_start, 2u);
                EXPECT_EQ(n.header()->loop_len, 9u);
                n.select(0, 0);
                n.run(cmd);
                EXPECT_EQ(n.header()->loop_start, 5u);
            }
        }
    }
}

// Clipboard values meet targets of other formats and channel counts: the conversions, the
// saturation at the limits, and floats that no integer holds (clipped first; NaN gives 0).
TEST(sample_editor_cmds, paste_converts_and_clips_clipboard_values) {
    struct row {
        const char* what;
        int clip_bits, clip_channels;
        std::vector<double> clip;  // values of the clipboard, interleaved
        int bits, channels;        // target: one frame of value target
        double target;
        std::vector<double> want;  // target values after Paste and mix
    };
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const row rows[] = {
        {"float into 16-bit", 32, 1, {0.5, 2.0, 65536.0, inf, -inf, nan}, 16, 1, 0, {16384, 32767, 32767, 32767, -32768, 0}},
        {"float into 8-bit", 32, 1, {0.5, 65536.0, -inf, nan}, 8, 1, 0, {64, 127, -128, 0}},
        {"16-bit full scale saturates", 16, 1, {32767, -32768}, 16, 1, 32767, {32767, -1}},
        {"8-bit target saturates", 16, 1, {32767, -32768}, 8, 1, 127, {127, -1}},
        {"8-bit into float", 8, 1, {64, -128}, 32, 1, 0.25, {0.75, -0.75}},
        {"float into float unclipped", 32, 1, {1.5}, 32, 1, 1.0, {2.5}},
        {"mono clipboard fills both channels", 16, 1, {100}, 16, 2, 0, {100, 100}},
        {"stereo clipboard into mono takes the left", 16, 2, {100, -5}, 16, 1, 0, {100}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::string data;
        for (double v : r.clip) {
            if (r.clip_bits == 8) data += (char)(int8_t)v;
            else if (r.clip_bits == 16) { int16_t s = (int16_t)v; data.append((const char*)&s, 2); }
            else { float s = (float)v; data.append((const char*)&s, 4); }
        }
        se_write_clipboard(r.clip_bits, r.clip_channels, data);
        se_net n;
        se_format f = {"target", r.bits, r.channels};
        uint32_t frames = (uint32_t)(r.clip.size() / (size_t)r.clip_channels);
        n.make(f, frames);
        for (uint32_t i = 0; i < frames; i++)
            for (int c = 0; c < r.channels; c++) se_net::set(f, n.bytes(), i, c, r.target);
        n.select(0, 0);
        n.run(SAMPLE_CMD_PASTE_MIX);
        std::vector<double> got;
        for (uint32_t i = 0; i < frames; i++)
            for (int c = 0; c < r.channels; c++) got.push_back(n.get(f, i, c));
        EXPECT_EQ(got, r.want);
    }
    se_clipboard();
}

TEST(sample_editor_cmds, paste_into_an_empty_slot_makes_the_sample) {
    struct row {
        int bits, channels;
        int32_t start;
        uint32_t want_frames;
        int64_t zero_frame;  // the initial zero frame of an 8-bit mono slot, -1 none
    };
    const row rows[] = {{16, 2, 0, 3, -1}, {8, 1, 0, 4, 3}, {8, 1, 5, 4, 0}, {32, 1, 0, 3, -1}};
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.bits) + "/" + std::to_string(r.channels) + " at " + std::to_string(r.start));
        se_format f = {"clip", r.bits, r.channels};
        std::string data;
        for (uint32_t i = 0; i < 3 * f.fs(); i++) data += (char)(i + 1);
        se_write_clipboard(r.bits, r.channels, data);
        se_net n;
        n.left.selected_slot = 9;
        n.select(r.start, 0);
        n.run(SAMPLE_CMD_PASTE);
        ASSERT_NE(n.header(9), nullptr);
        EXPECT_EQ(n.header(9)->length, r.want_frames);
        std::string got = n.content(9);
        got.resize(r.want_frames * f.fs());  // a byte short of a frame may follow
        if (r.zero_frame < 0) EXPECT_TRUE(got == data);
        else EXPECT_TRUE(got == (r.zero_frame == 0 ? std::string(1, '\0') + data : data + std::string(1, '\0')));
        uint32_t flags = 0;
        int32_t rate = 0;
        msynth_get_chunk_info((uint32_t)n.m, sampler_data_chunk(9), n.net, nullptr, &flags, &rate);
        EXPECT_EQ(rate, 44100);
        EXPECT_EQ((flags & SAMPLER_CHUNK_FLAG_STEREO) != 0, r.channels == 2);
    }
    // An empty or damaged clipboard pastes nothing and makes no slot.
    for (std::string bad : {std::string(""), std::string(40, '\0')}) {
        se_clipboard();
        if (!bad.empty()) {
            ASSERT_TRUE(test_write_file(sample_clipboard_path, bad));
        }
        se_net n;
        n.left.selected_slot = 4;
        n.run(SAMPLE_CMD_PASTE);
        EXPECT_EQ(n.header(4), nullptr);
    }
    se_clipboard();
}

// [SECTION] Effects

TEST(sample_editor_cmds, effects_in_each_format) {
    struct row {
        const char* what;
        int cmd, bits;
        std::vector<double> in;     // mono frames
        int32_t start, length;
        std::vector<double> want;
    };
    const row rows[] = {
        {"normalize 8-bit", SAMPLE_CMD_NORMALIZE, 8, {10, -20, 5}, 0, 0, {63, -127, 31}},
        {"normalize 8-bit at 127 does nothing", SAMPLE_CMD_NORMALIZE, 8, {127, -3}, 0, 0, {127, -3}},
        {"normalize 16-bit", SAMPLE_CMD_NORMALIZE, 16, {1000, -2000}, 0, 0, {16382, -32766}},
        {"normalize 16-bit at 32767 does nothing", SAMPLE_CMD_NORMALIZE, 16, {32767, 5}, 0, 0, {32767, 5}},
        {"normalize float", SAMPLE_CMD_NORMALIZE, 32, {0.25, -0.5}, 0, 0, {0.5, -1.0}},
        {"normalize float at 1.0 does nothing", SAMPLE_CMD_NORMALIZE, 32, {1.0, 0.5}, 0, 0, {1.0, 0.5}},
        {"invert keeps the 8-bit minimum", SAMPLE_CMD_INVERT, 8, {-128, 5, 127}, 0, 0, {-128, -5, -127}},
        {"invert keeps the 16-bit minimum", SAMPLE_CMD_INVERT, 16, {-32768, 7}, 0, 0, {-32768, -7}},
        {"invert float", SAMPLE_CMD_INVERT, 32, {0.5, -1}, 0, 0, {-0.5, 1}},
        {"center uses the selection only", SAMPLE_CMD_CENTER, 16, {1000, 10, 30, 1000}, 1, 2, {1000, -10, 10, 1000}},
        {"center float", SAMPLE_CMD_CENTER, 32, {0.5, 1.0}, 0, 0, {-0.25, 0.25}},
        {"reverse a range", SAMPLE_CMD_REVERSE, 8, {1, 2, 3, 4, 5}, 1, 3, {1, 4, 3, 2, 5}},
        {"smooth uses the smoothed previous frame", SAMPLE_CMD_SMOOTH, 16, {0, 100, 200, 300}, 1, 2, {0, 100, 200, 300}},
        {"smooth at the ends", SAMPLE_CMD_SMOOTH, 16, {10, 20, 30}, 0, 0, {10, 20, 10}},
        {"smooth 8-bit", SAMPLE_CMD_SMOOTH, 8, {-3, 9, 4}, 0, 0, {4, 4, 2}},
        {"fade in", SAMPLE_CMD_FADE_IN, 16, {1000, 1000, 1000, 1000}, 0, 0, {0, 250, 500, 750}},
        {"fade out", SAMPLE_CMD_FADE_OUT, 8, {100, 100, 100, 100}, 0, 0, {100, 75, 50, 25}},
        {"fade in float", SAMPLE_CMD_FADE_IN, 32, {1, 1}, 0, 0, {0, 0.5}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        se_net n;
        se_format f = {"mono", r.bits, 1};
        n.make(f, (uint32_t)r.in.size());
        for (size_t i = 0; i < r.in.size(); i++) se_net::set(f, n.bytes(), (uint32_t)i, 0, r.in[i]);
        n.select(r.start, r.length);
        n.run(r.cmd);
        std::vector<double> got;
        for (size_t i = 0; i < r.in.size(); i++) got.push_back(n.get(f, (uint32_t)i, 0));
        EXPECT_EQ(got, r.want);
    }
}

// Stereo frames stay whole: reverse swaps frames, not samples; effects touch both channels.
TEST(sample_editor_cmds, stereo_frames_stay_whole) {
    for (const se_format& f : {SE_FORMATS[1], SE_FORMATS[3], SE_FORMATS[5]}) {
        SCOPED_TRACE(f.name);
        se_net n;
        n.make(f, 6);
        n.select(0, 0);
        n.run(SAMPLE_CMD_REVERSE);
        for (uint32_t i = 0; i < 6; i++)
            for (int c = 0; c < 2; c++) EXPECT_EQ(n.get(f, i, c), se_value(5 - i, c));
        n.run(SAMPLE_CMD_INVERT);
        EXPECT_EQ(n.get(f, 0, 1), -se_value(5, 1));
    }
}

// [SECTION] Dialogs with the mutex free

// Fade asks first and changes the chunks as they are when the question is answered: here a
// Delete from elsewhere shortened the sample during the dialog (the block moved), and the
// mutex was free for the audio thread all the while.
TEST(sample_editor_cmds, fade_asks_with_the_mutex_free_and_works_on_the_chunks_after_it) {
    se_net n;
    dialog_run r;
    se_format f = {"16-bit", 16, 1};
    n.make(f, 1000);
    for (uint32_t i = 0; i < 1000; i++) se_net::set(f, n.bytes(), i, 0, 1000);
    bool free_during = false;
    r.then([&](window_manager* wm) {
        dialog_data* d = dialog_of(top_dialog(wm));
        if (!d || !d->items) return false;
        kmutex* m = msynth_get_module_mutex((uint32_t)n.m, n.net);
        std::thread t([&] {
            if (kmutex_trylock(m) == 0) {
                free_during = true;
                kmutex_unlock(m);
            }
        });
        t.join();
        d->items[1].value = 0;    // initial volume
        d->items[3].value = 200;  // final volume
        // Another window's Delete: frames 4..999 go, the chunk shrinks to 4 frames.
        sample_editor_right_data other = n.view;
        other.sel_start = 4;
        other.sel_length = 996;
        sample_editor_do_menu_command(SAMPLE_CMD_DELETE, &other, nullptr);
        return true;
    });
    r.then_click_button(0);
    n.select(0, 0);
    n.run(SAMPLE_CMD_FADE, r.get());
    EXPECT_TRUE(r.steps.empty());
    EXPECT_TRUE(free_during);
    EXPECT_EQ(n.header()->length, 4u);
    std::vector<double> got;
    for (uint32_t i = 0; i < 4; i++) got.push_back(n.get(f, i, 0));
    EXPECT_EQ(got, (std::vector<double>{0, 500, 1000, 1500}));
    EXPECT_EQ(n.view.fade_initial, 0);
    EXPECT_EQ(n.view.fade_final, 200);
}

TEST(sample_editor_cmds, crossfade_loop_fades_the_loop_end_into_what_precedes_the_loop) {
    struct row {
        const char* what;
        uint32_t ls, ll;
        uint8_t  loop;
        int      button;       // of the percent question, -1 = no question expected
        uint32_t faded_from;   // first frame changed, 0 = none changed
        const char* message;   // dialog text shown instead, or null
    };
    const row rows[] = {
        {"25% of a 400-frame loop", 1000, 400, 1, 3, 1300, nullptr},
        {"loop at frame 0", 0, 400, 1, 0, 0, nullptr},
        {"loop beyond the data is refused", 1000, 5000, 1, 0, 0, nullptr},
        {"loop off", 1000, 400, 0, -1, 0, "turn on"},
        {"ping-pong", 1000, 400, 2, -1, 0, "ping pong"},
    };
    for (const row& rw : rows) {
        SCOPED_TRACE(rw.what);
        se_net n;
        dialog_run r;
        se_format f = {"16-bit", 16, 1};
        n.make(f, 2000, rw.ls, rw.ll, rw.loop);
        for (uint32_t i = 0; i < 2000; i++) se_net::set(f, n.bytes(), i, 0, i < 1000 ? -1000 : 1000);
        std::string text;
        r.then([&](window_manager* wm) {
            dialog_data* d = dialog_of(top_dialog(wm));
            if (!d) return false;
            text = d->text ? d->text : "";
            return true;
        });
        r.then_click_button(rw.button < 0 ? 0 : rw.button);
        n.run(SAMPLE_CMD_CROSSFADE_LOOP, r.get());
        EXPECT_TRUE(r.steps.empty());
        if (rw.message) {
            EXPECT_NE(text.find(rw.message), std::string::npos);
        }
        for (uint32_t i = 0; i < 2000; i++) {
            double orig = i < 1000 ? -1000 : 1000;
            double v = n.get(f, i, 0);
            if (rw.faded_from && i >= rw.faded_from && i < rw.ls + rw.ll) {
                uint32_t j = i - rw.faded_from;
                double want = std::trunc(1000.0 * (100 - j) / 100) + std::trunc(-1000.0 * j / 100);
                ASSERT_EQ(v, want) << "frame " << i;
            } else {
                ASSERT_EQ(v, orig) << "frame " << i;
            }
        }
    }
}

// [SECTION] Misc

// Chooses Misc item, answers its number dialog with value and OK.
static void misc_script(dialog_run& r, int item, int value) {
    se_pick_popup_item(r, item);
    if (value < 0) return;
    r.then([value](window_manager* wm) {
        dialog_data* d = dialog_of(top_dialog(wm));
        if (!d || !d->items) return false;
        d->items[1].value = value;
        return true;
    });
    r.then_click_button(0);
}

TEST(sample_editor_cmds, resample_keeps_the_pitch_and_scales_the_loop) {
    struct row {
        const char* what;
        int item, value;
        int rate;
        int8_t relnote, finetune;
        uint32_t want_frames, want_ls, want_ll;
        int want_rate;
        int8_t want_relnote, want_finetune;
    };
    const row rows[] = {
        {"twice the rate", 1, 88200, 44100, 16, 100, 200, 40, 20, 88200, 28, 100},
        {"half the rate", 1, 22050, 44100, 16, 100, 50, 10, 5, 22050, 4, 100},
        {"twice the length", 2, 200, 44100, 16, 100, 200, 40, 20, 88200, 28, 100},
        {"a relative note past 127 comes back by octaves", 1, 88200, 44100, 120, 0, 200, 40, 20, 88200, 120, 0},
    };
    for (const row& rw : rows) {
        SCOPED_TRACE(rw.what);
        se_net n;
        dialog_run r;
        se_format f = {"16-bit stereo", 16, 2};
        n.make(f, 100, 20, 10, SAMPLER_LOOP_FORWARD, 0, rw.rate);
        n.header()->relative_note = rw.relnote;
        n.header()->finetune = rw.finetune;
        misc_script(r, rw.item, rw.value);
        n.run(SAMPLE_CMD_MISC, r.get());
        EXPECT_TRUE(r.steps.empty());
        EXPECT_EQ(n.header()->length, rw.want_frames);
        EXPECT_EQ(n.size(), (uint64_t)rw.want_frames * 4);
        EXPECT_EQ(n.header()->loop_start, rw.want_ls);
        EXPECT_EQ(n.header()->loop_len, rw.want_ll);
        int32_t rate = 0;
        msynth_get_chunk_info((uint32_t)n.m, sampler_data_chunk(0), n.net, nullptr, nullptr, &rate);
        EXPECT_EQ(rate, rw.want_rate);
        EXPECT_EQ(n.header()->relative_note, rw.want_relnote);
        EXPECT_EQ(n.header()->finetune, rw.want_finetune);
        EXPECT_EQ(n.view.zoom, -1);
        // Frames on the source grid keep their values.
        uint32_t step = rw.want_frames > 100 ? 2 : 1;
        if (rw.want_frames > 100) {
            for (uint32_t i = 0; i < 90; i++) ASSERT_EQ(n.get(f, i * step, 1), se_value(i, 1)) << i;
        }
    }
}

// 1 Hz to 500000 Hz asks for far more frames than a sample holds: the count is capped before it
// sizes the block, and when that block cannot be had the sample stays as it was.
TEST(sample_editor_cmds, resample_frame_count_is_capped_before_it_sizes_the_block) {
    se_net n;
    dialog_run r;
    se_format f = {"float stereo", 32, 2};
    n.make(f, 1000000, 0, 0, 0, 0, 1);
    std::string before = n.content();
    misc_script(r, 1, 500000);
    kmem_set_test_limit(kmem_get_usage() + ((uint64_t)1 << 30));
    n.run(SAMPLE_CMD_MISC, r.get());
    kmem_set_test_limit(0);
    EXPECT_EQ(kmem_alloc_error_size.load(), (uint64_t)(INT32_MAX / 8) * 8) << "the block asked for the capped count";
    kmem_alloc_error_size = 0;  // the window manager would show it to the next test
    EXPECT_TRUE(r.steps.empty());
    EXPECT_EQ(n.header()->length, 1000000u);
    EXPECT_TRUE(n.content() == before);
}

TEST(sample_editor_cmds, stereo_to_mono_and_base_rate) {
    for (const se_format& f : {SE_FORMATS[1], SE_FORMATS[3], SE_FORMATS[5]}) {
        SCOPED_TRACE(f.name);
        se_net n;
        dialog_run r;
        n.make(f, 10, 2, 3, SAMPLER_LOOP_FORWARD);
        misc_script(r, 3, -1);
        r.then_click_button(0);
        n.run(SAMPLE_CMD_MISC, r.get());
        EXPECT_TRUE(r.steps.empty());
        EXPECT_EQ(n.header()->type & SAMPLER_SMP_STEREO, 0);
        EXPECT_EQ(n.size(), 10u * f.bps());
        EXPECT_EQ(n.header()->length, 10u);
        EXPECT_EQ(n.header()->loop_start, 2u);
        se_format mono = {"mono", f.bits, 1};
        for (uint32_t i = 0; i < 10; i++) {
            double mean = (se_value(i, 0) + se_value(i, 1)) / 2;
            EXPECT_EQ(n.get(mono, i, 0), f.bits == 32 ? mean : std::trunc(mean));
        }
        // A mono sample: nothing asked, nothing changed.
        misc_script(r, 3, -1);
        std::string before = n.content();
        n.run(SAMPLE_CMD_MISC, r.get());
        EXPECT_TRUE(r.steps.empty());
        EXPECT_TRUE(n.content() == before);
        misc_script(r, 0, 12345);
        n.run(SAMPLE_CMD_MISC, r.get());
        int32_t rate = 0;
        msynth_get_chunk_info((uint32_t)n.m, sampler_data_chunk(0), n.net, nullptr, nullptr, &rate);
        EXPECT_EQ(rate, 12345);
        EXPECT_TRUE(n.content() == before);
    }
}

// [SECTION] Slots and selection

TEST(sample_editor_cmds, delete_all_asks_then_removes_the_slot_and_stops_its_voices) {
    for (int button : {1, 0}) {
        SCOPED_TRACE(button);
        se_net n;
        dialog_run r;
        n.make(SE_FORMATS[2], 10);
        n.data()->polyphony = 4;
        n.data()->voices[2].flags = SAMPLER_VOICE_PLAYING;
        r.then_click_button(button);
        n.run(SAMPLE_CMD_DELETE_ALL, r.get());
        EXPECT_TRUE(r.steps.empty());
        EXPECT_EQ(n.header() == nullptr, button == 0);
        EXPECT_EQ(n.bytes() == nullptr, button == 0);
        EXPECT_EQ(n.data()->voices[2].flags & SAMPLER_VOICE_PLAYING, button == 0 ? 0u : 1u);
    }
}

TEST(sample_editor_cmds, selection_begin_and_end_select_from_the_remembered_begin) {
    se_net n;
    n.make(SE_FORMATS[0], 100);
    n.select(40, 5);
    n.run(SAMPLE_CMD_SELECTION_BEGIN_END);
    EXPECT_EQ(n.view.sel_begin_pending, 1);
    EXPECT_EQ(n.view.sel_length, 0);
    n.view.sel_start = 25;  // a click to the left
    n.run(SAMPLE_CMD_SELECTION_BEGIN_END);
    EXPECT_EQ(n.view.sel_begin_pending, 0);
    EXPECT_EQ(n.view.sel_start, 40);
    EXPECT_EQ(n.view.sel_length, -15);
    // Commands that need a sample do nothing without one.
    n.left.selected_slot = 3;
    n.select(0, 0);
    n.run(SAMPLE_CMD_SELECT_ALL);
    EXPECT_EQ(n.view.sel_length, 0);
}

// A header longer than its data: commands use the frames the data holds.
TEST(sample_editor_cmds, a_header_longer_than_its_data_is_cut_to_the_data) {
    for (int cmd : {SAMPLE_CMD_SELECT_ALL, SAMPLE_CMD_REVERSE, SAMPLE_CMD_CLEAR, SAMPLE_CMD_DELETE, SAMPLE_CMD_SMOOTH}) {
        SCOPED_TRACE(cmd);
        se_net n;
        n.make(SE_FORMATS[3], 10);
        n.header()->length = 1000000;
        n.select(0, 0);
        n.run(cmd);
        if (cmd == SAMPLE_CMD_SELECT_ALL) {
            EXPECT_EQ(n.view.sel_length, 10);
        }
        if (cmd == SAMPLE_CMD_DELETE) {
            EXPECT_EQ(n.header()->length, 0u);
        }
    }
}
