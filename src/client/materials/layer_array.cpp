/*
 * Lays the mip chains of equally sized square images one after another in a single buffer.
 * Duplicates are found first, the distinct layers are then filtered through run_slot_jobs, and the
 * duplicates are filled last by copying finished chains, so the three passes must keep this order.
 */
#include "client/materials/layer_array.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>

#include "client/materials/slot_jobs.hpp"

namespace client::materials::prepare {

LayerArray build_layer_array(std::vector<Texels> layers, LayerArrayKind kind, ArrayFormat format, std::size_t workers) {
    if (layers.empty() || layers[0].size() < 4) {
        std::fprintf(stderr, "a layer array needs a first layer with texels\n");
        std::abort();
    }
    LayerArray out;
    out.format = format;
    // The side comes from the first layer alone; build_mip_chain aborts on a distinct layer whose
    // byte count does not match it.
    out.size = static_cast<std::uint32_t>(std::sqrt(static_cast<double>(layers[0].size() / 4)));
    // Exact integer square root: correct the float estimate both ways.
    while (static_cast<std::uint64_t>(out.size) * out.size > layers[0].size() / 4) --out.size;
    while (static_cast<std::uint64_t>(out.size + 1) * (out.size + 1) <= layers[0].size() / 4) ++out.size;
    out.layers = static_cast<std::uint32_t>(layers.size());
    out.mip_levels = mip_level_count(out.size);
    const std::size_t chain = out.chain_bytes();
    out.data.resize(layers.size() * chain);

    std::vector<std::optional<std::size_t>> copy_of(layers.size());
    for (std::size_t i = 1; i < layers.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            // A copy is never used as a source, so copy_of names a layer that gets filtered
            // itself: for layers A, B, A, A both later ones point at 0.
            if (!copy_of[j] && layers[j] == layers[i]) {
                copy_of[i] = j;
                break;
            }
        }
    }
    auto status = run_slot_jobs(layers.size(), workers, [&](std::size_t i) -> JobResult {
        // Each job writes its own chain-sized slice of out.data, which was resized beforehand, so
        // the jobs need no lock.
        if (!copy_of[i]) build_mip_chain(layers[i], out.size, kind, std::span(out.data).subspan(i * chain, chain));
        return {};
    });
    if (!status) {
        std::fprintf(stderr, "%s\n", status.error().c_str());
        std::abort();
    }
    for (std::size_t i = 0; i < layers.size(); ++i) {
        if (copy_of[i]) {
            std::copy_n(out.data.begin() + static_cast<std::ptrdiff_t>(*copy_of[i] * chain), chain,
                        out.data.begin() + static_cast<std::ptrdiff_t>(i * chain));
        }
    }
    return out;
}

const char* format_name(ArrayFormat format) {
    return format == ArrayFormat::Rgba8UnormSrgb ? "Rgba8UnormSrgb" : "Rgba8Unorm";
}

}  // namespace client::materials::prepare
