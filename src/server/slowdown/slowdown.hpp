#pragma once
// The per-region service counters of the work budgets, copied once per tick and class so the
// slowdown watch can tell which regions run behind.
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "voxel_core/fluid/drr.hpp"

namespace server::slowdown {

inline constexpr std::size_t SLOWDOWN_CLASSES = 7;

struct Slowdown {
    // Per region label: for each work class, (served items, served cost).
    using Row = std::array<std::pair<std::uint64_t, std::uint64_t>, SLOWDOWN_CLASSES>;

    std::array<std::uint64_t, SLOWDOWN_CLASSES> class_stamps{};
    std::vector<Row> rows;

    // Copies class `index`'s served counters out of its budget state; returns whether the
    // state's stamp moved since the last call for that class. With `keep` false an unchanged
    // class is cleared; with `keep` true it keeps what it had.
    bool sync_class(std::size_t index, const voxel_core::fluid::Drr& drr, bool keep);
};

}  // namespace server::slowdown
