/*
 * Places heat-haze quads over fires and exposed magma and keeps their entities in step with the
 * scene. Each frame the update system hashes the magma lists near the viewer and rebuilds the
 * magma pools only when that hash changes. Fire clusters and pools within reach are then gathered
 * as candidates, cut to the quality limit and sorted by key. The sorted cards are matched by index
 * against the live entities, so slots are rewritten, added or despawned as needed. Working lists
 * and renderer ids live in the HazeCards resource between frames. A separate function measures how
 * much two rendered frames differ inside and outside card rectangles.
 */
#include "client/fire/haze.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "base/float_order.hpp"
#include "base/hash.hpp"
#include "base/numeric.hpp"
#include "client/spans/frame_spans.hpp"
#include "client/app/render_hooks.hpp"
#include "client/fire/fire_cubes.hpp"
#include "client/fire/fire_plugin.hpp"
#include "client/fire/flame_scans.hpp"
#include "client/visuals/profile.hpp"
#include "client/visuals/scene.hpp"
#include "engine/commands.hpp"
#include "engine/stages.hpp"
#include "renderer/bounds.hpp"
#include "renderer/renderer.hpp"
#include "renderer/shapes.hpp"

namespace client::fire {
namespace {

// The other halves of the 26 neighbours are met from the other cell.
constexpr Int3 JOIN_OFFSETS[13] = {{1, 0, 0},  {-1, 1, 0}, {0, 1, 0},  {1, 1, 0},  {-1, -1, 1}, {0, -1, 1}, {1, -1, 1},
                                   {-1, 0, 1}, {0, 0, 1},  {1, 0, 1},  {-1, 1, 1}, {0, 1, 1},   {1, 1, 1}};

// Walks up to the root and points visited cells at their grandparent on the way, so later lookups
// are shorter. It therefore writes to `parent` even when used as a plain lookup. The loop ends
// because a root is its own parent and links otherwise lead to a lower index.
std::uint32_t find_root(std::vector<std::uint32_t>& parent, std::uint32_t x) {
    while (parent[x] != x) {
        parent[x] = parent[parent[x]];
        x = parent[x];
    }
    return x;
}

void put_bytes(std::vector<std::uint8_t>& out, const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    out.insert(out.end(), b, b + n);
}

void put_int3(std::vector<std::uint8_t>& out, Int3 v) {
    const std::int32_t xyz[3] = {v.x, v.y, v.z};
    put_bytes(out, xyz, sizeof xyz);
}

// Appends without clearing, so the caller runs it only while the list is empty. Radius 2 gives 5 x
// 5 x 5 = 125 offsets.
void fill_offsets(std::vector<Int3>& offsets) {
    constexpr std::int32_t r = HAZE_SCAN_RADIUS;
    for (std::int32_t dy = -r; dy <= r; ++dy)
        for (std::int32_t dz = -r; dz <= r; ++dz)
            for (std::int32_t dx = -r; dx <= r; ++dx) offsets.push_back({dx, dy, dz});
    const auto chebyshev = [](Int3 o) { return std::max({std::abs(o.x), std::abs(o.y), std::abs(o.z)}); };
    const auto squared = [](Int3 o) { return o.x * o.x + o.y * o.y + o.z * o.z; };
    // The order is the centre, then the 26 chunks touching it, then the outer shell, with shorter
    // distances first inside a shell. The stable sort leaves ties in loop order, so the cell
    // budget and the fingerprint meet chunks in one fixed order.
    std::stable_sort(offsets.begin(), offsets.end(), [&](Int3 a, Int3 b) {
        const std::int32_t ca = chebyshev(a), cb = chebyshev(b);
        return ca != cb ? ca < cb : squared(a) < squared(b);
    });
}

Int3 camera_chunk(glm::vec3 at) {
    // Floor comes before the conversion because a cast truncates toward zero: -0.5 must become
    // block -1, not 0, or the camera would land in the wrong chunk just below an axis.
    const auto block = [](float v) { return base::saturating_cast<std::int32_t>(std::floor(v)); };
    return {voxel_core::chunk_coord_of(block(at.x)), voxel_core::chunk_coord_of(block(at.y)), voxel_core::chunk_coord_of(block(at.z))};
}

// Hashes the centre and, for each chunk with a magma entry, its position, list serial and length.
// Moving into another chunk or publishing a new list changes the bytes, while an unchanged scene
// yields the same value and skips the rebuild. Walking `offsets` rather than the map keeps the
// byte order independent of hash map iteration.
std::uint64_t magma_fingerprint(HazeCards& hc, const FlameMeshing& flames, Int3 centre) {
    std::vector<std::uint8_t>& bytes = hc.fingerprint_bytes;
    bytes.clear();
    put_int3(bytes, centre);
    for (const Int3 o : hc.offsets) {
        const Int3 chunk{centre.x + o.x, centre.y + o.y, centre.z + o.z};
        const auto tops = flames.magma_tops.find(chunk);
        if (tops == flames.magma_tops.end()) continue;
        const auto serial = flames.magma_serials.find(chunk);
        // Published serials start at 1, so 0 stands for a list that has none.
        const std::uint64_t id = serial != flames.magma_serials.end() ? serial->second : 0;
        const std::uint64_t length = tops->second ? tops->second->size() : 0;
        put_int3(bytes, chunk);
        // Values go in one by one, so no struct padding with undefined content can reach the hash.
        put_bytes(bytes, &id, sizeof id);
        put_bytes(bytes, &length, sizeof length);
    }
    return base::siphash13({0, 0}, bytes);
}

// The exposed magma round the camera's chunk, nearest chunks first, joined into pools of touching cells.
void build_magma_cards(HazeCards& hc, const FlameMeshing& flames, Int3 centre) {
    hc.magma_cells.clear();
    hc.cell_index.clear();
    for (const Int3 o : hc.offsets) {
        // The budget is tested per chunk and per cell: the inner break leaves only the current
        // list, and this one ends the walk. As nearer chunks come first, the cells dropped are
        // from the farther ones.
        if (hc.magma_cells.size() >= HAZE_CELL_BUDGET) break;
        const Int3 chunk{centre.x + o.x, centre.y + o.y, centre.z + o.z};
        const auto tops = flames.magma_tops.find(chunk);
        if (tops == flames.magma_tops.end() || !tops->second) continue;
        for (const auto& local : *tops->second) {
            if (hc.magma_cells.size() >= HAZE_CELL_BUDGET) break;
            const Int3 cell{voxel_core::chunk_origin(chunk.x) + local[0], voxel_core::chunk_origin(chunk.y) + local[1],
                             voxel_core::chunk_origin(chunk.z) + local[2]};
            // The index must be taken before the push, while the list size still equals the new
            // cell's position.
            hc.cell_index.insert_or_assign(cell, static_cast<std::uint32_t>(hc.magma_cells.size()));
            hc.magma_cells.push_back(cell);
        }
    }
    const auto n = static_cast<std::uint32_t>(hc.magma_cells.size());
    hc.cell_parent.resize(n);
    // Each cell starts as its own pool. The joins below need the complete cell index, so they
    // can't be merged into the gathering loop.
    for (std::uint32_t i = 0; i < n; ++i) hc.cell_parent[i] = i;
    for (std::uint32_t i = 0; i < n; ++i) {
        const Int3 c = hc.magma_cells[i];
        for (const Int3 o : JOIN_OFFSETS) {
            const auto j = hc.cell_index.find({c.x + o.x, c.y + o.y, c.z + o.z});
            if (j == hc.cell_index.end()) continue;
            const std::uint32_t ri = find_root(hc.cell_parent, i), rj = find_root(hc.cell_parent, j->second);
            // The lower root wins, so a pool's root is its earliest gathered cell. If cells 0 and
            // 2 both touch cell 1, all three end at root 0. The card key is made from that root,
            // so it stays the same as long as the gathered list does.
            if (ri != rj) hc.cell_parent[std::max(ri, rj)] = std::min(ri, rj);
        }
    }
    hc.cell_sums.assign(n, HazeSums{});
    for (std::uint32_t i = 0; i < n; ++i) {
        const Int3 c = hc.magma_cells[i];
        HazeSums& s = hc.cell_sums[find_root(hc.cell_parent, i)];
        ++s.count;
        // Adds the middle of the cell's top face: half a block in on x and z, a full block up on
        // y. The division by the count later turns the sum into the pool's mean surface point.
        s.sum += glm::vec3(static_cast<float>(c.x) + 0.5f, static_cast<float>(c.y) + 1.0f, static_cast<float>(c.z) + 0.5f);
        s.min = {std::min(s.min.x, c.x), std::min(s.min.y, c.y), std::min(s.min.z, c.z)};
        s.max = {std::max(s.max.x, c.x), std::max(s.max.y, c.y), std::max(s.max.z, c.z)};
    }
    hc.magma.clear();
    for (std::uint32_t r = 0; r < n; ++r) {
        const HazeSums& s = hc.cell_sums[r];
        // Only roots gathered anything; the sums of the other cells stay at count 0.
        if (s.count == 0) continue;
        const std::int32_t extent = std::max(s.max.x - s.min.x + 1, s.max.z - s.min.z + 1);
        HazeCardValues card;
        // The key holds the root's cell index, whereas a candidate's source holds the position in
        // `magma`. The two numbers differ once a pool has more than one cell, so a key can't be
        // used to look up a card.
        card.key = HAZE_MAGMA_BIT | r;
        card.centre = s.sum / static_cast<float>(s.count) + glm::vec3(0.0f, HAZE_MAGMA_LIFT, 0.0f);
        // Size is a half width. A pool 3 blocks long gets 1.5, which the transform doubles to a
        // card 3 wide; from 6 blocks on the limit of 3 holds.
        card.size = std::min(static_cast<float>(extent) * 0.5f, HAZE_MAGMA_SIZE_LIMIT);
        card.strength = HAZE_MAGMA_STRENGTH;
        hc.magma.push_back(card);
    }
}

// Grows with the square root of the cell count: 1 cell gives 1.45, 100 cells give 5.5, and the
// limit of 6 is reached at 124.
float fire_weight(const FireCluster& c) { return std::min(1.0f + 0.45f * std::sqrt(static_cast<float>(c.count)), HAZE_FIRE_SIZE_LIMIT); }

// How high a fire's card stands over its centroid: by the fuel of up to 32 of its cells.
float fire_lift(const FireCluster& c, const FireClusters& clusters, const BurningCells& burning) {
    float sum = 0.0f;
    std::uint32_t hits = 0;
    const std::uint32_t n = c.end > c.first ? c.end - c.first : 0;
    if (n > 0) {
        // Rounds the stride up so that no more than 32 cells are sampled: 100 cells give a stride
        // of 4 and 25 samples, 33 cells a stride of 2 and 17.
        const std::uint32_t k = (n + HAZE_HEAT_SAMPLES - 1) / HAZE_HEAT_SAMPLES;
        for (std::uint32_t i = c.first; i < c.end && i < clusters.cells.size(); i += k) {
            const Int3 p = clusters.cells[i];
            const ChunkPos chunk = voxel_core::chunk_pos_of({p.x, p.y, p.z});
            const BurningCell* cell = burning.find(chunk, voxel_core::local_coord_of(p.x), voxel_core::local_coord_of(p.y),
                                                   voxel_core::local_coord_of(p.z));
            // A cluster cell may have no burning cell behind it; it then counts in neither the sum
            // nor the divisor.
            if (cell == nullptr) continue;
            sum += 0.7f + 0.15f * static_cast<float>(std::min<std::uint8_t>(cell->fuel, 6));
            ++hits;
        }
    }
    // Fuel 0 to 6 gives 0.7 to 1.6 per sample, so the lift runs from 1.19 to 2.72. With no sample
    // found it falls back to the fuel 0 value. The fire reach in update_haze_cards allows for the
    // same 2.72, so change them together.
    return hits > 0 ? 1.7f * sum / static_cast<float>(hits) : 1.19f;
}

struct Viewer {
    glm::vec3 at{0.0f};
    std::optional<std::uint32_t> height;
};

// The first chunk viewer, and the height of what it draws into: a scene camera's image, the
// game camera's window.
std::optional<Viewer> find_viewer(engine::World& world) {
    std::optional<Viewer> viewer;
    world.query<const visuals::Transform>().with<visuals::ChunkViewer>().each([&](engine::Entity e, const visuals::Transform& t) {
        if (!viewer) viewer = Viewer{t.translation, viewer_height(world, e)};
    });
    return viewer;
}

// Exact comparison is enough, as the live values are plain copies of an earlier card. The key is
// left out because an entity may serve another source as long as it would look the same.
bool same_values(const HazeLive& live, const HazeCardValues& card) {
    return live.centre == card.centre && live.size == card.size && live.strength == card.strength;
}

}  // namespace

renderer::MeshData haze_card_mesh() { return renderer::rectangle_mesh(1.0f, 1.0f); }

renderer::Material haze_material() {
    renderer::Material m;
    m.pipeline = HAZE_PIPELINE;
    m.phase = renderer::Phase::Transmissive;
    return m;
}

renderer::PipelineDesc haze_pipeline_desc() {
    renderer::PipelineDesc d;
    d.vertex = "fire/fire_haze.vert";
    d.fragment = "fire/fire_haze.frag";
    // The quad turns to the viewer, so either face may be the one seen; the scene behind it keeps its depth.
    d.state.cull = renderer::CullMode::None;
    d.state.depth_write = false;
    d.state.depth_compare = renderer::CompareOp::GreaterEqual;
    d.depth_fragment.clear();
    return d;
}

visuals::Transform haze_card_transform(const HazeCardValues& card) {
    visuals::Transform t;
    t.translation = card.centre;
    // The quad is flat in its own z, so scaling that axis moves no vertex and leaves it free to
    // carry the strength.
    t.scale = {2.0f * card.size, 3.2f * card.size, card.strength};
    return t;
}

// Each half extent is divided by the matching scale of haze_card_transform, so the scales cancel
// in the world. At size 2, x is 3.774 / 4 = 0.943, and scaling by 4 gives 3.774 again. Size and
// strength must not be zero; the cards chosen here have a size of at least 0.05 and a strength of
// 0.7 or 1.
render::Bounds haze_card_bounds(float size, float strength) {
    const float r = HAZE_HALF_DIAGONAL * size;
    return {glm::vec3(0.0f), {r / (2.0f * size), r / (3.2f * size), r / strength}};
}

float haze_scale(std::optional<std::uint32_t> view_height) {
    if (!view_height) return 1.0f;
    // A height of 1080 gives 0.75, which shortens the 40 block reach to 30; 720 and below give
    // 0.5.
    return std::clamp(static_cast<float>(*view_height) / 1440.0f, 0.5f, 1.0f);
}

void update_haze_cards(engine::World& world) {
    const auto begun = std::chrono::steady_clock::now();
    // Every input but the switches and the renderer's stores must be there before anything changes.
    (void)world.resource<FireClusters>();
    (void)world.resource<BurningCells>();
    (void)world.resource<FlameMeshing>();
    (void)world.resource<FireQuality>();
    (void)world.resource<FireStats>();
    (void)world.resource<spans::FrameSpans>();
    HazeCards& hc = world.resource_mut<HazeCards>();
    const FireClusters& clusters = world.resource<FireClusters>();
    const BurningCells& burning = world.resource<BurningCells>();
    const FlameMeshing& flames = world.resource<FlameMeshing>();
    const FireQuality& quality = world.resource<FireQuality>();

    const std::optional<Viewer> viewer = find_viewer(world);
    bool on = quality.haze_on;
    if (const auto* switches = world.get_resource<visuals::FeatureSwitches>())
        on = on && switches->is_on(visuals::Feature::Haze) && switches->is_on(visuals::Feature::FireFx);

    // Cleared even when the haze is off or there is no viewer: the empty list is what makes the
    // entity step below despawn every live card.
    hc.cards.clear();
    if (viewer && on) {
        if (hc.offsets.empty()) fill_offsets(hc.offsets);
        const glm::vec3 eye = viewer->at;
        const Int3 centre = camera_chunk(eye);
        const std::uint64_t print = magma_fingerprint(hc, flames, centre);
        // An empty fingerprint compares unequal to any value, so the first pass always builds.
        if (hc.fingerprint != print) {
            hc.fingerprint = print;
            build_magma_cards(hc, flames, centre);
        }

        const float s = haze_scale(viewer->height);
        // Fires are measured to their centroid, but the card stands up to 2.72 above it. The extra
        // reach keeps a fire whose raised card is in range while its centroid is not. Magma
        // centres already include their lift.
        const float fire_reach = 2.72f + 40.0f * s, reach = 40.0f * s;
        hc.candidates.clear();
        for (std::size_t j = 0; j < clusters.clusters.size(); ++j) {
            const FireCluster& c = clusters.clusters[j];
            const float d = glm::distance(eye, c.centroid);
            // Written as a negated comparison so that a NaN distance is rejected too; the weight
            // test below does the same.
            if (!(d < fire_reach)) continue;
            if (!(fire_weight(c) * std::clamp(c.heat, 0.0f, 1.0f) >= HAZE_MIN_FIRE_WEIGHT)) continue;
            hc.candidates.emplace_back(d, j);
        }
        for (std::size_t m = 0; m < hc.magma.size(); ++m) {
            const float d = glm::distance(eye, hc.magma[m].centre);
            if (d < reach) hc.candidates.emplace_back(d, HAZE_MAGMA_BIT | m);
        }

        const std::size_t limit = quality.haze_limit;
        if (hc.candidates.size() > limit) {
            const auto nearer = [](const auto& a, const auto& b) { return base::total_less(a.first, b.first); };
            // Partitions the nearest `limit` candidates to the front without a full sort. A limit
            // of 0 must skip this, since limit - 1 would wrap around; the resize then empties the
            // list.
            if (limit > 0) std::nth_element(hc.candidates.begin(), hc.candidates.begin() + static_cast<std::ptrdiff_t>(limit - 1),
                                            hc.candidates.end(), nearer);
            hc.candidates.resize(limit);
        }

        const float fade_start = 30.0f * s, fade_width = 10.0f * s;
        for (const auto& [_, source] : hc.candidates) {
            HazeCardValues card;
            if ((source & HAZE_MAGMA_BIT) != 0) {
                card = hc.magma[source & ~HAZE_MAGMA_BIT];
            } else {
                const FireCluster& c = clusters.clusters[source];
                card.key = c.id;
                card.centre = c.centroid + glm::vec3(0.0f, fire_lift(c, clusters, burning), 0.0f);
                card.size = fire_weight(c) * std::clamp(c.heat, 0.0f, 1.0f);
                card.strength = HAZE_FIRE_STRENGTH;
            }
            const float t = std::clamp((glm::distance(eye, card.centre) - fade_start) / fade_width, 0.0f, 1.0f);
            // Drops cards that are fully faded, measured this time from the card's real centre. At
            // scale 0.75 the fade runs from 22.5 to 30 blocks, and a card at 26.25 is halfway and
            // kept. The fade value itself isn't stored in the card.
            if (3.0f * t * t - 2.0f * t * t * t < 1.0f) hc.cards.push_back(card);
        }
        // The partition leaves no useful order. Sorting by key puts an unchanged set of sources in
        // the same slots each frame, so their entities need no rewriting.
        std::sort(hc.cards.begin(), hc.cards.end(), [](const HazeCardValues& a, const HazeCardValues& b) { return a.key < b.key; });
    }

    if (!hc.cards.empty() || !hc.live.empty()) {
        auto* store = world.get_resource_mut<render::MeshAssets>();
        // Runs until the stores exist, then once: the ids are kept and shared by all later cards.
        if (!hc.mesh && store != nullptr && store->assets != nullptr) {
            hc.mesh = store->assets->add_mesh(haze_card_mesh());
            hc.material = store->assets->add_material(haze_material());
        }
        engine::Commands commands = world.commands();
        // Surplus entities are taken from the tail, whichever source they showed; the remaining
        // slots are overwritten with this frame's cards below.
        if (hc.live.size() > hc.cards.size()) {
            for (std::size_t j = hc.cards.size(); j < hc.live.size(); ++j) commands.despawn(hc.live[j].entity);
            hc.live.resize(hc.cards.size());
        }
        // Without the renderer's stores there is nothing to draw the cards with.
        if (hc.mesh && hc.material) {
            const auto spawn = [&](const HazeCardValues& card) {
                return commands.spawn(HazeCard{}, render::MeshDraw{*hc.mesh, *hc.material}, haze_card_transform(card),
                                      haze_card_bounds(card.size, card.strength), renderer::FrozenBounds{});
            };
            for (std::size_t j = 0; j < hc.cards.size(); ++j) {
                const HazeCardValues& card = hc.cards[j];
                // Slots are filled in order, so here j equals the live count and the push lands at
                // index j, keeping both lists aligned.
                if (j >= hc.live.size()) {
                    hc.live.push_back({spawn(card), card.centre, card.size, card.strength});
                    continue;
                }
                HazeLive& live = hc.live[j];
                if (same_values(live, card)) continue;
                // Recorded before the entity is touched because both branches below give the
                // slot's entity exactly these values.
                live.centre = card.centre;
                live.size = card.size;
                live.strength = card.strength;
                const engine::Entity e = live.entity;
                // The entity is updated in place only if it still carries the marker, a transform
                // and bounds and isn't a viewer, whose transform must not be overwritten.
                // Otherwise a new entity takes over the slot.
                auto* transform = world.has<HazeCard>(e) && !world.has<visuals::ChunkViewer>(e) ? world.get_mut<visuals::Transform>(e) : nullptr;
                auto* bounds = transform != nullptr ? world.get_mut<render::Bounds>(e) : nullptr;
                if (transform != nullptr && bounds != nullptr) {
                    *transform = haze_card_transform(card);
                    *bounds = haze_card_bounds(card.size, card.strength);
                } else {
                    live.entity = spawn(card);
                }
            }
        }
    }

    world.resource_mut<FireStats>().haze = static_cast<std::uint32_t>(hc.live.size());
    add_fire_span(world.resource_mut<spans::FrameSpans>(), std::chrono::steady_clock::now() - begun);
}

base::Result<CardShimmer> measure_card_shimmer(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                                               std::uint32_t width, std::span<const CardRect> cards,
                                               const std::function<bool(std::uint32_t x, std::uint32_t y)>& keep) {
    if (a.size() != b.size()) return base::fail(base::ErrorKind::InvalidArgument, "frames differ in size");
    const std::size_t pixels = a.size() / 4;
    // Checked before the width, so two empty frames succeed with zeros even at width 0.
    if (pixels == 0) return CardShimmer{};
    if (width == 0) return base::fail(base::ErrorKind::InvalidArgument, "a frame of pixels has no width");
    std::uint64_t sums[2] = {0, 0}, channels[2] = {0, 0};
    for (std::size_t i = 0; i < pixels; ++i) {
        const auto x = static_cast<std::uint32_t>(i % width), y = static_cast<std::uint32_t>(i / width);
        if (keep && !keep(x, y)) continue;
        const float cx = static_cast<float>(x) + 0.5f, cy = static_cast<float>(y) + 0.5f;
        // Pixel centres are compared with inclusive edges. Without rectangles everything kept
        // counts as inside, and the outside mean is 0.
        const bool inside = cards.empty() || std::any_of(cards.begin(), cards.end(), [&](const CardRect& r) {
                                return cx >= r.min_x && cx <= r.max_x && cy >= r.min_y && cy <= r.max_y;
                            });
        std::uint64_t d = 0;
        // Only red, green and blue are summed; alpha is skipped. The bytes are widened to int so
        // that a difference may go negative before its absolute value is taken.
        for (std::size_t k = 0; k < 3; ++k) d += static_cast<std::uint64_t>(std::abs(int{a[4 * i + k]} - int{b[4 * i + k]}));
        sums[inside ? 0 : 1] += d;
        channels[inside ? 0 : 1] += 3;
    }
    const auto mean = [](std::uint64_t sum, std::uint64_t n) {
        // One pixel differing by 51 in red alone gives 51 / (3 x 255), about 0.067. The floor of 1
        // on the divisor turns a side without pixels into 0 instead of a division by zero.
        return static_cast<float>(static_cast<double>(sum) / (static_cast<double>(std::max<std::uint64_t>(n, 1)) * 255.0));
    };
    return CardShimmer{mean(sums[0], channels[0]), mean(sums[1], channels[1])};
}

void HazePlugin::build(engine::App& app) const {
    // Registers the description under the name haze_material refers to; the two must keep using
    // the same constant.
    app::add_render_setup(app, [](renderer::Renderer& r) { r.pipelines().add(HAZE_PIPELINE, haze_pipeline_desc()); });
    // A HazeCards resource already in the world is kept, along with the entities and ids it
    // tracks.
    if (!app.world().has_resource<HazeCards>()) app.insert_resource(HazeCards{});
    app.add_systems(engine::Update, engine::system("client::fire::update_haze_cards", update_haze_cards).after(FIRE_SYSTEMS));
}

}  // namespace client::fire
