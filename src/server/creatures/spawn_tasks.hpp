#pragma once
// Spawn candidates per 128-block cell, computed once on the async compute pool and kept for
// the materialisation pass.
#include <cstdint>
#include <map>
#include <optional>
#include <variant>
#include <vector>

#include "engine/tasks.hpp"
#include "engine/world.hpp"
#include "life/spawn_cells.hpp"

namespace server::creatures {

inline constexpr std::size_t CELL_MAP_TRIM_ABOVE = 4096;
inline constexpr std::size_t CELL_MAP_TRIM_TO = 3584;

// None when the computation failed; the cell is then computed again when next touched.
using CellTask = engine::Task<std::optional<std::vector<life::SpawnCandidate>>>;

struct SpawnCells {
    struct Entry {
        std::uint64_t last_use = 0;
        std::variant<CellTask, std::vector<life::SpawnCandidate>> state;
    };
    std::vector<life::SpawnCell> pending;
    std::vector<life::SpawnCell> ready;
    std::map<life::SpawnCell, Entry> cells;
    std::uint64_t use_counter = 0;
    bool started = false;
    bool immediate = false;

    const std::vector<life::SpawnCandidate>* candidates(life::SpawnCell cell) const;
};

void spawn_cells_system(engine::World& world);

}  // namespace server::creatures
