// tests/jack_support.h: a JACK server of the test program's own (jackd with the dummy
// backend) and the child processes and shell runs the JACK tests use to reach it with
// JACK's tools (jack_lsp, jack_connect, jack_midi_dump), and the test environment the
// engine's JACK tests share. Header only: each JACK test program includes it.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "base/kalmir_main.h"
#include "base/klog.h"
#include "base/kprofile.h"
#include "engine/brenix_engine.h"
#include "sound/jack_loader.h"
#include "sound/kalmir_midi.h"
#include "sound/kalmir_sound.h"
#include "test_support.h"

// Runs a shell command (bounded by `timeout`) and returns what it printed.
inline std::string run(const std::string& cmd, int* status = nullptr) {
    return test_run_output("timeout 20 " + cmd + " 2>&1", status);
}

// Shell quoting for the names with blanks ("Brenix:Left Out").
inline std::string shq(const std::string& s) { return "'" + s + "'"; }

// A child process (jackd or a JACK tool) ended by SIGTERM, then SIGKILL, always waited for.
struct child_process {
    pid_t pid = -1;
    ~child_process() { stop(); }
    bool start(const std::vector<std::string>& argv, const std::string& out_path) {
        pid = fork();
        if (pid == 0) {
            // Never outlives the test program; SIGTERM lets jackd leave JACK's registry.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back((char*)a.c_str());
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        return pid > 0;
    }
    bool running() {
        if (pid <= 0) return false;
        int st;
        if (waitpid(pid, &st, WNOHANG) == pid) pid = -1;
        return pid > 0;
    }
    void stop() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        for (int i = 0; i < 100 && running(); i++) usleep(20000);
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
};

inline bool server_answers(const std::string& server) {
    int st = -1;
    run("env JACK_DEFAULT_SERVER=" + server + " jack_lsp", &st);
    return st == 0;
}

// jackd with the dummy backend under a server name of its own, up once jack_lsp answers;
// its output goes to log_dir. JACK keeps at most 8 servers in its registry and frees a
// name's entry only when a server of that name stops cleanly or starts again, so the names
// come from a small set ("<prefix>_0".."_7"): one left by a killed server is taken again,
// one in use is skipped. On a busy machine a late client is not thrown out (-t: 10 s of
// patience), and periods of 1024 frames (23 ms) make clients miss cycles far more rarely
// than 256 did; the server logs each cycle it ran late and each client that missed one.
struct jack_server {
    child_process proc;
    std::string   name;
    std::string   log;  // jackd's output
    bool start(const std::string& prefix, int rate, const std::string& log_dir) {
        for (int k = 0; k < 8; k++) {
            std::string server = prefix + "_" + std::to_string(k);
            if (server_answers(server)) continue;
            std::vector<std::string> argv = {"jackd", "--no-realtime", "-t", "10000", "-n", server,
                                             "-d", "dummy", "-r", std::to_string(rate), "-p", "1024"};
            log = log_dir + "/jackd_" + server + ".log";
            if (!proc.start(argv, log)) return false;
            for (int i = 0; i < 100 && proc.running() && !server_answers(server); i++) usleep(100000);
            usleep(200000);  // a jackd that lost the name to another program has ended by now
            if (proc.running() && server_answers(server)) {
                name = server;
                return true;
            }
            proc.stop();
        }
        return false;
    }
    void stop() { proc.stop(); }
    // How often the server has logged a late cycle or a client that missed one ("XRun").
    int xruns() const { return test_count_of(test_read_file(log), "XRun"); }
};

// A JACK tool (jack_lsp, jack_connect, jack_disconnect) with its arguments on the server of
// JACK_DEFAULT_SERVER; a client open that the loaded machine turns down now and then is
// tried again.
inline std::string jack_tool(const std::string& cmd, int* status = nullptr) {
    std::string out;
    int st = -1;
    for (int attempt = 0; attempt < 5; attempt++) {
        st = -1;
        out = run(cmd, &st);
        if (st == 0) break;
        usleep(100000);
    }
    if (status) *status = st;
    return out;
}

inline std::string jack_lsp(const std::string& args = "") { return jack_tool("jack_lsp " + args); }

// Whether the server of JACK_DEFAULT_SERVER lists the port.
inline bool has_port(const std::string& name) {
    std::istringstream in(jack_lsp());
    std::string line;
    while (std::getline(in, line))
        if (line == name) return true;
    return false;
}

// jack_midi_dump -a: "<absolute frame>: <hex bytes> <description>" per event.
struct dumped {
    long        frame;
    std::string bytes;
};
inline std::vector<dumped> read_dump(const std::string& text) {
    std::vector<dumped> v;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        size_t colon = line.find(':');
        if (colon == std::string::npos || line.find_first_not_of(" 0123456789") != colon) continue;
        // The message's bytes: the two-digit hex words after the colon, up to its description.
        std::istringstream words(line.substr(colon + 1));
        std::string word, bytes;
        while (words >> word && word.size() == 2 && isxdigit((unsigned char)word[0]) &&
               isxdigit((unsigned char)word[1]))
            bytes += (bytes.empty() ? "" : " ") + word;
        v.push_back({atol(line.c_str()), bytes});
    }
    return v;
}

