#pragma once
// A read-only view of the pipeline cache for diagnostics, in a header of its own so that the
// many files that draw with the cache do not pay for it.
#include <cstdint>
#include <string_view>
#include <vector>

#include "renderer/pipeline_cache.hpp"

namespace renderer {

// One pipeline as the cache holds it; the views stay valid until the cache next changes.
struct PipelineListing {
    std::uint32_t id = 0;  // registration position, as PipelineCache::index gives it
    bool compute = false;
    std::string_view label;   // the name it was added under
    std::string_view shader;  // the compute shader, or the fragment shader (empty: none)
    PipelineStatus status = PipelineStatus::NotReady;
    std::string_view error;  // the build log once failed
};

}  // namespace renderer
