// tests/test_support.cpp: helpers shared by the test programs.
#include "test_support.h"

#include "base/kfs.h"
#include "base/klog.h"
#include "base/kmem.h"
#include "base/kprofile.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

std::string test_data_path(const std::string& rel) {
    return std::string(BRENIX_TESTDATA) + "/" + rel;
}

std::string test_read_file(const std::string& real_path) {
    std::ifstream in(real_path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool test_write_file(const std::string& real_path, const std::string& bytes) {
    std::ofstream out(real_path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), (std::streamsize)bytes.size());
    return (bool)out;
}

std::vector<std::string> test_scratch_files(const std::string& prefix) {
    std::string start = prefix + "_" + std::to_string(getpid()) + "_";
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("/tmp")) {
        std::string name = entry.path().filename().string();
        if (name.compare(0, start.size(), start) == 0) names.push_back(name);
    }
    return names;
}

std::string test_run_output(const std::string& cmd, int* status) {
    std::string out;
    FILE*       p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char   buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
    int st = pclose(p);
    if (status) *status = st;
    return out;
}

std::string test_make_dir(const std::string& name) {
    std::filesystem::path p = std::filesystem::current_path() / name;
    std::filesystem::remove_all(p);
    std::filesystem::create_directories(p);
    return p.string();
}

void test_isolate_home() {
    if (getenv("BRENIX_TEST_HOME")) return;
    std::string home = test_make_dir("home");
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
}

void test_base_env::SetUp() {
    test_isolate_home();
    kmem_global_init();
    kfs_global_init();
}

void test_base_env::TearDown() {
    kfs_global_deinit();
    kmem_global_deinit();
}

void test_log_env::SetUp() {
    test_base_env::SetUp();
    klog_global_init(log_path.c_str());
    kprofile_global_init();
}

void test_log_env::TearDown() {
    kprofile_global_deinit();
    test_close_log();
    test_base_env::TearDown();
}

void test_use_profile(const std::string& text) {
    ASSERT_TRUE(test_write_file("brenix_config.txt", text));
    kprofile_load("1:/brenix_config.txt", nullptr);
}

int test_count_of(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) n++;
    return n;
}

std::string test_log_text() {
    return klog_get_path() ? test_read_file(klog_get_path()) : std::string();
}

void test_close_log() {
    std::string log = klog_get_path() ? klog_get_path() : "";
    klog_global_deinit();
    if (!log.empty()) unlink(log.c_str());
}
