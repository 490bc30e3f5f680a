// webserver/webserver.cpp: the "Wi-Fi Export/Import" window and the server thread behind it.
// Requests: webserver_request.cpp.
//
// UI thread                                   server thread (detached)
//   webserver_open -> window AFTER_CREATE
//     webserver_start: root, token, thread  ->  webserver_thread: listen on 8080
//   redraw timer, 1 s: draws webserver_status     accept -> webserver_serve_connection
//   Close -> BEFORE_CLOSE -> webserver_stop:      every wait is a second at most and
//     stop request, wait <= 5 s for finished      looks at webserver_stopping(); after
//                                                 the request head, transfers keep a
//                                                 minimum rate (webserver_rate)
// The two threads share only webserver_status, webserver_stop_request, webserver_finished
// and server_generation (atomic words); root and token are written before the thread starts.
#include "webserver/webserver.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/desktop.h"
#include "base/kfs.h"
#include "base/klog.h"
#include "base/kmem.h"
#include "base/kprofile.h"
#include "base/ktime.h"
#include "webserver/webserver_request.h"
#include "widgets/button.h"
#include "widgets/widget.h"
#include "widgets/wm_string.h"
#include "wm/wm_decor.h"
#include "wm/wm_draw.h"
#include "wm/wm_event.h"
#include "wm/wm_font.h"
#include "wm/wm_layout.h"
#include "wm/wm_window.h"

constexpr int REDRAW_PERIOD_MS = 1000;
constexpr int STOP_WAITS       = 250;  // x 20 ms: closing never waits longer than 5 s
constexpr int STOP_WAIT_MS     = 20;
constexpr int ACCEPT_WAIT_MS   = 1000;
constexpr int LISTEN_BACKLOG   = 4;
constexpr int WIN_XSIZE        = 320;
constexpr int WIN_YSIZE        = 200;
constexpr int LINE_CAP         = 256;

wm_window*               webserver_window = nullptr;
char                     webserver_root[WEBSERVER_ROOT_SIZE];
char                     webserver_token[WEBSERVER_TOKEN_LEN + 1];
std::atomic<const char*> webserver_status{nullptr};
std::atomic<int32_t>     webserver_stop_request{0};
std::atomic<int32_t>     webserver_finished{0};

// Each start takes a new number; a thread left over from an earlier window (still ending)
// sees the change and stops, and never marks the new one finished.
static std::atomic<uint32_t> server_generation{0};
static thread_local uint32_t thread_generation = 0;
static bool                  thread_created = false;

// [SECTION] Texts

static bool russian() {
    const char* lang = klocale_get_lang();
    return lang && strstr(lang, "ru_");
}

static const char* tr(const char* en, const char* ru) { return russian() ? ru : en; }

static const char* const title_en = "Wi-Fi Export/Import";
static const char* const title_ru = "Wi-Fi экспорт/импорт";

static const char* help_text() {
    return tr("To transfer the files, launch a web browser on your computer. It must be on the same Wi-Fi "
              "network as this device.\nThen enter the following address:",
              "Для передачи файлов запустите веб-браузер на вашем компьютере. Он должен быть в той же "
              "Wi-Fi сети, что и это устройство.\nЗатем введите следующий адрес:");
}

// [SECTION] Status

static void set_status(const char* text) {
    webserver_status = text;
    klog_printf("%s\n", text);
}

bool webserver_stopping() {
    return webserver_stop_request.load() != 0 || server_generation.load() != thread_generation;
}

// [SECTION] Minimum rate

// What one connection moved since its request head, sampled for the minimum rate.
struct webserver_rate {
    uint32_t start_ms;                       // ktime_get_ms when the head ended
    int32_t  slot;                           // the last slot boundary sampled
    int64_t  received;                       // body bytes read
    int64_t  sent;                           // bytes handed to the socket
    int64_t  taken;                          // of those, the bytes the client took (sent less the send queue)
    int64_t  step;                           // the most the client took between two measures
    uint32_t taken_ms;                       // ktime_get_ms when taken last grew
    int64_t  at_slot[WEBSERVER_RATE_SLOTS];  // received + taken at each slot boundary, as last seen before it
    int32_t  cut;                            // ended for its rate: no further waits
};

// Starts r at now_ms.
static void webserver_rate_start(webserver_rate* r, uint32_t now_ms) {
    memset(r, 0, sizeof(*r));
    r->start_ms = now_ms;
    r->taken_ms = now_ms;
}

