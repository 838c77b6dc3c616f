#pragma once
// The bridge endpoint: a loopback listener behind a token, its endpoint file, the listening
// thread that holds each new connection until it presents the token (each with its own
// deadline, so idle ones hold up nobody), and a thread for each connection past the token that
// turns each request line into a call on a bounded queue for the main thread, waits for the
// call's reply and writes it back.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "base/json/value.hpp"
#include "game/devbridge/identity.hpp"
#include "game/devbridge/params.hpp"
#include "game/devbridge/wire.hpp"
#include "platform/tcp.hpp"

namespace game::devbridge {

inline constexpr std::size_t CALL_QUEUE_ROOM = 8;
inline constexpr std::string_view QUEUE_FULL = "queue_full";
inline constexpr std::string_view OUTCOME_UNKNOWN = "outcome_unknown: host unavailable; query the same request receipt";

// One reply travels from the main thread to the connection that waits for it.
struct ReplySlot {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<MethodResult> reply;
    bool sender_gone = false;
};

class ReplySender {
public:
    explicit ReplySender(std::shared_ptr<ReplySlot> slot) : slot_(std::move(slot)) {}
    ReplySender(ReplySender&&) noexcept = default;
    ReplySender& operator=(ReplySender&&) noexcept;
    ~ReplySender();
    // Sends once; a receiver that stopped waiting never sees it.
    void send(MethodResult reply);

private:
    void close();
    std::shared_ptr<ReplySlot> slot_;
};

struct BridgeCall {
    ReplySender reply;
    std::string method;
    std::optional<Clock::time_point> deadline;  // managed endpoints only
    base::json::Value params;
};

// Bounded, never waited on by the sender. Closing drops the calls still in it.
class CallQueue {
public:
    enum class Put : std::uint8_t { Queued, Full, Closed };
    Put try_put(BridgeCall& call);
    std::optional<BridgeCall> try_take();
    void close();
    bool closed() const;

private:
    mutable std::mutex mutex_;
    std::deque<BridgeCall> calls_;
    bool closed_ = false;
};

// How long a managed connection waits for the main thread's reply; tests shorten it.
struct ServeLimits {
    std::chrono::milliseconds managed_reply_wait = MANAGED_WAIT;
};

// What the endpoint and its serving threads share.
struct BridgeShared {
    std::mutex mutex;
    std::vector<int> served_fds;  // the connections past the token, for the shutdown
    int listener_fd = -1;
    std::atomic<bool> stopping{false};
    std::atomic<std::uint64_t> answered{0};  // requests that reached their reply, on every connection
};

class BridgeEndpoint {
public:
    ~BridgeEndpoint();
    BridgeEndpoint(const BridgeEndpoint&) = delete;
    BridgeEndpoint& operator=(const BridgeEndpoint&) = delete;

    const std::string& token() const { return token_; }
    const std::filesystem::path& folder() const { return folder_; }
    const std::string& name() const { return name_; }
    const std::string& kind() const { return kind_; }
    const BridgeIdentity& identity() const { return identity_; }
    BridgeIdentity& identity() { return identity_; }
    const platform::LoopbackAddr& addr() const { return listener_.local(); }
    bool managed() const { return managed_; }

    // A waiting call, if one is queued; never blocks.
    std::optional<BridgeCall> take_pending_call() { return queue_->try_take(); }

private:
    friend base::Result<std::unique_ptr<BridgeEndpoint>> start_dev_bridge(const std::filesystem::path&,
                                                                           std::string_view, std::string_view,
                                                                           ServeLimits);
    BridgeEndpoint() = default;

    std::string token_;
    std::filesystem::path folder_;
    std::string name_;
    std::string kind_;
    BridgeIdentity identity_;
    bool managed_ = false;
    platform::TcpListener listener_;
    std::shared_ptr<CallQueue> queue_ = std::make_shared<CallQueue>();
    std::shared_ptr<BridgeShared> shared_ = std::make_shared<BridgeShared>();
    std::thread thread_;
};

// Binds 127.0.0.1 on a port the system picks, makes the token and the run identity, checks the
// pairing variable (kind "server"), writes <base>/<name>/endpoint.json and starts the serving
// thread. Prints "devtools listening on <addr>" on standard output. Dropping the endpoint
// closes its queue and joins the thread; the endpoint file stays.
base::Result<std::unique_ptr<BridgeEndpoint>> start_dev_bridge(const std::filesystem::path& base,
                                                               std::string_view name, std::string_view kind,
                                                               ServeLimits limits = {});

}  // namespace game::devbridge
