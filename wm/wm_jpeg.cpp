// wm/wm_jpeg.cpp: load_jpeg over a four-step decoder (jd_init, jd_begin_decoding, jd_decode,
// jd_release) built on the platform's libjpeg, reading through kfs_ handles (disk files,
// memory files, virtual disks) with a source manager of its own. The library is opened at
// the first picture (a program that decodes none never maps it). Images: wm_image.cpp.
//
// libjpeg reports errors by calling error_exit, which must not return: ours logs the
// message and longjmps back into the jd_ step that called the library. Each step sets its
// own jump point and holds no C++ objects, so the jump skips no destructor. After an
// error the library's state is undefined: every later step but jd_release refuses.
#include "wm/wm_image.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#include "base/klib.h"
#include "base/klog.h"
#include "base/kmem.h"

// A crafted header may claim 65500 x 65500 pixels: the 32-bit pixel block is capped, and
// so is what the library may allocate for itself (a progressive file keeps every
// coefficient of the image).
constexpr uint64_t JD_MAX_PIXEL_BYTES = 256ull << 20;
constexpr long     JD_MAX_DECODER_MEMORY = 512l << 20;
constexpr size_t   JD_READ_SIZE = 4096;

// Error codes of our own, above the library's message codes.
enum : int {
    JD_ERR_ARITHMETIC = 1001,  // arithmetic coding: outside baseline and progressive Huffman
    JD_ERR_COMPONENTS = 1002,  // neither grey nor 3-component colour (CMYK, YCCK, ...)
    JD_ERR_TOO_LARGE = 1003,
    JD_ERR_NO_MEMORY = 1004,
    JD_ERR_STATE = 1005,       // a step out of order, or a line asked for past the last
    JD_ERR_NO_LIBRARY = 1006,  // libjpeg cannot be opened
};
static_assert((int)JD_ERR_ARITHMETIC > (int)JMSG_LASTMSGCODE);

struct jd_source {
    jpeg_source_mgr pub;       // first: the library sees only this
    kfs_fd          fd;
    JOCTET          buffer[JD_READ_SIZE];
};

struct jd_decoder {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr         err;
    jd_source              src;
    jmp_buf                jump;        // set by the step that is calling the library
    int                    error;       // 0, or the code of the first failure
    int                    width;       // pixels
    int                    height;
    int                    components;  // 1 grey, 3 colour
    uint8_t*               line;        // one scan line (kmem): 1 or 4 bytes per pixel
    int                    line_size;   // bytes
    bool                   started;     // jd_begin_decoding succeeded
    bool                   created;     // the library's decompressor exists
};

// [SECTION] The library

#define JPEG_ENTRY_POINTS(X)                                                                      \
    X(jpeg_std_error) X(jpeg_CreateDecompress) X(jpeg_destroy_decompress) X(jpeg_read_header)     \
    X(jpeg_start_decompress) X(jpeg_read_scanlines) X(jpeg_resync_to_restart)

struct jpeg_library {
    JPEG_ENTRY_POINTS(KLIB_FIELD)
};

static const jpeg_library* open_library() {
    static const char* const names[] = {"libjpeg.so.62", "libjpeg.so", nullptr};
    static jpeg_library table;
    const char* what = "JPEG decoder";
    jpeg_library* t = &table;
    void* h = klib_open(names, what);
    return h && (true JPEG_ENTRY_POINTS(KLIB_LOOK_UP)) ? t : nullptr;
}

// The library's entry points, opened once for the process; NULL when it is missing.
static const jpeg_library* jpeg_lib() {
    static const jpeg_library* const lib = open_library();
    return lib;
}

// [SECTION] Messages and errors

static void on_output_message(j_common_ptr cinfo) {
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    klog_printf("JPEG decoder: %s\n", text);
}

static void on_error_exit(j_common_ptr cinfo) {
    jd_decoder* d = (jd_decoder*)cinfo->client_data;
    (*cinfo->err->output_message)(cinfo);
    d->error = cinfo->err->msg_code ? cinfo->err->msg_code : JD_ERR_STATE;
    longjmp(d->jump, 1);
}

// Corrupt-data warnings: the first one of a file is logged, the rest counted; trace
// messages are dropped. Nothing reaches stderr. Entropy data that stops at a marker
// before the last line is an image that ends early: an error, not grey padding.
static void on_emit_message(j_common_ptr cinfo, int msg_level) {
    if (msg_level >= 0) return;
    if (cinfo->err->msg_code == JWRN_HIT_MARKER) on_error_exit(cinfo);
    if (cinfo->err->num_warnings == 0) (*cinfo->err->output_message)(cinfo);
    cinfo->err->num_warnings++;
}

