/*
 * Produces the three texture arrays with their means and thumbnails, from the bake or by decoding
 * the sources. select_material_arrays tries from_bake first when grading is on and BC formats are
 * supported. An error there becomes a warning and control goes on to build_material_arrays, whose
 * own error is returned. Both paths fill the same MaterialArrays, with the compressed flag set on
 * the baked one.
 */
#include "client/materials/select.hpp"

#include <fmt/format.h>

#include "client/materials/baked.hpp"
#include "client/materials/build.hpp"

namespace client::materials {
namespace {

using Clock = std::chrono::steady_clock;

// Any error returns before out does, so a half-loaded bake never reaches the caller. decode_time
// spans the whole load, and mip_time stays zero because the levels come with the arrays.
std::expected<MaterialArrays, std::string> from_bake(const std::filesystem::path& root, bool stonefix) {
    const auto start = Clock::now();
    const auto index = baked::bake_variant_dir(root, stonefix) / "meta.bin";
    auto meta = baked::read_bake_meta(index);
    if (!meta) return std::unexpected(meta.error());
    auto fingerprint = baked::source_fingerprint(root);
    if (!fingerprint) return std::unexpected(fingerprint.error());
    // Checked before the arrays are loaded, so a stale bake costs no texel reads.
    if (*fingerprint != meta->source_fingerprint) {
        return std::unexpected(index.string() + ": assets/blocks changed since the bake");
    }
    MaterialArrays out;
    for (std::size_t a = 0; a < 3; ++a) {
        auto arr = baked::load_baked_array(a, root, stonefix, meta->twins);
        if (!arr) return std::unexpected(arr.error());
        out.arrays[a] = {std::string(baked::format_name(arr->format)), true, arr->size, arr->layers, arr->mip_levels,
                         std::move(arr->data)};
    }
    out.layer_means = meta->layer_means;
    out.ground_mean = meta->ground_mean;
    out.thumb_size = meta->thumb_size;
    out.thumbs.assign(std::make_move_iterator(meta->thumbs.begin()), std::make_move_iterator(meta->thumbs.end()));
    out.decode_time = Clock::now() - start;
    return out;
}

// Takes an rvalue so that the texel data is moved out of the built array.
ArrayTexels texels_of(prepare::LayerArray&& a) {
    return {prepare::format_name(a.format), false, a.size, a.layers, a.mip_levels, std::move(a.data)};
}

}  // namespace

std::size_t MaterialArrays::byte_count() const {
    std::size_t n = 0;
    for (const auto& a : arrays) n += a.data.size();
    return n;
}

std::expected<MaterialArrays, std::string> select_material_arrays(
    const std::filesystem::path& asset_root, const MaterialSwitches& switches, bool bc_supported, std::size_t workers,
    const std::function<void(const std::string&)>& on_bake_unusable) {
    std::optional<std::string> warning;
    if (switches.grade && bc_supported) {
        auto baked = from_bake(asset_root, switches.stonefix);
        if (baked) return baked;
        warning = fmt::format("startup: block material bake unusable ({}); decoding the JPEGs", baked.error());
        // Calling an empty std::function would throw, hence the test.
        if (on_bake_unusable) on_bake_unusable(*warning);
    }
    // With grading off the span is empty and the bake was not tried, so no warning is set.
    const auto graded = switches.grade ? std::span<const prepare::GradedLayer>(prepare::GRADED_LAYERS)
                                       : std::span<const prepare::GradedLayer>();
    auto built = prepare::build_material_arrays(asset_root, switches.stonefix, graded, workers);
    if (!built) return std::unexpected(built.error());
    MaterialArrays out;
    out.arrays = {texels_of(std::move(built->albedo)), texels_of(std::move(built->normal)), texels_of(std::move(built->arm))};
    out.layer_means = built->layer_means;
    out.ground_mean = built->ground_mean;
    out.thumbs = std::move(built->thumbs);
    out.thumb_size = built->thumb_size;
    out.decode_time = built->decode_time;
    out.mip_time = built->build_time;
    out.bake_warning = std::move(warning);
    return out;
}

// The durations count seconds, so 0.25 prints as 250.0.
std::string material_prep_line(const MaterialPrepTimes& t, std::size_t bytes, const std::string& format) {
    return fmt::format(
        "startup: material_prep_ms decode={:.1f} mip={:.1f} build={:.1f} total={:.1f}; texture arrays {} layers, {} B, {}",
        t.decode.count() * 1000, t.mip.count() * 1000, t.build.count() * 1000, t.total.count() * 1000, LAYER_COUNT, bytes,
        format);
}

}  // namespace client::materials
