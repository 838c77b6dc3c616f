/*
 * Carries one screenshot at a time from request to settled operation record. A request is checked,
 * takes a queue ticket and an operation id, and leaves a callback among the window image requests.
 * When the image arrives, the callback builds the manifest's context and gives both to a detached
 * encoder thread, whose result comes back through a channel stored in the Bridge. Polling reads
 * that channel and settles the record. The active capture id marks the slot as taken from
 * admission until settling, even past a timeout.
 */
#include "client/agent_bridge/capture.hpp"

#include <system_error>
#include <thread>

#include "client/agent_bridge/status.hpp"
#include "client/app/window.hpp"
#include "client/app/window_images.hpp"
#include "engine/time.hpp"
#include "game/devbridge/registry.hpp"
#include "platform/thread_name.hpp"

namespace client::agent_bridge::capture {

namespace {

using base::json::Value;
using game::devbridge::INVALID_PARAMS;
using game::devbridge::MethodResult;
using game::devbridge::REFUSED;
using game::devbridge::refuse;

// What the callback needs, copied at request time because it runs after the request has returned.
struct CaptureJob {
    std::filesystem::path folder;
    std::string run_id;
    game::devbridge::BridgeIdentity identity;
    Value request_observation;
    std::uint64_t operation_id = 0;
    std::optional<encode::Crop> crop;
};

// The two layers tell apart a refused crop, the outer error, from one not asked for, the inner
// empty optional. Whether the rectangle lies inside the frame is left to encode_capture, which has
// the real image size.
std::expected<std::optional<encode::Crop>, game::devbridge::BridgeError> read_crop(const Value* v) {
    if (!v) return std::optional<encode::Crop>{};
    const auto* items = v->as_array();
    if (!items || items->size() != 4) return refuse(INVALID_PARAMS, "crop: [x,y,width,height]");
    std::uint32_t c[4] = {};
    for (std::size_t i = 0; i < 4; ++i) {
        const auto n = game::devbridge::json_u64(&(*items)[i]);
        if (!n || *n > 0xffffffffULL) return refuse(INVALID_PARAMS, "crop: nonnegative pixel integers");
        c[i] = static_cast<std::uint32_t>(*n);
    }
    // The product is taken in 64 bits: 65536 by 65536 would wrap to 0 in 32 and pass. 1024 by 1024
    // is exactly the limit and is accepted.
    if (c[2] == 0 || c[3] == 0 || std::uint64_t{c[2]} * c[3] > MAX_CROP_PIXELS) {
        return refuse(INVALID_PARAMS, "crop: 1..1048576 pixels; split larger detail regions explicitly");
    }
    return std::optional<encode::Crop>{encode::Crop{c[0], c[1], c[2], c[3]}};
}

Value identity_copy_json(const game::devbridge::BridgeIdentity& id) {
    Value v = Value::object();
    v.set("api_version", id.api_version);
    v.set("build", id.build);
    v.set("run_id", id.run_id);
    v.set("started_unix_ms", id.started_unix_ms);
    v.set("world_generation", id.world_generation);
    return v;
}

void on_capture_readback(engine::World& world, const CaptureJob& job, renderer::image::Rgba8Image image) {
    Value context = Value::object();
    // This is the frame count when the image arrives, which can be later than the request; null
    // without the resource.
    const auto* count = world.get_resource<engine::FrameCount>();
    context.set("callback_client_frame", count ? Value(count->value) : Value());
    context.set("frame_correlation", "unknown");
    context.set("graphics_settings", Value());
    context.set("hud", "as_displayed");
    context.set("identity", identity_copy_json(job.identity));
    context.set("mode", "current");
    context.set("operation_id", job.operation_id);
    context.set("readiness", "not_asserted");
    context.set("render_camera", Value());
    context.set("render_frame", Value());
    context.set("renderer", "actual_client_window");
    context.set("request_observation", job.request_observation);
    context.set("run_id", job.run_id);
    context.set("temporal_state", Value());

    auto [sender, receiver] = base::channel<CaptureMessage>();
    encode::EncodeJob encode_job{std::move(image), job.folder, std::move(context), job.crop};
    try {
        std::thread([id = job.operation_id, encode_job = std::move(encode_job), sender = std::move(sender)]() mutable {
            static_cast<void>(platform::set_thread_name(ENCODER_THREAD));  // a name only helps debugging
            // A receiver already gone (the client leaving) makes the send a no-op.
            static_cast<void>(sender.send(CaptureMessage{id, encode::encode_capture(std::move(encode_job))}));
        }).detach();
    } catch (const std::system_error& e) {
        // No thread means no message would ever arrive, so the operation is settled here;
        // otherwise the slot and the ticket would stay held.
        settle_capture_ticket(world, job.operation_id, std::unexpected(std::string("encoder_start: ") + e.what()));
        return;
    }
    if (auto* bridge = world.get_resource_mut<Bridge>()) bridge->capture_results = std::move(receiver);
}

}  // namespace

// Checks come first and change nothing in the Bridge, so a refusal there leaves no record. The
// ticket precedes the operation, so a refused ticket spends no id and evicts no finished record.
MethodResult start_view_capture(engine::World& world, const Value& params) {
    auto p = game::devbridge::require_params_object(params, {"mode", "crop", "expect", "admission"});
    if (!p) return std::unexpected(p.error());
    const auto* identity = game::devbridge::served_identity(world);
    if (const Value* expect = p->find("expect")) {
        if (!identity) return refuse(REFUSED, "bridge_disabled");
        if (auto ok = game::devbridge::check_expect_block(*identity, expect); !ok) return std::unexpected(ok.error());
    }
    if (const Value* mode = p->find("mode"); mode && mode->as_string() && *mode->as_string() != "current") {
        return refuse(REFUSED, "unsupported_capability: exact after_action render readiness unavailable");
    }
    auto crop = read_crop(p->find("crop"));
    if (!crop) return std::unexpected(crop.error());
    Bridge& bridge = world.resource_mut<Bridge>();
    // Tests the slot, not the record's state: a capture already failed by timeout still blocks a
    // new one.
    if (bridge.active_capture) return refuse(REFUSED, "capture_busy: readback or encoding still active");
    if (!world.has_resource<app::PrimaryWindow>()) {
        return refuse(REFUSED, "unsupported_capability: one primary window required");
    }
    // Before the first frame is shown the window counts as empty.
    const auto* shown = world.get_resource<app::PresentedSize>();
    const std::uint32_t width = shown ? shown->width : 0, height = shown ? shown->height : 0;
    const std::uint64_t area = std::uint64_t{width} * height;
    if (width == 0 || height == 0 || area > MAX_WINDOW_PIXELS) {
        return refuse(REFUSED, "capture_size: window exceeds 16 megapixels or is empty");
    }
    const auto* held = world.get_resource<game::devbridge::DevBridge>();
    if (!held || !held->endpoint) return refuse(REFUSED, "endpoint unavailable");
    const std::filesystem::path endpoint_folder = held->endpoint->folder();
    Value observation = observation_json(world);
    const game::devbridge::BridgeIdentity identity_copy = held->endpoint->identity();

    const Value* admission = p->find("admission");
    const std::string key = admission && admission->as_string() ? *admission->as_string() : std::string();
    auto ticket = queue::capture_queue_admission(key, bridge.run_id);
    if (!ticket) return std::unexpected(ticket.error());
    const auto now = Clock::now();
    auto id = begin_operation(bridge, now);
    if (!id) return std::unexpected(id.error());  // the ticket is released as it goes
    bridge.active_capture = *id;
    bridge.queue_ticket.reset();
    bridge.queue_ticket.emplace(std::move(*ticket));

    // Operation 3 of run r1 writes to captures/r1/3 under the endpoint folder; ids are not reused
    // within a Bridge, so captures of a run do not share a folder.
    CaptureJob job{endpoint_folder / "captures" / bridge.run_id / std::to_string(*id), bridge.run_id, identity_copy,
                   std::move(observation), *id, *crop};
    if (!world.has_resource<app::WindowImageRequests>()) world.insert_resource(app::WindowImageRequests{});
    world.resource_mut<app::WindowImageRequests>().pending.push_back(
        [job = std::move(job)](engine::World& w, renderer::image::Rgba8Image image) {
            on_capture_readback(w, job, std::move(image));
        });
    // The record was started with this same now, so the reply shows 0 elapsed milliseconds, a null
    // result and the running state.
    return operation_record_json(bridge.run_id, *id, bridge.operations.at(*id), now);
}

void settle_capture_ticket(engine::World& world, std::uint64_t operation_id, const encode::CaptureResult& result) {
    auto* bridge = world.get_resource_mut<Bridge>();
    if (!bridge) return;
    // A record that timed out keeps its timeout error when the late result comes in; the slot,
    // channel and ticket below are freed all the same.
    if (auto it = bridge->operations.find(operation_id); it != bridge->operations.end() && it->second.running()) {
        if (result) {
            it->second.state = "succeeded";
            it->second.result = *result;
        } else {
            it->second.state = "failed";
            Value error = Value::object();
            error.set("error", result.error());
            it->second.result = std::move(error);
        }
    }
    bridge->active_capture.reset();
    bridge->capture_results.reset();
    if (bridge->queue_ticket) bridge->queue_ticket->release();
    bridge->queue_ticket.reset();
}

void poll_capture_results(engine::World& world) {
    auto* bridge = world.get_resource_mut<Bridge>();
    if (!bridge) return;
    if (bridge->capture_results) {
        if (auto message = bridge->capture_results->try_recv()) {
            settle_capture_ticket(world, message->first, message->second);
            bridge = world.get_resource_mut<Bridge>();
        }
    }
    if (!bridge->active_capture) return;
    auto it = bridge->operations.find(*bridge->active_capture);
    if (it == bridge->operations.end() || !it->second.running()) return;
    // The clock runs from admission, so waiting for the image counts as well as encoding. Exactly
    // 30 seconds is still in time, and a result settled above wins over the timeout.
    if (Clock::now() - it->second.started <= RESULT_TIMEOUT) return;
    it->second.state = "failed";
    Value result = Value::object();
    result.set("error", "capture_timeout");
    // The encoder may still be at work, so the slot, channel and ticket stay held and new requests
    // get capture_busy until a result settles this one.
    result.set("slot_retained_until_cleanup", true);
    it->second.result = std::move(result);
}

}  // namespace client::agent_bridge::capture
