// The fire watch's site: a tree of the seed's generated terrain and the cell to stand in to light
// it, chosen before the first frame; and the plugin that adds the watch's systems.
#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "client/autopilot/runner.hpp"
#include "client/fire/fire_plugin.hpp"
#include "client/watch/firewatch.hpp"
#include "client/watch/report_out.hpp"
#include "engine/log.hpp"
#include "engine/stages.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/chunk.hpp"
#include "voxel_core/worldgen/column_cache.hpp"
#include "voxel_core/worldgen/spawn.hpp"
#include "voxel_core/worldgen/worldgen.hpp"

namespace client::watch::firewatch {
namespace {

namespace wg = voxel_core::worldgen;
// The spawn point, the block cache and the column heights are all asked for with this one kind; if
// they differed, the site would be chosen in another terrain than the spawn's.
constexpr wg::WorldgenKind KIND = wg::WorldgenKind::TerrainV5;
// Measured from the eye, 1.62 above the stand's floor, to the nearest point of the air cell, not
// to its centre.
constexpr float STAND_REACH_M = 4.0f;
constexpr int CLEAR_CELLS = 24;

bool is_leaves(voxel_core::BlockId id) { return id == voxel_core::blocks::LEAVES || id == voxel_core::blocks::LEAVES_DRY; }

struct Terrain {
    std::uint64_t seed;
    wg::GenColumnCache cache;
    voxel_core::BlockId at(glm::ivec3 p) { return cache.block_at({p.x, p.y, p.z}); }
    bool solid(glm::ivec3 p) { return voxel_core::block_is_solid(at(p)); }
    std::int32_t height(std::int32_t x, std::int32_t z) { return wg::column_sample(seed, KIND, x, z).height; }
};

// The leaves cells within r of (cx, cz), nearest first, then lowest, then by position.
std::vector<glm::ivec3> leaf_cells(Terrain& t, float cx, float cz, float r) {
    std::vector<std::pair<float, glm::ivec3>> found;
    // The floor before the cast keeps negative positions in the right chunk: -5 / 32 is about
    // -0.16, which floors to chunk -1, while a bare cast would give 0.
    const auto chunk_of = [](float v) { return static_cast<std::int32_t>(std::floor(v / 32.0f)); };
    for (std::int32_t ccx = chunk_of(cx - r); ccx <= chunk_of(cx + r); ++ccx) {
        for (std::int32_t ccz = chunk_of(cz - r); ccz <= chunk_of(cz + r); ++ccz) {
            const wg::GeneratedColumn& column = t.cache.get(ccx, ccz);
            for (std::size_t layer = 0; layer < column.size(); ++layer) {
                const voxel_core::Chunk& chunk = *column[layer];
                const auto& palette = chunk.palette();
                // A chunk whose palette has no leaves is passed over without reading its cells.
                if (std::none_of(palette.begin(), palette.end(), is_leaves)) continue;
                const voxel_core::ChunkPos cp{ccx, static_cast<std::int32_t>(layer) + voxel_core::MIN_CHUNK_Y, ccz};
                for (std::uint32_t cell = 0; cell < voxel_core::CHUNK_CELLS; ++cell) {
                    if (!is_leaves(chunk.block_at(cell))) continue;
                    const voxel_core::BlockPos b = voxel_core::block_pos_of(cp, voxel_core::local_pos_of_cell(cell));
                    const glm::ivec3 p(b.x, b.y, b.z);
                    // Horizontal distance from the cell's centre. The chunk loops cover whole
                    // chunks, and this test trims them to the circle.
                    const float d = std::hypot(static_cast<float>(p.x) + 0.5f - cx, static_cast<float>(p.z) + 0.5f - cz);
                    if (d <= r) found.emplace_back(d, p);
                }
            }
        }
    }
    // The position tie-break leaves no two cells equal, so the order, and with it the chosen site,
    // repeats for a given seed.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        const glm::ivec3 &p = a.second, &q = b.second;
        return std::tie(p.y, p.x, p.z) < std::tie(q.y, q.x, q.z);
    });
    std::vector<glm::ivec3> out;
    out.reserve(found.size());
    for (const auto& [_, p] : found) out.push_back(p);
    return out;
}

