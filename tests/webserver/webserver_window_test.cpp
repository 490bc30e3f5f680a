// tests/webserver/webserver_window_test.cpp: the "Wi-Fi Export/Import" window on the
// windowless device: one window at a time, the address or the network error drawn (saved as
// a picture), the server answering while it is open, and Close stopping it.
#include "base/kmem.h"
#include "base/kprofile.h"
#include "webserver_support.h"
#include "widgets/widget_support.h"
#include "wm/wm_decor.h"

static ::testing::Environment* const env =
    ::testing::AddGlobalTestEnvironment(new test_log_env("1:/webserver_window_log.txt"));

static int frames_of_server(window_manager* wm) {
    int n = 0;
    for (int i = 0; i < wm->root->children_count; i++) {
        wm_window* f = wm->root->children[i];
        if (f->handler == decorator_handler && f->children_count && f->children[0]->handler == webserver_win_handler) n++;
    }
    return n;
}

// Pixels of the window in colour c.
static int count_color(widget_run& r, wm_window* w, uint32_t c) {
    int n = 0;
    for (int y = 0; y < w->ysize; y++)
        for (int x = 0; x < w->xsize; x++) n += r.px(w, x, y) == c;
    return n;
}

static uint32_t mix(uint32_t a, uint32_t b) {
    uint32_t out = 0;
    for (int s = 0; s < 24; s += 8) out |= ((((a >> s) & 255) * 200 + ((b >> s) & 255) * 56) / 256) << s;
    return out;
}

static void use_address(const char* lan, const char* others) {
    webserver_win_data* d = (webserver_win_data*)webserver_window->data;
    kmem_free(d->lan_address);
    kmem_free(d->other_addresses);
    d->lan_address = lan ? kmem_strdup(lan) : nullptr;
    d->other_addresses = others ? kmem_strdup(others) : nullptr;
}

// Open covers the screen and starts the server; a second open adds nothing; the address (or,
// without a LAN address, the network error) is drawn at double size; Close stops the server.
TEST(webserver_window, shows_the_address_and_close_stops_the_server) {
    port_turn  turn;
    widget_run r(480, 320);
    r->dialog_color = 0x303038;
    r->red = 0xE04040;
    r->blue = 0x4060E0;
    webserver_open(r.get());
    ASSERT_NE(webserver_window, nullptr);
    wm_window* win = webserver_window;
    webserver_open(r.get());
    EXPECT_EQ(webserver_window, win);
    EXPECT_EQ(frames_of_server(r.get()), 1);
    ASSERT_TRUE(wait_for_server());
    EXPECT_EQ(curl(url("/")).code, 200) << "serves the work folder while open";
    EXPECT_STREQ(webserver_status.load(), "Working ...");

    uint32_t address_color = mix(r->color3, r->red), status_color = mix(r->color3, r->blue);
    use_address("192.168.1.20", "192.168.1.20 10.0.0.7 fe80::1");
    r.draw();
    EXPECT_EQ(win->xsize, 480) << "maximised over its parent";
    EXPECT_GT(count_color(r, win, address_color), 100);
    EXPECT_GT(count_color(r, win, status_color), 20) << "the status under the address";
    r.write_ppm("webserver_window.ppm");
    use_address(nullptr, "10.0.0.7");
    r.draw();
    EXPECT_GT(count_color(r, win, address_color), 100) << "the network error";
    EXPECT_EQ(count_color(r, win, status_color), 0) << "no status without an address";
    r.write_ppm("webserver_window_no_lan.ppm");
    use_address("127.0.0.1", nullptr);
    r.draw();
    EXPECT_EQ(count_color(r, win, status_color), 0) << "the loopback address is no LAN address";

    webserver_close_handler(nullptr, nullptr, r.get());
    EXPECT_EQ(webserver_window, nullptr);
    EXPECT_EQ(frames_of_server(r.get()), 0);
    EXPECT_EQ(webserver_finished.load(), 1) << "the thread ended before the window went";
    EXPECT_EQ(connect_server(), -1);
}

// With a language text holding "ru_" the title and the pages are Russian.
TEST(webserver_window, russian_by_the_language_text) {
    port_turn  turn;
    widget_run r(480, 320);
    test_use_profile("nowin 1\nlocale_lang ru_RU.UTF-8\n");
    klocale_init();
    webserver_open(r.get());
    ASSERT_NE(webserver_window, nullptr);
    EXPECT_STREQ(webserver_window->name, "Wi-Fi экспорт/импорт");
    ASSERT_TRUE(wait_for_server());
    http_answer page = curl(url("/"));
    EXPECT_NE(page.body.find("Файловое хранилище"), std::string::npos);
    EXPECT_STREQ(webserver_status.load(), "Работаю ...");
    webserver_close_handler(nullptr, nullptr, r.get());
    test_use_profile("nowin 1\n");
    klocale_init();
}
