#include "game/devbridge/endpoint.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "platform/files.hpp"
#include "platform/process_list.hpp"
#include "platform/thread_name.hpp"

namespace game::devbridge {

namespace {

constexpr std::chrono::milliseconds ACCEPT_BACKOFF{100};
constexpr std::chrono::milliseconds SEND_TIME_LIMIT{5000};

// Reads a connection with a deadline for each line, however slowly its bytes trickle in.
class StreamSource final : public ByteSource {
public:
    explicit StreamSource(platform::TcpStream& stream) : stream_(stream) {}
    base::Result<std::size_t> read(std::span<std::uint8_t> buffer, Clock::time_point deadline) override {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return base::fail(base::ErrorKind::Busy, "line time limit");
        auto ready = stream_.wait_readable(left);
        if (!ready) return std::unexpected(ready.error());
        if (!*ready) return base::fail(base::ErrorKind::Busy, "line time limit");
        return stream_.receive(buffer);
    }

private:
    platform::TcpStream& stream_;
};

// The time taken does not depend on where the texts first differ.
bool same_secret(std::string_view given, std::string_view secret) {
    unsigned diff = given.size() == secret.size() ? 0u : 1u;
    for (std::size_t i = 0; i < secret.size(); ++i) {
        const char g = i < given.size() ? given[i] : '\0';
        diff |= static_cast<unsigned>(static_cast<unsigned char>(g) ^ static_cast<unsigned char>(secret[i]));
    }
    return diff == 0;
}

struct ServeState {
    std::shared_ptr<CallQueue> queue;
    std::string token;
    std::filesystem::path folder;
    std::uint64_t counter = 0;
    bool managed = false;
    std::chrono::milliseconds reply_wait = MANAGED_WAIT;
};

// A result too long for a reply line goes to a file of its own.
MethodResult dump_result(const ServeState& state, const std::string& method, std::string text) {
    const std::filesystem::path dumps = state.folder / "dumps";
    const std::filesystem::path file = dumps / (std::to_string(state.counter) + "-" + method + ".json");
    const auto failed = [&](const std::string& why) {
        return refuse(REFUSED, "writing " + file.string() + " failed: " + why);
    };
    // The method name becomes part of a path: only a plain name may.
    if (!valid_endpoint_name(method)) return failed("the method name is not a plain file name");
    if (auto ok = platform::ensure_private_folder(dumps); !ok) return failed(ok.error().message);
    if (auto ok = platform::write_private_file(file, text); !ok) return failed(ok.error().message);
    base::json::Value ref = base::json::Value::object();
    ref.set("bytes", static_cast<std::uint64_t>(text.size()));
    ref.set("dump", file.string());
    return ref;
}

// Waits for the call's reply; none when the connection must stop (unmanaged, call dropped).
std::optional<MethodResult> await_reply(ReplySlot& slot, bool managed, std::chrono::milliseconds wait) {
    std::unique_lock lock(slot.mutex);
    const auto done = [&] { return slot.reply.has_value() || slot.sender_gone; };
    if (managed) {
        if (!slot.ready.wait_for(lock, wait, done) || !slot.reply) {
            return MethodResult(refuse(REFUSED, std::string(OUTCOME_UNKNOWN)));
        }
    } else {
        slot.ready.wait(lock, done);
        if (!slot.reply) return std::nullopt;
    }
    return std::move(*slot.reply);
}

// True when the serving thread must end.
bool serve_jsonrpc(ServeState& state, platform::TcpStream& stream) {
    if (auto ok = stream.set_timeouts(LINE_TIME_LIMIT, SEND_TIME_LIMIT); !ok) return false;
    StreamSource source(stream);
    LineReader reader(source);
    std::string line;
    if (!reader.read_line(line, Clock::now() + LINE_TIME_LIMIT) || !same_secret(line, state.token)) return false;
    for (;;) {
        if (!reader.read_line(line, Clock::now() + LINE_TIME_LIMIT)) return false;
        auto request = parse_request(line);
        if (!request) return false;

        auto slot = std::make_shared<ReplySlot>();
        BridgeCall call{ReplySender(slot), request->method, std::nullopt, std::move(request->params)};
        if (state.managed) call.deadline = Clock::now() + managed_wait(call.params, unix_ms_now());

        MethodResult reply;
        switch (state.queue->try_put(call)) {
        case CallQueue::Put::Full:
            reply = refuse(REFUSED, std::string(QUEUE_FULL));
            break;
        case CallQueue::Put::Closed:
            return true;
        case CallQueue::Put::Queued: {
            auto got = await_reply(*slot, state.managed, state.reply_wait);
            if (!got) return true;
            reply = std::move(*got);
            break;
        }
        }
        ++state.counter;
        if (reply) {
            std::string text = compact_json(*reply);
            if (text.size() > INLINE_RESULT_BYTES) reply = dump_result(state, request->method, std::move(text));
        }
        if (auto sent = stream.send_all(reply_line(request->id, reply)); !sent) return false;
    }
}

}  // namespace

ReplySender& ReplySender::operator=(ReplySender&& other) noexcept {
    if (this != &other) {
        close();
        slot_ = std::move(other.slot_);
    }
    return *this;
}

ReplySender::~ReplySender() { close(); }

void ReplySender::close() {
    if (!slot_) return;
    {
        std::lock_guard lock(slot_->mutex);
        slot_->sender_gone = true;
    }
    slot_->ready.notify_all();
    slot_.reset();
}

void ReplySender::send(MethodResult reply) {
    if (!slot_) return;
    {
        std::lock_guard lock(slot_->mutex);
        if (!slot_->reply) slot_->reply = std::move(reply);
    }
    close();
}

CallQueue::Put CallQueue::try_put(BridgeCall& call) {
    std::lock_guard lock(mutex_);
    if (closed_) return Put::Closed;
    if (calls_.size() >= CALL_QUEUE_ROOM) return Put::Full;
    calls_.push_back(std::move(call));
    return Put::Queued;
}

std::optional<BridgeCall> CallQueue::try_take() {
    std::lock_guard lock(mutex_);
    if (calls_.empty()) return std::nullopt;
    BridgeCall call = std::move(calls_.front());
    calls_.pop_front();
    return call;
}

void CallQueue::close() {
    std::deque<BridgeCall> dropped;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        dropped.swap(calls_);
    }
}

