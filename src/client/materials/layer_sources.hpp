#pragma once
// Reading one layer slot's JPEG channels into level-0 texel sets.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/materials/layer_names.hpp"

namespace client::materials::prepare {

using Texels = std::vector<std::uint8_t>;  // RGBA8, rows one after another
using Twins = std::array<std::optional<std::uint32_t>, LAYER_COUNT>;

struct LayerSources {
    Texels albedo;
    Texels normal;  // empty for a slot with a twin
    Texels arm;     // R ambient occlusion, G roughness, B displacement, A 255; empty with a twin
    std::optional<Texels> opacity;
};

// None when the file cannot be read; an error when it does not decode or is
// not 1024 x 1024.
std::expected<std::optional<Texels>, std::string> load_layer_channel(const std::filesystem::path& asset_root,
                                                                     std::string_view layer,
                                                                     std::string_view channel);

std::expected<LayerSources, std::string> load_layer_channels(std::size_t slot, const std::filesystem::path& asset_root,
                                                             const Twins& twins);

// The two fixed colour corrections, exposed for their tests.
void recolour_leaves(Texels& albedo);
void desaturate_stone_crevices(Texels& albedo, const Texels& ao);

// Material texels from the first byte of each source texel.
Texels pack_arm(const Texels& roughness, const std::optional<Texels>& ao, const std::optional<Texels>& displacement);

}  // namespace client::materials::prepare
