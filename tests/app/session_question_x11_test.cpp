// tests/app/session_question_x11_test.cpp: the restore question of the built program, met as
// a user meets it: a session the program saved in the work folder, brenix started again on the
// test's own Xvfb at 800 x 600 (SDL's dummy audio), keys from xdotool. A question that ends
// without an answer (TERM, Escape, the window closed and "Exit to OS?" answered Yes, TERM at a
// damaged song's error) leaves the session file byte for byte, and the next start asks again,
// where Yes restores it; only No deletes the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <pty.h>
#include <sys/stat.h>

#include "app_process_support.h"
#include "test_support.h"
#include "wm/x11_support.h"

namespace fs = std::filesystem;

namespace {

class session_question_env : public xvfb_env {
public:
    session_question_env() : xvfb_env("1:/session_question_x11_test_log.txt") { screen = "800x600x24"; }
    void SetUp() override {
        unsetenv("SDL_VIDEODRIVER");  // the program's window goes to this display
        xvfb_env::SetUp();
    }
};
::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new session_question_env);

const char* const SESSION = ".brenix_prev_session.brenix";
const char* const PROFILE = "softrender 1\nnosws 1\nwidth 800\nheight 600\nstartmsg 1\n";
const char* const ASKED = "Asking whether to restore the previous session";
const char* const STARTED = "; driver: ";  // the banner's log line, once the start is through

// A loaded machine starts each run slowly; a wait that ends early costs nothing.
constexpr int WAIT_MS = 120000;

// brenix on a terminal of its own (so its log lines arrive as they are written), in the work
// folder, on the test's display. Killed at the end when still running.
struct brenix_run {
    pid_t       pid = -1;
    int         master = -1;
    std::string out;

    explicit brenix_run(const std::vector<std::string>& args) {
        std::vector<std::string> words = {BRENIX_BINARY};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        pid = forkpty(&master, nullptr, nullptr, nullptr);
        if (pid == 0) {
            setenv("SDL_AUDIODRIVER", "dummy", 1);
            execv(BRENIX_BINARY, argv.data());
            _exit(127);
        }
        if (master >= 0) fcntl(master, F_SETFL, O_NONBLOCK);
    }
    ~brenix_run() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (master >= 0) close(master);
    }
    void read_some() {
        char    buf[4096];
        ssize_t n;
        while (master >= 0 && (n = read(master, buf, sizeof(buf))) > 0) out.append(buf, (size_t)n);
    }
    // True once the output holds one of the texts.
    bool wait_for(std::initializer_list<const char*> texts) {
        return wait_until([&] {
            read_some();
            for (const char* t : texts)
                if (out.find(t) != std::string::npos) return true;
            return false;
        }, WAIT_MS);
    }
    // Sends sig (0: none) and waits for the end: the exit status, 1000 + the signal that ended
    // it, or -1 when it did not end in time (then it is killed).
    int end(int sig) {
        if (pid <= 0) return -1;
        if (sig) kill(pid, sig);
        int  st = 0;
        bool ended = wait_until([&] {
            read_some();
            return waitpid(pid, &st, WNOHANG) == pid;
        }, WAIT_MS);
        if (!ended) return -1;
        pid = -1;
        read_some();
        return WIFEXITED(st) ? WEXITSTATUS(st) : 1000 + WTERMSIG(st);
    }
};

// The program's X window, once it is shown; "" when it never is.
std::string window_id() {
    std::string out;
    wait_until([&] { return run_tool({"xdotool", "search", "--onlyvisible", "--name", "Brenix"}, &out) == 0; },
               WAIT_MS);
    return out.substr(0, out.find('\n'));
}

// A key as the user types it into the program's window.
void press(const char* key) {
    std::string win = window_id();
    ASSERT_FALSE(win.empty()) << "no window";
    EXPECT_EQ(run_tool({"xdotool", "windowfocus", "--sync", win}), 0);
    EXPECT_EQ(run_tool({"xdotool", "key", key}), 0);
}

// What a window manager sends when the window's close button is pressed.
void close_window() {
    std::string win = window_id();
    ASSERT_FALSE(win.empty()) << "no window";
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    XEvent e = {};
    e.xclient.type = ClientMessage;
    e.xclient.window = (Window)std::stoul(win);
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, e.xclient.window, False, NoEventMask, &e);
    XSync(d, False);  // before the next key: the program reads both in this order
    XCloseDisplay(d);
}

