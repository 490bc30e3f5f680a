// base/kmem.cpp: the engine allocator (kmem_*): headed blocks on one process-wide list,
// usage and peak counters, the leak report, and the string and pointer-list helpers that
// build on block sizes. Record and API: kmem.h; the mutex type: kthread.h.
#include "base/kmem.h"

#include <cstdlib>
#include <cstring>

#include "base/klog.h"
#include "base/kthread.h"

constexpr uint64_t HEADER_SIZE = sizeof(kmem_block_header);
constexpr int      REPORT_MAX_SIZES = 64;  // sizes listed by the leak report
constexpr uint64_t STRCAT_SLACK = 64;      // spare bytes a growing concatenation adds
constexpr uint64_t OBJLIST_SLACK = 64;     // spare entries a growing pointer list adds

static_assert(sizeof(kmem_block_header) == 32, "the header keeps data 16-byte aligned");
// malloc and realloc return max_align_t-aligned memory, which keeps the 16-byte promise.
static_assert(alignof(std::max_align_t) >= 16, "system allocator aligns to less than 16");

std::atomic<uint64_t> kmem_alloc_error_size{0};

// Statically initialised, so blocks may be made before kmem_global_init (static
// initialisers, tests) and after kmem_global_deinit. Held only around list and counter
// updates and realloc: no cancellation points and no logging under it.
static kmutex             alloc_lock = {PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP};
static kmem_block_header* first_block = nullptr;
static kmem_block_header* last_block = nullptr;
static uint64_t           used_bytes = 0;  // live sizes plus their headers
static uint64_t           peak_bytes = 0;
static uint64_t           test_limit = 0;  // 0 = none

// Set while this thread logs a failure: the log may allocate, and a failure there must
// not log again (an endless loop under a tight test limit).
static thread_local bool logging_failure = false;

static kmem_block_header* header_of(const void* block) {
    return (kmem_block_header*)block - 1;
}

static void* data_of(kmem_block_header* h) {
    return h + 1;
}

// Callers hold alloc_lock.
static bool over_limit(uint64_t extra) {
    return test_limit != 0 && (extra > test_limit || used_bytes > test_limit - extra);
}

static void count_bytes(uint64_t extra) {
    used_bytes += extra;
    if (used_bytes > peak_bytes) peak_bytes = used_bytes;
}

static void link_last(kmem_block_header* h) {
    h->next = nullptr;
    h->prev = last_block;
    if (last_block) last_block->next = h;
    else first_block = h;
    last_block = h;
}

static void unlink_block(kmem_block_header* h) {
    if (h->prev) h->prev->next = h->next;
    else first_block = h->next;
    if (h->next) h->next->prev = h->prev;
    else last_block = h->prev;
}

// Logs outside the allocator lock and records the first failed size only.
static void report_failure(uint64_t size, const char* caller_name) {
    uint64_t expected = 0;
    kmem_alloc_error_size.compare_exchange_strong(expected, size);
    if (logging_failure) return;
    logging_failure = true;
    klog_printf("MEM ALLOC ERROR %zu %s\n", (size_t)size, caller_name ? caller_name : "");
    logging_failure = false;
}

// The one allocation path of kmem_new, kmem_clone and kmem_strdup.
static void* block_alloc(uint64_t size, const char* caller_name) {
    kmem_block_header* h = nullptr;
    if (size <= SIZE_MAX - HEADER_SIZE) h = (kmem_block_header*)malloc(size + HEADER_SIZE);
    if (h) {
        h->size = size;
        kmutex_lock(&alloc_lock);
        bool refused = over_limit(size + HEADER_SIZE);
        if (!refused) {
            link_last(h);
            count_bytes(size + HEADER_SIZE);
        }
        kmutex_unlock(&alloc_lock);
        if (refused) {
            free(h);
            h = nullptr;
        }
    }
    if (!h) {
        report_failure(size, caller_name);
        return nullptr;
    }
    return data_of(h);
}

