// app/windows/midi_selector.cpp: the MIDI port selector (device or option, and channel, each from a
// popup menu) and the MIDI event selector (one message and its response mode, learnt from
// the next incoming MIDI event). Declarations: midi_selector.h.
//
// Learning: "MIDI" -> learn_count 0, learn 4, 20 ms timer -> the render captures up to four
// decoded messages (engine/brenix_midi_in.cpp) -> the second tick that sees any stops the
// capture, so the four messages of an NRPN or RPN have 20 ms to arrive -> action handler.
#include "app/windows/midi_selector.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "app/brenix_main.h"
#include "app/brenix_text.h"
#include "base/kmem.h"
#include "sound/kalmir_midi.h"
#include "widgets/button.h"
#include "widgets/dialog.h"
#include "widgets/dialog_item.h"
#include "widgets/popup.h"
#include "widgets/widget.h"
#include "widgets/wm_string.h"
#include "wm/wm_draw.h"
#include "wm/wm_event.h"
#include "wm/wm_font.h"
#include "wm/wm_layout.h"
#include "wm/wm_window.h"

constexpr int MODE_ICON = 40;       // icons 40..45 of the atlas show the modes
// Period of the learn timer.
constexpr int LEARN_PERIOD_MS = 20;
// Opacity of the overlay on the pressed part; drawing opacity is set back to 255 after it.
constexpr int PRESSED_OPACITY = 40;
// Largest event number the edit dialog allows; edit_handler clamps to it.
constexpr int MAX_PARAMETER = 16383;

// Selectors without an action handler skip the call.
static void run_action(wm_window* win, window_manager* wm) {
    if (win->action_handler) win->action_handler(win->action_user_data, win, wm);
}

// Returns null if allocation fails; callers then store null or skip the text.
static char* copy_text(const char* text, const char* who) {
    size_t n = strlen(text) + 1;
    char* s = (char*)kmem_new(n, who);
    if (s) memcpy(s, text, n);
    return s;
}

// [SECTION] Port selector

static midi_selector_data* port_of(wm_window* win) {
    // Null unless win is a port selector, so every setter and getter below ignores other windows.
    return win && win->handler == midi_selector_handler ? (midi_selector_data*)win->data : nullptr;
}

// The channel part is as wide as its header string and, unless NO_ANY hides the any-channel entry,
// that entry's string, plus 2 pixels, but at least control_size.
static void channel_part_width(midi_selector_data* d, window_manager* wm) {
    int font = d->win->font;
    int w = font_string_width(brenix_get_string(25), font, wm);
    if (!(d->flags & MIDI_SEL_NO_ANY)) w = std::max(w, font_string_width(brenix_get_string(24), font, wm));
    d->ch_xsize = std::max(w + 2, (int)wm->control_size);
}

// Two text lines plus 2 pixels, but at least item_button_ysize.
int midi_selector_ysize(window_manager* wm) {
    return std::max((int)wm->item_button_ysize, 2 * font_char_height(wm->default_font, wm) + 2);
}

static int port_create(wm_window* win, midi_selector_data* d, window_manager* wm) {
    d->win = win;
    d->main_win = (wm_window*)win->host;
    d->md = check_brenix_win(d->main_win, "midi_selector_handler");
    d->option = 0;
    d->channel = 0;
    // Defaults: option 0, the first channel, devices that can be read or written, and no
    // any-channel entry.
    d->device_filter = KALMIR_MIDI_DEVICES_READABLE | KALMIR_MIDI_DEVICES_WRITABLE;
    d->flags = MIDI_SEL_NO_ANY;
    // The font is set before the channel width is measured with it.
    win->font = wm->default_font;
    channel_part_width(d, wm);
    return 1;
}

// Frees the port name, each option and then the array, and resets the count to zero.
static void port_close(midi_selector_data* d) {
    kmem_free(d->port_name);
    d->port_name = nullptr;
    for (uint32_t i = 0; i < d->options_count; i++) kmem_free(d->options[i]);
    kmem_free(d->options);
    d->options = nullptr;
    d->options_count = 0;
}

