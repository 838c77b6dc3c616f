/*
 * Builds the whole cloud field of a seed on the CPU. Noise passes through equalise so that byte
 * values occur evenly, except for the kinds map, which compares ranks from three noise maps. Wind
 * and base cover come from the same seed.
 */
#include "client/clouds/maps.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "client/clouds/noise.hpp"
#include "client/clouds/sampling.hpp"

namespace client::clouds {

std::uint8_t base_cover_byte(std::uint32_t seed) {
    const std::uint32_t h = std::rotl(seed * 0x9E3779B9u, 13) * 0x85EBCA6Bu;
    // The top byte of the hash sets the cover: 128 gives about 0.4007, which rounds to byte 102.
    const float c = static_cast<float>(h >> 24) * 0.36f / 255.0f + 0.22f;
    return static_cast<std::uint8_t>(std::clamp(std::round(c * 255.0f), 0.0f, 255.0f));
}

CloudMaps build_cloud_maps(std::uint32_t seed) {
    CloudMaps maps;
    maps.seed = seed;
    // The salts keep the maps unrelated: the octaves here hash in lanes 32 to 34, medium in 40 to
    // 42, kinds in 48 to 50, and the volumes in 16 to 24 and 64 to 72.
    maps.large = equalise(value_noise_map(seed, LARGE_WIDTH, 16, 3, 32));
    maps.medium = equalise(value_noise_map(seed, MEDIUM_WIDTH, 16, 3, 40));

    // Each texel takes the kind whose own map ranks it highest; ties keep the lower kind.
    std::array<std::vector<std::uint32_t>, 3> pos;
    for (std::uint32_t k = 0; k < 3; ++k) pos[k] = order_positions(value_noise_map(seed, KINDS_WIDTH, 16, 1, 48 + k));
    maps.kinds.resize(std::size_t{KINDS_WIDTH} * KINDS_WIDTH);
    for (std::size_t i = 0; i < maps.kinds.size(); ++i) {
        std::uint32_t best = pos[1][i] > pos[0][i] ? 1 : 0;
        if (pos[2][i] > pos[best][i]) best = 2;
        maps.kinds[i] = best == 0 ? 0 : best == 1 ? 128 : 255;
    }

    static constexpr std::array<WorleyOctave, 3> DETAIL{{{4, 0.75f}, {8, 0.2f}, {16, 0.05f}}};
    maps.detail = equalise(worley_volume(seed, DETAIL_WIDTH, DETAIL, 16));
    static constexpr std::array<WorleyOctave, 3> FINE{{{4, 4.0f / 7.0f}, {8, 2.0f / 7.0f}, {16, 1.0f / 7.0f}}};
    maps.fine = equalise(worley_volume(seed, FINE_WIDTH, FINE, 64));
    // Reverses the volume, so bytes are lowest near the feature points: 255 becomes 0.
    for (auto& b : maps.fine) b = static_cast<std::uint8_t>(255 - b);

    maps.cover_image = CoverImage{{base_cover_byte(seed)}, seed, 1};
    maps.wind = cloud_wind(seed);
    return maps;
}

}  // namespace client::clouds
