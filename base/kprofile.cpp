// base/kprofile.cpp: the configuration profile, a text file of key/value lines that a save
// rewrites through a temporary file, keeping every byte of the lines no entry changed; and
// the interface language. Files: kfs.h, kfs_safe.h; the list of files: kalmir_main.h.
//
// load: read the whole text -> scan_line per line -> one entry per line with a key
// save: scan the same text again -> copy the line, or write its changed entry in its place
//       -> append the entries of no line -> close -> rename over the original
#include "base/kprofile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/kalmir_main.h"
#include "base/kfs.h"
#include "base/kfs_safe.h"
#include "base/klog.h"
#include "base/kmem.h"
#include "base/text_convert.h"

constexpr size_t   MAX_TOKEN     = 1024;      // longest key or value taken from a file
constexpr uint64_t MAX_TEXT_SIZE = 64 << 20;  // larger files are not profiles of ours
constexpr int32_t  FIRST_ENTRIES = 4;
constexpr int32_t  GROW_ENTRIES  = 5;
constexpr uint64_t FIELD_SIZE    = 256;       // "-cfg" fields are cut at 255 characters

// One line as the reader sees it; the buffers are the two work blocks of a load or save.
struct scanned_line {
    char*  key;        // MAX_TOKEN + 1 bytes
    char*  value;      // MAX_TOKEN + 1 bytes
    size_t key_len;    // bytes in key
    size_t value_len;  // bytes in value
    bool   has_key;    // the line held a token that was not a comment
};

enum save_result {
    SAVE_OK,
    SAVE_NOT_OPENED,  // this file cannot be written: the caller may try the next one
    SAVE_FAILED,      // writing started and failed: the original is kept, stop
};

static kprofile_data g_default;
static char*         g_lang;  // tracked copy; NULL before klocale_init

static kprofile_data* profile_or_default(kprofile_data* p) { return p ? p : &g_default; }

static const char* const* config_list() {
    static const char* const none[] = {nullptr};
    return kalmir_app_info.config_files ? kalmir_app_info.config_files : none;
}

static int32_t config_count() {
    int32_t n = 0;
    while (config_list()[n]) n++;
    return n;
}

static int32_t config_index(const char* path) {
    for (int32_t i = 0; config_list()[i]; i++)
        if (strcmp(config_list()[i], path) == 0) return i;
    return -1;
}

static size_t text_length(const kprofile_data* p) {
    return p->text ? kmem_get_size(p->text) - 1 : 0;
}

// [SECTION] Scanning the text format

static bool is_token(uint8_t c) { return c >= 0x21 && c <= 0x7F; }
static bool is_line_end(uint8_t c) { return c == '\r' || c == '\n'; }

static bool scan_buffers_new(scanned_line* s) {
    s->key   = (char*)kmem_new(MAX_TOKEN + 1, "kprofile key buffer");
    s->value = (char*)kmem_new(MAX_TOKEN + 1, "kprofile value buffer");
    if (s->key && s->value) return true;
    kmem_free(s->key);
    kmem_free(s->value);
    return false;
}

static void scan_buffers_free(scanned_line* s) {
    kmem_free(s->key);
    kmem_free(s->value);
}

// Appends token bytes from pos to buf until MAX_TOKEN; returns the first byte not taken.
static size_t take_token(const uint8_t* t, size_t n, size_t pos, char* buf, size_t* len) {
    while (pos < n && is_token(t[pos]) && *len < MAX_TOKEN) buf[(*len)++] = (char)t[pos++];
    return pos;
}

// A quoted value runs to its closing quote, across line ends too; the bytes past MAX_TOKEN
// are dropped. Returns the position after the closing quote (or the end of the text).
static size_t take_quoted(const uint8_t* t, size_t n, size_t pos, char* buf, size_t* len) {
    for (; pos < n && t[pos] != '"'; pos++)
        if (*len < MAX_TOKEN) buf[(*len)++] = (char)t[pos];
    return pos < n ? pos + 1 : pos;
}

