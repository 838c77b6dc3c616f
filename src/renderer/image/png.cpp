#include "renderer/image/png.hpp"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/atomic_write.hpp"
#include "platform/fd.hpp"

namespace renderer::image {
namespace {

constexpr std::size_t MAX_PNG_FILE_BYTES = std::size_t{256} << 20;
constexpr std::string_view NOT_RGBA8 = "not an 8-bit RGB(A) PNG";

struct ImageGuard {
    png_image* image;
    ~ImageGuard() { png_image_free(image); }
};

std::string libpng_message(const png_image& image, std::string_view fallback) {
    const std::size_t n = ::strnlen(image.message, sizeof image.message);
    return n == 0 ? std::string(fallback) : std::string(image.message, n);
}

// The first 8 bytes and the IHDR chunk, read by hand: the simplified reader
// does not report the bit depth, and 16-bit files must be told apart from
// 8-bit ones before they are quietly narrowed.
struct Header {
    std::uint32_t width;
    std::uint32_t height;
    std::uint8_t bit_depth;
    std::uint8_t color_type;
};

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

base::Result<Header> read_header(std::span<const std::uint8_t> bytes) {
    static constexpr std::uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (bytes.size() < 8 || std::memcmp(bytes.data(), SIGNATURE, 8) != 0)
        return base::fail(base::ErrorKind::Corrupt, "not a PNG file (bad signature)");
    if (bytes.size() < 8 + 8 + 13 + 4) return base::fail(base::ErrorKind::Truncated, "file ends inside the header");
    const std::uint8_t* chunk = bytes.data() + 8;
    if (be32(chunk) != 13 || std::memcmp(chunk + 4, "IHDR", 4) != 0)
        return base::fail(base::ErrorKind::Corrupt, "first chunk is not a 13-byte IHDR");
    return Header{be32(chunk + 8), be32(chunk + 12), chunk[16], chunk[17]};
}

// The low-level reader, so that no gamma or colour conversion touches the
// bytes: they are taken as sRGB as stored. Only trivially destructible
// locals live here, since libpng leaves through longjmp.
struct ReadState {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos;
    std::uint32_t width, height;  // what the header promised
    char message[256];
};

void read_bytes(png_structp png, png_bytep out, png_size_t n) {
    auto* s = static_cast<ReadState*>(png_get_io_ptr(png));
    if (n > s->size - s->pos) png_error(png, "read beyond end of data");
    std::memcpy(out, s->data + s->pos, n);
    s->pos += n;
}

[[noreturn]] void on_error(png_structp png, png_const_charp message) {
    auto* s = static_cast<ReadState*>(png_get_error_ptr(png));
    std::snprintf(s->message, sizeof s->message, "%s", message);
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

bool decode_rows(ReadState* state, png_bytep* rows) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, state, on_error, on_warning);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, state, read_bytes);
    png_set_user_limits(png, MAX_PNG_SIDE, MAX_PNG_SIDE);
    // A damaged chunk of any kind is an error, not a warning.
    png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
    png_read_info(png, info);
    if (png_get_image_width(png, info) != state->width || png_get_image_height(png, info) != state->height)
        png_error(png, "header changed while reading");
    if (png_get_color_type(png, info) == PNG_COLOR_TYPE_RGB) {
        if (png_get_valid(png, info, PNG_INFO_tRNS) != 0) png_set_tRNS_to_alpha(png);
        else png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != png_size_t{state->width} * 4) png_error(png, "unexpected row size");
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

}  // namespace

