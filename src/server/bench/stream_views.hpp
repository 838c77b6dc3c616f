#pragma once
// What the in-process streaming benches ask of a client's stream: whether its view is whole,
// and acknowledging what was sent at once, as a client with no round trip would.
#include "engine/entity.hpp"
#include "server/streaming/stream_session.hpp"
#include "server/testing/server_harness.hpp"

namespace server_bench {

inline server::streaming::StreamSession& stream_of(server::testing::ServerHarness& h, engine::Entity c) {
    return *h.world().get_mut<server::streaming::StreamSession>(c);
}

inline bool view_loaded(server::testing::ServerHarness& h, engine::Entity c) {
    const auto& s = stream_of(h, c);
    return s.view && s.want_cursor == s.wanted_chunks.size();
}

inline void acknowledge_all(server::testing::ServerHarness& h, engine::Entity c) {
    auto& s = stream_of(h, c);
    s.in_flight.clear();
    s.in_flight_bytes = 0;
    s.frames_acked = s.frames_sent;
}

}  // namespace server_bench
