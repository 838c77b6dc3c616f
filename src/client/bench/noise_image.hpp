#pragma once
// A picture of pseudo-random bytes (every channel, alpha too) for the benchmarks of checks that
// read captures: no pattern a check could skip over, the same bytes on every run.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace client_bench {

inline std::vector<std::uint8_t> noise_image(std::uint32_t width, std::uint32_t height, std::uint32_t seed = 12345) {
    std::vector<std::uint8_t> img(std::size_t{width} * height * 4);
    std::uint32_t x = seed;
    for (std::uint8_t& b : img) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return img;
}

}  // namespace client_bench