// Looks beside one leaves cell for an air cell and a place to stand within reach of it. The first
// side with a stand wins, even if a later side has a closer one; within a side the stand nearest
// the air cell is kept.
std::optional<Site> site_at(Terrain& t, glm::ivec3 leaves) {
    constexpr glm::ivec3 SIDES[4] = {{1, 0, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, -1}};
    for (const glm::ivec3 side : SIDES) {
        const glm::ivec3 a = leaves + side;
        if (t.at(a) != voxel_core::blocks::AIR) continue;
        std::optional<glm::ivec3> best;
        int best_d = 0;
        for (int dy = -5; dy <= 1; ++dy)
            for (int dz = -3; dz <= 3; ++dz)
                for (int dx = -3; dx <= 3; ++dx) {
                    const glm::ivec3 s = a + glm::ivec3(dx, dy, dz);
                    // Feet in the air cell, or one cell below it, would put the player's own body
                    // in the cell to be lit.
                    if (s == a || s == a - glm::ivec3(0, 1, 0)) continue;
                    const glm::vec3 eye(static_cast<float>(s.x) + 0.5f, static_cast<float>(s.y) + 1.62f, static_cast<float>(s.z) + 0.5f);
                    const glm::vec3 lo(a), hi = lo + 1.0f;
                    // A stand 3 across and 5 down has its eye 2.5 and 3.38 from the cell's box,
                    // 4.20 in all, and is refused; 2 across gives 1.5 and 3.38, 3.70 in all, and
                    // passes.
                    if (glm::distance(eye, glm::clamp(eye, lo, hi)) > STAND_REACH_M) continue;
                    const int d = dx * dx + dy * dy + dz * dz;
                    // Ties keep the earlier cell. This test comes before the block lookups, which
                    // are then made just for cells that would improve on the best.
                    if (best && d >= best_d) continue;
                    if (!t.solid(s - glm::ivec3(0, 1, 0))) continue;
                    bool clear = true;
                    for (int k = 0; k < CLEAR_CELLS && clear; ++k) clear = !t.solid(s + glm::ivec3(0, k, 0));
                    if (!clear) continue;
                    best = s;
                    best_d = d;
                }
        if (best) return Site{leaves, a, *best};
    }
    return std::nullopt;
}

// Climbs the unbroken run of leaves above the given cell and returns the y of the last one; a gap
// ends the climb. Callers add 1 to get the upper face.
std::int32_t tree_top(Terrain& t, glm::ivec3 leaves) {
    glm::ivec3 p = leaves;
    while (is_leaves(t.at(p + glm::ivec3(0, 1, 0)))) ++p.y;
    return p.y;
}

// Walks the line from an eye at the spawn to the top of the leaves in steps of at most 2 m across,
// leaving out both ends. It compares column heights and reads no blocks along the way.
bool in_sight(Terrain& t, glm::vec3 spawn, glm::ivec3 c) {
    const glm::vec3 e(spawn.x, spawn.y + 1.62f, spawn.z);
    const float top = static_cast<float>(tree_top(t, c) + 1);
    const glm::vec3 target(static_cast<float>(c.x) + 0.5f, top, static_cast<float>(c.z) + 0.5f);
    const float d = std::hypot(target.x - e.x, target.z - e.z);
    const auto n = std::max(1, static_cast<int>(std::ceil(d / 2.0f)));
    for (int k = 1; k < n; ++k) {
        const float f = static_cast<float>(k) / static_cast<float>(n);
        const glm::vec3 at = e + (target - e) * f;
        const float line = (1.0f - f) * e.y + f * top;
        // The ground's upper face is height + 1, and touching it counts as hidden: with the eye at
        // 80 and the top at 90 the midpoint is at 85, so a height of 84 there blocks the view.
        if (!(line > static_cast<float>(t.height(static_cast<std::int32_t>(std::floor(at.x)), static_cast<std::int32_t>(std::floor(at.z)))) + 1.0f))
            return false;
    }
    return true;
}

// Watch and Far take the same search, so a watcher and a far run given the same seed settle on the
// same site.
std::optional<Site> find_site(Terrain& t, Role role, glm::vec3 spawn) {
    if (role == Role::Solo) {
        for (const glm::ivec3 c : leaf_cells(t, spawn.x, spawn.z, 128.0f))
            if (auto site = site_at(t, c)) return site;
        return std::nullopt;
    }
    for (int i = 0; i < 16; ++i) {
        // Bearings are 22.5 degrees apart: i = 0 points to -z and i = 4 to +x.
        const float a = static_cast<float>(i) * 2.0f * std::numbers::pi_v<float> / 16.0f;
        const float cx = spawn.x + 600.0f * std::sin(a), cz = spawn.z - 600.0f * std::cos(a);
        // Leaves that already gave a site on this bearing. Others within 8 m of one are skipped,
        // so the sight tests are spread over different trees and not spent on one crown.
        std::vector<glm::ivec3> sited;
        int tried = 0;
        for (const glm::ivec3 c : leaf_cells(t, cx, cz, 64.0f)) {
            const glm::vec2 here(static_cast<float>(c.x) + 0.5f, static_cast<float>(c.z) + 0.5f);
            const bool crowded = std::any_of(sited.begin(), sited.end(), [&](glm::ivec3 o) {
                return glm::distance(here, glm::vec2(static_cast<float>(o.x) + 0.5f, static_cast<float>(o.z) + 0.5f)) < 8.0f;
            });
            if (crowded) continue;
            const auto site = site_at(t, c);
            if (!site) continue;
            sited.push_back(c);
            const float d = glm::distance(here, glm::vec2(spawn.x, spawn.z));
            if (d < 500.0f || d > 700.0f || tried >= 16) continue;
            ++tried;
            if (in_sight(t, spawn, c)) return site;
        }
    }
    return std::nullopt;
}

}  // namespace

