// webserver/webserver_upload.cpp: the body reader (bs_) and the multipart scan of a POST:
// the form token, files written under a temporary name and renamed when complete, and the
// new-folder and remove fields. Requests: webserver_request.cpp.
//
// The scan matches the delimiter "\r\n--" boundary byte by byte, so one split across two
// reads is found like any other; between delimiters the data goes out in runs up to the
// next carriage return, through a 64 KB write buffer.
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/klog.h"
#include "base/kmem.h"
#include "webserver/webserver.h"
#include "webserver/webserver_request.h"

constexpr int    OUT_BUFFER_SIZE = 65536;
constexpr int    FIELD_CAP       = WEBSERVER_LINE_SIZE - 1;
constexpr int    DELIM_CAP       = WEBSERVER_LINE_SIZE + 8;
constexpr int64_t DRAIN_CAP      = 1 << 20;  // body bytes read and dropped after a refusal
static const char* const TEMP_PREFIX = ".upload-";

// [SECTION] Body reader

bs_stream* bs_open(int32_t sock, int64_t content_length) {
    bs_stream* s = (bs_stream*)kmem_new(sizeof(bs_stream), "bs_open");
    if (!s) return nullptr;
    s->sock = sock;
    s->bytes = 0;
    s->pos = 0;
    s->consumed = 0;
    s->content_length = content_length;
    s->end = content_length <= 0;
    s->error = 0;
    return s;
}

void bs_close(bs_stream* s) { kmem_free(s); }

bool bs_fill(bs_stream* s) {
    while (s->pos >= s->bytes) {
        if (s->end || s->error) return false;
        int64_t left = s->content_length - s->consumed - (s->bytes - s->pos);
        if (left <= 0) {
            s->end = 1;
            return false;
        }
        size_t  want = left < BS_BUFFER_SIZE ? (size_t)left : (size_t)BS_BUFFER_SIZE;
        // Waits within the minimum rate, watching the stop request.
        ssize_t n = webserver_read(s->sock, s->buffer, want);
        if (n > 0) {
            s->bytes = n;
            s->pos = 0;
            return true;
        }
        s->error = 1;
        return false;
    }
    return true;
}

int bs_getc(bs_stream* s) {
    if (!bs_fill(s)) return -1;
    s->consumed++;
    return (uint8_t)s->buffer[s->pos++];
}

int bs_read_line(bs_stream* s, char* buffer) {
    int n = 0;
    while (n < WEBSERVER_LINE_SIZE - 2) {
        int c = bs_getc(s);
        if (c < 0) {
            webserver_status = "ERROR in bs_read_line()";
            klog_printf("%s\n", "ERROR in bs_read_line()");
            buffer[n] = 0;
            return -1;
        }
        buffer[n++] = (char)c;
        if (c == '\n') break;
    }
    while (n > 0 && (uint8_t)buffer[n - 1] <= 32) n--;
    buffer[n] = 0;
    return n;
}

// [SECTION] Names

bool webserver_name_ok(const char* name) {
    return name && name[0] && strcmp(name, ".") != 0 && strcmp(name, "..") != 0 && !strchr(name, '/');
}

// The value of param="..." in the part-header line, searched only within the line and only
// at a parameter's start (so name=" is not found inside filename="); false when absent.
static bool header_param(const char* line, const char* param, char* out, size_t cap) {
    size_t plen = strlen(param);
    for (const char* p = line; (p = strstr(p, param)) != nullptr; p += plen) {
        bool at_start = p == line || p[-1] == ';' || p[-1] == ' ' || p[-1] == '\t';
        if (!at_start || strncmp(p + plen, "=\"", 2) != 0) continue;
        const char* v = p + plen + 2;
        const char* q = strchr(v, '"');
        size_t      n = q ? (size_t)(q - v) : strlen(v);
        if (n >= cap) n = cap - 1;
        memcpy(out, v, n);
        out[n] = 0;
        return true;
    }
    return false;
}

// [SECTION] Scan

enum part_kind { PART_NONE, PART_FILE, PART_FIELD };

struct upload_scan {
    bs_stream*      s;
    int             folder;
    webserver_post* out;
    char            delim[DELIM_CAP];
    int             delim_len;
    int             k;                      // delimiter bytes matched
    int             match_from;             // first matched byte that is body data (2 at the start)
    part_kind       kind;
    char            field_name[8];
    char            field[FIELD_CAP + 1];
    int             field_len;
    int             field_long;             // the value did not fit
    int             token_ok;
    int             fd;                     // the temporary file, or -1
    char            temp_name[64];
    char            file_name[WEBSERVER_LINE_SIZE];
    int             write_failed;
    char*           wbuf;                   // OUT_BUFFER_SIZE bytes
    int             wlen;
};

static void fail(upload_scan* u, int code, const char* why) {
    if (u->out->code == 0) {
        u->out->code = code;
        klog_printf("webserver upload: %s\n", why);
    }
}

