// app/net/visualizer_dialog.h: the visualisation word of a module (how the net view draws its
// box: background, shadow, level and peak meters, oscilloscope) and the dialog that edits
// it, for one module, all modules, or the default word of new modules. Code:
// visualizer_dialog.cpp.
#pragma once
#include <cstdint>

struct wm_window;
struct window_manager;

// Fields of the visualisation word.
constexpr uint32_t VIS_LEVEL_MASK        = 0x1F;        // 0 off, 1 mono, 2 stereo, 3 colour, 4 glow
constexpr uint32_t VIS_LEVEL_VERTICAL    = 1u << 5;
constexpr uint32_t VIS_LEVEL_LOG         = 1u << 6;
constexpr uint32_t VIS_PEAK              = 1u << 7;
constexpr int      VIS_SCOPE_SHIFT       = 8;           // 5 bits: 0 off .. 7 XY
constexpr int      VIS_SCOPE_MS_SHIFT    = 16;          // 8 bits: 1..50 ms
constexpr int      VIS_BG_SHIFT          = 24;          // 2 bits: 3 - choice
constexpr int      VIS_SHADOW_SHIFT      = 26;          // 2 bits
constexpr int      VIS_BG_OPTIONS_SHIFT  = 28;          // 2 bits
constexpr uint32_t VIS_PEAK_LEVEL_ONLY   = 1u << 30;
constexpr uint32_t VIS_LEVEL_RMS         = 1u << 31;
constexpr uint32_t VIS_DEFAULT           = 0xC0101;     // "visualizer_pars" default

// The eleven rows of the dialog as they show a word, and the word they compose.
struct visualizer_choices {
    int32_t shadow;       // 0..3
    int32_t background;   // 0 off .. 3 normal
    int32_t bg_options;   // 0..3
    int32_t level;        // 0..4 (bits 0-4 as stored)
    int32_t orientation;  // 0, 1
    int32_t level_scale;  // 0 linear, 1 dB, 2 RMS, 3 RMS dB
    int32_t peak;         // 0 off, 1 level + value, 2 level
    int32_t scope;        // bits 8-12 as stored
    int32_t scope_ms;     // 1..50
};
visualizer_choices visualizer_split(uint32_t word);
uint32_t           visualizer_compose(const visualizer_choices& c);

// Runs the dialog on word (title, ";"-separated buttons): the pressed button's index, with
// the new word in *out; -1 when it was closed or its items could not be made.
int visualizer_dialog(uint32_t word, uint32_t* out, const char* title, const char* buttons, window_manager* wm);
// Action handler of the module properties window's "Visualizer" button (user data: any
// window of the main window's tree): OK sets the selected module's word, "All modules"
// every module's, as one undo step.
int module_visualizer_handler(void* user_data, wm_window* win, window_manager* wm);
