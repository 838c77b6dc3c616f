#pragma once
// The traffic sampler in the app: once per update it reads every connected client's session,
// transport rates and rows, and samples them into ClientTraffic.
#include <string_view>
#include <vector>

#include "engine/app.hpp"
#include "game/stats.hpp"
#include "server/runtime/traffic.hpp"
#include "server/streaming/stream_session.hpp"

namespace server::runtime {

inline constexpr std::string_view SAMPLE_CLIENT_TRAFFIC = "server::sample_client_traffic";

// The session keeps its rate window as bare slots; this is the same window as a RateWindow at
// the session's current slot, for a session connected `elapsed` ago.
game::stats::RateWindow session_rate_window(const streaming::StreamSession& s, engine::Duration elapsed);

class SampleClientTraffic {
public:
    void operator()(engine::World& world);

private:
    struct Sampled {
        streaming::StreamSession* session;
        game::stats::RateWindow window;
    };
    std::vector<Sampled> sampled_;
    std::vector<TrafficClient> clients_;
};

// ClientTraffic, ClientTrafficRows as the required companion of every client session, and the
// sampler in the main update.
void add_client_traffic(engine::App& app);

}  // namespace server::runtime
