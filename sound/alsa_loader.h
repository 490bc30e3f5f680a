// sound/alsa_loader.h: alsa-lib, opened at run time (base/klib.h) by the first use of the ALSA
// driver, the ALSA capture or the ALSA sequencer, never linked: a process that uses none (a
// command-line render) never maps it. Its error printer goes to the log from the moment it
// opens. Users: device_alsa.cpp, midi_alsa.cpp, kalmir_sound.cpp.
#pragma once
#include <alsa/asoundlib.h>

#include "base/klib.h"

// The entry points the program calls, each typed as alsa-lib's header declares it.
#define ALSA_ENTRY_POINTS(X)                                                                      \
    X(snd_strerror) X(snd_lib_error_set_handler) X(snd_card_next) X(snd_ctl_open) X(snd_ctl_close) \
    X(snd_ctl_card_info) X(snd_ctl_card_info_sizeof) X(snd_ctl_card_info_get_name)                 \
    X(snd_ctl_pcm_info) X(snd_ctl_pcm_next_device) X(snd_pcm_info_sizeof) X(snd_pcm_info_get_name) \
    X(snd_pcm_info_set_device) X(snd_pcm_info_set_stream) X(snd_pcm_info_set_subdevice)            \
    X(snd_pcm_open) X(snd_pcm_close) X(snd_pcm_drop) X(snd_pcm_prepare) X(snd_pcm_resume)          \
    X(snd_pcm_readi) X(snd_pcm_writei) X(snd_pcm_hw_params) X(snd_pcm_hw_params_sizeof)            \
    X(snd_pcm_hw_params_any) X(snd_pcm_hw_params_get_buffer_size)                                  \
    X(snd_pcm_hw_params_get_period_size) X(snd_pcm_hw_params_get_periods)                          \
    X(snd_pcm_hw_params_get_rate) X(snd_pcm_hw_params_set_access)                                  \
    X(snd_pcm_hw_params_set_buffer_size_near) X(snd_pcm_hw_params_set_channels)                    \
    X(snd_pcm_hw_params_set_format) X(snd_pcm_hw_params_set_rate_near) X(snd_pcm_sw_params_sizeof) \
    X(snd_pcm_sw_params_current) X(snd_pcm_sw_params_get_avail_min)                                \
    X(snd_pcm_sw_params_get_start_threshold) X(snd_pcm_sw_params_get_stop_threshold)               \
    X(snd_midi_event_new) X(snd_midi_event_free) X(snd_midi_event_decode)                          \
    X(snd_midi_event_encode) X(snd_midi_event_no_status) X(snd_seq_open) X(snd_seq_close)          \
    X(snd_seq_client_id) X(snd_seq_set_client_name) X(snd_seq_alloc_named_queue)                   \
    X(snd_seq_free_queue) X(snd_seq_control_queue) X(snd_seq_drain_output)                         \
    X(snd_seq_sync_output_queue) X(snd_seq_event_input) X(snd_seq_event_output)                    \
    X(snd_seq_poll_descriptors) X(snd_seq_poll_descriptors_count) X(snd_seq_create_simple_port)    \
    X(snd_seq_delete_simple_port) X(snd_seq_subscribe_port) X(snd_seq_query_next_client)           \
    X(snd_seq_query_next_port) X(snd_seq_client_info_sizeof) X(snd_seq_client_info_get_client)     \
    X(snd_seq_client_info_set_client) X(snd_seq_port_info_sizeof)                                  \
    X(snd_seq_port_info_get_capability) X(snd_seq_port_info_get_name)                              \
    X(snd_seq_port_info_get_port) X(snd_seq_port_info_set_client) X(snd_seq_port_info_set_port)    \
    X(snd_seq_port_subscribe_sizeof) X(snd_seq_port_subscribe_set_dest)                            \
    X(snd_seq_port_subscribe_set_queue) X(snd_seq_port_subscribe_set_sender)                       \
    X(snd_seq_port_subscribe_set_time_real) X(snd_seq_port_subscribe_set_time_update)

struct alsa_library {
    ALSA_ENTRY_POINTS(KLIB_FIELD)
};

// The library's entry points, opened once for the process ("libasound.so.2") by the first
// call from any thread; NULL (logged) when it is missing. Every call that follows an open or a
// listing that succeeded may take it as there.
const alsa_library* alsa_lib();
// The error printer to the log again, or back to alsa-lib's own (off), when the library is
// open (the global init and deinit of the sound layer).
void alsa_loader_quiet(bool on);

// alsa-lib's snd_*_alloca for the table: a zeroed record of type##_t on the stack.
#define ALSA_ALLOCA(ptr, type)                                                   \
    do {                                                                         \
        *(ptr) = (type##_t*)alloca(alsa_lib()->type##_sizeof());                 \
        memset(*(ptr), 0, alsa_lib()->type##_sizeof());                          \
    } while (0)
