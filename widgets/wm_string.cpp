// widgets/wm_string.cpp: the engine text table; for now the few English texts in use.
#include "widgets/wm_string.h"

const char* wm_get_string(uint32_t id) {
    switch (id) {
    case 0:   return "OK";
    case 1:   return "OK;Cancel";
    case 2:   return "Cancel";
    case 3:   return "Yes;No";
    case 8:   return "Close";
    case 127: return "Overwrite";
    default:  return id > 127 ? nullptr : "";
    }
}
