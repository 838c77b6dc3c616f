#pragma once
// The traffic sampler in the app: once per update it reads every connected client's session,
// transport rates and rows, and samples them into ClientTraffic.
#include <string_view>
#include <vector>

#include "engine/app.hpp"
#include "server/traffic/traffic.hpp"

namespace server::traffic {

inline constexpr std::string_view SAMPLE_CLIENT_TRAFFIC = "server::sample_client_traffic";

class SampleClientTraffic {
public:
    void operator()(engine::World& world);

private:
    std::vector<TrafficClient> clients_;
};

// ClientTraffic, ClientTrafficRows as the required companion of every client session, and the
// sampler in the main update.
struct ClientTrafficPlugin {
    std::string_view name() const { return "server::traffic::ClientTrafficPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace server::traffic
