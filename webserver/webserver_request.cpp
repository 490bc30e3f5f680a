// webserver/webserver_request.cpp: one request of the file server: the request and header
// lines, the path walked below the served folder, and the answers (folder page, removal
// confirmation, file, redirect, error page). Uploads: webserver_upload.cpp.
//
// webserver_serve_connection -> get_request (all lines within 5 s) -> service_request:
//   Host naming this machine (webserver_host.cpp), else 403
//   path walked with O_NOFOLLOW below webserver_root -> folder, file or error
//   POST: Origin check, multipart body (token first) -> files, "d" new folder, "R" remove
//   answer: status line and headers, then the body unless HEAD
// State changes come only from a POST carrying the page's token; GET only reads.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/kalmir_main.h"
#include "base/kfs.h"
#include "base/kfs_find.h"
#include "base/klist.h"
#include "base/klog.h"
#include "base/kmem.h"
#include "base/kprofile.h"
#include "base/ktime.h"
#include "webserver/webserver.h"
#include "webserver/webserver_host.h"
#include "webserver/webserver_request.h"

constexpr int FILE_PIECE = 32000;

// [SECTION] Texts

static bool russian() {
    const char* lang = klocale_get_lang();
    return lang && strstr(lang, "ru_");
}

static const char* tr(const char* en, const char* ru) { return russian() ? ru : en; }

static const char* reason_of(int code) {
    switch (code) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 303: return "See Other";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    default:  return "Error";
    }
}

// [SECTION] Page text

// A page built in memory and sent with its length; a failed allocation marks it failed.
struct page {
    char*  text;
    size_t len;
    size_t cap;
    bool   failed;
};

static void page_add(page* p, const char* s, size_t n) {
    if (p->failed || n == 0) return;
    if (p->len + n + 1 > p->cap) {
        size_t cap = (p->cap ? p->cap * 2 : 4096);
        while (cap < p->len + n + 1) cap *= 2;
        char* grown = (char*)kmem_resize(p->text, cap);
        if (!grown) {
            p->failed = true;
            return;
        }
        p->text = grown;
        p->cap = cap;
    }
    memcpy(p->text + p->len, s, n);
    p->len += n;
    p->text[p->len] = 0;
}

static void page_str(page* p, const char* s) { page_add(p, s, strlen(s)); }

static void page_printf(page* p, const char* format, ...) __attribute__((format(printf, 2, 3)));
static void page_printf(page* p, const char* format, ...) {
    char    line[512];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(line, sizeof(line), format, ap);
    va_end(ap);
    if (n > 0) page_add(p, line, (size_t)n < sizeof(line) ? (size_t)n : sizeof(line) - 1);
}

// Text as HTML: a name can hold markup.
static void page_html(page* p, const char* s) {
    for (; *s; s++) {
        switch (*s) {
        case '&':  page_str(p, "&amp;"); break;
        case '<':  page_str(p, "&lt;"); break;
        case '>':  page_str(p, "&gt;"); break;
        case '"':  page_str(p, "&quot;"); break;
        case '\'': page_str(p, "&#39;"); break;
        default:   page_add(p, s, 1);
        }
    }
}

// Text as a link: every byte but letters, digits, "-._~" (and "/" when kept) percent-encoded,
// so "#", "?", "%", "+" and blanks reach the server as they are named.
static void page_url(page* p, const char* s, bool keep_slash) {
    static const char hex[] = "0123456789ABCDEF";
    for (; *s; s++) {
        uint8_t c = (uint8_t)*s;
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '.' || c == '_' || c == '~' || (keep_slash && c == '/');
        if (plain) {
            page_add(p, s, 1);
        } else {
            char e[3] = {'%', hex[c >> 4], hex[c & 15]};
            page_add(p, e, 3);
        }
    }
}

// [SECTION] Answers

static bool is_htm(const char* name) {
    size_t n = strlen(name);
    return n >= 3 && strcmp(name + n - 3, "htm") == 0;
}