static const char* port_value(const midi_selector_data* d) {
    // An option index out of range shows an empty value. In port mode, a missing name shows the
    // string of the device menu's first entry.
    if (d->flags & MIDI_SEL_OPTION_MODE)
        return d->option >= 0 && (uint32_t)d->option < d->options_count ? d->options[d->option] : "";
    return d->port_name ? d->port_name : brenix_get_string(23);
}

static int port_draw(wm_window* win, midi_selector_data* d, window_manager* wm) {
    int xs = win->xsize, ys = win->ysize;
    // ch_x, the channel part's left edge, is recomputed on every draw from the current width.
    d->ch_x = xs - d->ch_xsize;
    wbd_lock(win);
    int h = char_height(wm);
    draw_frect(0, 0, xs, ys, win->color, wm);
    wm->draw_color = wm->color3;
    // The top half shows the selector's name and the bottom half its value; each is cut to end 4
    // pixels before the channel part.
    draw_string_limited(win->name ? win->name : "", 2, ys / 2 - h, d->ch_x - 4, wm);
    wm->draw_color = wm->color2;
    draw_string_limited(port_value(d), 2, ys / 2, d->ch_x - 4, wm);
    draw_frect(d->ch_x, 0, d->ch_xsize, ys, wm->button_color, wm);
    draw_hgradient(d->ch_x, 0, std::max(1, wm->ppi_4px), ys, wm->color0, 64, 0, wm);
    wm->draw_color = wm->color3;
    draw_string(brenix_get_string(25), d->ch_x + 2, ys / 2 - h, wm);
    char ch[16];
    // Channel -1 shows the any-channel string; other channels are shown one-based, so 0 shows "1".
    if (d->channel < 0) snprintf(ch, sizeof(ch), "%s", brenix_get_string(24));
    else snprintf(ch, sizeof(ch), "%d", d->channel + 1);
    draw_string(ch, d->ch_x + 2, ys / 2, wm);
    if (d->pressed) {
        wm->draw_opacity = PRESSED_OPACITY;
        if (d->pressed == 1) draw_frect(0, 0, d->ch_x, ys, wm->color3, wm);
        else draw_frect(d->ch_x, 0, d->ch_xsize, ys, wm->color3, wm);
        wm->draw_opacity = 255;
    }
    wbd_draw(wm);
    wbd_unlock(wm);
    return 1;
}

// The device menu: "None" and the devices the filter lets through.
static void choose_device(wm_window* win, midi_selector_data* d, window_manager* wm) {
    brenix_engine* e = d->md ? d->md->engine : nullptr;
    kalmir_midi_client* c = e && e->net ? e->net->midi_client : nullptr;
    char** list = nullptr;
    int n = c ? kalmir_midi_client_get_devices(c, &list, d->device_filter) : 0;
    // One extra byte per entry, for a newline or the final terminator.
    size_t size = strlen(brenix_get_string(23)) + 1;
    for (int i = 0; i < n; i++) size += strlen(list[i]) + 1;
    char* menu = (char*)kmem_new(size, "midi_selector_handler");
    uint16_t id = win->id;
    if (menu) {
        strcpy(menu, brenix_get_string(23));
        for (int i = 0; i < n; i++) {
            strcat(menu, "\n");
            strcat(menu, list[i]);
        }
        // Entry 0 is the first string and entries 1..n are the devices, so r maps to list[r - 1].
        int r = popup_menu_with_selection(brenix_get_string(19), menu, win->screen_x, win->screen_y, wm->menu_color,
                                          -1, wm);
        // The window is checked by id because it may have been closed while the popup was open.
        if (r >= 0 && r <= n && is_same_window(win, id)) {
            // The name is copied, so the device list below can be freed in every case.
            midi_selector_set_port_name(win, r == 0 ? nullptr : list[r - 1]);
            run_action(win, wm);
        }
        kmem_free(menu);
    }
    // Freed even when the menu could not be allocated.
    for (int i = 0; i < n; i++) kmem_free(list[i]);
    kmem_free(list);
}

