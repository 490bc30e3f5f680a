// tests/app/proj_session_test.cpp: the session file with the built program: a song loaded on
// the command line, the program ended by SIGTERM (exit save) or SIGKILL (no save at all) at
// chosen moments and started again; what it restores is saved again and compared byte for
// byte with what was saved before (save, load, save).
#include <gtest/gtest.h>

#include <filesystem>
#include <fcntl.h>
#include <pty.h>

#include "app_process_support.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

const char* const SESSION = ".brenix_prev_session.brenix";

// Starts brenix with its output on a terminal (so its log lines arrive as they are
// written), waits for its start (the stack depth it logs), lets it run ms more and ends it with the signal.
// The output.
std::string run_and_signal(const std::vector<std::string>& args, int sig, int ms) {
    std::vector<std::string> words = {BRENIX_BINARY};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) return "";
    if (pid == 0) {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        unsetenv("DISPLAY");
        execv(BRENIX_BINARY, argv.data());
        _exit(127);
    }
    fcntl(master, F_SETFL, O_NONBLOCK);
    std::string text;
    auto read_some = [&] {
        char buf[4096];
        ssize_t n;
        while ((n = read(master, buf, sizeof(buf))) > 0) text.append(buf, (size_t)n);
    };
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (text.find("Stack ptr:") == std::string::npos && std::chrono::steady_clock::now() < end) {
        read_some();
        usleep(20000);
    }
    EXPECT_NE(text.find("Stack ptr:"), std::string::npos) << "the program did not start";
    for (int t = 0; t < ms; t += 20) {
        read_some();
        usleep(20000);
    }
    kill(pid, sig);
    int st = 0;
    while (waitpid(pid, &st, WNOHANG) == 0) {
        read_some();
        usleep(20000);
    }
    read_some();
    close(master);
    if (sig == SIGTERM) {
        EXPECT_TRUE(WIFEXITED(st)) << "SIGTERM did not end the program cleanly";
    }
    return text;
}

TEST(proj_session, survives_sigterm_and_sigkill_byte_for_byte) {
    fs::remove(SESSION);
    ASSERT_TRUE(test_write_file("brenix_config.txt", "nowin 1\nstartmsg 1\nauto_session_restore 1\n"));

    // A song from the command line is the session's project at the exit save.
    run_and_signal({test_data_path("mod/TestModFive.mod")}, SIGTERM, 500);
    std::string first = test_read_file(SESSION);
    ASSERT_GT(first.size(), 100u) << "the exit save wrote no session";

    // Restored and saved again at the next exit: the same bytes.
    run_and_signal({}, SIGTERM, 500);
    EXPECT_EQ(test_read_file(SESSION), first) << "save, load, save changed the project";

    // Killed after the restore, before any save: the session file is still there.
    run_and_signal({}, SIGKILL, 500);
    EXPECT_EQ(test_read_file(SESSION), first) << "the restored session was lost with the process";

    // And it comes back once more.
    std::string out = run_and_signal({}, SIGTERM, 500);
    EXPECT_EQ(test_read_file(SESSION), first);
    EXPECT_EQ(out.find("Can't load"), std::string::npos) << out;
    fs::remove(SESSION);
}

}  // namespace
