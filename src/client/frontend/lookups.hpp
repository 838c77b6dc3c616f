#pragma once
// Host-name lookups on threads of their own: at most four for the server list's
// status and two for joins at once. A frame only polls.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/error.hpp"
#include "engine/tasks.hpp"
#include "platform/name_lookup.hpp"
#include "platform/udp_socket.hpp"

namespace client::frontend {

inline constexpr int MAX_LOOKUPS = 4;
// One join at a time, and one more the player left behind while its name hung.
inline constexpr int MAX_JOIN_LOOKUPS = 2;

// Joins have a lane of their own: saved servers whose names hang for the resolver's whole
// timeout must not hold up the address the player asked to join.
enum class LookupLane : std::uint8_t { Status, Join };

using LookupTask = engine::Task<std::optional<platform::IpEndpoint>>;

// Resource: starts the lookups. Its threads are made at the first lookup and are not the shared
// I/O pool's: a lookup that hangs holds its thread for the system resolver's whole timeout, and
// that pool has one to four threads, with the world list, key art and saves queued behind them.
class HostResolver {
public:
    using Lookup = std::function<base::Result<platform::IpEndpoint>(const std::string&, std::uint16_t)>;
    // None while the lane's lookups all run.
    std::optional<LookupTask> try_start(const std::string& host, std::uint16_t port, LookupLane lane = LookupLane::Status);
    int running(LookupLane lane = LookupLane::Status) const { return counter(lane)->load(); }
    // The name lookup; a test can put one here that takes its time.
    Lookup lookup = platform::lookup_host;

private:
    const std::shared_ptr<std::atomic<int>>& counter(LookupLane lane) const {
        return lane == LookupLane::Join ? joins_ : statuses_;
    }
    // A thread for every lookup both lanes allow at once, so none started waits for another.
    std::unique_ptr<engine::TaskPool> pool_;
    std::shared_ptr<std::atomic<int>> statuses_ = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> joins_ = std::make_shared<std::atomic<int>>(0);
};

// One address to find: an IP literal is found at once; a host name waits
// for a free lookup, then for its task.
class HostLookup {
public:
    HostLookup(std::string host, std::uint16_t port, LookupLane lane = LookupLane::Status);
    // The result once known (none inside: no address); none while it runs.
    std::optional<std::optional<platform::IpEndpoint>> poll(HostResolver* resolver);

private:
    struct Waiting {
        std::string host;
        std::uint16_t port = 0;
        LookupLane lane = LookupLane::Status;
        std::optional<LookupTask> task;
    };
    std::variant<std::optional<platform::IpEndpoint>, Waiting> state_;
};

}  // namespace client::frontend
