#pragma once
// The char family: what the hut's fire left behind. Planks that burnt beside a fire are much
// darker than planks no fire reached, and the ash under the fires is grey and about as bright as
// the grass around it. The sample pixels are found by walking view rays into the scene's world
// and sorting the faces they meet by the fire fixture's layout; the values are read from the
// capture. The charred pixels then go to the char look checks.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <glm/ext/vector_int3_sized.hpp>
#include <glm/glm.hpp>

#include "client/scene_harness/fire_checks.hpp"
#include "client/scene_harness/fire_measures.hpp"
#include "client/scenes/kit/grid_walk.hpp"
#include "voxel_core/blocks.hpp"

namespace client::scene_harness {

inline constexpr std::size_t MIN_CHAR_SAMPLES = 20;

// The world's blocks through a one-chunk cache, for the many neighbouring cells a view ray
// walks; the world must not change while it is used.
class WorldCells {
public:
    explicit WorldCells(const game::mirror::ClientWorld& world) : world_(&world) {}
    // None where the cell's chunk is not loaded.
    std::optional<voxel_core::BlockId> at(glm::ivec3 cell);
    // `cast_block_ray` without its fire stop. A ray that has left the box of the chunks holding
    // solid blocks, heading away from it, ends at once with nothing: it could meet nothing more.
    // Where the ray stays clear above the columns beneath it (above the ground's height, and
    // over each box of taller columns above the tallest of them) its cells are crossed without
    // looking at them, and a ray with no stretch left below those heights is done.
    BlockRayHit solid_ray(glm::vec3 origin, glm::vec3 direction, float limit);
    // How many rays solid_rays walks side by side: the most the processor has lanes for, or eight
    // (for the tests of the narrower walk on a processor that has more).
    enum class Lanes : std::uint8_t { widest, eight };
    // solid_ray of each direction from the one origin into `out` (as many), the same hits.
    void solid_rays(glm::vec3 origin, std::span<const glm::vec3> directions, float limit, std::span<BlockRayHit> out,
                    Lanes lanes = Lanes::widest);
    // A hit as the walk gives it, in half the bytes: a caller reading many back reads fewer
    // lines. A miss sets only its kind (Nothing); a hit is Solid, with the cell, face and point
    // of the full one.
    struct Hit {
        glm::ivec3 cell{0};
        glm::vec3 point{0.0f};
        glm::i8vec3 face{0};
        BlockRayKind kind = BlockRayKind::Nothing;
    };
    void solid_rays(glm::vec3 origin, std::span<const glm::vec3> directions, float limit, std::span<Hit> out,
                    Lanes lanes = Lanes::widest);

    // Boxes (world corners) past which the caller wants no hit: from now on a ray's walk ends a
    // cell past where it leaves the last of them it passes through, and a ray through none meets
    // nothing. A hit within a box is the one it was. At most REGIONS of them; none for every hit.
    struct Region {
        glm::vec3 lo{0.0f}, hi{0.0f};
    };
    static constexpr std::size_t REGIONS = 3;
    void wanted_within(std::span<const Region> boxes);

    // What each direction's walk is set up with: whether it has a walk, its start, the stretches
    // it looks in and, when it looks in the first, that one's span. Worked out in lanes as
    // solid_rays does (`lanes`, where the processor has AVX2: sixteen at a time in the widest
    // lanes it has, or eight in AVX2's) or one ray at a time, the same bits; for the tests.
    struct SetUp {
        bool walks = false;
        scenes::kit::WalkStart start{};
        std::vector<std::pair<double, double>> stretches;
        bool enters = false;
        float before = 0.0f, stop = 0.0f;
    };
    std::vector<SetUp> set_ups(glm::vec3 origin, std::span<const glm::vec3> directions, float limit, bool lanes,
                               Lanes width = Lanes::widest);

    // The lowest and highest solid cells of the block `kind` with no solid cell above them in the
    // columns x, z from `lo` to `hi` (inclusive): where a ray can meet the top of such a block
    // there. None without any.
    std::optional<std::pair<std::int32_t, std::int32_t>> open_tops(glm::ivec2 lo, glm::ivec2 hi, voxel_core::BlockId kind);

