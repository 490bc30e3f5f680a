// base/kthread.h: threads and recursive mutexes over POSIX threads. Clocks: ktime.h.
#pragma once
#include <pthread.h>
#include <cstdint>

// One recursive mutex; embedded as the first member of rings and mailboxes.
struct kmutex {
    pthread_mutex_t m;
};

struct kthread {
    pthread_t id;                // the POSIX thread
    void*     data;              // handed to function
    void      (*function)(void*);
    uint8_t   finished;          // 1 once function has returned (written by the thread)
};

int kthread_create(kthread* th, void (*function)(void*), void* data, uint32_t flags);
int kthread_destroy(kthread* th, int timeout_ms);  // 0 joined, 1 cancelled/left running, 2 error
int kthread_clean(kthread* th);
int kthread_is_empty(kthread* th);
int kthread_is_finished(kthread* th);

int kmutex_init(kmutex* m, uint32_t flags);
int kmutex_destroy(kmutex* m);
int kmutex_lock(kmutex* m);
int kmutex_trylock(kmutex* m);
int kmutex_unlock(kmutex* m);

// Holds a kmutex for one scope.
struct kmutex_guard {
    kmutex* m;
    explicit kmutex_guard(kmutex* mutex) : m(mutex) { kmutex_lock(m); }
    ~kmutex_guard() { kmutex_unlock(m); }
    kmutex_guard(const kmutex_guard&) = delete;
    kmutex_guard& operator=(const kmutex_guard&) = delete;
};

// Keeps the calling thread from being cancelled for one scope: code that holds a shared
// lock across a cancellation point (file I/O under the log mutex) uses it, so a thread
// cancelled by kthread_destroy never leaves that lock taken.
struct kthread_nocancel {
    int old_state;
    kthread_nocancel() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old_state); }
    ~kthread_nocancel() { pthread_setcancelstate(old_state, nullptr); }
    kthread_nocancel(const kthread_nocancel&) = delete;
    kthread_nocancel& operator=(const kthread_nocancel&) = delete;
};