// Scans the line that starts at pos; returns the position after its line end (a CR LF or
// LF CR pair is one). Loading and saving both walk lines with this, so their counts agree.
static size_t scan_line(const uint8_t* t, size_t n, size_t pos, scanned_line* s) {
    int tokens = 0;
    s->key_len = s->value_len = 0;
    while (pos < n) {
        uint8_t c = t[pos];
        if (is_line_end(c)) {
            pos++;
            if (pos < n && is_line_end(t[pos]) && t[pos] != c) pos++;
            break;
        }
        if (!is_token(c)) {
            pos++;
        } else if (tokens >= 2 || (c == '/' && pos + 1 < n && t[pos + 1] == '/')) {
            while (pos < n && !is_line_end(t[pos])) pos++;  // comment, or tokens past the value
        } else if (tokens == 0) {
            pos    = take_token(t, n, pos, s->key, &s->key_len);
            tokens = 1;
            if (pos < n && is_token(t[pos])) {  // key cut: one byte dropped, the rest is the value
                pos    = take_token(t, n, pos + 1, s->value, &s->value_len);
                tokens = 2;
            }
        } else {
            if (c == '"')
                pos = take_quoted(t, n, pos + 1, s->value, &s->value_len);
            else
                pos = take_token(t, n, pos, s->value, &s->value_len);
            tokens = 2;
        }
    }
    s->key[s->key_len]     = 0;
    s->value[s->value_len] = 0;
    s->has_key             = tokens > 0;
    return pos;
}

// [SECTION] Loading

// The whole file plus a terminator, with a line end added when the last line has none (so
// keys appended by a save start on a line of their own); NULL when nothing could be read.
// unread stays 1 unless the file was read whole or opened empty: a missing file and one
// that failed to open or read look alike here, and the save tells them apart.
static char* read_text(const char* path, uint8_t* unread) {
    *unread   = 1;
    kfs_fd fd = kfs_open_regular(path);  // a FIFO or device at the name is never waited on
    if (!fd) return nullptr;
    kfs_seek(fd, 0, SEEK_END);
    uint64_t size = kfs_tell(fd);
    kfs_rewind(fd);
    char* text = nullptr;
    if (size == 0) {
        *unread = 0;
    } else if (size > MAX_TEXT_SIZE) {
        klog_printf("kprofile_load() %s: %llu bytes is too large\n", path,
                    (unsigned long long)size);
    } else {
        text = (char*)kmem_new(size + 1, "kprofile_load");
        if (text && kfs_read(text, 1, size, fd) != size) {
            kmem_free(text);
            text = nullptr;
        }
    }
    kfs_close(fd);
    if (!text) return nullptr;
    text[size] = 0;
    if (!is_line_end((uint8_t)text[size - 1])) {
        char* longer = (char*)kmem_resize(text, size + 2);
        if (!longer) {
            kmem_free(text);
            return nullptr;
        }
        text           = longer;
        text[size]     = '\n';
        text[size + 1] = 0;
    }
    *unread = 0;
    return text;
}

static void parse_text(kprofile_data* p, scanned_line* s) {
    const uint8_t* t    = (const uint8_t*)p->text;
    size_t         n    = text_length(p);
    int32_t        line = 0;
    for (size_t pos = 0; pos < n; line++) {
        pos = scan_line(t, n, pos, s);
        if (s->has_key) kprofile_add_key(s->key, s->value, line, p);
    }
}

// [SECTION] Saving

static bool write_bytes(kfs_fd fd, const void* data, size_t n) {
    return n == 0 || kfs_write(data, 1, n, fd) == n;
}

// Bare when the reader takes it back as one token; a leading quote would open a quoted value.
static bool value_is_bare(const char* v) {
    if (!v[0] || v[0] == '"') return false;
    for (const uint8_t* b = (const uint8_t*)v; *b; b++)
        if (!is_token(*b) || *b == '/') return false;
    return true;
}

// "key value\n"; nothing for a removed entry. Quotes cannot be escaped inside a quoted
// value, so they are left out rather than end it early.
static bool write_key(kfs_fd fd, const kprofile_key* e) {
    if (e->removed || !e->value) return true;
    bool ok = write_bytes(fd, e->key, strlen(e->key)) && write_bytes(fd, " ", 1);
    if (!e->value[0]) {
        // empty: nothing after the space
    } else if (value_is_bare(e->value)) {
        ok = ok && write_bytes(fd, e->value, strlen(e->value));
    } else {
        ok = ok && write_bytes(fd, "\"", 1);
        for (const char* v = e->value; *v && ok; v++)
            if (*v != '"') ok = write_bytes(fd, v, 1);
        ok = ok && write_bytes(fd, "\"", 1);
    }
    return ok && write_bytes(fd, "\n", 1);
}

