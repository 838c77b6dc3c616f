#pragma once
// A captured frame into files, off the main thread: the full frame as PNG, a reduced overview
// as JPEG, an optional detail crop as PNG, and the manifest that lists them with their sizes
// and hashes.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/json/value.hpp"
#include "renderer/image/png.hpp"

namespace client::agent_bridge::encode {

inline constexpr std::uint32_t OVERVIEW_WIDTH = 1280;
inline constexpr std::uint32_t OVERVIEW_HEIGHT = 720;
inline constexpr std::uint64_t IMAGE_BYTE_BUDGET = 67108864;
inline constexpr int JPEG_QUALITY = 75;

struct Crop {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The manifest, or the error text the capture fails with.
using CaptureResult = std::expected<base::json::Value, std::string>;

struct EncodeJob {
    renderer::image::Rgba8Image image;  // RGBA8, top row first
    std::filesystem::path folder;
    base::json::Value context;
    std::optional<Crop> crop;
    // Threads that encode the images at once; 0: as many as this thread's processors (its
    // affinity mask). The files are flushed to disk each on a thread of its own whatever this is.
    std::size_t workers = 0;
};

// The overview's size for a frame: the frame itself up to 1280 x 720, else scaled to fit,
// halves rounded away from zero.
std::pair<std::uint32_t, std::uint32_t> overview_size(std::uint32_t width, std::uint32_t height);
// Each target pixel the mean of the source pixels it covers.
renderer::image::Rgba8Image reduce(const renderer::image::Rgba8Image& image, std::uint32_t width, std::uint32_t height);

// In memory: 8-bit RGBA PNG at the fast level with adaptive filters, its strips on up to
// `workers` threads (the bytes are the same for any count); RGB JPEG at quality 75.
std::expected<std::vector<std::uint8_t>, std::string> encode_png_fast(const renderer::image::Rgba8Image& image,
                                                                      std::size_t workers = 1);
std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg(const renderer::image::Rgba8Image& image);

// 16 lowercase hexadecimal digits.
std::string fnv1a64_hex(std::span<const std::uint8_t> bytes);

// Encodes every image before anything is written, then writes the files and answers the
// manifest; the first failure is the error text. The manifest is renamed into place only after
// the images' data and names are flushed to disk.
CaptureResult encode_capture(EncodeJob job);

}  // namespace client::agent_bridge::encode