static void flush_out(upload_scan* u) {
    for (int done = 0; done < u->wlen && !u->write_failed;) {
        ssize_t n = write(u->fd, u->wbuf + done, (size_t)(u->wlen - done));
        if (n > 0) done += (int)n;
        else if (n < 0 && errno == EINTR) continue;
        else u->write_failed = errno ? errno : EIO;
    }
    u->wlen = 0;
}

static void emit(upload_scan* u, const char* data, int n) {
    if (u->kind == PART_FILE && u->fd >= 0 && !u->write_failed) {
        while (n > 0) {
            int room = OUT_BUFFER_SIZE - u->wlen;
            int take = n < room ? n : room;
            memcpy(u->wbuf + u->wlen, data, (size_t)take);
            u->wlen += take;
            data += take;
            n -= take;
            if (u->wlen == OUT_BUFFER_SIZE) flush_out(u);
        }
    } else if (u->kind == PART_FIELD) {
        int take = n < FIELD_CAP - u->field_len ? n : FIELD_CAP - u->field_len;
        memcpy(u->field + u->field_len, data, (size_t)take);
        u->field_len += take;
        if (take < n) u->field_long = 1;
    }
}

// Drops the temporary file of an unfinished part.
static void discard_file(upload_scan* u) {
    if (u->fd < 0) return;
    close(u->fd);
    unlinkat(u->folder, u->temp_name, 0);
    u->fd = -1;
}

static void finish_file(upload_scan* u) {
    flush_out(u);
    int err = u->write_failed;
    if (!err && close(u->fd) != 0) err = errno;
    else if (err) close(u->fd);
    u->fd = -1;
    if (!err && renameat(u->folder, u->temp_name, u->folder, u->file_name) != 0) err = errno;
    if (err) {
        unlinkat(u->folder, u->temp_name, 0);
        klog_printf("webserver upload: \"%s\" not stored: %s\n", u->file_name, strerror(err));
        fail(u, 500, "a file could not be written");
        return;
    }
    u->out->files++;
}

static bool token_matches(const char* value, int len) {
    if (len != WEBSERVER_TOKEN_LEN) return false;
    unsigned diff = 0;
    for (int i = 0; i < len; i++) diff |= (unsigned)(value[i] ^ webserver_token[i]);
    return diff == 0;
}

static void finish_field(upload_scan* u) {
    u->field[u->field_len] = 0;
    if (strcmp(u->field_name, "t") == 0) {
        u->token_ok = token_matches(u->field, u->field_len);
        if (!u->token_ok) fail(u, 403, "the form token is wrong");
        return;
    }
    if (u->field_long) {
        fail(u, 400, "a field is too long");
        return;
    }
    char* dest = strcmp(u->field_name, "d") == 0 ? u->out->mkdir_name : u->out->remove_name;
    memcpy(dest, u->field, (size_t)u->field_len + 1);
}

// The part that ends at a delimiter is complete.
static void finish_part(upload_scan* u) {
    if (u->kind == PART_FILE && u->fd >= 0) finish_file(u);
    else if (u->kind == PART_FIELD) finish_field(u);
    u->kind = PART_NONE;
}

