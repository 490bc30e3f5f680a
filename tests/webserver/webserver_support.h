// tests/webserver/webserver_support.h: what the file-server tests share: the port lock, a
// server on a folder of the test, curl and raw-socket clients (webserver_client.h), and
// response parsing.
//
// Port 8080 is fixed: CTest's RESOURCE_LOCK "http8080" keeps this checkout's tests apart
// (tests/CMakeLists.txt), and an flock on a file named after the port keeps other checkouts
// of the project on this machine apart.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/ktime.h"
#include "test_support.h"
#include "webserver/webserver.h"
#include "webserver/webserver_client.h"

// Holds the machine-wide turn for port 8080 while it lives.
struct port_turn {
    int fd = -1;
    port_turn() {
        std::string path = std::string(P_tmpdir) + "/brenix_test_port_" + std::to_string(WEBSERVER_PORT) + ".lock";
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd >= 0) flock(fd, LOCK_EX);
    }
    ~port_turn() {
        if (fd >= 0) close(fd);
    }
};

inline std::string shell_quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// One answer split into its parts.
struct http_answer {
    std::string raw;
    std::string status;   // the first line, without CR LF
    std::string headers;  // the header lines, CR LF kept
    std::string body;
    int         code = 0;
    int         status_lines = 0;  // how many "HTTP/" status lines the whole answer holds
};

inline http_answer parse_answer(const std::string& raw) {
    http_answer a;
    a.raw = raw;
    size_t end = raw.find("\r\n\r\n");
    std::string head = end == std::string::npos ? raw : raw.substr(0, end + 2);
    a.body = end == std::string::npos ? "" : raw.substr(end + 4);
    size_t first = head.find("\r\n");
    a.status = head.substr(0, first);
    a.headers = first == std::string::npos ? "" : head.substr(first + 2);
    if (a.status.rfind("HTTP/", 0) == 0 && a.status.size() > 12) a.code = std::stoi(a.status.substr(9, 3));
    for (size_t p = 0; (p = raw.find("HTTP/1.", p)) != std::string::npos; p++)
        if (p == 0 || raw.compare(p - 2, 2, "\r\n") == 0 || raw[p - 1] == '\n') a.status_lines++;
    return a;
}

// A header's value ("" when absent); the name compared as written.
inline std::string header_of(const http_answer& a, const std::string& name) {
    size_t p = a.headers.find(name + ": ");
    if (p == std::string::npos) return "";
    size_t v = p + name.size() + 2;
    return a.headers.substr(v, a.headers.find("\r\n", v) - v);
}

// curl with the given arguments against the server; the whole answer (headers and body).
inline http_answer curl(const std::string& args) {
    return parse_answer(test_run_output("curl -s -i --max-time 60 " + args + " 2>/dev/null"));
}

inline std::string url(const std::string& path) { return "http://127.0.0.1:8080" + path; }

inline void send_all(int s, const std::string& bytes) {
    for (size_t done = 0; done < bytes.size();) {
        ssize_t n = send(s, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += (size_t)n;
    }
}

// Everything the server sends until it closes (or timeout_ms of silence).
inline std::string read_all(int s, int timeout_ms = 20000) {
    std::string out;
    char        buf[65536];
    for (;;) {
        struct pollfd p = {s, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) break;
        ssize_t n = recv(s, buf, sizeof(buf), 0);
        if (n <= 0) break;
        out.append(buf, (size_t)n);
    }
    return out;
}

// Sends bytes as they stand (then shuts the sending side when asked) and reads the answer.
inline http_answer raw_request(const std::string& bytes, bool shut = false) {
    int s = connect_server();
    if (s < 0) return {};
    send_all(s, bytes);
    if (shut) shutdown(s, SHUT_WR);
    std::string out = read_all(s);
    close(s);
    return parse_answer(out);
}

// Waits until the server answers on the port (at most 5 s).
inline bool wait_for_server() {
    for (int i = 0; i < 250; i++) {
        int s = connect_server();
        if (s >= 0) {
            close(s);
            return true;
        }
        ktime_sleep(20);
    }
    return false;
}

// The form token of the page at path (read from its hidden "t" field).
inline std::string token_of_page(const std::string& body) {
    std::string key = "name=\"t\" value=\"";
    size_t      p = body.find(key);
    if (p == std::string::npos) return "";
    p += key.size();
    return body.substr(p, body.find('"', p) - p);
}
