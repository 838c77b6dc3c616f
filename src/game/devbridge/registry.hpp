#pragma once
// The method records a program serves, joined into one registry, and the main-thread half of
// the bridge: taking queued calls and running them through the dispatch.
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "engine/world.hpp"
#include "game/devbridge/endpoint.hpp"
#include "game/devbridge/params.hpp"

namespace game::devbridge {

inline constexpr std::size_t CALLS_PER_UPDATE = 4;
inline constexpr std::string_view CONTROL_REQUIRED = "control_required: use bridge.control execute";

using MethodHandler = MethodResult (*)(engine::World& world, const base::json::Value& params);

struct MethodRecord {
    std::string_view name;
    MethodHandler handler = nullptr;
    std::string_view doc;
    std::string_view example;
    bool writes = false;
};

using MethodTable = std::span<const MethodRecord>;

// The joined tables, in table order; built once at app assembly.
struct MethodRegistry {
    std::vector<const MethodRecord*> records;
    const MethodRecord* find(std::string_view name) const;
};

// Stops the program with "dev method <name> registered twice" on a repeated name.
MethodRegistry flatten_method_tables(std::initializer_list<MethodTable> tables);

// The running endpoint, a resource only while the bridge serves.
struct DevBridge {
    std::shared_ptr<BridgeEndpoint> endpoint;
};

// The bridge's own records: methods, bridge.info, bridge.control.
MethodTable base_methods();

MethodResult dispatch_bridge_method(engine::World& world, std::string_view name, const base::json::Value& params);
MethodResult list_methods(engine::World& world, const base::json::Value& params);
MethodResult bridge_info(engine::World& world, const base::json::Value& params);

// The identity of the endpoint this process serves, if it serves one.
const BridgeIdentity* served_identity(const engine::World& world);
// True when the process serves an endpoint whose identity carries a pairing id.
bool serves_managed_endpoint(const engine::World& world);

std::optional<BridgeCall> take_pending_bridge_call(engine::World& world);
// Runs one call on the main thread (an expired call is answered without running, an expired
// "execute" becomes a "receipt") and sends its reply.
void process_bridge_request(BridgeCall call, engine::World& world);
// At most CALLS_PER_UPDATE calls, `on_take` told of each before it runs; returns how many.
std::size_t drain_bridge_calls(engine::World& world, void (*on_take)(engine::World&));

}  // namespace game::devbridge
