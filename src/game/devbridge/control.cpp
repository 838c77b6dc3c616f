/*
 * Lets one caller at a time hold a lease on the world and run writing methods under it. A lease is
 * reserved, then activated with its token, and each execution must carry the next sequence number.
 * Outcomes are kept as receipts inside the lease, so a repeated request gets its stored answer
 * instead of running twice. The lease lives in the world's Control resource and is checked again
 * on each use, against the clock and the world generation.
 */
#include "game/devbridge/control.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "game/devbridge/registry.hpp"

namespace game::devbridge {

namespace {

constexpr std::string_view CONTROL_EXPIRED = "control_expired: claim again; do not retry an unknown mutation";

// No timer removes an expired lease; it stays in Control until replaced and is judged here. The
// expiry moment itself already counts as too late, and a lease of another world generation is dead
// whatever time it has left.
bool live(const ControlLease& lease, Clock::time_point now, std::uint64_t generation) {
    return now < lease.expires && lease.world_generation == generation;
}

base::json::Value lease_json(const ControlLease& lease, Clock::time_point now) {
    // Clamped at zero, because a negative remainder would turn into a huge number in the unsigned
    // cast below.
    const auto left = lease.expires > now ? std::chrono::duration_cast<std::chrono::milliseconds>(lease.expires - now)
                                          : std::chrono::milliseconds(0);
    base::json::Value v = base::json::Value::object();
    // At the maximum the number stays put; adding one would wrap to 0, which is refused as a
    // sequence.
    v.set("next_sequence", lease.last_sequence == std::numeric_limits<std::uint64_t>::max() ? lease.last_sequence
                                                                                          : lease.last_sequence + 1);
    v.set("remaining_ms", static_cast<std::uint64_t>(left.count()));
    v.set("state", lease.active ? "active" : "reserved");
    v.set("token", lease.token);
    return v;
}

const std::string* text_member(const base::json::Value* v) { return v ? v->as_string() : nullptr; }

// An owner that asks again while its lease lives gets the same lease back, token included and
// expiry unchanged, so a lost reply can be asked for again. Another owner is refused until the
// lease ends.
MethodResult reserve_lease(Control& control, const Params& p, const BridgeIdentity& identity) {
    auto owner = read_text_param(p, "owner");
    if (!owner) return std::unexpected(owner.error());
    const auto* peer = p.find("peer");
    if (!peer) return refuse(INVALID_PARAMS, "peer identity required");
    const auto* pairing = text_member(peer->find("pairing_id"));
    if (!peer->is_object() || !pairing || !identity.pairing_id || *pairing != *identity.pairing_id) {
        return refuse(REFUSED, "pairing_mismatch");
    }
    const auto* run = text_member(peer->find("run_id"));
    // The peer must share the pairing id but come from a different run than this endpoint.
    if (!run || *run == identity.run_id) return refuse(REFUSED, "pairing_mismatch");
    const auto now = Clock::now();
    if (control.lease && live(*control.lease, now, identity.world_generation)) {
        if (control.lease->owner == *owner) return lease_json(*control.lease, now);
        return refuse(REFUSED, "control_busy");
    }
    auto token = new_random_id();
    if (!token) return refuse(REFUSED, "random_unavailable: " + token.error().message);
    // A fresh lease starts inactive with last_sequence 0 and no receipts, so its first execution
    // must carry sequence 1. Assigning it drops a dead predecessor together with its receipts.
    ControlLease lease;
    lease.owner = std::move(*owner);
    lease.token = std::move(*token);
    lease.expires = now + std::chrono::milliseconds(RESERVE_MS);
    lease.world_generation = identity.world_generation;
    control.lease = std::move(lease);
    return lease_json(*control.lease, now);
}

// The live lease that `token` names.
std::expected<ControlLease*, BridgeError> check_lease_token(Control& control, const Params& p,
                                                           std::uint64_t generation) {
    const auto* token = text_member(p.find("token"));
    if (!control.lease || !live(*control.lease, Clock::now(), generation) || !token ||
        *token != control.lease->token) {
        return refuse(REFUSED, std::string(CONTROL_EXPIRED));
    }
    // Points into control.lease, so it is valid only until that lease is reset or replaced.
    return &*control.lease;
}

// Activating a lease that is already active just sets a new expiry, as renew does, while renew
// refuses one that is only reserved. Release accepts both.
MethodResult lease_step(Control& control, const Params& p, std::uint64_t generation, const std::string& op) {
    std::uint64_t ttl = DEFAULT_TTL_MS;
    if (const auto* v = p.find("ttl_ms")) {
        const auto n = json_u64(v);
        if (!n || *n < 100 || *n > 30000) return refuse(INVALID_PARAMS, "ttl_ms: integer in 100..30000");
        ttl = *n;
    }
    auto lease = check_lease_token(control, p, generation);
    if (!lease) return std::unexpected(lease.error());
    if (op == "renew" && !(*lease)->active) return refuse(REFUSED, "control_not_active");
    if (op == "release") {
        // This destroys the receipts too and leaves the `lease` pointer dangling, so the branch
        // returns without using it again.
        control.lease.reset();
        base::json::Value v = base::json::Value::object();
        v.set("released", true);
        v.set("rollback", false);
        return v;
    }
    // The new expiry counts from now and is not added to the time left: with 8 s remaining, a
    // ttl_ms of 10000 leaves 10 s, and one of 100 shortens the lease.
    const auto now = Clock::now();
    (*lease)->active = true;
    (*lease)->expires = now + std::chrono::milliseconds(ttl);
    return lease_json(**lease, now);
}

std::expected<void, BridgeError> check_execution_deadline(const Params& p) {
    const std::uint64_t now = unix_ms_now();
    if (now == 0) return refuse(REFUSED, "clock_unavailable");
    const auto expires = json_u64(p.find("expires_unix_ms"));
    if (!expires) return refuse(INVALID_PARAMS, "expires_unix_ms required");
    // The window excludes now and includes its far end: at now = 1000000, deadlines from 1000001
    // to 1030000 pass.
    if (*expires <= now || *expires > now + MAX_EXECUTION_AHEAD_MS) {
        return refuse(REFUSED, "execution_deadline: must be within the next 30 seconds");
    }
    return {};
}

// A failed handler still gives a successful reply, with handler_ok false and the error inside.
// That keeps it apart from the refusals given before a handler runs.
MethodResult execution_reply(const MethodResult& handler, std::uint64_t sequence, const std::string& request_id) {
    base::json::Value v = base::json::Value::object();
    v.set("handler_ok", handler.has_value());
    if (handler) {
        v.set("result", *handler);
    } else {
        v.set("error", error_json(handler.error()));
    }
    v.set("request_id", request_id);
    v.set("sequence", sequence);
    return v;
}

// The stored receipt is looked up before the sequence and deadline checks, so a late retry still
// gets its outcome. After executions 1 to 33, receipts 2 to 33 remain: 1 answers result_expired,
// 33 with the same request answers from its receipt, 34 runs, and 35 is a sequence_gap.
MethodResult dispatch_control_call(engine::World& world, const Params& p, std::uint64_t generation,
                                   const std::string& op) {
    const auto sequence = json_u64(p.find("sequence"));
    if (!sequence || *sequence == 0) return refuse(INVALID_PARAMS, "sequence: positive integer required");
    auto request_id = read_text_param(p, "request_id");
    if (!request_id) return std::unexpected(request_id.error());
    auto method = read_text_param(p, "method");
    if (!method) return std::unexpected(method.error());
    const auto* given = p.find("params");
    const base::json::Value params = given ? *given : base::json::Value();
    base::json::Value request = base::json::Value::object();
    request.set("request_id", *request_id);
    request.set("method", *method);
    request.set("params", params);

    const auto* registry = world.get_resource<MethodRegistry>();
    const MethodRecord* record = registry ? registry->find(*method) : nullptr;
    // Excluding "bridge." names keeps the bridge's own methods, this one included, from running
    // inside an execution.
    if (!record || !record->writes || record->name.starts_with("bridge.")) {
        return refuse(INVALID_PARAMS, "execute requires a registered gameplay/setup mutation");
    }
    Control& control = world.resource_mut<Control>();
    auto checked = check_lease_token(control, p, generation);
    if (!checked) return std::unexpected(checked.error());
    ControlLease& lease = **checked;
    if (!lease.active) return refuse(REFUSED, "control_not_active");
    if (auto it = lease.receipts.find(*sequence); it != lease.receipts.end()) {
        // The comparison covers request_id, method and params but not the deadline, so a retry may
        // carry a new expires_unix_ms.
        if (it->second.request == request) return it->second.outcome;
        return refuse(REFUSED, "retry_mismatch");
    }
    if (*sequence <= lease.last_sequence) return refuse(REFUSED, "result_expired");
    if (op == "receipt") return refuse(REFUSED, "execution_deadline: no cached receipt; action not dispatched");
    // The maximum is tested first so that last_sequence + 1 cannot wrap to 0.
    if (lease.last_sequence == std::numeric_limits<std::uint64_t>::max() || *sequence != lease.last_sequence + 1) {
        return refuse(REFUSED, "sequence_gap");
    }
    if (auto ok = check_execution_deadline(p); !ok) return std::unexpected(ok.error());
    // The number is used up and a placeholder receipt stored before the handler runs. Should the
    // outcome never be filled in, a retry hears outcome_unknown and the mutation is not run a
    // second time.
    lease.last_sequence = *sequence;
    // The map is ordered by sequence, so its first entry is the oldest receipt.
    if (lease.receipts.size() >= RECEIPTS_KEPT) lease.receipts.erase(lease.receipts.begin());
    lease.receipts.emplace(*sequence, Receipt{refuse(REFUSED, "outcome_unknown"), std::move(request)});
    // Copied because the handler gets the whole world and may drop the lease; the `lease`
    // reference must not be used after the call.
    const std::string token = lease.token;

    MethodResult handler;
    try {
        handler = record->handler(world, params);
    } catch (const std::exception& e) {
        handler = refuse(REFUSED, std::string("internal_error: ") + e.what());
    }
    MethodResult reply = execution_reply(handler, *sequence, *request_id);
    // The handler may have changed the world; the lease it ran under may be gone.
    if (auto* after = world.get_resource_mut<Control>(); after && after->lease && after->lease->token == token) {
        if (auto it = after->lease->receipts.find(*sequence); it != after->lease->receipts.end()) {
            it->second.outcome = reply;
        }
    }
    return reply;
}

}  // namespace

MethodResult handle_control_request(engine::World& world, const base::json::Value& params) {
    auto p = require_params_object(params, {"op", "expect", "owner", "token", "ttl_ms", "peer", "sequence",
                                            "request_id", "method", "params", "expires_unix_ms"});
    if (!p) return std::unexpected(p.error());
    const auto* op_value = p->find("op");
    const std::string op = op_value && op_value->as_string() ? *op_value->as_string() : "status";
    const BridgeIdentity* identity = served_identity(world);
    // Answered before the identity and pairing checks and without creating a Control, so it works
    // on an unmanaged endpoint too. An absent op, or one that is not text, also lands here.
    if (op == "status") {
        bool active = false;
        if (const auto* control = world.get_resource<Control>(); identity && control && control->lease) {
            active = control->lease->active && live(*control->lease, Clock::now(), identity->world_generation);
        }
        base::json::Value v = base::json::Value::object();
        v.set("active", active);
        v.set("enabled", serves_managed_endpoint(world));
        return v;
    }
    if (!identity || !identity->pairing_id) {
        return refuse(REFUSED, "unsupported_capability: managed endpoint required");
    }
    if (auto ok = check_expect_block(*identity, p->find("expect")); !ok) return std::unexpected(ok.error());
    if (!world.get_resource<Control>()) world.insert_resource(Control{});
    Control& control = world.resource_mut<Control>();
    if (op == "reserve") return reserve_lease(control, *p, *identity);
    if (op == "activate" || op == "renew" || op == "release") {
        return lease_step(control, *p, identity->world_generation, op);
    }
    if (op == "execute" || op == "receipt") return dispatch_control_call(world, *p, identity->world_generation, op);
    return refuse(INVALID_PARAMS, "op: status, reserve, activate, renew, release, execute, receipt");
}

}  // namespace game::devbridge
