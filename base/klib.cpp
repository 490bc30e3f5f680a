// base/klib.cpp: libraries opened at run time and their entry points. Declarations: klib.h.
#include "base/klib.h"

#include <dlfcn.h>

#include "base/klog.h"

void* klib_open(const char* const* names, const char* what) {
    void* h = nullptr;
    for (const char* const* n = names; !h && *n; n++) h = dlopen(*n, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char* why = dlerror();
        klog_printf("%s: can't open the library: %s\n", what, why ? why : "not found");
    }
    return h;
}

bool klib_symbol(void* h, const char* name, void** field, const char* what) {
    *field = dlsym(h, name);  // a function pointer written through void*, as POSIX has it
    if (!*field) klog_printf("%s: function %s() not found in the library\n", what, name);
    return *field != nullptr;
}
