// modules/sampler/sampler_envelope_editor.h: the "Envelopes" page of the Sampler's editor:
// the left panel (vibrato and fade-out sliders, the envelope list, gain and velocity
// influence, the effect slot) and the right panel (the graph: points dragged with the
// pointer, fingers or keys, inserted and removed, sustain and loop set in a menu, zoom and
// scroll). Code: sampler_envelope_editor.cpp.
#pragma once
#include <cstdint>

#include "modules/sampler/sampler_data.h"

struct wm_event;
struct wm_window;
struct window_manager;
struct msynth_net;

struct envelope_editor_left_data {
    wm_window*    window;
    sampler_data* sampler;
    int32_t       module;
    msynth_net*   net;
    wm_window*    vibrato_type_slider;
    wm_window*    vibrato_attack_slider;
    wm_window*    vibrato_depth_slider;
    wm_window*    vibrato_rate_slider;
    wm_window*    fadeout_slider;
    wm_window*    env_list;
    wm_window*    gain_slider;
    wm_window*    velocity_slider;
    wm_window*    effect_slot;
    int32_t       needed_ysize;
    wm_window*    right;  // the right panel, whose current envelope the sliders edit (set by the editor)
};

struct envelope_editor_right_data {
    wm_window*    window;
    uint8_t       fit;
    sampler_data* sampler;
    int32_t       module;
    msynth_net*   net;
    int32_t       graph_y, graph_ysize;
    int32_t       current;
    int32_t       selected[SAMPLER_ENVELOPES];
    int32_t       drag;  // 0 none, 1 a point, 2 the view, 3 a press below the graph
    uint8_t       delete_zone;
    int32_t       drag_point_x, drag_point_y;
    int32_t       press_x, press_y, press_centre;
    int32_t       zoom;
    int32_t       centre;
    int32_t       scale, origin;
    wm_window*    on_off_button;
    wm_window*    menu_button;
    wm_window*    add_point_button;
    wm_window*    remove_point_button;
    wm_window*    next_point_button;
    wm_window*    prev_point_button;
    wm_window*    zoom_in_button;
    wm_window*    zoom_out_button;
    wm_window*    scroll;
    wm_window*    move_buttons[4];  // right, left, up, down
    uint8_t       finger0_down, finger1_down, gesture_active;
    int32_t       gesture_zoom, gesture_distance, gesture_centre, gesture_mid_x, gesture_mid_y;
    int32_t       finger0_x, finger0_y, finger1_x, finger1_y;
    wm_window*    left;  // the left panel, redrawn with the graph (set by the editor)
};

int envelope_editor_left_handler(wm_event* evt, window_manager* wm);
int envelope_editor_right_handler(wm_event* evt, window_manager* wm);

int envelope_editor_ctl_handler(void* user_data, wm_window* win, window_manager* wm);
int envelope_editor_list_handler(void* user_data, wm_window* win, window_manager* wm);
int envelope_editor_effect_slot_handler(void* user_data, wm_window* win, window_manager* wm);
int sample_editor_enable_handler(void* user_data, wm_window* win, window_manager* wm);
int envelope_editor_menu_button_handler(void* user_data, wm_window* win, window_manager* wm);
int sample_editor_new_point_handler(void* user_data, wm_window* win, window_manager* wm);
int sample_editor_remove_point_handler(void* user_data, wm_window* win, window_manager* wm);
int envelope_editor_next_point_handler(void* user_data, wm_window* win, window_manager* wm);
int envelope_editor_prev_point_handler(void* user_data, wm_window* win, window_manager* wm);
int envelope_editor_zoom_in_handler(void* user_data, wm_window* win, window_manager* wm);
int envelope_editor_zoom_out_handler(void* user_data, wm_window* win, window_manager* wm);
int envelope_editor_scroll_handler(void* user_data, wm_window* win, window_manager* wm);
int envelope_editor_move_button_handler(void* user_data, wm_window* win, window_manager* wm);

// The context menu at a screen position.
void envelope_editor_menu(int x, int y, envelope_editor_right_data* r, window_manager* wm);
// Called with the module's mutex held; both release it and redraw the graph.
void envelope_insert_point(envelope_editor_right_data* r, window_manager* wm);
void envelope_remove_point(envelope_editor_right_data* r, window_manager* wm);
// Draws the envelope (hx = -1) or returns the point under (hx, hy), -1 for none.
int  envelope_draw_curve(const sampler_envelope* env, int selected, int top, int height, uint32_t color,
                         int hx, int hy, int zoom, int centre, int width, uint32_t window_color,
                         window_manager* wm);
// Follows two fingers: the pinch's zoom and view.
void envelope_editor_gesture(const wm_event* evt, envelope_editor_right_data* r);
// "Volume", "Panning", "Pitch", "Eff.ctl1".. (short) or "Effect controller1".. (long); null beyond 6.
const char* envelope_get_name(int index, bool short_name);