static kprofile_key* entry_of_line(kprofile_data* p, int32_t line) {
    for (int32_t i = 0; i < p->count; i++)
        if (p->keys[i].line == line) return &p->keys[i];
    return nullptr;
}

// The line still reads back as the entry: copy it untouched (comment and line end kept).
static bool line_holds(const kprofile_key* e, const scanned_line* s) {
    return !e->removed && e->value && s->has_key && strcmp(s->key, e->key) == 0 &&
           strcmp(s->value, e->value) == 0;
}

static bool write_profile(kfs_fd fd, kprofile_data* p, scanned_line* s) {
    const uint8_t* t    = (const uint8_t*)p->text;
    size_t         n    = text_length(p);
    int32_t        line = 0;
    bool           ok   = true;
    for (size_t pos = 0; pos < n && ok; line++) {
        size_t        end = scan_line(t, n, pos, s);
        kprofile_key* e   = entry_of_line(p, line);
        ok  = (e && !line_holds(e, s)) ? write_key(fd, e) : write_bytes(fd, t + pos, end - pos);
        pos = end;
    }
    // Entries that own no line of the text (added later, or numbered past its end) go last.
    for (int32_t i = 0; i < p->count && ok; i++) {
        kprofile_key* e = &p->keys[i];
        if (e->line < 0 || e->line >= line || entry_of_line(p, e->line) != e) ok = write_key(fd, e);
    }
    return ok;
}

// True when something exists at the virtual path (also when it cannot be read).
static bool file_exists(const char* path) {
    char* real = kfs_make_filename(path, 1);
    struct stat st;
    bool exists = real && lstat(real, &st) == 0;
    kmem_free(real);
    return exists;
}

// An existing file that cannot be opened for update is not ours to replace ("rb+" tests
// that without truncating it), nor is a FIFO, socket or device (opened only without waiting),
// nor the profile's own file when it holds text the load could not read. A missing file is
// made by the rename.
static save_result check_target(const kprofile_data* p, const char* path) {
    if (!path[0]) return SAVE_NOT_OPENED;
    kfs_fd fd = kfs_open_regular(path);
    if (!fd && errno == ENXIO) klog_printf("kprofile_save() %s is no regular file; left alone\n", path);
    if (!fd) return file_exists(path) ? SAVE_NOT_OPENED : SAVE_OK;  // unreadable is not missing
    kfs_seek(fd, 0, SEEK_END);
    bool has_text = kfs_tell(fd) > 0;
    kfs_close(fd);
    if (has_text && p->unread && path == p->path) {
        klog_printf("kprofile_save() %s was not read; not replaced\n", path);
        return SAVE_FAILED;
    }
    fd = kfs_open(path, "rb+");
    if (!fd) return SAVE_NOT_OPENED;
    kfs_close(fd);
    return SAVE_OK;
}

// Writes the new text to a temporary file of the process's own beside the file and renames
// it over the file (a link there is replaced, the file it names never written: a link in the
// work folder could aim at any file of the user), so a failure at any step leaves the file
// as it was. On success the file becomes the profile's path and index.
static save_result save_to(kprofile_data* p, const char* path, int32_t index, scanned_line* s) {
    save_result r = check_target(p, path);
    if (r != SAVE_OK) return r;
    char* new_path = kmem_strdup(path);
    if (!new_path) return SAVE_FAILED;
    r = SAVE_NOT_OPENED;
    kfs_safe_file sf;
    kfs_fd        fd = kfs_safe_open(path, &sf, KFS_SAFE_REPLACE_LINK);
    if (fd) {
        bool ok = write_profile(fd, p, s);
        r       = kfs_safe_close(&sf, ok) == 0 ? SAVE_OK : SAVE_FAILED;
        if (r == SAVE_FAILED) klog_printf("kprofile_save() error: %s not written\n", path);
    } else {
        klog_printf("kprofile_save() %s: can't open for writing\n", path);
    }
    if (r == SAVE_OK) {
        kmem_free(p->path);
        p->path   = new_path;
        p->index  = index;
        p->unread = 0;
    } else {
        kmem_free(new_path);
    }
    return r;
}

