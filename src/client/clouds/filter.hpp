#pragma once
// Level pyramids of the cloud maps: every coarser texel holds the mean of the
// texels under it and, where asked, their spread. One pyramid serves the GPU
// as a mip chain and the CPU through pyramid_sample, which reads it as a
// linear sampler with repeat addressing does.
#include <cstdint>
#include <span>
#include <vector>

namespace client::clouds {

// Finest level first, down to the 1-wide level; one byte (mean) or two (mean, spread) a texel.
using Pyramid = std::vector<std::vector<std::uint8_t>>;

Pyramid filter_pyramid(std::span<const std::uint8_t> map, std::size_t texels, std::uint32_t width, bool three_d,
                       bool spread);

struct PyramidValue {
    float mean = 0.0f;
    float spread = 0.0f;
};

// Level k of width w at a position in map periods (pz ignored in 2-D).
PyramidValue pyramid_sample(const Pyramid& pyramid, std::size_t level, std::uint32_t width, bool three_d,
                            std::uint32_t bytes_per_texel, double px, double py, double pz);

// The two nearest levels of a fractional level, blended by its fraction.
PyramidValue pyramid_sample_blend(const Pyramid& pyramid, double level, std::uint32_t width, bool three_d,
                                  std::uint32_t bytes_per_texel, double px, double py, double pz);

// Maximum pyramid of a 256 x 256 map: each coarser texel the largest of the four below it.
Pyramid occupancy_pyramid(std::span<const std::uint8_t> map);

enum class AddressMode : std::uint8_t { Repeat, ClampToEdge };
enum class FilterMode : std::uint8_t { Nearest, Linear };

// An image for the image assets, with its sampler per axis.
struct CloudImage {
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    std::uint32_t depth = 1;  // 1 for a 2-D image
    bool three_d = false;
    std::uint32_t mip_levels = 1;
    std::uint32_t channels = 1;  // one- or two-channel 8-bit unorm
    std::vector<std::uint8_t> data;  // the levels concatenated, finest first
    FilterMode mag = FilterMode::Linear;
    FilterMode min = FilterMode::Linear;
    FilterMode mip = FilterMode::Linear;
    AddressMode address_u = AddressMode::Repeat;
    AddressMode address_v = AddressMode::Repeat;
    AddressMode address_w = AddressMode::Repeat;
    float lod_min = 0.0f;
    float lod_max = 32.0f;
    std::uint32_t anisotropy = 1;

    // The byte range of one level in data.
    std::span<const std::uint8_t> level(std::uint32_t k) const;
};

// filter_pyramid of the map as a mip-chained image (repeat, linear filters).
CloudImage cloud_map_image(std::vector<std::uint8_t> map, std::uint32_t width, bool three_d, bool spread);
// The occupancy pyramid of a 256 x 256 map: nearest filters, repeat on u and v, clamp on w.
CloudImage occupancy_image(std::span<const std::uint8_t> map);
// A 128 x 128 kinds map as it is: one level, nearest, repeat.
CloudImage kinds_image(std::span<const std::uint8_t> kinds);

}  // namespace client::clouds
