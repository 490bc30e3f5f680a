// base/ktime.h: the clocks. Event, MIDI and audio times are ktime_ticks of 1/50000 s from
// the monotonic clock, 32 bits wide: compare two times by their signed difference.
#pragma once
#include <cstdint>

typedef uint32_t ktime_ticks;
constexpr uint32_t KTIME_TICKS_PER_SECOND = 50000;

// Signed distance a - b, valid across the 32-bit wrap.
inline int32_t ktime_diff(ktime_ticks a, ktime_ticks b) { return (int32_t)(a - b); }

int ktime_year();
int ktime_month();    // 1-12
int ktime_day();      // 1-31
int ktime_hours();    // 0-23
int ktime_minutes();  // 0-59
int ktime_seconds();  // 0-60

uint32_t    ktime_get_ms();     // milliseconds, wraps after ~49.7 days
ktime_ticks ktime_get_ticks();  // 1/50000 s, wraps after ~23.9 hours
void        ktime_sleep(int ms);  // ms below 1000
