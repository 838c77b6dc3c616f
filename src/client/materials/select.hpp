#pragma once
// Where the block arrays come from at start-up: the BC7 cache when it may be
// used and is usable, else the JPEG sources. The GPU side (images, buffers,
// the two material instances) takes the result as it is.
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/materials/layer_names.hpp"
#include "client/materials/layer_params.hpp"

namespace client::materials {

struct ArrayTexels {
    std::string format;  // the renderer's name of the texel format
    bool compressed = false;
    std::uint32_t size = 0;
    std::uint32_t layers = 0;
    std::uint32_t mip_levels = 0;
    std::vector<std::uint8_t> data;  // layer-major chains
};

struct MaterialArrays {
    std::array<ArrayTexels, 3> arrays;  // albedo, normal, arm
    std::array<std::array<float, 3>, LAYER_COUNT> layer_means{};
    std::array<float, 3> ground_mean{};
    std::vector<std::vector<std::uint8_t>> thumbs;
    std::uint32_t thumb_size = 0;
    std::chrono::duration<double> decode_time{};
    std::chrono::duration<double> mip_time{};
    // The one warning line of an unusable cache, when there was one.
    std::optional<std::string> bake_warning;

    std::size_t byte_count() const;
};

// Source failures (a missing or undecodable file) are returned; a bake
// failure never is: it becomes the warning and the sources are used.
// `on_bake_unusable` gets that warning as soon as the bake is given up, before
// the sources are read, so it is told even when the sources then fail too.
std::expected<MaterialArrays, std::string> select_material_arrays(
    const std::filesystem::path& asset_root, const MaterialSwitches& switches, bool bc_supported, std::size_t workers,
    const std::function<void(const std::string&)>& on_bake_unusable = {});

struct MaterialPrepTimes {
    std::chrono::duration<double> decode{}, mip{}, build{}, total{};
};

// The start-up timing line.
std::string material_prep_line(const MaterialPrepTimes& times, std::size_t bytes, const std::string& format);

}  // namespace client::materials
