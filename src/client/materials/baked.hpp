#pragma once
// The baked block material cache: BC7 arrays and the per-layer data the
// source path would compute, read back at start-up. The bake step writes the
// same layout with encode_bake_meta.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/materials/layer_names.hpp"

namespace client::materials::baked {

inline constexpr std::uint32_t BAKE_TEXTURE_SIZE = 1024;
inline constexpr std::uint32_t BAKE_MIP_LEVELS = 11;
// One layer's full BC7 chain, 1024 down to 1 texels, 16 bytes a 4x4 block.
inline constexpr std::size_t BC7_CHAIN_BYTES = 1'398'128;
inline constexpr std::uint32_t NO_TWIN = 0xFFFFFFFFu;

inline constexpr std::array<std::string_view, 3> ARRAY_NAMES{"albedo", "normal", "arm"};

struct BakeMeta {
    std::uint64_t written_by = 0;  // the bake step's own value, not interpreted
    std::uint64_t source_fingerprint = 0;
    std::array<std::optional<std::uint32_t>, LAYER_COUNT> twins{};
    std::array<std::array<float, 3>, LAYER_COUNT> layer_means{};
    std::array<float, 3> ground_mean{};
    std::uint32_t thumb_size = 0;
    std::array<std::vector<std::uint8_t>, LAYER_COUNT> thumbs;
};

enum class BakedFormat : std::uint8_t { Bc7RgbaUnormSrgb, Bc7RgbaUnorm };

// One loaded array: 47 chains back to back, slot order.
struct BakedArray {
    BakedFormat format = BakedFormat::Bc7RgbaUnorm;
    std::uint32_t size = BAKE_TEXTURE_SIZE;
    std::uint32_t layers = static_cast<std::uint32_t>(LAYER_COUNT);
    std::uint32_t mip_levels = BAKE_MIP_LEVELS;
    std::vector<std::uint8_t> data;
};

// FNV-1a 64 over the layer names joined by line feeds.
std::uint64_t layer_list_hash();

// Names and sizes of the source files of every layer, in slot order; content
// is not read, so a same-size edit keeps the fingerprint.
std::expected<std::uint64_t, std::string> source_fingerprint(const std::filesystem::path& asset_root);

std::filesystem::path bake_variant_dir(const std::filesystem::path& asset_root, bool stonefix);
std::filesystem::path baked_file_path(const std::filesystem::path& asset_root, bool stonefix,
                                      std::string_view layer, std::string_view array);

// Checks of the index in file order; an error is "<path>: <reason>".
std::expected<BakeMeta, std::string> parse_bake_meta(std::span<const std::uint8_t> bytes,
                                                     const std::string& path);
std::expected<BakeMeta, std::string> read_bake_meta(const std::filesystem::path& path);

std::vector<std::uint8_t> encode_bake_meta(const BakeMeta& meta);

std::expected<BakedArray, std::string> load_baked_array(
    std::size_t index, const std::filesystem::path& asset_root, bool stonefix,
    const std::array<std::optional<std::uint32_t>, LAYER_COUNT>& twins);

std::string_view format_name(BakedFormat format);

}  // namespace client::materials::baked
