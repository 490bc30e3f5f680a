// tests/webserver/webserver_test.cpp: the file server answering real clients (curl and raw
// sockets) on 127.0.0.1:8080: status lines and headers, HEAD, request targets as decoded,
// folder pages with awkward names, only requests naming this machine, state changes only by
// POST with the page's token from the page's own origin, uploads (split delimiters, early
// ends, stale header text), large files, links out of the served folder, stalled clients
// beside a normal one, and a thread that stops by itself.
#include <grp.h>
#include <ifaddrs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <vector>

#include "base/klog.h"
#include "webserver/webserver_request.h"
#include "webserver_support.h"

static ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new test_log_env("1:/webserver_log.txt"));

namespace fs = std::filesystem;

class webserver_test : public ::testing::Test {
protected:
    port_turn   turn;
    std::string root;  // the served folder, ending with "/"

    void SetUp() override {
        root = test_make_dir("served") + "/";
        ASSERT_EQ(webserver_start(root.c_str()), 0);
        ASSERT_TRUE(wait_for_server());
    }
    void TearDown() override { EXPECT_EQ(webserver_stop(), 0) << "the thread ends by itself"; }

    void file(const std::string& rel, const std::string& bytes) { ASSERT_TRUE(test_write_file(root + rel, bytes)); }
    std::string read(const std::string& rel) { return test_read_file(root + rel); }
    bool exists(const std::string& rel) { return fs::exists(fs::symlink_status(root + rel)); }

    // curl -F arguments posted to path, the page's token first.
    http_answer post(const std::string& path, const std::string& fields, const std::string& extra = "") {
        return curl(extra + " -F t=" + std::string(webserver_token) + " " + fields + " " + shell_quote(url(path)));
    }
};

// [SECTION] Status lines, headers, HEAD

// Every answer, errors included, begins with a status line and headers (a client would read a
// bare error page as an HTTP/0.9 success); HEAD sends the header only.
TEST_F(webserver_test, answers_have_status_lines_and_head_sends_no_body) {
    file("a.bin", std::string(3000, 'x'));
    file("page.htm", "<p>hi</p>");
    file("page.html", "<p>hi</p>");
    fs::create_directory(root + "sub");
    struct row {
        const char* args;
        int         code;
        const char* type;
        const char* length;  // "" = any
        bool        body;
    } rows[] = {
        {"/", 200, "text/html; charset=utf-8", "", true},
        {"-I /", 200, "text/html; charset=utf-8", "", false},
        {"/a.bin", 200, "application/octet-stream", "3000", true},
        {"-I /a.bin", 200, "application/octet-stream", "3000", false},
        {"/page.html", 200, "application/octet-stream", "9", true},
        {"/page.htm", 200, "text/html; charset=utf-8", "9", true},
        {"/missing", 404, "text/html; charset=utf-8", "", true},
        {"-I /missing", 404, "text/html; charset=utf-8", "", false},
        {"/sub/../a.bin", 404, "text/html; charset=utf-8", "", true},
        {"-X DELETE /a.bin", 501, "text/html; charset=utf-8", "", true},
        {"/a.bin?rx", 200, "text/html; charset=utf-8", "", true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.args);
        std::string args = r.args;
        size_t      slash = args.find('/');
        http_answer a = curl(args.substr(0, slash) + " --path-as-is " + shell_quote(url(args.substr(slash))));
        EXPECT_EQ(a.status.rfind("HTTP/1.0 ", 0), 0u) << a.raw.substr(0, 200);
        EXPECT_EQ(a.code, r.code);
        EXPECT_EQ(a.status_lines, 1) << "one answer per request";
        EXPECT_EQ(header_of(a, "Content-Type"), r.type);
        EXPECT_NE(header_of(a, "Server"), "");
        if (r.length[0]) {
            EXPECT_EQ(header_of(a, "Content-Length"), r.length);
        }
        EXPECT_EQ(!a.body.empty(), r.body);
        if (!a.body.empty() && !header_of(a, "Content-Length").empty()) {
            EXPECT_EQ(std::to_string(a.body.size()), header_of(a, "Content-Length"));
        }
    }
    http_answer htm = curl(url("/page.htm"));
    EXPECT_EQ(header_of(htm, "Content-Security-Policy"), "sandbox") << "an uploaded page can't act as this site";
    EXPECT_EQ(header_of(curl(url("/page.html")), "Content-Security-Policy"), "");
    EXPECT_NE(curl("-X DELETE " + url("/a.bin")).status.find("501 Not Implemented"), std::string::npos);
    EXPECT_EQ(read("a.bin").size(), 3000u);
}