// [SECTION] Public functions

void kprofile_new(kprofile_data* p) {
    p = profile_or_default(p);
    p->index   = -1;
    p->path    = nullptr;
    p->text    = nullptr;
    p->keys    = (kprofile_key*)kmem_new(FIRST_ENTRIES * sizeof(kprofile_key), "kprofile_new");
    p->count   = 0;
    p->changed = 1;
    p->unread  = 0;
}

void kprofile_load(const char* path, kprofile_data* p) {
    p = profile_or_default(p);
    scanned_line s;
    if (!scan_buffers_new(&s)) return;
    int32_t index = -1;
    if (!path) {
        path = "";
        for (int32_t i = 0; config_list()[i]; i++) {
            kfs_fd fd = kfs_open_regular(config_list()[i]);
            if (!fd) continue;
            kfs_close(fd);
            path  = config_list()[i];
            index = i;
            break;
        }
    } else {
        index = config_index(path);
    }
    char* path_copy = kmem_strdup(path);  // before the close: path may be p->path itself
    if (!path_copy) {
        scan_buffers_free(&s);
        return;
    }
    kprofile_close(p);
    kprofile_new(p);
    p->index = index;
    p->path  = path_copy;
    if (path_copy[0]) p->text = read_text(path_copy, &p->unread);
    if (p->text) parse_text(p, &s);
    scan_buffers_free(&s);
}

void kprofile_close(kprofile_data* p) {
    p = profile_or_default(p);
    for (int32_t i = 0; i < p->count; i++) {
        kmem_free(p->keys[i].key);
        kmem_free(p->keys[i].value);
    }
    kmem_free(p->keys);
    kmem_free(p->path);
    kmem_free(p->text);
    p->keys    = nullptr;
    p->path    = nullptr;
    p->text    = nullptr;
    p->index   = -1;
    p->count   = 0;
    p->changed = 0;
    p->unread  = 0;
}

int kprofile_add_key(const char* key, const char* value, int32_t line, kprofile_data* p) {
    p = profile_or_default(p);
    if (!key || !p->keys) return -1;
    if (p->count >= (int32_t)(kmem_get_size(p->keys) / sizeof(kprofile_key))) {
        void* grown = kmem_resize(p->keys, (p->count + GROW_ENTRIES) * sizeof(kprofile_key));
        if (!grown) return -1;
        p->keys = (kprofile_key*)grown;
    }
    char* k = kmem_strdup(key);
    char* v = kmem_strdup(value ? value : "");
    if (!k || !v) {
        kmem_free(k);
        kmem_free(v);
        return -1;
    }
    p->keys[p->count] = {k, v, line, 0};
    p->changed        = 1;
    return p->count++;
}

static kprofile_key* find_key(kprofile_data* p, const char* key) {
    if (!key) return nullptr;
    for (int32_t i = 0; i < p->count; i++)
        if (strcmp(p->keys[i].key, key) == 0) return &p->keys[i];
    return nullptr;
}

// Later lines of the same key are removed too: left in the file, the next load would
// bring the removed key back with an old value.
void kprofile_remove_key(const char* key, kprofile_data* p) {
    p = profile_or_default(p);
    if (!key) return;
    for (int32_t i = 0; i < p->count; i++) {
        kprofile_key* e = &p->keys[i];
        if (e->removed || strcmp(e->key, key) != 0) continue;
        kmem_free(e->value);
        e->value   = nullptr;
        e->removed = 1;
        p->changed = 1;
    }
}

int kprofile_set_str_value(const char* key, const char* value, kprofile_data* p) {
    p = profile_or_default(p);
    if (!key || !value) return -1;
    kprofile_key* e = find_key(p, key);
    if (!e) return kprofile_add_key(key, value, -1, p);
    if (!e->removed && e->value && strcmp(e->value, value) == 0) return 0;
    char* copy = kmem_strdup(value);
    if (!copy) return -1;
    kmem_free(e->value);
    e->value   = copy;
    e->removed = 0;  // a revived key keeps its line, so the save rewrites it in place
    p->changed = 1;
    return 0;
}

