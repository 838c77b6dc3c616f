#pragma once
// Strict PNG reading and writing of 8-bit RGBA images, rows top to bottom.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace renderer::image {

struct Rgba8Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 4 bytes

    friend bool operator==(const Rgba8Image&, const Rgba8Image&) = default;
};

// Larger images are refused before any pixel memory is taken.
inline constexpr std::uint32_t MAX_PNG_SIDE = 32768;
inline constexpr std::uint64_t MAX_PNG_PIXELS = std::uint64_t{1} << 28;

// Only 8-bit RGB and RGBA images are accepted (RGB gains an opaque alpha);
// grey, palette and 16-bit files are refused with Unsupported, damaged ones
// with Corrupt.
base::Result<Rgba8Image> decode_png(std::span<const std::uint8_t> bytes);

base::Result<std::vector<std::uint8_t>> encode_png(const Rgba8Image& image);

// Text errors in the form the capture readers print: "{path}: {reason}" or
// "{path}: not an 8-bit RGB(A) PNG". What is neither a regular file nor a folder
// is refused unread ("{path}: not a regular file").
std::expected<Rgba8Image, std::string> load_png(const std::filesystem::path& path);

// Encodes and writes through the atomic write, so a reader never sees half a file.
base::Status save_png(const std::filesystem::path& path, const Rgba8Image& image);

}  // namespace renderer::image
