// modules/sampler/sample_editor_cmds.cpp: the sample editor's commands on the selected slot:
// delete, selection, the clipboard file, crop, clear, loops, the nine effects and the Misc
// conversions. View: sample_editor_view.cpp; New and Load: sample_new_load.cpp.
//
// Every change of sample data, header or chunk size is made under the module's mutex (the
// net then renders the Sampler silent) and, as no command makes an undo step, counted for
// the session (msynth_count_change). Dialogs and popups run with the mutex free: the
// mutex is recursive, so a command from another window during a dialog would otherwise
// change the chunks under the waiting one. After a dialog the command checks that the view
// and the Sampler are still there, then locks and reads the chunks again.
#include "modules/sampler/sample_editor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "base/kfs.h"
#include "base/kfs_safe.h"
#include "base/klog.h"
#include "base/kmem.h"
#include "base/kthread.h"
#include "modules/module_text.h"
#include "modules/sampler/sampler_data.h"
#include "modules/sampler/sampler_wav.h"
#include "msynth/msynth.h"
#include "msynth/msynth_types.h"
#include "widgets/dialog.h"
#include "widgets/dialog_item.h"
#include "widgets/popup.h"
#include "widgets/wm_string.h"
#include "wm/wm.h"
#include "wm/wm_window.h"

// Kept non-const so tests can point the clipboard at another file; every read and write below
// opens it by this name.
const char* sample_clipboard_path = "1:/.brenix_clipboard.rawsmp";

// Caps the bytes counted from the clipboard file, so a huge file yields a bounded frame count and
// a bounded allocation in clip_read_data.
constexpr uint64_t CLIPBOARD_MAX_BYTES = (uint64_t)1 << 32;  // no sample holds more than 2^32 frames
constexpr const char* CLIPBOARD_WRITE_ERROR = "!Can't write the sample clipboard file";
constexpr const char* PASTE_TOO_LONG = "!The sample would be too long";

// [SECTION] The slot

// The selected slot's chunks and format, read afresh after every dialog.
struct slot_state {
    sampler_sample_header* h;
    uint8_t*  data;
    uint64_t  bytes;     // data chunk size
    uint32_t  flags;     // data chunk flags
    int32_t   rate;      // data chunk freq
    uint32_t  bps;       // bytes per sample: 1, 2, 4
    uint32_t  channels;  // 1, 2
    uint32_t  fs;        // frame size
    uint32_t  frames;    // sample_editor_frames
};

// Example: a header length of 1000 with 16-bit stereo data of 3000 bytes holds 750 whole frames,
// so 750 is returned; a trailing partial frame is never counted.
uint32_t sample_editor_frames(const sampler_sample_header* h, uint64_t data_bytes) {
    uint64_t held = data_bytes / sampler_frame_bytes(h->type);
    return (uint32_t)std::min<uint64_t>(h->length, held);
}

static bool get_slot(int mod, int slot, msynth_net* net, slot_state* st) {
    // The memset leaves a zeroed state on every early return, so callers may read bytes or frames
    // even after a false result.
    memset(st, 0, sizeof(*st));
    // Both the header and the data chunk must exist; a slot with only one of them counts as empty.
    if (slot < 0 || slot >= (int)SAMPLER_MAX_SAMPLES) return false;
    st->h = sampler_get_sample_header(mod, (uint32_t)slot, net);
    st->data = (uint8_t*)msynth_get_chunk((uint32_t)mod, sampler_data_chunk((uint32_t)slot), net);
    if (!st->h || !st->data) return false;
    msynth_get_chunk_info((uint32_t)mod, sampler_data_chunk((uint32_t)slot), net, &st->bytes, &st->flags, &st->rate);
    uint32_t format = st->h->type & SAMPLER_SMP_FORMAT;
    // Format bits map to 2 bytes for 16-bit, 4 for float and 1 for anything else, so a 16-bit
    // stereo slot gets fs = 4.
    st->bps = format == SAMPLER_SMP_16BIT ? 2 : format == SAMPLER_SMP_FLOAT ? 4 : 1;
    st->channels = (st->h->type & SAMPLER_SMP_STEREO) ? 2 : 1;
    st->fs = st->bps * st->channels;
    st->frames = sample_editor_frames(st->h, st->bytes);
    return true;
}

static bool same_sampler(int mod, msynth_net* net, const sampler_data* d) {
    msynth_module* m = mod >= 0 ? msynth_get_module((uint32_t)mod, net) : nullptr;
    // With d null only the module's kind is checked; with d given, the module must also still hold
    // that same Sampler data, so a replaced module fails.
    return m && m->handler == msynth_sampler && (!d || m->data == d);
}

// Calls fn with a null pointer of the sample type of bps bytes.
template <typename Fn>
static void by_format(uint32_t bps, Fn&& fn) {
    // Any width other than 1 or 2 is treated as float, so bps 4 and any unexpected value take the
    // float path.
    switch (bps) {
    case 1:  fn((int8_t*)nullptr); break;
    case 2:  fn((int16_t*)nullptr); break;
    default: fn((float*)nullptr); break;
    }
}

// Only meaningful for int8_t and int16_t; every other type gets the 16-bit bounds.
template <typename T> constexpr int32_t TMIN = std::is_same_v<T, int8_t> ? -128 : -32768;
template <typename T> constexpr int32_t TMAX = std::is_same_v<T, int8_t> ? 127 : 32767;

template <typename T>
static T clamp_store(double v) {
    if constexpr (std::is_same_v<T, float>) {
        return (float)v;
    } else {
        // NaN fails v == v and stores 0; other values are truncated toward zero and then clamped,
        // so 200.7 stored as int8_t gives 127. Floats are stored unclamped.
        if (!(v == v)) return 0;
        return (T)std::clamp<double>(std::trunc(v), TMIN<T>, TMAX<T>);
    }
}

// A float on the 16-bit scale as an integer: clipped first, NaN gives 0.
static int32_t float_to_s16(float v) {
    if (!(v == v)) return 0;
    if (v >= 32767.0f) return 32767;
    if (v <= -32768.0f) return -32768;
    return (int32_t)v;
}

// [SECTION] Selection

struct frame_range {
    int64_t s, e;
};

