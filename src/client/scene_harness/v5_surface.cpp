#include "client/scene_harness/v5_surface.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <thread>
#include <tuple>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/json/writer.hpp"
#include "client/scene_harness/light_model.hpp"
#include "client/singleplayer/local_world.hpp"
#include "platform/atomic_write.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/worldgen/chunkgen.hpp"

namespace client::scene_harness {
namespace {

using voxel_core::worldgen::WorldgenKind;

const ShareRow VALLEY_WATER{{"water"}, 0.03, 1.0};

// The shortest decimal that reads back as the value: 1, 0.25, 0.03.
std::string bound(double v) { return fmt::format("{}", v); }

}  // namespace

std::pair<ProbeKind, std::uint16_t> SurfaceProbe::probe_block(glm::ivec3 p) {
    const voxel_core::ChunkPos c = voxel_core::chunk_pos_of({p.x, p.y, p.z});
    if (c.y < voxel_core::MIN_CHUNK_Y || c.y > voxel_core::MAX_CHUNK_Y) return {ProbeKind::Pass, 0};
    if (made_.insert(c).second) {
        singleplayer::LocalChunk made =
            singleplayer::local_chunk_of(voxel_core::worldgen::generate_chunk_with_water(SURFACE_SEED, kind_, c, false, {}), c);
        world_.insert_chunk(c, std::make_shared<const voxel_core::Chunk>(std::move(made.chunk)));
        if (made.gen_water) world_.gen_water[c] = std::make_shared<const voxel_core::ChunkGenWater>(std::move(*made.gen_water));
    }
    const std::uint16_t id = world_.block_at({p.x, p.y, p.z}).value_or(0);
    if (id >= voxel_core::BLOCK_KIND_COUNT || is_light_block(id) || voxel_core::block_is_solid(id)) return {ProbeKind::Block, id};
    return {world_.fluid_level({p.x, p.y, p.z}) != 0 ? ProbeKind::Water : ProbeKind::Pass, id};
}

SurfaceView surface_view(SurfaceProbe& probe, const CaptureCamera& camera, std::uint32_t width, std::uint32_t height) {
    SurfaceView view;
    view.rays = std::uint64_t{width / 2} * (height / 2);
    for (std::uint32_t r = 0; r < height / 2; ++r) {
        for (std::uint32_t c = 0; c < width / 2; ++c) {
            SurfaceHit found;
            bool out = false;
            const RayHit hit = scenes::kit::walk_cells(camera.translation, pixel_ray(camera, 2 * c, 2 * r, width, height),
                                                       SURFACE_REACH, [&](glm::ivec3 cell) {
                                                           if (cell.y < -64 || cell.y >= 192) return out = true;
                                                           const auto [kind, id] = probe.probe_block(cell);
                                                           if (kind == ProbeKind::Pass) return false;
                                                           found = {kind, id, cell};
                                                           return true;
                                                       });
            if (hit.hit && !out && hit.normal != glm::ivec3(0)) view.hits.push_back(found);
        }
    }
    return view;
}

std::string_view hit_name(const SurfaceHit& hit) {
    if (hit.kind != ProbeKind::Block) return "water";
    // An id past the table is a block no name covers; the probe reports it as it reads it.
    if (hit.block >= voxel_core::BLOCK_KIND_COUNT) return "unknown";
    return voxel_core::block_table()[hit.block].name;
}

std::vector<BlockShare> block_shares(std::span<const SurfaceHit> hits) {
    std::map<std::string_view, std::uint64_t> counts;
    for (const SurfaceHit& h : hits) ++counts[hit_name(h)];
    std::vector<std::pair<std::string_view, std::uint64_t>> sorted(counts.begin(), counts.end());
    std::ranges::stable_sort(sorted, [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<BlockShare> out;
    const double n = static_cast<double>(std::max<std::size_t>(hits.size(), 1));
    for (const auto& [name, count] : sorted) out.push_back({std::string(name), static_cast<double>(count) / n});
    return out;
}

std::optional<std::string> check_share_row(std::string_view scene, std::string_view label, std::span<const SurfaceHit> hits,
                                           const ShareRow& row, std::vector<std::string>& info) {
    std::uint64_t in = 0;
    for (const SurfaceHit& h : hits) in += std::ranges::find(row.names, hit_name(h)) != row.names.end() ? 1 : 0;
    const double share = hits.empty() ? 0.0 : static_cast<double>(in) / static_cast<double>(hits.size());
    const bool ok = row.lower <= share && share <= row.upper;
    const std::string names = fmt::format("{}", fmt::join(row.names, "+"));
    info.push_back(fmt::format("scene {}: share {} {} {:.4f} ({}..={}) {}", scene, label, names, share, bound(row.lower),
                               bound(row.upper), ok ? "ok" : "FAIL"));
    if (ok) return std::nullopt;
    return fmt::format("{} {:.4f} outside {}..={}", names, share, bound(row.lower), bound(row.upper));
}

double valley_wall_share(std::span<const SurfaceHit> hits) {
    const auto walls = std::ranges::count_if(hits, [](const SurfaceHit& h) { return h.cell.y >= VALLEY_WALL_Y; });
    return static_cast<double>(walls) / static_cast<double>(std::max<std::size_t>(hits.size(), 1));
}

std::vector<std::string> valley_view_failures(std::string_view scene, std::string_view label, const SurfaceView& view,
                                              std::vector<std::string>& info) {
    std::vector<std::string> failures;
    std::vector<std::string> listed;
    for (const BlockShare& s : block_shares(view.hits)) listed.push_back(fmt::format("{} {:.4f}", s.name, s.share));
    info.push_back(fmt::format("scene {}: shares {} ({} hits of {} rays): {}", scene, label, view.hits.size(), view.rays,
                               fmt::join(listed, ", ")));
    if (auto f = check_share_row(scene, label, view.hits, VALLEY_WATER, info)) failures.push_back(std::move(*f));
    const double walls = valley_wall_share(view.hits);
    const bool ok = walls >= VALLEY_WALL_MIN;
    info.push_back(fmt::format("scene {}: share {} cells>=surf+{} (y >= {}) {:.4f} (>= {}) {}", scene, label, 8, VALLEY_WALL_Y,
                               walls, VALLEY_WALL_MIN, ok ? "ok" : "FAIL"));
    if (!ok) failures.push_back(fmt::format("valley walls {:.4f} < {}", walls, VALLEY_WALL_MIN));
    return failures;
}

std::optional<std::string> control_verdict(std::string_view scene, std::size_t v4_failures, std::vector<std::string>& info) {
    if (v4_failures == 0) return std::string("non-vacuous: every share row passes over terrain-v4");
    info.push_back(fmt::format("scene {}: non-vacuous: terrain-v4 fails {} row(s)", scene, v4_failures));
    return std::nullopt;
}

std::optional<std::string> v5_valley_checks(std::string_view scene, const CaptureCamera& camera, std::uint32_t width,
                                            std::uint32_t height, const std::filesystem::path& capture,
                                            std::vector<std::string>& info) {
    if (scene != "v5-valley") return std::nullopt;
    SurfaceView v4;
    std::thread control([&] {
        SurfaceProbe probe(WorldgenKind::TerrainV4);
        v4 = surface_view(probe, camera, width, height);
    });
    SurfaceProbe probe(WorldgenKind::TerrainV5);
    const SurfaceView v5 = surface_view(probe, camera, width, height);
    control.join();

    std::vector<std::string> failures;
    base::json::Writer json;
    json.begin_object().key("light").begin_object();
    // The scene app keeps no light page statistics.
    json.key("pages_denied").string("n/a").key("pages_peak").string("n/a").end_object();
    json.key("scene").string(scene).key("seed").u64(SURFACE_SEED).key("shares").begin_object();
    const std::vector<std::string> v5_failed = valley_view_failures(scene, "v5", v5, info);
    const std::vector<std::string> v4_failed = valley_view_failures(scene, "v4", v4, info);
    for (const auto& [label, view, failed] : {std::tuple<std::string_view, const SurfaceView*, const std::vector<std::string>*>{
                                                  "v4", &v4, &v4_failed},
                                              {"v5", &v5, &v5_failed}}) {
        json.key(label).begin_object().key("by_name").begin_object();
        std::vector<BlockShare> shares = block_shares(view->hits);
        std::ranges::sort(shares, [](const BlockShare& a, const BlockShare& b) { return a.name < b.name; });
        for (const BlockShare& s : shares) json.key(s.name).f64(s.share);
        json.end_object().key("failed_rows").begin_array();
        for (const std::string& f : *failed) json.string(f);
        json.end_array().key("hits").u64(view->hits.size()).key("rays").u64(view->rays).end_object();
    }
    json.end_object().key("worldgen").string("terrain-v5").end_object();
    failures.insert(failures.end(), v5_failed.begin(), v5_failed.end());
    if (auto vacuous = control_verdict(scene, v4_failed.size(), info)) failures.push_back(std::move(*vacuous));

    std::filesystem::path report = capture;
    report.replace_extension("json");
    if (const base::Status written = platform::atomic_write(report, json.finish(), platform::Durability::Fast); !written)
        return fmt::format("{}: {}", report.string(), written.error().message);
    if (failures.empty()) return std::nullopt;
    return fmt::format("{}: {}", scene, fmt::join(failures, "; "));
}

}  // namespace client::scene_harness
