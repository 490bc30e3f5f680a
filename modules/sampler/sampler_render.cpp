// modules/sampler/sampler_render.cpp: the sound of one Sampler voice: envelope tick tables,
// base notes, the voice step, sample reading with three interpolations and the loop rules,
// and a voice over a range with its ticks (envelopes, fadeout, vibrato, gains), envelope
// sub-steps, gain glides, click crossfade and release fade. Handler: sampler_handler.cpp.
//
// A range of one voice (sampler_render_voice_range):
//   first tick before the first frame -> [ frames up to the next tick or sub-step
//   (sampler_render_voice) -> effect copy -> gains -> click crossfade -> release fade
//   -> sub-step or tick ] until the range is full or the voice ended.
#include "modules/sampler/sampler_render.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "base/kmem.h"
#include "modules/sampler/sampler_effect.h"
#include "modules/synths/synth_common.h"
#include "msynth/msynth.h"
#include "msynth/msynth_dsp.h"

constexpr int32_t MAX_FRAMES = 1 << 30;  // sample lengths are cut here, so positions never overflow

// [SECTION] Envelope tables

static uint32_t table_entries(const uint16_t* table) { return (uint32_t)(kmem_get_size(table) / 2); }

static void make_env_table(sampler_data* d, int i) {
    const sampler_envelope* env = d->env[i];
    uint32_t n = env ? sampler_env_points_held(env) : 0;
    if (!n) return;
    const sampler_env_point* p = sampler_env_points(env);
    uint32_t needed = 0;
    for (uint32_t k = 0; k < n; k++) needed = std::max<uint32_t>(needed, p[k].x + 64u);
    uint16_t* t = d->env_table[i];
    if (!t || table_entries(t) < needed) {
        uint16_t* grown = (uint16_t*)kmem_resize2(t, (uint64_t)needed * 2);
        if (!grown) {
            kmem_free(t);
            d->env_table[i] = nullptr;
            return;
        }
        t = d->env_table[i] = grown;
    }
    if (n == 1) {
        std::fill(t, t + p[0].x + 2, p[0].y);
        return;
    }
    uint32_t prev_end = 0;
    for (uint32_t k = 0; k + 1 < n; k++) {
        const sampler_env_point a = p[k], b = p[k + 1];
        if (b.x < prev_end) break;  // points out of order: the rest is ignored
        int64_t slope = a.x == b.x ? 0 : ((int64_t)(b.y - a.y) * 256) / (b.x - a.x);
        for (uint32_t x = a.x; x <= b.x; x++) t[x] = (uint16_t)(((int64_t)a.y * 256 + (int64_t)(x - a.x) * slope) >> 8);
        t[b.x] = b.y;
        prev_end = b.x;
    }
}

void sampler_make_env_tables(sampler_data* d, uint32_t mask) {
    if (!d) return;
    for (int i = 0; i < SAMPLER_ENVELOPES; i++)
        if (mask & (1u << i)) make_env_table(d, i);
}

void sampler_free_env_tables(sampler_data* d) {
    for (uint16_t*& t : d->env_table) {
        kmem_free(t);
        t = nullptr;
    }
}

// [SECTION] Pitch

int sampler_get_base_note(int slot, int mod_num, sampler_data* d, msynth_net* net) {
    const sampler_sample_header* h = sampler_get_sample_header(mod_num, (uint32_t)slot, net);
    if (!h || !d || slot < 0) return -1;
    int32_t rate = 0;
    msynth_get_chunk_info((uint32_t)mod_num, sampler_data_chunk((uint32_t)slot), net, nullptr, nullptr, &rate);
    if (!rate) rate = 44100;
    int8_t f = (int8_t)(h->finetune / 2), r = h->relative_note;
    if (d->base_rate[slot] == rate && d->base_finetune[slot] == f && d->base_relnote[slot] == r)
        return d->base_note[slot];
    // Note k sits 64 steps above note k - 1, from step 7680 - f (note 0) up.
    int last = msynth_nearest_step(rate, 7680 - f, -64, 120);
    d->base_rate[slot] = rate;
    d->base_finetune[slot] = f;
    d->base_relnote[slot] = r;
    d->base_note[slot] = (int16_t)(last - r);
    return d->base_note[slot];
}

void sampler_set_voice_step(sampler_voice* v, const uint32_t* freq_table, int32_t rate) {
    (void)freq_table;  // msynth_freq_of_step reads the same table
    int64_t p = (int64_t)v->pitch + v->vibrato_pitch + v->env_pitch;
    synth_step s = synth_step_of_freq(msynth_freq_of_step(p / 4), (uint32_t)std::max(rate, 1));
    v->step = (int32_t)std::min<uint32_t>(s.i, MAX_FRAMES);
    v->step_frac = (int32_t)s.f;
}

// [SECTION] Sample reading

static void switch_off(sampler_voice* v) {
    v->flags &= ~SAMPLER_VOICE_PLAYING;
    v->id = -1;
}

// The sample's geometry, cut to the data that exists.
struct sample_run {
    int32_t len;    // frames
    int32_t ls;     // loop start
    int32_t le;     // loop end
    int32_t ll;     // loop length; 0 = no loop in force
    int     lt;     // 0 none, 1 forward, 2 ping-pong
};

template <class T> struct sample_format;
template <> struct sample_format<int8_t> {
    static constexpr float spline_scale = 1.0f / 128.0f;
    static int32_t as_int(int8_t x) { return x * 256; }
};
template <> struct sample_format<int16_t> {
    static constexpr float spline_scale = 1.0f / 32768.0f;
    static int32_t as_int(int16_t x) { return x; }
};
template <> struct sample_format<float> {
    static constexpr float spline_scale = 1.0f;
};

// Ping-pong fold at the loop end and, moving backward, at the loop start; positions end up
// inside the loop.
static void fold_pingpong(sampler_voice* v, int32_t& pos, int32_t& frac, const sample_run& s) {
    if (pos >= s.le) {
        int32_t c = (pos - s.ls) / s.ll;
        if ((c & 1) == 0) {
            pos -= c * s.ll;
            v->flags &= ~SAMPLER_VOICE_BACKWARD;
        } else {
            v->flags |= SAMPLER_VOICE_BACKWARD;
            int32_t d = (c + 1) * s.ll + s.ls - pos;
            if (frac > 0) {
                d--;
                frac = 65536 - frac;
            }
            if (d == s.ll) {
                pos = s.le - 1;
                frac = 0xFFFF;
            } else {
                pos = s.ls + d;
            }
        }
    }
    if ((v->flags & SAMPLER_VOICE_BACKWARD) && pos < s.ls) {
        int32_t d = s.ls - pos;
        if (frac > 0) {
            d--;
            frac = 65536 - frac;
        }
        int32_t c = d / s.ll;
        if ((c & 1) == 0) {
            v->flags &= ~SAMPLER_VOICE_BACKWARD;
            pos = s.ls + d - c * s.ll;
        } else {
            int32_t e = (c + 1) * s.ll - d;
            if (frac > 0) {
                e--;
                frac = 65536 - frac;
            }
            pos = s.ls + e;
        }
    }
    if (pos >= s.le) {  // a fold that lands on the loop end itself stays inside the data
        pos = s.le - 1;
        frac = 0xFFFF;
    }
}