base::Result<Rgba8Image> decode_png(std::span<const std::uint8_t> bytes) {
    auto header = read_header(bytes);
    if (!header) return std::unexpected(header.error());
    if (header->bit_depth != 8 || (header->color_type != PNG_COLOR_TYPE_RGB && header->color_type != PNG_COLOR_TYPE_RGBA))
        return base::fail(base::ErrorKind::Unsupported, std::string(NOT_RGBA8));
    // A side of 0 is not allowed in a PNG at all; it is no size limit that refuses it.
    if (header->width == 0 || header->height == 0)
        return base::fail(base::ErrorKind::Corrupt, "image of " + std::to_string(header->width) + "x" +
                                                        std::to_string(header->height) + " has no pixels");
    if (header->width > MAX_PNG_SIDE || header->height > MAX_PNG_SIDE ||
        std::uint64_t{header->width} * header->height > MAX_PNG_PIXELS)
        return base::fail(base::ErrorKind::OutOfRange, "image of " + std::to_string(header->width) + "x" +
                                                           std::to_string(header->height) + " is too large");

    // Deflate expands at most about 1032 to 1: a header promising more pixels
    // than the file could hold is refused before its memory is taken.
    const std::uint64_t channels = header->color_type == PNG_COLOR_TYPE_RGBA ? 4 : 3;
    const std::uint64_t raw = std::uint64_t{header->height} * (std::uint64_t{header->width} * channels + 1);
    if (raw > std::uint64_t{bytes.size()} * 1032 + 4096)
        return base::fail(base::ErrorKind::Corrupt, "pixel data larger than the file can hold");

    Rgba8Image out;
    out.width = header->width;
    out.height = header->height;
    out.pixels.resize(std::size_t{out.width} * out.height * 4);
    std::vector<png_bytep> rows(out.height);
    for (std::uint32_t y = 0; y < out.height; ++y) rows[y] = out.pixels.data() + std::size_t{y} * out.width * 4;
    ReadState state{bytes.data(), bytes.size(), 0, out.width, out.height, {}};
    if (!decode_rows(&state, rows.data()))
        return base::fail(base::ErrorKind::Corrupt, state.message[0] != '\0' ? state.message : "cannot decode the pixels");
    return out;
}

base::Result<std::vector<std::uint8_t>> encode_png(const Rgba8Image& image) {
    if (image.width == 0 || image.height == 0 || image.width > MAX_PNG_SIDE || image.height > MAX_PNG_SIDE ||
        image.pixels.size() != std::size_t{image.width} * image.height * 4)
        return base::fail(base::ErrorKind::InvalidArgument, "encode_png: size and pixel count disagree");
    png_image info;
    std::memset(&info, 0, sizeof info);
    info.version = PNG_IMAGE_VERSION;
    info.width = image.width;
    info.height = image.height;
    info.format = PNG_FORMAT_RGBA;
    ImageGuard guard{&info};
    // One pass into a buffer of the largest size the file can have: asking libpng for the size
    // first would deflate the whole image twice.
    std::vector<std::uint8_t> bytes(PNG_IMAGE_PNG_SIZE_MAX(info));
    png_alloc_size_t size = bytes.size();
    if (png_image_write_to_memory(&info, bytes.data(), &size, 0, image.pixels.data(), 0, nullptr) == 0)
        return base::fail(base::ErrorKind::Internal, libpng_message(info, "cannot encode the PNG"));
    bytes.resize(size);
    return bytes;
}

std::expected<Rgba8Image, std::string> load_png(const std::filesystem::path& path) {
    const std::string shown = path.string();
    // A named pipe given for an image would hold the open until a writer came, a device be read
    // up to the size limit: both are refused at once.
    auto text = platform::read_file(path, MAX_PNG_FILE_BYTES);
    if (!text) {
        return std::unexpected(shown + ": " + platform::read_failure_reason(text.error(), path));
    }
    const auto* data = reinterpret_cast<const std::uint8_t*>(text->data());
    auto image = decode_png({data, text->size()});
    if (!image) return std::unexpected(shown + ": " + image.error().message);
    return std::move(*image);
}

base::Status save_png(const std::filesystem::path& path, const Rgba8Image& image) {
    auto bytes = encode_png(image);
    if (!bytes) return std::unexpected(bytes.error());
    return platform::atomic_write(path, *bytes, platform::Durability::Fast);
}

}  // namespace renderer::image