int kprofile_set_int_value(const char* key, int value, kprofile_data* p) {
    char text[16];
    snprintf(text, sizeof(text), "%d", value);
    return kprofile_set_str_value(key, text, p);
}

int kprofile_get_int_value(const char* key, int default_value, kprofile_data* p) {
    kprofile_key* e = find_key(profile_or_default(p), key);
    if (!e || e->removed || !e->value) return default_value;
    return string_to_int(e->value);
}

const char* kprofile_get_str_value(const char* key, const char* default_value, kprofile_data* p) {
    kprofile_key* e = find_key(profile_or_default(p), key);
    if (!e || e->removed || !e->value) return default_value;
    return e->value;
}

// One "-cfg" field: "KEY=VALUE", "KEY" (empty value) or "#KEY" (removal), spaces trimmed.
static void apply_field(char* field, kprofile_data* p) {
    size_t len = strlen(field);
    while (len > 0 && field[len - 1] == ' ') field[--len] = 0;
    while (*field == ' ') field++;
    const char* value = "";
    char*       eq    = strchr(field, '=');
    if (eq) {
        *eq   = 0;
        value = eq + 1;
        while (*value == ' ') value++;
    }
    char* space = strchr(field, ' ');
    if (space) *space = 0;
    if (field[0] == '#') {
        if (field[1]) kprofile_remove_key(field + 1, p);
    } else if (field[0]) {
        kprofile_set_str_value(field, value, p);
    }
}

void kprofile_apply_config(const char* text, char separator, kprofile_data* p) {
    if (!text || !text[0] || !separator) return;
    char* field = (char*)kmem_new(FIELD_SIZE, "kprofile_apply_config");
    if (!field) return;
    for (const char* pos = text; pos;) {
        pos = kmem_get_str_field(field, FIELD_SIZE, pos, separator, 0);
        if (field[0]) apply_field(field, p);
    }
    kmem_free(field);
}

// The profile's own file first, then the list downwards from the entry before its own.
// The changed mark is cleared only once a file holds the settings.
int kprofile_save(kprofile_data* p) {
    p = profile_or_default(p);
    if (!p->changed) return 0;
    scanned_line s;
    if (!scan_buffers_new(&s)) return 1;
    save_result r = SAVE_NOT_OPENED;
    if (p->path) r = save_to(p, p->path, p->index, &s);
    int32_t first = p->index >= 0 ? p->index - 1 : config_count() - 1;
    for (int32_t i = first; i >= 0 && r == SAVE_NOT_OPENED; i--)
        r = save_to(p, config_list()[i], i, &s);
    scan_buffers_free(&s);
    if (r != SAVE_OK) {
        if (r == SAVE_NOT_OPENED) klog_printf("kprofile_save() error: no writable file\n");
        return 1;
    }
    p->changed = 0;
    return 0;
}

void kprofile_remove_all_files() {
    for (int32_t i = 0; config_list()[i]; i++) {
        const char* name = config_list()[i];
        klog_printf("Removing %s\n", name);
        kfs_remove_file(name);
    }
}

void kprofile_global_init() {
    kprofile_close(&g_default);
    kprofile_new(&g_default);
    kprofile_load(nullptr, &g_default);
    klocale_init();
}

void kprofile_global_deinit() {
    klocale_deinit();
    kprofile_close(&g_default);
}

kprofile_data* kprofile_get_default() { return &g_default; }

// [SECTION] Locale

void klocale_init() {
    klocale_deinit();
    // An empty text chooses nothing, as an empty LANG does for the C library.
    const char* lang = kprofile_get_str_value("locale_lang", nullptr, nullptr);
    if (!lang || !lang[0]) lang = getenv("LANG");
    if (!lang || !lang[0]) lang = "en_US";
    g_lang = kmem_strdup(lang);
}

void klocale_deinit() {
    kmem_free(g_lang);
    g_lang = nullptr;
}

const char* klocale_get_lang() { return g_lang; }
