#pragma once
// The creature subsystem's seeded randomness: every draw is a SplitMix64 step over a seed,
// a key and a stream tag, so the same world and history replay the same choices.
#include <cstdint>

#include "base/hash.hpp"

namespace life {

inline constexpr std::uint64_t GOLDEN = 0x9E3779B97F4A7C15ULL;

// The finaliser alone.
constexpr std::uint64_t mix(std::uint64_t z) { return base::splitmix64_mix(z); }
// The finaliser of v + G.
constexpr std::uint64_t sm(std::uint64_t v) { return mix(v + GOLDEN); }
// One chained step: mix((h xor w) + G).
constexpr std::uint64_t step(std::uint64_t h, std::uint64_t w) { return mix((h ^ w) + GOLDEN); }
// A draw in [0, 1) from the top 24 bits.
constexpr float unit(std::uint64_t h) { return static_cast<float>(h >> 40) * (1.0f / 16777216.0f); }

// Stream tags, one per kind of choice.
inline constexpr std::uint64_t STREAM_HUNGER = 0x4C460010;
inline constexpr std::uint64_t STREAM_FATIGUE = 0x4C460011;
inline constexpr std::uint64_t STREAM_DRIFT = 0x4C460012;
inline constexpr std::uint64_t STREAM_BED = 0x4C460018;
inline constexpr std::uint64_t STREAM_WATCH = 0x4C460019;

// The key of one creature: herd id xor (member index << 48).
constexpr std::uint64_t creature_key(std::uint64_t herd, std::uint8_t index) {
    return herd ^ (std::uint64_t{index} << 48);
}

}  // namespace life