// Status line and headers; length -1 leaves out Content-Length.
static void send_header(int sock, int code, const char* type, int64_t length, const char* extra) {
    page h = {};
    page_printf(&h, "HTTP/1.0 %d %s\r\n", code, reason_of(code));
    page_printf(&h, "Server: %s\r\n", kalmir_app_info.webserver_name ? kalmir_app_info.webserver_name : "");
    if (type) page_printf(&h, "Content-Type: %s\r\n", type);
    if (length >= 0) page_printf(&h, "Content-Length: %" PRId64 "\r\n", length);
    if (extra) page_str(&h, extra);
    page_str(&h, "Connection: close\r\n\r\n");
    if (!h.failed) webserver_write(sock, h.text, h.len);
    kmem_free(h.text);
}

// A built page as a whole answer: its header, then (unless HEAD) the page.
static void send_page(int sock, const webserver_request* req, int code, page* p, const char* extra) {
    if (p->failed) {
        klog_printf("webserver: no memory for a page\n");
        send_header(sock, 500, "text/html; charset=utf-8", 0, nullptr);
        return;
    }
    send_header(sock, code, "text/html; charset=utf-8", (int64_t)p->len, extra);
    if (req->method != HTTP_METHOD_HEAD) webserver_write(sock, p->text, p->len);
}

static void error_page(int sock, const webserver_request* req, int code, const char* extra = nullptr) {
    page p = {};
    page_printf(&p, "<HTML>\n<HEAD>\n<TITLE>Server Error %d</TITLE>\n</HEAD>\n\n", code);
    page_printf(&p, "<BODY>\n<H1>Server Error %d</H1>\n", code);
    page_str(&p, "<P>The request could not be completed.</P>\n</BODY>\n</HTML>\n");
    send_page(sock, req, code, &p, extra);
    kmem_free(p.text);
    klog_printf("Server error %d: the request could not be completed\n", code);
}

// Sends the browser to folder (a decoded path ending with "/") and the query, if any.
static void redirect(int sock, const webserver_request* req, int code, const char* folder, const char* query) {
    page loc = {};
    page_str(&loc, "Location: ");
    page_url(&loc, folder, true);
    if (query) {
        page_str(&loc, "?");
        page_url(&loc, query, false);
    }
    page_str(&loc, "\r\n");
    page body = {};
    page_str(&body, "<!doctype html><html><body><a href=\"");
    page_url(&body, folder, true);
    page_str(&body, "\">");
    page_html(&body, folder);
    page_str(&body, "</a></body></html>\r\n");
    if (loc.failed) error_page(sock, req, 500);
    else send_page(sock, req, code, &body, loc.text);
    kmem_free(loc.text);
    kmem_free(body.text);
}

// [SECTION] Reading the request

int read_line(int32_t sock, char* buffer, uint32_t deadline) {
    int n = 0;
    while (n < WEBSERVER_LINE_SIZE - 2) {
        char    c;
        ssize_t r = recv(sock, &c, 1, MSG_DONTWAIT);
        if (r == 1) {
            buffer[n++] = c;
            if (c == '\n') break;
            continue;
        }
        if (r == 0) break;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            int32_t left = (int32_t)(deadline - ktime_get_ms());
            int     w = left > 0 ? webserver_wait(sock, POLLIN, left) : 0;
            if (w > 0) continue;
            buffer[n] = 0;
            if (w < 0) {
                webserver_status = "ERROR: select() failed in get_request()";
                klog_printf("%s\n", "ERROR: select() failed in get_request()");
            }
            return w;
        }
        webserver_status = "ERROR in read_line()";
        klog_printf("%s\n", "ERROR in read_line()");
        break;
    }
    buffer[n] = 0;
    return 1;
}

// "%" and the two characters after it become one byte: the low 8 bits of those two read as
// strtol reads base 16 (so "%4g" is 4 and "%-1" 0xFF); "+" becomes a blank; a produced 0 ends
// the text. Near the end only the characters left are taken, never past it.
static void decode(char* s) {
    char* out = s;
    for (char* p = s; *p; p++) {
        if (*p == '+') {
            *out++ = ' ';
        } else if (*p == '%') {
            char two[3] = {0, 0, 0};
            for (int i = 0; i < 2 && p[1]; i++) two[i] = *++p;
            int v = (int)(strtol(two, nullptr, 16) & 0xFF);
            if (v == 0) break;
            *out++ = (char)v;
        } else {
            *out++ = *p;
        }
    }
    *out = 0;
}