static void choose_channel(wm_window* win, midi_selector_data* d, window_manager* wm) {
    char menu[256];
    // Entries 0..15 pick channels 0..15. Entry 16, present only without NO_ANY, picks any channel
    // (-1). Other results change nothing and run no action.
    snprintf(menu, sizeof(menu), "%s%s%s", brenix_get_string(21), d->flags & MIDI_SEL_NO_ANY ? "" : "\n",
             d->flags & MIDI_SEL_NO_ANY ? "" : brenix_get_string(24));
    uint16_t id = win->id;
    int r = popup_menu_with_selection(brenix_get_string(20), menu, win->screen_x + win->xsize - d->ch_xsize, win->screen_y,
                                      wm->menu_color, -1, wm);
    if (r < 0 || !is_same_window(win, id)) return;
    if (r < 16) d->channel = r;
    else if (r == 16 && !(d->flags & MIDI_SEL_NO_ANY)) d->channel = -1;
    else return;
    run_action(win, wm);
}

static int part_at(const wm_event* e, const midi_selector_data* d) {
    // Returns 2 for the channel part, the last ch_xsize pixels, and 1 for the rest. With xsize 200
    // and ch_xsize 40, x offsets of 160 and more give 2.
    return e->x - d->win->screen_x >= d->win->xsize - d->ch_xsize ? 2 : 1;
}

static int port_release(wm_window* win, midi_selector_data* d, wm_event* e, window_manager* wm) {
    // Only a left-button release after a press acts, and the part is taken from where the button
    // is released.
    if (e->key != MOUSE_BUTTON_LEFT || !d->pressed) return 1;
    int part = part_at(e, d);
    uint16_t id = win->id;
    if (part == 1 && (d->flags & MIDI_SEL_OPTION_MODE)) {
        // In option mode a click moves to the next option, wrapping to 0 after the last; an
        // out-of-range option also goes to 0.
        d->option = d->option + 1 >= (int)d->options_count ? 0 : d->option + 1;
        run_action(win, wm);
    } else if (part == 1) {
        choose_device(win, d, wm);
    } else {
        choose_channel(win, d, wm);
    }
    // The menus can close the window, so d is touched only if the id still matches.
    if (!is_same_window(win, id)) return 1;
    d->pressed = 0;
    draw_window(win, wm);
    return 1;
}

int midi_selector_handler(wm_event* event, window_manager* wm) {
    if (event->type == WM_EVT_GET_DATA_SIZE) return sizeof(midi_selector_data);
    wm_window* win = event->window;
    midi_selector_data* d = (midi_selector_data*)win->data;
    if (!d) return widget_no_data(event, wm);
    switch (event->type) {
    case WM_EVT_AFTER_CREATE: return port_create(win, d, wm);
    case WM_EVT_BEFORE_CLOSE: port_close(d); return 1;
    case WM_EVT_DRAW:         return port_draw(win, d, wm);
    case WM_EVT_UNFOCUS:
        // Losing focus drops the pressed look.
        d->pressed = 0;
        draw_window(win, wm);
        return 1;
    case WM_EVT_MOUSE_DOWN:
    case WM_EVT_MOUSE_MOVE:
        // While the left button is held, pressed follows the part under the pointer, and the
        // window is redrawn only when the part changes.
        if (event->key & MOUSE_BUTTON_LEFT) {
            int part = part_at(event, d);
            if (part != d->pressed) {
                d->pressed = part;
                draw_window(win, wm);
            }
        }
        return 1;
    case WM_EVT_MOUSE_UP:     return port_release(win, d, event, wm);
    case WM_EVT_FOCUS:
    case WM_EVT_TOUCH_BEGIN:
    case WM_EVT_TOUCH_END:
    // Touch events are taken but do nothing here.
    case WM_EVT_TOUCH_MOVE:   return 1;
    default:                  return 0;
    }
}