// Samples the slot boundaries passed by now_ms with the bytes moved as last seen (called before
// what was just moved is added).
static void webserver_rate_tick(webserver_rate* r, uint32_t now_ms) {
    int32_t due = (int32_t)((now_ms - r->start_ms) / WEBSERVER_RATE_SLOT_MS);
    int64_t moved = r->received + r->taken;
    if (due - r->slot > WEBSERVER_RATE_SLOTS) r->slot = due - WEBSERVER_RATE_SLOTS;
    while (r->slot < due) r->at_slot[++r->slot % WEBSERVER_RATE_SLOTS] = moved;
}

// Notes what a download's client took by now_ms, and the largest step it took it in.
static void webserver_rate_taken(webserver_rate* r, int64_t taken, uint32_t now_ms) {
    if (taken <= r->taken) return;
    if (taken - r->taken > r->step) r->step = taken - r->taken;
    r->taken = taken;
    r->taken_ms = now_ms;
}

// True when the last span (and at most a slot more) moved fewer than the minimum; for a
// download only once its client's last step is over.
static bool webserver_rate_too_slow(const webserver_rate* r, uint32_t now_ms, bool download) {
    uint32_t elapsed = now_ms - r->start_ms;
    if (elapsed < (uint32_t)WEBSERVER_RATE_SPAN_MS) return false;
    if (download) {
        // Its reader may still be taking the last step, which its kernel shows only as a whole.
        int64_t step_ms = r->step * 1000 / WEBSERVER_RATE_STEP_BPS;
        if (step_ms > WEBSERVER_RATE_STEP_MAX_MS) step_ms = WEBSERVER_RATE_STEP_MAX_MS;
        if (now_ms - r->taken_ms < step_ms) return false;
    }
    // The last boundary at or before the span's start: its sample is a lower bound there, so a
    // steady client is never cut, and a slow one is cut at most a slot late.
    int32_t from = (int32_t)((elapsed - WEBSERVER_RATE_SPAN_MS) / WEBSERVER_RATE_SLOT_MS);
    if (from > r->slot || from <= r->slot - WEBSERVER_RATE_SLOTS) return false;  // not sampled
    return r->received + r->taken - r->at_slot[from % WEBSERVER_RATE_SLOTS] < WEBSERVER_RATE_MIN_BYTES;
}

// The connection this thread serves (one at a time).
static thread_local webserver_rate transfer;

void webserver_transfer_begin() { webserver_rate_start(&transfer, ktime_get_ms()); }

bool webserver_transfer_cut() { return transfer.cut != 0; }

// What the client took of the bytes handed to the socket: those no longer in its send queue
// (unsent or unacknowledged). Writable alone comes only once much of a large send buffer
// drained, which a slow but steady reader may take longer than the span to do.
static void measure_taken(int sock, uint32_t now_ms) {
    int queued = 0;
    if (ioctl(sock, SIOCOUTQ, &queued) != 0) queued = 0;
    webserver_rate_taken(&transfer, transfer.sent - queued, now_ms);
}

// Waits until the socket is ready for events while the connection keeps the minimum rate,
// waking every WEBSERVER_RATE_POLL_MS to measure and to watch the stop request: 1 ready, 0
// stopping or cut (then logged, the status set), -1 failed.
static int transfer_wait(int sock, short events) {
    if (transfer.cut) return 0;
    for (;;) {
        if (webserver_stopping()) return 0;
        struct pollfd p = {sock, events, 0};
        int           r = poll(&p, 1, WEBSERVER_RATE_POLL_MS);
        if (r < 0 && errno != EINTR) return -1;
        uint32_t now = ktime_get_ms();
        bool     download = (events & POLLOUT) != 0;
        webserver_rate_tick(&transfer, now);
        if (download) measure_taken(sock, now);
        if (!webserver_rate_too_slow(&transfer, now, download)) {
            if (r > 0) return 1;
            continue;
        }
        transfer.cut = 1;
        klog_printf("webserver: %s moved fewer than %d bytes in %d s (the minimum rate), its connection is ended\n",
                    download ? "a download" : "an upload", WEBSERVER_RATE_MIN_BYTES, WEBSERVER_RATE_SPAN_MS / 1000);
        set_status(download ? "ERROR: a download fell below the minimum rate"
                            : "ERROR: an upload fell below the minimum rate");
        // The client sees fewer bytes than the Content-Length. An upload's client still gets
        // the error page, sent only as far as the socket takes it without a wait.
        if (download) shutdown(sock, SHUT_RDWR);
        return 0;
    }
}