static frame_range range_of(const sample_editor_right_data* v, uint32_t L, bool paste) {
    // The end is computed in 64 bits so start plus a signed length cannot overflow; a negative
    // length is swapped, so start 50 with length -20 gives [30, 50).
    int64_t s = v->sel_start, e = (int64_t)v->sel_start + v->sel_length;
    if (s > e) std::swap(s, e);
    s = std::max<int64_t>(s, 0);
    // A start past the end collapses to the end. An empty range then means the whole sample,
    // except when pasting, where it is the cursor position to paste at.
    if (s > L) s = e = L;
    e = std::min<int64_t>(std::max<int64_t>(e, 0), L);
    if (s == e && !paste) s = 0, e = L;
    return {s, e};
}

static void selection_begin_end(sample_editor_right_data* v, window_manager* wm) {
    // The first call remembers the cursor as the begin point; the second spans from that begin to
    // the cursor as it is then. Example: begin 100 and cursor 40 give start 100 and length -60,
    // which range_of turns into [40, 100).
    if (!v->sel_begin_pending) {
        v->sel_begin = v->sel_start;
        v->sel_length = 0;
        v->sel_begin_pending = 1;
    } else {
        int32_t old = v->sel_start;
        v->sel_start = v->sel_begin;
        v->sel_length = (int32_t)((int64_t)old - v->sel_begin);
        v->sel_begin_pending = 0;
    }
    // The menu text is rebuilt so the item can reflect whether a begin point is pending.
    if (wm) sample_editor_make_menu(v, wm);
}

// [SECTION] Clipboard file

struct clip_info {
    int      bits;      // 8, 16, 32; 0 = empty clipboard
    int      channels;
    uint64_t frames;
    uint64_t bytes;     // frames x frame size
};

static clip_info clip_read_info() {
    clip_info c = {};
    uint64_t size = kfs_get_file_size(sample_clipboard_path);
    // A file no longer than the 32-byte head holds no frames and reads as an empty clipboard; only
    // the first two head bytes, bits and channels, are checked.
    if (size <= SAMPLE_CLIPBOARD_HEAD) return c;
    kfs_fd f = kfs_open(sample_clipboard_path, "rb");
    if (!f) return c;
    uint8_t head[2] = {};
    bool ok = kfs_read(head, 1, 2, f) == 2;
    kfs_close(f);
    if (!ok || (head[0] != 8 && head[0] != 16 && head[0] != 32) || (head[1] != 1 && head[1] != 2)) return c;
    uint64_t fs = (uint64_t)head[0] / 8 * head[1];
    // Example: 16-bit stereo gives fs 4, so a file of 32 + 402 bytes gives 100 frames and 400
    // bytes; the partial last frame is dropped.
    uint64_t frames = std::min<uint64_t>(size - SAMPLE_CLIPBOARD_HEAD, CLIPBOARD_MAX_BYTES) / fs;
    if (frames == 0) return c;
    c = {head[0], head[1], frames, frames * fs};
    return c;
}

// The clipboard's data; nullptr when it cannot be read whole (the file changed under us).
static uint8_t* clip_read_data(const clip_info& c) {
    uint8_t* buf = (uint8_t*)kmem_new(c.bytes, "sample_editor_do_menu_command");
    kfs_fd f = buf ? kfs_open(sample_clipboard_path, "rb") : 0;
    // The seek skips the head; a short read, such as from a file shrunk since clip_read_info,
    // frees the buffer and returns nullptr.
    bool ok = f && kfs_seek(f, SAMPLE_CLIPBOARD_HEAD, SEEK_SET) == 0 && kfs_read(buf, 1, c.bytes, f) == c.bytes;
    if (f) kfs_close(f);
    if (ok) return buf;
    kmem_free(buf);
    return nullptr;
}

// 0 written, -1 not (the file could not be created or written whole; the old one stays). A
// link at its name is replaced, the file it names never written.
static int clip_write(const slot_state& st, const frame_range& r) {
    kfs_safe_file sf;
    kfs_fd f = kfs_safe_open(sample_clipboard_path, &sf, KFS_SAFE_REPLACE_LINK);
    if (!f) return -1;
    uint8_t head[SAMPLE_CLIPBOARD_HEAD] = {};
    // Only bits and channels are written; the other head bytes stay zero. The data is the selected
    // frames copied raw in the slot's own format.
    head[0] = (uint8_t)(st.bps * 8);
    head[1] = (uint8_t)st.channels;
    uint64_t n = (uint64_t)(r.e - r.s) * st.fs;
    bool ok = kfs_write(head, 1, sizeof(head), f) == sizeof(head) &&
              kfs_write(st.data + (uint64_t)r.s * st.fs, 1, n, f) == n;
    return kfs_safe_close(&sf, ok);
}

// Clipboard frames mixed into target frames from s (the target holds them all).
template <typename T, typename C>
static void mix_frames(T* dst, uint32_t tch, const C* src, uint32_t cch, uint64_t frames) {
    for (uint64_t i = 0; i < frames; i++) {
        for (uint32_t ch = 0; ch < tch; ch++) {
            // Channel mapping: stereo into stereo pairs channels; mono clip into stereo feeds
            // channel 0 to both; a stereo clip into a mono target uses only its channel 0.
            C c = src[i * cch + (cch == 2 && tch == 2 ? ch : 0)];
            T& t = dst[i * tch + ch];
            if constexpr (std::is_same_v<T, float>) {
                if constexpr (std::is_same_v<C, float>) t += c;
                else t += (float)(std::is_same_v<C, int8_t> ? c * 256 : c) / 32768.0f;
            } else {
                // Integer targets mix on the 16-bit scale: int8 values are multiplied by 256, the
                // sum is clamped, and int8 is shifted back. Example: target 100 plus clip 1000
                // gives 1000 + 25600 = 26600, stored as 103.
                int32_t v;
                if constexpr (std::is_same_v<C, float>) v = float_to_s16(c * 32768.0f);
                else v = std::is_same_v<C, int8_t> ? c * 256 : c;
                int32_t scale = std::is_same_v<T, int8_t> ? 256 : 1;
                int32_t sum = std::clamp(v + t * scale, -32768, 32767);
                t = (T)(std::is_same_v<T, int8_t> ? sum >> 8 : sum);
            }
        }
    }
}

static void mix_clip(const slot_state& st, uint64_t s, const uint8_t* clip, const clip_info& c) {
    // Offsets are in target frames; nested by_format picks one mix_frames instance for each pair
    // of target and clipboard formats.
    uint8_t* at = st.data + s * st.fs;
    by_format(st.bps, [&](auto* tt) {
        using T = std::remove_pointer_t<decltype(tt)>;
        by_format((uint32_t)c.bits / 8, [&](auto* ct) {
            using C = std::remove_pointer_t<decltype(ct)>;
            mix_frames((T*)at, st.channels, (const C*)clip, (uint32_t)c.channels, c.frames);
        });
    });
}

