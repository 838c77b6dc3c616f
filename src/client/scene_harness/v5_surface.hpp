#pragma once
// The terrain-v5 spots' ground as the camera sees it: a ray per 2 x 2 pixels cast through a
// world the check generates itself (seed 42), chunk by chunk as the rays reach them, once over
// terrain-v5 (judged) and once over terrain-v4 (a control that must fail a row, so the rows are
// not met by any terrain), the share of each block name among the hits, each scene's share rows,
// the woodland's grass variants and the valley's walls above its floor.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <glm/glm.hpp>

#include "base/json/value.hpp"
#include "client/scene_harness/image_metrics.hpp"
#include "game/mirror/client_world.hpp"
#include "voxel_core/worldgen/kind.hpp"

namespace client::scene_harness {

inline constexpr std::uint64_t SURFACE_SEED = 42;
inline constexpr float SURFACE_REACH = 512.0f;
inline constexpr std::int32_t VALLEY_WALL_Y = 83;  // the valley floor's surface + 8
inline constexpr double VALLEY_WALL_MIN = 0.2;
inline constexpr double GRASS_VARIANT_MIN = 0.01;  // a variant counts from this share on
inline constexpr std::uint32_t GRASS_VARIANTS_NEEDED = 2;
inline constexpr std::size_t SURFACE_WORKER_STACK = 2u << 20;

enum class ProbeKind : std::uint8_t { Pass = 0, Block = 1, Water = 2 };

struct SurfaceHit {
    ProbeKind kind = ProbeKind::Pass;
    std::uint16_t block = 0;
    glm::ivec3 cell{0};
};

struct SurfaceView {
    std::uint64_t rays = 0;
    std::vector<SurfaceHit> hits;
};

// What lies at a cell of a generated world; chunks are made on first use. One thread only.
class SurfaceProbe {
public:
    explicit SurfaceProbe(voxel_core::worldgen::WorldgenKind kind) : kind_(kind) {}
    std::pair<ProbeKind, std::uint16_t> probe_block(glm::ivec3 p);
    // probe_block's kind alone, read from the chunk's stops laid out once when it was made: a ray
    // asks at every cell it enters, so the chunk it is in is looked up only when it changes. A
    // stop is a block when its block stops a ray, else water.
    ProbeKind kind_at(glm::ivec3 p) {
        const voxel_core::ChunkPos c{p.x >> 5, p.y >> 5, p.z >> 5};
        if (!(c == last_pos_) || last_ == nullptr) {
            if (c.y < voxel_core::MIN_CHUNK_Y || c.y > voxel_core::MAX_CHUNK_Y) return ProbeKind::Pass;
            last_ = &kinds_of(c);
            last_pos_ = c;
        }
        if (last_->rows.empty()) return ProbeKind::Pass;
        const auto x = static_cast<std::uint32_t>(p.x & 31), y = static_cast<std::uint32_t>(p.y & 31),
                   z = static_cast<std::uint32_t>(p.z & 31);
        if (!((last_->rows[z + y * 32] >> x) & 1u)) return ProbeKind::Pass;
        return stop_kind(last_->chunk->block_at(x + z * 32 + y * 1024));
    }
    // A stop's kind by its block: the probe stops at water only where the block passes.
    static ProbeKind stop_kind(std::uint16_t block);
    // A chunk's rows of cells (z + 32 y) as bits (x) set where the cell does not pass, which is all
    // the walk reads in a cell, empty when every cell passes; and which of its 8 x 8 x 8 bricks
    // (bit x / 8 + z / 8 * 4 + y / 8 * 16) hold a cell that does not pass.
    struct Kinds {
        std::vector<std::uint32_t> rows;
        std::uint64_t bricks = 0;
        const voxel_core::Chunk* chunk = nullptr;  // the world's, which holds it while the probe lives
    };
    // The chunk's kinds, made on first use; the heights outside the world pass.
    const Kinds& chunk_kinds(voxel_core::ChunkPos c) {
        static const Kinds NONE;
        if (c.y < voxel_core::MIN_CHUNK_Y || c.y > voxel_core::MAX_CHUNK_Y) return NONE;
        return kinds_of(c);
    }
    const game::mirror::ClientWorld& world() const { return world_; }

private:
    const Kinds& kinds_of(voxel_core::ChunkPos c) {
        // Rays cross chunk borders every few dozen cells and keep coming back to the same chunks:
        // a small direct-mapped table in front of the map answers most of those crossings.
        Recent& slot = recent_[(static_cast<std::uint32_t>(c.x) * 73856093u ^ static_cast<std::uint32_t>(c.y) * 19349663u ^
                                static_cast<std::uint32_t>(c.z) * 83492791u) &
                               (RECENT - 1)];
        if (slot.kinds == nullptr || !(slot.pos == c)) slot = {c, &made_kinds(c)};
        return *slot.kinds;
    }
    const Kinds& made_kinds(voxel_core::ChunkPos c);
    struct Recent {
        voxel_core::ChunkPos pos{};
        const Kinds* kinds = nullptr;
    };
    static constexpr std::size_t RECENT = 4096;
    std::vector<Recent> recent_ = std::vector<Recent>(RECENT);