// A folder named without its trailing "/" is sent to "path/", so the page's relative links
// and commands act inside it (they used to act on its siblings).
TEST_F(webserver_test, folder_path_without_slash_redirects_and_posts_act_inside) {
    fs::create_directory(root + "sub");
    file("sub/b.bin", "inner");
    file("subb.bin", "sibling");
    http_answer a = curl(url("/sub"));
    EXPECT_EQ(a.code, 301);
    EXPECT_EQ(header_of(a, "Location"), "/sub/");
    EXPECT_EQ(header_of(curl(url("/sub?rb.bin")), "Location"), "/sub/?rb.bin");
    http_answer removed = post("/sub", "-F R=b.bin");
    EXPECT_EQ(removed.code, 303);
    EXPECT_EQ(header_of(removed, "Location"), "/sub/");
    EXPECT_FALSE(exists("sub/b.bin"));
    EXPECT_EQ(read("subb.bin"), "sibling");
    test_write_file(root + "up.txt", "uploaded");
    EXPECT_EQ(post("/sub", "-F f1=@" + shell_quote(root + "up.txt")).code, 303);
    EXPECT_EQ(read("sub/up.txt"), "uploaded");
}

// The request target as decoded: "%" takes the two characters after it, read the way strtol
// reads hexadecimal (a sign included, stopping at a non-digit), within the text; a file named
// as a folder (trailing "/" or "/.") is not found, as open(2) has it.
TEST_F(webserver_test, request_targets_name_what_the_decoding_gives) {
    file("a.txt", "plain");
    file("a\x04" "b", "four");
    file("c\xff" "d", "minus one");
    file("z\x04", "short");
    fs::create_directory(root + "sub");
    struct row {
        const char* target;
        int         code;
        const char* body;  // "" = not checked
    } rows[] = {
        {"/a.txt", 200, "plain"},
        {"/a.txt/", 404, ""},
        {"/a.txt/.", 404, ""},
        {"/sub/", 200, ""},
        {"/a%4gb", 200, "four"},      // "%4g" is 4; the "b" stays
        {"/c%-1d", 200, "minus one"},  // -1, low 8 bits 0xFF
        {"/z%4", 200, "short"},       // one character left: read within the text
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.target);
        http_answer a = curl("--path-as-is " + shell_quote(url(r.target)));
        EXPECT_EQ(a.code, r.code);
        if (r.body[0]) {
            EXPECT_EQ(a.body, r.body);
        }
    }
}

// A request that never comes is dropped after 5 s without an answer; an empty first line or a
// closed connection get none either, and the server goes on.
TEST_F(webserver_test, silence_and_empty_requests_get_no_answer) {
    int  s = connect_server();
    auto t0 = std::chrono::steady_clock::now();
    std::string out = read_all(s, 10000);
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    close(s);
    EXPECT_EQ(out, "");
    EXPECT_GT(waited, 4.0);
    EXPECT_LT(waited, 7.0);
    EXPECT_EQ(raw_request("\r\n").raw, "");
    EXPECT_EQ(raw_request("", true).raw, "");
    EXPECT_EQ(curl(url("/")).code, 200);
}

// [SECTION] Folder pages

