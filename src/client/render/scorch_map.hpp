#pragma once
// Which block columns of a chunk show burnt grass, and how badly: the foliage
// of a chunk mesh job dims and thins its plants by it. 2 bits of level and a
// presence bit per column, 384 bytes a chunk.
#include <array>
#include <cstdint>

namespace client::render {

// One burn record of a chunk as the fire state keeps it.
struct BurnSample {
    std::uint32_t column = 0;  // 0..1023, x + 32 z
    std::array<std::uint8_t, 2> tag{};
    std::array<std::uint8_t, 4> intensity{};
    std::uint16_t block = 0;
};

struct ScorchMap {
    std::array<std::uint64_t, 32> levels{};    // column c: bits 2 (c % 32) and up of word c / 32
    std::array<std::uint64_t, 16> presence{};  // column c: bit c % 64 of word c / 64

    // Takes a record of burnt ground cover: tags 2 and 3, a strongest intensity of 64 or more, on
    // grass, lush grass, dry grass or moss. Anything else leaves the map as it is.
    void add(const BurnSample& sample);
    std::uint8_t level(std::uint32_t column) const;
    bool present(std::uint32_t column) const;
    friend bool operator==(const ScorchMap&, const ScorchMap&) = default;
};
static_assert(sizeof(ScorchMap) == 384);

// round(m / 191.25 * 3) with halves away from zero, at most 3.
std::uint8_t scorch_level(std::uint8_t strongest);

}  // namespace client::render
