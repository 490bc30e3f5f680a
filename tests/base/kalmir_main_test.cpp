// tests/base/kalmir_main_test.cpp: the engine main, as a process (help options, a headless
// run ended by SIGINT, SIGTERM or SIGHUP with its memory report, "clearall") and in process (the
// engine options, a restart, the denormal mode, a failed start). All runs log to
// "3:/brenix_log.txt" (/tmp/brenix_log.txt), which the last test run removes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <ucontext.h>
#include <unistd.h>
#include <vector>
#include <xmmintrin.h>

#include "base/kalmir_main.h"
#include "base/kfs.h"
#include "base/klog.h"
#include "base/kmem.h"
#include "base/kprofile.h"
#include "base/kthread.h"
#include "test_support.h"
#include "wm/wm.h"

extern char** environ;

static const char* const LOG_PATH = "/tmp/brenix_log.txt";  // "3:/brenix_log.txt"
constexpr uint32_t MXCSR_FTZ = 0x8000;
constexpr uint32_t MXCSR_DAZ = 0x40;
constexpr int      START_WAIT_MS = 10000;  // for a run to come up or a thread to answer

// ThreadSanitizer defers signals and hands the handler a copied context, so the probe of
// the main thread's control word runs without it only.
#if defined(BRENIX_TSAN)
constexpr bool PROBE_MAIN_THREAD = false;
#else
constexpr bool PROBE_MAIN_THREAD = true;
#endif

// Keeps every run inside the test's own home, even when started outside CTest.
class main_env : public ::testing::Environment {
public:
    void SetUp() override {
        test_isolate_home();
        // The application's run opens a sound stream: without a sound card the drivers
        // fall back to SDL's dummy output.
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        unlink(LOG_PATH);
    }
    void TearDown() override { unlink(LOG_PATH); }
};
static ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new main_env);

static bool log_contains(const std::string& text) {
    return test_read_file(LOG_PATH).find(text) != std::string::npos;
}

// ---------------------------------------------------------------------------------------
// The program as a process.

struct child {
    pid_t pid = -1;
    int   out = -1;  // read end of the child's stdout
};

// Starts brenix with the test's HOME and XDG_CONFIG_HOME, no display, in the test's cwd.
static child spawn_brenix(const std::vector<std::string>& args) {
    child c;
    int fds[2];
    if (pipe(fds) != 0) return c;
    std::vector<std::string> envs;
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS",
                             "TSAN_OPTIONS", "SDL_AUDIODRIVER"}) {
        if (const char* v = getenv(name)) envs.push_back(std::string(name) + "=" + v);
    }
    std::vector<char*> envp, argv;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> words = {BRENIX_BINARY};
    words.insert(words.end(), args.begin(), args.end());
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_addclose(&fa, fds[1]);
    if (posix_spawn(&c.pid, BRENIX_BINARY, &fa, nullptr, argv.data(), envp.data()) != 0)
        c.pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    c.out = fds[0];
    return c;
}

// Reads the child's stdout to its end and reaps it; kills it after timeout_ms.
static std::string finish_child(child& c, int* status, int timeout_ms = 20000) {
    std::string out;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    bool killed = false;
    for (;;) {
        pollfd p = {c.out, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            char buf[4096];
            ssize_t n = read(c.out, buf, sizeof(buf));
            if (n <= 0) break;
            out.append(buf, (size_t)n);
        }
        if (!killed && std::chrono::steady_clock::now() > end) {
            ADD_FAILURE() << "brenix did not exit in time";
            kill(c.pid, SIGKILL);
            killed = true;
        }
    }
    close(c.out);
    waitpid(c.pid, status, 0);
    return out;
}

TEST(brenix_process, help_option_as_first_argument_prints_usage) {
    for (const char* opt : {"-?", "--help", "/?"}) {
        SCOPED_TRACE(opt);
        unlink(LOG_PATH);
        child c = spawn_brenix({opt, "-id", "5"});
        ASSERT_GT(c.pid, 0);
        int status = -1;
        std::string out = finish_child(c, &status);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_NE(out.find("Usage: brenix [options] [filename]"), std::string::npos) << out;
        EXPECT_NE(out.find("-cfg <config>"), std::string::npos);
        // Printed before anything starts: no log file, no memory report.
        EXPECT_FALSE(std::filesystem::exists(LOG_PATH));
        EXPECT_EQ(out.find("Max memory used"), std::string::npos);
    }
}

