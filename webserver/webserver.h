// webserver/webserver.h: the HTTP file server ("Wi-Fi Export/Import"): its window and the
// server thread that lists, sends, takes and removes files of the work folder. Request
// handling: webserver_request.h.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

struct window_manager;
struct wm_event;
struct wm_timer;
struct wm_window;

constexpr int WEBSERVER_PORT      = 8080;
// The minimum rate after the request head, for an upload body and any answer alike: a
// transfer is cut when any WEBSERVER_RATE_SPAN_MS pass in which it moved fewer than
// WEBSERVER_RATE_MIN_BYTES (an answer counted in bytes the client took). One client at a time
// is served: a slow but steady link completes, a trickle or a stopped client holds the others
// no longer than the span (a download's client, than its last step below). Over a sliding
// span, so no client banks time by letting its buffers fill first.
constexpr int WEBSERVER_RATE_SPAN_MS   = 5000;
constexpr int WEBSERVER_RATE_MIN_BYTES = 2500;
constexpr int WEBSERVER_RATE_SLOT_MS   = 500;  // the bytes moved are sampled once a slot
constexpr int WEBSERVER_RATE_SLOTS     = 16;   // ring of samples: the span and more
// Transfer waits wake this often to measure what the client took and to see the stop request.
constexpr int WEBSERVER_RATE_POLL_MS   = 250;
// A client's kernel shows what its reader took only in steps: it acknowledges what arrives
// until its receive buffer is full, and makes room again once the reader has taken a whole
// received block, up to that buffer (about 124 KB on Linux, over 6 s at 20 KB/s). So after a
// step, a download whose client shows nothing more is judged by the minimum rate only once
// the largest step it showed would have been taken at WEBSERVER_RATE_STEP_BPS, and after
// WEBSERVER_RATE_STEP_MAX_MS at the latest.
constexpr int WEBSERVER_RATE_STEP_BPS    = 8000;
constexpr int WEBSERVER_RATE_STEP_MAX_MS = 30000;

constexpr int WEBSERVER_ROOT_SIZE = 2048;
constexpr int WEBSERVER_TOKEN_LEN = 32;  // hex digits of the per-server form token

// Private data of the server window.
struct webserver_win_data {
    int32_t    timer_id;        // redraw timer; -1 once removed
    char*      lan_address;     // owned, or null
    char*      other_addresses; // owned: each address followed by one blank, or null
    wm_window* close_button;
};

// Shared with the server thread: three atomic words, and the root and token written before
// the thread starts and only read by it afterwards.
extern wm_window*                webserver_window;   // the open server window (UI thread only)
extern char                      webserver_root[WEBSERVER_ROOT_SIZE];  // ends with "/"
extern char                      webserver_token[WEBSERVER_TOKEN_LEN + 1];
extern std::atomic<const char*>  webserver_status;   // a constant text, or null
extern std::atomic<int32_t>      webserver_stop_request;
extern std::atomic<int32_t>      webserver_finished;

// Opens the server window (which starts the server) unless one is open.
void webserver_open(window_manager* wm);
int  webserver_win_handler(wm_event* event, window_manager* wm);
void webserver_redraw_timer(void* user_data, wm_timer* timer, window_manager* wm);
int  webserver_close_handler(void* user_data, wm_window* button, window_manager* wm);

// Starts the server thread on the folder root (a real path; "/" is appended when missing)
// with a fresh token; 0, or -1 with the status text set and logged.
int  webserver_start(const char* root);
// Asks the server thread to stop and waits up to 5 s for it; 0 once it ended, -1 when it
// still runs (it is never cancelled: every wait of it watches the stop request).
int  webserver_stop();
// The server thread's body.
void webserver_thread();
// True once the thread that is running should end (stop request, or a newer server started).
bool webserver_stopping();

// Writes the whole text to the socket; on a failure sets and logs "ERROR in write_line()".
// Always 0.
int  write_line(int sock, const char* text);
// Writes size bytes, continuing partial writes and waiting while the socket is full, within the
// minimum rate and watching the stop request; 0, or -1 (the status set and logged as
// write_line, or as the minimum rate when that ended the connection). A download cut for its
// rate has its connection shut, so every later read or write of it fails at once.
int  webserver_write(int sock, const void* data, size_t size);
// Reads up to size bytes of a request body, waiting while none are there, within the minimum
// rate and watching the stop request: the count read, 0 when the client closed, -1 failed, cut
// for its rate (logged, status set) or stopping.
ssize_t webserver_read(int sock, void* data, size_t size);
// Waits until the socket is readable (POLLIN) or writable (POLLOUT), at most timeout_ms, a
// second at a time, watching the stop request: 1 ready, 0 timed out or stopping, -1 failed.
int  webserver_wait(int sock, short events, int timeout_ms);

// The connection this thread serves starts its minimum-rate span now (at its start, and again
// once its request head is read).
void webserver_transfer_begin();
// True once the connection this thread serves was ended for falling below the minimum rate.
bool webserver_transfer_cut();
