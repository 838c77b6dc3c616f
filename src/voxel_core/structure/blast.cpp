/*
 * Works out which blocks an explosion breaks, ignites or sets on fire, and leaves applying the
 * result to the caller. The rays are computed once as runs of samples per cell; compute_blast()
 * splits them into jobs, each of which reads the world and fills its own slot, then merges the
 * slots and drops cells hit more than once. The variation comes from hashes of the seeds, the
 * tick, positions and ray numbers, so the result does not depend on the order in which the jobs
 * run. The runner must have finished all jobs when it returns, since the slots are read straight
 * after.
 */
#include "voxel_core/structure/blast.hpp"

#include <algorithm>
#include <cmath>

#include "base/hash.hpp"
#include "base/numeric.hpp"
#include "voxel_core/blocks.hpp"

namespace voxel_core::structure {

namespace {

// Samples reach at most 80 * 0.3 = 24 cells from the centre, so each hit falls inside this span.
constexpr std::int32_t HIT_REACH = 28;
constexpr std::int32_t HIT_SPAN = 2 * HIT_REACH + 1;
// Enough for the strongest ray: energy 14 * 1.3 = 18.2 at 0.225 or more per sample lasts 81
// samples at most.
constexpr std::uint32_t RAY_SAMPLES = 81;
constexpr float SAMPLE_STEP = 0.3f;
constexpr float SAMPLE_COST = 0.225f;
// More than the 18.2 energy a ray can start with, so one sample of water ends it.
constexpr float WATER_COST = 30.090002f;
constexpr std::uint32_t WATER_MASS = 2048;
constexpr std::uint64_t FIRE_WORD = 0x46495245ULL;

RayTable build_table() {
    RayTable t;
    std::size_t ray = 0;
    for (int z = 0; z < 16; ++z)
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                // Only the outer cells of the 16-wide cube give a direction, which makes 16^3 -
                // 14^3 = 1352 rays.
                const bool boundary = x == 0 || x == 15 || y == 0 || y == 15 || z == 0 || z == 15;
                if (!boundary) continue;
                // Maps 0 to 15 onto -1 to 1. On the boundary at least one component is 1 or -1, so
                // the length is never zero.
                float d[3] = {static_cast<float>(x) * 2.0f / 15.0f - 1.0f, static_cast<float>(y) * 2.0f / 15.0f - 1.0f,
                              static_cast<float>(z) * 2.0f / 15.0f - 1.0f};
                const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
                for (float& c : d) c /= len;
                std::optional<RaySegment> open;
                for (std::uint32_t s = 0; s < RAY_SAMPLES; ++s) {
                    const float dist = SAMPLE_STEP * static_cast<float>(s);
                    const auto cell = [&](int axis) {
                        // Adding a half before the floor rounds to the nearest cell, as if the ray
                        // left from the middle of the centre block.
                        return static_cast<std::int8_t>(std::floor(0.5f + d[axis] * dist));
                    };
                    const RaySegment seg{cell(0), cell(1), cell(2), static_cast<std::uint8_t>(s), 1};
                    // Samples in a row that fall in the same cell form one segment, so the cell
                    // has to be looked up once per ray and not once per sample.
                    if (open && open->dx == seg.dx && open->dy == seg.dy && open->dz == seg.dz) {
                        ++open->count;
                        continue;
                    }
                    if (open) t.segments.push_back(*open);
                    open = seg;
                }
                t.segments.push_back(*open);
                // Holds one past the ray's last segment; the next ray begins there.
                t.ends[ray++] = static_cast<std::uint32_t>(t.segments.size());
            }
    return t;
}

bool flammable(BlockId b) {
    return b == blocks::PLANKS || b == blocks::LOG || b == blocks::LEAVES || b == blocks::TNT ||
           b == blocks::LEAVES_DRY || b == blocks::BIRCH_LOG;
}

float sample_cost(const BlastWorld& world, BlockPos p) {
    const std::optional<BlockId> id = world.loaded_block_at(p);
    // An id outside the known kinds must be caught before its definition is looked up. It costs as
    // much as a solid block of hardness 0.
    if (id && *id >= BLOCK_KIND_COUNT) return SAMPLE_COST + 0.09f;
    // A hardness of 2 costs 0.225 + 0.3 * 2.3 = 0.915 per sample.
    if (id && block_is_solid(*id)) return SAMPLE_COST + 0.3f * (block_def(*id)->hardness + 0.3f);
    if (id && world.fluid_mass_at(p) >= WATER_MASS) return SAMPLE_COST + WATER_COST;
    return SAMPLE_COST;
}

std::uint64_t cell_word(BlockPos p) {
    // The cast to 32 bits first keeps a negative x from spreading its sign into the half that
    // holds y. Callers mix in z separately.
    return std::uint64_t{static_cast<std::uint32_t>(p.x)} | (std::uint64_t{static_cast<std::uint32_t>(p.y)} << 32);
}

// A cube of 57^3 flags around the centre, used to drop repeated hits and to ask whether a
// neighbour was hit.
class HitBits {
public:
    explicit HitBits(BlockPos centre) : centre_(centre), bits_(HIT_SPAN * HIT_SPAN * HIT_SPAN, false) {}
    std::optional<std::size_t> index(BlockPos p) const {
        // Widened before subtracting, so positions far from the centre cannot overflow.
        const std::int64_t dx = std::int64_t{p.x} - centre_.x + HIT_REACH;
        const std::int64_t dy = std::int64_t{p.y} - centre_.y + HIT_REACH;
        const std::int64_t dz = std::int64_t{p.z} - centre_.z + HIT_REACH;
        if (dx < 0 || dy < 0 || dz < 0 || dx >= HIT_SPAN || dy >= HIT_SPAN || dz >= HIT_SPAN) return std::nullopt;
        return static_cast<std::size_t>(dx + HIT_SPAN * (dy + HIT_SPAN * dz));
    }
    bool test(BlockPos p) const {
        const auto i = index(p);
        return i && bits_[*i];
    }
    // True only the first time a cell inside the cube is set, which is how repeated hits are
    // filtered.
    bool set(BlockPos p) {
        const auto i = index(p);
        if (!i || bits_[*i]) return false;
        bits_[*i] = true;
        return true;
    }

private:
    BlockPos centre_;
    std::vector<bool> bits_;
};

std::uint32_t hit_key(BlockPos centre, BlockPos p) {
    const ChunkPos c = chunk_pos_of(centre);
    const ChunkPos k = chunk_pos_of(p);
    // Rays reach less than a chunk's width, so each chunk offset is -1 to 1 and the group 0 to 26,
    // with 13 for the centre's own chunk. Offset (1, 0, -1) gives 9 - 1 + 13 = 21.
    const std::int32_t group = 9 * (k.x - c.x) + 3 * (k.y - c.y) + (k.z - c.z) + 13;
    const LocalPos l = local_pos_of(p);
    return static_cast<std::uint32_t>(group) * CHUNK_CELLS + cell_index(l);
}

}  // namespace

