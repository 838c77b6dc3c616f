#pragma once
// The repeating cloud field of a 32-bit seed: two 2-D byte maps, the
// cloud-kind map, two detail volumes and the base coverage. A pure function
// of the seed; time enters through the drift and weather through the cover.
#include <cstdint>
#include <vector>

namespace client::clouds {

// The base coverage as a one-texel image, and the cover task's result.
struct CoverImage {
    std::vector<std::uint8_t> bytes;
    std::uint32_t seed = 0;
    std::uint32_t size = 1;
    friend bool operator==(const CoverImage&, const CoverImage&) = default;
};

struct CloudWind {
    float x = 0.0f;  // m/s
    float z = 0.0f;
    friend bool operator==(const CloudWind&, const CloudWind&) = default;
};

inline constexpr std::uint32_t LARGE_WIDTH = 256;   // 4 m texels over 1024 m
inline constexpr std::uint32_t MEDIUM_WIDTH = 256;  // 0.5 m texels over 128 m
inline constexpr std::uint32_t KINDS_WIDTH = 128;   // 8 m texels over 1024 m
inline constexpr std::uint32_t DETAIL_WIDTH = 64;   // 0.5 m voxels over 32 m
inline constexpr std::uint32_t FINE_WIDTH = 32;     // 0.25 m voxels over 8 m

struct CloudMaps {
    std::vector<std::uint8_t> large;   // z * 256 + x
    std::vector<std::uint8_t> medium;  // z * 256 + x
    std::vector<std::uint8_t> kinds;   // z * 128 + x; 0, 128 or 255
    std::vector<std::uint8_t> detail;  // x + 64 * (y + 64 * z)
    std::vector<std::uint8_t> fine;    // x + 32 * (y + 32 * z)
    CoverImage cover_image;
    std::uint32_t seed = 0;
    CloudWind wind;  // the seed's wind, kept so that each sample need not derive it again

    // The base coverage, 0..1.
    float coverage() const { return static_cast<float>(cover_image.bytes.at(0)) / 255.0f; }
};

// 56..148: a base coverage of 0.22 to 0.58 of the sky.
std::uint8_t base_cover_byte(std::uint32_t seed);

CloudMaps build_cloud_maps(std::uint32_t seed);

}  // namespace client::clouds
