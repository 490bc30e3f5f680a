// base/kbytes.h: little- and big-endian numbers in byte buffers (file formats), and the
// canonical WAV header that the exports, the output capture and the Sampler's save write.
#pragma once
#include <cstdint>
#include <cstring>

inline uint32_t kbytes_get_le16(const uint8_t* p) { return p[0] | (uint32_t)p[1] << 8; }
inline uint32_t kbytes_get_le32(const uint8_t* p) { return kbytes_get_le16(p) | kbytes_get_le16(p + 2) << 16; }
inline uint32_t kbytes_get_be16(const uint8_t* p) { return (uint32_t)p[0] << 8 | p[1]; }
inline uint32_t kbytes_get_be32(const uint8_t* p) { return kbytes_get_be16(p) << 16 | kbytes_get_be16(p + 2); }

inline void kbytes_put_le16(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}
inline void kbytes_put_le32(uint8_t* p, uint32_t v) {
    kbytes_put_le16(p, v);
    kbytes_put_le16(p + 2, v >> 16);
}

constexpr uint32_t KBYTES_WAV_FMT_END = 36;  // "RIFF" header and a 16-byte "fmt " chunk

// "RIFF" riff_size "WAVE" and a 16-byte "fmt " chunk (PCM, or IEEE float with float_data):
// the first KBYTES_WAV_FMT_END bytes of a WAV file.
inline void kbytes_put_wav_fmt(uint8_t* h, uint32_t riff_size, bool float_data, uint32_t channels, uint32_t rate,
                               uint32_t sample_bytes) {
    memcpy(h, "RIFF", 4);
    kbytes_put_le32(h + 4, riff_size);
    memcpy(h + 8, "WAVEfmt ", 8);
    kbytes_put_le32(h + 16, 16);
    kbytes_put_le16(h + 20, float_data ? 3 : 1);
    kbytes_put_le16(h + 22, channels);
    kbytes_put_le32(h + 24, rate);
    kbytes_put_le32(h + 28, rate * channels * sample_bytes);
    kbytes_put_le16(h + 32, channels * sample_bytes);
    kbytes_put_le16(h + 34, 8 * sample_bytes);
}

// A chunk's id and size: 8 bytes.
inline void kbytes_put_chunk_head(uint8_t* p, const char* id, uint32_t size) {
    memcpy(p, id, 4);
    kbytes_put_le32(p + 4, size);
}