void midi_selector_set_port_name(wm_window* win, const char* name) {
    midi_selector_data* d = port_of(win);
    if (!d) return;
    kmem_free(d->port_name);
    // A null name or a failed copy leaves no name, which is shown as the device menu's first
    // entry.
    d->port_name = name ? copy_text(name, "midi_selector_set_port_name") : nullptr;
}

const char* midi_selector_get_port_name(wm_window* win) {
    midi_selector_data* d = port_of(win);
    return d ? d->port_name : nullptr;
}

void midi_selector_set_channel(wm_window* win, int channel) {
    // Negative values become -1, meaning any channel; larger values stop at 15, so 20 gives 15.
    if (midi_selector_data* d = port_of(win)) d->channel = channel < 0 ? -1 : std::min(channel, 15);
}

int midi_selector_get_channel(wm_window* win) {
    midi_selector_data* d = port_of(win);
    // Returns 0 for a window that is not a port selector.
    return d ? d->channel : 0;
}

void midi_selector_add_option(wm_window* win, const char* text) {
    midi_selector_data* d = port_of(win);
    if (!d || !text) return;
    // Capacity is the count rounded up to a multiple of 8, so the array grows by 8 slots when the
    // count is 0, 8, 16 and so on. If growing fails, the option is not added.
    if (d->options_count % 8 == 0) {
        uint64_t size = (d->options_count + 8) * sizeof(char*);
        char** grown = d->options ? (char**)kmem_resize(d->options, size) : (char**)kmem_new(size, "midi_selector_add_option");
        if (!grown) return;
        d->options = grown;
    }
    char* s = copy_text(text, "midi_selector_add_option");
    // A failed copy leaves the count unchanged.
    if (s) d->options[d->options_count++] = s;
}

void midi_selector_set_option(wm_window* win, int index) {
    // Not range-checked here; port_value shows an out-of-range option as empty.
    if (midi_selector_data* d = port_of(win)) d->option = index;
}

int midi_selector_get_option(wm_window* win) {
    midi_selector_data* d = port_of(win);
    return d ? d->option : -1;
}

void midi_selector_set_device_filter(wm_window* win, uint32_t flags) {
    if (midi_selector_data* d = port_of(win)) d->device_filter = flags;
}

void midi_selector_set_flags(wm_window* win, uint32_t flags) {
    midi_selector_data* d = port_of(win);
    if (!d) return;
    d->flags = flags;
    // The channel width depends on MIDI_SEL_NO_ANY, so it is measured again.
    channel_part_width(d, win->wm);
}

uint32_t midi_selector_get_flags(wm_window* win) {
    midi_selector_data* d = port_of(win);
    return d ? d->flags : 0;
}

// [SECTION] Event selector

static midi_evt_selector_data* evt_of(wm_window* win) {
    // Null unless win is an event selector.
    return win && win->handler == midi_evt_selector_handler ? (midi_evt_selector_data*)win->data : nullptr;
}

static brenix_midi_kbd* kbd_of(midi_evt_selector_data* d) {
    return d->md && d->md->engine ? d->md->engine->midi_kbd : nullptr;
}

static void set_learn(brenix_midi_kbd* k, int32_t state) {
    // A release store, so the learn_count reset made just before it is visible to a thread that
    // reads learn with acquire ordering.
    std::atomic_ref<int32_t>(k->learn).store(state, std::memory_order_release);
}

static void stop_learning(midi_evt_selector_data* d, window_manager* wm) {
    // No timer means no learning is running.
    if (d->learn_timer < 0) return;
    remove_timer(d->learn_timer, wm);
    d->learn_timer = -1;
    if (brenix_midi_kbd* k = kbd_of(d)) set_learn(k, 0);
}

