// tests/webserver/webserver_bench.cpp: the file server on loopback: download and upload of a
// 1 GB file with curl, in bytes per second (goal: 100 MB/s each way). Uses port 8080 and
// writes 2 GB below the working folder; run by hand.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/kfs.h"
#include "base/kmem.h"
#include "base/ktime.h"
#include "webserver/webserver.h"

namespace {

constexpr int64_t FILE_SIZE = 1LL << 30;

struct bench_server {
    std::string root, source;
    bench_server() {
        kmem_global_init();
        kfs_global_init();
        std::filesystem::path cwd = std::filesystem::current_path();
        root = (cwd / "webserver_bench_served").string() + "/";
        source = (cwd / "webserver_bench_upload.bin").string();
        std::filesystem::create_directories(root);
        write_file(root + "big.bin");
        write_file(source);
        webserver_start(root.c_str());
        ktime_sleep(200);
    }
    ~bench_server() {
        webserver_stop();
        std::filesystem::remove_all(root);
        std::filesystem::remove(source);
    }
    // Real bytes (no sparse file), with CR LF and hyphens among them for the upload scan.
    static void write_file(const std::string& path) {
        if (std::filesystem::exists(path) && (int64_t)std::filesystem::file_size(path) == FILE_SIZE) return;
        FILE*                f = fopen(path.c_str(), "wb");
        std::vector<uint8_t> block(1 << 20);
        for (size_t i = 0; i < block.size(); i++) block[i] = (uint8_t)(i * 131 + (i >> 9));
        for (int64_t done = 0; f && done < FILE_SIZE; done += (int64_t)block.size()) fwrite(block.data(), 1, block.size(), f);
        if (f) fclose(f);
    }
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

}  // namespace

BENCHMARK(BM_download_1GB)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_upload_1GB)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
