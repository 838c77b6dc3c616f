/*
 * Decides whether a chunk's water and blocks still match what the world generator makes, in two
 * independent parts. The water part turns each chunk into one signed mass difference, or none when
 * a cell is too far off, and then judges the differences of a whole request together. The block
 * part keeps its results in `SeaBlockChecks` between calls: a call starts the missing checks, and
 * a later call with the same revision and chunk collects them. Waiting is expressed as a
 * `RevertNotYet` holding the retry time, and an empty optional means the step passed.
 */
#include "server/fluids/bodies/revert.hpp"

#include <chrono>
#include <cmath>
#include <cstdlib>

#include "voxel_core/worldgen/worldgen.hpp"

namespace server::fluids {

namespace {

// The first check taken replaces the "none yet"; a time that is not a number never replaces one.
void keep_longest(float& held, float next) {
    // With `held` at 3 ms, a `next` of 5 replaces it, while 2 or NaN leaves it, since a comparison
    // with NaN is false.
    if (std::isnan(held) || next > held) held = next;
}

}  // namespace

std::optional<std::int64_t> chunk_generated_mass_delta(std::int32_t cy, std::span<const std::uint16_t> masses,
                                                       const voxel_core::fluid::SolidMask& solid,
                                                       const voxel_core::worldgen::GeneratedWater* record,
                                                       const voxel_core::worldgen::WaterTable* table) {
    voxel_core::fluid::fluid_check(masses.size() == voxel_core::CHUNK_CELLS, "a chunk's masses");
    std::int64_t sum = 0;
    for (std::uint32_t cell = 0; cell < voxel_core::CHUNK_CELLS; ++cell) {
        // A wall cell, or a chunk without both record and table, is expected to hold 0, so mass
        // found there counts in full as a difference.
        std::int64_t expected = 0;
        if (record != nullptr && table != nullptr && !solid.wall(cell)) {
            const auto l = voxel_core::local_pos_of_cell(cell);
            // The masses are in fluid cell order but the generator takes the packed index, so the
            // cell goes through its local position.
            const std::uint32_t packed = voxel_core::cell_index(l);
            const auto g = voxel_core::worldgen::generated_water_cell(*record, *table, cy, packed);
            expected = g.water ? g.mass : 0;
        }
        const std::int64_t diff = static_cast<std::int64_t>(masses[cell]) - expected;
        // A cell 150 off still passes and one 151 off fails the chunk, whatever the other cells
        // hold.
        if (std::llabs(diff) > REVERT_CELL_TOLERANCE) return std::nullopt;
        // Signed, so a cell 100 over and a cell 100 under cancel out.
        sum += diff;
    }
    return sum;
}

std::optional<RevertNotYet> revert_water_outcome(std::span<const std::optional<std::int64_t>> deltas, std::uint64_t now) {
    const RevertNotYet differs{now + REVERT_RETRY, STAGE_BUSY, REASON_WATER_DIFFERS};
    std::int64_t sum = 0;
    for (const auto& d : deltas) {
        if (!d) return differs;
        sum += *d;
    }
    // The limit itself fails: chunks at +5000 and +3245 reach 8245 and must wait, while +5000 and
    // -3245 pass with 1755.
    if (std::llabs(sum) >= REVERT_SUM_LIMIT) return differs;
    return std::nullopt;
}

std::optional<RevertNotYet> revert_block_checks(SeaBlockChecks& checks, std::span<const BlockCheckKey> keys,
                                                std::uint64_t now, const BlockCheckStarter& start) {
    bool differs = false;
    bool pending = false;
    for (const BlockCheckKey& k : keys) {
        if (k.revision == 0) continue;
        auto it = checks.block_checks.find(k.key);
        // A held check answers for one edit revision of one chunk object; the pointers are
        // compared, not the blocks. After an edit or a reload as a new object the entry is stale
        // and a new check replaces it.
        const bool counts = it != checks.block_checks.end() && it->second.revision == k.revision &&
                            it->second.chunk == k.blocks;
        if (counts) {
            BlockCheck& check = it->second;
            if (check.task && check.task->is_finished()) {
                const auto result = check.task->poll();
                // The result is collected once; from then on the stored state answers each retry
                // without generating the chunk again.
                check.task.reset();
                check.state = result->equal ? BlockCheckState::Equal : BlockCheckState::Differs;
                keep_longest(checks.longest_check, result->millis);
            }
        } else {
            BlockCheck check;
            check.chunk = k.blocks;
            check.revision = k.revision;
            BlockCheckStart started = start(k.key, k.blocks);
            if (auto* task = std::get_if<engine::Task<BlockCheckResult>>(&started)) {
                check.task.emplace(std::move(*task));
                // A check started in the background is not polled in this call, so its request
                // waits for at least one retry even if the task ends at once.
                check.state = BlockCheckState::Pending;
            } else {
                const BlockCheckResult& done = std::get<BlockCheckResult>(started);
                check.state = done.equal ? BlockCheckState::Equal : BlockCheckState::Differs;
                keep_longest(checks.longest_check, done.millis);
            }
            it = checks.block_checks.insert_or_assign(k.key, std::move(check)).first;
            ++checks.checks_started;
        }
        // The loop goes on after a difference, so the checks of all edited chunks are started or
        // collected in the same call.
        if (it->second.state == BlockCheckState::Differs) differs = true;
        if (it->second.state == BlockCheckState::Pending) pending = true;
    }
    // A difference outranks a running check: it waits 256 instead of 8, since only another edit or
    // chunk object can change that answer.
    if (differs) return RevertNotYet{now + REVERT_RETRY, STAGE_BLOCKS_DIFFER, 0};
    if (pending) return RevertNotYet{now + REVERT_CHECK_RETRY, STAGE_CHECKS_RUNNING, 0};
    return std::nullopt;
}

BlockCheckResult check_chunk_blocks(std::uint64_t seed, voxel_core::worldgen::WorldgenKind kind, ChunkPos key,
                                    const voxel_core::Chunk& chunk) {
    const auto start = std::chrono::steady_clock::now();
    const auto fresh = voxel_core::worldgen::generate_chunk_blocks(seed, kind, key.x, key.y, key.z);
    bool equal = true;
    // Stops at the first block that differs; the time returned covers the generation as well as
    // the comparison.
    for (std::uint32_t cell = 0; cell < voxel_core::CHUNK_CELLS && equal; ++cell) {
        const auto l = voxel_core::local_pos_of_cell(cell);
        equal = fresh.at(l.x, l.y, l.z) == chunk.block_at(cell);
    }
    const std::chrono::duration<float, std::milli> took = std::chrono::steady_clock::now() - start;
    return {equal, took.count()};
}

}  // namespace server::fluids