// [SECTION] Editing under the mutex

static void cut_loop(sampler_sample_header* h, int64_t s, int64_t e) {
    // Adjusts the loop [ls, le) for removed frames [s, e) of length n. Example: loop 100..200 with
    // cut 150..300 starts before and ends inside the cut, so its length becomes 50.
    int64_t ls = h->loop_start, ll = h->loop_len, le = ls + ll, n = e - s;
    if (le <= s) return;
    if (ls < s && le < e) ll = s - ls;
    else if (ls < s) ll -= n;
    else if (ls >= e) ls -= n;
    else if (le <= e) ls = s, ll = 0, h->type &= (uint8_t)~SAMPLER_LOOP_MASK;
    else ls = s, ll = le - e;
    // A loop lying wholly inside the cut gets start s, length 0, and looping switched off.
    h->loop_start = (uint32_t)ls;
    h->loop_len = (uint32_t)ll;
}

static void remove_range(int mod, int slot, msynth_net* net, slot_state& st, frame_range r,
                         sample_editor_right_data* v) {
    cut_loop(st.h, r.s, r.e);
    // The tail is moved down before the chunk shrinks, so the bytes after e are still inside the
    // chunk when read.
    uint64_t from = (uint64_t)r.e * st.fs, to = (uint64_t)r.s * st.fs, n = from - to;
    memmove(st.data + to, st.data + from, st.bytes - from);
    msynth_resize_chunk((uint32_t)mod, sampler_data_chunk((uint32_t)slot), st.bytes - n, net);
    // The selection collapses to a cursor at the old start of the removed range.
    st.h->length = (uint32_t)(st.frames - (r.e - r.s));
    v->sel_length = 0;
}

static void crop(int mod, int slot, msynth_net* net, slot_state& st, frame_range r, sample_editor_right_data* v) {
    sampler_sample_header* h = st.h;
    int64_t ls = h->loop_start, ll = h->loop_len, le = ls + ll;
    // A loop wholly outside the kept range is cleared and switched off; otherwise it is clipped to
    // the range and moved so the range start becomes frame 0.
    if (le <= r.s || ls >= r.e) {
        ls = ll = 0;
        h->type &= (uint8_t)~SAMPLER_LOOP_MASK;
    } else {
        // Example: kept range 100..300 with loop 200..400 is clipped to 200..300 and moved to
        // start 100 with length 100.
        if (le > r.e) ll = r.e - ls, le = r.e;
        if (ls > r.s) ls -= r.s;
        else ls = 0, ll = le - r.s;
    }
    h->loop_start = (uint32_t)ls;
    h->loop_len = (uint32_t)ll;
    uint64_t n = (uint64_t)(r.e - r.s) * st.fs;
    memmove(st.data, st.data + (uint64_t)r.s * st.fs, n);
    msynth_resize_chunk((uint32_t)mod, sampler_data_chunk((uint32_t)slot), n, net);
    h->length = (uint32_t)(r.e - r.s);
    // After a crop the selection covers the whole new sample.
    v->sel_start = 0;
    v->sel_length = (int32_t)(r.e - r.s);
}

// Paste (insert) or Paste and mix at s. 0 done, -1 too long (nothing changed).
static int paste(int mod, int slot, msynth_net* net, slot_state& st, int64_t s, const uint8_t* clip,
                 const clip_info& c, bool insert, sample_editor_right_data* v) {
    uint64_t add = c.frames * st.fs;
    uint64_t held = st.bytes / st.fs;
    // Insert adds all clipboard frames; mix only grows when the clip runs past the end. Example:
    // 1000 frames held, s 900 and 300 clip frames need 1300 for insert and 1200 for mix.
    uint64_t need = insert ? held + c.frames : std::max<uint64_t>(held, (uint64_t)s + c.frames);
    // The int32 limit keeps the new selection, stored in int32 fields, from overflowing.
    if (need > UINT32_MAX || (uint64_t)s + c.frames > INT32_MAX) return -1;
    uint32_t dc = sampler_data_chunk((uint32_t)slot);
    // The selection is set to the pasted frames before any resize.
    v->sel_start = (int32_t)s;
    v->sel_length = (int32_t)c.frames;
    if (insert) {
        uint8_t* d = (uint8_t*)msynth_resize_chunk((uint32_t)mod, dc, st.bytes + add, net);
        if (!d) return 0;
        int64_t ls = st.h->loop_start, le = ls + st.h->loop_len;
        // A loop starting after s shifts right by the inserted frames; a loop containing s grows
        // by them.
        if (ls > s) st.h->loop_start = (uint32_t)(ls + c.frames);
        else if (le > s) st.h->loop_len = (uint32_t)(st.h->loop_len + c.frames);
        uint64_t at = (uint64_t)s * st.fs;
        memmove(d + at + add, d + at, st.bytes - at);
        // The gap is zeroed so the mix below, adding into zeros, turns into a plain converted
        // copy.
        memset(d + at, 0, add);
        st.data = d;
        st.bytes += add;
    } else if (need * st.fs > st.bytes) {
        uint8_t* d = (uint8_t*)msynth_resize_chunk((uint32_t)mod, dc, need * st.fs, net);
        if (!d) return 0;
        st.data = d;
        st.bytes = need * st.fs;
    }
    if (clip) mix_clip(st, (uint64_t)s, clip, c);
    // The length follows the whole chunk, so it covers all data held after the paste.
    st.h->length = (uint32_t)(st.bytes / st.fs);
    return 0;
}

// [SECTION] Effects

template <typename T>
static void smooth(T* d, uint32_t ch, int64_t s, int64_t e, uint32_t L) {
    // Frame indices are absolute in the whole sample, so neighbours just outside [s, e) are read;
    // before frame 0 and after the last frame a missing neighbour counts as 0.
    for (uint32_t c = 0; c < ch; c++) {
        for (int64_t j = s; j < e; j++) {
            T prev = j > 0 ? d[(j - 1) * ch + c] : 0;
            T next = j + 1 < (int64_t)L ? d[(j + 1) * ch + c] : 0;
            if constexpr (std::is_same_v<T, float>) d[j * ch + c] = (prev + next) * 0.5f;
            else if constexpr (std::is_same_v<T, int8_t>) d[j * ch + c] = (T)(((prev * 256 + next * 256) / 2) >> 8);
            else d[j * ch + c] = (T)((prev + next) / 2);
        }
    }
}

