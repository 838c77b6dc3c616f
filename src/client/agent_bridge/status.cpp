/*
 * Answers who this client is, what it currently sees and how an earlier operation ended, as JSON
 * built from the world's resources. bridge_status wraps observation_json in the bridge's own data
 * and uses active_lease_holder to tell whether an agent is in control. operation_status instead
 * looks up a stored record, after checking that the caller means this run. Observation parts whose
 * source is absent keep their key with a default Value, so a reader can tell "not known" from a
 * real zero or false.
 */
#include "client/agent_bridge/status.hpp"

#include <algorithm>
#include <cmath>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "client/agent_bridge/bridge.hpp"
#include "client/shell/flow_types.hpp"
#include "client/visuals/scene.hpp"
#include "engine/state.hpp"
#include "engine/time.hpp"
#include "game/client_net/input.hpp"
#include "game/client_net/prediction.hpp"
#include "game/devbridge/control.hpp"
#include "game/devbridge/registry.hpp"
#include "game/mirror/edit_ledger.hpp"
#include "game/mirror/session.hpp"
#include "game/protocol/messages.hpp"
#include "game/replication/client.hpp"
#include "platform/process_list.hpp"
#include "renderer/hierarchy/hierarchy.hpp"

namespace client::agent_bridge {

namespace {

using base::json::Value;

// Longer lists are cut to their first 128 entries, and the answer carries no sign of the cut.
constexpr std::size_t PENDING_LISTED = 128;
// Added to the predicted y to place the eye: a position at y 64 gives an eye at 65.62.
constexpr float EYE_HEIGHT = 1.62f;

// A fixed list, sent whatever the client's present state, so an entry doesn't promise that a call
// will succeed right now.
constexpr std::string_view CAPABILITIES[] = {
    "inspect",       "capture.current",      "player.input",         "player.edit",   "player.target",
    "world.region",  "world.readiness",      "view.hud",             "player.hotbar", "player.hotbar_select",
    "player.hotbar_assign", "player.use",    "player.boat",          "client.metrics",
};

Value vec3(float x, float y, float z) {
    Value v = Value::array();
    v.push_back(widen(x));
    v.push_back(widen(y));
    v.push_back(widen(z));
    return v;
}

Value player_state_json(const game::protocol::PlayerState& s) {
    Value v = Value::object();
    v.set("flags", s.flags);
    v.set("glider_heading", widen(s.glider_heading));
    v.set("last_input", s.last_input);
    v.set("pitch", widen(s.pitch));
    v.set("pos", vec3(s.pos.x, s.pos.y, s.pos.z));
    v.set("spring_charge", s.spring_charge);
    v.set("spring_delay", s.spring_delay);
    v.set("spring_flags", s.spring_flags);
    v.set("spring_launch_charge", s.spring_launch_charge);
    v.set("stun", s.stun);
    v.set("teleports", s.teleports);
    v.set("vel", vec3(s.vel.x, s.vel.y, s.vel.z));
    v.set("yaw", widen(s.yaw));
    return v;
}

// Translation and the proper rotation of a world matrix: a negative determinant is carried by
// the x scale.
Value camera_json(const glm::mat4& m) {
    // glm stores matrices by column, so the first three columns are the scaled axes and m[3] is
    // the translation.
    glm::vec3 cols[3] = {glm::vec3(m[0]), glm::vec3(m[1]), glm::vec3(m[2])};
    const float det = glm::determinant(glm::mat3(m));
    float sx = glm::length(cols[0]);
    // A quaternion can't hold a mirroring, so the flip goes into the x scale. For the diagonal (1,
    // -1, 1) the determinant is -1 and sx becomes -1, which leaves the diagonal (-1, -1, 1): a
    // proper half turn about z.
    if (det < 0.0f) sx = -sx;
    const float sy = glm::length(cols[1]);
    const float sz = glm::length(cols[2]);
    const glm::mat3 r(cols[0] / sx, cols[1] / sy, cols[2] / sz);
    // quat_cast expects a pure rotation, which is why the scales are divided out first.
    const glm::quat q = glm::quat_cast(r);
    // The order is x, y, z, w, while glm's quaternion constructor by default takes w first.
    Value rotation = Value::array();
    rotation.push_back(widen(q.x));
    rotation.push_back(widen(q.y));
    rotation.push_back(widen(q.z));
    rotation.push_back(widen(q.w));
    Value v = Value::object();
    v.set("position", vec3(m[3].x, m[3].y, m[3].z));
    v.set("rotation", std::move(rotation));
    return v;
}

std::string_view screen_name(shell::Screen s) {
    switch (s) {
    case shell::Screen::Menu: return "Menu";
    case shell::Screen::Loading: return "Loading";
    case shell::Screen::Playing: return "Playing";
    }
    // Reached only by a value outside the three enumerators. With no default case, a compiler can
    // still warn when a new screen is added without a name.
    return "Menu";
}

}  // namespace

// The result points into the Control resource, so use it before the lease is changed or dropped.
// Null covers both a missing lease and one no longer in force.
const std::string* active_lease_holder(const engine::World& world) {
    const auto* control = world.get_resource<game::devbridge::Control>();
    const auto* identity = game::devbridge::served_identity(world);
    if (!control || !identity || !control->lease) return nullptr;
    const auto& lease = *control->lease;
    // A lease ends at its expiry instant: now equal to expires already counts as expired.
    if (!lease.active || game::devbridge::Clock::now() >= lease.expires) return nullptr;
    // A lease granted under another generation has no force, even when its time has not run out.
    if (lease.world_generation != identity->world_generation) return nullptr;
    return &lease.owner;
}

// Puts the server's view of the player beside the client's own prediction, so that a reader can
// compare the two. Each part is gathered independently, and one missing resource doesn't hold back
// the others.
Value observation_json(engine::World& world) {
    std::optional<std::uint32_t> own;
    if (const auto* welcome = world.get_resource<game::mirror::ServerWelcome>()) own = welcome->player_id;

    Value predicted;
    Value eye;
    if (const auto* p = world.get_resource<game::client_net::PredictedPlayer>()) {
        const auto& s = p->current;
        predicted = Value::object();
        predicted.set("boat", s.in_boat);
        predicted.set("boat_held", s.boat_held);
        predicted.set("input_sequence", p->seq);
        predicted.set("position", vec3(s.pos.x, s.pos.y, s.pos.z));
        // The eye follows the predicted position, not the authoritative one, and is absent
        // whenever the prediction is.
        eye = vec3(s.pos.x, s.pos.y + EYE_HEIGHT, s.pos.z);
    }

    Value view;
    if (const auto* input = world.get_resource<game::client_net::InputSource>()) {
        view = Value::object();
        view.set("fly", input->buttons[2]);
        view.set("pitch", widen(input->pitch));
        view.set("yaw", widen(input->yaw));
    }

    Value authoritative;
    // Until a welcome has given the client its player id, no replicated player can be picked out
    // as its own.
    if (own) {
        bool found = false;
        world.query<const game::protocol::PlayerId, const game::protocol::PlayerState>().each(
            [&](const game::protocol::PlayerId& id, const game::protocol::PlayerState& s) {
                // Returning from the callback ends only this visit, not the query, so the flag is
                // what keeps the first match.
                if (found || id.value != *own) return;
                found = true;
                authoritative = player_state_json(s);
            });
    }

    Value camera;
    {
        bool found = false;
        world.query<const visuals::CameraVisuals, const renderer::hierarchy::GlobalTransform>().each(
            [&](engine::Entity e, const visuals::CameraVisuals&, const renderer::hierarchy::GlobalTransform& t) {
                if (found) return;
                const auto* active = world.get<visuals::CameraActive>(e);
                // A camera without a CameraActive component counts as active; only one that says
                // otherwise is passed over. Among several active cameras, the first one visited is
                // described.
                if (active && !active->active) return;
                found = true;
                camera = camera_json(t.matrix);
            });
    }

    Value pending;
    if (const auto* edits = world.get_resource<game::mirror::EditPredictions>()) {
        pending = Value::array();
        const std::size_t n = std::min(edits->pending.size(), PENDING_LISTED);
        for (std::size_t i = 0; i < n; ++i) pending.push_back(edits->pending[i].sequence);
    }

    Value frame;
    if (const auto* count = world.get_resource<engine::FrameCount>()) frame = count->value;
    const auto* link = world.get_resource<engine::State<game::replication::ClientState>>();
    // A missing connection state is reported as false here, not as unknown.
    const bool connected = link && link->current == game::replication::ClientState::Connected;
    Value screen;
    if (const auto* s = world.get_resource<engine::State<shell::Screen>>()) screen = screen_name(s->current);

    Value v = Value::object();
    v.set("authoritative", std::move(authoritative));
    v.set("camera", std::move(camera));
    v.set("client_frame", std::move(frame));
    v.set("connected", connected);
    v.set("eye", std::move(eye));
    v.set("pending_edit_sequences", std::move(pending));
    // Tests whether an id is present, not its value, so a player id of 0 is still reported.
    v.set("player_id", own ? Value(*own) : Value());
    v.set("predicted", std::move(predicted));
    v.set("screen", std::move(screen));
    v.set("view", std::move(view));
    return v;
}

game::devbridge::MethodResult bridge_status(engine::World& world, const Value& params) {
    auto p = game::devbridge::require_params_object(params, {});
    if (!p) return std::unexpected(p.error());
    Value observation = observation_json(world);
    // Used without a null check, unlike the resources read for the observation, so Bridge must be
    // in the world before this method is served.
    const Bridge& bridge = world.resource<Bridge>();
    Value capabilities = Value::array();
    for (std::string_view c : CAPABILITIES) capabilities.push_back(c);
    Value v = Value::object();
    v.set("active_capture", bridge.active_capture ? Value(*bridge.active_capture) : Value());
    v.set("api_version", game::devbridge::API_VERSION);
    v.set("capabilities", std::move(capabilities));
    v.set("kind", "client");
    // Tells only that a lease is in force; the holder's name is left out of the answer.
    v.set("managed_control", active_lease_holder(world) != nullptr);
    v.set("observation", std::move(observation));
    v.set("pid", static_cast<std::uint32_t>(platform::current_pid()));
    v.set("render_frame_identity", "unknown");
    v.set("run_id", bridge.run_id);
    return v;
}

}  // namespace client::agent_bridge

