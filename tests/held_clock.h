// tests/held_clock.h: a clock the test holds. While a held_clock lives, ktime_get_ms and
// ktime_get_ticks (the library's calls and the test's own) read its time, which moves only by
// advance(): a step that stands in for time passing sees exactly the time it means, however
// long a loaded machine takes between the steps. Include it from the test's source file (one
// per test program); the build links such a test with the two reads wrapped (--wrap, in
// tests/CMakeLists.txt).
#pragma once
#include <atomic>
#include <cstdint>
#include <ctime>

#include "base/ktime.h"

struct held_clock {
    static inline std::atomic<bool>     held{false};
    static inline std::atomic<uint64_t> ns{0};  // monotonic nanoseconds while held

    // Held at the real time, so the times taken before it still compare with its own.
    held_clock() {
        struct timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        ns = (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
        held = true;
    }
    ~held_clock() { held = false; }
    held_clock(const held_clock&) = delete;
    held_clock& operator=(const held_clock&) = delete;
    void advance(uint32_t ms) { ns += (uint64_t)ms * 1000000u; }
};

// The two reads as ktime.cpp makes them from the monotonic time.
extern "C" uint32_t    __real__Z12ktime_get_msv();
extern "C" ktime_ticks __real__Z15ktime_get_ticksv();

extern "C" uint32_t __wrap__Z12ktime_get_msv() {
    if (!held_clock::held) return __real__Z12ktime_get_msv();
    return (uint32_t)(held_clock::ns / 1000000u);
}

extern "C" ktime_ticks __wrap__Z15ktime_get_ticksv() {
    if (!held_clock::held) return __real__Z15ktime_get_ticksv();
    return (ktime_ticks)(held_clock::ns / (1000000000u / KTIME_TICKS_PER_SECOND));
}