    voxel_core::worldgen::WorldgenKind kind_;
    std::unordered_map<voxel_core::ChunkPos, Kinds, voxel_core::ChunkPosHash> made_;
    std::vector<std::uint16_t> index_;  // a chunk's palette indices while its kinds are laid out
    std::vector<std::uint8_t> cells_;   // and its kinds by cell index
    game::mirror::ClientWorld world_;
    voxel_core::ChunkPos last_pos_{};
    const Kinds* last_ = nullptr;
};

// The first cell a ray meets that does not pass, when it has moved and stayed within 512 blocks and
// heights -64..191.
std::optional<glm::ivec3> surface_walk(SurfaceProbe& probe, glm::vec3 origin, glm::vec3 direction);
// surface_walk of eight rays from one origin, in AVX2 lanes; false (nothing written) on a
// processor without AVX2.
bool surface_walk_eight(SurfaceProbe& probe, glm::vec3 origin, std::span<const glm::vec3, 8> directions,
                        std::span<std::optional<glm::ivec3>, 8> out);

// pixel_ray of the eight pixels (2 (c + i), 2 r) as a view casting in lanes makes them, in lanes;
// false (nothing written) on a processor without AVX2.
bool pixel_rays_eight(const CaptureCamera& camera, std::uint32_t c, std::uint32_t r, std::uint32_t width, std::uint32_t height,
                      std::span<glm::vec3, 8> out);

// How a view walks its rays: eight of a row at a time where the processor can, or one by one.
enum class SurfaceWalk : std::uint8_t { Lanes, Scalar };

// The first cell each ray meets that is not passed, within 512 blocks and heights -64..191; a ray
// starting in such a cell or leaving the range records nothing. Either walk meets the same cells.
SurfaceView surface_view(SurfaceProbe& probe, const CaptureCamera& camera, std::uint32_t width, std::uint32_t height,
                         SurfaceWalk walk = SurfaceWalk::Lanes);

// A hit's name: the block table's, "water" for water.
std::string_view hit_name(const SurfaceHit& hit);

struct BlockShare {
    std::string name;
    double share = 0.0;
};
// One entry a name, by count (largest first), then by name.
std::vector<BlockShare> block_shares(std::span<const SurfaceHit> hits);

struct ShareRow {
    std::vector<std::string_view> names;
    double lower = 0.0, upper = 1.0;
};
// The row's share within its bounds (inclusive); logs its line, and gives the failure text.
std::optional<std::string> check_share_row(std::string_view scene, std::string_view label, std::span<const SurfaceHit> hits,
                                           const ShareRow& row, std::vector<std::string>& info);

// Hits at y >= 83 over all hits.
double valley_wall_share(std::span<const SurfaceHit> hits);

// A scene's share rows in the order they are judged; empty for a scene without a table.
std::span<const ShareRow> share_table(std::string_view scene);

// Judges one view ("v5" or "v4") of a scene: its shares line, its rows, and the woodland's grass
// variants or the valley's walls. The failure texts in order.
std::vector<std::string> surface_view_failures(std::string_view scene, std::string_view label, const SurfaceView& view,
                                               std::vector<std::string>& info);

// The v4 control's verdict: none when it fails at least one row.
std::optional<std::string> control_verdict(std::string_view scene, std::size_t v4_failures, std::vector<std::string>& info);

// report["shares"][label]: rays, hits, the share by name and the view's failure texts.
void report_view(base::json::Value& report, std::string_view label, const SurfaceView& view,
                 std::span<const std::string> failed);

// Both views judged, v5 then v4: the scene's failures, with the control's; fills report["shares"].
std::vector<std::string> judge_surface_views(std::string_view scene, const SurfaceView& v5, const SurfaceView& v4,
                                             base::json::Value& report, std::vector<std::string>& info);

// The v5 view on this thread and the v4 control on a worker of its own; an error text when the
// worker cannot run, since the verdict needs both.
std::expected<std::pair<SurfaceView, SurfaceView>, std::string> cast_surface_views(const CaptureCamera& camera,
                                                                                   std::uint32_t width, std::uint32_t height);

// Where the two surface views come from: cast for real, or made up by a test.
using ViewSource = std::function<std::expected<std::pair<SurfaceView, SurfaceView>, std::string>(
    const CaptureCamera&, std::uint32_t, std::uint32_t)>;

// The scenes with a share table: both views cast, judged and reported; nothing for the others.
std::vector<std::string> surface_view_checks(std::string_view scene, const CaptureCamera& camera, std::uint32_t width,
                                             std::uint32_t height, base::json::Value& report, std::vector<std::string>& info);
// The same with the views taken from `views`.
std::vector<std::string> surface_view_checks(std::string_view scene, const CaptureCamera& camera, std::uint32_t width,
                                             std::uint32_t height, base::json::Value& report, std::vector<std::string>& info,
                                             const ViewSource& views);

}  // namespace client::scene_harness