static bool has_dotdot(const char* path) {
    for (const char* p = path; *p;) {
        size_t n = strcspn(p, "/");
        if (n == 2 && p[0] == '.' && p[1] == '.') return true;
        p += n;
        if (*p == '/') p++;
    }
    return false;
}

// Request line: method, target split at its first "?" before decoding (an encoded "?" is part
// of a name), both parts decoded. False for an unknown method.
static bool parse_request_line(webserver_request* req, char* line) {
    static const struct { const char* text; int32_t method; } methods[] = {
        {"GET ", HTTP_METHOD_GET}, {"HEAD ", HTTP_METHOD_HEAD}, {"POST ", HTTP_METHOD_POST}};
    char* p = nullptr;
    for (const auto& m : methods) {
        size_t n = strlen(m.text);
        if (strncmp(line, m.text, n) == 0) {
            req->method = m.method;
            p = line + n;
        }
    }
    if (!p) return false;
    while (*p == ' ' || *p == '\t') p++;
    p[strcspn(p, " \t")] = 0;
    char* q = strchr(p, '?');
    if (q) *q++ = 0;
    decode(p);
    req->path = kmem_strdup(p);
    if (q && *q) {
        decode(q);
        if (*q) req->query = kmem_strdup(q);
    }
    req->at_root = req->path && strcmp(req->path, "/") == 0;
    size_t rl = strlen(webserver_root), pl = req->path ? strlen(req->path) : 0;
    req->full_path = (char*)kmem_new(rl + pl + 1, "webserver_request");
    if (req->full_path) {
        memcpy(req->full_path, webserver_root, rl);
        memcpy(req->full_path + rl, req->path ? req->path : "", pl + 1);
    }
    return true;
}

// A header's value, or null when the line is another header. Names compare without case.
static const char* header_value(const char* line, const char* name) {
    size_t n = strlen(name);
    if (strncasecmp(line, name, n) != 0 || line[n] != ':') return nullptr;
    const char* v = line + n + 1;
    while (*v == ' ' || *v == '\t') v++;
    return v;
}

// Content-Length: digits only, no sign, fits 63 bits; else -2 (refused).
static int64_t parse_length(const char* v) {
    if (!*v) return -2;
    int64_t n = 0;
    for (; *v; v++) {
        if (*v < '0' || *v > '9' || n > (INT64_MAX - 9) / 10) return -2;
        n = n * 10 + (*v - '0');
    }
    return n;
}

static void parse_header_line(webserver_request* req, const char* line) {
    const char* v;
    if ((v = header_value(line, "Content-Length"))) {
        req->content_length = parse_length(v);
    } else if ((v = header_value(line, "Content-Type"))) {
        const char* b = strstr(v, "boundary=");
        if (b) {
            b += 9;
            size_t n = strcspn(b, " ;");
            if (n > 1 && b[0] == '"' && b[n - 1] == '"') {
                b++;
                n -= 2;
            }
            kmem_free(req->boundary);
            req->boundary = (char*)kmem_new(n + 1, "webserver_request");
            if (req->boundary) {
                memcpy(req->boundary, b, n);
                req->boundary[n] = 0;
            }
        }
    } else if ((v = header_value(line, "Origin"))) {
        kmem_free(req->origin);
        req->origin = kmem_strdup(v);
    } else if ((v = header_value(line, "Host"))) {
        kmem_free(req->host);
        req->host = kmem_strdup(v);
    }
}

// The request's path, safe to print: control bytes as "?".
static void print_request(const webserver_request* req) {
    char shown[WEBSERVER_LINE_SIZE];
    snprintf(shown, sizeof(shown), "%s", req->path ? req->path : "");
    for (char* c = shown; *c; c++)
        if ((uint8_t)*c < 32) *c = '?';
    printf("http req %d %s\n", req->method, shown);
    fflush(stdout);
}

