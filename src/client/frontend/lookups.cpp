/*
 * Finds addresses for host names without blocking the caller. A HostLookup either holds its result
 * from the start or waits; each poll then asks HostResolver for a slot until it gets a task, and
 * polls that task until it ends.
 */
#include "client/frontend/lookups.hpp"

namespace client::frontend {
namespace {

// Frees its slot when the job ends or is dropped unstarted.
struct SlotHold {
    // Shared ownership lets a job that outlives the resolver still decrement a live counter.
    std::shared_ptr<std::atomic<int>> running;
    explicit SlotHold(std::shared_ptr<std::atomic<int>> r) : running(std::move(r)) { running->fetch_add(1); }
    SlotHold(const SlotHold&) = delete;
    SlotHold& operator=(const SlotHold&) = delete;
    ~SlotHold() { running->fetch_sub(1); }
};

}  // namespace

std::optional<LookupTask> HostResolver::try_start(const std::string& host, std::uint16_t port, LookupLane lane) {
    const auto& running = counter(lane);
    if (running->load() >= (lane == LookupLane::Join ? MAX_JOIN_LOOKUPS : MAX_LOOKUPS)) return std::nullopt;
    if (!pool_) pool_ = std::make_unique<engine::TaskPool>("lookup", static_cast<std::size_t>(MAX_LOOKUPS + MAX_JOIN_LOOKUPS));
    // Taken before the spawn, so queued jobs count too; the closure's copies share one hold and
    // therefore one slot.
    auto hold = std::make_shared<SlotHold>(running);
    return pool_->spawn([host, port, hold, lookup = lookup]() -> std::optional<platform::IpEndpoint> {
        auto found = lookup(host, port);
        if (!found) return std::nullopt;
        return *found;
    });
}

HostLookup::HostLookup(std::string host, std::uint16_t port, LookupLane lane) {
    if (auto ip = platform::parse_ip_literal(host)) {
        ip->port = port;
        state_ = std::optional<platform::IpEndpoint>(*ip);
    } else {
        state_ = Waiting{std::move(host), port, lane, std::nullopt};
    }
}

std::optional<std::optional<platform::IpEndpoint>> HostLookup::poll(HostResolver* resolver) {
    if (auto* done = std::get_if<std::optional<platform::IpEndpoint>>(&state_)) return *done;
    auto& waiting = std::get<Waiting>(state_);
    if (!waiting.task) {
        // Without a resolver a waiting name settles as not found instead of waiting forever.
        if (!resolver) {
            state_ = std::optional<platform::IpEndpoint>{};
            return std::optional<platform::IpEndpoint>{};
        }
        waiting.task = resolver->try_start(waiting.host, waiting.port, waiting.lane);
        if (!waiting.task) return std::nullopt;
    }
    auto result = waiting.task->poll();
    if (!result) return std::nullopt;
    // Replaces Waiting and its task, so later polls repeat this result.
    state_ = *result;
    return *result;
}

}  // namespace client::frontend