template <typename T>
static void fade(T* d, uint64_t samples_per_frame, uint64_t n, double from, double to) {
    // The gain starts at from percent and moves linearly. Example: from 100 to 0 over 4 frames
    // gives 1, 0.75, 0.5, 0.25. Percents up to 1000 can amplify tenfold, clamped for integers by
    // clamp_store.
    double g = from * 0.01, step = (to * 0.01 - from * 0.01) / (double)n;
    for (uint64_t i = 0; i < n; i++, g += step)
        for (uint64_t c = 0; c < samples_per_frame; c++) d[i * samples_per_frame + c] = clamp_store<T>(d[i * samples_per_frame + c] * g);
}

template <typename T>
static void fade_in_out(T* d, uint32_t ch, uint64_t n, bool in) {
    if constexpr (std::is_same_v<T, float>) {
        float inv = 1.0f / (float)n;
        for (uint64_t i = 0; i < n; i++) {
            float x = (float)i * inv;
            float g = in ? x : 1.0f - x;
            for (uint32_t c = 0; c < ch; c++) d[i * ch + c] *= g;
        }
    } else {
        // For long ranges the gain steps every k frames so u, the full-scale gain, stays near
        // 32768 or below. Example: n 100000 gives k 4 and u 25000; n 1000 gives k 1 and u 1000.
        int64_t k = n > 32768 ? (int64_t)((n + 32768) >> 15) : 1, u = (int64_t)n / k;
        for (uint64_t i = 0; i < n; i++) {
            int64_t g = in ? (int64_t)i / k : u - (int64_t)i / k;
            for (uint32_t c = 0; c < ch; c++) d[i * ch + c] = (T)(g * d[i * ch + c] / u);
        }
    }
}

template <typename T>
static void normalize(T* d, uint64_t count) {
    if constexpr (std::is_same_v<T, float>) {
        float p = 0;
        for (uint64_t i = 0; i < count; i++) p = std::max(p, std::fabs(d[i]));
        // Floats already peaking at 1.0 or above are left alone, as is silence and a NaN peak.
        if (p == 0 || !(p < 1.0f)) return;
        float g = 1.0f / p;
        for (uint64_t i = 0; i < count; i++) d[i] *= g;
    } else {
        int32_t p = 0;
        for (uint64_t i = 0; i < count; i++) p = std::max(p, std::abs((int32_t)d[i]));
        int32_t top = TMAX<T> - 1;
        // Integer samples already at the top code or its neighbour are left alone.
        if (p == 0 || p > top) return;
        // A 10-bit fixed-point gain. Example: int16 peak 16384 gives g 2047, so 16384 becomes
        // 32752.
        int32_t g = TMAX<T> * 1024 / p;
        for (uint64_t i = 0; i < count; i++) d[i] = (T)((d[i] * g) >> 10);
    }
}

static void reverse(uint8_t* d, uint32_t fs, uint64_t n) {
    // With no frames the loop below would start at b = n - 1 wrapping around, so it returns first;
    // a single 1-byte frame also returns here.
    if (n * fs <= 1) return;
    // Whole frames of up to 8 bytes (float stereo) are swapped through tmp, keeping channel order
    // inside each frame.
    uint8_t tmp[8];
    for (uint64_t a = 0, b = n - 1; a < b; a++, b--) {
        memcpy(tmp, d + a * fs, fs);
        memcpy(d + a * fs, d + b * fs, fs);
        memcpy(d + b * fs, tmp, fs);
    }
}

template <typename T>
static void invert(T* d, uint64_t count) {
    for (uint64_t i = 0; i < count; i++) {
        if constexpr (std::is_same_v<T, float>) d[i] = -d[i];
        else d[i] = (T)(uint32_t)(-(int32_t)d[i]);  // two's complement: the minimum stays
    }
}

template <typename T>
static void center(T* d, uint64_t count) {
    if (count == 0) return;
    T lo = d[0], hi = d[0];
    for (uint64_t i = 1; i < count; i++) lo = std::min(lo, d[i]), hi = std::max(hi, d[i]);
    if constexpr (std::is_same_v<T, float>) {
        // The offset moves hi to (hi - lo) / 2 and lo to about its negative. Example: int16 lo
        // -100 and hi 300 give offset -100, a range of -200..200.
        float off = (hi - lo) / 2 - hi;
        for (uint64_t i = 0; i < count; i++) d[i] += off;
    } else {
        int32_t off = ((int32_t)hi - lo) / 2 - hi;
        for (uint64_t i = 0; i < count; i++) d[i] = (T)(uint32_t)(d[i] + off);  // wraps in its width
    }
}

template <typename T>
static void crossfade(T* d, uint32_t ch, int64_t ls, int64_t ll, int64_t cf) {
    for (int64_t j = 0; j < cf; j++) {
        for (uint32_t c = 0; c < ch; c++) {
            // Blends the cf frames ending at the loop end towards the cf frames ending at the loop
            // start: the end's own weight falls from 1 and the source weight rises from 0, so
            // playback reaching the loop end sounds like the audio that leads into the start.
            T& dst = d[(ls + ll - cf + j) * ch + c];
            T src = d[(ls - cf + j) * ch + c];
            if constexpr (std::is_same_v<T, float>) {
                dst = (float)(dst * ((double)(cf - j) * (1.0 / cf))) + (float)(src * ((double)j * (1.0 / cf)));
            } else {
                // Integer blends are computed in 64 bits and clamped to the type's range.
                int64_t v = (int64_t)dst * (cf - j) / cf + (int64_t)src * j / cf;
                dst = (T)std::clamp<int64_t>(v, TMIN<T>, TMAX<T>);
            }
        }
    }
}