// Names are escaped in the page and percent-encoded in links: each link of the page fetches
// its own file (blanks, "<", "&", quotes, "#", "?", "%", "+", Cyrillic).
TEST_F(webserver_test, page_escapes_names_and_every_link_fetches_its_file) {
    const std::vector<std::string> names = {"a b.txt", "<i>x&y.txt", "q\"u'o.txt", "h#sh.txt", "q?m.txt",
                                            "p%41.txt", "pl+us.txt",      "Кириллица.txt"};
    for (const std::string& n : names) file(n, "content of " + n);
    fs::create_directory(root + "<dir> & #");
    file("k1024", std::string(1024, 'k'));
    file("k1025", std::string(1025, 'k'));
    file("empty", "");
    http_answer page = curl(url("/"));
    ASSERT_EQ(page.code, 200);
    EXPECT_EQ(page.body.find("<i>x"), std::string::npos) << "no markup from a name";
    EXPECT_NE(page.body.find("&lt;i&gt;x&amp;y.txt"), std::string::npos);
    EXPECT_NE(page.body.find("&lt;dir&gt; &amp; #/</b>"), std::string::npos);
    EXPECT_LT(page.body.find("&lt;dir&gt;"), page.body.find("a b.txt")) << "folders first";
    EXPECT_EQ(page.body.find("[home]"), std::string::npos) << "no parent rows at the root";
    EXPECT_NE(page.body.find(">k1024</a><td>1024<td>"), std::string::npos);
    EXPECT_NE(page.body.find(">k1025</a><td>1K<td>"), std::string::npos);
    EXPECT_NE(page.body.find(">empty</a><td><td>"), std::string::npos);
    std::vector<std::string> links;
    const std::string        href = "<a href=\"";
    for (size_t p = 0; (p = page.body.find(href, p)) != std::string::npos; p += href.size()) {
        size_t v = p + href.size();
        links.push_back(page.body.substr(v, page.body.find('"', v) - v));
    }
    for (const std::string& n : names) {
        SCOPED_TRACE(n);
        bool fetched = false;
        for (const std::string& l : links) {
            if (l[0] == '?' || l.back() == '/') continue;
            http_answer a = curl(shell_quote(url("/" + l)));
            if (a.code == 200 && a.body == "content of " + n) fetched = true;
        }
        EXPECT_TRUE(fetched);
        for (const std::string& l : links)
            EXPECT_EQ(l.find_first_of(" <>\"'#+"), std::string::npos) << l;
    }
    http_answer sub = curl(url("/%3Cdir%3E%20%26%20%23/"));
    EXPECT_EQ(sub.code, 200);
    EXPECT_NE(sub.body.find("[parent directory]"), std::string::npos);
    EXPECT_NE(sub.body.find("File storage: /&lt;dir&gt; &amp; #/"), std::string::npos);
}

// [SECTION] State changes

// No GET changes anything (any page could link "?R..."); a POST needs the page's token
// first, and a browser's Origin must be this server's.
TEST_F(webserver_test, only_a_post_with_the_token_from_our_origin_changes_files) {
    file("keep.txt", "keep");
    EXPECT_EQ(curl(url("/?Rkeep.txt")).code, 405);
    EXPECT_EQ(curl(url("/?d=newdir")).code, 405);
    EXPECT_TRUE(exists("keep.txt"));
    EXPECT_FALSE(exists("newdir"));
    struct row {
        const char* name;
        std::string args;
        int         code;
    } rows[] = {
        {"no token", "-F R=keep.txt", 403},
        {"wrong token", "-F t=0123456789abcdef0123456789abcdef -F R=keep.txt", 403},
        {"token after the field", "-F R=keep.txt -F t=" + std::string(webserver_token), 403},
        {"foreign origin", "-H 'Origin: http://evil.example' -F t=" + std::string(webserver_token) + " -F R=keep.txt",
         403},
        {"null origin", "-H 'Origin: null' -F t=" + std::string(webserver_token) + " -F R=keep.txt", 403},
        {"url-encoded form", "-d R=keep.txt", 400},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(curl(r.args + " " + url("/")).code, r.code);
        EXPECT_TRUE(exists("keep.txt"));
    }
    EXPECT_EQ(post("/", "-F d=new\\ dir", "-H 'Origin: http://127.0.0.1:8080'").code, 200);
    EXPECT_TRUE(fs::is_directory(root + "new dir"));
    EXPECT_EQ(post("/", "-F R=keep.txt").code, 200);
    EXPECT_FALSE(exists("keep.txt"));
}

// DNS rebinding: a page of another site whose name points at this machine is same-origin to
// the browser, so the Host header is the only sign; only this machine's own numeric addresses
// or localhost, with the port served, are answered. A Host without a port means port 80.
TEST_F(webserver_test, only_requests_naming_this_machine_and_port_are_answered) {
    file("keep.txt", "keep");
    struct row {
        const char* name;
        const char* host;  // null: no Host header
    } rows[] = {
        {"another name", "rebind.example:8080"},
        {"a name beginning like ours", "localhost.rebind.example:8080"},
        {"our address, another port", "127.0.0.1:8081"},
        {"our address, no port (80)", "127.0.0.1"},
        {"localhost, no port (80)", "localhost"},
        {"IPv6 loopback (not listened on)", "[::1]:8080"},
        {"empty", ""},
        {"none", nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string h = !r.host      ? "-H 'Host:'"  // curl then sends none
                        : !r.host[0] ? "-H 'Host;'"  // an empty one
                                     : "-H " + shell_quote(std::string("Host: ") + r.host);
        http_answer page = curl(h + " " + url("/"));
        EXPECT_EQ(page.code, 403);
        EXPECT_EQ(page.body.find(webserver_token), std::string::npos) << "the token stays unread";
        std::string origin = r.host && r.host[0] ? " -H " + shell_quote(std::string("Origin: http://") + r.host) : "";
        EXPECT_EQ(post("/", "-F R=keep.txt", h + origin).code, 403);
        EXPECT_TRUE(exists("keep.txt"));
    }
    std::vector<std::string> ours = {"localhost:8080", "LocalHost:8080", "127.0.0.1:8080"};
    struct ifaddrs*          list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (struct ifaddrs* i = list; i; i = i->ifa_next) {
            if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
            char text[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, &((struct sockaddr_in*)i->ifa_addr)->sin_addr, text, sizeof(text));
            ours.push_back(std::string(text) + ":8080");
        }
        freeifaddrs(list);
    }
    for (const std::string& host : ours) {
        SCOPED_TRACE(host);
        EXPECT_EQ(curl("-H " + shell_quote("Host: " + host) + " " + url("/")).code, 200);
    }
    EXPECT_EQ(post("/", "-F R=keep.txt", "-H 'Host: localhost:8080' -H 'Origin: http://localhost:8080'").code, 200);
    EXPECT_FALSE(exists("keep.txt"));
}

