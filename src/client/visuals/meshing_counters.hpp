#pragma once
// What the chunk meshing shows of itself to the read-outs above it.
#include <cstddef>

namespace client::visuals {

// Resource, kept by the chunk render feature: chunks with a mesh, and meshing jobs in flight.
struct MeshingCounters {
    std::size_t rendered = 0;
    std::size_t meshing = 0;
    friend bool operator==(const MeshingCounters&, const MeshingCounters&) = default;
};

}  // namespace client::visuals