const RayTable& blast_ray_table() {
    // Built on first use; the language makes this initialisation safe when several jobs get here
    // at once.
    static const RayTable table = build_table();
    return table;
}

std::uint64_t mix64(std::uint64_t v) { return base::splitmix64(v); }

void cast_blast_rays(const BlastWorld& world, BlockPos centre, float strength, std::uint32_t max_samples,
                     std::uint64_t seed, std::size_t slot, BlastSlot& out) {
    out.hits.clear();
    out.reaches.clear();
    out.samples = 0;
    const RayTable& table = blast_ray_table();
    // Each slot ends where the next begins, so all rays are covered once even when they do not
    // divide evenly.
    const std::size_t first_ray = slot * BLAST_RAYS / BLAST_JOBS;
    const std::size_t end_ray = (slot + 1) * BLAST_RAYS / BLAST_JOBS;
    const std::uint64_t base_hash = mix64(seed ^ cell_word(centre));
    for (std::size_t ray = first_ray; ray < end_ray; ++ray) {
        const std::uint64_t h = mix64(base_hash ^ ((std::uint64_t{ray} << 32) | static_cast<std::uint32_t>(centre.z)));
        // The top 24 bits fit a float exactly and give a value from 0 up to but not including 1,
        // so strength 7 starts with an energy between 4.9 and 9.1.
        const float u = static_cast<float>(h >> 40) * 0x1p-24f;
        float energy = strength * (0.7f + 0.6f * u);
        float reach = 0.0f;
        const std::uint32_t begin = ray == 0 ? 0 : table.ends[ray - 1];
        for (std::uint32_t s = begin; s < table.ends[ray]; ++s) {
            const RaySegment& seg = table.segments[s];
            if (seg.first >= max_samples) break;
            const BlockPos cell{centre.x + seg.dx, centre.y + seg.dy, centre.z + seg.dz};
            const float cost = sample_cost(world, cell);
            // Cuts a run at the sample limit: a run of 4 starting at sample 79 with a limit of 81
            // counts 2.
            const std::uint32_t m = std::min<std::uint32_t>(max_samples - seg.first, seg.count);
            if (m == 0) continue;
            energy -= cost;
            ++out.samples;
            // A ray that is spent on the first sample in a cell does not hit that cell. If it runs
            // out on a later sample, the cell still counts and the ray stops after it.
            if (energy <= 0.0f) break;
            for (std::uint32_t k = 1; k < m && energy > 0.0f; ++k) {
                energy -= cost;
                ++out.samples;
            }
            const BlockId id = world.loaded_block_at(cell).value_or(blocks::AIR);
            if (id != blocks::AIR && id != blocks::FIRE) {
                out.hits.push_back(cell);
                reach = std::sqrt(static_cast<float>(seg.dx * seg.dx + seg.dy * seg.dy + seg.dz * seg.dz));
            }
            if (energy <= 0.0f) break;
        }
        // Stored for rays without a hit as well, as 0, so that the merged list stays indexed by
        // ray.
        out.reaches.push_back(reach);
    }
}

