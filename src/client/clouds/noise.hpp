#pragma once
// The integer-hashed noise the cloud field is built from. Everything is
// evaluated in single precision with wrapping 64-bit hashes, so one seed
// gives the same maps on every machine.
#include <cstdint>
#include <span>
#include <vector>

#include "base/hash.hpp"

namespace client::clouds {

// [0, 1): the top 24 bits of the SplitMix64 finaliser of z times 2^-24.
constexpr float unit24(std::uint64_t z) { return static_cast<float>(base::splitmix64_mix(z) >> 40) * 5.9604645e-8f; }

// The seed word both noises start from.
constexpr std::uint64_t seed_word(std::uint32_t seed) { return base::splitmix64(seed); }

// Tileable value noise over a size x size map (index z * size + x): `cells`
// lattice cells across the first octave, each octave twice as many at half the
// weight. Not normalised: [0, 2 - 2^(1 - octaves)).
std::vector<float> value_noise_map(std::uint32_t seed, std::uint32_t size, std::uint32_t cells, std::uint32_t octaves,
                                   std::uint32_t salt);

struct WorleyOctave {
    std::uint32_t cells = 1;
    float weight = 0.0f;
};

// Tileable cellular noise over a size^3 volume (index x + size * (y + size * z)):
// each octave adds weight * (1 - distance to the nearest feature point), the
// distance in cells and capped at 1.
std::vector<float> worley_volume(std::uint32_t seed, std::uint32_t size, std::span<const WorleyOctave, 3> octaves,
                                 std::uint32_t salt_base);

// For every index its place (0..n-1) in the stable IEEE total order of the values.
std::vector<std::uint32_t> order_positions(std::span<const float> values);

// position * 256 / n: with n a multiple of 256 every byte occurs n / 256 times.
std::vector<std::uint8_t> equalise(std::span<const float> values);

}  // namespace client::clouds