// Indexed by event type; type 0 means no event. The last two formats use only the channel, and
// snprintf ignores the extra number.
static const char* const event_formats[] = {"...", "%d:Note%d", "%d:KeyPressure%d", "%d:CC%d", "%d:NRPN%d",
                                            "%d:RPN%d", "%d:Prog%d", "%d:Pressure", "%d:Pitch"};

void midi_evt_sel_refresh(midi_evt_selector_data* d) {
    if (!d || !d->midi) return;
    window_manager* wm = d->win->wm;
    const brenix_midi_event& e = d->event;
    // While learning, the button shows a fixed string in the selection colour. Otherwise it shows
    // the event: type 3 on channel 0 with number 7 gives "1:CC7". Types outside 0..8 show "...".
    if (d->learn_timer >= 0) {
        button_set_text(d->midi, brenix_get_string(67));
        d->midi->color = wm->selection_color;
    } else {
        int t = e.type >= 0 && e.type <= 8 ? e.type : 0;
        snprintf(d->caption, sizeof(d->caption), event_formats[t], e.channel + 1, e.num);
        button_set_text(d->midi, d->caption);
        d->midi->color = wm->button_color;
    }
    // The icon is MODE_ICON + mode, so each mode has its own icon.
    change_button_icon(d->mode_button, MODE_ICON + d->mode, d->main_win);
    draw_window(d->midi, wm);
    draw_window(d->mode_button, wm);
}

// The captured message: the first one, but an NRPN or RPN among the first four wins.
static brenix_midi_event learnt_event(const brenix_midi_kbd* k, uint32_t count) {
    // count can exceed the number of stored slots, so only the stored ones are searched.
    // learn_tick calls this only when count is at least 1.
    uint32_t n = std::min<uint32_t>(count, BRENIX_MIDI_LEARN_EVENTS);
    brenix_midi_event ev = k->learn_events[0];
    for (uint32_t i = 0; i < n; i++) {
        int t = k->learn_events[i].type;
        if (t == MSYNTH_MIDI_NRPN || t == MSYNTH_MIDI_RPN) {
            ev = k->learn_events[i];
            break;
        }
    }
    // No type, or a type past program change, gets num 0.
    if (ev.type < MSYNTH_MIDI_NOTE || ev.type > MSYNTH_MIDI_PROGRAM_CHANGE) ev.num = 0;
    return ev;
}

static void learn_tick(void* user_data, wm_timer*, window_manager* wm) {
    midi_evt_selector_data* d = (midi_evt_selector_data*)user_data;
    brenix_midi_kbd* k = kbd_of(d);
    if (!k) return;
    // An acquire load, so events published before a release store of the count are visible here.
    uint32_t count = std::atomic_ref<uint32_t>(k->learn_count).load(std::memory_order_acquire);
    // Ticks with nothing captured are not counted. The first tick that sees events only counts;
    // the second ends learning.
    if (count == 0 || ++d->learn_ticks < 2) return;
    // Learning is switched off before the captured events are read.
    set_learn(k, 0);
    d->event = learnt_event(k, count);
    remove_timer(d->learn_timer, wm);
    d->learn_timer = -1;
    midi_evt_sel_refresh(d);
    // The owner's action handler receives the new event; ctl_props stores the MIDI map from it.
    run_action(d->win, wm);
}

int midi_evt_sel_learn_handler(void* user_data, wm_window*, window_manager* wm) {
    midi_evt_selector_data* d = (midi_evt_selector_data*)user_data;
    brenix_midi_kbd* k = kbd_of(d);
    if (!k) return 0;
    // The button toggles: it starts learning when idle and stops it otherwise.
    if (d->learn_timer < 0) {
        d->learn_ticks = 0;
        d->learn_timer = add_timer(learn_tick, d, LEARN_PERIOD_MS, wm);
        // If no timer could be added, learning does not start and the normal caption stays.
        if (d->learn_timer >= 0) {
            // The count is cleared before set_learn publishes state 4.
            std::atomic_ref<uint32_t>(k->learn_count).store(0, std::memory_order_relaxed);
            set_learn(k, 4);
        }
    } else {
        stop_learning(d, wm);
    }
    midi_evt_sel_refresh(d);
    return 0;
}

