/*
 * Turns the layer images under an asset root into the albedo, normal and arm arrays with their
 * mips, along with colour means and small albedo thumbnails. build_material_arrays drives the
 * rest: it finds slots with identical files, loads every slot, lays bark under the layers with
 * opacity, grades, flattens rock normals, then packs the arrays. The order matters, because each
 * step edits the per-slot texel lists in place for the next, and packing moves those lists away.
 * Work spread over workers goes through run_slot_jobs, with each job writing to its own index, and
 * a failed step's error ends the build.
 */
#include "client/materials/build.hpp"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "client/materials/file_bytes.hpp"
#include "client/materials/rock.hpp"
#include "client/materials/slot_jobs.hpp"
#include "client/materials/srgb.hpp"

namespace client::materials::prepare {
namespace {

using Clock = std::chrono::steady_clock;

// An unknown name makes value() throw instead of yielding a slot.
std::size_t slot_of(std::string_view name) { return layer_index(name).value(); }

}  // namespace

// A slot's twin is the lowest earlier slot whose channel files all match byte for byte. If slots
// 2, 5 and 7 are identical, 5 and 7 both point to 2, so a twin never points to a slot that has a
// twin itself.
std::expected<Twins, std::string> find_layer_twins(const std::filesystem::path& asset_root) {
    // Per slot and channel: the file's size, or none when it is absent.
    std::array<std::array<std::optional<std::uintmax_t>, TWIN_CHANNELS.size()>, LAYER_COUNT> sizes{};
    for (std::size_t s = 0; s < LAYER_COUNT; ++s) {
        for (std::size_t c = 0; c < TWIN_CHANNELS.size(); ++c) {
            std::error_code ec;
            const auto n = std::filesystem::file_size(layer_channel_path(asset_root, LAYER_NAMES[s], TWIN_CHANNELS[c]), ec);
            if (!ec) sizes[s][c] = n;
        }
    }
    auto files = [&](std::size_t s) {
        std::array<std::optional<std::vector<std::uint8_t>>, TWIN_CHANNELS.size()> out;
        for (std::size_t c = 0; c < TWIN_CHANNELS.size(); ++c)
            if (auto bytes = read_whole(layer_channel_path(asset_root, LAYER_NAMES[s], TWIN_CHANNELS[c]))) {
                out[c] = std::move(*bytes);
            }
        return out;
    };
    Twins twins{};
    for (std::size_t s = 1; s < LAYER_COUNT; ++s) {
        std::optional<decltype(files(0))> mine;
        for (std::size_t i = 0; i < s; ++i) {
            // Sizes are a cheap filter before any file is read. Absence has to match too, since an
            // empty optional equals only another empty one.
            if (sizes[i] != sizes[s]) continue;
            // Read at most once per slot, and only when some earlier slot has the same sizes.
            if (!mine) mine = files(s);
            if (files(i) == *mine) {
                twins[s] = static_cast<std::uint32_t>(i);
                break;
            }
        }
    }
    return twins;
}

// Blends all four channels over bark, weighted by the first opacity channel: 255 keeps the layer,
// 0 gives pure bark. Slots without opacity are untouched.
void underlay_bark(std::vector<Texels>& list, const std::vector<std::optional<Texels>>& opacity, std::size_t bark) {
    for (std::size_t s = 0; s < list.size(); ++s) {
        if (!opacity[s]) continue;
        const Texels under = list[bark];
        Texels& entry = list[s];
        // The shortest of the three bounds the loop, so texels past it keep their values.
        const std::size_t n = std::min({entry.size() / 4, under.size() / 4, opacity[s]->size() / 4});
        for (std::size_t t = 0; t < n; ++t) {
            const unsigned m = (*opacity[s])[4 * t];
            for (std::size_t k = 0; k < 4; ++k) {
                const std::size_t i = 4 * t + k;
                // Adding 127 rounds to nearest: 200 over 100 at m = 130 gives 38500 / 255, about
                // 150.98, stored as 151 where plain division would give 150.
                entry[i] = static_cast<std::uint8_t>((entry[i] * m + under[i] * (255 - m) + 127) / 255);
            }
        }
    }
}

// Averages the decoded colour rather than the stored bytes, and skips alpha. An empty layer gets a
// mean of zero, as the divisor is at least 1.
void colour_means(const std::vector<Texels>& albedo, PreparedMaterials& out) {
    const auto table = srgb_decode_table();
    auto sums = [&](const Texels& t, std::array<double, 3>& acc) {
        for (std::size_t i = 0; i + 3 < t.size(); i += 4)
            for (std::size_t c = 0; c < 3; ++c) acc[c] += table[t[i + c]];
        return t.size() / 4;
    };
    for (std::size_t s = 0; s < albedo.size() && s < LAYER_COUNT; ++s) {
        std::array<double, 3> acc{};
        const double n = static_cast<double>(std::max<std::size_t>(sums(albedo[s], acc), 1));
        for (std::size_t c = 0; c < 3; ++c) out.layer_means[s][c] = static_cast<float>(acc[c] / n);
    }
    std::array<double, 3> acc{};
    // Grass and dirt are pooled by texel, so the larger image weighs more.
    const std::size_t n = sums(albedo[slot_of("grass")], acc) + sums(albedo[slot_of("dirt")], acc);
    for (std::size_t c = 0; c < 3; ++c)
        out.ground_mean[c] = static_cast<float>(acc[c] / static_cast<double>(std::max<std::size_t>(n, 1)));
}

void albedo_thumbnails(const LayerArray& albedo, PreparedMaterials& out) {
    if (albedo.data.empty()) {
        std::fprintf(stderr, "a prepared array holds its texels\n");
        std::abort();
    }
    // Picks the first mip no wider than 128: 512 halves twice to 128, while a 64 array stays at
    // 64.
    std::uint32_t t = albedo.size;
    while (t > 128) t >>= 1;
    const std::size_t chain = albedo.chain_bytes();
    // The levels from t downward end each layer's chain, so taking their length off the chain
    // leaves the offset of level t.
    const std::size_t start = chain - mip_chain_length(t);
    out.thumb_size = t;
    out.thumbs.clear();
    for (std::size_t l = 0; l < albedo.layers; ++l) {
        const auto from = albedo.data.begin() + static_cast<std::ptrdiff_t>(l * chain + start);
        out.thumbs.emplace_back(from, from + static_cast<std::ptrdiff_t>(4 * static_cast<std::size_t>(t) * t));
    }
}

std::expected<PreparedMaterials, std::string> build_material_arrays(const std::filesystem::path& asset_root, bool stonefix,
                                                                    std::span<const GradedLayer> graded,
                                                                    std::size_t workers) {
    const auto start = Clock::now();
    PreparedMaterials out;
    auto twins = find_layer_twins(asset_root);
    if (!twins) return std::unexpected(twins.error());
    out.twins = *twins;

    std::vector<std::optional<LayerSources>> sources(LAYER_COUNT);
    auto loaded = run_slot_jobs(LAYER_COUNT, workers, [&](std::size_t s) -> JobResult {
        auto r = load_layer_channels(s, asset_root, out.twins);
        if (!r) return std::unexpected(r.error());
        sources[s] = std::move(*r);
        return {};
    });
    if (!loaded) return std::unexpected(loaded.error());

    std::vector<Texels> albedo(LAYER_COUNT), normal(LAYER_COUNT), arm(LAYER_COUNT);
    std::vector<std::optional<Texels>> opacity(LAYER_COUNT);
    for (std::size_t s = 0; s < LAYER_COUNT; ++s) {
        albedo[s] = std::move(sources[s]->albedo);
        normal[s] = std::move(sources[s]->normal);
        arm[s] = std::move(sources[s]->arm);
        opacity[s] = std::move(sources[s]->opacity);
    }
    sources.clear();
    // A twin's source has no twin itself, so its maps are already final here. This comes before
    // the underlay, which then blends each slot with its own opacity.
    for (std::size_t s = 0; s < LAYER_COUNT; ++s) {
        if (const auto a = out.twins[s]) {
            normal[s] = normal[*a];
            arm[s] = arm[*a];
        }
    }
    const std::size_t bark = slot_of("bark");
    underlay_bark(albedo, opacity, bark);
    underlay_bark(normal, opacity, bark);
    underlay_bark(arm, opacity, bark);

    if (!graded.empty()) {
        // Jobs are handed the whole albedo list while others run, so results wait here until all
        // are done, and every grade starts from ungraded layers. If two entries name one layer,
        // the later one wins.
        std::vector<Texels> results(graded.size());
        auto g = run_slot_jobs(graded.size(), workers, [&](std::size_t j) -> JobResult {
            auto r = grade_layer(albedo, graded[j]);
            if (!r) return std::unexpected(r.error());
            results[j] = std::move(*r);
            return {};
        });
        if (!g) return std::unexpected(g.error());
        for (std::size_t j = 0; j < graded.size(); ++j) albedo[slot_of(graded[j].name)] = std::move(results[j]);
    }
    // Done before packing, so the normal array is built from the flattened normals.
    if (stonefix) {
        auto f = run_slot_jobs(ROCK_LAYERS.size(), workers, [&](std::size_t j) -> JobResult {
            flatten_rock_normals(normal[slot_of(ROCK_LAYERS[j])]);
            return {};
        });
        if (!f) return std::unexpected(f.error());
    }
    out.decode_time = Clock::now() - start;

    // Needs the albedo texels before they are moved into the array below. Its time counts in
    // neither decode_time nor build_time.
    colour_means(albedo, out);
    const auto build_start = Clock::now();
    out.albedo = build_layer_array(std::move(albedo), LayerArrayKind::Albedo, ArrayFormat::Rgba8UnormSrgb, workers);
    out.normal = build_layer_array(std::move(normal), LayerArrayKind::Normal, ArrayFormat::Rgba8Unorm, workers);
    out.arm = build_layer_array(std::move(arm), LayerArrayKind::Arm, ArrayFormat::Rgba8Unorm, workers);
    if (stonefix) {
        // The arm chain length is also the stride into the normal data, so both arrays must share
        // one size and mip layout. Each job gets its layer's level 0 normals and its full arm
        // chain.
        const std::size_t chain = out.arm.chain_bytes();
        const std::size_t level0 = 4 * static_cast<std::size_t>(out.normal.size) * out.normal.size;
        auto r = run_slot_jobs(ROCK_LAYERS.size(), workers, [&](std::size_t j) -> JobResult {
            const std::size_t s = slot_of(ROCK_LAYERS[j]);
            rough_rock_mips(std::span(out.normal.data).subspan(s * chain, level0), out.normal.size,
                            std::span(out.arm.data).subspan(s * chain, chain));
            return {};
        });
        if (!r) return std::unexpected(r.error());
    }
    albedo_thumbnails(out.albedo, out);
    out.build_time = Clock::now() - build_start;
    return out;
}

}  // namespace client::materials::prepare