// The effects that need no question, on [s, e) of a locked slot.
static void run_effect(int cmd, slot_state& st, frame_range r) {
    // n counts frames and count counts samples, frames times channels, for the effects working
    // sample by sample.
    uint64_t n = (uint64_t)(r.e - r.s), count = n * st.channels;
    uint8_t* at = st.data + (uint64_t)r.s * st.fs;
    // Reverse moves raw frames and needs no sample type.
    if (cmd == SAMPLE_CMD_REVERSE) return reverse(at, st.fs, n);
    by_format(st.bps, [&](auto* tt) {
        using T = std::remove_pointer_t<decltype(tt)>;
        T* d = (T*)at;
        switch (cmd) {
        // Smooth receives the whole data and absolute range, unlike the others, so it can read
        // neighbours outside the selection.
        case SAMPLE_CMD_SMOOTH:    smooth((T*)st.data, st.channels, r.s, r.e, st.frames); break;
        case SAMPLE_CMD_FADE_IN:   fade_in_out(d, st.channels, n, true); break;
        case SAMPLE_CMD_FADE_OUT:  fade_in_out(d, st.channels, n, false); break;
        case SAMPLE_CMD_NORMALIZE: normalize(d, count); break;
        case SAMPLE_CMD_INVERT:    invert(d, count); break;
        case SAMPLE_CMD_CENTER:    center(d, count); break;
        default:                   break;
        }
    });
}

// [SECTION] Resampling

// Source value of a frame as a float on the -1..1 scale.
template <typename T>
static inline float src_value(const T* d, uint32_t ch, int64_t frame, uint32_t c) {
    // Integer samples are scaled to about -1..1: int8 by 1/128, int16 by 1/32768.
    if constexpr (std::is_same_v<T, float>) return d[frame * ch + c];
    else return (float)d[frame * ch + c] * (std::is_same_v<T, int8_t> ? 1.0f / 128 : 1.0f / 32768);
}

template <typename T>
static void resample(const T* src, uint32_t ch, uint32_t L, T* dst, uint64_t F, double r) {
    // Output frame j reads source position j / r. Example: r 2 at j 3 gives x 1.5, so i 1 and f
    // 0.5.
    double inv = 1.0 / r;
    float scale = std::is_same_v<T, int8_t> ? 128.0f : 32768.0f;
    for (uint64_t j = 0; j < F; j++) {
        double x = (double)j * inv;
        int64_t i = (int64_t)x;
        float f = (float)(x - (double)i);
        // The four neighbours are clamped to 0..L-1, so the first and last frames repeat at the
        // edges.
        int64_t im1 = i - 1 < 0 ? 0 : i - 1, i0 = std::min<int64_t>(i, L - 1);
        int64_t i1 = std::min<int64_t>(i + 1, L - 1), i2 = std::min<int64_t>(i + 2, L - 1);
        for (uint32_t c = 0; c < ch; c++) {
            float ym1 = src_value(src, ch, im1, c), y0 = src_value(src, ch, i0, c);
            float y1 = src_value(src, ch, i1, c), y2 = src_value(src, ch, i2, c);
            // Catmull-Rom cubic coefficients through ym1, y0, y1 and y2; out equals y0 at f 0 and
            // y1 at f 1.
            float c1 = (y1 - ym1) / 2, c2 = ym1 - 2.5f * y0 + 2 * y1 - 0.5f * y2;
            float c3 = (3 * (y0 - y1) + (y2 - ym1)) / 2;
            float out = ((c3 * f + c2) * f + c1) * f + y0;
            // Integer results return to their type's scale and are clamped; float results are
            // stored as they are.
            if constexpr (std::is_same_v<T, float>) dst[j * ch + c] = out;
            else dst[j * ch + c] = clamp_store<T>((double)out * scale);
        }
    }
}

// [SECTION] Dialogs (never under the mutex)

static int ask(const char* text, const char* buttons, window_manager* wm) {
    // Without a window manager the answer is -1, which every caller treats like a cancel.
    return wm ? dialog_with_flags(nullptr, text, buttons, 0, wm) : -1;
}

// A dialog with one number item under a label; OK answers 0 and leaves the value in *value.
static int ask_number(const char* name, const char* label, int min, int max, int* value, window_manager* wm) {
    if (!wm) return -1;
    // The third, zeroed item ends the list.
    dialog_item items[3] = {};
    items[0] = {DIALOG_ITEM_LABEL, 0, 0, 0, 0, (char*)label, nullptr, 0, 0, nullptr};
    // The start value is clamped into min..max before being shown.
    items[1] = {DIALOG_ITEM_NUM, min, max, std::clamp(*value, min, max), 0, nullptr, nullptr, 0, 0, nullptr};
    // The items are handed over only for this one dialog and cleared right after it, so later
    // dialogs do not show them.
    wm->opt_dialog_items = items;
    int answer = dialog_with_flags(name, nullptr, wm_get_string(1), 0, wm);
    wm->opt_dialog_items = nullptr;
    *value = items[1].value;
    return answer;
}

static int ask_fade(sample_editor_right_data* v, int* from, int* to, window_manager* wm) {
    if (!wm) return -1;
    dialog_item items[5] = {};
    items[0] = {DIALOG_ITEM_LABEL, 0, 0, 0, 0, (char*)msynth_get_text(280), nullptr, 0, 0, nullptr};
    // Both percents run 0..1000 and start from the values of the last accepted Fade.
    items[1] = {DIALOG_ITEM_NUM, 0, 1000, v->fade_initial, 0, nullptr, nullptr, 0, 0, nullptr};
    items[2] = {DIALOG_ITEM_LABEL, 0, 0, 0, 0, (char*)msynth_get_text(281), nullptr, 0, 0, nullptr};
    items[3] = {DIALOG_ITEM_NUM, 0, 1000, v->fade_final, 0, nullptr, nullptr, 0, 0, nullptr};
    wm->opt_dialog_items = items;
    int answer = dialog_with_flags(msynth_get_text(263), nullptr, wm_get_string(1), 0, wm);
    wm->opt_dialog_items = nullptr;
    *from = items[1].value;
    *to = items[3].value;
    return answer;
}

// The percent of the Crossfade loop question, or 0 for no crossfade.
static int ask_crossfade(const sampler_sample_header* h, window_manager* wm) {
    uint8_t loop = h->type & SAMPLER_LOOP_MASK;
    // Off and ping-pong loops only get a message and no crossfade.
    if (loop == SAMPLER_LOOP_OFF || loop == SAMPLER_LOOP_PINGPONG) {
        ask(msynth_get_text(loop == SAMPLER_LOOP_OFF ? 271 : 272), wm_get_string(8), wm);
        return 0;
    }
    static constexpr int percent[5] = {100, 75, 50, 25, 1};
    int answer = ask(msynth_get_text(270), msynth_get_text(273), wm);
    // Button index 0..4 picks 100, 75, 50, 25 or 1 percent; a cancel or any other answer gives 0.
    return answer >= 0 && answer < 5 ? percent[answer] : 0;
}

// [SECTION] The command

