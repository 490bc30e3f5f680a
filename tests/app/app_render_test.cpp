// tests/app/app_render_test.cpp: "brenix song -o out.wav" end to end: the built program
// renders the MOD, XM and MIDI songs of the shared test data (SDL's dummy audio, no
// display), the WAV files read back with soxi and sox; the command-line cases of the render
// as one table (exit status, file written or not, its name and format); and what a render
// leaves alone: the session files, the profile, and any dialog (none waits for a user).
// The program logs to "3:/brenix_log.txt" (/tmp), as the engine main's tests' runs do: the
// tests take turns on that disk.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app_process_support.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// "Project length (frames): N" of the render's log lines.
long project_frames(const std::string& out) {
    size_t p = out.find("Project length (frames): ");
    return p == std::string::npos ? -1 : atol(out.c_str() + p + 25);
}

// The percentages of the console lines "%d%%       \r", in order.
std::vector<int> progress_lines(const std::string& out) {
    std::vector<int> v;
    for (size_t p = out.find("%       \r"); p != std::string::npos; p = out.find("%       \r", p + 1)) {
        size_t b = p;
        while (b > 0 && isdigit((unsigned char)out[b - 1])) b--;
        if (b < p) v.push_back(atoi(out.c_str() + b));
    }
    return v;
}

std::string song(const std::string& rel) {
    return test_data_path(rel);
}

TEST(app_render, songs_render_to_wav_files) {
    struct row {
        const char* song;
        std::vector<std::string> opts;
        long bits;
        const char* encoding;
    } rows[] = {
        {"mod/TestModFive.mod", {}, 16, "Signed Integer PCM"},
        {"xm/PanSustainRelease.xm", {}, 16, "Signed Integer PCM"},
        {"xm/EnvLoops.xm", {"-of", "wav32"}, 32, "Floating Point PCM"},
        {"midi/test-c-major-scale.mid", {}, 16, "Signed Integer PCM"},
        {"midi/bach_847.mid", {"-of", "wav32"}, 32, "Floating Point PCM"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.song);
        fs::remove("out.wav");
        std::vector<std::string> args = {song(r.song), "-o", "out.wav"};
        args.insert(args.end(), r.opts.begin(), r.opts.end());
        app_result res = run_brenix(args);
        EXPECT_EQ(res.status, 0) << res.err;
        ASSERT_TRUE(fs::exists("out.wav"));
        wav_info w = read_wav_info("out.wav");
        EXPECT_EQ(w.rate, 44100);
        EXPECT_EQ(w.channels, 2);
        EXPECT_EQ(w.bits, r.bits);
        EXPECT_EQ(w.encoding, r.encoding);
        long frames = project_frames(res.out);
        EXPECT_GT(frames, 44100 / 2);
        EXPECT_EQ(w.frames, frames);
        EXPECT_GT(w.rms, 0.001) << "silent render";
        // The console progress rises, each percentage shown once, and ends at 100.
        std::vector<int> shown = progress_lines(res.out);
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.back(), 100);
        for (size_t i = 1; i < shown.size(); i++) EXPECT_LT(shown[i - 1], shown[i]);
    }
    fs::remove("out.wav");
}

