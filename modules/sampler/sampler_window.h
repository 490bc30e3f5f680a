// modules/sampler/sampler_window.h: the Sampler's window ("Sampler GUI"), made by the handler
// at MSYNTH_CMD_INIT when the net has a user interface, the editor window holding the sample
// editor's panels, and the file preview of the Sampler's load dialogs. Code: sampler_window.cpp.
#pragma once

struct fdialog_preview_event;
struct sampler_editor_layout_data;
struct wm_event;
struct window_manager;

// The window's handler. Until the window is built it handles nothing (0).
int sampler_window_handler(wm_event* evt, window_manager* wm);
// The editor's divider range from the current page's left panel (called when a left panel
// draws; layout may be null when the panel is not inside the editor window).
void sampler_editor_update_divider_range(window_manager* wm, sampler_editor_layout_data* layout);
// The preview of the Sampler's load dialogs; user data: the main window.
int sample_preview_handler(fdialog_preview_event* event, window_manager* wm);