// Reads the request and header lines: 1 to serve, 0 answered already (unknown method), -1
// no request (silence, a failed wait, an empty first line or a closed connection). The head
// as a whole has one deadline: a client trickling bytes must not hold the others.
static int get_request(int sock, webserver_request* req) {
    char     line[WEBSERVER_LINE_SIZE];
    uint32_t deadline = ktime_get_ms() + WEBSERVER_HEAD_MS;
    for (;;) {
        int r = read_line(sock, line, deadline);
        if (r <= 0) return -1;
        size_t n = strlen(line);
        while (n > 0 && (uint8_t)line[n - 1] <= 32) line[--n] = 0;
        if (n == 0) return req->line_count > 0 ? 1 : -1;
        if (req->line_count++ == 0) {
            if (!parse_request_line(req, line)) {
                req->method = HTTP_METHOD_NONE;
                printf("http req %d \n", HTTP_METHOD_NONE);
                fflush(stdout);
                error_page(sock, req, 501);
                return 0;
            }
        } else {
            parse_header_line(req, line);
        }
    }
}

// [SECTION] Walking the path

// What a request path names: a folder (fd is the folder) or a file (fd is the open file),
// reached below webserver_root without following any link.
struct target {
    int     parent;     // the folder holding the last component, or -1
    int     fd;         // the folder or file itself, or -1
    int     is_dir;
    int     code;       // 0 found, else 401 or 404
    struct stat st;
};

static void target_close(target* t) {
    if (t->fd >= 0 && t->fd != t->parent) close(t->fd);
    if (t->parent >= 0) close(t->parent);
    t->fd = t->parent = -1;
}

static int code_of_errno(int err) { return err == EACCES || err == EPERM ? 401 : 404; }

// A name followed by "/" or "/." must be a folder, as open(2) has it; the walk below drops
// those endings, and would hand out "/a.txt/" as the file.
static bool names_folder(const char* path) {
    size_t n = strlen(path);
    return (n > 0 && path[n - 1] == '/') || (n > 1 && path[n - 2] == '/' && path[n - 1] == '.');
}

static void open_target(const char* path, target* t) {
    t->parent = t->fd = -1;
    t->is_dir = 0;
    t->code = 0;
    int  must_be_dir = names_folder(path) ? O_DIRECTORY : 0;
    char name[NAME_MAX + 1];
    t->parent = kfs_open_parent_nofollow(webserver_root, path, name, sizeof(name));
    if (t->parent < 0) {
        t->code = code_of_errno(errno);
        return;
    }
    if (!name[0]) {
        t->fd = t->parent;  // the served folder itself
    } else {
        // Non-blocking: a pipe planted in the folder must not hold the server.
        t->fd = openat(t->parent, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | must_be_dir);
        if (t->fd < 0) {
            t->code = code_of_errno(errno);
            return;
        }
    }
    if (fstat(t->fd, &t->st) != 0 || !(S_ISDIR(t->st.st_mode) || S_ISREG(t->st.st_mode))) {
        t->code = 404;
        return;
    }
    t->is_dir = S_ISDIR(t->st.st_mode);
    if (!t->is_dir) fcntl(t->fd, F_SETFL, fcntl(t->fd, F_GETFL) & ~O_NONBLOCK);
}

// The folder a path's commands act in, ending with "/": the path itself for a folder, its
// parent for a file. A new block.
static char* folder_of(const char* path, bool is_dir) {
    size_t n = strlen(path);
    if (!is_dir) {
        const char* slash = strrchr(path, '/');
        n = slash ? (size_t)(slash - path) + 1 : 0;
    }
    char* f = (char*)kmem_new(n + 2, "webserver_request");
    if (!f) return nullptr;
    memcpy(f, path, n);
    if (n == 0 || f[n - 1] != '/') f[n++] = '/';
    f[n] = 0;
    return f;
}

// [SECTION] Folder page

static void page_head(page* p) {
    page_str(p, "<!doctype html><html><head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width, "
                "initial-scale=1\"><title>");
    page_str(p, tr("File storage", "Файловое хранилище"));
    page_str(p, "</title></head><body>\r\n");
}

static void page_token_field(page* p) {
    page_str(p, "<input type=\"hidden\" name=\"t\" value=\"");
    page_str(p, webserver_token);
    page_str(p, "\">\r\n");
}