// The session files in the work folder, by name.
std::vector<std::string> session_files() {
    std::vector<std::string> names;
    for (const auto& f : fs::directory_iterator("."))
        if (f.path().filename().string().rfind(".brenix_prev_session", 0) == 0)
            names.push_back(f.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void remove_session_files() {
    for (const std::string& n : session_files()) fs::remove(n);
}

// The session file is the saved one, byte for byte (a difference is told by sizes: the bytes
// of a project would fill the screen).
::testing::AssertionResult session_is(const std::string& saved) {
    std::string now = test_read_file(SESSION);
    if (now == saved) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the session file (" << now.size() << " bytes) differs from the saved one ("
                                         << saved.size() << " bytes)";
}

ino_t inode_of(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 ? st.st_ino : 0;
}

// The session a user leaves behind: a song loaded from the command line, the program ended by
// TERM (its exit save writes the session). Its bytes.
std::string leave_a_session() {
    remove_session_files();
    EXPECT_TRUE(test_write_file("brenix_config.txt", PROFILE));
    brenix_run run({test_data_path("mod/TestModFive.mod")});
    EXPECT_TRUE(run.wait_for({"Stack ptr:"})) << run.out;
    EXPECT_EQ(run.end(SIGTERM), 0) << run.out;
    return test_read_file(SESSION);
}

// The next start asks again, Yes restores the session, and the exit save writes it back as
// it was (save, load, save gives the same bytes; a new file, so it was written).
void expect_yes_restores(const std::string& saved) {
    brenix_run run({});
    ASSERT_TRUE(run.wait_for({ASKED, STARTED})) << run.out;
    ASSERT_NE(run.out.find(ASKED), std::string::npos) << "the next start did not ask: " << run.out;
    ino_t before = inode_of(SESSION);
    press("y");
    EXPECT_TRUE(run.wait_for({"Session restored"})) << run.out;
    EXPECT_EQ(run.end(SIGTERM), 0) << run.out;
    EXPECT_TRUE(session_is(saved)) << "Yes did not bring the session back";
    EXPECT_NE(inode_of(SESSION), before) << "the restored session was not saved at exit";
}

TEST(session_question, kept_unless_answered_no) {
    const std::string saved = leave_a_session();
    ASSERT_GT(saved.size(), 100u) << "the exit save wrote no session";
    ASSERT_TRUE(test_write_file("damaged.xm", test_read_file(test_data_path("xm/stereo.xm")).substr(0, 200)));

    struct row {
        const char*              what;
        std::vector<std::string> args;  // the command line
        const char*              moment;  // the output that says the question (or what comes first) shows
        std::function<void(brenix_run&)> act;  // what the user does then
        int                      sig;     // how the run ends: 0, by itself
    };
    const row rows[] = {
        {"TERM while the question shows", {}, ASKED, [](brenix_run&) {}, SIGTERM},
        {"Escape, then TERM", {}, ASKED, [](brenix_run& run) {
             press("Escape");
             EXPECT_TRUE(run.wait_for({STARTED})) << run.out;
         }, SIGTERM},
        {"the window closed, Exit to OS? Yes", {}, ASKED, [](brenix_run&) {
             close_window();
             press("y");  // to the exit question, opened over the restore question
         }, 0},
        {"a damaged song on the command line, TERM at its error", {"damaged.xm"}, "Can't load",
         [](brenix_run&) {}, SIGTERM},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_TRUE(test_write_file(SESSION, saved));
        {
            brenix_run run(r.args);
            ASSERT_TRUE(run.wait_for({r.moment})) << run.out;
            r.act(run);
            EXPECT_EQ(run.end(r.sig), 0) << run.out;
        }
        EXPECT_EQ(session_files(), std::vector<std::string>{SESSION}) << "the session files changed";
        EXPECT_TRUE(session_is(saved)) << "the session was not kept byte for byte";
        expect_yes_restores(saved);
    }

    // An explicit No: the files go, and the next start has nothing to ask about.
    ASSERT_TRUE(test_write_file(SESSION, saved));
    {
        brenix_run run({});
        ASSERT_TRUE(run.wait_for({ASKED})) << run.out;
        press("n");
        EXPECT_TRUE(run.wait_for({"Stack is clean"})) << run.out;
        EXPECT_EQ(run.end(SIGTERM), 0) << run.out;
    }
    EXPECT_TRUE(session_files().empty()) << "No left the session";
    {
        brenix_run run({});
        ASSERT_TRUE(run.wait_for({ASKED, STARTED})) << run.out;
        EXPECT_EQ(run.out.find(ASKED), std::string::npos) << run.out;
        EXPECT_EQ(run.end(SIGTERM), 0) << run.out;
    }
    remove_session_files();
    fs::remove("damaged.xm");
}

}  // namespace