// [SECTION] Socket writes and waits

int webserver_wait(int sock, short events, int timeout_ms) {
    for (int waited = 0;;) {
        if (webserver_stopping()) return 0;
        int           step = timeout_ms - waited < 1000 ? timeout_ms - waited : 1000;
        struct pollfd p = {sock, events, 0};
        int           r = poll(&p, 1, step);
        if (r > 0) return 1;
        if (r < 0 && errno != EINTR) return -1;
        if (r == 0) waited += step;
        if (waited >= timeout_ms) return 0;
    }
}

int webserver_write(int sock, const void* data, size_t size) {
    const char* p = (const char*)data;
    while (size > 0) {
        ssize_t n = send(sock, p, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            webserver_rate_tick(&transfer, ktime_get_ms());
            transfer.sent += n;
            p += n;
            size -= (size_t)n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && transfer_wait(sock, POLLOUT) > 0) continue;
        // A connection cut for its rate keeps the status that says so.
        if (!transfer.cut) set_status("ERROR in write_line()");
        return -1;
    }
    return 0;
}

ssize_t webserver_read(int sock, void* data, size_t size) {
    for (;;) {
        ssize_t n = recv(sock, data, size, MSG_DONTWAIT);
        if (n > 0) {
            webserver_rate_tick(&transfer, ktime_get_ms());
            transfer.received += n;
            return n;
        }
        if (n == 0) return 0;
        if (errno == EINTR) continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && transfer_wait(sock, POLLIN) > 0) continue;
        return -1;
    }
}

int write_line(int sock, const char* text) {
    if (text && text[0]) webserver_write(sock, text, strlen(text));
    return 0;
}

// [SECTION] Server thread

static int close_socket(int sock) {
    shutdown(sock, SHUT_RDWR);
    return close(sock);
}

// Waits for connections and serves them one after another until stopping; -1 on a failure
// of the listening side (its status is set).
static int accept_loop(int listener) {
    while (!webserver_stopping()) {
        webserver_status = tr("Working ...", "Работаю ...");
        struct pollfd p = {listener, POLLIN, 0};
        int           r = poll(&p, 1, ACCEPT_WAIT_MS);
        if (r == 0 || (r < 0 && errno == EINTR)) continue;
        if (r < 0) {
            set_status("ERROR in select()");
            return -1;
        }
        int conn = accept(listener, nullptr, nullptr);
        if (conn < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
            set_status("ERROR in accept()");
            return -1;
        }
        webserver_serve_connection(conn);
        if (close_socket(conn) != 0) {
            set_status("ERROR in closing connection socket");
            return -1;
        }
    }
    return 0;
}

static void serve_on_listener(int listener) {
    int one = 1;
    if (setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0) {
        set_status("ERROR in setcoskopt()");
        return;
    }
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(WEBSERVER_PORT);
    if (bind(listener, (struct sockaddr*)&addr, sizeof(addr)) != 0) {
        webserver_status = "ERROR: Couldn't bind listening socket";
        klog_printf("%s %s\n", "ERROR: Couldn't bind listening socket", strerror(errno));
        return;
    }
    if (listen(listener, LISTEN_BACKLOG) != 0) {
        set_status("ERROR in listen()");
        return;
    }
    accept_loop(listener);
}

static void run_server(uint32_t generation) {
    thread_generation = generation;
    webserver_status = tr("Starting webserver ...", "Запуск веб-сервера ...");
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) {
        set_status("ERROR: Couldn't create listening socket");
    } else {
        serve_on_listener(listener);
        if (close_socket(listener) != 0) set_status("ERROR in closing listener socket");
    }
    if (server_generation.load() == generation) webserver_finished = 1;
}

void webserver_thread() { run_server(server_generation.load()); }

static void* thread_main(void* arg) {
    run_server((uint32_t)(uintptr_t)arg);
    return nullptr;
}

// [SECTION] Start and stop

static void make_token() {
    uint8_t raw[WEBSERVER_TOKEN_LEN / 2];
    size_t  got = 0;
    while (got < sizeof(raw)) {
        ssize_t n = getrandom(raw + got, sizeof(raw) - got, 0);
        if (n > 0) got += (size_t)n;
        else if (errno != EINTR) break;
    }
    if (got < sizeof(raw)) {
        klog_printf("webserver: getrandom() failed, the form token comes from the clock\n");
        uint64_t t = ktime_get_ms() ^ ((uint64_t)getpid() << 32) ^ (uint64_t)(uintptr_t)&got;
        for (size_t i = got; i < sizeof(raw); i++) raw[i] = (uint8_t)(t >> (8 * (i % 8)));
    }
    for (size_t i = 0; i < sizeof(raw); i++) snprintf(webserver_token + 2 * i, 3, "%02x", raw[i]);
}