namespace {
// Who the command works for; after a dialog it is asked whether they are still there.
struct command_ctx {
    sample_editor_right_data* v;
    wm_window*     win;   // the view's window (null in a windowless caller)
    uint16_t       win_id;
    int            mod;
    int            slot;
    msynth_net*    net;
    sampler_data*  sampler;
    window_manager* wm;

    bool alive() const {
        // The window pointer alone could name a closed and reused window, so its id captured at
        // the start must still match; a windowless caller skips this test.
        if (win && !is_same_window(win, win_id)) return false;
        return same_sampler(mod, net, sampler);
    }
};
}  // namespace

// Locks the module's mutex; nullptr (logged) on failure.
static kmutex* lock_module(const command_ctx& c, const char* what) {
    // A module without a mutex is logged as error -1, like a failed lock.
    kmutex* m = msynth_get_module_mutex((uint32_t)c.mod, c.net);
    int err = m ? kmutex_lock(m) : -1;
    if (err != 0) {
        klog_printf("%s: mutex lock error %d\n", what, err);
        return nullptr;
    }
    return m;
}
// The log prefix for every lock error of the menu commands.
constexpr const char* CMD_LOCK = "sample_editor menu command";

static void misc_resample(command_ctx& c, int item) {
    slot_state st;
    if (!get_slot(c.mod, c.slot, c.net, &st)) return;
    if (st.frames == 0 || st.rate == 0) return;  // nothing to resample, or no rate to scale
    // Item 1 asks for a new rate, item 2 for a new length in frames; the length is capped so
    // frames times fs fits below 2^31 bytes.
    int value = item == 1 ? st.rate : (int)std::min<uint64_t>(st.frames, INT32_MAX);
    int max = item == 1 ? 500000 : (int)(INT32_MAX / st.fs);
    if (ask_number(nullptr, msynth_get_text(item == 1 ? 277 : 278), 1, max, &value, c.wm) != 0) return;
    // The slot is read again after the dialog because it may have changed while the mutex was
    // free.
    if (!c.alive() || !get_slot(c.mod, c.slot, c.net, &st) || st.frames == 0 || st.rate == 0) return;
    double r, new_rate, F;
    if (item == 1) {
        new_rate = value;
        // Rate example: 22050 to 44100 gives r 2 and twice the frames.
        r = (double)value / st.rate;
        F = std::floor((double)st.frames * r);
    } else {
        // Length example: 1000 frames to 500 gives r 0.5 and half the rate; a rate above 1,000,000
        // is halved until it fits.
        F = value;
        r = F / st.frames;
        new_rate = st.rate * r;
        while (new_rate > 1000000) new_rate /= 2;
    }
    // The frame count sizes the block: capped where the length dialog stops (2^31 bytes).
    F = std::min(F, (double)(INT32_MAX / st.fs));
    // The !(F >= 1) form also rejects NaN.
    if (!(F >= 1)) return;
    uint64_t frames = (uint64_t)F;
    void* block = kmem_new(frames * st.fs, "sample_editor_do_menu_command");
    if (!block) return;
    // The view refits the whole sample at its next drawing.
    c.v->zoom = -1;
    // The new block is built before the lock is taken, so the Sampler falls silent only for the
    // swap of the chunk data.
    by_format(st.bps, [&](auto* tt) {
        using T = std::remove_pointer_t<decltype(tt)>;
        resample((const T*)st.data, st.channels, st.frames, (T*)block, frames, r);
    });
    kmutex* m = lock_module(c, CMD_LOCK);
    if (!m) {
        kmem_free(block);
        return;
    }
    uint32_t dc = sampler_data_chunk((uint32_t)c.slot);
    msynth_replace_chunk_data((uint32_t)c.mod, dc, block, c.net);
    msynth_set_chunk_info((uint32_t)c.mod, dc, c.net, st.flags, (int32_t)new_rate);
    sampler_sample_header* h = st.h;
    h->length = (uint32_t)frames;
    // Scaled loop points stay inside the new frames (a float beyond 2^32 has no u32 value).
    h->loop_start = (uint32_t)std::min((double)h->loop_start * r, (double)frames);
    h->loop_len = (uint32_t)std::min((double)h->loop_len * r, (double)frames);
    // A loop length is kept at 1 or more.
    if (h->loop_len == 0) h->loop_len = 1;
    // Tuning is in 1/128 semitone, 1536 per octave. Example: r 2 gives log2(0.5) = -1, so t rises
    // by 1536, twelve semitones.
    int32_t t = (int32_t)(h->relative_note * 128 + h->finetune - std::log2(1 / r) * 1536);
    while (t < -16384) t += 1536;
    while (t > 16256) t -= 1536;
    // The wrap keeps t in -16384..16256 so relative_note fits int8. Example: t -200 gives finetune
    // 56 and relative note -2, as -2 × 128 + 56 = -200.
    h->finetune = (int8_t)(t & 127);
    h->relative_note = (int8_t)(t >> 7);
    msynth_count_change(c.mod, c.net);
    kmutex_unlock(m);
}

static void misc_to_mono(command_ctx& c) {
    slot_state st;
    if (!get_slot(c.mod, c.slot, c.net, &st) || st.channels != 2) return;
    if (ask(msynth_get_text(279), wm_get_string(3), c.wm) != 0) return;
    if (!c.alive()) return;
    kmutex* m = lock_module(c, CMD_LOCK);
    if (!m) return;
    if (get_slot(c.mod, c.slot, c.net, &st) && st.channels == 2) {
        uint64_t n = st.bytes / st.fs;
        by_format(st.bps, [&](auto* tt) {
            using T = std::remove_pointer_t<decltype(tt)>;
            T* d = (T*)st.data;
            // Averages each pair into frame i in place; each write at i comes before the reads at
            // 2i and 2i + 1, which are at or after it, so no unread frame is overwritten. Integer
            // sums are done in int.
            for (uint64_t i = 0; i < n; i++) {
                if constexpr (std::is_same_v<T, float>) d[i] = (d[2 * i] + d[2 * i + 1]) * 0.5f;
                else d[i] = (T)((d[2 * i] + d[2 * i + 1]) / 2);
            }
        });
        st.h->type &= (uint8_t)~SAMPLER_SMP_STEREO;
        uint32_t dc = sampler_data_chunk((uint32_t)c.slot);
        msynth_set_chunk_info((uint32_t)c.mod, dc, c.net, st.flags & ~SAMPLER_CHUNK_FLAG_STEREO, st.rate);
        // Only the first half of the bytes now holds data, so the chunk is cut to that.
        msynth_resize_chunk((uint32_t)c.mod, dc, st.bytes / 2, c.net);
        msynth_count_change(c.mod, c.net);
    }
    kmutex_unlock(m);
}

