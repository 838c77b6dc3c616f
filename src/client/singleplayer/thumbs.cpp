/*
 * Makes a world's `thumb.jpg` from an RGBA image. write_world_thumbnail calls encode_thumbnail,
 * which has thumbnail_pixels crop the middle to the thumbnail's shape and resample it, then
 * compresses the result in memory with libjpeg. The file is touched only after encoding has
 * succeeded, and failures along the way come back as results. libjpeg reports errors through a
 * callback that must not return, so they leave by a long jump back into encode_thumbnail.
 */
#include "client/singleplayer/thumbs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include "platform/atomic_write.hpp"
#include "platform/paths.hpp"

namespace client::singleplayer {
using renderer::image::Rgba8Image;

namespace {

// Triangle-filter weights of one axis: for each output position, source taps and weights.
struct Taps {
    // Index of the first source pixel for each output position; weights[o][k] belongs to source
    // pixel first[o] + k.
    std::vector<std::uint32_t> first;
    std::vector<std::vector<float>> weights;
};

Taps triangle_taps(std::uint32_t src, std::uint32_t dst) {
    Taps t;
    const double scale = static_cast<double>(src) / dst;
    const double support = std::max(1.0, scale);  // widen when shrinking, so every source pixel counts
    for (std::uint32_t o = 0; o < dst; ++o) {
        const double centre = (o + 0.5) * scale;
        const auto lo = static_cast<std::int64_t>(std::floor(centre - support));
        const auto hi = static_cast<std::int64_t>(std::ceil(centre + support));
        const std::int64_t a = std::max<std::int64_t>(lo, 0);
        const std::int64_t b = std::min<std::int64_t>(hi, src - 1);
        std::vector<float> w;
        double sum = 0;
        for (std::int64_t i = a; i <= b; ++i) {
            const double d = std::abs((i + 0.5 - centre) / support);
            const double v = std::max(0.0, 1.0 - d);
            w.push_back(static_cast<float>(v));
            sum += v;
        }
        if (sum <= 0) {
            w.assign(1, 1.0f);
            t.first.push_back(static_cast<std::uint32_t>(std::clamp<std::int64_t>(static_cast<std::int64_t>(centre), 0, src - 1)));
        } else {
            // Brings the weights to a sum of 1, so positions near an edge, whose taps are cut off
            // at the border, do not come out darker.
            for (float& v : w) v = static_cast<float>(v / sum);
            t.first.push_back(static_cast<std::uint32_t>(a));
        }
        t.weights.push_back(std::move(w));
    }
    return t;
}

struct JpegError {
    // Has to stay the first member: libjpeg hands back only a pointer to it, and on_jpeg_error
    // casts that to the whole struct.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's default handler, which would end the process. The message is formatted before
// the jump, while the library's error state is still there to read.
void on_jpeg_error(j_common_ptr info) {
    auto* err = reinterpret_cast<JpegError*>(info->err);
    (*info->err->format_message)(info, err->message);
    std::longjmp(err->jump, 1);
}

}  // namespace

base::Result<Rgba8Image> thumbnail_pixels(const Rgba8Image& image) {
    const std::uint64_t w = image.width, h = image.height;
    std::uint64_t cw = 0, ch = 0;
    // Cross-multiplied to compare the two shapes without fractions. An image at least as tall in
    // proportion as the thumbnail keeps its full width and loses rows; a wider one keeps its
    // height and loses columns.
    if (h * THUMB_W >= w * THUMB_H) {
        cw = w;
        ch = w * THUMB_H / THUMB_W;
    } else {
        ch = h;
        cw = h * THUMB_W / THUMB_H;
    }
    // Catches empty images and strips so thin that the cropped side rounds down to 0, which
    // triangle_taps could not handle. The buffer length is checked here because the loops below
    // index the pixels unchecked.
    if (cw == 0 || ch == 0 || image.pixels.size() != w * h * 4)
        return base::fail(base::ErrorKind::InvalidArgument, fmt::format("a {}x{} image has no thumbnail", w, h));
    // Centres the crop; an odd leftover goes to the right or bottom, so 5 spare columns split into
    // 2 and 3.
    const std::uint64_t x0 = (w - cw) / 2, y0 = (h - ch) / 2;
    const Taps tx = triangle_taps(static_cast<std::uint32_t>(cw), THUMB_W);
    const Taps ty = triangle_taps(static_cast<std::uint32_t>(ch), THUMB_H);
    // Rows first into a float buffer of crop height x 384, then columns.
    std::vector<float> rows(ch * THUMB_W * 3);
    for (std::uint64_t y = 0; y < ch; ++y) {
        // Taps count from the crop's corner, so the crop's offset is added here once for the row.
        const std::uint8_t* src = image.pixels.data() + ((y0 + y) * w + x0) * 4;
        for (std::uint32_t o = 0; o < THUMB_W; ++o) {
            float acc[3] = {0, 0, 0};
            for (std::size_t k = 0; k < tx.weights[o].size(); ++k) {
                const std::uint8_t* p = src + (tx.first[o] + k) * 4;
                for (int c = 0; c < 3; ++c) acc[c] += tx.weights[o][k] * p[c];
            }
            for (int c = 0; c < 3; ++c) rows[(y * THUMB_W + o) * 3 + c] = acc[c];
        }
    }
    // Filled with 255 up front: only the three colour channels are written below, so the thumbnail
    // is opaque whatever the source's alpha.
    Rgba8Image out{THUMB_W, THUMB_H, std::vector<std::uint8_t>(std::size_t{THUMB_W} * THUMB_H * 4, 255)};
    for (std::uint32_t o = 0; o < THUMB_H; ++o) {
        for (std::uint32_t x = 0; x < THUMB_W; ++x) {
            float acc[3] = {0, 0, 0};
            for (std::size_t k = 0; k < ty.weights[o].size(); ++k) {
                const float* p = &rows[((ty.first[o] + k) * THUMB_W + x) * 3];
                for (int c = 0; c < 3; ++c) acc[c] += ty.weights[o][k] * p[c];
            }
            // Rounding happens only here, after both passes, so the first pass adds no rounding
            // step of its own to whole levels.
            for (int c = 0; c < 3; ++c)
                out.pixels[(std::size_t{o} * THUMB_W + x) * 4 + c] = static_cast<std::uint8_t>(std::clamp(std::lround(acc[c]), 0L, 255L));
        }
    }
    return out;
}

base::Result<std::vector<std::uint8_t>> encode_thumbnail(const Rgba8Image& image) {
    auto pixels = thumbnail_pixels(image);
    if (!pixels) return std::unexpected(pixels.error());
    std::vector<std::uint8_t> rgb(std::size_t{THUMB_W} * THUMB_H * 3);
    for (std::size_t i = 0; i < std::size_t{THUMB_W} * THUMB_H; ++i)
        for (int c = 0; c < 3; ++c) rgb[i * 3 + c] = pixels->pixels[i * 4 + c];

    // Zeroed so that destroying it in the error branch is valid even when creating it is what
    // failed. The error manager must be in place before the create call, which may already report
    // through it.
    jpeg_compress_struct info{};
    JpegError err{};
    info.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = on_jpeg_error;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Nothing with a destructor lives between here and the jump.
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&info);
        std::free(buffer);
        return base::fail(base::ErrorKind::Internal, std::string("jpeg: ") + err.message);
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = THUMB_W;
    info.image_height = THUMB_H;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // Needs the input colour space set beforehand, and resets the other parameters, so quality,
    // sampling and header settings have to follow it.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 85, TRUE);
    for (int c = 0; c < 3; ++c) {
        // One sample per pixel for every component keeps colour at full resolution; the defaults
        // would halve it both ways.
        info.comp_info[c].h_samp_factor = 1;
        info.comp_info[c].v_samp_factor = 1;
    }
    info.write_JFIF_header = TRUE;
    info.JFIF_major_version = 1;
    info.JFIF_minor_version = 2;
    // Unit 0 with densities 1 and 1 states only that pixels are square, not a physical size.
    info.density_unit = 0;
    info.X_density = 1;
    info.Y_density = 1;
    jpeg_start_compress(&info, TRUE);
    // next_scanline is advanced by the library with each row written, which is what ends the loop.
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = rgb.data() + std::size_t{info.next_scanline} * THUMB_W * 3;
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // Finishing the compression flushes the last bytes and sets the final buffer and size, so the
    // copy comes after it. The library allocated the buffer with malloc, so it is released with
    // free.
    std::vector<std::uint8_t> bytes(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

base::Status write_world_thumbnail(const std::filesystem::path& folder, const Rgba8Image& image) {
    auto bytes = encode_thumbnail(image);
    if (!bytes) return std::unexpected(bytes.error());
    if (auto made = platform::create_folders(folder); !made) return made;
    // Unflushed like the world's record: the quit waits only 200 ms for the picture.
    // Never through a link at the temporary name, and with the file mask's bits, as the world's
    // record.
    return platform::atomic_write(folder / "thumb.jpg", *bytes, platform::Durability::Prompt);
}

}  // namespace client::singleplayer
