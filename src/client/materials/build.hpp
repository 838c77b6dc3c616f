#pragma once
// The block material arrays from the JPEG sources: twins, layer sources, bark
// underlay, graded and rock layers, colour means, the three arrays, thumbnails.
#include <array>
#include <chrono>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "client/materials/graded.hpp"
#include "client/materials/layer_array.hpp"
#include "client/materials/layer_sources.hpp"

namespace client::materials::prepare {

struct PreparedMaterials {
    LayerArray albedo;
    LayerArray normal;
    LayerArray arm;
    Twins twins{};
    std::array<std::array<float, 3>, LAYER_COUNT> layer_means{};
    std::array<float, 3> ground_mean{};
    std::vector<Texels> thumbs;
    std::uint32_t thumb_size = 0;
    std::chrono::duration<double> decode_time{};
    std::chrono::duration<double> build_time{};
};

// Slots whose normal, roughness, ao and displacement files are byte for byte
// those of an earlier slot.
std::expected<Twins, std::string> find_layer_twins(const std::filesystem::path& asset_root);

// Blends the bark slot's texels under every slot that has an opacity map.
void underlay_bark(std::vector<Texels>& list, const std::vector<std::optional<Texels>>& opacity, std::size_t bark);

// Mean linear colour of each layer, and of grass and dirt together.
void colour_means(const std::vector<Texels>& albedo, PreparedMaterials& out);

// Mip level min(size, 128) of every albedo layer.
void albedo_thumbnails(const LayerArray& albedo, PreparedMaterials& out);

std::expected<PreparedMaterials, std::string> build_material_arrays(const std::filesystem::path& asset_root, bool stonefix,
                                                                    std::span<const GradedLayer> graded,
                                                                    std::size_t workers);

}  // namespace client::materials::prepare
