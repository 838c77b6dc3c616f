/*
 * Logs how the renderer's pipelines progress, one render frame at a time. An extract hook stores
 * the frame count, and a frame-end callback passes it to PipelineTrace::frame with the cache's
 * listing and queue length. That method remembers the last logged state of each pipeline and
 * returns text lines, which the callback logs as warnings or info.
 */
#include "client/scene_harness/cloud_pipeline_trace.hpp"

#include <memory>
#include <string_view>

#include <fmt/format.h>

#include "client/app/render_hooks.hpp"
#include "engine/log.hpp"
#include "engine/time.hpp"

namespace client::scene_harness {
namespace {

constexpr std::string_view LOG = "client::scenes::app::cloud_motion";
// Indexed by the result of pipeline_state_index, so the order must match its numbers.
constexpr std::string_view STATE_NAMES[] = {"queued", "creating", "ready", "error"};
constexpr std::uint8_t ERROR_STATE = 3;

}  // namespace

std::uint8_t pipeline_state_index(renderer::PipelineStatus status) {
    switch (status) {
        case renderer::PipelineStatus::NotReady: return 0;
        case renderer::PipelineStatus::Ready: return 2;
        case renderer::PipelineStatus::Failed: return ERROR_STATE;
    }
    // Reached only by a value outside the enumerators, which then counts as queued.
    return 0;
}

std::vector<PipelineTraceLine> PipelineTrace::frame(std::span<const renderer::PipelineListing> pipelines, std::size_t waiting,
                                                    std::uint32_t extracted_frame) {
    // The render world's count is one ahead of the app frame in the metadata: 101 here belongs to
    // app frame 100.
    const std::uint32_t app_frame = extracted_frame - 1;
    std::vector<PipelineTraceLine> lines;
    std::size_t ready = 0, errors = 0;
    for (const renderer::PipelineListing& p : pipelines) {
        const std::uint8_t state = pipeline_state_index(p.status);
        // Counted before the skip below, so the totals include pipelines whose state has not
        // changed.
        ready += state == 2 ? 1 : 0;
        errors += state == ERROR_STATE ? 1 : 0;
        // The table is indexed by id and grows to the highest one seen; new slots hold 0, never
        // seen.
        if (p.id >= logged_.size()) logged_.resize(p.id + 1, 0);
        // States are stored plus one, so a pipeline first seen as queued (0, stored as 1) still
        // differs from an unseen slot and gets its line. Once ready it is stored as 3 and stays
        // silent until it changes.
        if (logged_[p.id] == state + 1) continue;
        logged_[p.id] = static_cast<std::uint8_t>(state + 1);
        const std::string_view shader = p.shader.empty() ? std::string_view("none") : p.shader;
        lines.push_back({false, fmt::format("cloud pipeline state: metadata_app_frame={} id={} state={} kind={} label={} {}={}",
                                            app_frame, p.id, STATE_NAMES[state], p.compute ? "compute" : "render", p.label,
                                            p.compute ? "shader" : "fragment", shader)});
        if (state == ERROR_STATE)
            lines.push_back({true, fmt::format("cloud pipeline error: metadata_app_frame={} id={} {}", app_frame, p.id, p.error)});
    }
    // This line comes every frame, even when no pipeline changed.
    lines.push_back({false, fmt::format("cloud pipeline frame: metadata_app_frame={} extracted_frame={} total={} waiting={} "
                                        "ready={} errors={}",
                                        app_frame, extracted_frame, pipelines.size(), waiting, ready, errors)});
    return lines;
}

void add_cloud_pipeline_trace(engine::App& app) {
    struct Shared {
        PipelineTrace trace;
        std::uint32_t extracted_frame = 0;
    };
    // Both hooks hold a share of this state, so it lives as long as either of them.
    auto shared = std::make_shared<Shared>();
    // The frame count as the frame's extract saw it: the render world's, after the app's update counted it.
    app::add_extract(app, [shared](app::ExtractContext& c) { shared->extracted_frame = c.world.resource<engine::FrameCount>().value; });
    app::add_render_setup(app, [shared](renderer::Renderer& r) {
        r.add_frame_end([shared, cache = &r.pipelines()](const renderer::Renderer&) {
            for (const PipelineTraceLine& line : shared->trace.frame(cache->listing(), cache->pending(), shared->extracted_frame)) {
                if (line.warn) {
                    engine::log::warn(LOG, "{}", line.text);
                } else {
                    engine::log::info(LOG, "{}", line.text);
                }
            }
        });
    });
}

}  // namespace client::scene_harness
