// base/kmbox.cpp: the run's mailbox: made empty with its mutex, and on removal frees
// every message still held together with its data block. Record: kmbox.h.
#include "base/kmbox.h"
#include "base/kmem.h"

kmbox* kmbox_new() {
    kmbox* mb = (kmbox*)kmem_new(sizeof(kmbox), "kmbox_new");
    if (!mb) return nullptr;
    mb->messages = nullptr;
    mb->capacity = 0;
    mb->count = 0;
    if (kmutex_init(&mb->mutex, 0) != 0) {
        kmem_free(mb);
        return nullptr;
    }
    return mb;
}

void kmbox_remove(kmbox* mb) {
    if (!mb) return;
    for (int32_t i = 0; i < mb->count; i++) {
        kmbox_msg* msg = mb->messages[i];
        if (!msg) continue;
        kmem_free(msg->data);
        kmem_free(msg);
    }
    kmem_free(mb->messages);
    kmutex_destroy(&mb->mutex);
    kmem_free(mb);
}