static void page_forms(page* p, const char* path) {
    page_str(p, "<form action=\"");
    page_url(p, path, true);
    page_str(p, "\" enctype=\"multipart/form-data\" method=\"post\" accept-charset=\"utf-8\"> \r\n");
    page_token_field(p);
    page_str(p, tr("<p>Please specify a file, or a set of files for upload on your device:<br>\r\n",
                   "<p>Выберите файл или несколько файлов для загрузки на устройство:<br>\r\n"));
    for (int i = 1; i <= 4; i++) page_printf(p, "<input type=\"file\" name=\"f%d\" size=\"40\"><br>\r\n", i);
    page_printf(p, "<input type=\"submit\" value=\"%s\">\r\n</p>\r\n</form>\r\n", tr("Send", "Отправить"));
    page_str(p, "<form action=\"");
    page_url(p, path, true);
    page_str(p, "\" enctype=\"multipart/form-data\" method=\"post\" accept-charset=\"utf-8\"> \r\n");
    page_token_field(p);
    page_str(p, "<input type=\"text\" name=\"d\" size=\"40\"> \r\n");
    page_printf(p, "<input type=\"submit\" value=\"%s\">\r\n</form>\r\n", tr("Create directory", "Создать папку"));
}

// Size as the page shows it: bytes up to 1024, else K, M or G; empty for 0.
static void size_text(int64_t size, char* out, size_t cap) {
    const char* mark = "";
    int64_t     v = size;
    if (size > 1024) {
        v = size >> 10, mark = "K";
        if (v > 1024) v = size >> 20, mark = "M";
        if (v > 1024) v = size >> 30, mark = "G";
    }
    if (size == 0) out[0] = 0;
    else snprintf(out, cap, "%" PRId64 "%s", v, mark);
}

static void page_row(page* p, int dir, const char* name, int attr) {
    page_str(p, "<tr><td><a href=\"");
    page_url(p, name, false);
    if (attr == KFS_FIND_TYPE_DIR) {
        page_str(p, "/\"><b>");
        page_html(p, name);
        page_str(p, "/</b></a><td><td>");
    } else {
        page_str(p, "\">");
        page_html(p, name);
        struct stat st;
        char        size[32] = "", date[80] = "";
        if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
            size_text((int64_t)st.st_size, size, sizeof(size));
            struct tm tm;
            if (localtime_r(&st.st_mtime, &tm))
                snprintf(date, sizeof(date), "%04d.%02d.%02d %02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                         tm.tm_mday, tm.tm_hour, tm.tm_min);
        }
        page_printf(p, "</a><td>%s<td>%s", size, date);
    }
    page_str(p, "<td><a href=\"?r");
    page_url(p, name, false);
    page_printf(p, "\"><font color=\"red\">%s</font></a>\r\n", tr("(remove)", "(удалить)"));
}

// Entries of the open folder: folders first, then by name as signed bytes.
static void page_entries(page* p, int dir) {
    int  copy = dup(dir);
    DIR* d = copy >= 0 ? fdopendir(copy) : nullptr;
    if (!d) {
        if (copy >= 0) close(copy);
        return;
    }
    rewinddir(d);
    klist_data list;
    klist_init(&list);
    for (struct dirent* e; (e = readdir(d)) != nullptr;) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        struct stat st;
        bool is_dir = fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        klist_add_item(e->d_name, is_dir ? KFS_FIND_TYPE_DIR : KFS_FIND_TYPE_FILE, &list);
    }
    klist_sort(&list);
    for (uint32_t i = 0; i < klist_get_items_num(&list); i++)
        page_row(p, dirfd(d), klist_get_item(i, &list), klist_get_attr(i, &list));
    klist_deinit(&list);
    closedir(d);
}

static void send_folder_page(int sock, const webserver_request* req, int dir) {
    page p = {};
    page_head(&p);
    page_printf(&p, "<h1>%s: ", tr("File storage", "Файловое хранилище"));
    page_html(&p, req->path);
    page_str(&p, "</h1>\r\n");
    page_forms(&p, req->path);
    page_printf(&p, "<table>\r\n<tr><th>%s<th>%s<th>%s<th>", tr("Name", "Имя"), tr("Size", "Размер"),
                tr("Mod.time", "Изменён"));
    if (!req->at_root)
        page_printf(&p, "<tr><td><a href=\"/\"><b>%s</b></a><tr><td><a href=\"../\"><b>%s</b></a>",
                    tr(".. [home]", ".. [домой]"), tr(".. [parent directory]", ".. [родительская папка]"));
    page_entries(&p, dir);
    page_str(&p, "</table>\r\n</body></html>\r\n");
    send_page(sock, req, 200, &p, nullptr);
    kmem_free(p.text);
}

