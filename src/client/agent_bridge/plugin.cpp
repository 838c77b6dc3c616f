/*
 * Starts the client's developer-bridge endpoint, registers the agent methods and systems, and runs
 * queued calls against the world in the Last stage. Installing publishes the endpoint and inserts
 * its resources, then adds the plugin, whose build step supplies whatever state is still absent
 * and orders the systems. Entering or leaving the connected state advances the endpoint's
 * identity, publishes it again and interrupts running operations. The run id is held both in that
 * identity and in Bridge, and the session system copies it from the first to the second.
 */
#include "client/agent_bridge/plugin.hpp"

#include <limits>
#include <memory>

#include "client/agent_bridge/bridge.hpp"
#include "client/agent_bridge/capture.hpp"
#include "client/agent_bridge/graphics.hpp"
#include "client/agent_bridge/hotbar.hpp"
#include "client/agent_bridge/hud.hpp"
#include "client/agent_bridge/input.hpp"
#include "client/agent_bridge/observe.hpp"
#include "client/agent_bridge/telemetry.hpp"
#include "client/agent_bridge/pairing.hpp"
#include "client/agent_bridge/status.hpp"
#include "engine/fatal.hpp"
#include "engine/log.hpp"
#include "engine/stages.hpp"
#include "engine/state.hpp"
#include "game/devbridge/control.hpp"
#include "game/devbridge/registry.hpp"
#include "game/replication/client.hpp"
#include "platform/process_list.hpp"