namespace client::agent_bridge {

game::devbridge::MethodResult operation_status(engine::World& world, const base::json::Value& params) {
    auto p = game::devbridge::require_params_object(params, {"operation_id", "run_id"});
    if (!p) return std::unexpected(p.error());
    const Bridge& bridge = world.resource<Bridge>();
    const base::json::Value* run = p->find("run_id");
    const std::string* run_text = run ? run->as_string() : nullptr;
    // Checked before the id is looked up, because an id counts only within its own run: the same
    // number from another run could name a different operation. A missing run_id, one that isn't
    // text and a foreign one get the same refusal.
    if (!run_text || *run_text != bridge.run_id) {
        return game::devbridge::refuse(game::devbridge::REFUSED, "session_changed: use this client's run_id");
    }
    const auto id = game::devbridge::json_u64(p->find("operation_id"));
    if (!id) return game::devbridge::refuse(game::devbridge::INVALID_PARAMS, "operation_id must be an unsigned integer");
    const auto it = bridge.operations.find(*id);
    // An id that was never given out and one whose record is gone can't be told apart here.
    if (it == bridge.operations.end()) {
        return game::devbridge::refuse(game::devbridge::REFUSED, "operation_missing: unknown or expired result");
    }
    return operation_record_json(bridge.run_id, *id, it->second);
}

}  // namespace client::agent_bridge
