// base/klist.cpp: the string list (items packed in one text block, a table of offsets in
// list order) and its "KLMRLIST" file. Block capacities are the kmem block sizes.
// Record: klist.h.
#include "base/klist.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/kfs.h"
#include "base/kfs_safe.h"
#include "base/klog.h"
#include "base/kmem.h"

constexpr char     KLIST_SIGNATURE[8]   = {'K', 'L', 'M', 'R', 'L', 'I', 'S', 'T'};
constexpr uint32_t KLIST_HEADER_SIZE    = 16;        // signature and two unused u32
constexpr uint32_t KLIST_FIRST_TEXT     = 16;        // bytes of the first text block
constexpr uint32_t KLIST_FIRST_OFFSETS  = 16;        // entries of the first offset table
constexpr uint64_t KLIST_MAX_DATA       = 1u << 30;  // larger list files are refused

static uint32_t offsets_capacity(const klist_data* list) {
    return (uint32_t)(kmem_get_size(list->offsets) / sizeof(uint32_t));
}

static uint64_t power_of_two_at_least(uint64_t n, uint64_t minimum) {
    uint64_t p = minimum;
    while (p < n) p <<= 1;
    return p;
}

// Bytes of item index: attribute byte, text and its 0 byte.
static uint32_t item_length(const klist_data* list, uint32_t index) {
    uint32_t off = list->offsets[index];
    return (uint32_t)strlen(list->text + off + 1) + 2;
}

// Makes room for one more offset and `bytes` more text; 0, or -1 with the items untouched.
static int reserve(klist_data* list, uint64_t bytes) {
    if (!list->text) {
        list->text = (char*)kmem_new(KLIST_FIRST_TEXT, "klist_add_item");
        if (!list->text) return -1;
    }
    if (!list->offsets) {
        list->offsets = (uint32_t*)kmem_new(KLIST_FIRST_OFFSETS * sizeof(uint32_t), "klist_add_item");
        if (!list->offsets) return -1;
    }
    uint64_t need = (uint64_t)list->used + bytes;
    if (need > 0xFFFFFFFFu) return -1;
    if (kmem_get_size(list->text) < need) {
        char* t = (char*)kmem_resize(list->text, power_of_two_at_least(need, 2));
        if (!t) return -1;
        list->text = t;
    }
    uint32_t cap = offsets_capacity(list);
    if (list->count + 1 >= cap) {  // doubled when the new item would fill the table
        uint32_t* o = (uint32_t*)kmem_resize(list->offsets, (uint64_t)cap * 2 * sizeof(uint32_t));
        if (!o) return -1;
        list->offsets = o;
    }
    return 0;
}

void klist_init(klist_data* list) {
    list->text = nullptr;
    list->used = 0;
    list->offsets = nullptr;
    list->count = 0;
    list->selected = -1;
    list->scroll = 0;
}

void klist_deinit(klist_data* list) {
    kmem_free(list->text);
    kmem_free(list->offsets);
    list->text = nullptr;
    list->offsets = nullptr;
    list->used = 0;
    list->count = 0;
}

void klist_clear(klist_data* list) {
    list->count = 0;
    list->used = 0;
}

void klist_reset_selection(klist_data* list) {
    list->selected = -1;
}

uint32_t klist_get_items_num(klist_data* list) {
    if (!list->text || !list->offsets || list->used == 0) return 0;
    return list->count;
}

int klist_add_item(const char* text, int attr, klist_data* list) {
    if (!text) text = "";
    size_t len = strlen(text);
    if (len > 0xFFFFFFF0u || reserve(list, len + 2) != 0) return -1;
    uint32_t off = list->used;
    list->text[off] = (char)((attr & 0x7F) | 0x80);  // never 0, so items stay separable
    memcpy(list->text + off + 1, text, len + 1);
    list->used = off + (uint32_t)len + 2;
    list->offsets[list->count] = off;
    return (int)list->count++;
}

