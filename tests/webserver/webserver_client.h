// tests/webserver/webserver_client.h: raw-socket clients of the file server on the loopback,
// shared by its tests (through webserver_support.h) and its benchmark, which has no gtest.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/ktime.h"
#include "webserver/webserver.h"

// A connection to the server on the loopback, or -1.
inline int connect_server() {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(WEBSERVER_PORT);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, (struct sockaddr*)&a, sizeof(a)) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// Every byte read from s at a steady rate bytes a second (credit for at most a tenth of a
// second kept, so it never catches up in a burst) until the server ends the connection
// (*closed set) or limit_s pass.
inline std::string read_paced(int s, double rate, double limit_s, bool* closed) {
    std::string got;
    std::vector<char> buf(1 << 16);
    double credit = 0, last = 0;
    *closed = false;
    auto t0 = std::chrono::steady_clock::now();
    for (double t = 0; t < limit_s; t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count()) {
        credit = std::min(credit + (t - last) * rate, rate / 10);
        last = t;
        if (credit < 1) {
            ktime_sleep(5);
            continue;
        }
        struct pollfd p = {s, POLLIN, 0};
        if (poll(&p, 1, 10) <= 0) continue;
        ssize_t n = recv(s, buf.data(), std::min((size_t)credit, buf.size()), 0);
        if (n <= 0) {
            *closed = true;
            break;
        }
        got.append(buf.data(), (size_t)n);
        credit -= (double)n;
    }
    return got;
}
