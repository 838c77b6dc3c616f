#pragma once
// The frame trace for spike diagnosis: one CSV row a main frame with timestamps at fixed points
// of the frame (a phase's time is the difference of two neighbouring columns) and the counters
// that tell what the frame was busy with.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "client/frame_trace/sink.hpp"
#include "engine/app.hpp"
#include "renderer/assets.hpp"

namespace client::frame_trace {

inline constexpr std::string_view TRACE_HEADER =
    "# M,first,pre,update,post,last,delta_ms,mesh_add,mesh_mod,mesh_rm,mat_ev,img_ev,loaded,unloaded,changed,"
    "chunk_meshes,tasks,fx_us,ui_us,lod_mesh,lod_sample,gen,water,sound_us | R,start,assets,specialize,views,queue,"
    "res,batch,write,collect,flush,prepare,render,end,pipelines,waiting,slabs,slab_mb";

// The stages that hold one mark each, just ahead of the frame's pre-update, update and
// post-update stages.
inline constexpr engine::ScheduleLabel TRACE_PRE_UPDATE{"client::frame_trace::TraceSchedule::PreUpdate"};
inline constexpr engine::ScheduleLabel TRACE_UPDATE{"client::frame_trace::TraceSchedule::Update"};
inline constexpr engine::ScheduleLabel TRACE_POST_UPDATE{"client::frame_trace::TraceSchedule::PostUpdate"};

// Resource: the one writer, and the instant every timestamp counts microseconds from.
struct FrameTraceFile {
    FrameTraceSink writer;
    std::chrono::steady_clock::time_point start;
};

// Resource: first, pre, update, post of the current frame, overwritten every frame.
struct MainMarks {
    std::array<std::uint64_t, 4> at{};
};

// Microseconds from `start` to `now`, 0 when `now` is earlier.
std::uint64_t trace_stamp(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point now);

struct FrameTracePlugin {
    std::filesystem::path path;

    std::string_view name() const { return "client::frame_trace::FrameTracePlugin"; }
    // An uncreatable trace file ends the program with "--frame-trace {}: {}" and status 2.
    void build(engine::App& app) const;
};

// Systems, for tests and benchmarks.
class WriteMainRow {
public:
    void operator()(engine::World& world);

private:
    renderer::AssetEventTotals seen_{};
    std::optional<std::uint64_t> material_version_;
    bool missing_logged_ = false;
};
void flush_frame_trace(engine::World& world);

}  // namespace client::frame_trace