    // A box of tall columns (x, z; `lo` in, `hi` out) and the height a ray is clear above over
    // it; at most TALL of them, more groups of tall columns joined into fewer boxes.
    static constexpr std::size_t TALL = 3;
    struct TallBox {
        glm::vec2 lo{0.0f}, hi{0.0f};
        float top = 0.0f;
    };

private:
    struct RayPlan;
    // The wanted boxes' planes and the tall boxes' sides (x, z) less the origin, per box and axis
    // the lesser and the greater of the two: the same for every ray from the one origin.
    struct WantedPlanes {
        float lesser[REGIONS][3]{}, greater[REGIONS][3]{};
        float tall_lesser[TALL][2]{}, tall_greater[TALL][2]{};
    };
    WantedPlanes wanted_planes(glm::vec3 origin) const;
    // The ray's walk set up: its start and the stretches it looks in.
    void plan_ray(glm::vec3 origin, glm::vec3 direction, float limit, RayPlan& plan) const;
    // The stretches of a ray whose start is set up, from 1 / d per axis. The origin by
    // reference and the inverses apart: copied for the call, each ray's set-up stalled on
    // reading back the pieces of the copy.
    void plan_stretches(const glm::vec3& origin, float inv_x, float inv_y, float inv_z, float limit, RayPlan& plan) const;
#if defined(__x86_64__)
    // Eight rays' plans side by side, each lane what plan_ray gives its ray.
    struct EightPlans;
    // plan_ray of eight directions at once, with AVX2.
    void plan_eight(glm::vec3 origin, const glm::vec3* directions, float limit, EightPlans& plans) const;
    // plan_eight of sixteen directions, eight in each plan, with AVX-512: the same plans
    // (`planes` those of the origin).
    void plan_sixteen(glm::vec3 origin, const glm::vec3* directions, float limit, const WantedPlanes& planes, EightPlans (&plans)[2]) const;
#endif
    // Where a walk stands between stretches: its cell, next boundaries, last step's axis (-1 for
    // none yet) and the distance at which it entered the cell.
    struct WalkState;
    // The walks write either kind of hit (BlockRayHit or Hit).
    template <class Out>
    void solid_rays_into(glm::vec3 origin, std::span<const glm::vec3> directions, float limit, std::span<Out> out, Lanes lanes);
    template <class Out>
    void walk_ray(const glm::vec3& origin, float limit, const RayPlan& plan, Out& out) const;
    // The walk of the plan's stretches from `first` on, from the state the earlier ones left.
    template <class Out>
    void walk_from(const glm::vec3& origin, float limit, const RayPlan& plan, std::size_t first, WalkState& s, Out& out) const;
    // Crosses every boundary before the plan's stretch `i` and gives the distance the walk looks
    // to within it; false when the stretch begins past the limit.
    static bool enter_stretch(const RayPlan& plan, std::size_t i, float limit, WalkState& s, float& stop);
#if defined(__x86_64__)
    // walk_ray of eight plans at once with AVX2: the crossing up to their first stretches and the
    // walk through them in step, lane by lane the scalar walk's operations; a lane that leaves its
    // first stretch is finished alone.
    template <class Out>
    void walk_eight(const glm::vec3& origin, float limit, const EightPlans& plans, Out* out) const;
    // walk_eight of two plans at once with AVX-512, sixteen lanes.
    template <class Out>
    void walk_sixteen(const glm::vec3& origin, float limit, const EightPlans (&plans)[2], Out* out) const;
#endif
    // The cell's chunk through the one-chunk cache; null where it is not loaded.
    const voxel_core::Chunk* chunk_of(glm::ivec3 cell);
    // Copies the loaded chunks' solid masks into one grid over the chunks holding solids, once.
    void build_solid_grid();
    // The base height and the tall columns' boxes from each column's highest solid cell (x fastest).
    void build_heights(const std::vector<std::int16_t>& tops);

    const game::mirror::ClientWorld* world_;
    // The solid cells, inclusive; none without solids. A ray leaving it heading away is done.
    std::optional<std::pair<glm::ivec3, glm::ivec3>> solid_box_;
    // One bit per cell over whole chunks from grid_lo_ (a chunk corner): x in rows of
    // grid_size_.x, then z, then y, so a chunk's mask word is one word of the grid.
    std::vector<std::uint32_t> grid_;
    glm::ivec3 grid_lo_{0}, grid_size_{0};
    // Each column's clear height, the height a ray stays at or above over it to be sure to meet
    // nothing in it or beside it: the highest solid cell of it and its eight neighbours, a cell
    // and a margin above it. The height most columns with solids share (the ground's), and up to
    // TALL boxes of columns (x, z; `lo` in, `hi` out) holding every column whose height is above
    // it, each with the highest of its columns': a ray above the base height outside the boxes,
    // and above a box's height over it, meets nothing.
    float base_clear_ = 0.0f;
    std::array<TallBox, TALL> tall_{};
    std::size_t talls_ = 0;
    std::array<Region, REGIONS> wanted_{};
    std::size_t wanted_count_ = 0;
    bool grid_built_ = false;
    bool valid_ = false;
    glm::ivec3 last_{0};
    const voxel_core::Chunk* chunk_ = nullptr;
};

// The view rays (`view_ray`, bit for bit) of the pixels x = 0, 2, 4, ... of row y, into `out`
// (resized), worked out for the whole row at once.
void even_pixel_rays(const FireCheckContext& ctx, std::uint32_t y, std::vector<glm::vec3>& out);

// The mean linear luma of the listed pixels of an RGBA buffer; the list is not empty.
double mean_linear_luma(std::span<const std::uint8_t> pixels, std::span<const std::uint64_t> indices);

// Under each of the fixture's ash drop cells, the first solid cell of the five below it when it
// is grass; equal neighbours of the list merged. None without a grass kind.
std::vector<glm::ivec3> ash_ground_cells(const game::mirror::ClientWorld& world, std::optional<voxel_core::BlockId> grass);

// Whether the fixture put fire in the 3 x 3 x 3 cube around the cell.
bool fixture_fire_near(glm::ivec3 cell);

// The sampled pixels (every second row and column), each in the first group its face belongs to.
struct CharSampleLists {
    std::vector<std::uint64_t> charred, unburnt, ash, grass;
    std::vector<BlockRayHit> charred_hits;  // the walk's hit of each charred pixel, in its order
    std::vector<glm::vec3> charred_rays;    // and its view ray (view_ray's bits)
};
// `rows` walks a row's rays together, turns away tops far from the ash before measuring, looks a
// block up once for a run of pixels on it and asks the fixture about a block once while it is
// met often; `one_by_one` walks each ray alone, measures every top, looks up every pixel's block
// and asks the fixture about each: the same lists.
enum class CharRayPath : std::uint8_t { rows, one_by_one };
CharSampleLists char_sample_lists(const FireCheckContext& ctx, std::span<const glm::ivec3> ash_cells,
                                  std::optional<voxel_core::BlockId> grass, CharRayPath path = CharRayPath::rows);

bool owns_char_scene(std::string_view scene);
void char_and_ash_checks(const FireCheckContext& ctx, CheckSink& sink);

}  // namespace client::scene_harness