void klist_delete_item(uint32_t index, klist_data* list) {
    if (index >= klist_get_items_num(list)) return;
    uint32_t off = list->offsets[index];
    uint32_t len = item_length(list, index);
    memmove(list->text + off, list->text + off + len, list->used - off - len);
    list->used -= len;
    for (uint32_t i = 0; i < list->count; i++) {
        if (list->offsets[i] > off) list->offsets[i] -= len;
    }
    memmove(list->offsets + index, list->offsets + index + 1,
            (list->count - index - 1) * sizeof(uint32_t));
    list->count--;
    if (list->selected >= 0 && (uint32_t)list->selected >= list->count) {
        list->selected = list->count ? (int32_t)list->count - 1 : 0;
    }
}

void klist_move_item(uint32_t from, uint32_t to, klist_data* list) {
    uint32_t n = klist_get_items_num(list);
    if (from >= n || to >= n || from == to) return;
    uint32_t moved = list->offsets[from];
    if (from < to) {
        memmove(list->offsets + from, list->offsets + from + 1, (to - from) * sizeof(uint32_t));
    } else {
        memmove(list->offsets + to + 1, list->offsets + to, (from - to) * sizeof(uint32_t));
    }
    list->offsets[to] = moved;
}

char* klist_get_item(uint32_t index, klist_data* list) {
    if (index >= klist_get_items_num(list)) return nullptr;
    return list->text + list->offsets[index] + 1;
}

int klist_get_attr(uint32_t index, klist_data* list) {
    if (index >= klist_get_items_num(list)) return 0;
    return (uint8_t)list->text[list->offsets[index]] & 0x7F;
}

// Whether the adjacent pair (a, b) is out of order: attribute 1 (directories) goes first;
// equal attributes compare texts as signed bytes where both still have a character.
static bool sort_swaps(const klist_data* list, uint32_t a_off, uint32_t b_off) {
    const signed char* a = (const signed char*)list->text + a_off;
    const signed char* b = (const signed char*)list->text + b_off;
    int attr_a = (uint8_t)*a & 0x7F;
    int attr_b = (uint8_t)*b & 0x7F;
    if (attr_a != attr_b) return attr_b == 1;
    for (a++, b++; *a && *b; a++, b++) {
        if (*a != *b) return *b < *a;
    }
    return false;
}

// A stable merge of the two sorted runs [lo, mid) and [mid, hi) of from into to; an item of
// the second run goes first only when the pair rule would swap it past the first run's item.
static void merge_runs(const klist_data* list, const uint32_t* from, uint32_t* to, uint32_t lo, uint32_t mid,
                       uint32_t hi) {
    uint32_t a = lo, b = mid, k = lo;
    while (a < mid && b < hi) to[k++] = sort_swaps(list, from[a], from[b]) ? from[b++] : from[a++];
    while (a < mid) to[k++] = from[a++];
    while (b < hi) to[k++] = from[b++];
}

// Bottom-up merge sort of the offsets by the pair rule; false when no scratch table could be
// made (the bubble passes then do all the work).
static bool merge_sort(klist_data* list, uint32_t n) {
    uint32_t* tmp = (uint32_t*)kmem_new((uint64_t)n * sizeof(uint32_t), "klist_sort");
    if (!tmp) return false;
    uint32_t* from = list->offsets;
    uint32_t* to = tmp;
    for (uint64_t width = 1; width < n; width *= 2) {
        for (uint64_t lo = 0; lo < n; lo += 2 * width) {
            uint32_t mid = (uint32_t)std::min<uint64_t>(lo + width, n);
            uint32_t hi = (uint32_t)std::min<uint64_t>(lo + 2 * width, n);
            merge_runs(list, from, to, (uint32_t)lo, mid, hi);
        }
        std::swap(from, to);
    }
    if (from != list->offsets) memcpy(list->offsets, from, (size_t)n * sizeof(uint32_t));
    kmem_free(tmp);
    return true;
}

