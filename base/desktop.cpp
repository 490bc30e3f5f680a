// base/desktop.cpp: the desktop services: the text clipboard (through the device layer's
// hooks in wm/wm_clipboard.h), opening a web address with the desktop's URL opener without
// a shell, and the host's network addresses for the HTTP file server.
#include "base/desktop.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/kfs.h"
#include "base/kfs_safe.h"
#include "base/klog.h"
#include "base/kmem.h"
#include "wm/wm_clipboard.h"

static const char* const CLIPBOARD_FILE = "3:/kalmir_clipboard";

// [SECTION] Clipboard

int kclipboard_copy(window_manager* wm, const char* virtual_path, uint32_t) {
    uint64_t size = kfs_get_file_size(virtual_path);
    if (size == 0) return -1;
    char* text = (char*)kmem_new(size + 1, "kclipboard_copy");
    if (!text) return -1;
    int rv = -1;
    kfs_fd f = kfs_open(virtual_path, "rb");
    if (f) {
        if (kfs_read(text, 1, size, f) == size) {
            text[size] = 0;
            rv = wm_clipboard_set_text(wm, text) == 0 ? 0 : -1;
        }
        kfs_close(f);
    }
    kmem_free(text);
    return rv;
}

char* kclipboard_paste(window_manager* wm, int, int) {
    char* text = wm_clipboard_get_text(wm);
    if (!text) return nullptr;
    // The path is returned even when the file cannot be made (a link or another user's file
    // there, which callers cannot read either). Written whole or not at all: a write that
    // failed leaves the earlier text, so it gives no path to paste that from.
    kfs_safe_file sf;
    kfs_fd f = kfs_safe_open(CLIPBOARD_FILE, &sf, KFS_SAFE_REPLACE_LINK);
    size_t len = strlen(text);
    bool written = !f || kfs_safe_close(&sf, kfs_write(text, 1, len, f) == len) == 0;
    kmem_free(text);
    if (!written) {
        klog_printf("kclipboard_paste() write error\n");
        return nullptr;
    }
    return kmem_strdup(CLIPBOARD_FILE);
}

// [SECTION] Browser

// Writes all of buf, retrying after signals.
static void write_all(int fd, const void* buf, size_t len) {
    const char* p = (const char*)buf;
    while (len) {
        ssize_t n = write(fd, p, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        len -= (size_t)n;
    }
}

// Starts program with url as its only argument, detached: a middle child forks the
// opener and exits at once, so the opener is re-parented and never left a zombie. A
// close-on-exec pipe reports whether the exec succeeded: EOF means it did, an errno
// value means it failed. Returns 0 when the program was started.
static int spawn_detached(const char* program, const char* url) {
    int pipe_fd[2];
    if (pipe2(pipe_fd, O_CLOEXEC) != 0) return -1;
    pid_t middle = fork();
    if (middle < 0) {
        close(pipe_fd[0]);
        close(pipe_fd[1]);
        return -1;
    }
    if (middle == 0) {
        close(pipe_fd[0]);
        pid_t opener = fork();
        if (opener == 0) {
            char* const argv[] = {(char*)program, (char*)url, nullptr};
            execvp(program, argv);
            int err = errno;
            write_all(pipe_fd[1], &err, sizeof(err));
            _exit(127);
        }
        if (opener < 0) {
            int err = errno;
            write_all(pipe_fd[1], &err, sizeof(err));
        }
        _exit(0);
    }
    close(pipe_fd[1]);
    while (waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
    int err = 0;
    ssize_t n;
    do {
        n = read(pipe_fd[0], &err, sizeof(err));
    } while (n < 0 && errno == EINTR);
    close(pipe_fd[0]);
    return n == 0 ? 0 : -1;
}

void open_url(window_manager*, const char* url) {
    if (!url) return;
    // The opener takes a leading "-" as an option of its own; no address begins with one.
    if (url[0] == '-') {
        klog_printf("open_url() refused \"%s\"\n", url);
        return;
    }
    if (spawn_detached("xdg-open", url) == 0) return;
    if (spawn_detached("sensible-browser", url) != 0) {
        klog_printf("open_url() can't start a browser\n");
    }
}

// [SECTION] Network

// Appends text and a space to the list block; false when it cannot grow.
static bool append_address(char** list, const char* address) {
    char* l = kmem_strcat(*list, address);
    if (l) l = kmem_strcat(l, " ");
    if (!l) return false;
    *list = l;
    return true;
}

int knet_host_info_from_list(const struct ifaddrs* ifs, char** lan_address, char** all_addresses) {
    char* list = (char*)kmem_new(64, "knet_get_host_info");
    if (!list) return -1;
    list[0] = 0;
    char* lan = nullptr;
    for (const struct ifaddrs* i = ifs; i; i = i->ifa_next) {
        if (!i->ifa_addr || !(i->ifa_flags & IFF_UP) || !i->ifa_name) continue;
        if (strcmp(i->ifa_name, "lo") == 0) continue;
        int family = i->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6) continue;
        char address[INET6_ADDRSTRLEN];
        const void* raw = family == AF_INET
                              ? (const void*)&((const sockaddr_in*)i->ifa_addr)->sin_addr
                              : (const void*)&((const sockaddr_in6*)i->ifa_addr)->sin6_addr;
        if (!inet_ntop(family, raw, address, sizeof(address))) {
            klog_printf("%s: inet_ntop failed!\n", i->ifa_name);
            continue;
        }
        klog_printf("%s: %s\n", i->ifa_name, address);
        bool listed = family == AF_INET6 || !strstr(address, "127.0.0.1");
        if (all_addresses && listed && !append_address(&list, address)) goto fail;
        if (family == AF_INET && lan_address && !lan &&
            (strcmp(i->ifa_name, "en0") == 0 || strncmp(address, "192.168.", 8) == 0)) {
            lan = kmem_strdup(address);
            if (!lan) goto fail;
        }
    }
    if (lan_address) *lan_address = lan;
    if (all_addresses) {
        size_t len = strlen(list);
        if (len > 1) list[len - 1] = 0;  // the trailing space
        *all_addresses = list;
    } else {
        kmem_free(list);
    }
    return 0;
fail:
    kmem_free(lan);
    kmem_free(list);
    return -1;
}

int knet_get_host_info(char** lan_address, char** all_addresses) {
    struct ifaddrs* ifs = nullptr;
    if (getifaddrs(&ifs) != 0) {
        klog_printf("getifaddrs() error %d\n", errno);
        return -2;
    }
    int rv = knet_host_info_from_list(ifs, lan_address, all_addresses);
    freeifaddrs(ifs);
    return rv;
}
