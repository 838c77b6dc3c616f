#pragma once
// Debris admission candidates: the order they are taken in (nearer players first, older first)
// and the pruning of candidate groups before each admission pass.
#include <array>
#include <cstdint>
#include <map>
#include <unordered_set>
#include <vector>

#include "voxel_core/chunk.hpp"

namespace server::world {

struct AdmissionCandidate {
    std::uint32_t source_kind = 0;  // 1 a piece of a group, 2 a queued block position
    std::array<std::uint64_t, 2> source{};
    std::int64_t priority = 0;
    std::uint64_t tie_a = 0;
    voxel_core::BlockPos position{};
    std::uint8_t admission_class = 1;
    std::uint64_t tie_b = 0;
    std::array<std::uint64_t, 2> extra{};
    float anchor_factor = 0.0f;
};

// One column of distance weighs as much as 16 ticks of waiting; smaller is admitted sooner.
std::int64_t admission_priority(std::uint32_t distance, std::uint64_t queued_tick, std::uint64_t now);

// Strict order: class, priority, position (x, y, z), tie A, tie B.
bool admission_order(const AdmissionCandidate& a, const AdmissionCandidate& b);

struct PieceEntry {
    std::vector<std::uint64_t> parts;
    std::uint64_t id = 0;
    voxel_core::BlockPos position{};
    std::uint8_t waiting = 0;
};

struct CandidateGroup {
    std::vector<PieceEntry> pieces;
    std::uint64_t value = 0;
    std::uint8_t hold = 0;
};

struct AdmissionSets {
    std::unordered_set<std::uint64_t> pending;
};

struct SettledGroup {
    std::uint64_t first_piece = 0;
    std::uint32_t count = 0;
    std::uint64_t value = 0;
    friend bool operator==(const SettledGroup&, const SettledGroup&) = default;
};

inline constexpr std::size_t SETTLED_LIMIT = 1024;

struct DebrisSettled {
    std::unordered_set<std::uint64_t> settled;
    std::uint64_t settled_groups = 0;
    std::map<voxel_core::BlockPos, SettledGroup> groups;
};

// False when the group leaves the list: no pieces left, or settled (then recorded).
bool admission_lists_prune(AdmissionSets& admission, DebrisSettled& debris, CandidateGroup& group);

}  // namespace server::world