static int fail(jd_decoder* d, int code, const char* why) {
    klog_printf("JPEG decoder: %s\n", why);
    d->error = code;
    return code;
}

// [SECTION] Source manager over a kfs_ handle

static void source_init(j_decompress_ptr) {}

// The library would insert an end marker and only warn; a file that ends early is an error.
static boolean source_fill(j_decompress_ptr cinfo) {
    jd_source* s = (jd_source*)cinfo->src;
    uint64_t n = kfs_read(s->buffer, 1, JD_READ_SIZE, s->fd);
    if (n == 0) ERREXIT(cinfo, JERR_INPUT_EOF);
    s->pub.next_input_byte = s->buffer;
    s->pub.bytes_in_buffer = (size_t)n;
    return TRUE;
}

static void source_skip(j_decompress_ptr cinfo, long bytes) {
    if (bytes <= 0) return;
    jpeg_source_mgr* pub = cinfo->src;
    while ((size_t)bytes > pub->bytes_in_buffer) {
        bytes -= (long)pub->bytes_in_buffer;
        source_fill(cinfo);
    }
    pub->next_input_byte += bytes;
    pub->bytes_in_buffer -= (size_t)bytes;
}

static void source_term(j_decompress_ptr) {}

static void source_attach(jd_decoder* d, kfs_fd fd) {
    d->src.fd = fd;
    d->src.pub.init_source = source_init;
    d->src.pub.fill_input_buffer = source_fill;
    d->src.pub.skip_input_data = source_skip;
    d->src.pub.resync_to_restart = jpeg_lib()->jpeg_resync_to_restart;
    d->src.pub.term_source = source_term;
    d->src.pub.next_input_byte = nullptr;
    d->src.pub.bytes_in_buffer = 0;
    d->cinfo.src = &d->src.pub;
}

// [SECTION] The four decoder steps

// Reads the header from the handle's position; leaves error, width, height and
// components in the record. d must be zeroed.
static int jd_init(kfs_fd fd, jd_decoder* d) {
    const jpeg_library* lib = jpeg_lib();
    if (!lib) return fail(d, JD_ERR_NO_LIBRARY, "no JPEG library");
    d->cinfo.err = lib->jpeg_std_error(&d->err);
    d->err.output_message = on_output_message;
    d->err.emit_message = on_emit_message;
    d->err.error_exit = on_error_exit;
    d->cinfo.client_data = d;
    if (setjmp(d->jump)) return d->error;
    lib->jpeg_CreateDecompress(&d->cinfo, JPEG_LIB_VERSION, sizeof(d->cinfo));  // jpeg_create_decompress
    d->created = true;
    d->cinfo.mem->max_memory_to_use = JD_MAX_DECODER_MEMORY;
    source_attach(d, fd);
    lib->jpeg_read_header(&d->cinfo, TRUE);  // refuses precisions other than 8 bits
    if (d->cinfo.arith_code) return fail(d, JD_ERR_ARITHMETIC, "arithmetic coding is not supported");
    J_COLOR_SPACE cs = d->cinfo.jpeg_color_space;
    bool grey = d->cinfo.num_components == 1 && cs == JCS_GRAYSCALE;
    bool colour = d->cinfo.num_components == 3 && (cs == JCS_YCbCr || cs == JCS_RGB);
    if (!grey && !colour) return fail(d, JD_ERR_COMPONENTS, "only grey and colour images are supported");
    d->width = (int)d->cinfo.image_width;
    d->height = (int)d->cinfo.image_height;
    d->components = d->cinfo.num_components;
    return 0;
}

static int jd_begin_decoding(jd_decoder* d) {
    if (d->error) return d->error;
    if (d->started || !d->cinfo.global_state) return fail(d, JD_ERR_STATE, "begin out of order");
    uint64_t bytes = (uint64_t)d->width * (uint64_t)d->height * 4;
    if (bytes > JD_MAX_PIXEL_BYTES) {
        klog_printf("JPEG decoder: %d x %d pixels are too many\n", d->width, d->height);
        d->error = JD_ERR_TOO_LARGE;
        return d->error;
    }
    d->line_size = d->width * (d->components == 1 ? 1 : 4);
    d->line = (uint8_t*)kmem_new((uint64_t)d->line_size, "jd_begin_decoding");
    if (!d->line) return fail(d, JD_ERR_NO_MEMORY, "no memory for a scan line");
    if (setjmp(d->jump)) return d->error;
    d->cinfo.out_color_space = d->components == 1 ? JCS_GRAYSCALE : JCS_EXT_RGBX;
    jpeg_lib()->jpeg_start_decompress(&d->cinfo);  // a progressive file is read whole here
    d->started = true;
    return 0;
}

