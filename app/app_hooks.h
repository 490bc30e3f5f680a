// app/app_hooks.h: the application's identity and its hooks into the engine main. The
// hooks and the kalmir_app_info record are declared in base/kalmir_main.h; the
// application shell replaces the minimal hooks of app/app_hooks.cpp.
#pragma once
#include "base/kalmir_main.h"

#define BRENIX_NAME    "Brenix"
#define BRENIX_VERSION "1.0"
