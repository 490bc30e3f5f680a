// tests/webserver/webserver_bench.cpp: the file server on loopback, run by hand (port 8080).
// - BM_download_1GB, BM_upload_1GB: a 1 GB file each way with curl, in bytes per second
//   (goal: 100 MB/s each way); writes 2 GB below the working folder.
// - BM_slow_reader/<KB/s>: a client reading an 8 MB file at a steady 1 to 300 KB/s; got_MB,
//   seconds and whole (1 when every byte of the Content-Length came, 0 when cut or still going
//   after 120 s).
// - BM_get_beside_stalled/<0 body, 1 head, 2 download>: how long a normal GET waits while
//   another client trickles its upload body or its request head at one byte a second, or reads
//   nothing of an 8 MB download (120 s: still waiting).
// The slow clients as on a LAN: unshare -n sh -c 'ip link set lo up; ip link set lo mtu 1500;
//   build/tests/webserver_bench --benchmark_filter="slow|stalled"'
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/kfs.h"
#include "base/kmem.h"
#include "base/ktime.h"
#include "webserver/webserver.h"
#include "webserver_client.h"

namespace {

constexpr int64_t FILE_SIZE = 1LL << 30;
constexpr int64_t SLOW_FILE_SIZE = 8LL << 20;
constexpr double  SLOW_LIMIT_S = 120;

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t0) {
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

void init_once() {
    static bool done = false;
    if (done) return;
    kmem_global_init();
    kfs_global_init();
    done = true;
}

// Real bytes (no sparse file), with CR LF and hyphens among them for the upload scan.
void write_file(const std::string& path, int64_t size) {
    if (std::filesystem::exists(path) && (int64_t)std::filesystem::file_size(path) == size) return;
    FILE*                f = fopen(path.c_str(), "wb");
    std::vector<uint8_t> block(1 << 20);
    for (size_t i = 0; i < block.size(); i++) block[i] = (uint8_t)(i * 131 + (i >> 9));
    for (int64_t done = 0; f && done < size; done += (int64_t)block.size()) fwrite(block.data(), 1, block.size(), f);
    if (f) fclose(f);
}

// Serves a fresh folder below the working folder; the server of another benchmark ends first.
struct served_folder {
    std::string root;
    explicit served_folder(const char* name) {
        init_once();
        webserver_stop();
        root = (std::filesystem::current_path() / name).string() + "/";
        std::filesystem::create_directories(root);
    }
    void start() {
        webserver_start(root.c_str());
        for (int i = 0; i < 250; i++) {
            int s = connect_server();
            if (s >= 0) {
                close(s);
                return;
            }
            ktime_sleep(20);
        }
    }
    ~served_folder() {
        webserver_stop();
        std::filesystem::remove_all(root);
    }
};

struct bench_server {
    served_folder folder{"webserver_bench_served"};
    std::string   source;
    bench_server() {
        source = (std::filesystem::current_path() / "webserver_bench_upload.bin").string();
        write_file(folder.root + "big.bin", FILE_SIZE);
        write_file(source, FILE_SIZE);
        folder.start();
    }
    ~bench_server() { std::filesystem::remove(source); }
};

bench_server& server() {
    static bench_server s;
    return s;
}

void run(const std::string& cmd, benchmark::State& state) {
    if (system(cmd.c_str()) != 0) state.SkipWithError(("failed: " + cmd).c_str());
}

void BM_download_1GB(benchmark::State& state) {
    server();
    for (auto _ : state) run("curl -sf -o /dev/null http://127.0.0.1:8080/big.bin", state);
    state.SetBytesProcessed((int64_t)state.iterations() * FILE_SIZE);
}

void BM_upload_1GB(benchmark::State& state) {
    bench_server& s = server();
    std::string   cmd = "curl -sf -o /dev/null -F t=" + std::string(webserver_token) + " -F f1=@" + s.source +
                      " http://127.0.0.1:8080/";
    for (auto _ : state) run(cmd, state);
    state.SetBytesProcessed((int64_t)state.iterations() * FILE_SIZE);
}

// [SECTION] Slow clients

struct paced_result {
    int64_t got = 0;      // body bytes
    int64_t length = -1;  // the Content-Length announced
    bool    closed = false;
    double  seconds = 0;
};

// GETs path reading at rate bytes a second until the server ends the connection or limit_s pass.
paced_result get_paced(const char* path, double rate, double limit_s) {
    paced_result r;
    int          s = connect_server();
    if (s < 0) return r;
    std::string req = std::string("GET ") + path + " HTTP/1.0\r\nHost: 127.0.0.1:8080\r\n\r\n";
    send(s, req.data(), req.size(), MSG_NOSIGNAL);
    auto        t0 = clock_type::now();
    std::string got = read_paced(s, rate, limit_s, &r.closed);
    r.seconds = seconds_since(t0);
    close(s);
    size_t end = got.find("\r\n\r\n");
    if (end == std::string::npos) return r;
    size_t cl = got.find("Content-Length: ");
    r.length = cl < end ? std::atoll(got.c_str() + cl + 16) : 0;
    r.got = (int64_t)(got.size() - end - 4);
    return r;
}

void BM_slow_reader(benchmark::State& state) {
    served_folder f("webserver_bench_slow");
    write_file(f.root + "slow.bin", SLOW_FILE_SIZE);
    f.start();
    paced_result r;
    for (auto _ : state) r = get_paced("/slow.bin", (double)state.range(0) * 1000, SLOW_LIMIT_S);
    state.counters["got_MB"] = (double)r.got / (1 << 20);
    state.counters["seconds"] = r.seconds;
    state.counters["whole"] = r.closed && r.got == r.length && r.length == SLOW_FILE_SIZE;
}

// Seconds a normal GET of "/" waits for its whole answer while another client, connected
// first, sent first and then adds one byte a second, reading nothing; SLOW_LIMIT_S when still
// waiting then.
double get_beside_stalled(const std::string& first) {
    int trickler = connect_server();
    send(trickler, first.data(), first.size(), MSG_NOSIGNAL);
    int         normal = connect_server();
    std::string req = "GET / HTTP/1.0\r\nHost: 127.0.0.1:8080\r\n\r\n";
    auto        t0 = clock_type::now();
    send(normal, req.data(), req.size(), MSG_NOSIGNAL);
    double waited = SLOW_LIMIT_S, next_byte = 1;
    char   buf[65536];
    for (double t; (t = seconds_since(t0)) < SLOW_LIMIT_S;) {
        if (t >= next_byte) {
            send(trickler, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            next_byte += 1;
        }
        struct pollfd p = {normal, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        if (recv(normal, buf, sizeof(buf), 0) <= 0) {
            waited = t;
            break;
        }
    }
    close(normal);
    close(trickler);
    return waited;
}

void BM_get_beside_stalled(benchmark::State& state) {
    served_folder f("webserver_bench_stalled");
    write_file(f.root + "slow.bin", SLOW_FILE_SIZE);
    f.start();
    std::string first;
    if (state.range(0) == 0) {
        std::string body = "--XyZ\r\nContent-Disposition: form-data; name=\"t\"\r\n\r\n" + std::string(webserver_token) +
                           "\r\n--XyZ\r\nContent-Disposition: form-data; name=\"f1\"; filename=\"trickle.bin\"\r\n\r\n";
        first = "POST / HTTP/1.0\r\nHost: 127.0.0.1:8080\r\nContent-Type: multipart/form-data; boundary=XyZ\r\n"
                "Content-Length: 100000\r\n\r\n" + body;
    } else if (state.range(0) == 1) {
        first = "GET /";
    } else {
        first = "GET /slow.bin HTTP/1.0\r\nHost: 127.0.0.1:8080\r\n\r\n";
    }
    double waited = 0;
    for (auto _ : state) waited = get_beside_stalled(first);
    state.counters["waited_s"] = waited;
}

}  // namespace

BENCHMARK(BM_download_1GB)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_upload_1GB)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_slow_reader)->Arg(1)->Arg(20)->Arg(50)->Arg(100)->Arg(300)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_get_beside_stalled)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