// Remove and create take one plain name: never empty, ".", ".." or one with "/" (an empty
// name used to remove the listed folder itself).
TEST_F(webserver_test, commands_refuse_names_that_are_not_one_entry) {
    fs::create_directory(root + "sub");
    file("sub/x.txt", "x");
    file("top.txt", "t");
    for (const char* bad : {"", ".", "..", "/", "../top.txt", "x/../../top.txt", "sub/x.txt"}) {
        SCOPED_TRACE(bad);
        for (const char* field : {"R", "d"}) {
            http_answer a = post("/sub/", std::string("-F ") + field + "=" + shell_quote(bad));
            EXPECT_TRUE(a.code == 400 || (bad[0] == 0 && a.code == 200)) << a.code;
        }
        EXPECT_TRUE(exists("sub/x.txt"));
        EXPECT_TRUE(exists("top.txt"));
        EXPECT_TRUE(fs::is_directory(root + "sub"));
    }
    EXPECT_TRUE(exists("."));
    http_answer confirm = curl(url("/sub/?rx.txt"));
    EXPECT_EQ(confirm.code, 200);
    EXPECT_NE(confirm.body.find("name=\"R\" value=\"x.txt\""), std::string::npos);
    EXPECT_NE(confirm.body.find(webserver_token), std::string::npos);
    EXPECT_EQ(curl(url("/sub/?r")).code, 400);
    EXPECT_EQ(curl(url("/sub/?r..")).code, 400);
}

// [SECTION] Uploads

static std::string bytes_with_crs() {
    std::string b = "line\r\n--not a delimiter\r\n-\r\r\n\r\n--";
    for (int i = 0; i < 40000; i++) b += (char)(i * 7 + i / 256);
    return b + "\r";  // the last data byte a carriage return
}

// Files in two fields are stored byte for byte (carriage returns, line feeds and hyphens in
// the data, a last byte CR), an empty field writes nothing, and with curl's rate limit the
// delimiter arrives split across reads.
TEST_F(webserver_test, uploads_store_files_byte_for_byte_also_with_split_reads) {
    std::string src = test_make_dir("src") + "/";
    std::string data = bytes_with_crs();
    test_write_file(src + "one.bin", data);
    test_write_file(src + "two.bin", "second");
    http_answer a = post("/", "-F f1=@" + src + "one.bin -F f2=@" + src + "two.bin -F 'f3=;filename='");
    EXPECT_EQ(a.code, 200);
    EXPECT_EQ(read("one.bin"), data);
    EXPECT_EQ(read("two.bin"), "second");
    fs::remove(root + "one.bin");
    for (const char* rate : {"7000", "1000"}) {
        SCOPED_TRACE(rate);
        test_write_file(src + "slow.bin", data.substr(0, 3000));
        EXPECT_EQ(post("/", "-F f1=@" + src + "slow.bin", std::string("--limit-rate ") + rate).code, 200);
        EXPECT_EQ(read("slow.bin"), data.substr(0, 3000));
    }
    for (const auto& e : fs::directory_iterator(root))
        EXPECT_EQ(e.path().filename().string().rfind(".upload-", 0), std::string::npos) << "no temporary file left";
}

// Raw multipart bodies: the fixtures of the faults.
static std::string multipart(const std::string& parts, const std::string& boundary = "XyZ",
                             const std::string& length = "") {
    std::string head = "POST / HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nContent-Type: multipart/form-data; boundary=" +
                       boundary + "\r\nContent-Length: " + (length.empty() ? std::to_string(parts.size()) : length) +
                       "\r\n\r\n";
    return head + parts;
}

