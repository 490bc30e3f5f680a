// modules/sampler/sampler_read.cpp: a Sampler voice's sample read: the loop rules, the three
// interpolations frame by frame at the edges, and runs of plain frames four at a time (SSE2)
// or, for the spline, eight (AVX2) or sixteen (AVX-512) where the processor has them, with
// the voice's gains and the mixing into the outputs on the way. Records: sampler_read.h; the
// voice: sampler_render.cpp.
//
// One read (sampler_read_voice): the loop in force (sample_geometry) -> [ a run of frames no
// edge rule touches (plain_frames) -> sixteen, eight, four, then one at a time | the frames
// of a short forward loop in one run over its layout (read_loop_run) | one edge frame with
// its rules ] until the frames are made or the sample ended.
#include "modules/sampler/sampler_read.h"

#include <algorithm>
#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#if __has_include(<sys/platform/x86.h>)
#define _Bool bool  // the header's inline functions are C, and clang's C++ has no _Bool
#include <sys/platform/x86.h>
#undef _Bool
#endif
#endif

// [SECTION] Frames one at a time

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

static inline void put_frame(sampler_read_out& o, int k, float l, float r) {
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

// [SECTION] Four frames at a time (SSE2)

#if defined(__SSE2__)
// The four frames around p (p - 1 .. p + 2) of a mono float sample.
static inline __m128 spline_quad(const float* smp, int64_t p) { return _mm_loadu_ps(smp + p - 1); }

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
static inline void spline_columns(const T* smp, int64_t p0, int64_t p1, int64_t p2, int64_t p3, __m128& y0, __m128& y1,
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
        y0 = _mm_cvtepi32_ps(_mm_madd_epi16(lo, _mm_set1_epi32(1)));  // low half × 1 + high half × 0
        y1 = _mm_cvtepi32_ps(_mm_srai_epi32(lo, 16));
        y2 = _mm_cvtepi32_ps(_mm_madd_epi16(hi, _mm_set1_epi32(1)));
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
static inline int32_t linear_pair(const int16_t* smp, int64_t p) { return load32(smp + p); }
static inline int32_t linear_pair(const int8_t* smp, int64_t p) {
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
    // Frame numbers in 64 bits, as the addresses take them (they fit in 32).
    const int64_t p0 = x >> 16, p1 = (x + dx) >> 16, p2 = (x + 2 * dx) >> 16, p3 = (x + 3 * dx) >> 16;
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

// [SECTION] Runs of frames with their gains, four at a time

// Vectors of four, eight and sixteen lanes in the compiler's vector extensions (the shapes of
// __m128, __m256 and __m512), so that one template serves the four-frame code and the eight-
// and sixteen-frame code built for AVX2 and AVX-512.
typedef float   float32x4 __attribute__((vector_size(16)));
typedef float   float32x8 __attribute__((vector_size(32)));
typedef float   float32x16 __attribute__((vector_size(64)));
typedef int32_t int32x4 __attribute__((vector_size(16)));
typedef int32_t int32x8 __attribute__((vector_size(32)));
typedef int32_t int32x16 __attribute__((vector_size(64)));

// The gains of a run of frames taken W at a time (float vectors V, int vectors I) and the
// outputs they go to: each frame's raw glide value (sampler_gain_at before the shift) moves
// W increments a vector, wrapping alike, or holds (GLIDE false); frames are added to the
// outputs (ADD) or written. SCALE_FIRST, for integer data: the frames take the scale before
// their gains, one product for both sides; the scale is a power of two and such frames lie
// far above the smallest floats, so (a × scale) × gain rounds as a × (gain × scale). Its
// members are inlined into their callers, whatever they target.
template <class V, class I, bool GLIDE, bool ADD, bool SCALE_FIRST = false>
struct run_gains {
    static constexpr int W = sizeof(V) / sizeof(float);
    I     raw_l, raw_r;    // raw glide values of the next W frames
    I     step_l, step_r;  // W increments
    V     gain_l, gain_r;  // their gains, times the read's scale unless SCALE_FIRST
    V     out_l, out_r;    // the last frames put
    float scale;           // scale / 32768: the gain unit and the read's own scale

    __attribute__((always_inline)) void start(const sampler_read_gain& g, int k, float read_scale) {
        scale = read_scale / 32768.0f;
        for (int i = 0; i < W; i++) {
            raw_l[i] = (int32_t)((uint32_t)g.l + (uint32_t)(k + 1 + i) * (uint32_t)g.inc_l);
            raw_r[i] = (int32_t)((uint32_t)g.r + (uint32_t)(k + 1 + i) * (uint32_t)g.inc_r);
            step_l[i] = (int32_t)(W * (uint32_t)g.inc_l);
            step_r[i] = (int32_t)(W * (uint32_t)g.inc_r);
        }
        set_gains();
        out_l = out_r = V{};
    }
    __attribute__((always_inline)) void set_gains() {
        gain_l = __builtin_convertvector(raw_l >> 12, V);
        gain_r = __builtin_convertvector(raw_r >> 12, V);
        if constexpr (!SCALE_FIRST) {
            gain_l *= scale;
            gain_r *= scale;
        }
    }
    // W frames a (before the scale) with their gains, into out_l and out_r.
    __attribute__((always_inline)) void gain(const V& a) {
        if constexpr (GLIDE) {
            set_gains();
            raw_l += step_l;
            raw_r += step_r;
        }
        if constexpr (SCALE_FIRST) {
            const V scaled = a * scale;
            out_l = scaled * gain_l;
            out_r = scaled * gain_r;
        } else {
            out_l = a * gain_l;
            out_r = a * gain_r;
        }
    }
    // W frames a (before the scale) into the outputs at ol + k and orr + k.
    __attribute__((always_inline)) void put(float* ol, float* orr, int k, const V& a) {
        gain(a);
        if constexpr (ADD) {
            V held_l, held_r;
            memcpy(&held_l, ol + k, sizeof(V));
            memcpy(&held_r, orr + k, sizeof(V));
            held_l += out_l;
            held_r += out_r;
            memcpy(ol + k, &held_l, sizeof(V));
            memcpy(orr + k, &held_r, sizeof(V));
        } else {
            memcpy(ol + k, &out_l, sizeof(V));
            memcpy(orr + k, &out_r, sizeof(V));
        }
    }
    // The read's last frame: lane last of the frames put last.
    __attribute__((always_inline)) void finish(sampler_read_out& o, int last = W - 1) const {
        o.last_l = out_l[last];
        o.last_r = out_r[last];
    }
};

#if defined(__SSE2__)
// Frames k .. e of a mono sample, four at a time while four remain, from the 16.16 position x
// moving by dx, with the gains and outputs of run_gains. Returns the first frame left over.
// The loop moves locals only: the vector stores may alias anything, so a field would be
// reloaded every time.
template <class T, int INTERP, bool GLIDE, bool ADD>
static int plain_run4(const T* smp, int64_t& x_io, int64_t dx, const sampler_read_gain& g, sampler_read_out& o, int k,
                      int e) {
    float* const ol = o.l;
    float* const orr = o.r;
    int64_t x = x_io;
    const uint32_t x32 = (uint32_t)x, dx32 = (uint32_t)dx;  // wrapping: only the low 16 bits are read
    __m128i xs = _mm_setr_epi32((int32_t)x32, (int32_t)(x32 + dx32), (int32_t)(x32 + 2 * dx32), (int32_t)(x32 + 3 * dx32));
    const __m128i dxs = _mm_set1_epi32((int32_t)(4 * dx32));
    run_gains<float32x4, int32x4, GLIDE, ADD> put;
    put.start(g, k, plain_scale<T, INTERP>);
    for (; k + 4 <= e; k += 4, x += 4 * dx, xs = _mm_add_epi32(xs, dxs))
        put.put(ol, orr, k, (float32x4)plain4<T, INTERP>(smp, x, dx, xs));
    x_io = x;
    put.finish(o);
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

// The widest runs of spline frames the processor takes: 16 with AVX-512 (its byte and word
// permutes, and BMI2's masks), 8 with AVX2, else 4. Tests and benchmarks run the narrower code
// too. The C library's record of what the processor and the system support, read at its own
// start: asking the processor again costs a trap to the hypervisor per question in a virtual
// machine (the compiler's own check asks a dozen at every start of the program).
static int widest_reads() {
#if __has_include(<sys/platform/x86.h>)
    if (CPU_FEATURE_ACTIVE(AVX512F) && CPU_FEATURE_ACTIVE(AVX512BW) && CPU_FEATURE_ACTIVE(AVX512_VBMI) &&
        CPU_FEATURE_ACTIVE(BMI2))
        return 16;
    return CPU_FEATURE_ACTIVE(AVX2) ? 8 : 4;
#else
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("bmi2"))
        return 16;
    return __builtin_cpu_supports("avx2") ? 8 : 4;
#endif
}
static int read_width = widest_reads();

// The neighbours of frames a and b of a 16-bit sample (a - 1 .. a + 2, then b's) in one vector.
static AVX2_INLINE __m128i neighbour_pairs(const int16_t* smp, int64_t a, int64_t b) {
    const __m128 lo = _mm_castsi128_ps(_mm_loadl_epi64((const __m128i*)(smp + a - 1)));
    return _mm_castps_si128(_mm_loadh_pi(lo, (const __m64*)(smp + b - 1)));
}

// The neighbours of frames a and b of an 8-bit sample, 32 bits each, in one 64-bit word.
static inline int64_t neighbour_words(const int8_t* smp, int64_t a, int64_t b) {
    return (int64_t)((uint64_t)(uint32_t)load32(smp + a - 1) | (uint64_t)(uint32_t)load32(smp + b - 1) << 32);
}

// The frames of eight positions x + d[i] (16.16), worked out in general registers where the
// loads use them.
struct frames8 {
    int64_t        x;
    const int64_t* d;
    int64_t operator[](int i) const { return (x + d[i]) >> 16; }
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
        y0 = _mm256_cvtepi32_ps(_mm256_madd_epi16(lo, _mm256_set1_epi32(1)));
        y1 = _mm256_cvtepi32_ps(_mm256_srai_epi32(lo, 16));
        y2 = _mm256_cvtepi32_ps(_mm256_madd_epi16(hi, _mm256_set1_epi32(1)));
        y3 = _mm256_cvtepi32_ps(_mm256_srai_epi32(hi, 16));
    } else {
        __m256 q[4];
        for (int i = 0; i < 4; i++)  // frame i beside frame i + 4
            q[i] = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(smp + p[i] - 1)),
                                        _mm_loadu_ps(smp + p[i + 4] - 1), 1);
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

// plain_run4 for spline frames, eight at a time while eight remain.
template <class T, bool GLIDE, bool ADD>
AVX2_FN static int spline_run8(const T* smp, int64_t& x_io, int64_t dx, const sampler_read_gain& g, sampler_read_out& o,
                               int k, int e) {
    float* const ol = o.l;
    float* const orr = o.r;
    int64_t x = x_io;
    const int64_t dxs[8] = {0, dx, 2 * dx, 3 * dx, 4 * dx, 5 * dx, 6 * dx, 7 * dx};
    const uint32_t x32 = (uint32_t)x, dx32 = (uint32_t)dx;  // wrapping: only the low 16 bits are read
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    __m256i xs = _mm256_add_epi32(_mm256_set1_epi32((int32_t)x32), _mm256_mullo_epi32(_mm256_set1_epi32((int32_t)dx32), lane));
    const __m256i dx8 = _mm256_set1_epi32((int32_t)(8 * dx32)), low16 = _mm256_set1_epi32(0xFFFF);
    run_gains<float32x8, int32x8, GLIDE, ADD> put;
    put.start(g, k, plain_scale<T, 2>);
    for (; k + 8 <= e; k += 8, x += 8 * dx, xs = _mm256_add_epi32(xs, dx8))
        put.put(ol, orr, k, (float32x8)spline8(smp, frames8{x, dxs}, _mm256_and_si256(xs, low16)));
    x_io = x;
    put.finish(o);
    return k;
}

// [SECTION] Spline frames sixteen at a time (AVX-512)
//
// spline8's sums on vectors twice as wide again, for processors that have them; fused
// multiply-adds stay out (the file is compiled without contraction), so every bit is the
// same. The neighbours of the sixteen frames come from one 64-byte load at the first frame's
// neighbour before it, each lane's picked by one byte or word permute, so the sixteen frames
// must lie within the load: a step of at most 1.8 frames for 16-bit data, 4 for 8-bit,
// moving forward. The load leaves out what lies beyond the readable frames (a masked load
// never touches them), and the last frames of a read, fewer than sixteen, go as a masked
// sixteen too.
#define AVX512_FN __attribute__((target("avx512f,avx512bw,avx512vbmi,bmi2")))
#define AVX512_INLINE __attribute__((target("avx512f,avx512bw,avx512vbmi,bmi2"), always_inline)) inline

// Elements of T in the 64-byte load.
template <class T>
constexpr int window_frames = 64 / (int)sizeof(T);

// The longest step (16.16) whose sixteen frames, from any fraction, have their neighbours
// (one before, two after) inside the load.
template <class T>
constexpr int64_t window_step_max = ((int64_t)(window_frames<T> - 4) << 16) / 15;

// The 64 bytes at first, those of the elements from index `left` on left out (zeros).
template <class T>
static AVX512_INLINE __m512i load_window(const T* first, int64_t left) {
    const uint64_t n = (uint64_t)std::max<int64_t>(left, 0);
    if constexpr (std::is_same_v<T, int8_t>) return _mm512_maskz_loadu_epi8(_bzhi_u64(~0ull, (unsigned)std::min<uint64_t>(n, 64)), first);
    else return _mm512_maskz_loadu_epi16(_bzhi_u32(~0u, (unsigned)std::min<uint64_t>(n, 32)), first);
}

// The columns y0..y3 of the sixteen frames j[i] frames after the load's second element. (The
// shifts and conversions are written as vector arithmetic: the same instructions.)
template <class T>
static AVX512_INLINE void spline_columns16(const __m512i window, const int32x16& j, float32x16& y0, float32x16& y1,
                                           float32x16& y2, float32x16& y3) {
    if constexpr (std::is_same_v<T, int8_t>) {
        // Lane i takes bytes j, j + 1, j + 2, j + 3 of the load: load32's word for its frame.
        const __m512i spread = _mm512_set_epi32(0x0C0C0C0C, 0x08080808, 0x04040404, 0, 0x0C0C0C0C, 0x08080808,
                                                0x04040404, 0, 0x0C0C0C0C, 0x08080808, 0x04040404, 0, 0x0C0C0C0C,
                                                0x08080808, 0x04040404, 0);
        const int32x16 idx = (int32x16)_mm512_shuffle_epi8((__m512i)j, spread) + 0x03020100;
        // (The zero-masking form with every lane on: the plain one trips GCC 12's warnings.)
        const int32x16 v = (int32x16)_mm512_maskz_permutexvar_epi8(~(__mmask64)0, (__m512i)idx, window);
        y0 = __builtin_convertvector((v << 24) >> 24, float32x16);
        y1 = __builtin_convertvector((v << 16) >> 24, float32x16);
        y2 = __builtin_convertvector((v << 8) >> 24, float32x16);
        y3 = __builtin_convertvector(v >> 24, float32x16);
    } else {
        // Lane i takes words (j, j + 1) and (j + 2, j + 3): the two pairs spline_columns8 loads.
        const int32x16 lo_idx = (j | (j << 16)) + 0x10000;
        const __m512i lo = _mm512_permutexvar_epi16((__m512i)lo_idx, window);
        const __m512i hi = _mm512_permutexvar_epi16((__m512i)(lo_idx + 0x20002), window);
        const __m512i low_word = _mm512_set1_epi32(1);  // the low half × 1 + the high half × 0
        y0 = __builtin_convertvector((int32x16)_mm512_madd_epi16(lo, low_word), float32x16);
        y1 = __builtin_convertvector((int32x16)lo >> 16, float32x16);
        y2 = __builtin_convertvector((int32x16)_mm512_madd_epi16(hi, low_word), float32x16);
        y3 = __builtin_convertvector((int32x16)hi >> 16, float32x16);
    }
}

// Sixteen spline frames before the scale from the 16.16 position x, lane i at x + lane_dx[i].
template <class T>
static AVX512_INLINE float32x16 spline16(const T* smp, int32_t readable, int64_t x, const int32x16& lane_dx) {
    const int64_t first = (x >> 16) - 1;  // the neighbour before the first frame
    const int32x16 u = (int32_t)(x & 0xFFFF) + lane_dx;  // whole frames past the first, and the fraction
    float32x16 y0, y1, y2, y3;
    spline_columns16<T>(load_window(smp + first, readable - first), u >> 16, y0, y1, y2, y3);
    const float32x16 f = __builtin_convertvector(u & 0xFFFF, float32x16);
    const float32x16 t = f * (1.0f / 65536.0f), half_t = f * (1.0f / 131072.0f);
    float32x16 a;
    spline_sum<T>(y0, y1, y2, y3, t, half_t, a);
    return a;
}

// Frames k .. e of a mono 8- or 16-bit sample read forward (dx from 1 to window_step_max)
// from the 16.16 position x, sixteen at a time, the last ones as a masked sixteen; readable:
// the frames at smp that may be read. Returns e.
template <class T, bool GLIDE, bool ADD>
AVX512_FN static int spline_run16(const T* smp, int32_t readable, int64_t& x_io, int64_t dx, const sampler_read_gain& g,
                                  sampler_read_out& o, int k, int e) {
    float* const ol = o.l;
    float* const orr = o.r;
    int64_t x = x_io;
    const int32x16 lane_dx = int32x16{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15} * (int32_t)dx;
    run_gains<float32x16, int32x16, GLIDE, ADD, true> put;
    put.start(g, k, plain_scale<T, 2>);
    for (; k + 16 <= e; k += 16, x += 16 * dx) put.put(ol, orr, k, spline16(smp, readable, x, lane_dx));
    const int rest = e - k;
    if (rest > 0) {
        // Every lane made, the first `rest` kept; the others read garbage or zeros, never memory
        // outside the data.
        const __mmask16 keep = (__mmask16)((1u << rest) - 1);
        put.gain(spline16(smp, readable, x, lane_dx));
        __m512 l = (__m512)put.out_l, r = (__m512)put.out_r;
        if constexpr (ADD) {
            l = _mm512_add_ps(_mm512_maskz_loadu_ps(keep, ol + k), l);
            r = _mm512_add_ps(_mm512_maskz_loadu_ps(keep, orr + k), r);
        }
        _mm512_mask_storeu_ps(ol + k, keep, l);
        _mm512_mask_storeu_ps(orr + k, keep, r);
        x += rest * dx;
    }
    x_io = x;
    put.finish(o, rest > 0 ? rest - 1 : 15);
    return e;
}
#endif

// [SECTION] A read

// run.operator()<GLIDE, ADD>() for a read whose gains glide or hold and whose frames are added
// or written.
template <class F>
static int with_mode(bool glide, bool add, F run) {
    if (glide) return add ? run.template operator()<true, true>() : run.template operator()<true, false>();
    return add ? run.template operator()<false, true>() : run.template operator()<false, false>();
}

// n frames from k on that plain_frames cleared: no checks, no branches but the loop's own.
template <class T, int CH, int INTERP, bool BACK>
static void read_plain(const T* smp, int32_t readable, int32_t& pos, int32_t& frac, int32_t step, int32_t step_frac,
                       const sampler_read_gain& g, sampler_read_out& o, int k, int n) {
    const int e = k + n;
    const bool glide = g.inc_l || g.inc_r;
#if defined(__SSE2__)
    // A float sample's linear frames go one by one below.
    if constexpr (CH == 1 && (INTERP != 1 || !std::is_same_v<T, float>)) {
        if (k < e) {
            // 16.16 in 64 bits: the same positions as the carries of advance() give.
            int64_t x = ((int64_t)pos << 16) | frac, dx = ((int64_t)step << 16) | step_frac;
            if constexpr (BACK) dx = -dx;
#if defined(__x86_64__)
            if constexpr (INTERP == 2 && !BACK && !std::is_same_v<T, float>)
                if (read_width >= 16 && dx > 0 && dx <= window_step_max<T>)
                    k = with_mode(glide, o.add, [&]<bool G, bool A>() {
                        return spline_run16<T, G, A>(smp, readable, x, dx, g, o, k, e);
                    });
            if constexpr (INTERP == 2)
                if (read_width >= 8 && k + 8 <= e)
                    k = with_mode(glide, o.add, [&]<bool G, bool A>() { return spline_run8<T, G, A>(smp, x, dx, g, o, k, e); });
#endif
            if (k + 4 <= e)
                k = with_mode(glide, o.add, [&]<bool G, bool A>() { return plain_run4<T, INTERP, G, A>(smp, x, dx, g, o, k, e); });
            pos = (int32_t)(x >> 16);
            frac = (int32_t)(x & 0xFFFF);
        }
    }
#endif
    const float steady_l = sampler_gain_at(g.l, 0, 0), steady_r = sampler_gain_at(g.r, 0, 0);
    for (; k < e; k++) {
        float out[CH];
        frame_value<T, CH, INTERP>(smp, pos - 1, pos, pos + 1, pos + 2, frac, out);
        const float gl = glide ? sampler_gain_at(g.l, g.inc_l, k) : steady_l;
        const float gr = glide ? sampler_gain_at(g.r, g.inc_r, k) : steady_r;
        put_frame(o, k, out[0] * gl, out[CH - 1] * gr);
        advance<BACK>(pos, frac, step, step_frac);
    }
}

// [SECTION] Short forward loops in runs
//
// A voice going round a forward loop of few frames spends most of its frames at the loop's
// edges, where the neighbours of the interpolation wrap. Once it has gone round (for the
// spline: once its frame before the loop start is the loop's last), every neighbour is the
// loop frame at its offset modulo the loop length; the loop laid out end to end, with that
// frame before it and two after, gives read_plain the same values, so the voice goes round
// many times in one run and every bit stays.

constexpr int32_t LOOP_RUN_FRAMES = 1024;  // frames of the layout (a stack buffer)
constexpr int32_t LOOP_RUN_MAX = 256;      // longer loops have few edge frames to save

template <class T, int CH>
struct loop_layout {
    T       data[(LOOP_RUN_FRAMES + 3) * CH];
    int32_t passes = 0;  // whole loops laid out; 0 = not made yet
};

// data[j] = the loop frame ls + (j - 1) mod ll, for the passes asked for (as many as fit at
// most) and three frames more.
template <class T, int CH>
static void lay_out_loop(const T* smp, const sample_run& s, int64_t passes, loop_layout<T, CH>& u) {
    u.passes = (int32_t)std::min<int64_t>(passes, LOOP_RUN_FRAMES / s.ll);
    const int32_t n = u.passes * s.ll + 3;
    for (int c = 0; c < CH; c++) u.data[c] = smp[(s.le - 1) * CH + c];
    for (int32_t p = 0; p < u.passes; p++) memcpy(u.data + (1 + p * s.ll) * CH, smp + s.ls * CH, sizeof(T) * CH * s.ll);
    for (int32_t j = u.passes * s.ll + 1; j < n; j++)
        for (int c = 0; c < CH; c++) u.data[j * CH + c] = smp[(s.ls + (j - 1) % s.ll) * CH + c];
}

// Frames from k on (at most limit) of a voice inside a short forward loop, read in one run
// over the layout; 0 when the rules one frame at a time must do. pos is left where the frame
// by frame reading leaves it: the last frame's place in the loop plus one step.
template <class T, int CH, int INTERP>
static int read_loop_run(sampler_voice* v, const T* smp, const sample_run& s, int32_t& pos, int32_t& frac,
                         const sampler_read_gain& g, sampler_read_out& o, int k, int limit, loop_layout<T, CH>& u) {
    if (s.lt != SAMPLER_LOOP_FORWARD || s.ll > LOOP_RUN_MAX || (uint32_t)v->step_frac > 0xFFFF) return 0;
    if (INTERP == 2 && !(v->flags & SAMPLER_VOICE_LOOPED)) return 0;
    const int64_t step = ((int64_t)v->step << 16) | v->step_frac;
    if (step <= 0) return 0;
    int32_t p = pos;
    if (p >= s.le) p = s.ls + (p - s.ls) % s.ll;
    if (p < s.ls) return 0;
    const int64_t x = ((int64_t)(p - s.ls) << 16) | frac;
    // Laid out once a read, as far as its frames go: a read may be a few frames of a glide.
    if (!u.passes) lay_out_loop(smp, s, (x + (int64_t)limit * step) / ((int64_t)s.ll << 16) + 1, u);
    const int64_t end = (int64_t)u.passes * s.ll << 16;
    const int n = (int)std::min<int64_t>((end - x + step - 1) / step, limit);
    int32_t vpos = p - s.ls + 1, vfrac = frac;  // the layout's frame 0 is the one before the loop
    read_plain<T, CH, INTERP, false>(u.data, u.passes * s.ll + 3, vpos, vfrac, v->step, v->step_frac, g, o, k, n);
    const int64_t last = (((int64_t)(vpos - 1) << 16) | vfrac) - step;
    const int64_t folded = ((int64_t)(s.ls + (int32_t)((last >> 16) % s.ll)) << 16 | (last & 0xFFFF)) + step;
    pos = (int32_t)(folded >> 16);
    frac = (int32_t)(folded & 0xFFFF);
    return n;
}

// Reads frames of a sample of type T with CH channels and interpolation INTERP: runs of plain
// frames go through read_plain, frames at the edges of a short forward loop in runs over its
// layout, other frames at the edges through the rules one by one.
template <class T, int CH, int INTERP>
static int read_frames(sampler_voice* v, const T* smp, const sample_run& s, const sampler_read_gain& g,
                       sampler_read_out& o, int frames) {
    int32_t pos = v->pos, frac = v->pos_frac & 0xFFFF;
    const int32_t step = v->step, step_frac = v->step_frac;
    const int32_t last = s.len - 1;
    loop_layout<T, CH> layout;
    int k = 0;
    while (k < frames) {
        if (int n = plain_frames<INTERP>(v, s, pos, frac, frames - k)) {
            if (v->flags & SAMPLER_VOICE_BACKWARD) read_plain<T, CH, INTERP, true>(smp, s.len, pos, frac, step, step_frac, g, o, k, n);
            else read_plain<T, CH, INTERP, false>(smp, s.len, pos, frac, step, step_frac, g, o, k, n);
            k += n;
            continue;
        }
        if (int n = read_loop_run<T, CH, INTERP>(v, smp, s, pos, frac, g, o, k, frames - k, layout)) {
            k += n;
            continue;
        }
        if (s.ll && (pos >= s.le || ((v->flags & SAMPLER_VOICE_BACKWARD) && pos < s.ls))) {
            if (s.lt == SAMPLER_LOOP_FORWARD) pos = s.ls + (pos - s.ls) % s.ll;
            else fold_pingpong(v, pos, frac, s);
        }
        if (pos >= s.len) {
            sampler_stop_voice(v);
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
        put_frame(o, k, out[0] * sampler_gain_at(g.l, g.inc_l, k), out[CH - 1] * sampler_gain_at(g.r, g.inc_r, k));
        if (v->flags & SAMPLER_VOICE_BACKWARD) advance<true>(pos, frac, step, step_frac);
        else advance<false>(pos, frac, step, step_frac);
        k++;
    }
    v->pos = pos;
    v->pos_frac = frac;
    return k;
}

template <class T, int CH>
static int read_interp(sampler_voice* v, const void* smp, const sample_run& s, int interp, const sampler_read_gain& g,
                       sampler_read_out& o, int n) {
    switch (interp) {
    case 0:  return read_frames<T, CH, 0>(v, (const T*)smp, s, g, o, n);
    case 1:  return read_frames<T, CH, 1>(v, (const T*)smp, s, g, o, n);
    default: return read_frames<T, CH, 2>(v, (const T*)smp, s, g, o, n);
    }
}

// The loop in force for this voice, cut to the frames the data holds.
static sample_run sample_geometry(sampler_voice* v, const sampler_sample_header* h, uint64_t data_bytes) {
    sample_run s{};
    const uint64_t frames = data_bytes >> std::countr_zero(sampler_frame_bytes(h->type));  // 1, 2, 4 or 8 bytes
    s.len = (int32_t)std::min<uint64_t>({h->length, frames, (uint64_t)SAMPLER_MAX_FRAMES});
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

int sampler_read_voice(sampler_voice* v, const sampler_sample_header* h, const void* data, uint64_t data_bytes, int interp,
                       const sampler_read_gain& g, sampler_read_out& o, int frames) {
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
    sampler_read_out o{l, r, false, 0.0f, 0.0f};
    return sampler_read_voice(v, h, data, data_bytes, interp, SAMPLER_UNITY_GAIN, o, frames);
}

int sampler_set_read_width(int frames) {
#if defined(__x86_64__)
    read_width = std::min(frames >= 16 ? 16 : frames >= 8 ? 8 : 4, widest_reads());
    return read_width;
#else
    (void)frames;
    return 4;
#endif
}