bool CallQueue::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

BridgeEndpoint::~BridgeEndpoint() {
    queue_->close();
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stopping = true;
        platform::shutdown_socket(shared_->connection_fd);
    }
    listener_.shutdown();
    if (thread_.joinable()) thread_.join();
}

base::Result<std::unique_ptr<BridgeEndpoint>> start_dev_bridge(const std::filesystem::path& base,
                                                               std::string_view name, std::string_view kind,
                                                               ServeLimits limits) {
    if (!valid_endpoint_name(name)) return base::fail(base::ErrorKind::InvalidArgument, invalid_name_message(name));
    std::unique_ptr<BridgeEndpoint> ep(new BridgeEndpoint());
    auto listener = platform::TcpListener::bind_loopback();
    if (!listener) return std::unexpected(listener.error());
    ep->listener_ = std::move(*listener);
    auto token = new_random_id();
    if (!token) return std::unexpected(token.error());
    ep->token_ = std::move(*token);
    auto identity = new_bridge_identity();
    if (!identity) return std::unexpected(identity.error());
    ep->identity_ = std::move(*identity);
    if (kind == "server") {
        auto pairing = check_pairing_identity();
        if (!pairing) return std::unexpected(pairing.error());
        ep->identity_.pairing_id = std::move(*pairing);
    }
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(base, ec);
    if (ec) return base::fail(base::ErrorKind::Io, base.string() + ": " + ec.message());
    ep->folder_ = absolute / std::string(name);
    if (auto ok = platform::ensure_private_folder(ep->folder_); !ok) return std::unexpected(ok.error());
    ep->name_ = std::string(name);
    ep->kind_ = std::string(kind);
    EndpointRecord record{ep->addr(), ep->token_, static_cast<std::uint32_t>(platform::current_pid()), ep->kind_,
                          &ep->identity_};
    if (auto ok = write_endpoint_file(ep->folder_ / std::string(ENDPOINT_FILE), record); !ok) {
        return std::unexpected(ok.error());
    }
    ep->managed_ = kind == "client" || ep->identity_.pairing_id.has_value();

    ServeState state{ep->queue_, ep->token_, ep->folder_, 0, ep->managed_, limits.managed_reply_wait};
    const platform::TcpListener* listen = &ep->listener_;
    std::shared_ptr<BridgeEndpoint::Shared> shared = ep->shared_;
    const std::string thread_name = "devtools " + ep->name_;
    try {
        ep->thread_ = std::thread([state = std::move(state), listen, shared, thread_name]() mutable {
            static_cast<void>(platform::set_thread_name(thread_name));  // a name only helps debugging
            while (!shared->stopping) {
                auto stream = listen->accept();
                if (!stream) {
                    if (shared->stopping) break;
                    std::this_thread::sleep_for(ACCEPT_BACKOFF);
                    continue;
                }
                {
                    std::lock_guard lock(shared->mutex);
                    if (shared->stopping) break;
                    shared->connection_fd = stream->fd();
                }
                const bool stop = serve_jsonrpc(state, *stream);
                {
                    std::lock_guard lock(shared->mutex);
                    shared->connection_fd = -1;
                }
                if (stop) break;
            }
        });
    } catch (const std::system_error& e) {
        return base::fail(base::ErrorKind::Io, std::string("devtools thread: ") + e.what());
    }
    std::fputs(("devtools listening on " + ep->addr().to_string() + "\n").c_str(), stdout);
    std::fflush(stdout);
    return ep;
}

}  // namespace game::devbridge
