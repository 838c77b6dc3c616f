/*
 * Keeps one total, `sea_base`, beside a credit record for each chunk, so that a leaving chunk
 * gives back what was booked for it. Credits and debits change both; setting a chunk aside moves
 * its record to `credit_away`, and restoring it credits it again.
 */
#include "server/fluids/bodies/sea_account.hpp"

#include <algorithm>
#include <limits>
#include <string_view>
#include <utility>

#include "engine/log.hpp"

namespace server::fluids {

namespace {

constexpr std::string_view TARGET = "server::fluids::sea";

}  // namespace

void sea_base_credit(WaterBodies& b, std::uint64_t mass) {
    // Compared by subtraction because the sum itself could wrap: at 5 below the maximum, a credit
    // of 10 is caught here.
    if (b.sea_base > std::numeric_limits<std::uint64_t>::max() - mass) {
        engine::log::error(TARGET, "sea_base overflow: {} + {}", b.sea_base, mass);
        b.sea_base = std::numeric_limits<std::uint64_t>::max();
        ++b.sea_base_faults;
        return;
    }
    b.sea_base += mass;
}

void sea_base_debit(WaterBodies& b, std::uint64_t mass, const char* what, voxel_core::BlockPos at) {
    if (b.sea_base >= mass) {
        b.sea_base -= mass;
        return;
    }
    engine::log::error(TARGET, "sea_base {} below the {} {} at ({}, {}, {})", b.sea_base, what, mass, at.x, at.y, at.z);
    b.sea_base = 0;
    ++b.sea_base_faults;
}

void sea_base_credit_chunk(WaterBodies& b, voxel_core::ChunkPos key, std::uint64_t mass) {
    sea_base_credit(b, mass);
    b.generated_credit[key] += mass;
}

bool sea_base_debit_chunk(WaterBodies& b, voxel_core::ChunkPos key, const char* what) {
    // Done before the lookup, so the lake columns go even when no credit was recorded.
    b.lake_columns.erase(key);
    const auto node = b.generated_credit.extract(key);
    if (node.empty()) return false;
    sea_base_debit(b, node.mapped(), what,
                   voxel_core::BlockPos{voxel_core::chunk_origin(key.x), voxel_core::chunk_origin(key.y),
                                        voxel_core::chunk_origin(key.z)});
    return true;
}

void sea_base_book_cell(WaterBodies& b, voxel_core::ChunkPos key, std::uint64_t mass, bool closed, const char* what,
                        voxel_core::BlockPos at) {
    const auto it = b.generated_credit.find(key);
    if (closed) {
        sea_base_debit(b, mass, what, at);
        // A record smaller than `mass` stops at 0 instead of wrapping. A chunk without a record
        // changes the total alone.
        if (it != b.generated_credit.end()) it->second -= std::min(it->second, mass);
    } else {
        sea_base_credit(b, mass);
        if (it != b.generated_credit.end()) it->second += mass;
    }
}

void sea_base_set_aside_chunk(WaterBodies& b, voxel_core::ChunkPos key, const char* what, std::uint64_t lake) {
    const auto it = b.generated_credit.find(key);
    if (it == b.generated_credit.end()) return;
    // Copied first, because the debit below removes the record and leaves `it` invalid.
    const std::uint64_t credit = it->second;
    (void)sea_base_debit_chunk(b, key, what);
    b.credit_away[key] = {credit, lake};
    b.lake_away += lake;
}

void sea_base_check_saved(WaterBodies& b) {
    // The exchange empties the saved figure, so the comparison is made once.
    const auto saved = std::exchange(b.saved_sea_base, std::nullopt);
    if (saved && *saved != b.sea_base) {
        engine::log::warn("server::fluids", "sea_base {} from the loaded sea chunks, level.json {}", b.sea_base, *saved);
    }
}

bool sea_base_restore_chunk(WaterBodies& b, voxel_core::ChunkPos key) {
    const auto node = b.credit_away.extract(key);
    if (node.empty()) return false;
    sea_base_credit_chunk(b, key, node.mapped().credit);
    // Capped at what is left, so `lake_away` cannot wrap below 0.
    b.lake_away -= std::min(b.lake_away, node.mapped().lake);
    return true;
}

}  // namespace server::fluids
