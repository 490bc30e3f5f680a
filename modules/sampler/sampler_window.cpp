// modules/sampler/sampler_window.cpp: the Sampler's window; for now a stand-in that handles
// no event, so the window (when the net has a user interface) stays empty. The editor's
// divider and the load dialogs' preview have no window to act on yet either.
#include "modules/sampler/sampler_window.h"

int sampler_window_handler(wm_event*, window_manager*) { return 0; }

void sampler_editor_update_divider_range(window_manager*, sampler_editor_layout_data*) {}

// No preview yet: every event is taken and nothing is shown.
int sample_preview_handler(fdialog_preview_event*, window_manager*) { return 1; }