// "?r" name: asks before removing; YES posts the removal with the token, NO lists the folder.
static void send_confirmation(int sock, const webserver_request* req, const char* folder, const char* name) {
    page p = {};
    page_head(&p);
    page_printf(&p, "<center><h1>%s \"", tr("Remove", "Удалить"));
    page_html(&p, name);
    page_str(&p, "\"?<br>\r\n<form action=\"");
    page_url(&p, folder, true);
    page_str(&p, "\" enctype=\"multipart/form-data\" method=\"post\" accept-charset=\"utf-8\" style=\"display:inline\">\r\n");
    page_token_field(&p);
    page_str(&p, "<input type=\"hidden\" name=\"R\" value=\"");
    page_html(&p, name);
    page_printf(&p, "\">\r\n<input type=\"submit\" style=\"color:red\" value=\"%s\"></form> ", tr("YES", "ДА"));
    page_str(&p, "<a href=\"");
    page_url(&p, folder, true);
    page_printf(&p, "\"><font color=\"red\">%s</font></a>", tr("NO", "НЕТ"));
    page_str(&p, "</h1></center></body></html>\r\n");
    send_page(sock, req, 200, &p, nullptr);
    kmem_free(p.text);
}

// [SECTION] Files

// Sends the file's bytes in pieces of 32000; 0, or the failure code (-1 read, -3 send, -4 memory).
static int return_resource(int sock, int fd) {
    char* buffer = (char*)kmem_new(FILE_PIECE, "return_resource");
    int   code = 0;
    if (!buffer) code = -4;
    while (code == 0) {
        ssize_t n = read(fd, buffer, FILE_PIECE);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            webserver_status = "ERROR reading from file";
            klog_printf("%s\n", "ERROR reading from file");
            code = -1;
        } else if (n == 0) {
            break;
        } else if (webserver_write(sock, buffer, (size_t)n) != 0) {
            if (!webserver_transfer_cut()) webserver_status = "ERROR sending file";
            klog_printf("%s\n", "ERROR sending file");
            code = -3;
        }
    }
    kmem_free(buffer);
    if (code != 0) {
        // A download cut for its rate keeps the status that names the rule.
        if (!webserver_transfer_cut()) webserver_status = "ERROR in return_resource()";
        klog_printf("%s: %d\n", "ERROR in return_resource()", code);
    }
    return code;
}

static int send_file(int sock, const webserver_request* req, const target* t) {
    const char* name = strrchr(req->path, '/');
    name = name ? name + 1 : req->path;
    // A page uploaded by anyone runs sandboxed: no script reaches the server as this origin.
    if (is_htm(name)) send_header(sock, 200, "text/html; charset=utf-8", (int64_t)t->st.st_size,
                                  "Content-Security-Policy: sandbox\r\n");
    else send_header(sock, 200, "application/octet-stream", (int64_t)t->st.st_size, nullptr);
    if (req->method == HTTP_METHOD_HEAD) return 0;
    return return_resource(sock, t->fd) == 0 ? 0 : -1;
}

// [SECTION] Commands

// A POST comes from this server's own page: a browser names the page's origin, which must be
// the host it asked; a client sending no Origin (curl) still needs the token.
static bool origin_ok(const webserver_request* req) {
    if (!req->origin) return true;
    if (!req->host) return false;
    return strncmp(req->origin, "http://", 7) == 0 && strcmp(req->origin + 7, req->host) == 0;
}

static int remove_in(const char* folder, const char* name) {
    size_t rl = strlen(webserver_root), fl = strlen(folder), nl = strlen(name);
    char*  path = (char*)kmem_new(rl + fl + nl + 1, "webserver_request");
    if (!path) return -1;
    // webserver_root ends with "/" and folder begins with one: join without doubling it.
    snprintf(path, rl + fl + nl + 1, "%s%s%s", webserver_root, folder + 1, name);
    int r = kfs_remove(path);
    kmem_free(path);
    return r;
}

