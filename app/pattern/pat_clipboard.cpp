// app/pattern/pat_clipboard.cpp: the pattern clipboard file. Sizes read from the file are checked
// before anything is allocated, the product in 64 bits; a save goes through a temporary file
// so a full disk or a crash never leaves a cut block half written. Layout: pat_clipboard.h.
#include "app/pattern/pat_clipboard.h"

#include <cstring>

#include "base/kfs.h"
#include "base/kfs_safe.h"
#include "base/klog.h"
#include "base/kmem.h"

// The first eight bytes of the file. They are compared with memcmp, so there is no terminating
// zero and sizeof is 8.
constexpr char MAGIC[8] = {'B', 'R', 'N', 'X', 'P', 'A', 'T', 'D'};

// Bytes are written least significant first, whatever the host's byte order, so the header reads
// the same on every machine.
static void put_i32(uint8_t* p, int32_t v) {
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)((uint32_t)v >> (8 * i));
}

// The bytes are assembled as unsigned values and only then converted, so byte 3 is never shifted
// into the sign bit of a signed int.
static int32_t get_i32(const uint8_t* p) {
    return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
}

int pat_clipboard_write(const char* path, const brenix_note* cells, int width, int height) {
    // A bad size is refused before anything is opened, so the existing clipboard file stays as it
    // was.
    if (width < 1 || height < 1) return -1;
    uint8_t head[PAT_CLIPBOARD_HEAD];
    memcpy(head, MAGIC, sizeof(MAGIC));
    put_i32(head + 8, width);
    put_i32(head + 12, height);
    kfs_safe_file sf;
    kfs_fd f = kfs_safe_open(path, &sf, KFS_SAFE_REPLACE_LINK);  // never the file a link there names
    if (!f) {
        klog_printf("pat_clipboard_write(): can't open %s\n", path);
        return -1;
    }
    // The product is taken in 64 bits, so large widths and heights cannot overflow int.
    uint64_t count = (uint64_t)width * (uint64_t)height;
    bool ok = kfs_write(head, 1, sizeof(head), f) == sizeof(head) &&
              kfs_write(cells, sizeof(brenix_note), count, f) == count;
    // A failed close also counts as a failed write.
    if (kfs_safe_close(&sf, ok) != 0) ok = false;
    if (!ok) klog_printf("pat_clipboard_write(): %s not written\n", path);
    return ok ? 0 : -1;
}

brenix_note* pat_clipboard_read(const char* path, int* width, int* height) {
    // The size is read from the path before opening. It is used to reject a header that claims
    // more cells than the file holds, before any memory is allocated.
    uint64_t size = kfs_get_file_size(path);
    kfs_fd f = kfs_open(path, "rb");
    if (!f) return nullptr;
    uint8_t head[PAT_CLIPBOARD_HEAD];
    brenix_note* cells = nullptr;
    const char* why = nullptr;
    int32_t w = 0, h = 0;
    uint64_t count = 0;
    if (kfs_read(head, 1, sizeof(head), f) != sizeof(head) || memcmp(head, MAGIC, sizeof(MAGIC)) != 0) {
        why = "not a pattern clipboard";
        goto done;
    }
    w = get_i32(head + 8);
    h = get_i32(head + 12);
    if (w < 1 || w > PAT_CLIPBOARD_MAX_W || h < 1 || h > PAT_CLIPBOARD_MAX_H) {
        why = "size out of range";
        goto done;
    }
    count = (uint64_t)w * (uint64_t)h;
    // The file must hold the header plus every cell. For example, 4 x 64 cells need at least 16 +
    // 256 * 8 = 2064 bytes.
    if (size < PAT_CLIPBOARD_HEAD + count * sizeof(brenix_note)) {
        why = "file shorter than its cells";
        goto done;
    }
    cells = (brenix_note*)kmem_new(count * sizeof(brenix_note), "pat_clipboard_read");
    // An allocation failure leaves why unset, so it returns NULL without a log line.
    if (!cells) goto done;
    if (kfs_read(cells, sizeof(brenix_note), count, f) != count) {
        kmem_free(cells);
        cells = nullptr;
        why = "read failed";
    }
// This single exit closes the file on every path.
done:
    kfs_close(f);
    if (why) klog_printf("pat_clipboard_read(): %s: %s (%d x %d)\n", path, why, (int)w, (int)h);
    // width and height are written only on success, so the caller's variables keep their values on
    // failure.
    if (cells) {
        *width = w;
        *height = h;
    }
    return cells;
}