// One table of the command line around "-o": what runs, its status, which file it writes.
TEST(app_render, command_line_cases) {
    fs::create_directories("a.b");
    fs::copy_file(song("xm/PanSustainRelease.xm"), "a.b/song", fs::copy_options::overwrite_existing);
    fs::copy_file(song("xm/PanSustainRelease.xm"), "a.b/tune.v2.xm", fs::copy_options::overwrite_existing);
    ASSERT_TRUE(test_write_file("junk.xm", "not a song at all"));
    const std::string xm = song("xm/PanSustainRelease.xm");
    struct row {
        const char*              what;
        std::vector<std::string> args;
        int                      status;
        const char*              written;  // the file the run must write, NULL: none
        long                     bits;
        const char*              err;      // in standard error, NULL: nothing asked
    } rows[] = {
        {"missing song", {"no_such_song.xm", "-o", "x.wav"}, 1, nullptr, 0, "Can't load"},
        {"not a song", {"junk.xm", "-o", "x.wav"}, 1, nullptr, 0, "Can't load"},
        {"folder of the output missing", {xm, "-o", "no_dir/x.wav"}, 1, nullptr, 0, "could not be created"},
        {"dot after the last slash only", {"a.b/tune.v2.xm", "-o", "."}, 0, "a.b/tune.v2.wav", 16, nullptr},
        {"dotless song name gets .wav", {"a.b/song", "-o", "."}, 0, "a.b/song.wav", 16, nullptr},
        {"wav32 is float", {xm, "-of", "wav32", "-o", "f.wav"}, 0, "f.wav", 32, nullptr},
        {"unknown format keeps 16-bit", {xm, "-of", "mp3", "-o", "i.wav"}, 0, "i.wav", 16, nullptr},
        {"last format wins", {xm, "-of", "wav32", "-of", "wav16", "-o", "j.wav"}, 0, "j.wav", 16, nullptr},
        {"later file replaces earlier", {"junk.xm", xm, "-o", "k.wav"}, 0, "k.wav", 16, nullptr},
        {"-o at the end is ignored", {xm, "-o"}, -2, nullptr, 0, nullptr},
        {"speed test writes nothing", {xm, "-o", "exporttest.wav"}, 0, nullptr, 0, nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        for (const char* f : {"x.wav", "no_dir/x.wav", "a.b/tune.v2.wav", "a.b/song.wav", "f.wav", "i.wav",
                              "j.wav", "k.wav", "exporttest.wav", "a.wav"})
            fs::remove(f);
        if (r.status == -2) {
            // Without a name "-o" is no render: the program runs on until told to end.
            app_result res = run_brenix(r.args, 2000, true);
            EXPECT_EQ(res.status, -1) << "ended by itself";
            continue;
        }
        app_result res = run_brenix(r.args);
        EXPECT_EQ(res.status, r.status) << res.err;
        if (r.err) {
            EXPECT_NE(res.err.find(r.err), std::string::npos) << res.err;
        }
        for (const char* f : {"x.wav", "no_dir/x.wav", "exporttest.wav", "a.wav", "a.b/tune.wav"})
            EXPECT_FALSE(fs::exists(f)) << f;
        if (r.written) {
            ASSERT_TRUE(fs::exists(r.written)) << r.written;
            wav_info w = read_wav_info(r.written);
            EXPECT_EQ(w.bits, r.bits);
            EXPECT_GT(w.frames, 0);
        }
    }
}

// A render touches no session file and no setting: the session of the last interactive run
// stays as it was, none is made, and the profile is not written.
TEST(app_render, leaves_session_and_profile_alone) {
    const std::string session = ".brenix_prev_session.brenix";
    const std::string conf_dir = std::string(getenv("XDG_CONFIG_HOME")) + "/Brenix";
    fs::create_directories(conf_dir);
    const std::string conf = conf_dir + "/brenix_config.ini";
    ASSERT_TRUE(test_write_file(conf, "maxfps 50\n"));
    const std::string xm = song("xm/PanSustainRelease.xm");
    struct row {
        const char*              what;
        bool                     session_before;
        std::vector<std::string> args;
    } rows[] = {
        {"render with a session on disk", true, {xm, "-o", "s.wav"}},
        {"render with no session", false, {xm, "-v", "50", "-o", "s.wav"}},
        {"failed load with a session on disk", true, {"missing.xm", "-o", "s.wav"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        fs::remove(session);
        if (r.session_before) {
            ASSERT_TRUE(test_write_file(session, "unsaved work of the last run"));
        }
        app_result res = run_brenix(r.args);
        EXPECT_NE(res.status, -1);
        if (r.session_before) {
            EXPECT_EQ(test_read_file(session), "unsaved work of the last run");
        } else {
            EXPECT_FALSE(fs::exists(session));
        }
        EXPECT_EQ(test_read_file(conf), "maxfps 50\n");
        for (auto& e : fs::directory_iterator(".")) {
            std::string n = e.path().filename().string();
            EXPECT_TRUE(n.rfind(".brenix_prev_session", 0) != 0 || n == session) << n;
        }
    }
    fs::remove(session);
    fs::remove("s.wav");
}

// The two sizes of a 44-byte WAV header and the size of the file.
struct wav_sizes {
    uint32_t riff = 0;  // bytes after the first 8
    uint32_t data = 0;  // bytes of sound
    uint64_t file = 0;
};

wav_sizes read_wav_sizes(const std::string& path) {
    wav_sizes w;
    std::string b = test_read_file(path);
    w.file = b.size();
    if (b.size() >= 44) {
        memcpy(&w.riff, b.data() + 4, 4);
        memcpy(&w.data, b.data() + 40, 4);
    }
    return w;
}

// The header counts exactly the whole frames the file holds.
void expect_honest(const std::string& path, uint64_t frame_bytes) {
    wav_sizes w = read_wav_sizes(path);
    ASSERT_GT(w.file, 44u);
    EXPECT_EQ(w.data, w.file - 44) << "the header counts sound the file does not hold";
    EXPECT_EQ(w.riff, w.file - 8);
    EXPECT_EQ(w.data % frame_bytes, 0u) << "a partial frame";
    EXPECT_EQ((uint64_t)read_wav_info(path).frames, w.data / frame_bytes);
}

// A render needs no sound device: with no ALSA device (an empty ALSA configuration), no JACK
// server, an SDL audio driver that does not exist and no OSS device, the song renders whole.
TEST(app_render, needs_no_sound_device) {
    ASSERT_TRUE(test_write_file("no_devices.conf", ""));
    std::string conf = fs::absolute("no_devices.conf").string();
    fs::remove("quiet.wav");
    app_result res = run_brenix({song("mod/TestModFive.mod"), "-o", "quiet.wav", "-cfg", "audiodevice=/no/such/dsp"},
                                120000, false, {"ALSA_CONFIG_PATH=" + conf, "SDL_AUDIODRIVER=brenix_no_driver"});
    EXPECT_EQ(res.status, 0) << res.err;
    ASSERT_TRUE(fs::exists("quiet.wav"));
    wav_info w = read_wav_info("quiet.wav");
    EXPECT_EQ(w.frames, project_frames(res.out));
    EXPECT_GT(w.rms, 0.001) << "silent render";
    fs::remove("quiet.wav");
}

// A render without a display maps only the libraries it uses: SDL (with the fifty it needs)
// and libX11 are opened only when SDL's video or audio starts, libjpeg at the first picture,
// alsa-lib at the first ALSA device or sequencer; the loader of every process start would
// otherwise map and relocate them all. The dynamic loader lists each file it maps (LD_DEBUG).
TEST(app_render, maps_only_the_libraries_it_uses) {
    fs::remove_all("ld_debug");
    fs::create_directory("ld_debug");
    std::string trace = fs::absolute("ld_debug/ld").string();
    app_result res = run_brenix({song("mod/PatternJump.mod"), "-o", "jump.wav"}, 120000, false,
                                {"LD_DEBUG=files", "LD_DEBUG_OUTPUT=" + trace});
    EXPECT_EQ(res.status, 0) << res.err;
    std::string maps;
    for (const auto& f : fs::directory_iterator("ld_debug")) maps += test_read_file(f.path().string());
    ASSERT_NE(maps.find("libc.so"), std::string::npos) << "the loader's trace is missing";
    for (const char* unused : {"libX11", "libjpeg", "libasound"}) {
        EXPECT_EQ(maps.find(unused), std::string::npos) << unused;
    }
    // A DRM device may hold a console display, which SDL is opened to look for.
    if (!fs::exists("/dev/dri")) {
        EXPECT_EQ(maps.find("libSDL2"), std::string::npos);
    }
    fs::remove_all("ld_debug");
    fs::remove("jump.wav");
}

// The file named with "-o": songs the project loader takes render, the 15-sample MOD among
// them (no tag where the file-type detector looks); a file that does not load exits 1 at once
// with exactly one line on standard error naming it and saying why, in the interface's
// language: a file that a reader knows by its signature (an XM id, "MThd", a MOD tag, also
// one trackers write beyond the detector's list, "2CHN") with that reader's reason, a path
// that does not open with why (a FIFO is refused, not waited on: it hung the render), any
// other file with the generic reason, whatever its name. A tag is a song's only where
// trackers write it ("16CN"): an instrument or a text whose bytes at 1080 pass the MOD
// reader's looser rule ("..CN", "MIKE") got that reader's reason. The name is shown escaped
// (a newline gave two lines, ESC coloured the terminal, a line separator or a right-to-left
// override split or reversed the line) and the line whole however long (a 1,024-byte buffer
// cut it).
TEST(app_render, command_line_files_and_their_reasons) {
    ASSERT_TRUE(test_write_file("notes.txt", "not a song at all"));
    ASSERT_TRUE(test_write_file("notes.xm", "not a song at all"));
    ASSERT_TRUE(test_write_file("no_tracks.mid", std::string("MThd\0\0\0\6\0\1\0\1\0\x60", 14)));
    const std::string odd = "ёлка esc\x1b[31mred\nline\\\xff.xm";
    ASSERT_TRUE(test_write_file(odd, "not a song at all"));
    fs::remove("pipe.xm");
    ASSERT_EQ(mkfifo("pipe.xm", 0644), 0);
    std::string deep = ".";
    for (int i = 0; i < 9; i++) deep += "/" + std::string(240, 'd');  // 2,170 bytes of folders
    fs::create_directories(deep);
    const std::string cut = song("xm/gen_truncated_sample_data.xm");
    fs::copy_file(cut, deep + "/cut.xm", fs::copy_options::overwrite_existing);
    // An instrument and a text whose bytes at 1080 pass the MOD reader's loose tag rule, and a
    // MOD song with a tag trackers write that the file-type detector does not list.
    std::string xi = test_read_file(song("xi/SampleChange_ins02.xi"));
    ASSERT_TRUE(test_write_file("ins.xi", xi));
    ASSERT_TRUE(test_write_file("cn.xi", xi.replace(1082, 2, "CN")));
    std::string text;
    while (text.size() < 1200) text += "a line of text, no song\n";
    ASSERT_TRUE(test_write_file("mike.txt", text.substr(0, 1200).replace(1080, 4, "MIKE")));
    ASSERT_TRUE(test_write_file("16cn.mod", test_read_file(song("mod/gen_flt8.mod")).replace(1080, 4, "16CN")));
    const std::string bidi = "sep\xe2\x80\xa8line\xe2\x80\xae" "evil.xm";  // U+2028, U+202E
    ASSERT_TRUE(test_write_file(bidi, "not a song at all"));
    struct row {
        const char*              what;
        std::string              file;
        int                      status;
        const char*              reason;  // after "Can't load: <file>: ", NULL: loads
        std::string              shown;   // the file as the line gives it; empty: as named
        std::vector<std::string> env;
        const char*              cant_load = "Can't load";
    } rows[] = {
        {"15-sample MOD", song("mod/gen_fifteen_samples.mod"), 0, nullptr, "", {}},
        {"missing file", "no_such_song.mod", 1, "no such file", "", {}},
        {"no song, no module", "notes.txt", 1, "not a project, song or module file", "", {}},
        {"text named as an XM song", "notes.xm", 1, "not a project, song or module file", "", {}},
        {"a MOD tag over a damaged song", song("mod/load_mod_no_valid_orders.mod"), 1,
         "not a MOD song (order entries)", "", {}},
        {"an XM song cut in its sample data", cut, 1, "the sample data ends early", "", {}},
        {"a MIDI file without tracks", "no_tracks.mid", 1, "the MIDI file holds no track", "", {}},
        {"a FIFO", "pipe.xm", 1, "not a regular file (a pipe, a socket or a device)", "", {}},
        {"a folder", "a_folder", 1, "a folder, not a file", "", {}},
        {"a name with a newline, ESC, a backslash and a byte that is no UTF-8", odd, 1,
         "not a project, song or module file", "ёлка esc\\x1b[31mred\\nline\\\\\\xff.xm", {}},
        {"a folder path over 2,000 bytes", deep + "/cut.xm", 1, "the sample data ends early", "", {}},
        {"a tag only the MOD reader knows (2CHN)", song("mod/load_mod_shift_base_finetune.mod"), 1,
         "not a MOD song (patterns beyond the end)", "", {}},
        {"a MOD tag the detector does not list (16CN)", "16cn.mod", 0, nullptr, "", {}},
        {"an instrument", "ins.xi", 1, "not a project, song or module file", "", {}},
        {"an instrument with \"CN\" at 1082", "cn.xi", 1, "not a project, song or module file", "", {}},
        {"a text with \"MIKE\" at 1080", "mike.txt", 1, "not a project, song or module file", "", {}},
        {"a name with a line separator and a right-to-left override", bidi, 1, "not a project, song or module file",
         "sep\\u2028line\\u202e" "evil.xm", {}},
        {"the Russian interface", cut, 1, "данные сэмплов преждевременно обрываются", "", {"LANG=ru_RU.UTF-8"},
         "Не удалось загрузить"},
    };
    fs::create_directories("a_folder");
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        fs::remove("files.wav");
        // A refusal is told at once: the run is killed (a failure) if it waits.
        app_result res = run_brenix({r.file, "-o", "files.wav"}, r.reason ? 20000 : 120000, false, r.env);
        EXPECT_EQ(res.status, r.status) << res.err;
        if (!r.reason) {
            wav_info w = read_wav_info("files.wav");
            EXPECT_EQ(w.frames, project_frames(res.out));
            EXPECT_GT(w.rms, 0.001) << "silent render";
            continue;
        }
        EXPECT_FALSE(fs::exists("files.wav"));
        std::string line = "brenix: " + std::string(r.cant_load) + ": " + (r.shown.empty() ? r.file : r.shown) + ": " +
                           r.reason + "\n";
        EXPECT_EQ(res.err, line) << "exactly one line, whole";
        EXPECT_EQ(res.out.find('\x1b'), std::string::npos) << "the log, on standard output, obeys no escape";
        EXPECT_EQ(res.out.find("\xe2\x80\xae"), std::string::npos) << "nor a right-to-left override";
        // A reader's refusal is logged by its reason alone: no file here reaches the loader unknown.
        EXPECT_EQ(res.out.find("the file is no project"), std::string::npos) << res.out;
    }
    fs::remove("files.wav");
    for (const char* made : {"ins.xi", "cn.xi", "mike.txt", "16cn.mod"}) fs::remove(made);
    fs::remove(bidi);
    fs::remove("pipe.xm");
    fs::remove(odd);
    fs::remove_all(deep.substr(0, 2 + 240));
}

// A full disk leaves an honest file: a 1 MB tmpfs takes the header and the first seconds, and
// the header counts the whole frames it holds; with no room even for the header no file is
// left. Either way the render exits 1 saying the file is not whole.
TEST(app_render, a_full_disk_leaves_an_honest_file) {
    std::string disk = fs::absolute("small_disk").string();
    fs::create_directories(disk);
    if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "a 1 MB tmpfs cannot be mounted here (" << strerror(errno) << "; root is needed)";
    struct unmount_at_end {
        std::string at;
        ~unmount_at_end() { umount2(at.c_str(), MNT_DETACH); }
    } unmount{disk};
    struct row {
        const char* what;
        bool        full_before;  // a filler takes the whole disk first
    } rows[] = {{"room for the first seconds", false}, {"no room at all", true}};
    const std::string out = disk + "/out.wav", filler = disk + "/filler";
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        fs::remove(out);
        fs::remove(filler);
        if (r.full_before) {
            std::ofstream f(filler, std::ios::binary);
            std::string block(4096, 'x');
            while (f.write(block.data(), (std::streamsize)block.size())) {}
        }
        app_result res = run_brenix({song("mod/TestModFive.mod"), "-o", out});
        EXPECT_EQ(res.status, 1) << res.err;
        EXPECT_NE(res.err.find("could not be written whole"), std::string::npos) << res.err;
        if (r.full_before) {
            EXPECT_FALSE(fs::exists(out)) << "a file without even its header was left";
        } else {
            expect_honest(out, 4);
        }
    }
    fs::remove(out);
    fs::remove(filler);
}

// An exit signal during a render stops it as the user's abort does: the header counts the
// frames written, the status is 1. A closed terminal (SIGHUP) as Ctrl+C and SIGTERM.
TEST(app_render, exit_signals_stop_a_render_with_an_honest_file) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        fs::remove("signal.wav");
        bool sent = false;
        // Signalled at its first progress line, a tenth of a second or more before its end.
        app_result res = run_brenix({song("mod/TestModFive.mod"), "-o", "signal.wav"}, 120000, false, {},
                                    [&](pid_t pid, const std::string& out) {
                                        if (!sent && out.find("%       \r") != std::string::npos) {
                                            kill(pid, sig);
                                            sent = true;
                                        }
                                    });
        ASSERT_TRUE(sent) << "no progress line";
        EXPECT_EQ(res.status, 1) << res.err;
        EXPECT_NE(res.err.find("export aborted"), std::string::npos) << res.err;
        expect_honest("signal.wav", 4);
        EXPECT_LT(read_wav_sizes("signal.wav").data / 4, (uint64_t)project_frames(res.out)) << "not stopped";
    }
    fs::remove("signal.wav");
}

}  // namespace
