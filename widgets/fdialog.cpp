// widgets/fdialog.cpp: the file dialog; a stand-in that chooses nothing until its window
// exists, so callers take their cancel path.
#include "widgets/fdialog.h"

const char* fdialog(const char*, const char*, const char*, const char*, uint32_t, window_manager*) {
    return nullptr;
}
