// sound/device_sdl.cpp: the SDL audio driver: opens SDL's audio device for 16-bit frames
// at the stream's rate and renders the stream from SDL's callback on SDL's audio thread.
// Audio input under SDL goes through ALSA capture (device_sound.cpp).
#include <cstring>

#include "base/klog.h"
#include "base/ktime.h"
#include "sound/device_sound.h"
#include "sound/kalmir_sound.h"
#include "wm/sdl_loader.h"
#include "wm/wm.h"

static void sdl_audio_callback(void* user_data, Uint8* buffer, int bytes) {
    kalmir_sound* s = (kalmir_sound*)user_data;
    sound_device_data* d = (sound_device_data*)s->device_data;
    s->out_buffer = buffer;
    s->frames = bytes / (2 * s->out_channels);
    s->out_time = ktime_get_ticks() +
                  (ktime_ticks)((int64_t)d->buffer_frames * KTIME_TICKS_PER_SECOND / s->freq);
    device_sound_read_input(s, s->frames);
    kalmir_sound_render_slots(s, 0);
}

int device_sound_init_sdl(kalmir_sound* s) {
    sound_device_data* d = (sound_device_data*)s->device_data;
    // No library: the driver fails to open, and the stream tries the next one.
    const sdl_library* sdl = sdl_loader_load();
    if (!sdl) return 1;
    if (!sdl_initialized) {
        sdl_initialized = 1;
        sdl->SDL_Init(0);
    }
    SDL_AudioSpec want;
    memset(&want, 0, sizeof(want));
    want.freq = s->freq;
    want.format = AUDIO_S16SYS;
    want.channels = (Uint8)s->out_channels;
    want.samples = (Uint16)d->buffer_frames;
    want.callback = sdl_audio_callback;
    want.userdata = s;
    // Before the open: the callback may run as soon as the device exists.
    int out_type = s->out_type, in_type = s->in_type;
    s->out_type = s->in_type = KALMIR_SOUND_INT16;
    // No obtained format record: SDL delivers exactly this format and converts for the device itself.
    if (sdl->SDL_OpenAudio(&want, nullptr) < 0) {
        klog_printf("SDL AUDIO ERROR: Couldn't open audio: %s\n", sdl->SDL_GetError());
        s->out_type = out_type;
        s->in_type = in_type;
        return 1;
    }
    s->driver = KALMIR_SOUND_DRIVER_SDL;
    sdl->SDL_PauseAudio(0);
    return 0;
}

// SDL_CloseAudio returns after the callback thread has ended.
void device_sound_deinit_sdl(kalmir_sound*) {
    if (const sdl_library* sdl = sdl_loader_get()) sdl->SDL_CloseAudio();
}