FirewatchState prepare_firewatch(const FirewatchSettings& settings) {
    FirewatchState s;
    s.role = settings.role;
    s.out = settings.out;
    s.seed = settings.seed;
    s.preset = settings.preset;
    s.frame_ms.reserve(60000);
    const wg::SpawnPoint sp = wg::find_spawn_point(settings.seed, KIND);
    s.spawn = {sp.x, sp.y, sp.z};
    // The cache lives until this function returns; the state keeps cell positions, not terrain.
    Terrain t{settings.seed, wg::GenColumnCache(settings.seed, KIND)};
    s.site = find_site(t, settings.role, s.spawn);
    const std::string_view role = ROLE_NAMES[static_cast<std::size_t>(settings.role)];
    if (!s.site) {
        s.failures.push_back(precondition_text(settings.role, settings.seed));
        // With no site there is nothing to fly to or light, so phases 0 and 1 are skipped. The
        // early return also leaves cruise_height at 0.
        s.phase = 2;
        s.aim = s.spawn;
        return s;
    }
    const glm::ivec3 l = s.site->leaves;
    s.aim = {static_cast<float>(l.x) + 0.5f, static_cast<float>(tree_top(t, l) + 1), static_cast<float>(l.z) + 0.5f};
    if (settings.role == Role::Watch) {
        s.phase = 2;
        s.mode = 2;
    } else {
        const glm::vec2 from(s.spawn.x, s.spawn.z);
        const glm::vec2 to(static_cast<float>(s.site->stand.x) + 0.5f, static_cast<float>(s.site->stand.z) + 0.5f);
        // Samples at most 4 m apart with both ends included: 50 m gives n = 13 and 14 samples. The
        // minimum of 1 avoids a division by zero when the spawn is over the stand.
        const auto n = std::max(1, static_cast<int>(std::ceil(glm::distance(from, to) / 4.0f)));
        float highest = -INFINITY;
        for (int k = 0; k <= n; ++k) {
            const glm::vec2 at = from + (to - from) * (static_cast<float>(k) / static_cast<float>(n));
            highest = std::max(highest, static_cast<float>(t.height(static_cast<std::int32_t>(std::floor(at.x)),
                                                                    static_cast<std::int32_t>(std::floor(at.y)))));
        }
        s.cruise_height = highest + 25.0f;
    }
    const auto text = [](glm::ivec3 v) { return fmt::format("[{}, {}, {}]", v.x, v.y, v.z); };
    engine::log::info("client::watch", "firewatch {}: site Site {{ leaves: {}, air: {}, stand: {} }}, spawn [{}, {}, {}]", role,
                      text(s.site->leaves), text(s.site->air), text(s.site->stand), s.spawn.x, s.spawn.y, s.spawn.z);
    return s;
}

void FirewatchPlugin::build(engine::App& app) const {
    // The site search runs here, while the app is being built, so the systems below find the state
    // complete.
    app.insert_resource(prepare_firewatch(settings));
    namespace ap = client::autopilot;
    app.add_systems(engine::FixedUpdate, engine::system("client::watch::firewatch::firewatch_drive", firewatch_drive)
                                             .after_if_present(ap::RUN_SCRIPTS_SYSTEM)
                                             .before_if_present("client_net::record_input"));
    app.add_systems(engine::Update, engine::system("client::watch::firewatch::firewatch_count", firewatch_count)
                                        .after_if_present(fire::FIRE_SYSTEMS));
    app.add_systems(engine::Update, engine::system("client::watch::firewatch::firewatch_far_capture", firewatch_far_capture)
                                        .after_if_present(fire::FIRE_SYSTEMS));
    // The chain keeps the tally ahead of the finish, so the last frame's sounds are counted before
    // the report is made.
    app.add_systems(engine::Last, engine::chain(engine::system("client::watch::firewatch::firewatch_sound_tally", firewatch_sound_tally),
                                                engine::system("client::watch::firewatch::firewatch_finish", firewatch_finish)
                                                    .after_if_present(FRAME_TIMES_CAPTURE)));
}

}  // namespace client::watch::firewatch
