#include "modules/sampler/sample_editor.h"
int sample_editor_handler_left(wm_event*, window_manager*) { return 0; }