// A headless run lasts until an exit signal, then ends normally with the memory report.
// Help words that are not the exact first argument start the program like any other.
TEST(brenix_process, headless_run_ends_on_exit_signal) {
    struct row {
        std::vector<std::string> args;
        int sig;
    } rows[] = {
        {{}, SIGINT},
        {{}, SIGTERM},
        {{}, SIGHUP},  // a closed terminal: the run ends normally, not killed
        {{"song.brenix", "-?"}, SIGTERM},
        {{"--helpx"}, SIGINT},
    };
    for (const row& r : rows) {
        std::string name = r.args.empty() ? "(none)" : r.args[0];
        SCOPED_TRACE(name + " signal " + std::to_string(r.sig));
        unlink(LOG_PATH);
        child c = spawn_brenix(r.args);
        ASSERT_GT(c.pid, 0);
        // "WM: ready" is logged after wm_init cleared the state, so the signal is not lost.
        bool up = test_wait_until([] { return log_contains("WM: ready"); }, START_WAIT_MS);
        EXPECT_TRUE(up);
        if (up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_EQ(waitpid(c.pid, nullptr, WNOHANG), 0) << "brenix ended before the signal";
        }
        kill(c.pid, r.sig);
        int status = -1;
        std::string out = finish_child(c, &status);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(out.find("Usage: brenix"), std::string::npos);
        EXPECT_NE(out.find("Max memory used"), std::string::npos) << out;
        EXPECT_EQ(out.find("Leaked memory"), std::string::npos) << out;
        std::string log = test_read_file(LOG_PATH);
        EXPECT_EQ(test_count_of(log, "Kalmir Engine / "), 1) << log;
        // The log file is closed before the leak report.
        EXPECT_EQ(log.find("MEMORY CLEANUP"), std::string::npos);
    }
}

// "clearall" removes the configuration files and the support files of "2:/" and ends
// the start-up like a normal exit, with no signal needed.
TEST(brenix_process, clearall_removes_settings_and_exits) {
    std::string conf_dir = std::string(getenv("XDG_CONFIG_HOME")) + "/Brenix";
    std::filesystem::create_directories(conf_dir);
    std::vector<std::string> files = {"brenix_config.txt", conf_dir + "/brenix_config.txt",
                                      conf_dir + "/brenix_config.ini",
                                      conf_dir + "/.brenix_pateditor"};
    for (auto& f : files) ASSERT_TRUE(test_write_file(f, "maxfps 30\n"));
    std::string other = conf_dir + "/keep_me.txt";
    ASSERT_TRUE(test_write_file(other, "x"));

    child c = spawn_brenix({"clearall"});
    ASSERT_GT(c.pid, 0);
    int status = -1;
    std::string out = finish_child(c, &status);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(out.find("Leaked memory"), std::string::npos) << out;
    for (auto& f : files) EXPECT_FALSE(std::filesystem::exists(f)) << f;
    EXPECT_TRUE(std::filesystem::exists(other));
    std::filesystem::remove(other);
}

// ---------------------------------------------------------------------------------------
// The engine main in process: kalmir_main on this (main) thread, a helper thread that
// acts during the run and then requests the exit.

struct engine_run {
    std::unique_ptr<window_manager> wm = std::make_unique<window_manager>();
    std::vector<std::string>        words;
    std::vector<char*>              argv;
    int                             result = -1;
    bool                            was_ready = false;

