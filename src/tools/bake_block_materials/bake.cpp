/*
 * Bakes one variant in three timed stages: build the material arrays from the sources, encode them
 * layer by layer to BC7 in parallel, then write the files. The first failure ends the bake and
 * returns its message. Nothing on disk is changed by this code until all encoding has succeeded,
 * so a failed decode or encode leaves an earlier cache in place. A flat job number ties the stages
 * together: it names one array and one layer, both when encoding and when choosing the output
 * path.
 */
#include "tools/bake_block_materials/bake.hpp"

#include <algorithm>
#include <span>
#include <vector>

#include "client/materials/baked.hpp"
#include "client/materials/build.hpp"
#include "client/materials/slot_jobs.hpp"
#include "platform/atomic_write.hpp"
#include "tools/bc7/bc7.hpp"

namespace tools::bake {
namespace {

using Clock = std::chrono::steady_clock;
namespace mat = client::materials;

}  // namespace

std::expected<BakeTimes, std::string> bake_variant(const std::filesystem::path& asset_root, bool stonefix,
                                                   std::size_t workers) {
    BakeTimes times;
    const auto start = Clock::now();
    // Taken before the build reads the sources, so an edit made during the bake is not recorded as
    // if it were in the cache.
    auto fingerprint = mat::baked::source_fingerprint(asset_root);
    if (!fingerprint) return std::unexpected(fingerprint.error());
    // The source build keeps the client's own cap of four; the encoding takes them all.
    auto prepared = mat::prepare::build_material_arrays(asset_root, stonefix, mat::prepare::GRADED_LAYERS,
                                                        std::min<std::size_t>(workers, 4));
    if (!prepared) return std::unexpected(prepared.error());
    times.build = Clock::now() - start;

    // The position here is also the index into ARRAY_NAMES when the files are written, so the two
    // orders must agree.
    const std::array<const mat::prepare::LayerArray*, 3> arrays{&prepared->albedo, &prepared->normal, &prepared->arm};
    // One stride serves all three arrays, so their layers must have equal chain lengths.
    const std::size_t chain = prepared->albedo.chain_bytes();
    // Sized up front: each job fills only its own element, so the workers need no lock and nothing
    // reallocates under them.
    std::vector<std::vector<std::uint8_t>> encoded(3 * mat::LAYER_COUNT);
    const auto encode_start = Clock::now();
    // One job per array layer; a twin's normal and arm are read from its
    // twin's folder, so they are neither encoded nor written.
    auto enc = mat::prepare::run_slot_jobs(encoded.size(), workers, [&](std::size_t job) -> mat::prepare::JobResult {
        // Jobs run through all layers of one array before the next. With 10 layers, job 23 would
        // be array 2, layer 3.
        const std::size_t a = job / mat::LAYER_COUNT, s = job % mat::LAYER_COUNT;
        if (a > 0 && prepared->twins[s]) return {};
        const auto& arr = *arrays[a];
        encoded[job] = bc7::encode_chain(std::span(arr.data).subspan(s * chain, chain), arr.size);
        if (encoded[job].size() != mat::baked::BC7_CHAIN_BYTES) return std::unexpected(std::string("bc7 chain size"));
        return {};
    });
    if (!enc) return std::unexpected(enc.error());
    times.encode = Clock::now() - encode_start;

    const auto write_start = Clock::now();
    std::error_code ec;
    // Clears files the new bake may no longer write, such as those of a layer that has become a
    // twin. A missing directory is not an error.
    std::filesystem::remove_all(mat::baked::bake_variant_dir(asset_root, stonefix), ec);
    if (ec) return std::unexpected(ec.message());
    for (std::size_t job = 0; job < encoded.size(); ++job) {
        // Only the skipped normal and arm jobs of twins left their element empty.
        if (encoded[job].empty()) continue;
        const std::size_t a = job / mat::LAYER_COUNT, s = job % mat::LAYER_COUNT;
        const auto path = mat::baked::baked_file_path(asset_root, stonefix, mat::LAYER_NAMES[s], mat::baked::ARRAY_NAMES[a]);
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) return std::unexpected(path.parent_path().string() + ": " + ec.message());
        if (auto w = platform::atomic_write(path, encoded[job], platform::Durability::Fast); !w) {
            return std::unexpected(w.error().message);
        }
    }
    mat::baked::BakeMeta meta;
    meta.written_by = BAKE_REVISION;
    meta.source_fingerprint = *fingerprint;
    meta.twins = prepared->twins;
    meta.layer_means = prepared->layer_means;
    meta.ground_mean = prepared->ground_mean;
    meta.thumb_size = prepared->thumb_size;
    for (std::size_t s = 0; s < mat::LAYER_COUNT; ++s) meta.thumbs[s] = prepared->thumbs[s];
    const auto index = mat::baked::bake_variant_dir(asset_root, stonefix) / "meta.bin";
    if (auto w = platform::atomic_write(index, mat::baked::encode_bake_meta(meta), platform::Durability::Fast); !w) {
        return std::unexpected(w.error().message);
    }
    times.write = Clock::now() - write_start;
    return times;
}

}  // namespace tools::bake
