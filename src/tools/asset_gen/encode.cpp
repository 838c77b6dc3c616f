/*
 * Turns raw texels and sound samples into JPEG, PNG and WAV files held in memory. The three image
 * encoders first check that the span holds exactly width x height x channels bytes, because the C
 * libraries get a bare pointer and would read past a shorter buffer. Both JPEG functions then
 * share one helper around TurboJPEG, the PNG function lets libpng append to a vector through a
 * callback, and the WAV function writes its header field by field. An encoder handle lives for one
 * call, so calls share no state.
 */
#include "tools/asset_gen/encode.hpp"

#include <png.h>
#include <turbojpeg.h>

#include <cstring>
#include <string>

namespace tools::asset_gen {

namespace {

base::Result<std::vector<std::uint8_t>> encode_jpeg(const std::uint8_t* pixels, std::uint32_t width,
                                                    std::uint32_t height, int format, int subsamp,
                                                    std::uint32_t bytes_per_texel) {
    tjhandle handle = tjInitCompress();
    if (handle == nullptr) return base::fail(base::ErrorKind::Internal, "jpeg: cannot start the encoder");
    // A null pointer with size 0 lets TurboJPEG allocate the output itself, so both the error path
    // and the success path have to release it with tjFree.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const int rc = tjCompress2(handle, pixels, static_cast<int>(width),
                               static_cast<int>(width * bytes_per_texel), static_cast<int>(height),
                               format, &out, &size, subsamp, JPEG_QUALITY, TJFLAG_ACCURATEDCT);
    // The message is copied into a string before tjDestroy, because the text belongs to the
    // handle.
    std::string err = rc != 0 ? tjGetErrorStr2(handle) : "";
    tjDestroy(handle);
    if (rc != 0) {
        tjFree(out);
        return base::fail(base::ErrorKind::Internal, "jpeg: " + err);
    }
    std::vector<std::uint8_t> bytes(out, out + size);
    tjFree(out);
    return bytes;
}

// Little-endian whatever the host order, as RIFF needs: 48000 is 0xBB80 and goes out as 80 BB 00
// 00.
void append_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void append_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
// The array reference accepts only four characters plus the terminator, so a tag of another length
// does not compile; this is why "fmt " carries a space.
void append_tag(std::vector<std::uint8_t>& out, const char (&tag)[5]) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(tag[i]));
}

// libpng delivers the file in pieces; each is added at the end of the vector that was registered
// as the io pointer.
void png_append(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    const std::size_t at = out->size();
    out->resize(at + length);
    std::memcpy(out->data() + at, data, length);
}
// Passing null instead would make libpng install its default flush, which treats the io pointer as
// a FILE.
void png_no_flush(png_structp) {}

}  // namespace

base::Result<std::vector<std::uint8_t>> encode_jpeg_rgb(std::span<const std::uint8_t> rgb,
                                                        std::uint32_t width, std::uint32_t height) {
    if (rgb.size() != std::size_t{width} * height * 3) {
        return base::fail(base::ErrorKind::InvalidArgument, "jpeg: texel count does not match the size");
    }
    return encode_jpeg(rgb.data(), width, height, TJPF_RGB, TJSAMP_444, 3);
}

base::Result<std::vector<std::uint8_t>> encode_jpeg_gray(std::span<const std::uint8_t> gray,
                                                         std::uint32_t width, std::uint32_t height) {
    if (gray.size() != std::size_t{width} * height) {
        return base::fail(base::ErrorKind::InvalidArgument, "jpeg: texel count does not match the size");
    }
    return encode_jpeg(gray.data(), width, height, TJPF_GRAY, TJSAMP_GRAY, 1);
}

base::Result<std::vector<std::uint8_t>> encode_png_rgba(std::span<const std::uint8_t> rgba,
                                                        std::uint32_t width, std::uint32_t height) {
    if (rgba.size() != std::size_t{width} * height * 4) {
        return base::fail(base::ErrorKind::InvalidArgument, "png: texel count does not match the size");
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) return base::fail(base::ErrorKind::Internal, "png: cannot start the encoder");
    png_infop info = png_create_info_struct(png);
    std::vector<std::uint8_t> out;
    std::vector<png_const_bytep> rows(height);
    for (std::uint32_t y = 0; y < height; ++y) rows[y] = rgba.data() + std::size_t{y} * width * 4;
    // Errors inside libpng jump back to this line. Both vectors are built above it, so the jump
    // skips no constructor or destructor, and they are freed by the normal return.
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return base::fail(base::ErrorKind::Internal, "png: encoding failed");
    }
    png_set_write_fn(png, &out, png_append, png_no_flush);
    png_set_compression_level(png, PNG_LEVEL);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_PAETH);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_rows(png, const_cast<png_bytepp>(rows.data()), height);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::vector<std::uint8_t> encode_wav_mono16(std::span<const std::int16_t> samples, std::uint32_t rate) {
    // Two bytes per sample: 48000 samples give 96000 data bytes, a RIFF size of 96036 and a file
    // of 96044 bytes.
    const auto data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
    std::vector<std::uint8_t> out;
    out.reserve(44 + data_bytes);
    append_tag(out, "RIFF");
    // The RIFF size leaves out its own 8 bytes: 4 for WAVE, 24 for the fmt chunk and 8 for the
    // data header make 36.
    append_u32(out, 36 + data_bytes);
    append_tag(out, "WAVE");
    append_tag(out, "fmt ");
    append_u32(out, 16);
    append_u16(out, 1);  // PCM
    append_u16(out, 1);  // channels
    append_u32(out, rate);
    append_u32(out, rate * 2);
    append_u16(out, 2);   // block align
    append_u16(out, 16);  // bits per sample
    append_tag(out, "data");
    append_u32(out, data_bytes);
    for (std::int16_t s : samples) append_u16(out, static_cast<std::uint16_t>(s));
    return out;
}

}  // namespace tools::asset_gen