    explicit engine_run(std::vector<std::string> args) {
        words.push_back("brenix");
        words.insert(words.end(), args.begin(), args.end());
        for (auto& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        wm->argc = (int32_t)words.size();
        wm->argv = argv.data();
    }

    static bool is_ready(window_manager* wm) {
        return __atomic_load_n(&wm->ready, __ATOMIC_SEQ_CST) == 1;
    }

    // during() runs on the helper thread while the run is up; the exit follows it.
    void run(bool global, const std::function<void(window_manager*)>& during) {
        std::atomic<bool> returned{false};
        window_manager*   w = wm.get();
        uint32_t          csr = _mm_getcsr();  // the global deinit may change this thread's mode
        std::thread helper([&] {
            if (!test_wait_until([&] { return returned || is_ready(w); }, START_WAIT_MS) || returned) return;
            was_ready = true;
            during(w);
            wm_request_exit(w);
        });
        result = kalmir_main(w, global);
        returned = true;
        helper.join();
        _mm_setcsr(csr);
    }
};

TEST(kalmir_main_options, id_and_cfg) {
    struct row {
        std::vector<std::string> args;
        uint32_t                 app_id;
        const char*              k1;  // expected value of "k1" in the profile, NULL = absent
        const char*              k2;
    } rows[] = {
        {{"-id", "42"}, 42, nullptr, nullptr},
        {{"-id", "1x2y"}, 12, nullptr, nullptr},  // digits gathered, others skipped
        {{"-id", "abc"}, 0, nullptr, nullptr},
        {{"song.brenix", "-p", "-id", "7", "-v"}, 7, nullptr, nullptr},
        {{"-id"}, 0, nullptr, nullptr},  // no value: ignored
        {{"-cfg", "k1=a|k2=b"}, 0, "a", "b"},
        {{"-cfg", "k1=a", "-id", "3", "-cfg", "k2=b"}, 3, nullptr, "b"},  // second wins
        {{"-cfg", "k1=a", "-cfg"}, 0, "a", nullptr},  // trailing "-cfg" ignored
        {{"-cfg"}, 0, nullptr, nullptr},
        {{"-x", "-cfg", "k1=c"}, 0, "c", nullptr},  // an unknown option skips itself only
    };
    for (const row& r : rows) {
        std::string trace;
        for (auto& a : r.args) trace += a + " ";
        SCOPED_TRACE(trace);
        // The main window saves the profile when it closes: each row starts from no file.
        std::string conf = std::string(getenv("XDG_CONFIG_HOME")) + "/Brenix/";
        for (const std::string& f : {std::string("brenix_config.txt"), std::string("brenix_config.ini"),
                                     conf + "brenix_config.txt", conf + "brenix_config.ini"})
            std::filesystem::remove(f);
        engine_run e(r.args);
        std::string k1 = "?", k2 = "?";
        e.run(true, [&](window_manager*) {
            const char* v1 = kprofile_get_str_value("k1", nullptr, nullptr);
            const char* v2 = kprofile_get_str_value("k2", nullptr, nullptr);
            k1 = v1 ? v1 : "(absent)";
            k2 = v2 ? v2 : "(absent)";
        });
        EXPECT_EQ(e.result, 0);
        ASSERT_TRUE(e.was_ready);
        EXPECT_EQ(e.wm->app_id, r.app_id);
        EXPECT_EQ(k1, r.k1 ? r.k1 : "(absent)");
        EXPECT_EQ(k2, r.k2 ? r.k2 : "(absent)");
        EXPECT_EQ(e.wm->mbox, nullptr);  // the mailbox lives for one run
        EXPECT_EQ(e.wm->ready, 0);
    }
}

// A restart ends the run, runs the global deinit and init (a fresh log and profile) and
// starts a new run that keeps the command line and applies "-cfg" again.
TEST(kalmir_main_restart, keeps_arguments_and_applies_cfg_again) {
    engine_run e({"-id", "77", "-cfg", "restart_key=on", "song.brenix"});
    char**   argv_before = e.wm->argv;
    bool     second_run = false;
    std::string log_second, key_second;
    uint32_t id_second = 0;
    int32_t  argc_second = 0;
    char**   argv_second = nullptr;
    kmbox*   mbox_second = nullptr;
    e.run(true, [&](window_manager* wm) {
        klog_printf("test: first run marker\n");
        __atomic_fetch_or(&wm->state, (uint8_t)(WM_STATE_RESTART | WM_STATE_EXIT), __ATOMIC_SEQ_CST);
        // Only the next wm_init clears the state; ready follows at its end.
        second_run = test_wait_until([&] {
            return __atomic_load_n(&wm->state, __ATOMIC_SEQ_CST) == 0 && engine_run::is_ready(wm);
        }, START_WAIT_MS);
        if (!second_run) return;
        log_second = test_read_file(LOG_PATH);
        const char* v = kprofile_get_str_value("restart_key", nullptr, nullptr);
        key_second = v ? v : "(absent)";
        id_second = wm->app_id;
        argc_second = wm->argc;
        argv_second = wm->argv;
        mbox_second = wm->mbox;
    });
    EXPECT_EQ(e.result, 0);
    ASSERT_TRUE(second_run);
    EXPECT_EQ(argc_second, 6);
    EXPECT_EQ(argv_second, argv_before);
    EXPECT_EQ(id_second, 77u);
    EXPECT_EQ(key_second, "on");  // the fresh profile got the override again
    EXPECT_NE(mbox_second, nullptr);
    // The second global init started the log afresh and the run logged its banner.
    EXPECT_EQ(test_count_of(log_second, "Kalmir Engine / "), 1) << log_second;
    EXPECT_EQ(log_second.find("first run marker"), std::string::npos) << log_second;
}

// The denormal mode from "denorm" in the configuration file, seen on the main thread
// during the run and on a thread started through kthread_create.
static std::atomic<uint32_t> probed_mxcsr{0};
static std::atomic<bool>     probe_done{false};

static void mxcsr_probe(int, siginfo_t*, void* ctx) {
    // The interrupted thread's control word, as the kernel saved it.
    ucontext_t* uc = (ucontext_t*)ctx;
    probed_mxcsr = uc->uc_mcontext.fpregs ? uc->uc_mcontext.fpregs->mxcsr : 0xFFFFFFFFu;
    probe_done = true;
}

static void read_thread_mxcsr(void* out) {
    *(uint32_t*)out = _mm_getcsr();
}

TEST(kalmir_main_denormal, mode_from_profile_on_main_and_worker_threads) {
    struct row {
        const char* config;  // content of "1:/brenix_config.txt", NULL = no file
        bool        bits_set;
    } rows[] = {
        {nullptr, true},  // default 0: flush-to-zero and denormals-are-zero
        {"denorm 0\n", true},
        {"denorm 1\n", false},
        {"denorm -1\n", false},  // left alone: this thread starts with both clear
    };
    ASSERT_EQ(_mm_getcsr() & (MXCSR_FTZ | MXCSR_DAZ), 0u);
    struct sigaction sa, old;
    memset(&sa, 0, sizeof(sa));
    sa.sa_sigaction = mxcsr_probe;
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGUSR1, &sa, &old);
    pthread_t main_thread = pthread_self();