static bool open_temp(upload_scan* u) {
    for (int attempt = 0; attempt < 16; attempt++) {
        uint32_t r = 0;
        if (getrandom(&r, sizeof(r), GRND_NONBLOCK) != (ssize_t)sizeof(r)) r = (uint32_t)attempt * 2654435761u;
        snprintf(u->temp_name, sizeof(u->temp_name), "%s%d-%08x", TEMP_PREFIX, (int)getpid(), r);
        u->fd = openat(u->folder, u->temp_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (u->fd >= 0) return true;
        if (errno != EEXIST) break;
    }
    klog_printf("webserver upload: can't create a file for \"%s\": %s\n", u->file_name, strerror(errno));
    return false;
}

// Reads the part's header lines up to the empty one and chooses what the data becomes.
static void begin_part(upload_scan* u) {
    char line[WEBSERVER_LINE_SIZE], name[WEBSERVER_LINE_SIZE], file[WEBSERVER_LINE_SIZE];
    bool have_name = false, have_file = false;
    int  n;
    while ((n = bs_read_line(u->s, line)) > 0) {
        if (strncasecmp(line, "Content-Disposition:", 20) != 0) continue;
        have_name = header_param(line + 20, "name", name, sizeof(name));
        have_file = header_param(line + 20, "filename", file, sizeof(file));
    }
    u->kind = PART_NONE;
    u->field_len = 0;
    u->field_long = 0;
    if (n < 0) return;
    if (!have_name) return;
    // Everything but the token needs a token before it.
    if (strcmp(name, "t") != 0 && !u->token_ok) {
        fail(u, 403, "a form field came without the form token");
        return;
    }
    if (have_file) {
        if (!file[0]) return;  // a file field left empty
        const char* base = strrchr(file, '\\');
        base = base && strlen(file) > 2 ? base + 1 : file;
        if (!webserver_name_ok(base)) {
            fail(u, 400, "an uploaded file has a name that is refused");
            return;
        }
        snprintf(u->file_name, sizeof(u->file_name), "%s", base);
        if (!open_temp(u)) {
            fail(u, 500, "no temporary file");
            return;
        }
        u->kind = PART_FILE;
        u->write_failed = 0;
        u->wlen = 0;
        return;
    }
    if (strcmp(name, "t") == 0 || strcmp(name, "d") == 0 || strcmp(name, "R") == 0) {
        u->field_name[0] = name[0];  // one of the one-letter names above
        u->field_name[1] = 0;
        u->kind = PART_FIELD;
    }
}

// A whole delimiter was read: the closing one ends the scan (true).
static bool at_delimiter(upload_scan* u) {
    finish_part(u);
    int c1 = bs_getc(u->s), c2 = c1 >= 0 ? bs_getc(u->s) : -1;
    if (c1 == '-' && c2 == '-') return true;
    if (u->out->code == 0 && c1 >= 0 && c2 >= 0) {
        // c1 c2 close the delimiter's line ("\r\n"); the part's header lines follow.
        if (c1 != '\r' || c2 != '\n') {
            char rest[WEBSERVER_LINE_SIZE];
            bs_read_line(u->s, rest);
        }
        begin_part(u);
    }
    u->k = 0;
    u->match_from = 0;
    return false;
}

// Data bytes up to the next carriage return go out in one run.
static void emit_run(upload_scan* u) {
    bs_stream*  s = u->s;
    const char* p = s->buffer + s->pos;
    int         avail = (int)(s->bytes - s->pos);
    const char* cr = (const char*)memchr(p, '\r', (size_t)avail);
    int         n = cr ? (int)(cr - p) : avail;
    emit(u, p, n);
    s->pos += n;
    s->consumed += n;
}

// Scans the body; true when the closing delimiter was read.
static bool scan(upload_scan* u) {
    bs_stream* s = u->s;
    while (u->out->code == 0) {
        if (u->k == 0 && bs_fill(s) && s->buffer[s->pos] != '\r') {
            emit_run(u);
            continue;
        }
        int c = bs_getc(s);
        if (c < 0) return false;
        if (c == (uint8_t)u->delim[u->k]) {
            if (++u->k == u->delim_len && at_delimiter(u)) return true;
            continue;
        }
        if (u->k > u->match_from) emit(u, u->delim + u->match_from, u->k - u->match_from);
        u->match_from = 0;
        // A delimiter can begin at this byte.
        if (c == (uint8_t)u->delim[0]) {
            u->k = 1;
            continue;
        }
        u->k = 0;
        char b = (char)c;
        emit(u, &b, 1);
    }
    return false;
}

// Reads and drops what is left of the body (up to DRAIN_CAP), so the browser, still sending,
// gets the answer rather than a reset connection.
static void drain(bs_stream* s) {
    int64_t dropped = 0;
    while (dropped < DRAIN_CAP && bs_fill(s)) {
        int64_t n = s->bytes - s->pos;
        s->consumed += n;
        s->pos = (int32_t)s->bytes;
        dropped += n;
    }
}

void webserver_upload(int32_t sock, const webserver_request* req, int folder, webserver_post* out) {
    memset(out, 0, sizeof(*out));
    upload_scan* u = (upload_scan*)kmem_new(sizeof(upload_scan), "webserver_upload");
    bs_stream*   s = bs_open(sock, req->content_length);
    char*        wbuf = (char*)kmem_new(OUT_BUFFER_SIZE, "webserver_upload");
    if (!u || !s || !wbuf) {
        out->code = 500;
        klog_printf("webserver upload: no memory\n");
        goto done;
    }
    kmem_zero(u);
    u->s = s;
    u->folder = folder;
    u->out = out;
    u->fd = -1;
    u->wbuf = wbuf;
    u->delim_len = snprintf(u->delim, sizeof(u->delim), "\r\n--%s", req->boundary ? req->boundary : "");
    if (u->delim_len >= (int)sizeof(u->delim)) u->delim_len = (int)sizeof(u->delim) - 1;
    // The body begins with the delimiter without its leading CR LF.
    u->k = 2;
    u->match_from = 2;
    if (!scan(u) && out->code == 0) {
        if (webserver_transfer_cut()) fail(u, 408, "the body came slower than the minimum rate");
        else fail(u, 400, s->error ? "the body ended early" : "the body has no closing delimiter");
    }
    if (u->fd >= 0) discard_file(u);
    drain(s);
done:
    kmem_free(wbuf);
    kmem_free(u);
    bs_close(s);
}
