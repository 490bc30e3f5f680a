// engine/brenix_import_reader.cpp: the whole-file read behind the bounded cursor of
// brenix_import_reader.h.
#include "engine/brenix_import_reader.h"

#include "base/klog.h"
#include "engine/brenix_load_reason.h"

int brenix_import_open(kfs_fd f, const char* alloc_name, brenix_import_reader* r) {
    // Zeroing first means every failure leaves the reader holding nothing but the reason in why.
    memset(r, 0, sizeof(*r));
    if (kfs_seek(f, 0, SEEK_END) != 0) {
        r->why = BRENIX_REASON_CANNOT_READ;
        return -1;
    }
    uint64_t size = kfs_tell(f);
    kfs_seek(f, 0, SEEK_SET);
    if (size > BRENIX_IMPORT_MAX_FILE) {
        klog_printf("%s(): the file is too large (%llu bytes)\n", alloc_name, (unsigned long long)size);
        r->why = BRENIX_REASON_TOO_LARGE;
        return -1;
    }
    r->data = (uint8_t*)kmem_new(size, alloc_name);
    if (!r->data) {
        r->why = BRENIX_REASON_NO_MEMORY;
        return -1;
    }
    // size becomes the bytes actually read, which can be fewer than the file length, and the
    // bounded reads stop there. The seek back leaves the descriptor at its start for any caller
    // that reads it again.
    r->size = kfs_read(r->data, 1, size, f);
    kfs_seek(f, 0, SEEK_SET);
    return 0;
}

void brenix_import_close(brenix_import_reader* r) {
    kmem_free(r->data);
    memset(r, 0, sizeof(*r));
}