// jack_midi_dump -a as a client of its own, fed from one of our ports; what it prints goes to
// a file and is read back from a mark on.
struct midi_dump {
    child_process       proc;
    std::string         out;       // its output file
    size_t              from = 0;  // what it had printed at the mark
    std::string         printed;   // since the mark, as count() last read it
    std::vector<dumped> got;       // the same, as events
    bool start(const std::string& port, const std::string& file, int wait_ms) {
        const std::string name = "brenix_dump_" + std::to_string(getpid());
        out = file;
        if (!proc.start({"stdbuf", "-oL", "jack_midi_dump", "-a", name}, out)) return false;
        if (!test_wait_until([&] { return has_port(name + ":input"); }, wait_ms)) return false;
        jack_tool("jack_connect " + shq(port) + " " + shq(name + ":input"));
        return true;
    }
    void mark() { from = test_read_file(out).size(); }
    size_t count() {
        printed = test_read_file(out).substr(from);
        got = read_dump(printed);
        return got.size();
    }
    ~midi_dump() {
        proc.stop();
        if (!out.empty()) unlink(out.c_str());
    }
};

// The global environment of the engine's JACK tests: logging to log_file, the sound, MIDI
// and engine globals, and a jackd of its own under server_prefix that JACK_DEFAULT_SERVER
// names; dir holds jackd's log and whatever else the test writes.
class jack_engine_env : public test_base_env {
public:
    jack_engine_env(const char* log_file, const char* server_prefix)
        : log_file_(log_file), prefix_(server_prefix) {}
    void SetUp() override {
        test_base_env::SetUp();
        dir = test_make_dir("jack");
        setenv("JACK_NO_START_SERVER", "1", 1);
        klog_global_init(log_file_);
        kprofile_global_init();
        kalmir_sound_global_init();
        kalmir_midi_global_init();
        ASSERT_EQ(brenix_global_init(), 0);
        ASSERT_TRUE(server.start(prefix_, 44100, dir)) << "jackd did not come up";
        setenv("JACK_DEFAULT_SERVER", server.name.c_str(), 1);
    }
    void TearDown() override {
        server.stop();
        brenix_global_deinit();
        kalmir_midi_global_deinit();
        kalmir_sound_global_deinit();
        kprofile_global_deinit();
        test_close_log();
        test_base_env::TearDown();
    }
    static inline std::string dir;
    static inline jack_server server;

private:
    const char* log_file_;
    const char* prefix_;
};

// A port of the engine's own JACK client.
inline std::string own_port(const std::string& port) {
    return std::string(kalmir_app_info.name) + ":" + port;
}

// A JACK client of the test's own with one MIDI output "out": each cycle it sends what is
// queued, in order, one frame apart.
struct jack_midi_source {
    jack_client_t*                    client = nullptr;
    jack_port_t*                      port = nullptr;
    std::mutex                        lock;
    std::vector<std::vector<uint8_t>> queue;
    std::atomic<uint32_t>             cycles{0};     // its cycles so far
    std::atomic<uint32_t>             last_sent{0};  // the cycle that sent the last messages
    static int process(jack_nframes_t frames, void* arg) {
        jack_midi_source* m = (jack_midi_source*)arg;
        uint32_t cycle = ++m->cycles;
        void* buf = jack_loader_port_get_buffer(m->port, frames);
        if (!buf) return 0;
        jack_loader_midi_clear_buffer(buf);
        std::unique_lock<std::mutex> g(m->lock, std::try_to_lock);
        if (!g.owns_lock()) return 0;
        for (size_t i = 0; i < m->queue.size(); i++) {
            jack_midi_data_t* d = jack_loader_midi_event_reserve(buf, (jack_nframes_t)i, m->queue[i].size());
            if (d) memcpy(d, m->queue[i].data(), m->queue[i].size());
        }
        if (!m->queue.empty()) m->last_sent = cycle;
        m->queue.clear();
        return 0;
    }
    // Whether all that was queued went out n of its cycles ago or more: a client that ran the
    // cycle that carried it has it by then, one that missed that cycle has lost it.
    bool settled(uint32_t n) {
        std::lock_guard<std::mutex> g(lock);
        return queue.empty() && cycles - last_sent >= n;
    }
    bool open(const std::string& name) {
        int status = 0;
        client = jack_loader_client_open(name.c_str(), JACK_NO_START_SERVER, &status);
        if (!client) return false;
        port = jack_loader_port_register(client, "out", JACK_MIDI_TYPE, JACK_PORT_IS_OUTPUT, 0);
        jack_loader_set_process_callback(client, process, this);
        return port && jack_loader_activate(client) == 0;
    }
    void send(const std::vector<uint8_t>& b) {
        std::lock_guard<std::mutex> g(lock);
        queue.push_back(b);
    }
    void close() {
        if (client) jack_loader_client_close(client);
        client = nullptr;
    }
    ~jack_midi_source() { close(); }
};