int webserver_start(const char* root) {
    snprintf(webserver_root, sizeof(webserver_root) - 1, "%s", root ? root : "");
    size_t len = strlen(webserver_root);
    if (len == 0 || webserver_root[len - 1] != '/') strcat(webserver_root, "/");
    make_token();
    // A write to a connection the browser closed then fails instead of ending the program.
    signal(SIGPIPE, SIG_IGN);
    webserver_stop_request = 0;
    webserver_finished = 0;
    uint32_t  generation = server_generation.fetch_add(1) + 1;
    pthread_t th;
    thread_created = false;
    if (pthread_create(&th, nullptr, thread_main, (void*)(uintptr_t)generation) != 0) {
        set_status("ERROR: (webserver init) pthread_create failed");
        return -1;
    }
    thread_created = true;
    if (pthread_detach(th) != 0) {
        set_status("ERROR: (webserver init) pthread_detach failed");
        return -1;
    }
    return 0;
}

int webserver_stop() {
    if (!thread_created) return 0;
    webserver_stop_request = 1;
    for (int i = 0; i < STOP_WAITS; i++) {
        if (webserver_finished.load()) {
            thread_created = false;
            return 0;
        }
        ktime_sleep(STOP_WAIT_MS);
    }
    // Not cancelled: a cancelled thread could hold the log or memory lock. It ends at its next
    // wait; a later start makes it stop even when the stop request is cleared by then.
    klog_printf("webserver: the server thread has not ended within 5 s\n");
    thread_created = false;
    return -1;
}

// [SECTION] Window

static webserver_win_data* data_of(wm_window* win) { return win ? (webserver_win_data*)win->data : nullptr; }

static int win_create(wm_window* win, window_manager* wm) {
    webserver_win_data* d = data_of(win);
    webserver_window = win;
    d->timer_id = -1;
    d->lan_address = nullptr;
    d->other_addresses = nullptr;
    knet_get_host_info(&d->lan_address, &d->other_addresses);
    int E = wm->ui_space, bx = wm->button_xsize, by = wm->button_ysize;
    d->close_button = new_window(wm_get_string(8), E, win->ysize - E - by, bx, by, wm->button_color, win,
                                 button_handler, wm);
    if (d->close_button) {
        set_window_controller(d->close_button, 0, wm, E, WCTL_END);
        set_window_controller(d->close_button, 1, wm, WCTL_REVERSE, E + by, WCTL_END);
        set_window_controller(d->close_button, 2, wm, E + bx, WCTL_END);
        set_window_controller(d->close_button, 3, wm, WCTL_REVERSE, E, WCTL_END);
        set_action_handler(d->close_button, webserver_close_handler, d, wm);
    }
    d->timer_id = add_timer(webserver_redraw_timer, d, REDRAW_PERIOD_MS, wm);
    webserver_start(kfs_get_work_path());
    return 1;
}

static int win_close(wm_window* win, window_manager* wm) {
    webserver_win_data* d = data_of(win);
    webserver_stop();
    if (d) {
        if (d->timer_id >= 0) remove_timer(d->timer_id, wm);
        d->timer_id = -1;
        kmem_free(d->lan_address);
        kmem_free(d->other_addresses);
        d->lan_address = d->other_addresses = nullptr;
    }
    if (webserver_window == win) webserver_window = nullptr;
    return 1;
}

static uint32_t mix_channels(uint32_t a, uint32_t b, int wa, int wb) {
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        uint32_t ca = (a >> shift) & 0xFF, cb = (b >> shift) & 0xFF;
        out |= (((ca * (uint32_t)wa + cb * (uint32_t)wb) / 256) & 0xFF) << shift;
    }
    return out;
}

