// tests/widgets/widgets_x11_test.cpp: the widget kit end to end on a real X server (the test's
// own Xvfb at 1280 x 800, the SDL window as large): xdotool types into a text field, pastes
// what another X client holds on the clipboard, tabs on to the next field, drags a slider and
// double-clicks it for its number entry. What reaches the widgets is checked step by step,
// and the window as the X server shows it is saved as widgets_x11.png. Then the shortcuts
// editor captures a key held down long enough for the server to repeat it.
#include <X11/Xatom.h>

#include <atomic>
#include <memory>

#include "base/ktime.h"
#include "widgets/label.h"
#include "widgets/scrollbar.h"
#include "widgets/shortcuts.h"
#include "widgets/text.h"
#include "wm/wm_decor.h"
#include "wm/wm_event.h"
#include "wm/wm_keymap.h"
#include "wm/wm_layout.h"
#include "wm/wm_window.h"
#include "wm/x11_support.h"

namespace {

class widgets_x11_env : public xvfb_env {
public:
    widgets_x11_env() : xvfb_env("1:/widgets_x11_log.txt") { screen = "1280x800x24"; }
    void SetUp() override {
        unsetenv("SDL_VIDEODRIVER");
        xvfb_env::SetUp();
    }
};
const auto* env = ::testing::AddGlobalTestEnvironment(new widgets_x11_env);

constexpr int STEP_TIME_LIMIT_MS = 15000;

// Another X client that copied a text: it owns the CLIPBOARD selection and hands the text
// to whoever asks (as UTF8_STRING or STRING), on a connection and thread of its own.
struct clipboard_owner {
    std::string       text;
    std::atomic<bool> stop{false};
    std::atomic<bool> ready{false};
    std::atomic<bool> owned{false};
    std::atomic<int>  requests{0};
    std::thread       thread;