// One frame of a sample of type T with CH channels from its neighbours: i0 before pos, i2 and
// i3 after it (spline), i2 after it (linear); frac is the position's 16-bit fraction.
template <class T, int CH, int INTERP>
static inline void frame_value(const T* smp, int32_t i0, int32_t pos, int32_t i2, int32_t i3, int32_t frac,
                               float out[CH]) {
    if constexpr (INTERP == 0) {
        (void)i0, (void)i2, (void)i3, (void)frac;
        for (int c = 0; c < CH; c++) out[c] = (float)smp[pos * CH + c] * sample_format<T>::spline_scale;
    } else if constexpr (INTERP == 1) {
        (void)i0, (void)i3;
        int32_t w = frac >> 1;
        for (int c = 0; c < CH; c++) {
            if constexpr (std::is_same_v<T, float>) {
                out[c] = (smp[pos * CH + c] * (float)(0x7FFF - w) + smp[i2 * CH + c] * (float)w) * (1.0f / 32768.0f);
            } else {
                int32_t a = sample_format<T>::as_int(smp[pos * CH + c]), b = sample_format<T>::as_int(smp[i2 * CH + c]);
                out[c] = (float)((a * (0x7FFF - w) + b * w) >> 15) * (1.0f / 32768.0f);
            }
        }
    } else {
        const float x = (float)frac * (1.0f / 65536.0f);
        for (int c = 0; c < CH; c++) {
            float y0 = smp[i0 * CH + c], y1 = smp[pos * CH + c], y2 = smp[i2 * CH + c], y3 = smp[i3 * CH + c];
            float val = (((3 * (y1 - y2) + y3 - y0) * 0.5f * x + 2 * y2 + y0 - (5 * y1 + y3) * 0.5f) * x +
                         (y2 - y0) * 0.5f) * x + y1;
            out[c] = val * sample_format<T>::spline_scale;
        }
    }
}

// How many of the next frames, at most limit, start at a position that none of the edge rules
// touch (loop fold, end of data, a neighbour clamped, wrapped or mirrored): those need no
// checks. Positions in [lo, hi) qualify, and a voice only moves one way between two edges.
template <int INTERP>
static int plain_frames(const sampler_voice* v, const sample_run& s, int32_t pos, int32_t frac, int limit) {
    if ((uint32_t)v->step_frac > 0xFFFF) return 0;
    const bool back = (v->flags & SAMPLER_VOICE_BACKWARD) != 0;
    int32_t hi = (s.ll ? s.le : s.len) - INTERP;
    int32_t lo = INTERP == 2 ? 1 : 0;
    if (s.ll && back) lo = std::max(lo, s.ls);
    if (INTERP == 2 && s.ll && (v->flags & SAMPLER_VOICE_LOOPED)) lo = std::max(lo, s.ls + 1);
    if (pos < lo || pos >= hi) return 0;
    const int64_t x = ((int64_t)pos << 16) | frac, step = ((int64_t)v->step << 16) | v->step_frac;
    if (step == 0) return limit;
    int64_t n = back ? (x - ((int64_t)lo << 16)) / step + 1 : (((int64_t)hi << 16) - x + step - 1) / step;
    return (int)std::min<int64_t>(n, limit);
}

// One frame's position and the next: the fraction's carry or borrow moves the frame.
template <bool BACK>
static inline void advance(int32_t& pos, int32_t& frac, int32_t step, int32_t step_frac) {
    if constexpr (BACK) {
        pos -= step;
        frac -= step_frac;
    } else {
        pos += step;
        frac += step_frac;
    }
    pos += frac >> 16;  // +1 on a carry, -1 on a borrow
    frac &= 0xFFFF;
}

// The gains a read multiplies its frames by: frame j (from 0) of the read gets
// ((l + (j + 1) × inc_l) >> 12) / 32768 on the left, the same on the right. Steady gains have
// increments of 0; a read that glides covers no more frames than the glide has left, so every
// value stays inside 32 bits. Unity is 0x8000 << 12.
struct read_gain {
    int32_t l, r;          // × 4096, before the first frame
    int32_t inc_l, inc_r;  // per frame, × 4096
};

constexpr read_gain UNITY_GAIN = {0x8000 << 12, 0x8000 << 12, 0, 0};

// Frame j's gain from g and inc: 32-bit steps that wrap (the sum itself stays in range).
static inline float gain_at(int32_t g, int32_t inc, int j) {
    return (float)((int32_t)((uint32_t)g + (uint32_t)(j + 1) * (uint32_t)inc) >> 12) * (1.0f / 32768.0f);
}

// Where a read puts frame k: at l[k] and r[k], written or added to what they hold (the voices
// after the first go straight into the module's outputs). The voice's own last frame is kept
// for the click crossfade of a note that takes the voice over.
struct read_out {
    float* l;
    float* r;
    bool   add;
    float  last_l, last_r;
};

static inline void put_frame(read_out& o, int k, float l, float r) {
    if (o.add) {
        o.l[k] += l;
        o.r[k] += r;
    } else {
        o.l[k] = l;
        o.r[k] = r;
    }
    o.last_l = l;
    o.last_r = r;
}

#if defined(__SSE2__)
// The four frames around p (p - 1 .. p + 2) of a mono float sample.
static inline __m128 spline_quad(const float* smp, int32_t p) { return _mm_loadu_ps(smp + p - 1); }

static inline int32_t load32(const void* p) {
    int32_t w;
    memcpy(&w, p, 4);
    return w;
}

// Four 32-bit values into one vector through registers (a plain set can go through memory).
static inline __m128i lanes4(int32_t a, int32_t b, int32_t c, int32_t d) {
    return _mm_unpacklo_epi64(_mm_unpacklo_epi32(_mm_cvtsi32_si128(a), _mm_cvtsi32_si128(b)),
                              _mm_unpacklo_epi32(_mm_cvtsi32_si128(c), _mm_cvtsi32_si128(d)));
}

// The neighbours of four frames p0..p3 as columns: y0 holds the four frames before, y1 the
// frames themselves, y2 and y3 the two after. Integer data is sign-extended out of 32-bit lanes.
template <class T>
static inline void spline_columns(const T* smp, int32_t p0, int32_t p1, int32_t p2, int32_t p3, __m128& y0, __m128& y1,
                                  __m128& y2, __m128& y3) {
    if constexpr (std::is_same_v<T, int8_t>) {
        const __m128i v = lanes4(load32(smp + p0 - 1), load32(smp + p1 - 1), load32(smp + p2 - 1), load32(smp + p3 - 1));
        y0 = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_slli_epi32(v, 24), 24));
        y1 = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_slli_epi32(v, 16), 24));
        y2 = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_slli_epi32(v, 8), 24));
        y3 = _mm_cvtepi32_ps(_mm_srai_epi32(v, 24));
    } else if constexpr (std::is_same_v<T, int16_t>) {
        // Each frame's four neighbours are two 32-bit pairs, (y0, y1) and (y2, y3).
        const __m128i a = _mm_unpacklo_epi32(_mm_loadl_epi64((const __m128i*)(smp + p0 - 1)),
                                             _mm_loadl_epi64((const __m128i*)(smp + p1 - 1)));
        const __m128i b = _mm_unpacklo_epi32(_mm_loadl_epi64((const __m128i*)(smp + p2 - 1)),
                                             _mm_loadl_epi64((const __m128i*)(smp + p3 - 1)));
        const __m128i lo = _mm_unpacklo_epi64(a, b), hi = _mm_unpackhi_epi64(a, b);
        y0 = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_slli_epi32(lo, 16), 16));
        y1 = _mm_cvtepi32_ps(_mm_srai_epi32(lo, 16));
        y2 = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_slli_epi32(hi, 16), 16));
        y3 = _mm_cvtepi32_ps(_mm_srai_epi32(hi, 16));
    } else {
        y0 = spline_quad(smp, p0);
        y1 = spline_quad(smp, p1);
        y2 = spline_quad(smp, p2);
        y3 = spline_quad(smp, p3);
        _MM_TRANSPOSE4_PS(y0, y1, y2, y3);
    }
}

