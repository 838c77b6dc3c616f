/*
 * Joins method tables into one registry and runs the calls that connections have queued.
 * drain_bridge_calls takes calls from the endpoint, process_bridge_request settles the expired
 * ones, and dispatch_bridge_method finds the record, applies the write rule and runs the handler.
 * The result goes back through the call's ReplySender to the connection that waits for it.
 * Registry and endpoint are world resources, and either may be absent.
 */
#include "game/devbridge/registry.hpp"

#include <exception>

#include "base/json/reader.hpp"
#include "engine/fatal.hpp"
#include "game/devbridge/control.hpp"
#include "platform/process_list.hpp"

namespace game::devbridge {

namespace {

// The example has to be JSON text, since list_methods parses it. bridge.control is marked as not
// writing so that dispatch lets it through on a managed endpoint, where CONTROL_REQUIRED sends
// callers to it.
constexpr MethodRecord BASE_METHODS[] = {
    {"methods", list_methods, "Every method: [{name, doc, example, writes}]", "{}", false},
    {"bridge.info", bridge_info, "Identity", "{}", false},
    {"bridge.control", handle_control_request, "Control", "{}", false},
};

// Null both when the world has no DevBridge and when the one it has holds no endpoint.
const BridgeEndpoint* served_endpoint(const engine::World& world) {
    const auto* bridge = world.get_resource<DevBridge>();
    return bridge ? bridge->endpoint.get() : nullptr;
}

// A handler's exception must not cross into the frame; the caller learns it failed.
MethodResult run_guarded(const MethodRecord& record, engine::World& world, const base::json::Value& params) {
    try {
        return record.handler(world, params);
    } catch (const std::exception& e) {
        return refuse(REFUSED, std::string("internal_error: ") + e.what());
    }
}

}  // namespace

const MethodRecord* MethodRegistry::find(std::string_view name) const {
    for (const MethodRecord* r : records) {
        if (r->name == name) return r;
    }
    return nullptr;
}

MethodRegistry flatten_method_tables(std::initializer_list<MethodTable> tables) {
    MethodRegistry registry;
    for (const MethodTable& table : tables) {
        for (const MethodRecord& record : table) {
            // Each name is looked up among the records gathered so far, which catches a repeat
            // inside one table as well as between two. Names are thus unique, and find can stop at
            // its first match.
            if (registry.find(record.name)) engine::fatal("dev method " + std::string(record.name) + " registered twice");
            // The registry keeps the address of the table's own record, so a table has to stay in
            // place for as long as the registry is used. A static array does.
            registry.records.push_back(&record);
        }
    }
    return registry;
}

MethodTable base_methods() { return BASE_METHODS; }

const BridgeIdentity* served_identity(const engine::World& world) {
    const auto* ep = served_endpoint(world);
    return ep ? &ep->identity() : nullptr;
}

bool serves_managed_endpoint(const engine::World& world) {
    const auto* id = served_identity(world);
    return id && id->pairing_id.has_value();
}

// A world without a registry answers as if the method were unknown. The lookup comes before the
// write rule, so an unknown name on a managed endpoint is reported as unknown and not as needing
// control.
MethodResult dispatch_bridge_method(engine::World& world, std::string_view name, const base::json::Value& params) {
    const auto* registry = world.get_resource<MethodRegistry>();
    const MethodRecord* record = registry ? registry->find(name) : nullptr;
    if (!record) {
        return refuse(METHOD_NOT_FOUND, "unknown method " + std::string(name) + "; list them with `devtool methods`");
    }
    // Only a pairing id makes an endpoint managed; without one, a writing method runs directly.
    if (record->writes && serves_managed_endpoint(world)) return refuse(REFUSED, std::string(CONTROL_REQUIRED));
    return run_guarded(*record, world, params);
}

MethodResult list_methods(engine::World& world, const base::json::Value&) {
    const auto* registry = world.get_resource<MethodRegistry>();
    if (!registry) return refuse(REFUSED, "this host has no method registry");
    base::json::Value out = base::json::Value::array();
    for (const MethodRecord* r : registry->records) {
        base::json::Value row = base::json::Value::object();
        row.set("doc", r->doc);
        // An example that does not parse is listed as null, so one bad record does not fail the
        // whole list.
        auto example = base::json::parse(r->example);
        row.set("example", example ? std::move(*example) : base::json::Value());
        row.set("name", r->name);
        row.set("writes", r->writes);
        out.push_back(std::move(row));
    }
    return out;
}

// Without "expect" a world that serves no endpoint still gets an answer, with "enabled" false and
// null members. With "expect" there has to be an identity to compare, so the same world is
// refused.
MethodResult bridge_info(engine::World& world, const base::json::Value& params) {
    auto p = require_params_object(params, {"expect"});
    if (!p) return std::unexpected(p.error());
    const BridgeEndpoint* ep = served_endpoint(world);
    if (const auto* expect = p->find("expect")) {
        if (!ep) return refuse(REFUSED, "bridge_disabled");
        if (auto ok = check_expect_block(ep->identity(), expect); !ok) return std::unexpected(ok.error());
    }
    base::json::Value out = base::json::Value::object();
    out.set("enabled", ep != nullptr);
    out.set("identity", ep ? identity_json(ep->identity()) : base::json::Value());
    out.set("kind", ep ? base::json::Value(ep->kind()) : base::json::Value());
    out.set("name", ep ? base::json::Value(ep->name()) : base::json::Value());
    out.set("pid", static_cast<std::uint32_t>(platform::current_pid()));
    return out;
}

// No bridge, no endpoint and an empty queue all give none, so the caller cannot tell them apart.
std::optional<BridgeCall> take_pending_bridge_call(engine::World& world) {
    auto* bridge = world.get_resource_mut<DevBridge>();
    if (!bridge || !bridge->endpoint) return std::nullopt;
    return bridge->endpoint->take_pending_call();
}

void process_bridge_request(BridgeCall call, engine::World& world) {
    // The deadline is tested once, before the handler starts; a handler already running is not cut
    // short. Calls without a deadline do not expire here.
    if (call.deadline && Clock::now() >= *call.deadline) {
        const auto* op = call.params.find("op");
        // An "op" that is missing or not a string counts as not "execute", so such a call is
        // refused once it has expired.
        const bool execute = call.method == "bridge.control" && op && op->as_string() && *op->as_string() == "execute";
        if (!execute) {
            call.reply.send(refuse(REFUSED, "execution_deadline: request expired in host queue"));
            return;
        }
        // Never run late: answer from the receipts instead.
        call.params.set("op", "receipt");
    }
    call.reply.send(dispatch_bridge_method(world, call.method, call.params));
}

// The cap bounds the calls one update runs, and the rest stay queued: a full queue of
// CALL_QUEUE_ROOM, 8 calls, takes two updates at 4 each. The bridge is looked up again for every
// call, so the loop ends if a handler has removed it. `on_take` may be null.
std::size_t drain_bridge_calls(engine::World& world, void (*on_take)(engine::World&)) {
    std::size_t taken = 0;
    while (taken < CALLS_PER_UPDATE) {
        auto call = take_pending_bridge_call(world);
        if (!call) break;
        ++taken;
        if (on_take) on_take(world);
        process_bridge_request(std::move(*call), world);
    }
    return taken;
}

}  // namespace game::devbridge
