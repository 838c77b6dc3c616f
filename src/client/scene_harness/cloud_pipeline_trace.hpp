#pragma once
// The style flight's trace of the renderer's pipelines (with TZN_CLOUD_FRAME_TRACE): at the end of
// every render frame, each pipeline whose state changed since it was last logged, then the
// frame's counts, so a frame's look can be told apart from pipelines that were not built yet.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/app.hpp"
#include "renderer/pipeline_listing.hpp"

namespace client::scene_harness {

// 0 queued, 1 creating, 2 ready, 3 error. Our cache builds a pipeline within the prepare step
// that takes it from the queue, so none is ever seen creating.
std::uint8_t pipeline_state_index(renderer::PipelineStatus status);

struct PipelineTraceLine {
    bool warn = false;  // else info
    std::string text;
};

class PipelineTrace {
public:
    // One render frame with the render world's frame count F (one past the app frame that the
    // metadata of the frame drawn records); `waiting` is the cache's queue length.
    std::vector<PipelineTraceLine> frame(std::span<const renderer::PipelineListing> pipelines, std::size_t waiting,
                                         std::uint32_t extracted_frame);

private:
    std::vector<std::uint8_t> logged_;  // by id: 0 never seen, else the state index last logged + 1
};

// Logs the trace at the end of every frame of whichever renderer the app runs.
void add_cloud_pipeline_trace(engine::App& app);

}  // namespace client::scene_harness
