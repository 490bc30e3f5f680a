// sound/device_jack.cpp: the JACK driver's place in the driver order. This build has no
// JACK client yet: the open reports that it cannot open, so the fallback moves on.
#include "base/klog.h"
#include "sound/device_sound.h"
#include "sound/kalmir_sound.h"

int device_jack_open(kalmir_sound*) {
    klog_printf("JACK: driver not available in this build\n");
    return -1;
}

void device_jack_close(kalmir_sound* s) {
    sound_device_data* d = (sound_device_data*)s->device_data;
    if (d) d->jack_client = nullptr;
}