// Hands out the next scan line, top to bottom; the line stays the decoder's.
static int jd_decode(uint8_t** line, int* line_size, jd_decoder* d) {
    if (d->error) return d->error;
    if (!d->started || d->cinfo.output_scanline >= d->cinfo.output_height)
        return fail(d, JD_ERR_STATE, "no line left to decode");
    if (setjmp(d->jump)) return d->error;
    JSAMPROW row = d->line;
    if (jpeg_lib()->jpeg_read_scanlines(&d->cinfo, &row, 1) != 1) return fail(d, JD_ERR_STATE, "no line decoded");
    *line = d->line;
    *line_size = d->line_size;
    return 0;
}

// Frees everything the decoder holds, whatever step it stopped at.
static void jd_release(jd_decoder* d) {
    if (d->err.num_warnings > 1) klog_printf("JPEG decoder: %ld warnings\n", d->err.num_warnings);
    if (d->created) jpeg_lib()->jpeg_destroy_decompress(&d->cinfo);
    kmem_free(d->line);
    d->line = nullptr;
}

// [SECTION] load_jpeg

static int bytes_per_pixel(int format) {
    switch (format) {
    case 0:  return 1;
    case 1:  return 3;
    case 2:  return 4;
    default: return 0;
    }
}

static void convert_grey(uint8_t* dst, const uint8_t* src, int width, int format) {
    if (format == 0) {
        memcpy(dst, src, (size_t)width);
    } else if (format == 1) {
        for (int x = 0; x < width; x++, dst += 3) dst[0] = dst[1] = dst[2] = src[x];
    } else {
        uint32_t* out = (uint32_t*)dst;
        for (int x = 0; x < width; x++) out[x] = src[x] * 0x010101u;
    }
}

// src holds red, green, blue and an unused byte per pixel.
static void convert_rgbx(uint8_t* dst, const uint8_t* src, int width, int format) {
    if (format == 0) {
        for (int x = 0; x < width; x++, src += 4)  // the weights sum to 65536: white stays 255
            dst[x] = (uint8_t)((src[1] * 38470u + src[0] * 19595u + src[2] * 7471u + 0x8000u) >> 16);
    } else if (format == 1) {
        for (int x = 0; x < width; x++, src += 4, dst += 3) memcpy(dst, src, 3);
    } else {
        uint32_t* out = (uint32_t*)dst;
        for (int x = 0; x < width; x++, src += 4)
            out[x] = ((uint32_t)src[0] << 16) | ((uint32_t)src[1] << 8) | src[2];
    }
}

// Decodes every row into the block; false after the failing step's log line.
static bool decode_rows(jd_decoder* d, uint8_t* block, int bpp, int format) {
    size_t row_bytes = (size_t)d->width * (size_t)bpp;
    for (int y = 0; y < d->height; y++) {
        uint8_t* line;
        int line_size;
        if (jd_decode(&line, &line_size, d) != 0) {
            klog_printf("JPEG loading: jd_decode() error %d\n", d->error);
            return false;
        }
        uint8_t* row = block + (size_t)y * row_bytes;
        if (d->components == 1) convert_grey(row, line, d->width, format);
        else convert_rgbx(row, line, d->width, format);
    }
    return true;
}

void* load_jpeg(const char* path, kfs_fd f, int* width, int* height, int* components, int format) {
    kfs_fd own = 0;
    if (path && !f) f = own = kfs_open(path, "rb");
    if (!f) return nullptr;
    static_assert(sizeof(jd_decoder) < 16384, "the decoder record lives on the stack");
    jd_decoder d;
    memset(&d, 0, sizeof d);
    uint8_t* block = nullptr;
    int bpp = bytes_per_pixel(format);
    if (jd_init(f, &d) != 0) {
        klog_printf("JPEG loading: jd_init() error %d\n", d.error);
        goto done;
    }
    if (width) *width = d.width;
    if (height) *height = d.height;
    if (components) *components = d.components;
    if (bpp == 0) {  // an unknown format would give an empty block that callers read
        klog_printf("JPEG loading: format %d is not supported\n", format);
        goto done;
    }
    if (jd_begin_decoding(&d) != 0) {
        klog_printf("JPEG loading: jd_begin_decoding() error %d\n", d.error);
        goto done;
    }
    block = (uint8_t*)kmem_new((uint64_t)d.width * (uint64_t)d.height * (uint64_t)bpp, "load_jpeg");
    if (block && !decode_rows(&d, block, bpp, format)) {
        kmem_free(block);
        block = nullptr;
    }
done:
    jd_release(&d);
    if (own) kfs_close(own);
    return block;
}