// A frame and the next one of a mono integer sample as two 16-bit lanes (8-bit data moved to
// the top byte, as sample_format::as_int does).
static inline int32_t linear_pair(const int16_t* smp, int32_t p) { return load32(smp + p); }
static inline int32_t linear_pair(const int8_t* smp, int32_t p) {
    uint16_t w;
    memcpy(&w, smp + p, 2);
    return (int32_t)((uint32_t)(w & 0xFF) << 8 | (uint32_t)(w & 0xFF00) << 16);
}

// The scale to full level that the vector reads leave to the gains: frame_value multiplies
// by it last, then by the gain. For integer data it is a power of two and the values before
// it are whole or fractions of 2^-49 at least, so (value × scale) × gain and value × (scale
// × gain) round alike; for float data it is 1.
template <class T, int INTERP>
constexpr float plain_scale = INTERP == 1 ? 1.0f / 32768.0f : sample_format<T>::spline_scale;

// Catmull-Rom over the columns of four or eight frames (vectors V) with t = frac / 65536,
// frame_value's operations in frame_value's order, before the scale. With integer data
// (a × 0.5) × t is a × (t × 0.5): the halving is exact. Arguments by reference, so that no
// wide vector passes through a function compiled for narrow ones.
template <class T, class V>
__attribute__((always_inline)) static inline void spline_sum(const V& y0, const V& y1, const V& y2, const V& y3,
                                                             const V& t, const V& half_t, V& out) {
    V a = 3.0f * (y1 - y2);
    a = (a + y3) - y0;
    if constexpr (std::is_same_v<T, float>) a = (a * 0.5f) * t;
    else a = a * half_t;
    a = (a + 2.0f * y2) + y0;
    a = a - (5.0f * y1 + y3) * 0.5f;
    a = a * t + (y2 - y0) * 0.5f;
    out = a * t + y1;
}

// Four plain frames of a mono sample at once, from the 16.16 position x moving by dx a frame
// (negative backward); the low 32 bits of the four positions are in xs. Each lane does
// frame_value's operations in frame_value's order but the scale (plain_scale), so with the
// gains the result is the same to the bit.
template <class T, int INTERP>
static inline __m128 plain4(const T* smp, int64_t x, int64_t dx, __m128i xs) {
    const int32_t p0 = (int32_t)(x >> 16), p1 = (int32_t)((x + dx) >> 16), p2 = (int32_t)((x + 2 * dx) >> 16),
                  p3 = (int32_t)((x + 3 * dx) >> 16);
    const __m128i fr = _mm_and_si128(xs, _mm_set1_epi32(0xFFFF));
    if constexpr (INTERP == 0) {
        (void)fr;
        __m128 y;
        if constexpr (std::is_same_v<T, float>) y = _mm_setr_ps(smp[p0], smp[p1], smp[p2], smp[p3]);
        else y = _mm_cvtepi32_ps(lanes4(smp[p0], smp[p1], smp[p2], smp[p3]));
        return y;
    } else if constexpr (INTERP == 1) {
        // a * (0x7FFF - w) + b * w in one multiply-add of 16-bit pairs; w = frac >> 1 < 0x8000.
        const __m128i ab = lanes4(linear_pair(smp, p0), linear_pair(smp, p1), linear_pair(smp, p2), linear_pair(smp, p3));
        const __m128i w = _mm_srli_epi32(fr, 1);
        const __m128i weights = _mm_or_si128(_mm_sub_epi32(_mm_set1_epi32(0x7FFF), w), _mm_slli_epi32(w, 16));
        const __m128i sum = _mm_srai_epi32(_mm_madd_epi16(ab, weights), 15);
        return _mm_cvtepi32_ps(sum);
    } else {
        __m128 y0, y1, y2, y3;
        spline_columns(smp, p0, p1, p2, p3, y0, y1, y2, y3);
        const __m128 f = _mm_cvtepi32_ps(fr), t = f * (1.0f / 65536.0f), half_t = f * (1.0f / 131072.0f);
        __m128 a;
        spline_sum<T>(y0, y1, y2, y3, t, half_t, a);
        return a;
    }
}
#endif

#if defined(__SSE2__)
// The raw glide values of frames k .. k + 3 (gain_at before the shift), wrapping alike.
static inline __m128i glide_lanes(int32_t g, int32_t inc, int k) {
    const uint32_t a = (uint32_t)g + (uint32_t)(k + 1) * (uint32_t)inc, d = (uint32_t)inc;
    return _mm_setr_epi32((int32_t)a, (int32_t)(a + d), (int32_t)(a + 2 * d), (int32_t)(a + 3 * d));
}

// The gains of four frames from their raw glide values, times the read's own scale.
static inline __m128 lane_gains(__m128i raw, float scale) {
    return _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(raw, 12)), _mm_set1_ps(scale / 32768.0f));
}

static inline float lane3(__m128 v) { return _mm_cvtss_f32(_mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3))); }

// Frames k .. e of a mono sample, four at a time while four remain, from the 16.16 position x
// moving by dx; the gains glide in 32-bit lanes (GLIDE) or hold, and the frames are added to
// the outputs (ADD) or written. Returns the first frame left over. Everything the loop moves
// is a local: the vector stores may alias anything, so a field would be reloaded every time.
template <class T, int INTERP, bool GLIDE, bool ADD>
static int plain_run4(const T* smp, int64_t& x_io, int64_t dx, const read_gain& g, read_out& o, int k, int e) {
    float* const ol = o.l;
    float* const orr = o.r;
    int64_t x = x_io;
    const uint32_t x32 = (uint32_t)x, dx32 = (uint32_t)dx;  // wrapping: only the low 16 bits are read
    __m128i xs = _mm_setr_epi32((int32_t)x32, (int32_t)(x32 + dx32), (int32_t)(x32 + 2 * dx32), (int32_t)(x32 + 3 * dx32));
    const __m128i dxs = _mm_set1_epi32((int32_t)(4 * dx32));
    __m128i rl = glide_lanes(g.l, g.inc_l, k), rr = glide_lanes(g.r, g.inc_r, k);
    const __m128i drl = _mm_set1_epi32((int32_t)(4 * (uint32_t)g.inc_l)), drr = _mm_set1_epi32((int32_t)(4 * (uint32_t)g.inc_r));
    constexpr float scale = plain_scale<T, INTERP>;
    __m128 gl = lane_gains(rl, scale), gr = lane_gains(rr, scale);
    __m128 yl = _mm_setzero_ps(), yr = yl;
    for (; k + 4 <= e; k += 4, x += 4 * dx, xs = _mm_add_epi32(xs, dxs)) {
        const __m128 a = plain4<T, INTERP>(smp, x, dx, xs);
        if constexpr (GLIDE) {
            gl = lane_gains(rl, scale);
            gr = lane_gains(rr, scale);
            rl = _mm_add_epi32(rl, drl);
            rr = _mm_add_epi32(rr, drr);
        }
        yl = _mm_mul_ps(a, gl);
        yr = _mm_mul_ps(a, gr);
        if constexpr (ADD) {
            _mm_storeu_ps(ol + k, _mm_add_ps(_mm_loadu_ps(ol + k), yl));
            _mm_storeu_ps(orr + k, _mm_add_ps(_mm_loadu_ps(orr + k), yr));
        } else {
            _mm_storeu_ps(ol + k, yl);
            _mm_storeu_ps(orr + k, yr);
        }
    }
    x_io = x;
    o.last_l = lane3(yl);
    o.last_r = lane3(yr);
    return k;
}
#endif