void kmem_global_init() {
    // Blocks made before init stay listed and counted: they are live and will be freed.
    kmutex_guard g(&alloc_lock);
    peak_bytes = used_bytes;
    test_limit = 0;
    kmem_alloc_error_size = 0;
}

void kmem_print_usage() {
    uint64_t peak, used;
    {
        kmutex_guard g(&alloc_lock);
        peak = peak_bytes;
        used = used_bytes;
    }
    klog_printf("Max memory used: %zu\n", (size_t)peak);
    if (used != 0) klog_printf("Not freed: %zu\n", (size_t)used);
}

void kmem_global_deinit() {
    // The held blocks are taken off the list first, so blocks the log makes while the
    // report is written neither show up in it nor get freed under the log's feet.
    kmem_block_header* held;
    {
        kmutex_guard g(&alloc_lock);
        held = first_block;
        first_block = last_block = nullptr;
        test_limit = 0;
    }
    if (held) {
        klog_printf("MEMORY CLEANUP: ");
        kmem_block_header* h = held;
        for (int n = 0; h && n < REPORT_MAX_SIZES; n++, h = h->next)
            klog_printf(n ? ", %zu" : "%zu", (size_t)h->size);
        if (h) {
            klog_printf("...");
            if (h->next) klog_printf("\n");
        }
    }
    while (held) {
        kmem_block_header* next = held->next;
        {
            kmutex_guard g(&alloc_lock);
            used_bytes -= held->size + HEADER_SIZE;
        }
        free(held);
        held = next;
    }
    uint64_t used;
    {
        kmutex_guard g(&alloc_lock);
        used = used_bytes;
    }
    if (used != 0) klog_printf("Leaked memory: %zu\n", (size_t)used);
}

void* kmem_new(uint64_t size, const char* caller_name) {
    return block_alloc(size, caller_name);
}

void kmem_free(void* block) {
    if (!block) return;
    kmem_block_header* h = header_of(block);
    kmutex_lock(&alloc_lock);
    used_bytes -= h->size + HEADER_SIZE;
    unlink_block(h);
    kmutex_unlock(&alloc_lock);
    free(h);
}

void kmem_zero(void* block) {
    if (block) memset(block, 0, header_of(block)->size);
}

void* kmem_resize(void* block, uint64_t new_size) {
    if (!block) return kmem_new(new_size, "kmem_resize");
    kmem_block_header* h = header_of(block);
    uint64_t old_size = h->size;
    if (new_size == old_size) return block;
    kmem_block_header* moved = nullptr;
    kmutex_lock(&alloc_lock);
    // realloc may move the header, so the neighbours' links are mended under the lock.
    bool refused = new_size > SIZE_MAX - HEADER_SIZE ||
                   (new_size > old_size && over_limit(new_size - old_size));
    if (!refused) moved = (kmem_block_header*)realloc(h, new_size + HEADER_SIZE);
    if (moved) {
        if (moved->prev) moved->prev->next = moved;
        else first_block = moved;
        if (moved->next) moved->next->prev = moved;
        else last_block = moved;
        moved->size = new_size;
        used_bytes -= old_size;
        count_bytes(new_size);
    }
    kmutex_unlock(&alloc_lock);
    if (!moved) {
        report_failure(new_size, "kmem_resize");
        return nullptr;
    }
    return data_of(moved);
}

void* kmem_resize2(void* block, uint64_t new_size) {
    if (!block) {
        void* fresh = kmem_new(new_size, "kmem_resize2");
        kmem_zero(fresh);
        return fresh;
    }
    uint64_t old_size = header_of(block)->size;
    char* grown = (char*)kmem_resize(block, new_size);
    if (grown && new_size > old_size) memset(grown + old_size, 0, new_size - old_size);
    return grown;
}

void* kmem_copy(void* block, const void* source, uint64_t offset, uint64_t length) {
    if (!block || !source || length == 0) return block;
    if (offset > UINT64_MAX - length) {
        report_failure(UINT64_MAX, "kmem_copy");
        return nullptr;
    }
    if (header_of(block)->size < offset + length) {
        block = kmem_resize2(block, offset + length);
        if (!block) return nullptr;
    }
    memmove((char*)block + offset, source, length);
    return block;
}

