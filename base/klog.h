// base/klog.h: the process-wide log: every line goes to stdout and is appended to the log
// file ("3:/brenix_log.txt" for this application), which each global init starts afresh.
#pragma once
#include <cstdint>

int         klog_global_init(const char* virtual_path);
int         klog_global_deinit();
const char* klog_get_path();
void        klog_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
char*       klog_get_latest(uint64_t n);  // last n bytes as a new block; caller frees
