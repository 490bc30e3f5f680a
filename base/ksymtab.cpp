// base/ksymtab.cpp: the symbol table: prime-sized buckets, h * 31 + byte hashing, symbols
// put at the head of their chain, a flat list copy, and integer keys as hex names.
#include "base/ksymtab.h"
#include <cstring>
#include <iterator>
#include "base/kmem.h"
#include "base/text_convert.h"

// Bucket counts for the requested sizes 0-15; a larger request is its own count.
static constexpr int32_t primes[] = {53,    97,    193,    389,    769,    1543,   3079,    6151,
                                     12289, 24593, 49157,  98317,  196613, 393241, 786433, 1572869};
// Keeps the table at exactly the 16 entries that the index check in ksymtab_new relies on.
static_assert(std::size(primes) == 16);

ksymtab* ksymtab_new(int size) {
    if (size < 0) return nullptr;
    ksymtab* t = (ksymtab*)kmem_new(sizeof(ksymtab), "ksymtab_new");
    if (!t) return nullptr;
    // A request below 16 indexes the table (3 gives 389 buckets); 20 gives 20 buckets.
    t->size = size < (int)std::size(primes) ? primes[size] : size;
    // Widened before the multiply, so a large bucket count cannot overflow int.
    t->buckets = (ksymtab_item**)kmem_new((uint64_t)t->size * sizeof(ksymtab_item*), "ksymtab_new");
    if (!t->buckets) {
        kmem_free(t);
        return nullptr;
    }
    // Every chain starts empty; lookup, listing and removal stop at a null link.
    kmem_zero(t->buckets);
    return t;
}

int ksymtab_remove(ksymtab* t) {
    if (!t || !t->buckets) return -1;
    for (int32_t b = 0; b < t->size; b++) {
        ksymtab_item* it = t->buckets[b];
        while (it) {
            // Read before the free, which would otherwise leave it unreachable.
            ksymtab_item* next = it->next;
            kmem_free(it->name);
            kmem_free(it);
            it = next;
        }
    }
    kmem_free(t->buckets);
    kmem_free(t);
    return 0;
}

int ksymtab_hash(const char* name, int size) {
    // A null name or a non-positive size falls to bucket 0.
    if (!name || size <= 0) return 0;
    uint32_t h = 0;
    // Bytes are read unsigned and h wraps modulo 2^32: "AB" gives 65 * 31 + 66 = 2081, then 2081 %
    // size.
    for (const unsigned char* p = (const unsigned char*)name; *p; p++) h = h * 31 + *p;
    return (int)(h % (uint32_t)size);
}

static ksymtab_item* new_item(const char* name, int32_t value, void* ptr) {
    ksymtab_item* it = (ksymtab_item*)kmem_new(sizeof(ksymtab_item), "ksymtab_lookup");
    if (!it) return nullptr;
    it->name = kmem_strdup(name);
    if (!it->name) {
        kmem_free(it);
        return nullptr;
    }
    it->value = value;
    it->ptr = ptr;
    it->next = nullptr;
    return it;
}

ksymtab_item* ksymtab_lookup(const char* name, int bucket, bool create, int32_t value,
                             void* ptr, uint8_t* created, ksymtab* t) {
    if (created) *created = 0;
    // Only a bucket beyond the last is refused here; a negative one is replaced by the name's
    // hash.
    if (!name || !t || !t->buckets || bucket >= t->size) return nullptr;
    if (bucket < 0) bucket = ksymtab_hash(name, t->size);
    // An existing symbol is returned as it is: its value and ptr are not overwritten and *created
    // stays 0.
    for (ksymtab_item* it = t->buckets[bucket]; it; it = it->next)
        if (strcmp(it->name, name) == 0) return it;
    if (!create) return nullptr;
    ksymtab_item* it = new_item(name, value, ptr);
    if (!it) return nullptr;
    // Head insertion is what makes ksymtab_get_list report the newest symbols first in a bucket.
    it->next = t->buckets[bucket];
    t->buckets[bucket] = it;
    if (created) *created = 1;
    return it;
}

ksymtab_list_entry* ksymtab_get_list(ksymtab* t) {
    if (!t || !t->buckets) return nullptr;
    uint64_t count = 0;
    for (int32_t b = 0; b < t->size; b++)
        for (ksymtab_item* it = t->buckets[b]; it; it = it->next) count++;
    // With no symbols nothing is allocated, so a returned block always holds at least one entry.
    if (count == 0) return nullptr;
    // Sized exactly once, so the block size tells the caller the entry count.
    ksymtab_list_entry* list =
        (ksymtab_list_entry*)kmem_new(count * sizeof(ksymtab_list_entry), "ksymtab_get_list");
    if (!list) return nullptr;
    uint64_t n = 0;
    for (int32_t b = 0; b < t->size; b++)
        for (ksymtab_item* it = t->buckets[b]; it; it = it->next)
            list[n++] = ksymtab_list_entry{it->name, it->value, it->ptr};
    return list;
}

int ksymtab_iset(int key, int value, ksymtab* t) {
    if (!t || !t->buckets) return -1;
    char name[16];
    hex_int_to_string((uint32_t)key, name);
    ksymtab_item* it = ksymtab_lookup(name, -1, true, 0, nullptr, nullptr, t);
    if (!it) return -1;
    // The int travels through intptr_t; ksymtab_iget narrows it back through uint32_t, so -1 comes
    // back as -1.
    it->ptr = (void*)(intptr_t)value;
    // Reset even when the symbol already existed with another value.
    it->value = 0;
    return 0;
}

int ksymtab_iget(int key, int def, ksymtab* t) {
    char name[16];
    hex_int_to_string((uint32_t)key, name);
    // Lookup without create never adds a symbol, and a null table also yields def.
    ksymtab_item* it = ksymtab_lookup(name, -1, false, 0, nullptr, nullptr, t);
    return it ? (int)(uint32_t)(uintptr_t)it->ptr : def;
}
