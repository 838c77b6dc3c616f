/*
 * Produces one chunk for a load task: read from the world folder's region files when it was saved
 * there, else made by the generator. Both ways end in the same ChunkLoad, whose generated flag
 * tells World::insert_chunk whether the water came along or must still be computed. Returned
 * errors and standard exceptions leave as a failed outcome naming the chunk, which
 * World::apply_chunk_load passes on to be retried or given up. Calls share the region cache and
 * otherwise work from their input.
 */
#include "server/world/chunk_load.hpp"

#include <chrono>
#include <exception>

#include <fmt/format.h>

#include "server/world/region_cache.hpp"
#include "server/world/world_services.hpp"
#include "voxel_core/region.hpp"

namespace server::world {

namespace {

using Clock = std::chrono::steady_clock;

std::string chunk_name(ChunkPos p) { return fmt::format("chunk {},{},{}", p.x, p.y, p.z); }

// The chunk as saved in its region file; none when the file or the chunk is not there.
base::Result<std::optional<voxel_core::Chunk>> read_saved_chunk(RegionCache& regions,
                                                                  const std::filesystem::path& world_folder,
                                                                  ChunkPos p) {
    auto region = regions.chunks(voxel_core::region_file_path(world_folder, voxel_core::region_key_of(p)));
    if (!region) return std::unexpected(region.error());
    if (*region != nullptr) {
        for (const voxel_core::RegionChunk& saved : **region) {
            // Copied out rather than moved, since the list belongs to the cache and serves the
            // region's other chunks too.
            if (saved.pos == p) return std::optional<voxel_core::Chunk>(saved.chunk);
        }
    }
    // An empty optional is a success, and the only answer that lets load_chunk go on to generate.
    return std::optional<voxel_core::Chunk>{};
}

ChunkLoad saved_chunk_load(voxel_core::Chunk chunk, const LoadInput& input) {
    const auto start = Clock::now();
    ChunkLoad out;
    out.chunk = std::make_shared<voxel_core::Chunk>(std::move(chunk));
    // The column's data comes from the seed, not from the saved blocks, so edits stored in the
    // chunk don't alter it. The heights go first because the water table is computed from them.
    if (input.want_column) {
        ColumnPart part;
        part.heights = voxel_core::worldgen::chunk_column_heights(input.seed, input.kind, input.pos.x, input.pos.z);
        part.water_table =
            voxel_core::worldgen::generated_water_table(input.seed, input.kind, input.pos.x, input.pos.z, part.heights);
        out.column = std::move(part);
    }
    out.total_ms = std::chrono::duration<float, std::milli>(Clock::now() - start).count();
    return out;
}

LoadOutcome load_chunk(RegionCache* regions, const std::optional<std::filesystem::path>& world_folder,
                       const LoadInput& input) {
    if (world_folder) {
        auto saved = read_saved_chunk(*regions, *world_folder, input.pos);
        // An unreadable region fails the load instead of falling through to the generator, which
        // would put fresh terrain in place of saved edits.
        if (!saved) return std::unexpected(saved.error());
        if (*saved) return saved_chunk_load(std::move(**saved), input);
    }
    return generated_chunk_load(
        chunk_task_body(ChunkTask{input.seed, input.kind, input.pos, input.want_column, input.context}),
        input.want_column);
}

}  // namespace

ChunkLoad generated_chunk_load(voxel_core::worldgen::GeneratedChunk generated, bool with_column) {
    ChunkLoad out;
    out.chunk = std::make_shared<voxel_core::Chunk>(std::move(generated.chunk));
    if (generated.water) {
        out.fluid = voxel_core::worldgen::ChunkWater{std::move(*generated.water), generated.all_sea};
    }
    out.water_kind = generated.all_sea ? 1 : 0;
    // Heights are handed over only when this load was asked for the column; otherwise insert_chunk
    // uses what is cached.
    if (with_column && generated.heights) {
        out.column = ColumnPart{*generated.heights, std::move(generated.water_table)};
    }
    out.payload = std::make_shared<const std::vector<std::uint8_t>>(std::move(generated.payload));
    // Microseconds to milliseconds, with a float divisor to keep the fraction: 2500 becomes 2.5.
    out.total_ms = generated.total_us / 1000.0f;
    out.generate_ms = generated.generate_us / 1000.0f;
    out.generated = 1;
    return out;
}

// The cache exists exactly when a folder is set, which load_chunk relies on when it dereferences
// it. It tests the member, not the moved-from parameter, so world_folder_ must stay declared
// before regions_.
WorldChunkLoader::WorldChunkLoader(std::optional<std::filesystem::path> world_folder)
    : world_folder_(std::move(world_folder)),
      regions_(world_folder_ ? std::make_shared<RegionCache>() : nullptr) {}

LoadOutcome WorldChunkLoader::load(const LoadInput& input) const {
    // A throwing generator must not end the program from a worker thread: the load fails.
    try {
        auto out = load_chunk(regions_.get(), world_folder_, input);
        // The error kind is kept and the position put in front, as in "chunk 3,-1,7: ...".
        if (!out) return base::fail(out.error().kind, chunk_name(input.pos) + ": " + out.error().message);
        return out;
    } catch (const std::exception& e) {
        return base::fail(base::ErrorKind::Internal, chunk_name(input.pos) + ": " + e.what());
    }
}

std::shared_ptr<const ChunkLoader> chunk_loader_for(std::optional<std::filesystem::path> world_folder) {
    return std::make_shared<const WorldChunkLoader>(std::move(world_folder));
}

}  // namespace server::world
