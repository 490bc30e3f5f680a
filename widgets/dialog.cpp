// widgets/dialog.cpp: modal dialogs. Until dialog windows exist a dialog cannot open: the
// message goes to the log, so it is not lost, and the caller gets -1.
#include "widgets/dialog.h"

#include "base/klog.h"

int dialog_with_flags(const char* name, const char* text, const char*, int, window_manager*) {
    klog_printf("dialog_with_flags(): no dialog window (%s): %s\n", name ? name : "",
                text ? text : "");
    return -1;
}
