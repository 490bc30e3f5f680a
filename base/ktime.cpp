// base/ktime.cpp: the clocks (ktime_*). Event, MIDI and audio ticks and milliseconds come
// from the monotonic clock, so setting the date cannot move them; calendar fields are
// local wall time. Tick type and comparison: ktime.h.
#include "base/ktime.h"

#include <sys/select.h>
#include <cerrno>
#include <ctime>

static struct tm local_now() {
    time_t now = time(nullptr);
    struct tm fields;
    if (!localtime_r(&now, &fields)) fields = {};
    return fields;
}

static struct timespec monotonic_now() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts;
}

int ktime_year() { return local_now().tm_year + 1900; }
int ktime_month() { return local_now().tm_mon + 1; }
int ktime_day() { return local_now().tm_mday; }
int ktime_hours() { return local_now().tm_hour; }
int ktime_minutes() { return local_now().tm_min; }
int ktime_seconds() { return local_now().tm_sec; }

uint32_t ktime_get_ms() {
    struct timespec ts = monotonic_now();
    return (uint32_t)((uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000);
}

ktime_ticks ktime_get_ticks() {
    struct timespec ts = monotonic_now();
    return (ktime_ticks)((uint64_t)ts.tv_sec * KTIME_TICKS_PER_SECOND +
                         (uint64_t)ts.tv_nsec / (1000000000 / KTIME_TICKS_PER_SECOND));
}

void ktime_sleep(int ms) {
    if (ms <= 0) return;
    struct timeval tv;
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    // Linux leaves the time still to wait in tv when a signal ends the wait early.
    while (select(0, nullptr, nullptr, nullptr, &tv) < 0 && errno == EINTR) {
    }
}