    explicit clipboard_owner(std::string t) : text(std::move(t)) {
        thread = std::thread([this] { run(); });
        wait_until([this] { return ready.load(); });
    }
    ~clipboard_owner() {
        stop = true;
        thread.join();
    }
    void answer(Display* d, const XSelectionRequestEvent& r, Atom targets, Atom utf8) {
        XSelectionEvent reply = {};
        reply.type = SelectionNotify;
        reply.display = d;
        reply.requestor = r.requestor;
        reply.selection = r.selection;
        reply.target = r.target;
        reply.time = r.time;
        Atom property = r.property != None ? r.property : r.target;
        if (r.target == targets) {
            Atom list[] = {targets, utf8, XA_STRING};
            XChangeProperty(d, r.requestor, property, XA_ATOM, 32, PropModeReplace, (unsigned char*)list, 3);
            reply.property = property;
        } else if (r.target == utf8 || r.target == XA_STRING) {
            XChangeProperty(d, r.requestor, property, r.target, 8, PropModeReplace,
                            (const unsigned char*)text.data(), (int)text.size());
            reply.property = property;
            requests++;
        }
        XSendEvent(d, r.requestor, False, 0, (XEvent*)&reply);
        XFlush(d);
    }
    void run() {
        Display* d = XOpenDisplay(nullptr);
        if (!d) {
            ready = true;
            return;
        }
        Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
        Atom targets = XInternAtom(d, "TARGETS", False);
        Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
        XSetSelectionOwner(d, clipboard, w, CurrentTime);
        XSync(d, False);
        owned = XGetSelectionOwner(d, clipboard) == w;
        ready = true;
        while (!stop) {
            while (XPending(d)) {
                XEvent e;
                XNextEvent(d, &e);
                if (e.type == SelectionRequest) answer(d, e.xselectionrequest, targets, utf8);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        XDestroyWindow(d, w);
        XCloseDisplay(d);
    }
};

// What the action handlers of the widgets saw.
struct action_log {
    std::vector<int> text_actions;    // text_get_last_action of the first field
    std::vector<int> slider_values;   // scrollbar_get_value at each slider action
};

int log_text_action(void* user_data, wm_window* win, window_manager*) {
    ((action_log*)user_data)->text_actions.push_back(text_get_last_action(win));
    return 0;
}

int log_slider_action(void* user_data, wm_window* win, window_manager*) {
    ((action_log*)user_data)->slider_values.push_back(scrollbar_get_value(win));
    return 0;
}

// The window manager on the X server's SDL window: a desktop with two text fields one under
// the other and a slider below them. The user's part runs xdotool on a thread while the
// main loop turns, as the program's own loop would.
struct x_run {
    std::unique_ptr<window_manager> wm = std::make_unique<window_manager>();
    int                             result = -1;
    wm_window*                      desktop = nullptr;
    wm_window*                      name = nullptr;
    wm_window*                      comment = nullptr;
    wm_window*                      slider = nullptr;
    action_log                      log;
    std::thread                     user;
    std::atomic<bool>               user_busy{false};
    std::vector<wm_event>           keys_seen;  // key events as they were dispatched

    x_run() {
        test_use_profile("softrender 1\nwidth 1280\nheight 800\ndoubleclick 400\n");
        result = wm_init("Widgets test", 1280, 800, 0, wm.get());
        if (result != 0) return;
        window_manager* w = wm.get();
        desktop = new_window("desktop", 0, 0, w->screen_xsize, w->screen_ysize, w->color1, nullptr, nullptr,
                             desktop_handler, w);
        int E = 4 * w->ui_space, x = 3 * E, width = w->screen_xsize / 2;
        name = new_window("name", x, 3 * E, width, w->text_ysize, w->text_background, desktop, text_handler, w);
        comment = new_window("comment", x, 4 * E + w->text_ysize, width, w->text_ysize, w->text_background, desktop,
                             text_handler, w);
        set_action_handler(name, log_text_action, &log, w);
        w->opt_scrollbar_flags = SCROLLBAR_FLAG_EXPANDED;
        slider = new_window("Volume", x, 6 * E + 2 * w->text_ysize, width, w->slider_ysize, w->scroll_background,
                            desktop, scrollbar_handler, w);
        scrollbar_set_parameters(slider, 128, 256, 1, 1, w);
        scrollbar_set_name(slider, "Volume", w);
        set_action_handler(slider, log_slider_action, &log, w);
        show_window(desktop);
        recalc_regions(w);
        draw_window(desktop, w);
    }
    ~x_run() {
        if (user.joinable()) user.join();
        if (result == 0) {
            remove_window(desktop, wm.get());
            wm_deinit(wm.get());
        }
        if (sdl_initialized) {
            SDL_Quit();
            sdl_initialized = 0;
        }
    }
    window_manager* get() { return wm.get(); }
    std::string     xid() { return std::to_string(sdl_window_xid(wm.get())); }

    // xdotool once for each argument list, on a thread, while the main loop turns; true when
    // it has finished and done() holds within the time limit.
    bool act(std::vector<std::vector<std::string>> runs, const std::function<bool()>& done) {
        if (user.joinable()) user.join();
        user_busy = true;
        user = std::thread([this, runs] {
            for (auto args : runs) {
                args.insert(args.begin(), "xdotool");
                EXPECT_EQ(run_tool(args), 0) << args[1];
            }
            user_busy = false;
        });
        window_manager* w = wm.get();
        return wait_until(
            [&] {
                wm_event e = {};
                event_loop_step(&e, w);
                if (e.type == WM_EVT_KEY_DOWN || e.type == WM_EVT_KEY_UP) keys_seen.push_back(e);
                wm_check_exit(w);
                return !user_busy && done();
            },
            STEP_TIME_LIMIT_MS);
    }
    // Keys to the window, which first gets the keyboard focus of the X server.
    bool keys(std::vector<std::string> words, const std::function<bool()>& done) {
        words.insert(words.begin(), "key");
        return act({{"windowfocus", "--sync", xid()}, words}, done);
    }
    bool type(const std::string& text, const std::function<bool()>& done) {
        return act({{"windowfocus", "--sync", xid()}, {"type", "--delay", "30", text}}, done);
    }
    // X window pixels of the point (dx, dy) inside window w.
    std::string px(const wm_window* w, int dx) {
        return std::to_string((w->screen_x + dx) * std::max(1, wm->screen_zoom));
    }
    std::string py(const wm_window* w, int dy) {
        return std::to_string((w->screen_y + dy) * std::max(1, wm->screen_zoom));
    }
    std::vector<std::string> move_to(const wm_window* w, int dx, int dy) {
        return {"mousemove", "--window", xid(), px(w, dx), py(w, dy)};
    }
};

std::string text_of(wm_window* field, window_manager* wm) {
    const char* t = text_get_text(field, wm);
    return t ? t : "<null>";
}

wm_window* value_popup(window_manager* wm) { return find_window_by_handler(scrollbar_value_dialog_handler, wm); }

}  // namespace

TEST(widgets_x11, type_paste_tab_drag_and_number_entry) {
    x_run r;
    ASSERT_EQ(r.result, 0);
    window_manager* wm = r.get();
    ASSERT_STREQ(SDL_GetCurrentVideoDriver(), "x11");
    ASSERT_EQ(wm->real_window_xsize, 1280);
    ASSERT_EQ(wm->real_window_ysize, 800);
    ASSERT_NE(sdl_window_xid(wm), 0u);
    scrollbar_data* sd = (scrollbar_data*)r.slider->data;

    // Typing into the first field, with Shift for the capital.
    ASSERT_TRUE(r.act({r.move_to(r.name, 10, r.name->ysize / 2), {"click", "1"}},
                      [&] { return wm->focus_window == r.name; }));
    ASSERT_TRUE(r.type("Bass 1", [&] { return text_of(r.name, wm) == "Bass 1"; })) << text_of(r.name, wm);

    // Ctrl+V inserts what the other client holds, at the cursor.
    {
        clipboard_owner owner(" (take 2)");
        ASSERT_TRUE(owner.owned);
        EXPECT_TRUE(r.keys({"ctrl+v"}, [&] { return text_of(r.name, wm) == "Bass 1 (take 2)"; }))
            << text_of(r.name, wm);
        EXPECT_GE(owner.requests, 1);
    }

    // Tab: the first field reports it and the next one below takes the keys.
    ASSERT_TRUE(r.keys({"Tab"}, [&] { return wm->focus_window == r.comment; }));
    EXPECT_EQ(r.log.text_actions, std::vector<int>{TEXT_ACTION_TAB});
    ASSERT_TRUE(r.type("mono, dry", [&] { return text_of(r.comment, wm) == "mono, dry"; })) << text_of(r.comment, wm);
    EXPECT_EQ(text_of(r.name, wm), "Bass 1 (take 2)");

    // A drag along the slider: the value follows the pointer's way over the track.
    ASSERT_TRUE(sd->arrow1 && sd->arrow1->visible) << "a long slider: no zoom popup";
    int x0 = r.slider->xsize / 4, y = r.slider->ysize / 2, dx = r.slider->xsize / 5;
    ASSERT_TRUE(r.act({r.move_to(r.slider, x0, y), {"mousedown", "1"}, r.move_to(r.slider, x0 + dx / 2, y),
                       r.move_to(r.slider, x0 + dx, y), {"mouseup", "1"}},
                      [&] { return !sd->pressed; }));
    int64_t want = (((int64_t)dx * 4096 / (sd->track - 1)) * 256 >> 12) + 128;
    EXPECT_EQ(scrollbar_get_value(r.slider), want);
    ASSERT_FALSE(r.log.slider_values.empty());
    EXPECT_EQ(r.log.slider_values.back(), want);
    EXPECT_EQ(wm->focus_window, r.comment) << "the slider gives the focus back";

    // A double click opens the number entry on the current value; a typed number and Enter set it.
    // The entry takes the focus when the second click's release has been handled, a turn
    // after it shows under load.
    r.act({r.move_to(r.slider, r.slider->xsize / 2, y), {"click", "--repeat", "2", "--delay", "60", "1"}}, [&] {
        wm_window* p = value_popup(wm);
        return p && p->visible && wm->focus_window == ((scrollbar_value_dialog*)p->data)->text;
    });
    wm_window* popup = value_popup(wm);
    ASSERT_NE(popup, nullptr) << "no number entry after a double click";
    scrollbar_value_dialog* v = (scrollbar_value_dialog*)popup->data;
    EXPECT_EQ(wm->focus_window, v->text);
    EXPECT_EQ(scrollbar_get_value(r.slider), want) << "a double click does not move the value";
    EXPECT_EQ(text_get_value(v->text, wm), want);
    ASSERT_TRUE(r.keys({"End", "BackSpace", "BackSpace", "BackSpace"}, [&] { return text_of(v->text, wm).empty(); }))
        << text_of(v->text, wm);
    ASSERT_TRUE(r.type("200", [&] { return text_of(v->text, wm) == "200"; }));
    ASSERT_TRUE(r.keys({"Return"}, [&] { return scrollbar_get_value(r.slider) == 200; }))
        << scrollbar_get_value(r.slider);
    EXPECT_EQ(r.log.slider_values.back(), 200);

    // The window as the X server shows it, the number entry still open.
    draw_window(wm->root, wm);
    r.act({{"sleep", "0.3"}}, [] { return true; });
    EXPECT_EQ(run_tool({"import", "-window", r.xid(), "widgets_x11.png"}), 0);

    ASSERT_TRUE(r.act({r.move_to(v->ok, v->ok->xsize / 2, v->ok->ysize / 2), {"click", "1"}},
                      [&] { return value_popup(wm) == nullptr; }));
    EXPECT_EQ(scrollbar_get_value(r.slider), 200);
    EXPECT_EQ(text_of(r.name, wm), "Bass 1 (take 2)");
    EXPECT_EQ(text_of(r.comment, wm), "mono, dry");
}

// The server repeats a held key's key-down; the editor still binds it once, at its release.
TEST(widgets_x11, shortcut_captured_from_a_held_key) {
    x_run r;
    ASSERT_EQ(r.result, 0);
    ASSERT_STREQ(SDL_GetCurrentVideoDriver(), "x11") << "the X server is there for the second window too";
    window_manager* wm = r.get();
    keymap_add_section(nullptr, "Main", "main", 0, wm);
    keymap_add_action(nullptr, 0, "Play", "play", 0, wm);
    keymap_add_action(nullptr, 0, "Stop", "stop", 1, wm);
    wm_window* frame = new_window_with_decorator("Shortcuts", wm->large_window_xsize, wm->large_window_ysize,
                                                 wm->dialog_color, r.desktop, shortcuts_handler, 0, wm);
    ASSERT_NE(frame, nullptr);
    shortcuts_data* d = (shortcuts_data*)frame->children[0]->data;
    show_window(frame);
    decorator_layout(frame);
    recalc_regions(wm);
    draw_window(wm->root, wm);
    wm_window* slot = d->bind_buttons[1];
    ASSERT_TRUE(r.act({r.move_to(slot, slot->xsize / 2, slot->ysize / 2), {"click", "1"}},
                      [&] { return d->capturing == 1; }));
    r.keys_seen.clear();
    ASSERT_TRUE(r.act({{"windowfocus", "--sync", r.xid()}, {"keydown", "ctrl+q"}, {"sleep", "1.5"}, {"keyup", "q"},
                       {"keyup", "ctrl"}},
                      [&] { return d->capturing == 0; }));
    int downs = 0;
    for (const wm_event& e : r.keys_seen) downs += e.type == WM_EVT_KEY_DOWN && e.key == 'q';
    EXPECT_GE(downs, 2) << "the server repeated the held key";
    const wm_keymap_binding* b = keymap_get_binding(nullptr, 0, 0, 1, wm);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->key, 'q');
    EXPECT_EQ(b->modifiers, WM_EVT_FLAG_CTRL);
    EXPECT_STREQ(d->captions[1], "Ctrl+Q");
}