static void misc(command_ctx& c) {
    int item = c.wm ? popup_menu(msynth_get_text(274), msynth_get_text(275), POPUP_AT_POINTER_ABOVE, POPUP_AT_POINTER_ABOVE,
                                 c.wm->menu_color, c.wm)
                    : -1;
    if (!c.alive()) return;
    slot_state st;
    switch (item) {
    // Item 0 sets the rate only; the sample data is untouched. A slot with rate 0 offers 44100.
    case 0:
        if (!get_slot(c.mod, c.slot, c.net, &st)) return;
        {
            int rate = st.rate ? st.rate : 44100;
            if (ask_number(nullptr, msynth_get_text(276), 1, 500000, &rate, c.wm) != 0) return;
            if (!c.alive() || !get_slot(c.mod, c.slot, c.net, &st)) return;
            msynth_set_chunk_info((uint32_t)c.mod, sampler_data_chunk((uint32_t)c.slot), c.net, st.flags, rate);
            msynth_count_change(c.mod, c.net);
        }
        return;
    case 1:
    // Items 1 and 2 resample by rate or by length; item 3 makes stereo mono.
    case 2: return misc_resample(c, item);
    case 3: return misc_to_mono(c);
    default: return;
    }
}

// Fade and Crossfade loop: the question first, then the locked change on the chunks as they
// are after it.
static void asked_effect(command_ctx& c, int cmd) {
    slot_state st;
    if (!get_slot(c.mod, c.slot, c.net, &st)) return;
    int from = 0, to = 0, percent = 0;
    if (cmd == SAMPLE_CMD_FADE) {
        if (ask_fade(c.v, &from, &to, c.wm) != 0 || !c.alive()) return;
        // Accepted percents are kept in the view as the next Fade's start values.
        c.v->fade_initial = from;
        c.v->fade_final = to;
    } else {
        percent = ask_crossfade(st.h, c.wm);
        if (percent == 0 || !c.alive()) return;
    }
    kmutex* m = lock_module(c, CMD_LOCK);
    if (!m) return;
    if (get_slot(c.mod, c.slot, c.net, &st)) {
        frame_range r = range_of(c.v, st.frames, false);
        int64_t ls = st.h->loop_start, ll = st.h->loop_len;
        // Using the smaller of loop start and loop length keeps the crossfade source at frame 0 or
        // later and its target inside the loop. Example: start 1000, length 4000 at 50 percent
        // gives 50000, that is 500 frames after the division by 100.
        int64_t cf = (int64_t)percent * std::min(ls, ll);
        by_format(st.bps, [&](auto* tt) {
            using T = std::remove_pointer_t<decltype(tt)>;
            // The Fade range comes from the selection as it is after the dialog; an empty
            // selection fades the whole sample.
            if (cmd == SAMPLE_CMD_FADE && r.e > r.s)
                fade((T*)(st.data + (uint64_t)r.s * st.fs), st.channels, (uint64_t)(r.e - r.s), from, to);
            // The loop was set up before the question; one reaching past the data is refused.
            if (cmd == SAMPLE_CMD_CROSSFADE_LOOP && (st.h->type & SAMPLER_LOOP_MASK) == SAMPLER_LOOP_FORWARD &&
                cf > 99 && ls + ll <= (int64_t)st.frames)
                crossfade((T*)st.data, st.channels, ls, ll, cf / 100);
        });
        msynth_count_change(c.mod, c.net);
    }
    kmutex_unlock(m);
}

// Commands 4..13 and the plain effects, under the mutex. Returns a message to show once the
// mutex is free, or nullptr.
static const char* locked_command(command_ctx& c, int cmd, const clip_info& clip, const uint8_t* clip_data) {
    kmutex* m = lock_module(c, CMD_LOCK);
    if (!m) return nullptr;
    const char* message = nullptr;
    slot_state st;
    sample_editor_right_data* v = c.v;
    bool pasting = cmd == SAMPLE_CMD_PASTE || cmd == SAMPLE_CMD_PASTE_MIX;
    // The commands make no undo step: a change is counted for the session instead.
    bool made = false, changed = false;
    // Pasting into an empty slot first makes a sample in the clipboard's bits and channels at
    // 44100 Hz, so the paste below has chunks to work on.
    if (pasting && clip.bits && !get_slot(c.mod, c.slot, c.net, &st)) {
        sampler_new_sample("sample", c.mod, 1, clip.bits, clip.channels, 44100, c.net, c.slot);
        made = true;
    }
    if (get_slot(c.mod, c.slot, c.net, &st)) {
        frame_range r = range_of(v, st.frames, pasting);
        bool selects = cmd == SAMPLE_CMD_SELECT_ALL || cmd == SAMPLE_CMD_SELECTION_BEGIN_END || cmd == SAMPLE_CMD_COPY;
        // Selection commands and Copy never count a change; a paste counts one only when the
        // clipboard has data.
        changed = !selects && (!pasting || clip.bits);
        switch (cmd) {
        case SAMPLE_CMD_SELECT_ALL:
            v->sel_start = 0;
            // The length is capped because sel_length is int32.
            v->sel_length = (int32_t)std::min<uint32_t>(st.frames, INT32_MAX);
            break;
        case SAMPLE_CMD_SELECTION_BEGIN_END: selection_begin_end(v, c.wm); break;
        case SAMPLE_CMD_CUT:
            // The copy is written before the removal, so a failed write leaves the audio where it
            // is.
            if (clip_write(st, r) != 0) {  // the audio stays where it is when its copy failed
                message = CLIPBOARD_WRITE_ERROR;
                changed = false;
                break;
            }
            remove_range(c.mod, c.slot, c.net, st, r, v);
            break;
        case SAMPLE_CMD_DELETE: remove_range(c.mod, c.slot, c.net, st, r, v); break;
        case SAMPLE_CMD_COPY:
            if (clip_write(st, r) != 0) message = CLIPBOARD_WRITE_ERROR;
            break;
        case SAMPLE_CMD_PASTE:
        case SAMPLE_CMD_PASTE_MIX:
            if (clip.bits && paste(c.mod, c.slot, c.net, st, r.s, clip_data, clip, cmd == SAMPLE_CMD_PASTE, v) != 0) {
                message = PASTE_TOO_LONG;
                changed = false;
            }
            break;
        case SAMPLE_CMD_CROP: crop(c.mod, c.slot, c.net, st, r, v); break;
        case SAMPLE_CMD_CLEAR:
            memset(st.data + (uint64_t)r.s * st.fs, 0, (uint64_t)(r.e - r.s) * st.fs);
            break;
        case SAMPLE_CMD_SET_LOOP:
            st.h->loop_start = (uint32_t)r.s;
            st.h->loop_len = (uint32_t)(r.e - r.s);
            // An Off loop becomes forward; any other loop type is kept.
            if ((st.h->type & SAMPLER_LOOP_MASK) == SAMPLER_LOOP_OFF) st.h->type |= SAMPLER_LOOP_FORWARD;
            break;
        default: run_effect(cmd, st, r); break;
        }
    }
    if (made || changed) msynth_count_change(c.mod, c.net);
    kmutex_unlock(m);
    return message;
}