BlastOutcome compute_blast(const BlastWorld& world, BlockPos centre, std::uint32_t count, std::uint64_t world_seed,
                           std::uint64_t now, const JobRunner& run) {
    const float radius = std::min(7.0f * static_cast<float>(count), 14.0f);
    const float strength = radius;
    // 1.3 is the upper bound of the random factor. One charge gives 7 * 1.3 / 0.225 = 40.4, so 41
    // samples.
    const auto max_samples = static_cast<std::uint32_t>(std::ceil(strength * 1.3f / 0.225f));
    const std::uint64_t seed = mix64(now ^ world_seed);
    std::array<BlastSlot, BLAST_JOBS> slots;
    run(BLAST_JOBS, [&](std::size_t k) { cast_blast_rays(world, centre, strength, max_samples, seed, k, slots[k]); });

    BlastOutcome out;
    HitBits bits(centre);
    std::vector<std::pair<std::uint32_t, BlockPos>> hits;
    for (const BlastSlot& slot : slots) {
        out.ray_reach.insert(out.ray_reach.end(), slot.reaches.begin(), slot.reaches.end());
        out.samples += slot.samples;
        for (const BlockPos& c : slot.hits)
            if (bits.set(c)) hits.emplace_back(hit_key(centre, c), c);
    }
    // Keys are distinct after the filtering, so this order is the same whichever ray hit a cell
    // first.
    std::sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const auto block = [&](BlockPos p) { return world.loaded_block_at(p).value_or(blocks::AIR); };
    for (const auto& [key, c] : hits) {
        const BlockId id = block(c);
        if (id == blocks::TNT || id == blocks::TNT_LIT) {
            out.ignites.push_back(c);
            if (id == blocks::TNT) out.met_unlit_tnt = true;
            continue;
        }
        out.breaks.push_back(c);
        const BlockPos below{c.x, c.y - 1, c.z};
        const BlockId under = block(below);
        if (!block_is_solid(under)) continue;
        // Fire needs a floor that stays. A block below that was hit will be gone, except TNT,
        // which is ignited and not broken.
        if (bits.test(below) && under != blocks::TNT && under != blocks::TNT_LIT) continue;
        const std::uint64_t h =
            mix64(mix64(seed ^ cell_word(c)) ^ ((FIRE_WORD << 32) | static_cast<std::uint32_t>(c.z)));
        // About one candidate in three burns, decided by the cell and seed alone.
        if (h % 3 != 0) continue;
        for (const auto& s : FACE_STEPS) {
            const BlockPos n{c.x + s[0], c.y + s[1], c.z + s[2]};
            // A neighbour that was hit does not count as fuel.
            if (bits.test(n)) continue;
            if (flammable(block(n))) {
                out.fires.push_back(c);
                break;
            }
        }
    }
    return out;
}

}  // namespace voxel_core::structure