#if defined(__x86_64__)
// [SECTION] Spline frames eight at a time (AVX2)
//
// plain4's operations in plain4's order on vectors twice as wide, for processors that have
// them; without fused multiply-adds (the target names none) every bit is the same. The
// neighbours come in as whole 64-bit words so the vector side does little but the sums.
#define AVX2_FN __attribute__((target("avx2")))
#define AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

// Whether the spline reads go eight frames at a time (tests run the four-frame code too).
static bool wide_reads = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));

// The neighbours of frames a and b of a 16-bit sample (a - 1 .. a + 2, then b's) in one vector.
static AVX2_INLINE __m128i neighbour_pairs(const int16_t* smp, int32_t a, int32_t b) {
    const __m128 lo = _mm_castsi128_ps(_mm_loadl_epi64((const __m128i*)(smp + a - 1)));
    return _mm_castps_si128(_mm_loadh_pi(lo, (const __m64*)(smp + b - 1)));
}

// The neighbours of frames a and b of an 8-bit sample, 32 bits each, in one 64-bit word.
static inline int64_t neighbour_words(const int8_t* smp, int32_t a, int32_t b) {
    return (int64_t)((uint64_t)(uint32_t)load32(smp + a - 1) | (uint64_t)(uint32_t)load32(smp + b - 1) << 32);
}

// The frames of eight positions x + d[i] (16.16), worked out in general registers where the
// loads use them.
struct frames8 {
    int64_t        x;
    const int64_t* d;
    int32_t operator[](int i) const { return (int32_t)((x + d[i]) >> 16); }
};

// The columns y0..y3 of the eight frames at p[0..7], as spline_columns gives them for four.
template <class T>
static AVX2_INLINE void spline_columns8(const T* smp, const frames8 p, __m256& y0, __m256& y1, __m256& y2, __m256& y3) {
    if constexpr (std::is_same_v<T, int8_t>) {
        const __m128i lo = _mm_unpacklo_epi64(_mm_cvtsi64_si128(neighbour_words(smp, p[0], p[1])),
                                              _mm_cvtsi64_si128(neighbour_words(smp, p[2], p[3])));
        const __m128i hi = _mm_unpacklo_epi64(_mm_cvtsi64_si128(neighbour_words(smp, p[4], p[5])),
                                              _mm_cvtsi64_si128(neighbour_words(smp, p[6], p[7])));
        const __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
        y0 = _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_slli_epi32(v, 24), 24));
        y1 = _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_slli_epi32(v, 16), 24));
        y2 = _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_slli_epi32(v, 8), 24));
        y3 = _mm256_cvtepi32_ps(_mm256_srai_epi32(v, 24));
    } else if constexpr (std::is_same_v<T, int16_t>) {
        // Frames 0 2 | 4 6 and 1 3 | 5 7: the two unpacks below put them back in order.
        const __m256i a = _mm256_inserti128_si256(_mm256_castsi128_si256(neighbour_pairs(smp, p[0], p[2])),
                                                  neighbour_pairs(smp, p[4], p[6]), 1);
        const __m256i b = _mm256_inserti128_si256(_mm256_castsi128_si256(neighbour_pairs(smp, p[1], p[3])),
                                                  neighbour_pairs(smp, p[5], p[7]), 1);
        const __m256i l = _mm256_unpacklo_epi32(a, b), h = _mm256_unpackhi_epi32(a, b);
        const __m256i lo = _mm256_unpacklo_epi64(l, h), hi = _mm256_unpackhi_epi64(l, h);
        y0 = _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_slli_epi32(lo, 16), 16));
        y1 = _mm256_cvtepi32_ps(_mm256_srai_epi32(lo, 16));
        y2 = _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_slli_epi32(hi, 16), 16));
        y3 = _mm256_cvtepi32_ps(_mm256_srai_epi32(hi, 16));
    } else {
        __m256 q[4];
        for (int i = 0; i < 4; i++)
            q[i] = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(smp + p[i] - 1)), _mm_loadu_ps(smp + p[i + 4] - 1), 1);
        const __m256 t0 = _mm256_unpacklo_ps(q[0], q[1]), t1 = _mm256_unpacklo_ps(q[2], q[3]);
        const __m256 t2 = _mm256_unpackhi_ps(q[0], q[1]), t3 = _mm256_unpackhi_ps(q[2], q[3]);
        y0 = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(1, 0, 1, 0));
        y1 = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 2, 3, 2));
        y2 = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(1, 0, 1, 0));
        y3 = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(3, 2, 3, 2));
    }
}

// Eight spline frames before the scale, as plain4 makes four.
template <class T>
static AVX2_INLINE __m256 spline8(const T* smp, const frames8 p, __m256i frac) {
    __m256 y0, y1, y2, y3;
    spline_columns8(smp, p, y0, y1, y2, y3);
    const __m256 f = _mm256_cvtepi32_ps(frac), t = f * (1.0f / 65536.0f), half_t = f * (1.0f / 131072.0f);
    __m256 a;
    spline_sum<T>(y0, y1, y2, y3, t, half_t, a);
    return a;
}

static AVX2_INLINE __m256i glide_lanes8(int32_t g, int32_t inc, int k) {
    return _mm256_setr_m128i(glide_lanes(g, inc, k), glide_lanes(g, inc, k + 4));
}

static AVX2_INLINE __m256 lane_gains8(__m256i raw, float scale) {
    return _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srai_epi32(raw, 12)), _mm256_set1_ps(scale / 32768.0f));
}

