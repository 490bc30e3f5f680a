// tests/base/desktop_test.cpp: the clipboard round trip through "3:/kalmir_clipboard" (a
// planted link not followed, a failed write keeping the file),
// open_url with fake openers on PATH (no shell, no zombie, the fallback), and the host
// address formatting on a fixture interface list and on the real host.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "base/desktop.h"
#include "base/kfs.h"
#include "base/kmem.h"
#include "test_support.h"
#include "wm/wm_clipboard.h"

namespace {

class desktop_env : public test_base_env {
public:
    void TearDown() override {
        wm_clipboard_clear(nullptr);
        test_base_env::TearDown();
    }
};
const auto* env = ::testing::AddGlobalTestEnvironment(new desktop_env);

const char* CLIPBOARD_REAL = "/tmp/kalmir_clipboard";

std::string real_path(const char* virtual_path) {
    char* p = kfs_make_filename(virtual_path, 1);
    std::string s = p;
    kmem_free(p);
    return s;
}

// Waits for a file the detached opener writes; empty when it never comes.
std::string wait_for_file(const std::string& path) {
    for (int i = 0; i < 500; i++) {
        if (access(path.c_str(), F_OK) == 0) return test_read_file(path);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "";
}

// An executable that records its argument count and arguments, one per line, and moves
// the record into place whole.
void make_fake_opener(const std::string& dir, const char* name, const std::string& record) {
    std::string script = "#!/bin/sh\n{ printf '%s\\n' \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > '" +
                         record + ".tmp' && /bin/mv '" + record + ".tmp' '" + record + "'\n";
    std::string path = dir + "/" + name;
    ASSERT_TRUE(test_write_file(path, script));
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
}

// Runs open_url with PATH set to dir alone, then puts PATH back.
void open_url_with_path(const std::string& dir, const std::string& url) {
    std::string old = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", dir.c_str(), 1);
    open_url(nullptr, url.c_str());
    setenv("PATH", old.c_str(), 1);
}

std::string hostile_url(const std::string& pwned) {
    return "http://example.test/a b;echo hi > /dev/null;$(touch " + pwned + ")`touch " + pwned + "`&x='1'";
}

}  // namespace

TEST(kclipboard, copy_then_paste_round_trip) {
    const std::string text = "line one\nline two \xD0\x96\t;$(x)";
    ASSERT_TRUE(test_write_file(real_path("1:/clip_source.txt"), text));
    EXPECT_EQ(kclipboard_copy(nullptr, "1:/clip_source.txt"), 0);
    char* path = kclipboard_paste(nullptr);
    ASSERT_NE(path, nullptr);
    EXPECT_STREQ(path, "3:/kalmir_clipboard");
    kmem_free(path);
    EXPECT_EQ(test_read_file(CLIPBOARD_REAL), text);
    // Pasting again gives the same text: the clipboard keeps it.
    path = kclipboard_paste(nullptr);
    kmem_free(path);
    EXPECT_EQ(test_read_file(CLIPBOARD_REAL), text);
    unlink(CLIPBOARD_REAL);
    unlink(real_path("1:/clip_source.txt").c_str());
}

TEST(kclipboard, empty_missing_and_no_text) {
    ASSERT_TRUE(test_write_file(real_path("1:/clip_empty.txt"), ""));
    EXPECT_EQ(kclipboard_copy(nullptr, "1:/clip_empty.txt"), -1);
    EXPECT_EQ(kclipboard_copy(nullptr, "1:/clip_missing.txt"), -1);
    wm_clipboard_clear(nullptr);
    EXPECT_EQ(kclipboard_paste(nullptr), nullptr);
    EXPECT_EQ(wm_clipboard_get_text(nullptr), nullptr);
    unlink(real_path("1:/clip_empty.txt").c_str());
}

// A symlink planted at the clipboard file is not followed: its target stays untouched,
// and the path is still returned, as when the file cannot be created.
TEST(kclipboard, paste_does_not_follow_a_planted_symlink) {
    std::string target = real_path("1:/symlink_target.txt");
    ASSERT_TRUE(test_write_file(target, "keep me"));
    unlink(CLIPBOARD_REAL);
    ASSERT_EQ(symlink(target.c_str(), CLIPBOARD_REAL), 0);
    ASSERT_EQ(wm_clipboard_set_text(nullptr, "attacker gets this"), 0);
    char* path = kclipboard_paste(nullptr);
    ASSERT_NE(path, nullptr);
    EXPECT_STREQ(path, "3:/kalmir_clipboard");
    kmem_free(path);
    EXPECT_EQ(test_read_file(target), "keep me");
    unlink(CLIPBOARD_REAL);
    unlink(target.c_str());
}

// The clipboard file is written whole or not at all: a paste cut short by a full disk (a
// child process under a file size limit) keeps the text there and gives no path, so the
// earlier text is not pasted in its stead. It was written in place, and cut short.
TEST(kclipboard, a_failed_paste_keeps_the_file_and_gives_no_path) {
    unlink(CLIPBOARD_REAL);
    ASSERT_TRUE(test_write_file(CLIPBOARD_REAL, "the earlier text"));
    ASSERT_EQ(wm_clipboard_set_text(nullptr, std::string(4096, 't').c_str()), 0);
    int pasted = test_in_child([] { return kclipboard_paste(nullptr) == nullptr ? 0 : 11; }, 100);
    EXPECT_EQ(pasted, 0) << "11 a path was given";
    EXPECT_EQ(test_read_file(CLIPBOARD_REAL), "the earlier text");
    unlink(CLIPBOARD_REAL);
}

// The url reaches xdg-open as its one argument, with no shell to read ";", "$(...)" or
// backquotes; the opener is detached, so no child is left to reap.
TEST(open_url, passes_url_as_one_argument_without_a_shell) {
    std::string dir = test_make_dir("fake_xdg");
    std::string record = dir + "/argv.txt";
    make_fake_opener(dir, "xdg-open", record);
    std::string pwned = "/tmp/pwned_" + std::to_string(getpid());
    std::string url = hostile_url(pwned);
    open_url_with_path(dir, url);
    EXPECT_EQ(wait_for_file(record), "1\n" + url + "\n");
    EXPECT_NE(access(pwned.c_str(), F_OK), 0);
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    unlink(pwned.c_str());
}

TEST(open_url, falls_back_to_sensible_browser) {
    std::string dir = test_make_dir("fake_browser");
    std::string record = dir + "/argv.txt";
    make_fake_opener(dir, "sensible-browser", record);
    std::string pwned = "/tmp/pwned_" + std::to_string(getpid());
    std::string url = hostile_url(pwned);
    open_url_with_path(dir, url);
    EXPECT_EQ(wait_for_file(record), "1\n" + url + "\n");
    EXPECT_NE(access(pwned.c_str(), F_OK), 0);
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    unlink(pwned.c_str());
}

TEST(open_url, refuses_an_address_that_reads_as_an_option) {
    std::string dir = test_make_dir("fake_option");
    std::string record = dir + "/argv.txt";
    make_fake_opener(dir, "xdg-open", record);
    make_fake_opener(dir, "sensible-browser", record);
    open_url_with_path(dir, "--manual");
    usleep(200 * 1000);
    EXPECT_NE(access(record.c_str(), F_OK), 0);
}

TEST(open_url, no_opener_returns_quietly) {
    std::string dir = test_make_dir("no_opener");
    open_url_with_path(dir, "http://example.test/");
    open_url(nullptr, nullptr);
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

namespace {

// A fake getifaddrs chain; the records stay put once built.
struct fake_interfaces {
    std::vector<ifaddrs>           ifs;
    std::vector<sockaddr_storage>  addrs;
    std::vector<std::string>       names;

    explicit fake_interfaces(size_t n) {
        ifs.reserve(n);
        addrs.reserve(n);
        names.reserve(n);
    }
    // family 0 adds an interface without an address.
    void add(const char* name, int family, const char* address, bool up = true) {
        names.push_back(name);
        addrs.push_back({});
        sockaddr_storage& ss = addrs.back();
        ss.ss_family = (sa_family_t)family;
        if (family == AF_INET) inet_pton(AF_INET, address, &((sockaddr_in*)&ss)->sin_addr);
        if (family == AF_INET6) inet_pton(AF_INET6, address, &((sockaddr_in6*)&ss)->sin6_addr);
        ifaddrs i = {};
        i.ifa_name = (char*)names.back().c_str();
        i.ifa_flags = up ? IFF_UP : 0;
        i.ifa_addr = family ? (sockaddr*)&ss : nullptr;
        if (!ifs.empty()) ifs.back().ifa_next = nullptr;
        ifs.push_back(i);
        for (size_t k = 0; k + 1 < ifs.size(); k++) ifs[k].ifa_next = &ifs[k + 1];
    }
};

struct host_info {
    int rv;
    std::string lan;  // "(null)" for NULL
    std::string all;
};

host_info run(const fake_interfaces& f) {
    char* lan = (char*)"unset";
    char* all = (char*)"unset";
    host_info r;
    r.rv = knet_host_info_from_list(f.ifs.empty() ? nullptr : &f.ifs[0], &lan, &all);
    r.lan = lan ? lan : "(null)";
    r.all = all ? all : "(null)";
    kmem_free(lan);
    kmem_free(all);
    return r;
}

}  // namespace

TEST(knet_get_host_info, lan_address_and_list_from_interfaces) {
    fake_interfaces f(3);
    f.add("lo", AF_INET, "127.0.0.1");
    f.add("eth0", AF_INET, "192.168.1.20");
    f.add("eth0", AF_INET6, "fe80::1");
    host_info r = run(f);
    EXPECT_EQ(r.rv, 0);
    EXPECT_EQ(r.lan, "192.168.1.20");
    EXPECT_EQ(r.all, "192.168.1.20 fe80::1");
}

TEST(knet_get_host_info, skips_down_unaddressed_and_loopback_entries) {
    fake_interfaces f(10);
    f.add("eth1", AF_INET, "10.0.0.9", false);  // down
    f.add("eth2", 0, nullptr);                  // no address
    f.add("eth3", AF_PACKET, nullptr);          // link-layer entry
    f.add("lo", AF_INET6, "::1");
    f.add("veth", AF_INET, "127.0.0.1");        // loopback address on another name: not listed
    f.add("docker0", AF_INET, "172.17.0.1");
    f.add("en0", AF_INET, "10.1.2.3");          // "en0" makes the LAN address
    f.add("wlan0", AF_INET, "192.168.5.5");     // the first LAN address stays
    f.add("wlan0", AF_INET6, "2001:db8::5");
    host_info r = run(f);
    EXPECT_EQ(r.rv, 0);
    EXPECT_EQ(r.lan, "10.1.2.3");
    EXPECT_EQ(r.all, "172.17.0.1 10.1.2.3 192.168.5.5 2001:db8::5");

    fake_interfaces none(1);
    none.add("lo", AF_INET, "127.0.0.1");
    r = run(none);
    EXPECT_EQ(r.rv, 0);
    EXPECT_EQ(r.lan, "(null)");
    EXPECT_EQ(r.all, "");
    EXPECT_EQ(knet_host_info_from_list(&f.ifs[0], nullptr, nullptr), 0);
}

TEST(knet_get_host_info, real_host) {
    uint64_t usage = kmem_get_usage();
    char* lan = nullptr;
    char* all = nullptr;
    EXPECT_EQ(knet_get_host_info(&lan, &all), 0);
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(strstr(all, "127.0.0.1"), nullptr);
    kmem_free(lan);
    kmem_free(all);
    EXPECT_EQ(knet_get_host_info(nullptr, nullptr), 0);
    EXPECT_EQ(kmem_get_usage(), usage);
}
