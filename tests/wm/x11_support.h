// tests/wm/x11_support.h: what the tests on a real X server share: an Xvfb of the test
// program's own on a free display number (a test environment), a wait with a time limit, a
// tool such as xdotool run with its output, and the X window of the SDL device.
#pragma once
#include <gtest/gtest.h>  // before Xlib, whose None macro it would not survive

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "wm/wm.h"
#include "wm/wm_device.h"

extern char** environ;

inline bool wait_until(const std::function<bool()>& done, int timeout_ms = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Runs a program (looked up in PATH) with this process's environment; its exit status and
// what it printed.
inline int run_tool(const std::vector<std::string>& args, std::string* out = nullptr) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    std::vector<std::string> words = args;
    std::vector<char*>       argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    pid_t pid;
    int   err = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    std::string text;
    char        buf[1024];
    ssize_t     n;
    while (err == 0 && (n = read(fds[0], buf, sizeof(buf))) > 0) text.append(buf, (size_t)n);
    close(fds[0]);
    if (err != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    if (out) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// True when the X server lock file names the process pid (the file holds it in decimal).
inline bool lock_names(const std::string& lock, pid_t pid) {
    FILE* f = fopen(lock.c_str(), "r");
    if (!f) return false;
    long owner = 0;
    bool read = fscanf(f, "%ld", &owner) == 1;
    fclose(f);
    return read && owner == (long)pid;
}

// An X server of this test program, on a display number derived from the process id; the
// test program unsets SDL_VIDEODRIVER, so SDL opens its windows there. It never resets when
// its last client leaves: a test that connects during the reset found no display.
class xvfb_env : public test_log_env {
public:
    pid_t       pid = -1;
    std::string display;
    std::string screen = "1024x768x24";  // the server's screen: width x height x depth

    explicit xvfb_env(const char* log) : test_log_env(log) {}
    void SetUp() override {
        test_isolate_home();
        for (int i = 0; i < 200 && pid < 0; i++) {
            int n = 300 + (int)((getpid() + i * 7) % 3000);
            std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
            std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
            if (std::filesystem::exists(lock) || std::filesystem::exists(sock)) continue;
            display = ":" + std::to_string(n);
            // -noreset: by default the server resets as its last client leaves, and refuses a
            // client that connects meanwhile (the next test's window, an xdotool run).
            std::vector<std::string> words = {"Xvfb", display, "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
            std::vector<char*> argv;
            for (auto& w : words) argv.push_back(w.data());
            argv.push_back(nullptr);
            pid = fork();
            if (pid == 0) {
                // Never outlives the test program: one that stops at once (a missing test file)
                // would leave the server holding CTest's output pipe open until its time-out.
                prctl(PR_SET_PDEATHSIG, SIGTERM);
                int null = open("/dev/null", O_WRONLY);
                if (null >= 0) dup2(null, STDERR_FILENO);
                execvp(argv[0], argv.data());
                _exit(127);
            }
            if (pid < 0) break;
            bool exited = false;
            bool up = wait_until([&] {
                if (waitpid(pid, nullptr, WNOHANG) == pid) return exited = true;
                Display* d = XOpenDisplay(display.c_str());
                if (d) XCloseDisplay(d);
                return d != nullptr;
            });
            // A server of another program that took the number a moment earlier answers on
            // the display too, until it ends, while ours gives up: the lock names the holder.
            if (!up || exited || !lock_names(lock, pid)) {
                if (!exited) {
                    kill(pid, SIGTERM);
                    waitpid(pid, nullptr, 0);
                }
                pid = -1;  // lost a race for this number: try the next
            }
        }
        ASSERT_GT(pid, 0) << "no X server could be started (is Xvfb installed?)";
        setenv("DISPLAY", display.c_str(), 1);
        // Without a window manager SDL gives its window the focus itself when it shows it, and
        // drops a press that comes within 10 ms of a focus change (the click that activates
        // a window): on a fast machine xdotool's first click came that soon and was lost.
        setenv("SDL_MOUSE_FOCUS_CLICKTHROUGH", "1", 1);
        test_log_env::SetUp();
    }
    void TearDown() override {
        test_log_env::TearDown();
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

// The X window of the window manager's SDL device, 0 when there is none.
inline Window sdl_window_xid(window_manager* wm) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    wm_sdl_device* d = (wm_sdl_device*)wm->device_data;
    return d && SDL_GetWindowWMInfo(d->sdl_window, &info) ? info.info.x11.window : 0;
}