static int mode_handler(void* user_data, wm_window*, window_manager* wm) {
    midi_evt_selector_data* d = (midi_evt_selector_data*)user_data;
    // Steps through MIDI_EVT_MODES, wrapping to 0.
    d->mode = (d->mode + 1) % MIDI_EVT_MODES;
    midi_evt_sel_refresh(d);
    run_action(d->win, wm);
    return 0;
}

static int clear_handler(void* user_data, wm_window*, window_manager* wm) {
    midi_evt_selector_data* d = (midi_evt_selector_data*)user_data;
    if (!kbd_of(d)) return 0;
    stop_learning(d, wm);
    // A zeroed event has type 0 and is shown as "...".
    d->event = brenix_midi_event{};
    d->mode = 0;
    midi_evt_sel_refresh(d);
    run_action(d->win, wm);
    return 0;
}

// The channel the dialog starts with: the event's, or for no event the selected module's MIDI-in channel.
static int preset_channel(const midi_evt_selector_data* d) {
    if (d->event.type != 0) return d->event.channel;
    brenix_engine* e = d->md ? d->md->engine : nullptr;
    msynth_module* m = e ? msynth_get_module((uint32_t)e->sels, e->net) : nullptr;
    // Bits 1..5 of midi_in_flags hold channel + 1, with 0 meaning none; 0x0A gives 5, so channel
    // 4. With none, the event's own channel is used.
    int ch = m ? (int)((m->midi_in_flags >> 1) & 31) - 1 : -1;
    return ch >= 0 ? ch : d->event.channel;
}

static int edit_handler(void* user_data, wm_window*, window_manager* wm) {
    midi_evt_selector_data* d = (midi_evt_selector_data*)user_data;
    wm_window* win = d->win;
    uint16_t id = win->id;
    // The channel slider runs 1..16, one-based. The type popup index is type - 1, so no event
    // gives -1. The number runs 0..MAX_PARAMETER.
    dialog_item items[] = {
        {DIALOG_ITEM_SLIDER, 1, 16, preset_channel(d) + 1, 1, (char*)brenix_get_string(20), nullptr, 0, 0, nullptr},
        {DIALOG_ITEM_POPUP, 0, 7, d->event.type - 1, 0, (char*)brenix_get_string(341),
         "Note\nKey pressure\nControl change\nNRPN\nRPN\nProgram change\nChannel pressure\nPitch bend", 0, 0, nullptr},
        {DIALOG_ITEM_LABEL, 0, 0, 0, 0, (char*)brenix_get_string(342), nullptr, 0, 0, nullptr},
        {DIALOG_ITEM_NUM, 0, MAX_PARAMETER, d->event.num, 0, nullptr, nullptr, 0, 0, nullptr},
        {},
    };
    // The item table is handed over through opt_dialog_items just before dialog is called.
    wm->opt_dialog_items = items;
    int r = dialog(brenix_get_string(340), nullptr, wm_get_string(1), wm);
    // Any result other than 0, or a closed selector window, leaves the event unchanged.
    if (r != 0 || !is_same_window(win, id)) return 0;
    brenix_midi_event e = d->event;
    // If no popup entry is chosen, the old type stays.
    if (items[1].value >= 0 && items[1].value <= 7) e.type = items[1].value + 1;
    e.num = std::clamp(items[3].value, 0, MAX_PARAMETER);
    e.channel = std::clamp(items[0].value - 1, 0, 15);
    // When nothing changed, there is no refresh and no action.
    if (e.type == d->event.type && e.num == d->event.num && e.channel == d->event.channel) return 0;
    d->event = e;
    midi_evt_sel_refresh(d);
    run_action(win, wm);
    return 0;
}