    for (const row& r : rows) {
        SCOPED_TRACE(r.config ? r.config : "(no file)");
        if (r.config) {
            ASSERT_TRUE(test_write_file("brenix_config.txt", r.config));
        }
        engine_run e({});
        uint32_t main_csr = 0, worker_csr = 0;
        bool     main_probed = false;
        e.run(true, [&](window_manager*) {
            if (PROBE_MAIN_THREAD) {
                probe_done = false;
                pthread_kill(main_thread, SIGUSR1);
                main_probed = test_wait_until([] { return probe_done.load(); }, START_WAIT_MS);
                main_csr = probed_mxcsr;
            }
            kthread th;
            memset(&th, 0, sizeof(th));
            if (kthread_create(&th, read_thread_mxcsr, &worker_csr, 0) == 0)
                kthread_destroy(&th, INT_MAX);
        });
        std::filesystem::remove("brenix_config.txt");
        EXPECT_EQ(e.result, 0);
        uint32_t want = r.bits_set ? (MXCSR_FTZ | MXCSR_DAZ) : 0;
        if (PROBE_MAIN_THREAD) {
            EXPECT_TRUE(main_probed);
            EXPECT_EQ(main_csr & (MXCSR_FTZ | MXCSR_DAZ), want) << std::hex << main_csr;
        }
        EXPECT_EQ(worker_csr & (MXCSR_FTZ | MXCSR_DAZ), want) << std::hex << worker_csr;
    }
    sigaction(SIGUSR1, &old, nullptr);
}

// A start that fails (here the mailbox, with no memory left) returns 1, ends before the
// window manager and leaves no block behind. Without the global flag the caller owns
// the base services, so the allocator's test limit stays in force.
TEST(kalmir_main_failure, no_mailbox_is_a_failed_start) {
    kmem_global_init();
    kfs_set_app_name(kalmir_app_info.name);
    kfs_global_init();
    klog_global_init(kalmir_app_info.log_file);
    kprofile_global_init();

    engine_run e({});
    uint64_t used = kmem_get_usage();
    kmem_set_test_limit(used);
    e.run(false, [](window_manager*) {});
    kmem_set_test_limit(0);
    EXPECT_EQ(e.result, 1);
    EXPECT_FALSE(e.was_ready);  // wm_init never ran
    EXPECT_EQ(e.wm->mbox, nullptr);
    EXPECT_EQ(kmem_get_usage(), used);
    EXPECT_TRUE(log_contains("Kalmir Engine / "));

    kprofile_global_deinit();
    kfs_global_deinit();
    klog_global_deinit();
    kmem_global_deinit();
}
