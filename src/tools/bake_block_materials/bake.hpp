#pragma once
// The material bake: the source build of both stonefix variants, encoded to
// BC7 and written as the cache the client reads at start-up.
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace tools::bake {

// Stored in the index's uninterpreted field: the encoder's revision, so a
// look at a cache tells which encoder made it.
inline constexpr std::uint64_t BAKE_REVISION = 1;

struct BakeTimes {
    std::chrono::duration<double> build{};   // source decode and arrays
    std::chrono::duration<double> encode{};  // BC7
    std::chrono::duration<double> write{};
};

// Writes asset_root/baked/<variant>/... for one variant. The index is written
// last, so an interrupted bake never looks usable.
std::expected<BakeTimes, std::string> bake_variant(const std::filesystem::path& asset_root, bool stonefix,
                                                   std::size_t workers);

}  // namespace tools::bake
