// tests/widgets/modal_script.h: steps that run inside nested event loops. A timer of period 0
// runs one step per frame tick, so a test can act (send events, remove windows, request the
// exit) while a modal call it made waits; a loop that never ends fails the test and is ended
// by an exit request.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "wm/wm.h"
#include "wm/wm_event.h"

using modal_step = std::function<void(window_manager* wm)>;

struct modal_script {
    std::vector<modal_step> steps;
    size_t                  next = 0;
    int                     ticks = 0;
};

inline void modal_script_timer(void* user_data, wm_timer*, window_manager* wm) {
    modal_script* s = (modal_script*)user_data;
    if (++s->ticks > 5000) {
        ADD_FAILURE() << "the loop never ended";
        wm_request_exit(wm);
        return;
    }
    if (s->next < s->steps.size()) s->steps[s->next++](wm);
}

// Runs body (which opens the loop under test) with the steps running inside it; every step
// must have run by the time body returns.
template <typename F>
void with_script(window_manager* wm, std::vector<modal_step> steps, F body) {
    modal_script s;
    s.steps = std::move(steps);
    int timer = add_timer(modal_script_timer, &s, 0, wm);
    body();
    remove_timer(timer, wm);
    EXPECT_EQ(s.next, s.steps.size()) << "steps left unrun";
}
