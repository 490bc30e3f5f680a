// tests/app/app_process_support.h: runs the built brenix as a process in the test's working
// directory (its "1:/") with the test's home, SDL's dummy audio and no display, collecting
// standard output, standard error and the exit status; and reads WAV files back with soxi
// and sox.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

struct app_result {
    int         status = -1;  // exit status, -1 when killed or not exited
    std::string out;
    std::string err;
};

// Extra environment "NAME=value" entries win over the defaults. A run still going after
// timeout_ms is killed: a failure unless keeps_running says the run waits by design. With
// on_output, each piece of standard output is handed to it with the child's process id as
// it arrives (to signal the run at a point it reached).
inline app_result run_brenix(const std::vector<std::string>& args, int timeout_ms = 120000,
                             bool keeps_running = false, const std::vector<std::string>& extra_env = {},
                             const std::function<void(pid_t, const std::string&)>& on_output = nullptr) {
    app_result r;
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return r;
    std::vector<std::string> envs = {"SDL_AUDIODRIVER=dummy"};
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS",
                             "JACK_DEFAULT_SERVER", "JACK_NO_START_SERVER"})
        if (const char* v = getenv(name)) envs.push_back(std::string(name) + "=" + v);
    envs.insert(envs.begin(), extra_env.begin(), extra_env.end());  // the first of a name counts
    std::vector<std::string> words = {BRENIX_BINARY};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        execve(BRENIX_BINARY, argv.data(), envp.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    bool open_out = true, open_err = true, killed = false;
    while (open_out || open_err) {
        pollfd p[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        if (poll(p, 2, 100) > 0) {
            char buf[4096];
            for (int i = 0; i < 2; i++) {
                if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
                ssize_t n = read(p[i].fd, buf, sizeof(buf));
                if (n <= 0) (i ? open_err : open_out) = false;
                else (i ? r.err : r.out).append(buf, (size_t)n);
                if (n > 0 && i == 0 && on_output) on_output(pid, r.out);
            }
        }
        if (!killed && std::chrono::steady_clock::now() > end) {
            if (!keeps_running) ADD_FAILURE() << "brenix did not end in time (waiting for a user?)";
            kill(pid, SIGKILL);
            killed = true;
        }
    }
    close(out[0]);
    close(err[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// The output of a shell command line.
inline std::string shell_output(const std::string& cmd) {
    std::string s;
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) return s;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) s.append(buf, n);
    pclose(f);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

struct wav_info {
    long   rate = 0;
    long   channels = 0;
    long   bits = 0;
    long   frames = 0;
    std::string encoding;
    double rms = 0;  // RMS amplitude, full scale 1
};

inline wav_info read_wav_info(const std::string& path) {
    wav_info w;
    std::string q = "'" + path + "'";
    w.rate = atol(shell_output("soxi -r " + q).c_str());
    w.channels = atol(shell_output("soxi -c " + q).c_str());
    w.bits = atol(shell_output("soxi -b " + q).c_str());
    w.frames = atol(shell_output("soxi -s " + q).c_str());
    w.encoding = shell_output("soxi -e " + q);
    std::string stat = shell_output("sox " + q + " -n stat 2>&1 | grep 'RMS     amplitude'");
    size_t c = stat.find(':');
    if (c != std::string::npos) w.rms = atof(stat.c_str() + c + 1);
    return w;
}
