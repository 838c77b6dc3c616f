/*
 * Keeps a bounded list of lit TNT blocks near the listener. A frame starts with rescan_fuses,
 * which clears the record of scanned chunks and, when the listener has entered another chunk,
 * scans the cube of chunks around it; chunk events then rescan or drop single chunks. A scan first
 * removes the chunk's old entries and then adds what it finds through add_fuse. When the list is
 * full, add_fuse works on a heap in Fuses, and the scan must copy it back before it ends.
 */
#include "client/sound/source_fuses.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "client/sound/plugin.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/chunk.hpp"

namespace client::sound::sources {

namespace {

using voxel_core::CHUNK_SIZE;


float squared_distance(const voxel_core::BlockPos& p, const Vec3& l) {
    const float dx = static_cast<float>(p.x) + 0.5F - l[0];
    const float dy = static_cast<float>(p.y) + 0.5F - l[1];
    const float dz = static_cast<float>(p.z) + 0.5F - l[2];
    return dx * dx + dy * dy + dz * dz;
}

// Arrays compare element by element, so distance decides first and the coordinates break ties. The
// front of a max-heap of these is the farthest fuse.
std::array<std::int64_t, 4> heap_entry(const voxel_core::BlockPos& p, float d2) {
    // A non-negative float orders as its bits.
    return {static_cast<std::int64_t>(std::bit_cast<std::uint32_t>(d2)), p.x, p.y, p.z};
}

// Floor, not truncation, keeps negative positions in the right chunk: -0.5 belongs to chunk -1,
// while a plain cast would give 0.
voxel_core::ChunkPos chunk_of(const Vec3& l) {
    return {static_cast<std::int32_t>(std::floor(l[0] / CHUNK_SIZE)), static_cast<std::int32_t>(std::floor(l[1] / CHUNK_SIZE)),
            static_cast<std::int32_t>(std::floor(l[2] / CHUNK_SIZE))};
}

double box_distance(const voxel_core::ChunkPos& c, const Vec3& l) {
    double sum = 0.0;
    const std::array<std::int32_t, 3> lo{voxel_core::chunk_origin(c.x), voxel_core::chunk_origin(c.y), voxel_core::chunk_origin(c.z)};
    for (std::size_t i = 0; i < 3; ++i) {
        const double v = l[i];
        // Zero on an axis where the listener is within the chunk's extent. A listener 3 m outside
        // along x and 4 m along z is 5 m away.
        const double d = v - std::clamp(v, static_cast<double>(lo[i]), static_cast<double>(lo[i]) + CHUNK_SIZE);
        sum += d * d;
    }
    return std::sqrt(sum);
}

}  // namespace

// Doesn't look for duplicates, so a chunk's old fuses have to be dropped before its cells are
// added again.
void add_fuse(Fuses& f, const voxel_core::BlockPos& p, const Vec3& listener) {
    const float d2 = squared_distance(p, listener);
    // Written as a negation so that a NaN distance is refused as well.
    if (!(d2 <= FUSE_RANGE_M * FUSE_RANGE_M)) return;
    if (f.lit.size() < FUSES_MAX) {
        f.lit.push_back(p);
        return;
    }
    // The heap is built from the full list on the first overflow. From then on the list is left
    // alone and only the heap changes, until scan_chunk_fuses copies it back.
    if (f.nearest.empty()) {
        for (const auto& q : f.lit) f.nearest.push_back(heap_entry(q, squared_distance(q, listener)));
        std::make_heap(f.nearest.begin(), f.nearest.end());
    }
    const auto entry = heap_entry(p, d2);
    // Only distance is compared, so at equal distance the fuse already held stays. With the
    // farthest at 80 m (6400), a new one at 50 m (2500) takes its place.
    if (entry[0] < f.nearest.front()[0]) {
        // pop_heap moves the farthest entry to the back, where it is overwritten, and push_heap
        // restores the order.
        std::pop_heap(f.nearest.begin(), f.nearest.end());
        f.nearest.back() = entry;
        std::push_heap(f.nearest.begin(), f.nearest.end());
    }
}

void drop_chunk_fuses(Fuses& f, const voxel_core::ChunkPos& c) {
    std::erase_if(f.lit, [&](const game::protocol::BlockPos& p) { return voxel_core::chunk_pos_of({p.x, p.y, p.z}) == c; });
}

void scan_chunk_fuses(Fuses& f, const game::mirror::ClientWorld& world, const voxel_core::ChunkPos& c, const Vec3& listener) {
    // A chunk is scanned once a frame even if several events name it. Once the record is full, a
    // chunk may be scanned again, which costs time but adds no duplicates because of the drop
    // below.
    if (std::find(f.scanned.begin(), f.scanned.end(), c) != f.scanned.end()) return;
    if (f.scanned.size() < SCANNED_MAX) f.scanned.push_back(c);
    // Comes before the lookup and the range test, so a chunk that is gone or too far away loses
    // its fuses too.
    drop_chunk_fuses(f, c);
    const auto it = world.chunks.find(c);
    if (it != world.chunks.end() && it->second && box_distance(c, listener) <= FUSE_RANGE_M) {
        const voxel_core::Chunk& chunk = *it->second;
        const auto& palette = chunk.palette();
        const auto entry = std::find(palette.begin(), palette.end(), voxel_core::blocks::TNT_LIT);
        // Without lit TNT in the palette no cell can hold it, which spares most chunks the walk
        // over their cells.
        if (entry != palette.end()) {
            const auto index = static_cast<std::uint64_t>(entry - palette.begin());
            const auto fuse_at = [&](std::uint32_t i) {
                add_fuse(f, voxel_core::block_pos_of(c, voxel_core::local_pos_of_cell(i)), listener);
            };
            const std::uint8_t bits = chunk.bits();
            // Zero bits per cell means the whole chunk is one block, so every cell is a fuse.
            if (bits == 0) {
                for (std::uint32_t i = 0; i < voxel_core::CHUNK_CELLS; ++i) fuse_at(i);
            } else {
                // Entries don't cross word borders. With 4 bits a word holds 16 cells and the mask
                // is 15, so entry 3 of word 2 is cell 2 * 16 + 3 = 35.
                const std::uint32_t per_word = 64U / bits;
                const std::uint64_t mask = (1ULL << bits) - 1;
                const auto& words = chunk.words();
                for (std::size_t w = 0; w < words.size(); ++w) {
                    const std::uint64_t word = words[w];
                    for (std::uint32_t k = 0; k < per_word; ++k) {
                        if (((word >> (k * bits)) & mask) == index) fuse_at(static_cast<std::uint32_t>(w) * per_word + k);
                    }
                }
            }
        }
    }
    // The heap has entries only if the list overflowed during this scan. It must be emptied again,
    // or the next overflow would start from old distances.
    if (!f.nearest.empty()) {
        f.lit.clear();
        for (const auto& e : f.nearest) {
            f.lit.push_back({static_cast<std::int32_t>(e[1]), static_cast<std::int32_t>(e[2]), static_cast<std::int32_t>(e[3])});
        }
        f.nearest.clear();
    }
}

void rescan_fuses(Fuses& f, const game::mirror::ClientWorld* world, const Vec3& listener) {
    f.scanned.clear();
    // Returns before the listener's chunk is stored, so the full scan still happens once a world
    // exists.
    if (world == nullptr) return;
    const voxel_core::ChunkPos here = chunk_of(listener);
    if (f.listener_chunk == here) return;
    f.listener_chunk = here;
    for (std::int32_t dx = -1; dx <= 1; ++dx)
        for (std::int32_t dy = -1; dy <= 1; ++dy)
            for (std::int32_t dz = -1; dz <= 1; ++dz) scan_chunk_fuses(f, *world, {here.x + dx, here.y + dy, here.z + dz}, listener);
}

// A change rescans the whole chunk, so fuses that burnt down or were removed vanish along with the
// drop. The world must already hold the chunk's new state.
void fuse_chunk_event(Fuses& f, const game::mirror::ClientWorld* world, const game::mirror::ChunkEvent& e, const Vec3& listener) {
    switch (e.kind) {
        case game::mirror::ChunkEventKind::Loaded:
        case game::mirror::ChunkEventKind::Changed:
            if (world != nullptr) scan_chunk_fuses(f, *world, e.pos, listener);
            break;
        case game::mirror::ChunkEventKind::Unloaded: drop_chunk_fuses(f, e.pos); break;
        default: break;
    }
}

void track_fuses(Fuses& f, const game::mirror::ClientWorld* world, std::span<const game::mirror::ChunkEvent> events,
                 const Vec3& listener) {
    rescan_fuses(f, world, listener);
    for (const game::mirror::ChunkEvent& e : events) fuse_chunk_event(f, world, e, listener);
}

namespace {

void track_fuses_system(engine::World& w) {
    Fuses& f = w.resource_mut<Fuses>();
    const auto* world = w.get_resource<game::mirror::ClientWorld>();
    const Vec3 listener = w.resource<Listener>().position;
    // Same order as track_fuses: the rescan clears the record first, and events for chunks it has
    // just scanned then cost almost nothing.
    rescan_fuses(f, world, listener);
    for (const game::mirror::ChunkEvent& e : w.read<game::mirror::ChunkEvent>()) fuse_chunk_event(f, world, e, listener);
}

}  // namespace

void fuse_block(engine::App& app) {
    app.add_message<game::mirror::ChunkEvent>();
    if (!app.world().has_resource<Fuses>()) app.insert_resource(Fuses{});
    // The order lets the rescan use this frame's listener position and gives the fuse loops this
    // frame's list.
    app.add_systems(engine::Update, engine::system("client::sound::track_fuses", track_fuses_system)
                                        .after("client::sound::follow_listener")
                                        .before("client::sound::play_fuse_loops")
                                        .in_set(SOUND_SOURCES));
}

}  // namespace client::sound::sources
