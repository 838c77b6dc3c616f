#pragma once
// Generator invariants: checked in every build; a breach is a generator defect, not an input case.
#include <cstdio>
#include <cstdlib>

namespace voxel_core::worldgen {

[[noreturn]] inline void invariant_broken(const char* wording) {
    std::fprintf(stderr, "worldgen: invariant broken: %s\n", wording);
    std::abort();
}

inline void check_invariant(bool holds, const char* wording) {
    if (!holds) invariant_broken(wording);
}

}  // namespace voxel_core::worldgen
