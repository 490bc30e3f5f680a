// app/windows/cpu_usage.h: the "CPU usage / Module list" window over the module-net editor: every
// module with its share of the audio thread's time, refreshed twice a second, and a module
// list to select a module, open its properties or call its menu. Code: cpu_usage.cpp.
#pragma once
#include <cstdint>

#include "wm/wm.h"

struct brenix_main_data;

struct cpu_usage_data {
    wm_window*        win;
    wm_window*        parent;
    brenix_main_data* md;
    int32_t           timer;          // 500 ms refresh, -1 none
    wm_window*        list;           // "Module list"
    wm_window*        close;
    uint8_t           first_refresh;  // the first refresh scrolls to the selected module
};

int  cpu_usage_win_handler(wm_event* event, window_manager* wm);
// The list from the net's loads (each reset to 0 once read), the selected module marked.
void cpu_usage_refresh(cpu_usage_data* d);
void cpu_usage_timer(void* user_data, wm_timer* timer, window_manager* wm);
int  cpu_usage_close_handler(void* user_data, wm_window* win, window_manager* wm);
int  cpu_usage_list_handler(void* user_data, wm_window* win, window_manager* wm);
