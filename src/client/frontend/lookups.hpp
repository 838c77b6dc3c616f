#pragma once
// Host-name lookups on the I/O pool, at most four at once, so that a lookup
// that hangs cannot take the pool's other work away. A frame only polls.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "engine/tasks.hpp"
#include "platform/udp_socket.hpp"

namespace client::frontend {

inline constexpr int MAX_LOOKUPS = 4;

using LookupTask = engine::Task<std::optional<platform::IpEndpoint>>;

// Resource: starts the lookups.
class HostResolver {
public:
    explicit HostResolver(engine::TaskPool* io) : io_(io) {}
    // None while four lookups run.
    std::optional<LookupTask> try_start(const std::string& host, std::uint16_t port);
    int running() const { return running_->load(); }

private:
    engine::TaskPool* io_ = nullptr;
    std::shared_ptr<std::atomic<int>> running_ = std::make_shared<std::atomic<int>>(0);
};

// One address to find: an IP literal is found at once; a host name waits
// for a free lookup, then for its task.
class HostLookup {
public:
    HostLookup(std::string host, std::uint16_t port);
    // The result once known (none inside: no address); none while it runs.
    std::optional<std::optional<platform::IpEndpoint>> poll(HostResolver* resolver);

private:
    struct Waiting {
        std::string host;
        std::uint16_t port = 0;
        std::optional<LookupTask> task;
    };
    std::variant<std::optional<platform::IpEndpoint>, Waiting> state_;
};

}  // namespace client::frontend