namespace client::agent_bridge {

namespace {

using base::json::Value;
using game::devbridge::MethodRecord;

// The methods that belong to the bridge itself; build joins them with the tables of the other
// areas. `dev.whoami` and `status` share one handler and so give the same answer.
constexpr MethodRecord BASE_METHODS[] = {
    {"methods", game::devbridge::list_methods, "Every method: [{name, doc, example, writes}]", "{}", false},
    {"bridge.info", game::devbridge::bridge_info, "Identity", "{}", false},
    {"bridge.schema", bridge_schema,
     "Versioned bridge contract schemas; legacy methods remain available separately", "{}", false},
    {"bridge.control", game::devbridge::handle_control_request, "Control", "{}", false},
    {"dev.whoami", bridge_status, "Actual-client identity and observation capabilities", "{}", false},
    {"status", bridge_status, "Current player, camera, screen and capture status", "{}", false},
    {"view.capture", capture::start_view_capture,
     "Async screenshot of the current player window; no readiness guarantee", "{}", false},
    {"operation.status", operation_status, "Capture status, scoped to this run",
     R"({"operation_id":1,"run_id":"from-status"})", false},
};

// Null both when the resource is absent and when it holds no endpoint, so callers need a single
// test.
game::devbridge::BridgeEndpoint* endpoint_of(engine::World& world) {
    auto* held = world.get_resource_mut<game::devbridge::DevBridge>();
    return held ? held->endpoint.get() : nullptr;
}

}  // namespace

base::Status publish_endpoint(const game::devbridge::BridgeEndpoint& endpoint) {
    // The record points at the endpoint's own identity instead of copying it, so it must not
    // outlive the endpoint. It is used only within this call.
    const game::devbridge::EndpointRecord record{endpoint.addr(), endpoint.token(),
                                                 static_cast<std::uint32_t>(platform::current_pid()), endpoint.kind(),
                                                 &endpoint.identity()};
    return game::devbridge::write_endpoint_file(endpoint.folder() / std::string(game::devbridge::ENDPOINT_FILE),
                                                record);
}

// Everything that can fail here comes before the first insertion, which is what keeps the app
// untouched on an error. An endpoint that started but could not be published is destroyed with its
// unique_ptr on return.
base::Status install_agent_bridge(engine::App& app, std::string_view name) {
    auto started = game::devbridge::start_dev_bridge(DEVTOOL_FOLDER, name, "client");
    if (!started) return std::unexpected(started.error());
    std::unique_ptr<game::devbridge::BridgeEndpoint> endpoint = std::move(*started);
    // Paired with itself: a managed endpoint, whose writing methods need the lease.
    endpoint->identity().pairing_id = endpoint->identity().run_id;
    if (auto ok = publish_endpoint(*endpoint); !ok) return std::unexpected(ok.error());
    // Copied out now because the endpoint is moved into DevBridge below and the local pointer is
    // empty afterwards.
    const std::string run_id = endpoint->identity().run_id;
    app.insert_resource(Bridge{std::nullopt, run_id, 1, {}});
    app.insert_resource(LocalServerPairing{std::string(name) + "-server", run_id});
    app.insert_resource(game::devbridge::DevBridge{std::move(endpoint)});
    // Added after the resources, so that build finds this Bridge and keeps its run id instead of
    // making another.
    app.add_plugin(AgentBridgePlugin{});
    return {};
}

// Stops at the per-update cap or when the source runs dry, whichever comes first. Calls beyond the
// cap are not taken and stay with the source, which bounds the number of calls handled in one
// frame.
std::size_t pump_calls(engine::World& world, const std::function<std::optional<game::devbridge::BridgeCall>()>& take) {
    std::size_t ran = 0;
    while (ran < game::devbridge::CALLS_PER_UPDATE) {
        auto call = take();
        if (!call) break;
        ++ran;
        game::devbridge::process_bridge_request(std::move(*call), world);
    }
    // Runs once after the batch, even if no call was taken.
    world.apply_commands();
    return ran;
}

void pump_bridge_calls(engine::World& world) {
    static_cast<void>(pump_calls(world, [&] { return game::devbridge::take_pending_bridge_call(world); }));
}

void session_generation_system(engine::World& world) {
    // Input and lease are ended ahead of the endpoint check, so this happens even when there is no
    // endpoint to update.
    input::end_input_operation(world, "interrupted", "session_changed");
    if (auto* control = world.get_resource_mut<game::devbridge::Control>()) control->lease.reset();
    game::devbridge::BridgeEndpoint* endpoint = endpoint_of(world);
    if (!endpoint) return;
    game::devbridge::BridgeIdentity& identity = endpoint->identity();
    // Run id and generation together tell sessions apart. Normally only the number moves, from 7
    // to 8. At the largest value, going back to 0 under the same run id would repeat old pairs, so
    // a new id is drawn first. If that fails, the old id is kept and a warning is logged.
    if (identity.world_generation == std::numeric_limits<std::uint64_t>::max()) {
        auto fresh = game::devbridge::new_random_id();
        if (fresh) {
            identity.run_id = std::move(*fresh);
        } else {
            engine::log::warn(LOG, "cannot make a new run id: {}", fresh.error().message);
        }
        identity.world_generation = 0;
    } else {
        ++identity.world_generation;
    }
    // A failed write is only logged; the identity in memory has already moved on and the steps
    // below still run.
    if (auto ok = publish_endpoint(*endpoint); !ok) {
        engine::log::warn(LOG, "cannot publish connection generation: {}", ok.error().message);
    }
    auto* bridge = world.get_resource_mut<Bridge>();
    if (!bridge) return;
    // Keeps Bridge in step with the identity, which matters when the run id was replaced above.
    bridge->run_id = identity.run_id;
    // Finished operations keep their state and result. Running ones are marked interrupted but
    // stay in the map under their id.
    for (auto& [id, record] : bridge->operations) {
        if (!record.running()) continue;
        record.state = std::string(INTERRUPTED);
        Value result = Value::object();
        result.set("error", "session_changed");
        result.set("slot_retained_until_cleanup", true);
        record.result = std::move(result);
    }
}

// Builds a JSON schema for the identity object. All three keys are required and others are ruled
// out, so api_version 1 with run_id "a" and world_generation 0 fits, while an empty run_id or a
// generation of -1 does not.
game::devbridge::MethodResult bridge_schema(engine::World&, const Value& params) {
    auto p = game::devbridge::require_params_object(params, {});
    if (!p) return std::unexpected(p.error());
    Value api = Value::object();
    api.set("const", 1);
    Value run = Value::object();
    run.set("minLength", 1);
    run.set("type", "string");
    Value generation = Value::object();
    generation.set("minimum", 0);
    generation.set("type", "integer");
    Value properties = Value::object();
    properties.set("api_version", std::move(api));
    properties.set("run_id", std::move(run));
    properties.set("world_generation", std::move(generation));
    Value required = Value::array();
    for (const char* key : {"api_version", "run_id", "world_generation"}) required.push_back(key);
    Value identity = Value::object();
    identity.set("additionalProperties", false);
    identity.set("properties", std::move(properties));
    identity.set("required", std::move(required));
    identity.set("type", "object");
    Value v = Value::object();
    v.set("api_version", 1);
    v.set("identity", std::move(identity));
    // The value is the name of the method that lists the others.
    v.set("legacy_methods", "methods");
    return v;
}

// The presence tests keep resources inserted earlier, such as the Bridge from
// install_agent_bridge, and let the plugin also be added on its own. Failing to make a run id in
// that case is fatal, since build returns nothing to report it with.
void AgentBridgePlugin::build(engine::App& app) const {
    engine::World& world = app.world();
    if (!world.has_resource<Bridge>()) {
        auto id = game::devbridge::new_random_id();
        if (!id) engine::fatal("agent bridge: cannot make a run id: " + id.error().message);
        world.insert_resource(Bridge{std::nullopt, std::move(*id), 1, {}});
    }
    if (!world.has_resource<game::devbridge::Control>()) world.insert_resource(game::devbridge::Control{});
    if (!world.has_resource<input::AgentInput>()) world.insert_resource(input::AgentInput{});
    if (!world.has_resource<hud::HudOverride>()) world.insert_resource(hud::HudOverride{});
    if (!world.has_resource<telemetry::Telemetry>()) world.insert_resource(telemetry::Telemetry{});
    app.insert_resource(game::devbridge::flatten_method_tables(
        {BASE_METHODS, input::input_methods(), observe::observe_methods(), hud::hud_methods(), hotbar::hotbar_methods(),
         telemetry::telemetry_methods(), graphics::graphics_methods()}));
    // The same system runs on entry and on exit, so one connection moves the generation twice:
    // from 0 to 1 on connecting and to 2 on disconnecting.
    app.add_systems(engine::on_enter(game::replication::ClientState::Connected),
                    engine::system("client::agent_bridge::session_generation_system", session_generation_system));
    app.add_systems(engine::on_exit(game::replication::ClientState::Connected),
                    engine::system("client::agent_bridge::session_generation_system", session_generation_system));
    // Within a fixed step the order is reconcile, outcome, record, sequence: the outcome system
    // runs before the step's input is recorded and the sequence system after it. The if_present
    // forms drop an ordering whose other system is not registered.
    app.add_systems(engine::FixedUpdate,
                    engine::system("client::agent_bridge::input_outcome_system", input::input_outcome_system)
                        .after_if_present("client_net::reconcile_own_player")
                        .before_if_present("client_net::record_input"));
    app.add_systems(engine::FixedUpdate,
                    engine::system("client::agent_bridge::input_sequence_system", input::input_sequence_system)
                        .after_if_present("client_net::record_input"));
    // The chain fixes the order within the frame. Acknowledgements, capture results and telemetry
    // are brought up to date before the calls run, so a status call sees this frame's state. The
    // HUD system follows the calls, so a change they make to the override is there for it in the
    // same frame.
    app.add_systems(engine::Last,
                    engine::chain(engine::system("client::agent_bridge::input_ack_system", input::input_ack_system),
                                  engine::system("client::agent_bridge::poll_capture_results",
                                                 capture::poll_capture_results),
                                  engine::system("client::agent_bridge::record_frame_telemetry",
                                                 telemetry::record_frame_telemetry),
                                  engine::system("client::agent_bridge::pump_bridge_calls", pump_bridge_calls),
                                  engine::system("client::agent_bridge::hud_override_system", hud::hud_override_system)));
}

}  // namespace client::agent_bridge