static std::string get_bytes(const std::string& path) {
    return "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1:8080\r\n\r\n";
}

static std::string part(const std::string& disposition, const std::string& data) {
    return "--XyZ\r\nContent-Disposition: form-data; " + disposition + "\r\n\r\n" + data + "\r\n";
}

// A broken upload keeps the file it would replace: the data goes to a temporary name that is
// renamed only once the part ended complete; the answer is an error, not the page.
TEST_F(webserver_test, an_upload_that_stops_early_keeps_the_old_file) {
    file("song.txt", "the old song");
    std::string tok = part("name=\"t\"", webserver_token);
    std::string body = tok + part("name=\"f1\"; filename=\"song.txt\"", std::string(5000, 'n')) + "--XyZ--\r\n";
    struct row {
        const char* name;
        std::string request;
        bool        shut;
        int         code;
    } rows[] = {
        {"closed mid-file", multipart(body.substr(0, tok.size() + 2000), "XyZ", std::to_string(body.size())), true, 400},
        {"no closing delimiter", multipart(body.substr(0, body.size() - 9)), false, 400},
        {"negative length", multipart(body, "XyZ", "-5"), false, 400},
        {"unparsable length", multipart(body, "XyZ", "12abc"), false, 400},
        {"length past 64 bits", multipart(body, "XyZ", "9223372036854775808"), false, 400},
        {"length above 4 GB, closed early", multipart(body.substr(0, 3000), "XyZ", "5000000000"), true, 400},
        {"no length", multipart(body).replace(multipart(body).find("Content-Length"), 16, "X-Length"), false, 411},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        http_answer a = raw_request(r.request, r.shut);
        EXPECT_EQ(a.code, r.code) << a.raw.substr(0, 300);
        EXPECT_EQ(read("song.txt"), "the old song");
    }
    for (const auto& e : fs::directory_iterator(root))
        EXPECT_EQ(e.path().filename().string().rfind(".upload-", 0), std::string::npos) << "no temporary file left";
    EXPECT_EQ(raw_request(multipart(body)).code, 200);
    EXPECT_EQ(read("song.txt"), std::string(5000, 'n'));
}

// The part-header search stays on its own line: a plain field after a file part, its name's
// quote ending the line, used to pick up the earlier "filename=" and overwrite that file.
TEST_F(webserver_test, a_plain_field_never_takes_an_earlier_file_name) {
    std::string body = part("name=\"t\"", webserver_token) +
                       part("name=\"f1\"; filename=\"victim.txt\"", "uploaded") +
                       "--XyZ\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\nfield text\r\n" +
                       part("name=\"filename\"", "also a field") + "--XyZ--\r\n";
    EXPECT_EQ(raw_request(multipart(body)).code, 200);
    EXPECT_EQ(read("victim.txt"), "uploaded");
    EXPECT_FALSE(exists("also a field"));
    // A file name of another form: backslashes, or a refused one.
    std::string win = part("name=\"t\"", webserver_token) + part("name=\"f\"; filename=\"C:\\dir\\w.txt\"", "w") + "--XyZ--\r\n";
    EXPECT_EQ(raw_request(multipart(win)).code, 200);
    EXPECT_EQ(read("w.txt"), "w");
    for (const char* bad : {"..", "../escape.txt", "a/b.txt"}) {
        SCOPED_TRACE(bad);
        std::string b = part("name=\"t\"", webserver_token) + part(std::string("name=\"f\"; filename=\"") + bad + "\"", "e") + "--XyZ--\r\n";
        EXPECT_EQ(raw_request(multipart(b)).code, 400);
    }
    EXPECT_FALSE(exists("../escape.txt"));
}

// [SECTION] Large files