// plain_run4 for spline frames, eight at a time while eight remain.
template <class T, bool GLIDE, bool ADD>
AVX2_FN static int spline_run8(const T* smp, int64_t& x_io, int64_t dx, const read_gain& g, read_out& o, int k, int e) {
    float* const ol = o.l;
    float* const orr = o.r;
    int64_t x = x_io;
    const int64_t dxs[8] = {0, dx, 2 * dx, 3 * dx, 4 * dx, 5 * dx, 6 * dx, 7 * dx};
    const uint32_t x32 = (uint32_t)x, dx32 = (uint32_t)dx;  // wrapping: only the low 16 bits are read
    __m256i xs = _mm256_add_epi32(_mm256_set1_epi32((int32_t)x32),
                                  _mm256_mullo_epi32(_mm256_set1_epi32((int32_t)dx32), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
    const __m256i dx8 = _mm256_set1_epi32((int32_t)(8 * dx32)), low16 = _mm256_set1_epi32(0xFFFF);
    __m256i rl = glide_lanes8(g.l, g.inc_l, k), rr = glide_lanes8(g.r, g.inc_r, k);
    const __m256i drl = _mm256_set1_epi32((int32_t)(8 * (uint32_t)g.inc_l)), drr = _mm256_set1_epi32((int32_t)(8 * (uint32_t)g.inc_r));
    constexpr float scale = plain_scale<T, 2>;
    __m256 gl = lane_gains8(rl, scale), gr = lane_gains8(rr, scale);
    __m256 yl = _mm256_setzero_ps(), yr = yl;
    for (; k + 8 <= e; k += 8, x += 8 * dx, xs = _mm256_add_epi32(xs, dx8)) {
        const __m256 a = spline8(smp, frames8{x, dxs}, _mm256_and_si256(xs, low16));
        if constexpr (GLIDE) {
            gl = lane_gains8(rl, scale);
            gr = lane_gains8(rr, scale);
            rl = _mm256_add_epi32(rl, drl);
            rr = _mm256_add_epi32(rr, drr);
        }
        yl = _mm256_mul_ps(a, gl);
        yr = _mm256_mul_ps(a, gr);
        if constexpr (ADD) {
            _mm256_storeu_ps(ol + k, _mm256_add_ps(_mm256_loadu_ps(ol + k), yl));
            _mm256_storeu_ps(orr + k, _mm256_add_ps(_mm256_loadu_ps(orr + k), yr));
        } else {
            _mm256_storeu_ps(ol + k, yl);
            _mm256_storeu_ps(orr + k, yr);
        }
    }
    x_io = x;
    o.last_l = lane3(_mm256_extractf128_ps(yl, 1));
    o.last_r = lane3(_mm256_extractf128_ps(yr, 1));
    return k;
}

// Runs spline frames k .. e eight at a time where the processor can; returns the first frame
// left over.
template <class T>
static int spline_wide(const T* smp, int64_t& x, int64_t dx, const read_gain& g, bool glide, read_out& o, int k, int e) {
    if (!wide_reads || k + 8 > e) return k;
    if (glide) return o.add ? spline_run8<T, true, true>(smp, x, dx, g, o, k, e) : spline_run8<T, true, false>(smp, x, dx, g, o, k, e);
    return o.add ? spline_run8<T, false, true>(smp, x, dx, g, o, k, e) : spline_run8<T, false, false>(smp, x, dx, g, o, k, e);
}
#endif

bool sampler_set_wide_reads(bool on) {
#if defined(__x86_64__)
    wide_reads = on && __builtin_cpu_supports("avx2");
    return wide_reads;
#else
    (void)on;
    return false;
#endif
}

// plain_run4 for the gains and output of this read.
template <class T, int INTERP>
static int run4(const T* smp, int64_t& x, int64_t dx, const read_gain& g, bool glide, read_out& o, int k, int e) {
    if (glide) return o.add ? plain_run4<T, INTERP, true, true>(smp, x, dx, g, o, k, e) : plain_run4<T, INTERP, true, false>(smp, x, dx, g, o, k, e);
    return o.add ? plain_run4<T, INTERP, false, true>(smp, x, dx, g, o, k, e) : plain_run4<T, INTERP, false, false>(smp, x, dx, g, o, k, e);
}

// n frames from k on that plain_frames cleared: no checks, no branches but the loop's own.
template <class T, int CH, int INTERP, bool BACK>
static void read_plain(const T* smp, int32_t& pos, int32_t& frac, int32_t step, int32_t step_frac, const read_gain& g,
                       read_out& o, int k, int n) {
    const int e = k + n;
    const bool glide = g.inc_l || g.inc_r;
#if defined(__SSE2__)
    // A float sample's linear frames go one by one below.
    if constexpr (CH == 1 && (INTERP != 1 || !std::is_same_v<T, float>)) {
        if (k + 4 <= e) {
            // 16.16 in 64 bits: the same positions as the carries of advance() give.
            int64_t x = ((int64_t)pos << 16) | frac, dx = ((int64_t)step << 16) | step_frac;
            if constexpr (BACK) dx = -dx;
#if defined(__x86_64__)
            if constexpr (INTERP == 2) k = spline_wide(smp, x, dx, g, glide, o, k, e);
#endif
            if (k + 4 <= e) k = run4<T, INTERP>(smp, x, dx, g, glide, o, k, e);
            pos = (int32_t)(x >> 16);
            frac = (int32_t)(x & 0xFFFF);
        }
    }
#endif
    const float steady_l = gain_at(g.l, 0, 0), steady_r = gain_at(g.r, 0, 0);
    for (; k < e; k++) {
        float out[CH];
        frame_value<T, CH, INTERP>(smp, pos - 1, pos, pos + 1, pos + 2, frac, out);
        const float gl = glide ? gain_at(g.l, g.inc_l, k) : steady_l, gr = glide ? gain_at(g.r, g.inc_r, k) : steady_r;
        put_frame(o, k, out[0] * gl, out[CH - 1] * gr);
        advance<BACK>(pos, frac, step, step_frac);
    }
}

// Reads frames of a sample of type T with CH channels and interpolation INTERP: runs of plain
// frames go through read_plain, frames at the edges through the rules one by one.
template <class T, int CH, int INTERP>
static int read_frames(sampler_voice* v, const T* smp, const sample_run& s, const read_gain& g, read_out& o,
                       int frames) {
    int32_t pos = v->pos, frac = v->pos_frac & 0xFFFF;
    const int32_t step = v->step, step_frac = v->step_frac;
    const int32_t last = s.len - 1;
    int k = 0;
    while (k < frames) {
        if (int n = plain_frames<INTERP>(v, s, pos, frac, frames - k)) {
            if (v->flags & SAMPLER_VOICE_BACKWARD) read_plain<T, CH, INTERP, true>(smp, pos, frac, step, step_frac, g, o, k, n);
            else read_plain<T, CH, INTERP, false>(smp, pos, frac, step, step_frac, g, o, k, n);
            k += n;
            continue;
        }
        if (s.ll && (pos >= s.le || ((v->flags & SAMPLER_VOICE_BACKWARD) && pos < s.ls))) {
            if (s.lt == SAMPLER_LOOP_FORWARD) pos = s.ls + (pos - s.ls) % s.ll;
            else fold_pingpong(v, pos, frac, s);
        }
        if (pos >= s.len) {
            switch_off(v);
            break;
        }
        float out[CH];
        if constexpr (INTERP == 0) {
            frame_value<T, CH, 0>(smp, 0, pos, 0, 0, frac, out);
        } else if constexpr (INTERP == 1) {
            int32_t i1 = pos + 1;
            if (!s.ll) i1 = std::min(i1, last);
            else if (i1 >= s.le) i1 = s.lt == SAMPLER_LOOP_FORWARD ? s.ls : pos;
            frame_value<T, CH, 1>(smp, 0, pos, i1, 0, frac, out);
        } else {
            int32_t i0 = pos - 1, i2 = pos + 1, i3 = pos + 2;
            if (!s.ll) {
                i2 = std::min(i2, last);
                i3 = std::min(i3, last);
            } else if (s.lt == SAMPLER_LOOP_FORWARD) {
                if ((v->flags & SAMPLER_VOICE_LOOPED) && i0 < s.ls) i0 = s.le - 1;
                if (i2 >= s.le) i2 -= s.ll;
                if (i3 >= s.le) {
                    i3 = s.ls + (i3 - s.ls) % s.ll;  // a one-frame loop wraps twice
                    v->flags |= SAMPLER_VOICE_LOOPED;
                }
            } else {
                if ((v->flags & SAMPLER_VOICE_LOOPED) && i0 < s.ls) i0 = s.ls;
                if (i2 >= s.le) i2 = 2 * s.le - 1 - i2;
                if (i3 >= s.le) {
                    i3 = std::max(2 * s.le - 1 - i3, 0);
                    v->flags |= SAMPLER_VOICE_LOOPED;
                }
            }
            i0 = std::max(i0, 0);  // the first frame has no history before the data
            frame_value<T, CH, 2>(smp, i0, pos, i2, i3, frac, out);
        }
        put_frame(o, k, out[0] * gain_at(g.l, g.inc_l, k), out[CH - 1] * gain_at(g.r, g.inc_r, k));
        if (v->flags & SAMPLER_VOICE_BACKWARD) advance<true>(pos, frac, step, step_frac);
        else advance<false>(pos, frac, step, step_frac);
        k++;
    }
    v->pos = pos;
    v->pos_frac = frac;
    return k;
}

template <class T, int CH>
static int read_interp(sampler_voice* v, const void* smp, const sample_run& s, int interp, const read_gain& g,
                       read_out& o, int n) {
    switch (interp) {
    case 0:  return read_frames<T, CH, 0>(v, (const T*)smp, s, g, o, n);
    case 1:  return read_frames<T, CH, 1>(v, (const T*)smp, s, g, o, n);
    default: return read_frames<T, CH, 2>(v, (const T*)smp, s, g, o, n);
    }
}

// The loop in force for this voice, cut to the frames the data holds.
static sample_run sample_geometry(sampler_voice* v, const sampler_sample_header* h, uint64_t data_bytes) {
    sample_run s{};
    s.len = (int32_t)std::min<uint64_t>({h->length, data_bytes / sampler_frame_bytes(h->type), (uint64_t)MAX_FRAMES});
    s.lt = h->type & SAMPLER_LOOP_MASK;
    if (s.lt == 3) s.lt = SAMPLER_LOOP_OFF;
    if ((h->type & SAMPLER_LOOP_SUSTAIN) && !(v->flags & SAMPLER_VOICE_KEY_DOWN)) s.lt = SAMPLER_LOOP_OFF;
    // A damaged loop (end before start, or beyond the data) is cut to the data.
    uint64_t ls = h->loop_start, le = std::min<uint64_t>(ls + h->loop_len, (uint64_t)s.len);
    if (ls >= le) s.lt = SAMPLER_LOOP_OFF;
    // Only a ping-pong loop in force moves backward; a position left before 0 by the last
    // backward step of one that ended starts again at 0.
    if (s.lt != SAMPLER_LOOP_PINGPONG) {
        v->flags &= ~SAMPLER_VOICE_BACKWARD;
        v->pos = std::max(v->pos, 0);
    }
    if (s.lt == SAMPLER_LOOP_OFF) return s;
    s.ls = (int32_t)ls;
    s.le = (int32_t)le;
    s.ll = s.le - s.ls;
    return s;
}

// sampler_render_voice with the frames multiplied by g on the way into o.
static int render_voice_gained(sampler_voice* v, const sampler_sample_header* h, const void* data, uint64_t data_bytes,
                               int interp, const read_gain& g, read_out& o, int frames) {
    if (frames <= 0) return 0;
    sample_run s = sample_geometry(v, h, data ? data_bytes : 0);
    bool stereo = (h->type & SAMPLER_SMP_STEREO) != 0;
    switch ((h->type >> 4) & 3) {
    case 1:  return stereo ? read_interp<int16_t, 2>(v, data, s, interp, g, o, frames)
                           : read_interp<int16_t, 1>(v, data, s, interp, g, o, frames);
    case 2:  return stereo ? read_interp<float, 2>(v, data, s, interp, g, o, frames)
                           : read_interp<float, 1>(v, data, s, interp, g, o, frames);
    default: return stereo ? read_interp<int8_t, 2>(v, data, s, interp, g, o, frames)
                           : read_interp<int8_t, 1>(v, data, s, interp, g, o, frames);
    }
}

int sampler_render_voice(sampler_voice* v, const sampler_sample_header* h, const void* data, uint64_t data_bytes,
                         int interp, float* l, float* r, int frames) {
    read_out o{l, r, false, 0.0f, 0.0f};
    return render_voice_gained(v, h, data, data_bytes, interp, UNITY_GAIN, o, frames);
}

// [SECTION] Ticks

// Envelope i's table position for the voice (loop and end applied) and its value; false when
// the envelope acts as off. *past_end is set when the position was beyond the last point.
static bool env_read(const sampler_data* d, const sampler_voice* v, int i, uint32_t* pos_out, int32_t* value,
                     bool* past_end) {
    const sampler_envelope* env = d->env[i];
    const uint16_t* t = d->env_table[i];
    if (!env || !t || !(env->flags & SAMPLER_ENV_FLAG_ON)) return false;
    uint32_t n = sampler_env_points_held(env);
    if (!n) return false;
    const sampler_env_point* p = sampler_env_points(env);
    uint32_t pos = v->env_pos[i];
    // Loop points beyond the point count come only from damaged data: no loop then.
    if ((env->flags & SAMPLER_ENV_FLAG_LOOP) && env->loop_start < n && env->loop_end < n && pos >= p[env->loop_end].x)
        pos = p[env->loop_start].x;
    *past_end = pos > p[n - 1].x;
    if (*past_end) pos = p[n - 1].x;
    pos = std::min(pos, table_entries(t) - 1);
    *pos_out = pos;
    *value = t[pos];
    return true;
}

// The position after this tick: held at the sustain point while the key is down.
static uint32_t env_advance(const sampler_envelope* env, const sampler_voice* v, uint32_t pos) {
    uint32_t n = sampler_env_points_held(env);
    if ((env->flags & SAMPLER_ENV_FLAG_SUSTAIN) && (v->flags & SAMPLER_VOICE_KEY_DOWN) && env->sustain < n &&
        pos >= sampler_env_points(env)[env->sustain].x)
        return pos;
    return pos + 1;
}

// Gain and velocity influence of an envelope on value x.
static int64_t env_scale(const sampler_envelope* env, const sampler_voice* v, int64_t x) {
    if (env->gain != 100) x = env->gain * x / 100;
    int64_t vi = env->velocity_influence;
    if (vi && v->velocity != 256) x = (((v->velocity * x) >> 8) * vi + (100 - vi) * x) / 100;
    return x;
}

static int32_t tick_volume(sampler_data* d, sampler_voice* v, const sampler_instrument* ins) {
    uint32_t pos;
    int32_t value;
    bool past_end;
    if (!env_read(d, v, SAMPLER_ENV_VOLUME, &pos, &value, &past_end)) {
        if (!(v->flags & SAMPLER_VOICE_KEY_DOWN) && v->release_fade == 0) v->release_fade = 0x8000;
        return 0x8000;
    }
    const sampler_envelope* env = d->env[SAMPLER_ENV_VOLUME];
    int64_t vol = value;
    if (past_end && !(env->flags & SAMPLER_ENV_FLAG_LOOP) && value == 0) {
        switch_off(v);
        vol = 0;
    } else if (!(v->flags & SAMPLER_VOICE_KEY_DOWN)) {
        if (v->fadeout < 1) {
            switch_off(v);
            vol = 0;
        } else {
            v->fadeout -= 2 * ins->volume_fadeout;
            if (v->fadeout < 0) {
                v->fadeout = 0;
                vol = 0;
            } else if (v->fadeout != 0x10000) {
                vol = vol * v->fadeout >> 16;
            }
        }
    }
    vol = std::max<int64_t>(env_scale(env, v, vol), 0);
    v->env_pos[SAMPLER_ENV_VOLUME] = env_advance(env, v, pos);
    return (int32_t)std::min<int64_t>(vol, 0x7FFFF);
}

// Panning, Pitch and the controller envelopes: the value used now for each.
static void tick_others(sampler_data* d, sampler_voice* v, bool first, int32_t used[SAMPLER_ENVELOPES]) {
    for (int i = SAMPLER_ENV_PANNING; i < SAMPLER_ENVELOPES; i++) {
        bool centred = i == SAMPLER_ENV_PANNING || i == SAMPLER_ENV_PITCH;
        uint32_t pos;
        int32_t value;
        bool past_end;
        if (!env_read(d, v, i, &pos, &value, &past_end)) {
            used[i] = centred ? 0x4000 : 0;
            continue;
        }
        const sampler_envelope* env = d->env[i];
        int64_t x = centred ? env_scale(env, v, value - 0x4000) + 0x4000 : env_scale(env, v, value);
        uint16_t nv = (uint16_t)std::clamp<int64_t>(x, 0, 0xFFFF);
        v->env_prev[i] = first ? nv : v->env_cur[i];
        v->env_cur[i] = nv;
        used[i] = (i == SAMPLER_ENV_PANNING || !d->env_interp) ? nv : v->env_prev[i];
        v->env_pos[i] = env_advance(env, v, pos);
    }
}

static void tick_gains(sampler_data* d, sampler_voice* v, const sampler_sample_header* h, int32_t vol, int32_t pan_env,
                       bool first) {
    int32_t pan = (h->panning - 128) * 128 + (d->panning - 128) * 128 + pan_env + (v->local_panning - 128) * 128;
    int64_t left, right;
    if (pan < 0) {
        left = vol;
        right = 0;
    } else if (pan > 0x8000) {
        left = 0;
        right = vol;
    } else {
        left = ((int64_t)std::min(0x8000 - pan, 0x4000) * vol) >> 14;
        right = ((int64_t)std::min(pan, 0x4000) * vol) >> 14;
    }
    bool use_velocity = !(d->options && d->options->ignore_velocity);
    int64_t side[2] = {left, right};
    for (int64_t& s : side) {
        s = ((s * h->volume) >> 6) * d->volume >> 9;
        if (use_velocity) s = s * v->velocity >> 8;
        s = std::clamp<int64_t>(s, 0, 0x7FFFF);  // × 4096 stays inside 32 bits
    }
    if (!d->env_interp) {
        v->gain_l = (int32_t)(side[0] << 12);
        v->gain_r = (int32_t)(side[1] << 12);
        return;
    }
    if (first) {
        v->target_gain_l = (int32_t)side[0];
        v->target_gain_r = (int32_t)side[1];
    }
    // A tick shorter than a frame gives no glide: the gains jump.
    v->gain_ramp_len = d->tick_len >> 8;
    int32_t ramp = std::max(v->gain_ramp_len, 1);
    v->gain_l = v->target_gain_l << 12;
    v->gain_r = v->target_gain_r << 12;
    v->gain_inc_l = (int32_t)(((side[0] - v->target_gain_l) * 4096) / ramp);
    v->gain_inc_r = (int32_t)(((side[1] - v->target_gain_r) * 4096) / ramp);
    if (!v->gain_ramp_len) {
        v->gain_l = (int32_t)(side[0] << 12);
        v->gain_r = (int32_t)(side[1] << 12);
    }
    v->target_gain_l = (int32_t)side[0];
    v->target_gain_r = (int32_t)side[1];
}

static void tick_vibrato(const sampler_data* d, sampler_voice* v, const sampler_instrument* ins) {
    int32_t depth = ins->vibrato_depth;
    if (!depth) {
        v->vibrato_pitch = 0;
        return;
    }
    int32_t phase = v->vibrato_phase, val;
    switch (ins->vibrato_type) {
    case 0:  val = (depth * d->half_sine[phase & 255]) >> 8; if (phase > 0) val = -val; break;
    case 1:  val = (depth * (-phase >> 1)) >> 4; break;
    case 2:  val = (depth * 127) >> 4; if (phase < 0) val = -val; break;
    default: val = 0; break;
    }
    int32_t sweep = ins->vibrato_sweep;
    if (sweep) {
        val = val * v->vibrato_sweep_pos / sweep;
        v->vibrato_sweep_pos = (int16_t)std::min(v->vibrato_sweep_pos + 2, sweep);
    }
    phase += 2 * ins->vibrato_rate;
    while (phase >= 256) phase -= 512;
    v->vibrato_phase = (int16_t)phase;
    v->vibrato_pitch = val * 4;
}

static void voice_tick(sampler_data* d, int vi, const sampler_instrument* ins, const sampler_sample_header* h) {
    sampler_voice* v = &d->voices[vi];
    bool first = (v->flags & SAMPLER_VOICE_FIRST_TICK) != 0;
    v->flags &= ~SAMPLER_VOICE_FIRST_TICK;
    int32_t vol = tick_volume(d, v, ins);
    int32_t used[SAMPLER_ENVELOPES] = {};
    tick_others(d, v, first, used);
    if (d->effctl_env_on && d->effect) sampler_effect_tick(d, vi, first, used);
    tick_gains(d, v, h, vol, used[SAMPLER_ENV_PANNING], first);
    tick_vibrato(d, v, ins);
    v->env_pitch = 0x4000 - used[SAMPLER_ENV_PITCH];
    sampler_set_voice_step(v, d->freq_table, d->rate);
}

// Sub-step k of 8 between two ticks: Pitch and the controller envelopes glide.
static void voice_substep(sampler_data* d, int vi, int k) {
    sampler_voice* v = &d->voices[vi];
    for (int i = SAMPLER_ENV_PITCH; i < SAMPLER_ENVELOPES; i++) {
        const sampler_envelope* env = d->env[i];
        if (!env || !d->env_table[i] || !(env->flags & SAMPLER_ENV_FLAG_ON)) continue;
        int32_t val = v->env_prev[i] + (((v->env_cur[i] - v->env_prev[i]) * k) >> 3);
        if (i == SAMPLER_ENV_PITCH) {
            v->env_pitch = 0x4000 - val;
            sampler_set_voice_step(v, d->freq_table, d->rate);
        } else if (d->effect && val != v->effctl_last) {
            sampler_effect_send_ctl(d, vi, i, val);
        }
    }
}

// [SECTION] Gains and fades

// x *= g over m frames, in runs of 8 that the compiler turns into vector code.
static void scale_run(float* __restrict x, float g, int m) {
    int j = 0;
    for (; j + 8 <= m; j += 8)
        for (int i = 0; i < 8; i++) x[j + i] *= g;
    for (; j < m; j++) x[j] *= g;
}

static bool gains_constant(const sampler_data* d, const sampler_voice* v) {
    return !d->env_interp || v->gain_ramp_len <= 0 || (v->gain_inc_l == 0 && v->gain_inc_r == 0);
}

// The glide of the next ramp frames stays inside 32 bits at both ends, so it does all the way
// (a glide that stood still while "Envelope interpolation" was off may not).
static bool glide_fits(int32_t g, int32_t inc, int ramp) {
    int64_t end = (int64_t)g + (int64_t)ramp * inc;
    return end >= INT32_MIN && end <= INT32_MAX;
}

// Gains applied after the read: behind the effect copy, or for a glide leaving 32 bits.
static void apply_gains(const sampler_data* d, sampler_voice* v, float* l, float* r, int m) {
    if (gains_constant(d, v)) {
        if (v->gain_l >> 12 != 32768) scale_run(l, gain_at(v->gain_l, 0, 0), m);
        if (v->gain_r >> 12 != 32768) scale_run(r, gain_at(v->gain_r, 0, 0), m);
        return;
    }
    // The glide ends on its target and holds there, so a tick a frame longer than its ramp
    // never overshoots below silence.
    int ramp = std::min(m, v->gain_ramp_len);
    int64_t gl = v->gain_l, gr = v->gain_r;
    for (int j = 0; j < ramp; j++) {
        gl += v->gain_inc_l;
        gr += v->gain_inc_r;
        l[j] *= (float)(gl >> 12) * (1.0f / 32768.0f);
        r[j] *= (float)(gr >> 12) * (1.0f / 32768.0f);
    }
    scale_run(l + ramp, (float)(gl >> 12) * (1.0f / 32768.0f), m - ramp);
    scale_run(r + ramp, (float)(gr >> 12) * (1.0f / 32768.0f), m - ramp);
    v->gain_l = (int32_t)gl;
    v->gain_r = (int32_t)gr;
    v->gain_ramp_len -= ramp;
}

// Whether the voice's gains can ride along with the read of its next n frames: not behind
// the effect copy, and not for a glide that leaves 32 bits.
static bool gains_in_read(const sampler_data* d, const sampler_voice* v, bool effect, int n) {
    if (effect) return false;
    if (gains_constant(d, v)) return true;
    int ramp = std::min(n, v->gain_ramp_len);
    return glide_fits(v->gain_l, v->gain_inc_l, ramp) && glide_fits(v->gain_r, v->gain_inc_r, ramp);
}

// The read of a step's n frames with the voice's gains applied on the way: the frames that
// glide in one read, the rest of the step, past the glide's end, at its final gains in
// another. Returns the frames made.
static int read_gained(const sampler_data* d, sampler_voice* v, const sampler_sample_header* h, const void* smp,
                       uint64_t smp_bytes, read_out& o, int n) {
    const int interp = d->sample_interp;
    if (gains_constant(d, v))
        return render_voice_gained(v, h, smp, smp_bytes, interp, read_gain{v->gain_l, v->gain_r, 0, 0}, o, n);
    const int ramp = std::min(n, v->gain_ramp_len);
    const read_gain glide = {v->gain_l, v->gain_r, v->gain_inc_l, v->gain_inc_r};
    int m = render_voice_gained(v, h, smp, smp_bytes, interp, glide, o, ramp);
    v->gain_l = (int32_t)(v->gain_l + (int64_t)m * v->gain_inc_l);
    v->gain_r = (int32_t)(v->gain_r + (int64_t)m * v->gain_inc_r);
    v->gain_ramp_len -= m;
    if (m < ramp || ramp == n) return m;
    read_out rest{o.l + m, o.r + m, o.add, o.last_l, o.last_r};
    m += render_voice_gained(v, h, smp, smp_bytes, interp, read_gain{v->gain_l, v->gain_r, 0, 0}, rest, n - m);
    o.last_l = rest.last_l;
    o.last_r = rest.last_r;
    return m;
}

static int32_t fade_step(const sampler_data* d) { return std::max(0x8000 / std::max<int32_t>(d->declick_len, 1), 1); }

static void apply_click_fade(const sampler_data* d, sampler_voice* v, float* l, float* r, int m) {
    int32_t c = v->click_fade, step = fade_step(d);
    int j = 0;
    for (; j < m; j++) {
        int32_t w = c - j * step;
        if (w < 0) break;
        float a = (float)(0x8000 - w) * (1.0f / 32768.0f), b = (float)w * (1.0f / 32768.0f);
        l[j] = a * l[j] + b * v->click_l;
        r[j] = a * r[j] + b * v->click_r;
    }
    v->click_fade = (uint16_t)(j == m ? std::max(c - j * step, 0) : 0);
}

// True when the fade reached 0: the voice has ended.
static bool apply_release_fade(const sampler_data* d, sampler_voice* v, float* l, float* r, int m) {
    int32_t rf = v->release_fade, step = fade_step(d);
    for (int j = 0; j < m; j++) {
        float g = (float)rf * (1.0f / 32768.0f);
        l[j] *= g;
        r[j] *= g;
        rf = std::max(rf - step, 0);
    }
    v->release_fade = (uint16_t)rf;
    if (rf) return false;
    switch_off(v);
    return true;
}

// [SECTION] A voice over a range

// dst += src over n frames, in runs of 8 that the compiler turns into vector code.
static void add_run(float* __restrict dst, const float* __restrict src, int n) {
    int i = 0;
    for (; i + 8 <= n; i += 8)
        for (int k = 0; k < 8; k++) dst[i + k] += src[i + k];
    for (; i < n; i++) dst[i] += src[i];
}

int sampler_render_voice_range(sampler_data* d, int vi, const sampler_instrument* ins, const sampler_sample_header* h,
                               const void* smp, uint64_t smp_bytes, float* l, float* r, int frames, int32_t substep,
                               float* const scratch[2]) {
    sampler_voice* v = &d->voices[vi];
    const int32_t tick_len = std::max(d->tick_len, 1);
    if (v->tick_pos == SAMPLER_TICK_NOT_STARTED) {
        v->tick_pos = tick_len;
        v->substep_pos = substep;
    }
    int done = 0;
    bool ended = false;
    float last_l = 0.0f, last_r = 0.0f;  // the voice's own last frame
    while (done < frames && !ended) {
        int64_t x = (int64_t)tick_len - v->tick_pos;
        int64_t n = std::min<int64_t>(x / 256, frames - done) + ((x & 255) ? 1 : 0);
        if (substep) {
            int64_t x2 = (int64_t)substep - v->substep_pos;
            n = std::min<int64_t>(n, x2 / 256 + ((x2 & 255) ? 1 : 0));
        }
        n = std::clamp<int64_t>(n, 0, frames - done);
        // At least one frame per fade step, so that a net below 1379 Hz (no declick frames)
        // still moves on.
        if (v->release_fade) n = std::min<int64_t>(n, std::max(2 * d->declick_len, 1));
        // The gains ride along with the read, unless the effect copy comes between. A voice that
        // is added to the outputs goes straight in, unless something works on it alone first.
        const bool effect = d->effctl_env_on && d->effect;
        const bool fused = gains_in_read(d, v, effect, (int)n);
        const bool alone = scratch && (!fused || v->click_fade || v->release_fade);
        read_out o{(alone ? scratch[0] : l) + done, (alone ? scratch[1] : r) + done, scratch && !alone, 0.0f, 0.0f};
        int m = fused ? read_gained(d, v, h, smp, smp_bytes, o, (int)n)
                      : render_voice_gained(v, h, smp, smp_bytes, d->sample_interp, UNITY_GAIN, o, (int)n);
        ended = m < n;
        if (m > 0) {
            if (effect) sampler_effect_render(d, vi, o.l, o.r, m);
            if (!fused) apply_gains(d, v, o.l, o.r, m);
            if (v->click_fade) apply_click_fade(d, v, o.l, o.r, m);
            if (v->release_fade && apply_release_fade(d, v, o.l, o.r, m)) ended = true;
            if (!o.add) {
                last_l = o.l[m - 1];
                last_r = o.r[m - 1];
            } else {
                last_l = o.last_l;
                last_r = o.last_r;
            }
            if (alone) {
                add_run(l + done, o.l, m);
                add_run(r + done, o.r, m);
            }
        }
        done += m;
        v->tick_pos += m * 256;
        if (v->tick_pos < tick_len) {
            if (substep) {
                v->substep_pos += m * 256;
                if (v->substep_pos >= substep) {
                    int k = v->tick_pos / substep;
                    if (k > 0 && k < 8) voice_substep(d, vi, k);
                    v->substep_pos %= substep;
                }
            }
        } else {
            voice_tick(d, vi, ins, h);
            v->tick_pos %= tick_len;
            if (substep) v->substep_pos = v->tick_pos % substep;
        }
    }
    bool through = done == frames && done > 0 && (v->flags & SAMPLER_VOICE_PLAYING);
    v->last_out_l = through ? last_l : 0.0f;
    v->last_out_r = through ? last_r : 0.0f;
    return done;
}
