#pragma once
// What a local world server started by a client with the agent bridge is given: its own
// managed endpoint's name and the client's run id to pair with.
#include <string>

namespace client::agent_bridge {

// Resource, inserted with the bridge.
struct LocalServerPairing {
    std::string devtools_name;  // the bridge's name followed by "-server"
    std::string pairing_id;     // the client's run id
};

}  // namespace client::agent_bridge
