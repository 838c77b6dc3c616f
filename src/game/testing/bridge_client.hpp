#pragma once
// A developer tool's side of the bridge for tests: finds an endpoint from its file, presents
// the token and sends requests one line at a time.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json/value.hpp"
#include "base/tests/waits.hpp"
#include "platform/tcp.hpp"

namespace game::testing {

struct EndpointInfo {
    platform::LoopbackAddr addr;
    std::string token;
    base::json::Value record;
};

// Reads <folder>/endpoint.json.
base::Result<EndpointInfo> read_endpoint(const std::filesystem::path& folder);

class BridgeClient {
public:
    // Connects and, unless `token` is none, sends it as the first line.
    static base::Result<BridgeClient> connect(const platform::LoopbackAddr& addr, std::optional<std::string> token);

    base::Status send_raw(std::string_view bytes);
    // The next line without its line feed; none at the end of the stream or after `limit`.
    std::optional<std::string> read_line(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // True when the peer ends the stream within `limit` without sending anything.
    bool closed_silently(std::chrono::milliseconds limit = std::chrono::seconds(10));

    // One request; the whole reply object ({"id", "jsonrpc", "result"} or {"error", ...}). The
    // peer answers as soon as it can, so the limit only bounds a failing test.
    base::Result<base::json::Value> request(std::string_view method, const base::json::Value& params = {},
                                            std::chrono::milliseconds limit = test_waits::LIMIT);
    // The result of a successful call, or the error's message as the failure.
    base::Result<base::json::Value> call(std::string_view method, const base::json::Value& params = {});

    int fd() const { return stream_.fd(); }

private:
    explicit BridgeClient(platform::TcpStream stream) : stream_(std::move(stream)) {}
    platform::TcpStream stream_;
    std::string buffer_;
    std::uint64_t next_id_ = 1;
};

// Connects to the endpoint <folder>/endpoint.json names, with its token.
base::Result<BridgeClient> connect_endpoint(const std::filesystem::path& folder);

// The server's live metrics; a report too large for the reply comes as a file, which is read.
// None when the call or the file fails.
std::optional<base::json::Value> live_metrics(BridgeClient& client);

// The median and the 99th percentile of round-trip times, for the benchmarks' counters.
struct RoundTrips {
    double p50 = 0.0;
    double p99 = 0.0;
};
RoundTrips round_trips(std::vector<double> samples);
// One request's round trip in microseconds.
base::Result<double> timed_request(BridgeClient& client, std::string_view method);

}  // namespace game::testing
