#pragma once
// Stable hashes: the same value on every build and machine.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace base {

inline constexpr std::uint64_t FNV1A64_OFFSET = 0xcbf29ce484222325ULL;
inline constexpr std::uint64_t FNV1A64_PRIME = 0x100000001b3ULL;

// FNV-1a 64; `seed` lets callers continue a running hash.
constexpr std::uint64_t fnv1a64(std::span<const std::uint8_t> data, std::uint64_t seed = FNV1A64_OFFSET) {
    std::uint64_t h = seed;
    for (std::uint8_t b : data) {
        h ^= b;
        h *= FNV1A64_PRIME;
    }
    return h;
}

// The same value as fnv1a64, faster on data that holds runs of one byte (zeros above all): a run
// of eight bytes or more costs a few table reads and multiplies instead of a step per byte.
std::uint64_t fnv1a64_fast(std::span<const std::uint8_t> data, std::uint64_t seed = FNV1A64_OFFSET);
// fnv1a64 over `count` copies of one byte, in a few table reads and multiplies whatever the count.
std::uint64_t fnv1a64_run(std::uint8_t byte, std::size_t count, std::uint64_t seed = FNV1A64_OFFSET);

constexpr std::uint64_t fnv1a64(std::string_view text, std::uint64_t seed = FNV1A64_OFFSET) {
    std::uint64_t h = seed;
    for (char c : text) {
        h ^= static_cast<std::uint8_t>(c);
        h *= FNV1A64_PRIME;
    }
    return h;
}

// The SplitMix64 finaliser of one value.
constexpr std::uint64_t splitmix64_mix(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// The golden gamma a SplitMix64 generator adds before each mix.
inline constexpr std::uint64_t SPLITMIX64_GAMMA = 0x9e3779b97f4a7c15ULL;

// The first output of a SplitMix64 generator seeded with `seed`.
constexpr std::uint64_t splitmix64(std::uint64_t seed) { return splitmix64_mix(seed + SPLITMIX64_GAMMA); }

// The 32-bit "lowbias32" integer hash (wrapping multiplications): seeds and flicker of fire and light.
constexpr std::uint32_t lowbias32(std::uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

// The SplitMix64 generator: adds the golden gamma, then mixes.
class SplitMix64 {
public:
    explicit constexpr SplitMix64(std::uint64_t seed) : state_(seed) {}
    constexpr std::uint64_t next() {
        state_ += SPLITMIX64_GAMMA;
        return splitmix64_mix(state_);
    }
    constexpr std::uint64_t state() const { return state_; }

private:
    std::uint64_t state_;
};

// CRC-32 (IEEE 802.3, reflected, as zlib's crc32 computes it); `crc` continues a running value.
std::uint32_t crc32(std::span<const std::uint8_t> data, std::uint32_t crc = 0);

// Keyed SipHash-1-3 for hash maps keyed by outside input.
struct SipKey {
    std::uint64_t k0 = 0;
    std::uint64_t k1 = 0;
};
std::uint64_t siphash13(const SipKey& key, std::span<const std::uint8_t> data);
std::uint64_t siphash13(const SipKey& key, std::string_view text);

}  // namespace base
