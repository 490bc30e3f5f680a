// base/kmem.h: the engine allocator. Every block carries a header with its size and the
// links of one process-wide list, so sizes read back, usage is counted and leaks reported.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

// Directly before every block; 32 bytes, so the data behind it stays 16-byte aligned.
struct alignas(16) kmem_block_header {
    uint64_t           size;  // data bytes as requested, header not included
    kmem_block_header* next;  // next live block, NULL for the last
    kmem_block_header* prev;  // previous live block, NULL for the first
};

// Size of the first failed allocation since it was last cleared (0 = none); the window
// manager's idle step shows it once and sets it back to 0.
extern std::atomic<uint64_t> kmem_alloc_error_size;

void kmem_global_init();
void kmem_global_deinit();   // leak report, then frees every block still held
void kmem_print_usage();     // "Max memory used" and "Not freed"

void*    kmem_new(uint64_t size, const char* caller_name);
void     kmem_free(void* block);
void     kmem_zero(void* block);
void*    kmem_resize(void* block, uint64_t new_size);
void*    kmem_resize2(void* block, uint64_t new_size);  // added bytes zeroed
void*    kmem_copy(void* block, const void* source, uint64_t offset, uint64_t length);
void*    kmem_clone(const void* block);
uint64_t kmem_get_size(const void* block);  // 0 for NULL

char*       kmem_strdup(const char* text);
size_t      kmem_strlen(const char* text);
size_t      kmem_strlen_utf32(const uint32_t* text);
char*       kmem_strcat(char* block, const char* text);
int         kmem_strcat_bounded(char* buffer, uint64_t buffer_size, const char* text);
int         kmem_objlist_add(void*** list, void* item, bool copy_text, uint32_t index);
const char* kmem_get_str_field(char* buffer, uint64_t buffer_size, const char* text,
                               char separator, int n);

// Counters: live bytes (headers included) and their peak.
uint64_t kmem_get_usage();
uint64_t kmem_get_peak();
// Makes every allocation fail that would raise the live bytes above limit (0 = no limit);
// tests walk it upwards to check that each failure is handled cleanly.
void kmem_set_test_limit(uint64_t limit);