// Help, address and status when there is a LAN address; the network error otherwise. Returns
// the y below what it drew.
static int draw_address_block(wm_window* win, webserver_win_data* d, const char* port, window_manager* wm) {
    int m = wm->ui_space, W = win->xsize, t = char_height(wm), h = 0;
    if (!d->lan_address || strcmp(d->lan_address, "127.0.0.1") == 0) {
        wm->text_scale = 512;
        wm->draw_color = mix_channels(wm->color3, wm->red, 200, 56);
        const char* err = tr("ERROR:\nno network connection detected", "ОШИБКА:\nсетевое подключение не обнаружено");
        draw_string_wrap(err, m, m, W - 2 * m, nullptr, &h, 0, wm);
        return m + h;
    }
    draw_string_wrap(help_text(), m, m, W - 2 * m, nullptr, &h, 0, wm);
    int y = m + h;
    wm->text_scale = 512;
    wm->draw_color = mix_channels(wm->color3, wm->red, 200, 56);
    char url[LINE_CAP];
    snprintf(url, sizeof(url), "http://%s:%s", d->lan_address, port);
    if (string_width(url, wm) >= W) wm->text_scale = 256;
    draw_string(url, m, y, wm);
    y += t * wm->text_scale / 256;
    wm->text_scale = 256;
    const char* status = webserver_status.load();
    if (status) {
        y += t / 2;
        wm->draw_color = mix_channels(wm->color3, wm->blue, 200, 56);
        draw_string(tr("Status:", "Состояние:"), m, y, wm);
        y += t;
        draw_string(status, m, y, wm);
        y += t;
    }
    return y;
}

static int win_draw(wm_window* win, window_manager* wm) {
    webserver_win_data* d = data_of(win);
    wbd_lock(win);
    draw_frect(0, 0, win->xsize, win->ysize, win->color, wm);
    wm->draw_color = wm->color2;
    char port[16];
    snprintf(port, sizeof(port), "%d", WEBSERVER_PORT);
    int t = char_height(wm), m = wm->ui_space;
    int y = draw_address_block(win, d, port, wm);
    wm->text_scale = 256;
    wm->draw_color = mix_channels(wm->color2, win->color, 128, 128);
    draw_string(tr("Other possible addresses:", "Другие возможные адреса:"), m, y + t, wm);
    char line[LINE_CAP];
    snprintf(line, sizeof(line), "http://localhost:%s (%s)", port,
             tr("in browser on this device", "в браузере на этом устройстве"));
    draw_string(line, m, y + 2 * t, wm);
    int row = 3;
    for (const char* p = d->other_addresses; p && *p;) {
        size_t n = strcspn(p, " ");
        // The server listens on IPv4 only: an IPv6 address would show a dead link.
        if (n > 0 && !memchr(p, ':', n)) {
            snprintf(line, sizeof(line), "%.*s:%s", (int)n, p, port);
            draw_string(line, m, y + row++ * t, wm);
        }
        p += n;
        while (*p == ' ') p++;
    }
    wbd_draw(wm);
    wbd_unlock(wm);
    return 1;
}

int webserver_win_handler(wm_event* event, window_manager* wm) {
    wm_window* win = event->window;
    if (event->type == WM_EVT_GET_DATA_SIZE) return (int)sizeof(webserver_win_data);
    if (!data_of(win) && (event->type == WM_EVT_AFTER_CREATE || event->type == WM_EVT_DRAW))
        return widget_no_data(event, wm);
    switch (event->type) {
    case WM_EVT_AFTER_CREATE: return win_create(win, wm);
    case WM_EVT_BEFORE_CLOSE: return win_close(win, wm);
    case WM_EVT_DRAW:         return win_draw(win, wm);
    case WM_EVT_TOUCH_BEGIN:
    case WM_EVT_TOUCH_END:
    case WM_EVT_TOUCH_MOVE:   return 1;
    default:                  return 0;
    }
}

void webserver_redraw_timer(void*, wm_timer*, window_manager* wm) {
    if (webserver_window) draw_window(webserver_window, wm);
}

int webserver_close_handler(void*, wm_window*, window_manager* wm) {
    // The frame goes with the window: widget_close_framed removes it, then redraws the root.
    widget_close_framed(webserver_window, wm);
    return 0;
}

void webserver_open(window_manager* wm) {
    if (webserver_window) return;
    wm_window* frame = new_window_with_decorator(tr(title_en, title_ru), WIN_XSIZE, WIN_YSIZE, wm->dialog_color,
                                                 wm->root, webserver_win_handler,
                                                 DECOR_FLAG_FIXED | DECOR_FLAG_NO_BORDER | DECOR_FLAG_MAXIMIZED, wm);
    if (!frame) {
        klog_printf("webserver_open(): no memory for the server window\n");
        return;
    }
    show_window(frame);
    raise_window(frame);
    recalc_regions(wm);
    draw_window(wm->root, wm);
}