// The pair rule orders texts where they differ: a text that is the start of another, or an
// item of another attribute than 1, ties with it, and no order is defined among such ties.
// The merge sort brings the list in n log n steps to the order the bubble passes reach
// (exactly that order whenever the list has no such ties); the passes that follow then find
// nothing left to swap, so no adjacent pair is left out of order, as before.
void klist_sort(klist_data* list) {
    uint32_t n = klist_get_items_num(list);
    if (n > 2) merge_sort(list, n);
    for (bool swapped = true; swapped;) {
        swapped = false;
        for (uint32_t i = 0; i + 1 < n; i++) {
            if (sort_swaps(list, list->offsets[i], list->offsets[i + 1])) {
                uint32_t t = list->offsets[i];
                list->offsets[i] = list->offsets[i + 1];
                list->offsets[i + 1] = t;
                swapped = true;
            }
        }
    }
}

int klist_save(const char* virtual_path, klist_data* list) {
    uint32_t n = klist_get_items_num(list);
    if (n == 0 || !virtual_path) return -1;
    // Written beside the file and renamed over it, so a failed write keeps the old list; a
    // link at its name is replaced, never written through, and a FIFO or device there is left
    // alone (the save fails at once, never waiting for a reader).
    kfs_safe_file sf;
    kfs_fd f = kfs_safe_open(virtual_path, &sf, KFS_SAFE_REPLACE_LINK);
    if (!f) return -1;
    const uint32_t zeros[2] = {0, 0};
    bool ok = kfs_write(KLIST_SIGNATURE, 8, 1, f) == 1 && kfs_write(zeros, 8, 1, f) == 1;
    for (uint32_t i = 0; ok && i < n; i++) {
        ok = kfs_write(list->text + list->offsets[i], item_length(list, i), 1, f) == 1;
    }
    return kfs_safe_close(&sf, ok) == 0 ? 0 : -1;
}

// Checks the loaded data and builds the offsets; the count only covers complete items,
// so a last item without its 0 byte is dropped. -1 for an item with no attribute byte.
static int index_loaded_items(klist_data* list, uint32_t length) {
    uint32_t count = 0;
    uint32_t end = 0;  // byte after the last complete item
    for (uint32_t i = 0; i < length; i++) {
        if (list->text[i] != 0) continue;
        if (i == end) return -1;  // a 0 where an attribute byte must stand
        count++;
        end = i + 1;
    }
    if (count == 0 && !list->offsets) return -1;
    if (offsets_capacity(list) < count || !list->offsets) {
        uint64_t entries = power_of_two_at_least(count, 1);
        uint32_t* o = (uint32_t*)kmem_resize(list->offsets, entries * sizeof(uint32_t));
        if (!o) return -1;
        list->offsets = o;
    }
    uint32_t k = 0;
    list->offsets[k] = 0;
    for (uint32_t i = 0; i + 1 < end; i++) {
        if (list->text[i] == 0) list->offsets[++k] = i + 1;
    }
    list->used = end;
    list->count = count;
    return 0;
}

int klist_load(const char* virtual_path, klist_data* list) {
    list->used = 0;
    list->count = 0;
    list->scroll = 0;
    uint64_t size = kfs_get_file_size(virtual_path);
    if (size == 0) return -1;
    kfs_fd f = kfs_open(virtual_path, "rb");
    if (!f) return -1;
    int rv = -1;
    char signature[8];
    uint32_t unused[2];
    uint64_t length = size >= KLIST_HEADER_SIZE ? size - KLIST_HEADER_SIZE : 0;
    if (kfs_read(signature, 1, 8, f) != 8 || memcmp(signature, KLIST_SIGNATURE, 8) != 0) {
        klog_printf("List loading error: unknown signature\n");
        goto done;
    }
    if (size < KLIST_HEADER_SIZE || kfs_read(unused, 1, 8, f) != 8) goto done;
    if (length > KLIST_MAX_DATA || (length == 0 && !list->text)) goto done;
    if (kmem_get_size(list->text) < length || !list->text) {
        char* t = (char*)kmem_resize(list->text, power_of_two_at_least(length, 1));
        if (!t) goto done;
        list->text = t;
    }
    if (length && kfs_read(list->text, 1, length, f) != length) goto done;
    rv = index_loaded_items(list, (uint32_t)length);
done:
    kfs_close(f);
    return rv;
}