// Sizes and lengths are 64-bit: a sparse file above 4 GB is announced with its length, listed
// in G, and its first bytes are sent.
TEST_F(webserver_test, a_file_above_4_gb_has_its_64_bit_length) {
    const int64_t size = 5LL << 30;
    {
        FILE* f = fopen((root + "big.bin").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fputs("head", f);
        fclose(f);
        ASSERT_EQ(truncate((root + "big.bin").c_str(), size), 0);
    }
    http_answer head = curl("-I " + url("/big.bin"));
    EXPECT_EQ(head.code, 200);
    EXPECT_EQ(header_of(head, "Content-Length"), std::to_string(size));
    EXPECT_NE(curl(url("/")).body.find(">big.bin</a><td>5G<td>"), std::string::npos);
    // The first bytes only: the client hangs up, the server notes the failed send and goes on.
    int s = connect_server();
    send_all(s, get_bytes("/big.bin"));
    std::string got;
    char        buf[4096];
    while (got.size() < 100000) {
        ssize_t n = recv(s, buf, sizeof(buf), 0);
        if (n <= 0) break;
        got.append(buf, (size_t)n);
    }
    close(s);
    http_answer a = parse_answer(got);
    EXPECT_EQ(a.code, 200);
    EXPECT_EQ(a.body.substr(0, 4), "head");
    EXPECT_EQ(curl(url("/")).code, 200);
}

// [SECTION] Links

// No link below the served folder is followed: not to list, send, upload into or create in;
// a link is listed as an entry and removing it removes the link alone.
TEST_F(webserver_test, links_pointing_outside_are_never_followed) {
    std::string outside = test_make_dir("outside") + "/";
    test_write_file(outside + "secret.txt", "secret");
    fs::create_directory_symlink(outside, root + "out");
    fs::create_symlink(outside + "secret.txt", root + "secret-link.txt");
    fs::create_directory(root + "sub");
    fs::create_directory_symlink(outside, root + "sub/deep");
    for (const char* path : {"/out/", "/out/secret.txt", "/secret-link.txt", "/sub/deep/secret.txt", "/out"}) {
        SCOPED_TRACE(path);
        http_answer a = curl(url(path));
        EXPECT_EQ(a.code, 404);
        EXPECT_EQ(a.body.find("secret"), std::string::npos);
    }
    std::string src = test_make_dir("src") + "/";
    test_write_file(src + "new.txt", "planted");
    EXPECT_EQ(post("/out/", "-F f1=@" + src + "new.txt").code, 404);
    EXPECT_EQ(post("/out/", "-F d=made").code, 404);
    EXPECT_EQ(post("/sub/deep/", "-F f1=@" + src + "new.txt").code, 404);
    EXPECT_FALSE(fs::exists(outside + "new.txt"));
    EXPECT_FALSE(fs::exists(outside + "made"));
    // An upload named as a link replaces the link, never the file it points to.
    test_write_file(src + "secret-link.txt", "replaced");
    EXPECT_EQ(post("/", "-F f1=@" + src + "secret-link.txt").code, 200);
    EXPECT_EQ(test_read_file(outside + "secret.txt"), "secret");
    EXPECT_EQ(read("secret-link.txt"), "replaced");
    http_answer page = curl(url("/"));
    EXPECT_NE(page.body.find(">out</a><td><td>"), std::string::npos) << "listed, not entered";
    EXPECT_EQ(post("/", "-F R=out").code, 200);
    EXPECT_FALSE(exists("out"));
    EXPECT_EQ(test_read_file(outside + "secret.txt"), "secret");
}

// [SECTION] Stopping

// Every wait watches the stop request: with a client that sends nothing, one that stalls in a
// body and one that reads no download, the thread still ends by itself within 5 s.
TEST_F(webserver_test, the_thread_ends_by_itself_while_clients_stall) {
    file("big.bin", std::string(64 << 20, 'b'));
    struct row {
        const char* name;
        std::string bytes;
    } rows[] = {
        {"silent", ""},
        {"stalled body", multipart(part("name=\"t\"", webserver_token), "XyZ", "100000")},
        {"unread download", get_bytes("/big.bin")},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        int s = connect_server();
        send_all(s, r.bytes);
        ktime_sleep(300);
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(webserver_stop(), 0);
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_LT(took, 2.5);
        close(s);
        ASSERT_EQ(webserver_start(root.c_str()), 0);
        ASSERT_TRUE(wait_for_server());
    }
}

// A client that stalls (its request trickling in a byte at a time, its upload body stopped,
// its download unread) holds a normal client up for no longer than the deadline that applies:
// the whole request head within its time, and the minimum rate over its span (judged a slot
// and a wake late at most), for a download once the step its kernel took at first (what it
// holds unread) would have been read at the step rate; the stalled upload leaves no file.
TEST_F(webserver_test, a_stalled_client_holds_a_normal_one_up_only_until_its_deadline) {
    file("big.bin", "");
    ASSERT_EQ(truncate((root + "big.bin").c_str(), 256LL << 20), 0);  // sparse: nothing to write
    std::string upload = part("name=\"t\"", webserver_token) +
                         "--XyZ\r\nContent-Disposition: form-data; name=\"f1\"; filename=\"part.bin\"\r\n\r\n" +
                         std::string(1000, 'p');
    const int late_ms = WEBSERVER_RATE_SLOT_MS + WEBSERVER_RATE_POLL_MS;
    struct row {
        const char* name;
        std::string bytes;
        bool        trickle;      // then one more byte every half second
        int         deadline_ms;  // -1: the download's, by what its client holds
    } rows[] = {
        {"request trickling in", "GET /", true, WEBSERVER_HEAD_MS},
        {"upload body stopped", multipart(upload, "XyZ", "100000"), false, WEBSERVER_RATE_SPAN_MS + late_ms},
        {"download unread", get_bytes("/big.bin"), false, -1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        int stalled = connect_server();
        ASSERT_GE(stalled, 0);
        send_all(stalled, r.bytes);
        int normal = connect_server();
        ASSERT_GE(normal, 0);
        auto t0 = std::chrono::steady_clock::now();
        send_all(normal, get_bytes("/"));
        std::string got;
        char        buf[65536];
        for (bool open = true; open && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(60);) {
            struct pollfd p = {normal, POLLIN, 0};
            if (poll(&p, 1, 500) == 0) {
                if (r.trickle) send(stalled, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                continue;
            }
            ssize_t n = recv(normal, buf, sizeof(buf), 0);
            if (n > 0) got.append(buf, (size_t)n);
            open = n > 0;
        }
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        int    deadline_ms = r.deadline_ms;
        if (deadline_ms < 0) {
            int held = 0;  // all the server's kernel saw taken: the step is no larger
            ASSERT_EQ(ioctl(stalled, FIONREAD, &held), 0);
            int step_ms = std::min((int)((int64_t)held * 1000 / WEBSERVER_RATE_STEP_BPS), WEBSERVER_RATE_STEP_MAX_MS);
            deadline_ms = std::max(WEBSERVER_RATE_SPAN_MS, step_ms) + late_ms;
        }
        close(normal);
        close(stalled);
        EXPECT_EQ(parse_answer(got).code, 200);
        EXPECT_LT(took, deadline_ms / 1000.0 + 1.0);
    }
    for (const auto& e : fs::directory_iterator(root))
        EXPECT_EQ(e.path().filename().string().rfind(".upload-", 0), std::string::npos) << "no partial upload left";
    EXPECT_FALSE(exists("part.bin"));
}

// The minimum rate counts what a client took, over a sliding span: a reader taking about
// 100 KB/s with the kernel's own buffer sizes (they grow to some MB, and the socket turns
// writable only once much of them drained) gets a file of several MB whole; an upload body
// trickled at a byte a second, which moves a byte each time, is cut within a few seconds, says
// why in the log, leaves no file, and a normal GET beside it is then served.
TEST_F(webserver_test, a_steady_slow_reader_gets_the_whole_file_and_a_trickle_is_cut) {
    const double rate = 100000;  // bytes a second
    std::string  bytes(5 << 20, 0);
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = (char)(i * 131 + (i >> 13));
    file("steady.bin", bytes);
    int s = connect_server();
    ASSERT_GE(s, 0);
    send_all(s, get_bytes("/steady.bin"));
    // The deadline leaves a loaded machine three times the 52 s the file takes.
    bool        closed = false;
    std::string got = read_paced(s, rate, 180, &closed);
    close(s);
    http_answer a = parse_answer(got);
    EXPECT_EQ(a.code, 200);
    EXPECT_EQ(header_of(a, "Content-Length"), std::to_string(bytes.size()));
    EXPECT_EQ(a.body.size(), bytes.size()) << "the server ended a steady reader";
    EXPECT_TRUE(a.body == bytes) << "byte for byte";

    std::string upload = part("name=\"t\"", webserver_token) +
                         "--XyZ\r\nContent-Disposition: form-data; name=\"f1\"; filename=\"trickled.bin\"\r\n\r\n";
    int trickler = connect_server();
    ASSERT_GE(trickler, 0);
    send_all(trickler, multipart(upload, "XyZ", "100000"));
    int normal = connect_server();
    ASSERT_GE(normal, 0);
    send_all(normal, get_bytes("/"));
    // At a byte a second the body would hold the server for a day: an answer at all is the cut.
    std::string page;
    char        b[65536];
    auto t0 = std::chrono::steady_clock::now();
    for (auto next = t0; std::chrono::steady_clock::now() - t0 < std::chrono::seconds(60);) {
        if (std::chrono::steady_clock::now() >= next) {
            send(trickler, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            next += std::chrono::seconds(1);
        }
        struct pollfd p = {normal, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        ssize_t n = recv(normal, b, sizeof(b), 0);
        if (n <= 0) break;
        page.append(b, (size_t)n);
    }
    close(normal);
    close(trickler);
    EXPECT_EQ(parse_answer(page).code, 200) << "a normal GET beside the trickle is served";
    EXPECT_NE(test_log_text().find("an upload moved fewer than 2500 bytes in 5 s (the minimum rate)"), std::string::npos);
    for (const auto& e : fs::directory_iterator(root))
        EXPECT_EQ(e.path().filename().string().rfind(".upload-", 0), std::string::npos) << "no partial upload left";
    EXPECT_FALSE(exists("trickled.bin"));
}

// With the port taken by another program the status says so and nothing is served.
TEST_F(webserver_test, a_taken_port_shows_the_bind_error) {
    ASSERT_EQ(webserver_stop(), 0);
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(WEBSERVER_PORT);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    ASSERT_EQ(bind(s, (struct sockaddr*)&a, sizeof(a)), 0);
    ASSERT_EQ(listen(s, 1), 0);
    ASSERT_EQ(webserver_start(root.c_str()), 0);
    for (int i = 0; i < 250 && !webserver_finished.load(); i++) ktime_sleep(20);
    EXPECT_EQ(webserver_finished.load(), 1);
    EXPECT_STREQ(webserver_status.load(), "ERROR: Couldn't bind listening socket");
    EXPECT_NE(test_log_text().find("ERROR: Couldn't bind listening socket Address already in use"), std::string::npos);
    close(s);
    ASSERT_EQ(webserver_start(root.c_str()), 0);
    ASSERT_TRUE(wait_for_server());
}

// [SECTION] Access

// A file or folder the server's user may not read gives 401. The test's own user owns them
// (and root reads everything), so a child process of root's serves as the unprivileged user
// "nobody". Where no user other than the files' owner can be taken (run by another user, by
// "nobody" itself, or on a file system that lets every user read) it is skipped, saying why.
TEST_F(webserver_test, unreadable_entries_give_401) {
#if defined(BRENIX_TSAN)
    GTEST_SKIP() << "a forked child starting a thread is not supported under ThreadSanitizer";
#endif
    constexpr uid_t NOBODY = 65534;
    file("locked.txt", "private");
    file("open.txt", "public");
    fs::create_directory(root + "lockeddir");
    chmod((root + "locked.txt").c_str(), 0600);
    chmod((root + "lockeddir").c_str(), 0700);
    if (geteuid() != 0) GTEST_SKIP() << "runs as uid " << geteuid() << ", not root: no other user to serve as";
    ASSERT_EQ(webserver_stop(), 0);
    enum { NO_USER = 2, NO_FOLDER = 3, READS_LOCKED = 4 };  // why the child gave up
    pid_t child = fork();
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(NOBODY) != 0 || setuid(NOBODY) != 0) _exit(NO_USER);
        if (access(root.c_str(), R_OK | X_OK) != 0) _exit(NO_FOLDER);
        if (access((root + "locked.txt").c_str(), R_OK) == 0) _exit(READS_LOCKED);
        webserver_start(root.c_str());
        for (;;) pause();
    }
    ASSERT_GT(child, 0);
    int  st = 0;
    bool ended = false;
    auto serving = [&] {
        ended = waitpid(child, &st, WNOHANG) == child;
        int s = ended ? -1 : connect_server();
        if (s >= 0) close(s);
        return ended || s >= 0;
    };
    bool up = test_wait_until(serving, 5000) && !ended;
    if (!up) {
        if (!ended) {
            kill(child, SIGKILL);
            waitpid(child, &st, 0);
        }
        ASSERT_EQ(webserver_start(root.c_str()), 0);
        int code = ended && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        const char* why = code == NO_USER     ? "the user nobody cannot be taken"
                          : code == NO_FOLDER ? "the user nobody cannot reach the test folder"
                          : code == READS_LOCKED ? "the user nobody still reads the locked file"
                                                 : "the server did not start as nobody";
        GTEST_SKIP() << why << " (child status " << st << ")";
    }
    struct row {
        const char* path;
        int         code;
    } rows[] = {{"/locked.txt", 401}, {"/lockeddir/", 401}, {"/lockeddir/x", 401}, {"/open.txt", 200}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.path);
        http_answer a = curl(url(r.path));
        EXPECT_EQ(a.code, r.code);
        EXPECT_EQ(a.body.find("private"), std::string::npos);
    }
    kill(child, SIGKILL);
    waitpid(child, &st, 0);
    ASSERT_EQ(webserver_start(root.c_str()), 0);
    ASSERT_TRUE(wait_for_server());
}
