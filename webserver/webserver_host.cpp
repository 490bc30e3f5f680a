// webserver/webserver_host.cpp: the Host check of the file server. A browser sends the name
// it was given, so only a numeric address of this machine or "localhost" proves that the page
// asking is this server's own; a rebound name is refused. Requests: webserver_request.cpp.
#include "webserver/webserver_host.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <cstring>

#include "webserver/webserver.h"

constexpr int DEFAULT_HTTP_PORT = 80;

// The port after the last ":" (DEFAULT_HTTP_PORT without one) and the name before it, which
// must fit name_cap; false for an empty or non-numeric port or a name that does not fit.
static bool split_host(const char* host, char* name, size_t name_cap, int* port) {
    const char* colon = strrchr(host, ':');
    size_t      n = colon ? (size_t)(colon - host) : strlen(host);
    if (n == 0 || n >= name_cap) return false;
    memcpy(name, host, n);
    name[n] = 0;
    *port = DEFAULT_HTTP_PORT;
    if (!colon) return true;
    const char* p = colon + 1;
    if (!*p) return false;
    long v = 0;
    for (; *p; p++) {
        if (*p < '0' || *p > '9' || (v = v * 10 + (*p - '0')) > 65535) return false;
    }
    *port = (int)v;
    return true;
}

// An IPv4 address of an interface of this machine, loopback included.
static bool is_interface_address(struct in_addr a) {
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool found = false;
    for (struct ifaddrs* i = list; i && !found; i = i->ifa_next) {
        if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET)
            found = ((struct sockaddr_in*)i->ifa_addr)->sin_addr.s_addr == a.s_addr;
    }
    freeifaddrs(list);
    return found;
}

bool webserver_host_ok(const char* host, int sock) {
    char name[INET_ADDRSTRLEN + 16];
    int  port;
    if (!host || host[0] == '[' || !split_host(host, name, sizeof(name), &port)) return false;
    struct sockaddr_in local = {};
    socklen_t          len = sizeof(local);
    bool have_local = getsockname(sock, (struct sockaddr*)&local, &len) == 0 && local.sin_family == AF_INET;
    if (port != (have_local ? ntohs(local.sin_port) : WEBSERVER_PORT)) return false;
    if (strcasecmp(name, "localhost") == 0) return true;
    struct in_addr a;
    if (inet_pton(AF_INET, name, &a) != 1) return false;
    if (a.s_addr == htonl(INADDR_LOOPBACK) || (have_local && a.s_addr == local.sin_addr.s_addr)) return true;
    return is_interface_address(a);
}