// Carries out a POST in the folder; 0, or the HTTP status of the refusal or failure.
static int do_post(int sock, const webserver_request* req, int folder_fd, const char* folder) {
    if (!origin_ok(req)) return 403;
    if (req->content_length == -1) return 411;
    if (req->content_length < 0 || !req->boundary || !req->boundary[0]) return 400;
    webserver_post* post = (webserver_post*)kmem_new(sizeof(webserver_post), "webserver_post");
    if (!post) return 500;
    webserver_upload(sock, req, folder_fd, post);
    int code = post->code;
    if (code == 0 && post->mkdir_name[0]) {
        if (!webserver_name_ok(post->mkdir_name)) code = 400;
        else if (mkdirat(folder_fd, post->mkdir_name, 0777) != 0) {
            klog_printf("webserver: can't create the folder \"%s\": %s\n", post->mkdir_name, strerror(errno));
            code = 500;
        }
    }
    if (code == 0 && post->remove_name[0]) {
        if (!webserver_name_ok(post->remove_name)) code = 400;
        else if (remove_in(folder, post->remove_name) != 0) code = 500;
    }
    kmem_free(post);
    return code;
}

// [SECTION] Serving

static bool ends_with_slash(const char* s) {
    size_t n = strlen(s);
    return n > 0 && s[n - 1] == '/';
}

static int answer(int sock, const webserver_request* req, target* t) {
    char* folder = folder_of(req->path, t->is_dir);
    if (!folder) {
        error_page(sock, req, 500);
        return 0;
    }
    int         result = 0;
    int         folder_fd = t->is_dir ? t->fd : t->parent;
    const char* query = req->query;
    char        command = query ? query[0] : 0;
    const char* name = query ? query + 1 : "";
    if (req->method == HTTP_METHOD_POST) {
        int code = do_post(sock, req, folder_fd, folder);
        if (code) error_page(sock, req, code);
        else if (t->is_dir && ends_with_slash(req->path)) send_folder_page(sock, req, t->fd);
        else redirect(sock, req, 303, folder, nullptr);  // the folder the form acted in
    } else if (t->is_dir && !ends_with_slash(req->path)) {
        // Relative links on the page name entries of the folder only below "path/".
        redirect(sock, req, 301, folder, query);
    } else if (command == 'R' || command == 'd') {
        // The old GET commands: a link anywhere could change files.
        error_page(sock, req, 405, "Allow: POST\r\n");
    } else if (command == 'r') {
        if (webserver_name_ok(name)) send_confirmation(sock, req, folder, name);
        else error_page(sock, req, 400);
    } else if (t->is_dir) {
        send_folder_page(sock, req, t->fd);
    } else {
        result = send_file(sock, req, t);
    }
    kmem_free(folder);
    return result;
}

static int service_request(int sock, webserver_request* req) {
    print_request(req);
    // Before anything is read or changed: a page of another site rebound to this address
    // would otherwise be same-origin to the browser, token and all.
    if (!webserver_host_ok(req->host, sock)) {
        klog_printf("webserver: refused a request for the host \"%.100s\": not this machine's address\n",
                    req->host ? req->host : "");
        error_page(sock, req, 403);
        return 0;
    }
    if (!req->path || !req->full_path) {
        error_page(sock, req, 500);
        return 0;
    }
    if (req->path[0] != '/' || has_dotdot(req->path)) {
        error_page(sock, req, 404);
        return 0;
    }
    target t;
    open_target(req->path, &t);
    int result = 0;
    if (t.code) error_page(sock, req, t.code);
    else result = answer(sock, req, &t);
    target_close(&t);
    return result;
}

int32_t webserver_serve_connection(int32_t sock) {
    webserver_request req;
    memset(&req, 0, sizeof(req));
    req.method = HTTP_METHOD_NONE;
    req.content_length = -1;
    webserver_transfer_begin();
    int r = get_request(sock, &req);
    if (r > 0) {
        // The minimum rate holds from the end of the head, which has a deadline of its own.
        webserver_transfer_begin();
        r = service_request(sock, &req);
    }
    kmem_free(req.boundary);
    kmem_free(req.path);
    kmem_free(req.query);
    kmem_free(req.full_path);
    kmem_free(req.origin);
    kmem_free(req.host);
    return r;
}
