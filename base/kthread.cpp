// base/kthread.cpp: threads (kthread_*) with a finished flag and a bounded wait that ends
// in cancellation, and recursive mutexes (kmutex_*). Records: kthread.h; clocks: ktime.cpp.
#include "base/kthread.h"

#include <climits>
#include <cstring>

#include "base/denormal.h"
#include "base/klog.h"
#include "base/ktime.h"

constexpr int DESTROY_POLL_MS = 20;  // how often kthread_destroy looks at the flag

#if defined(BRENIX_ASAN)
// GCC 12's AddressSanitizer runtime misreads the stack of a thread ended by cancellation
// when it removes the thread's alternate signal stack, and aborts; address-checked builds
// go without that stack. Weak, so a program can still give its own options.
extern "C" __attribute__((weak)) const char* __asan_default_options() {
    return "use_sigaltstack=0";
}
#endif

static void* thread_main(void* arg) {
    kthread* th = (kthread*)arg;
    set_denormal_mode();
    th->function(th->data);
    // Release: what the function wrote is visible to whoever sees the flag set.
    __atomic_store_n(&th->finished, (uint8_t)1, __ATOMIC_RELEASE);
    return nullptr;
}

// Asks the thread to stop and lets the system reclaim it when it does.
static void cancel_thread(kthread* th) {
    int err = pthread_cancel(th->id);
    if (err) {
        klog_printf("pthread_cancel() error %d\n", err);
        return;
    }
    pthread_detach(th->id);
}

static int join_thread(kthread* th) {
    int err = pthread_join(th->id, nullptr);
    if (err) klog_printf("pthread_join() error %d\n", err);
    return err;
}

int kthread_create(kthread* th, void (*function)(void*), void* data, uint32_t flags) {
    (void)flags;
    if (!th || !function) return 1;
    th->data = data;
    th->function = function;
    th->finished = 0;
    int err = pthread_create(&th->id, nullptr, thread_main, th);
    if (err) {
        klog_printf("pthread_create error %d\n", err);
        // No thread to join: an empty record makes a later kthread_destroy a no-op.
        memset(th, 0, sizeof(*th));
        return 1;
    }
    return 0;
}

int kthread_destroy(kthread* th, int timeout_ms) {
    if (!th) return 2;
    if (!th->function) return 0;
    if (timeout_ms == INT_MAX || timeout_ms == -INT_MAX) return join_thread(th) ? 2 : 0;
    if (timeout_ms == 0) {
        cancel_thread(th);
        return 1;
    }
    int left = timeout_ms < 0 ? -timeout_ms : timeout_ms;
    while (left > 0) {
        if (__atomic_load_n(&th->finished, __ATOMIC_ACQUIRE)) {
            join_thread(th);
            return 0;
        }
        ktime_sleep(DESTROY_POLL_MS);
        left -= DESTROY_POLL_MS;
    }
    if (timeout_ms > 0) cancel_thread(th);
    return 1;
}

int kthread_clean(kthread* th) {
    if (!th) return -1;
    memset(th, 0, sizeof(*th));
    return 0;
}

int kthread_is_empty(kthread* th) {
    if (!th) return -1;
    return th->function ? 0 : 1;
}

int kthread_is_finished(kthread* th) {
    if (!th) return -1;
    return __atomic_load_n(&th->finished, __ATOMIC_ACQUIRE);
}

int kmutex_init(kmutex* m, uint32_t flags) {
    (void)flags;
    if (!m) return -1;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    int err = pthread_mutex_init(&m->m, &attr);
    pthread_mutexattr_destroy(&attr);
    return err;
}

int kmutex_destroy(kmutex* m) {
    return m ? pthread_mutex_destroy(&m->m) : -1;
}

int kmutex_lock(kmutex* m) {
    return m ? pthread_mutex_lock(&m->m) : -1;
}

int kmutex_trylock(kmutex* m) {
    return m ? pthread_mutex_trylock(&m->m) : -1;
}

int kmutex_unlock(kmutex* m) {
    return m ? pthread_mutex_unlock(&m->m) : -1;
}
