// base/kmbox.h: a mailbox, a locked table of messages between threads, each message
// owning a data block. The engine main makes one per run.
#pragma once
#include <cstdint>
#include "base/kthread.h"

// A message: its second member is the data block the mailbox frees with it.
struct kmbox_msg {
    uint32_t id;    // chosen by the sender
    void*    data;  // kmem block, owned by the message
};

struct kmbox {
    kmutex      mutex;     // first member
    kmbox_msg** messages;  // block of message pointers
    int32_t     capacity;  // entries of that table
    int32_t     count;     // messages held
};

kmbox* kmbox_new();
void   kmbox_remove(kmbox* mb);
