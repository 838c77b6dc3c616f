#pragma once
// Cave mouths of terrain-v5: steep dry slopes where a cave passes near the lower ground beside
// them get a raised cave ceiling, so the cave opens into the hillside.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "voxel_core/worldgen/plan.hpp"
#include "voxel_core/worldgen/v4.hpp"

namespace voxel_core::worldgen::v5 {

struct ProbeColumn {
    std::int16_t top = 0;
    std::uint8_t biome = 0;
};
// Top and biome of a column outside the plan's chunk column (the planner's water-shaped column).
using OutsideColumnFn = std::function<ProbeColumn(std::int32_t x, std::int32_t z)>;

// Column tops and wet flags from two columns outside the chunk column inward, memoised.
class MouthProbe {
public:
    MouthProbe(const ColumnPlan& plan, const PlanWaterContext* water, OutsideColumnFn outside);

    struct Entry {
        std::int16_t top = 0;
        bool wet = false;
    };
    // World column within two columns of the chunk column.
    Entry probe(std::int32_t x, std::int32_t z);
    std::uint32_t computed() const { return computed_; }

private:
    const ColumnPlan& plan_;
    const PlanWaterContext* water_;
    OutsideColumnFn outside_;
    std::array<std::optional<Entry>, 36 * 36> memo_{};
    std::uint32_t computed_ = 0;
};

// Candidate columns: bit x of word z.
std::array<std::uint32_t, 32> mouth_candidates(std::uint64_t seed, std::int32_t cx, std::int32_t cz);

// The cave rule of the planned generators at one block, without ceiling, depth bias or pillars.
bool cave_rule_carves(std::uint64_t seed, std::int32_t x, std::int32_t y, std::int32_t z);

// Marks the mouth columns in the plan's `mouths` and raises their cave ceilings.
void find_cave_mouths(ColumnPlan& plan, MouthProbe& probe);

}  // namespace voxel_core::worldgen::v5