void* kmem_clone(const void* block) {
    if (!block) return nullptr;
    uint64_t size = header_of(block)->size;
    void* copy = block_alloc(size, "kmem_clone");
    if (copy) memcpy(copy, block, size);
    return copy;
}

uint64_t kmem_get_size(const void* block) {
    return block ? header_of(block)->size : 0;
}

char* kmem_strdup(const char* text) {
    if (!text) return nullptr;
    size_t length = strlen(text);
    char* copy = (char*)block_alloc(length + 1, "kmem_strdup");
    if (copy) memcpy(copy, text, length + 1);
    return copy;
}

size_t kmem_strlen(const char* text) {
    return text ? strlen(text) : 0;
}

size_t kmem_strlen_utf32(const uint32_t* text) {
    if (!text) return 0;
    size_t n = 0;
    while (text[n]) n++;
    return n;
}

char* kmem_strcat(char* block, const char* text) {
    if (!block || !text || !text[0]) return block;
    uint64_t size = header_of(block)->size;
    if (size == 0) return block;
    size_t held = strnlen(block, size);  // an unterminated block counts as full
    size_t added = strlen(text);
    if (size < held + added + 1) {
        block = (char*)kmem_resize(block, held + added + STRCAT_SLACK);
        if (!block) return nullptr;
    }
    memcpy(block + held, text, added + 1);
    return block;
}

int kmem_strcat_bounded(char* buffer, uint64_t buffer_size, const char* text) {
    if (!buffer || !text || buffer_size == 0) return 1;
    size_t held = strnlen(buffer, buffer_size);
    if (held == buffer_size) {  // no terminator: cut it, as the buffer must end in one
        buffer[buffer_size - 1] = 0;
        return 1;
    }
    size_t added = strlen(text);
    size_t room = buffer_size - 1 - held;
    size_t n = added < room ? added : room;
    memcpy(buffer + held, text, n);
    buffer[held + n] = 0;
    return n < added ? 1 : 0;
}

int kmem_objlist_add(void*** list, void* item, bool copy_text, uint32_t index) {
    if (!list) return -1;
    uint64_t wanted = ((uint64_t)index + OBJLIST_SLACK) * sizeof(void*);
    if (!*list) {
        *list = (void**)block_alloc(wanted, "kmem_objlist_add");
        if (!*list) return -1;
        memset(*list, 0, wanted);
    } else if (kmem_get_size(*list) / sizeof(void*) <= index) {
        // A failed growth keeps the old list: its entries stay owned by the caller.
        void** grown = (void**)kmem_resize2(*list, wanted);
        if (!grown) return -2;
        *list = grown;
    }
    if (copy_text && item) {
        item = kmem_strdup((const char*)item);
        if (!item) return -3;
    }
    (*list)[index] = item;
    return 0;
}

const char* kmem_get_str_field(char* buffer, uint64_t buffer_size, const char* text,
                               char separator, int n) {
    if (buffer && buffer_size) buffer[0] = 0;
    if (!text || n < 0) return nullptr;
    const char* p = text;
    for (; n > 0; n--) {  // skip to the start of field n
        while (*p && *p != separator) p++;
        if (!*p) return nullptr;
        p++;
    }
    const char* end = p;
    while (*end && *end != separator) end++;
    if (buffer && buffer_size) {
        uint64_t length = (uint64_t)(end - p);
        if (length > buffer_size - 1) length = buffer_size - 1;
        memcpy(buffer, p, length);
        buffer[length] = 0;
    }
    return *end ? end + 1 : nullptr;
}

uint64_t kmem_get_usage() {
    kmutex_guard g(&alloc_lock);
    return used_bytes;
}

uint64_t kmem_get_peak() {
    kmutex_guard g(&alloc_lock);
    return peak_bytes;
}

void kmem_set_test_limit(uint64_t limit) {
    kmutex_guard g(&alloc_lock);
    test_limit = limit;
}