static void run_command(command_ctx& c, int cmd) {
    slot_state st;
    // The clipboard is measured before any dialog or lock; only Paste and Paste and mix use it.
    clip_info clip = clip_read_info();
    bool pasting = cmd == SAMPLE_CMD_PASTE || cmd == SAMPLE_CMD_PASTE_MIX;
    // Every command but pasting needs an existing slot; pasting may create one.
    if (!pasting && !get_slot(c.mod, c.slot, c.net, &st)) return;
    if (cmd == SAMPLE_CMD_EFFECTS) {
        char items[1024] = "";
        // The popup lists texts 262..270, nine effects joined by newlines; item i maps to command
        // SAMPLE_CMD_SMOOTH + i, that is 17..25.
        for (uint32_t t = 262; t <= 270; t++) {
            if (t > 262) kmem_strcat_bounded(items, sizeof(items), "\n");
            kmem_strcat_bounded(items, sizeof(items), msynth_get_text(t));
        }
        int item = c.wm ? popup_menu(msynth_get_text(261), items, POPUP_AT_POINTER_ABOVE, POPUP_AT_POINTER_ABOVE, c.wm->menu_color, c.wm)
                        : -1;
        if (item < 0 || item > 8 || !c.alive()) return;
        cmd = SAMPLE_CMD_SMOOTH + item;
    }
    if (cmd == SAMPLE_CMD_MISC) return misc(c);
    if (cmd == SAMPLE_CMD_PAINT_MODE) {
        c.v->paint_mode ^= 1;
        return;
    }
    if (cmd == SAMPLE_CMD_FADE || cmd == SAMPLE_CMD_CROSSFADE_LOOP) return asked_effect(c, cmd);
    uint8_t* clip_data = nullptr;
    // A clipboard that cannot be read whole is treated as empty, so the paste below does nothing.
    if (pasting && clip.bits) {
        // Read before the lock: the Sampler need not fall silent for file input.
        clip_data = clip_read_data(clip);
        if (!clip_data) clip.bits = 0;
    }
    const char* message = locked_command(c, cmd, clip, clip_data);
    kmem_free(clip_data);
    // The message is shown only after locked_command has freed the mutex.
    if (message) ask(message, wm_get_string(8), c.wm);
}

void sample_editor_do_menu_command(int cmd, sample_editor_right_data* v, window_manager* wm) {
    if (!v) return;
    // A view without a left panel works on slot 0.
    command_ctx c = {v, v->window, v->window ? v->window->id : (uint16_t)0, v->module,
                     v->left ? v->left->selected_slot : 0, v->net, v->sampler, wm};
    switch (cmd) {
    case SAMPLE_CMD_DELETE_ALL: sample_editor_delete_sample(c.mod, c.slot, c.net, wm); break;
    case SAMPLE_CMD_NEW:
    case SAMPLE_CMD_LOAD: {
        int r = cmd == SAMPLE_CMD_NEW ? sample_editor_new_sample(c.mod, c.slot, c.net, wm)
                                      : load_sample(c.mod, c.slot, c.net, wm);
        // The zoom is reset only if the view's window survived the dialog, since the view's data
        // may have gone with a closed window.
        if (r == 0 && (!c.win || is_same_window(c.win, c.win_id))) v->zoom = -1;
        break;
    }
    case SAMPLE_CMD_SAVE: save_sample(c.mod, c.slot, c.net, wm); break;
    default:
        // Commands 4..25 run only while the view's module is still the same Sampler.
        if (cmd > SAMPLE_CMD_SAVE && cmd <= SAMPLE_CMD_CROSSFADE_LOOP && same_sampler(c.mod, c.net, c.sampler))
            run_command(c, cmd);
        break;
    }
    // The parent, which holds both panels, is redrawn only while the view's window still exists.
    if (c.win && is_same_window(c.win, c.win_id) && c.win->parent) draw_window(c.win->parent, wm);
}

void sample_editor_delete_sample(int mod, int slot, msynth_net* net, window_manager* wm) {
    sampler_data* d = same_sampler(mod, net, nullptr) ? sampler_get_data(mod, net) : nullptr;
    if (!d || !sampler_get_instrument(mod, net) || slot < 0 || slot >= (int)SAMPLER_MAX_SAMPLES ||
        !sampler_get_sample_header(mod, (uint32_t)slot, net))
        return;
    // The question runs with the mutex free; afterwards the module must still hold the same
    // Sampler data d.
    if (ask(msynth_get_text(250), wm_get_string(3), wm) != 0) return;
    if (!same_sampler(mod, net, d)) return;
    kmutex* m = msynth_get_module_mutex((uint32_t)mod, net);
    int err = m ? kmutex_lock(m) : -1;
    if (err != 0) {
        klog_printf("delete sample: mutex lock error %d\n", err);
        return;
    }
    // The header and data chunks go together, so the slot reads as empty to get_slot.
    msynth_remove_chunk((uint32_t)mod, sampler_header_chunk((uint32_t)slot), net);
    msynth_remove_chunk((uint32_t)mod, sampler_data_chunk((uint32_t)slot), net);
    // Playing voices are stopped so none keeps playing the removed slot; polyphony is clamped to
    // the voices array.
    int p = std::clamp(d->polyphony, 0, SAMPLER_MAX_VOICES);
    for (int i = 0; i < p; i++) d->voices[i].flags &= ~SAMPLER_VOICE_PLAYING;
    msynth_count_change(mod, net);
    kmutex_unlock(m);
}