static wm_window* evt_button(const char* name, int from_right, wm_window* win, midi_evt_selector_data* d,
                             wm_action_handler action, window_manager* wm) {
    int S = wm->control_size;
    wm->opt_button_flags = BUTTON_FLAG_NO_FRAME;
    wm_window* b = new_window(name, 0, 0, S, win->ysize, wm->button_color, win, d->main_win, button_handler, wm);
    if (!b) return nullptr;
    // Slot k from the right spans 100% - (k + 1)S to 100% - kS, and -1 fills from 0 to 100% - 3S.
    // With S 20 and width 200: edit 180..200, clear 160..180, mode 140..160, MIDI 0..140.
    if (from_right >= 0) {
        set_window_controller(b, 0, wm, WCTL_PERCENT, 100, WCTL_SUB, (from_right + 1) * S, WCTL_END);
        set_window_controller(b, 2, wm, WCTL_PERCENT, 100, WCTL_SUB, from_right * S, WCTL_END);
    } else {
        set_window_controller(b, 0, wm, 0, WCTL_END);
        set_window_controller(b, 2, wm, WCTL_PERCENT, 100, WCTL_SUB, 3 * S, WCTL_END);
    }
    // Every button takes the selector's full height.
    set_window_controller(b, 1, wm, 0, WCTL_END);
    set_window_controller(b, 3, wm, WCTL_PERCENT, 100, WCTL_END);
    set_action_handler(b, action, d, wm);
    return b;
}

static int evt_create(wm_window* win, midi_evt_selector_data* d, window_manager* wm) {
    d->win = win;
    d->main_win = (wm_window*)win->host;
    d->md = check_brenix_win(d->main_win, "midi_evt_selector_handler");
    d->learn_timer = -1;
    d->edit = evt_button(wm_get_string(16), 0, win, d, edit_handler, wm);
    d->clear = evt_button("x", 1, win, d, clear_handler, wm);
    // The mode icon is set just before the mode button is created.
    set_button_icon(MODE_ICON, d->main_win);
    d->mode_button = evt_button("Mode", 2, win, d, mode_handler, wm);
    d->midi = evt_button("MIDI", -1, win, d, midi_evt_sel_learn_handler, wm);
    // Gives the buttons their caption and icon from the current event and mode.
    midi_evt_sel_refresh(d);
    return 1;
}

int midi_evt_selector_handler(wm_event* event, window_manager* wm) {
    if (event->type == WM_EVT_GET_DATA_SIZE) return sizeof(midi_evt_selector_data);
    wm_window* win = event->window;
    midi_evt_selector_data* d = (midi_evt_selector_data*)win->data;
    if (!d) return widget_no_data(event, wm);
    switch (event->type) {
    case WM_EVT_AFTER_CREATE: return evt_create(win, d, wm);
    // Stopping learning on close removes the timer that holds d, and clears the learn state.
    case WM_EVT_BEFORE_CLOSE: stop_learning(d, wm); return 1;
    default:                  return 0;
    }
}

void midi_evt_selector_get(wm_window* win, brenix_midi_event* event, int* mode) {
    midi_evt_selector_data* d = evt_of(win);
    // A window that is not an event selector gives an empty event and mode 0; either output
    // pointer may be null.
    if (event) *event = d ? d->event : brenix_midi_event{};
    if (mode) *mode = d ? d->mode : 0;
}

void midi_evt_selector_set(wm_window* win, const brenix_midi_event* event, int mode) {
    midi_evt_selector_data* d = evt_of(win);
    if (!d) return;
    // A null event keeps the current one; the mode is clamped to the valid modes.
    if (event) d->event = *event;
    d->mode = std::clamp(mode, 0, MIDI_EVT_MODES - 1);
    midi_evt_sel_refresh(d);
}
