// base/ksymtab.h: a chained hash table from names to an i32 and a pointer (keymap
// bindings, controller bindings, the project loader's number maps), with helpers keyed
// by integers through their hexadecimal text. No lock: each table has one user thread.
#pragma once
#include <cstdint>

struct ksymtab_item {
    char*         name;   // kmem copy, owned
    int32_t       value;  // chosen by the user
    void*         ptr;    // pointer value; the i-helpers keep an int in it
    ksymtab_item* next;   // next symbol of the same bucket
};

struct ksymtab {
    int32_t        size;     // bucket count
    ksymtab_item** buckets;  // kmem block of size chains, zeroed when made
};

// One entry of ksymtab_get_list.
struct ksymtab_list_entry {
    const char* name;   // the symbol's own name, valid while the symbol lives
    int32_t     value;
    void*       ptr;
};

// size 0-15 picks a prime bucket count (0 gives 53, 3 gives 389); 16 or more is the
// bucket count itself. NULL for a negative size or when memory runs out.
ksymtab* ksymtab_new(int size);
// Frees every symbol, the buckets and the record: 0, or -1 for NULL or no buckets.
int ksymtab_remove(ksymtab* table);

// Hash bucket of a name in a table of size buckets.
int ksymtab_hash(const char* name, int size);

// Finds name in its chain (bucket -1: hashed from the name; 0 or more: used as given,
// NULL when out of range). When absent and create is set, a symbol with value and ptr
// is put at the head of the chain and *created (when given) becomes 1; it is 0 otherwise.
ksymtab_item* ksymtab_lookup(const char* name, int bucket, bool create, int32_t value,
                             void* ptr, uint8_t* created, ksymtab* table);

// A new block of one entry per symbol, in bucket order and newest first within a
// bucket; entries = kmem_get_size / sizeof(ksymtab_list_entry). NULL when the table is
// empty. The caller frees it with kmem_free.
ksymtab_list_entry* ksymtab_get_list(ksymtab* table);

// The symbol named by key's upper-case hexadecimal text (255 -> "FF") keeps value in its
// pointer value (its i32 value becomes 0): 0, or -1 for NULL or no buckets or no memory.
int ksymtab_iset(int key, int value, ksymtab* table);
// The value stored by ksymtab_iset for key, or def when there is none.
int ksymtab_iget(int key, int def, ksymtab* table);
