/*
 * Gathers one sample of the creature drawing per recorded frame and, when the timed run is over,
 * merges their summaries into the report already on disk. Two systems in the Last schedule share
 * the sample resource and sit on either side of the capture system: the one before it appends
 * while recording runs, the one after it waits for the done flag and then edits the file once. The
 * plugin inserts the resource both systems need.
 */
#include "client/frametime/creatures.hpp"

#include <fmt/format.h>

#include "base/json/reader.hpp"
#include "client/creatures/creatures.hpp"
#include "client/frametime/capture.hpp"
#include "client/frametime/gpu_timings.hpp"
#include "client/frametime/json_out.hpp"
#include "client/frametime/stats.hpp"
#include "engine/log.hpp"
#include "platform/fd.hpp"

namespace client::frametime {

namespace {
// Both systems are ordered against this name, so it has to match the one the capture system is
// registered under.
constexpr std::string_view CAPTURE = "client::frametime::capture_frame_times";
}

CreatureFrameSamples::CreatureFrameSamples() {
    for (std::vector<float>* s : {&span_ms, &show, &draw, &animated, &shadowed}) s->reserve(GPU_SERIES_RESERVE);
}

base::Status add_creature_keys(const std::filesystem::path& report, const CreatureFrameSamples& s) {
    auto text = platform::read_file(report);
    if (!text) return std::unexpected(text.error());
    auto parsed = base::json::parse_with_position(*text);
    if (!parsed) return base::fail(base::ErrorKind::Corrupt, parsed.error().error.message);
    base::json::Value doc = std::move(*parsed);
    if (!doc.is_object()) return base::fail(base::ErrorKind::Corrupt, "the report is not a JSON object");
    base::json::Value* spans = doc.find("spans_ms");
    // A missing or non-object spans_ms is replaced by an empty object. The pointer leads into doc,
    // so it is used before the root gains another key.
    if (spans == nullptr || !spans->is_object()) spans = &doc.set("spans_ms", base::json::Value::object());
    spans->set("creatures", summary_json(s.span_ms));
    base::json::Value creatures = base::json::Value::object();
    creatures.set("show", summary_json(s.show));
    creatures.set("draw", summary_json(s.draw));
    creatures.set("animated", summary_json(s.animated));
    creatures.set("shadowed", summary_json(s.shadowed));
    doc.set("creatures", std::move(creatures));
    return write_report(report, doc);
}

void collect_creature_frames(engine::World& world) {
    const auto* capture = world.get_resource<FrameTimeCapture>();
    if (capture == nullptr || !capture->recording()) return;
    auto& s = world.resource_mut<CreatureFrameSamples>();
    const auto* stats = world.get_resource<creatures::CreatureFrameStats>();
    // Without stats a zero goes into each series, which keeps the five equally long with one entry
    // per recorded frame.
    s.span_ms.push_back(stats ? static_cast<float>(std::chrono::duration<double, std::milli>(stats->draw_time).count()) : 0.0f);
    s.show.push_back(stats ? static_cast<float>(stats->shown) : 0.0f);
    s.draw.push_back(stats ? static_cast<float>(stats->drawn) : 0.0f);
    s.animated.push_back(stats ? static_cast<float>(stats->animated) : 0.0f);
    s.shadowed.push_back(stats ? static_cast<float>(stats->shadowed) : 0.0f);
}

void capture_creature_frames(engine::World& world) {
    const auto* capture = world.get_resource<FrameTimeCapture>();
    auto& s = world.resource_mut<CreatureFrameSamples>();
    if (capture == nullptr || !capture->done || s.added) return;
    // Set before the attempt, so a failure is logged once and not retried on each later frame.
    s.added = true;
    if (auto added = add_creature_keys(capture->out, s); !added)
        engine::log::error("frametime", "cannot add the creature keys to {}: {}", capture->out.string(), added.error().message);
}

void CreatureFramesPlugin::build(engine::App& app) const {
    app.insert_resource(CreatureFrameSamples{});
    app.add_systems(engine::Last, engine::system("client::frametime::collect_creature_frames", collect_creature_frames).before(CAPTURE));
    app.add_systems(engine::Last, engine::system("client::frametime::capture_creature_frames", capture_creature_frames).after(CAPTURE));
}

}  // namespace client::frametime
