/*
 * Serves JSON-RPC lines over loopback TCP to callers that first send the endpoint's token as a
 * line. One listening thread polls the listener and the connections still waiting to show the
 * token; a connection past it gets its own thread. That thread puts calls into the CallQueue and
 * blocks on a ReplySlot until the taker of the call answers through its ReplySender or drops it.
 * BridgeShared carries the stop flag and the open descriptors, so that a shutdown begun by the
 * destructor or by a serving thread can wake blocked reads.
 */
#include "game/devbridge/endpoint.hpp"

#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "platform/files.hpp"
#include "platform/process_list.hpp"
#include "platform/thread_name.hpp"

namespace game::devbridge {

namespace {

constexpr std::chrono::milliseconds ACCEPT_BACKOFF{100};
constexpr std::chrono::milliseconds SEND_TIME_LIMIT{5000};
// Deep enough that a burst of connections waits in the kernel rather than being dropped, which
// would cost a caller a connect retry of a second.
constexpr int LISTEN_BACKLOG = 1024;
// Connections accepted in a row before the waiting ones are read again.
constexpr std::size_t ACCEPT_BURST = 64;
// Connections that have not presented the token yet, from all peers and from one. A caller with
// the token presents it at once, so past either bound the oldest waiting one is closed.
constexpr std::size_t MAX_WAITING = 256;
constexpr std::size_t MAX_WAITING_PER_PEER = 64;
// Connections past the token, each served on a thread of its own.
constexpr std::size_t MAX_SERVED = 16;
// A first line this long without its line feed is no token.
constexpr std::size_t TOKEN_LINE_BYTES = 256;
// How often the listening thread looks at its stop flag when nothing happens.
constexpr std::chrono::milliseconds IDLE_WAKE{100};

// Reads a connection with a deadline for each line, however slowly its bytes trickle in; the
// bytes that came with the token line are read first.
class StreamSource final : public ByteSource {
public:
    StreamSource(platform::TcpStream& stream, std::string early) : stream_(stream), early_(std::move(early)) {}
    base::Result<std::size_t> read(std::span<std::uint8_t> buffer, Clock::time_point deadline) override {
        // Bytes already in memory are handed out without looking at the deadline, as they need no
        // waiting.
        if (early_at_ < early_.size()) {
            const std::size_t n = std::min(buffer.size(), early_.size() - early_at_);
            std::memcpy(buffer.data(), early_.data() + early_at_, n);
            early_at_ += n;
            return n;
        }
        // Rounded up so that a last fraction still counts: 0.4 ms left waits 1 ms, where
        // truncation would report the time limit early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return base::fail(base::ErrorKind::Busy, "line time limit");
        auto ready = stream_.wait_readable(left);
        if (!ready) return std::unexpected(ready.error());
        if (!*ready) return base::fail(base::ErrorKind::Busy, "line time limit");
        return stream_.receive(buffer);
    }

private:
    platform::TcpStream& stream_;
    std::string early_;
    std::size_t early_at_ = 0;
};

// The time taken does not depend on where the texts first differ.
bool same_secret(std::string_view given, std::string_view secret) {
    // The loop covers only the secret's length, so the sizes must be compared here: "abcd" given
    // for "abc" matches in all three steps and is refused only by this starting 1.
    unsigned diff = given.size() == secret.size() ? 0u : 1u;
    for (std::size_t i = 0; i < secret.size(); ++i) {
        const char g = i < given.size() ? given[i] : '\0';
        diff |= static_cast<unsigned>(static_cast<unsigned char>(g) ^ static_cast<unsigned char>(secret[i]));
    }
    return diff == 0;
}

// Copied into each serving thread; of its members only the queue is shared between them.
struct ServeState {
    std::shared_ptr<CallQueue> queue;
    std::string token;
    std::filesystem::path folder;
    bool managed = false;
    std::chrono::milliseconds reply_wait = MANAGED_WAIT;
};

// A result too long for a reply line goes to a file of its own.
MethodResult dump_result(const ServeState& state, std::uint64_t counter, const std::string& method, std::string text) {
    const std::filesystem::path dumps = state.folder / "dumps";
    // The counter keeps repeated calls of one method in separate files, such as 12-status.json and
    // 15-status.json.
    const std::filesystem::path file = dumps / (std::to_string(counter) + "-" + method + ".json");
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
    // Both ways a call can end are tested under the slot's mutex, so a wakeup without cause goes
    // back to waiting.
    const auto done = [&] { return slot.reply.has_value() || slot.sender_gone; };
    if (managed) {
        // Running out of time and losing the sender give the same answer, since in neither case is
        // it known here whether the call took effect.
        if (!slot.ready.wait_for(lock, wait, done) || !slot.reply) {
            return MethodResult(refuse(REFUSED, std::string(OUTCOME_UNKNOWN)));
        }
    } else {
        // There is no time limit here: only a reply or the end of the sender wakes this thread, so
        // a dropped call must destroy its ReplySender.
        slot.ready.wait(lock, done);
        if (!slot.reply) return std::nullopt;
    }
    return std::move(*slot.reply);
}

// Serves one connection past its token; true when the endpoint must stop.
bool serve_jsonrpc(const ServeState& state, std::atomic<std::uint64_t>& answered, platform::TcpStream& stream,
                   std::string early) {
    if (auto ok = stream.set_timeouts(LINE_TIME_LIMIT, SEND_TIME_LIMIT); !ok) return false;
    StreamSource source(stream, std::move(early));
    LineReader reader(source);
    std::string line;
    for (;;) {
        if (!reader.read_line(line, Clock::now() + LINE_TIME_LIMIT)) return false;
        auto request = parse_request(line);
        if (!request) {
            // The caller hears why before the connection ends.
            static_cast<void>(
                stream.send_all(reply_line(request.error().id, std::unexpected(std::move(request.error().error)))));
            return false;
        }

        auto slot = std::make_shared<ReplySlot>();
        BridgeCall call{ReplySender(slot), request->method, std::nullopt, std::move(request->params)};
        // Computed before try_put, which moves the call and its params away when it queues them.
        if (state.managed) call.deadline = Clock::now() + managed_wait(call.params, unix_ms_now());

        MethodResult reply;
        // On Full the call stays in this function and its sender simply ends with the loop round;
        // the caller gets the refusal and the connection goes on.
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
        const std::uint64_t counter = ++answered;
        // A notification gets no answer, yet its call has been waited for like the others, so
        // calls from one connection never overlap unless a managed wait runs out.
        if (request->notification) continue;
        if (reply) {
            std::string text = compact_json(*reply);
            // The call has already run by now, so a failed dump replaces its result with an error
            // but undoes nothing.
            if (text.size() > INLINE_RESULT_BYTES) reply = dump_result(state, counter, request->method, std::move(text));
        }
        if (auto sent = stream.send_all(reply_line(request->id, reply)); !sent) return false;
    }
}

// A connection that has not presented the token yet.
struct Waiting {
    platform::TcpStream stream;
    platform::LoopbackAddr peer;
    // Set once at accept and not moved by arriving bytes, so a trickling token line gains no time.
    Clock::time_point deadline;
    std::string got;
};

struct Served {
    std::thread thread;
    // Held by both the thread and this entry, so the flag stays valid while entries move inside
    // the vector.
    std::shared_ptr<std::atomic<bool>> done;
};

// waiting_ and served_ belong to the listening thread alone and need no lock; what serving threads
// touch as well sits in shared_. The listener is held by reference and belongs to the endpoint,
// whose destructor joins this thread before its members go.
class Listening {
public:
    Listening(ServeState state, const platform::TcpListener& listener, std::shared_ptr<BridgeShared> shared,
              std::string thread_name)
        : state_(std::move(state)), listener_(listener), shared_(std::move(shared)), name_(std::move(thread_name)) {}

    void run() {
        while (!shared_->stopping) {
            reap(false);
            // Rebuilt each round because waiting_ changes between polls. Entry 0 is the listener,
            // which shifts the waiting connections by one.
            std::vector<pollfd> fds;
            fds.push_back({listener_.fd(), POLLIN, 0});
            for (const Waiting& w : waiting_) fds.push_back({w.stream.fd(), POLLIN, 0});
            auto wait = IDLE_WAKE;
            const auto now = Clock::now();
            // Sleeps until the nearest token deadline but no longer than IDLE_WAKE: one due in 30
            // ms gives 30, one due in 4 s gives 100.
            for (const Waiting& w : waiting_) {
                wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(w.deadline - now));
            }
            // A deadline already past makes the wait negative, which poll would take as no limit
            // at all, hence the floor of 0.
            const int n = ::poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(wait.count(), 0)));
            if (shared_->stopping) break;
            if (n < 0) {
                if (errno != EINTR) std::this_thread::sleep_for(ACCEPT_BACKOFF);
                continue;
            }
            // Must run before accept_burst: the entries of fds match waiting_ as it stood at the
            // poll, and accepting appends to it and may erase from it.
            read_waiting(fds);
            if ((fds[0].revents & (POLLIN | POLLERR | POLLHUP)) != 0) accept_burst();
        }
        waiting_.clear();
        reap(true);
    }

private:
    void accept_burst() {
        for (std::size_t i = 0; i < ACCEPT_BURST && !shared_->stopping; ++i) {
            accept_one();
            // A poll that does not wait asks whether another connection is pending, because
            // accepting without one could block this thread and stall the waiting ones.
            pollfd more{listener_.fd(), POLLIN, 0};
            if (::poll(&more, 1, 0) <= 0 || (more.revents & POLLIN) == 0) return;
        }
    }

    void accept_one() {
        platform::LoopbackAddr peer;
        auto stream = listener_.accept(&peer);
        if (!stream) {
            // Out of descriptors, or shut down: do not spin on it.
            if (!shared_->stopping) std::this_thread::sleep_for(ACCEPT_BACKOFF);
            return;
        }
        const auto from_peer = [&](const Waiting& w) { return w.peer.ip == peer.ip; };
        // Room is made before the new entry is added: with 64 waiting from one address, its oldest
        // goes and the count is 64 again. Entries stay in order of arrival, so the first match is
        // the oldest.
        if (static_cast<std::size_t>(std::ranges::count_if(waiting_, from_peer)) >= MAX_WAITING_PER_PEER) {
            waiting_.erase(std::ranges::find_if(waiting_, from_peer));
        }
        if (waiting_.size() >= MAX_WAITING) waiting_.erase(waiting_.begin());
        waiting_.push_back(Waiting{std::move(*stream), peer, Clock::now() + LINE_TIME_LIMIT, {}});
    }

    // fds[i + 1] belongs to waiting_[i]; ones done with are closed or handed on.
    void read_waiting(const std::vector<pollfd>& fds) {
        const auto now = Clock::now();
        std::vector<Waiting> keep;
        keep.reserve(waiting_.size());
        for (std::size_t i = 0; i < waiting_.size(); ++i) {
            Waiting& w = waiting_[i];
            // Errors and hangups count as well as data; the receive below then fails or returns 0
            // and the entry is dropped.
            if (i + 1 < fds.size() && fds[i + 1].revents != 0) {
                std::array<std::uint8_t, 512> buffer{};
                // One receive per round, as poll vouches for only one that will not block; further
                // bytes show up in the next round.
                auto got = w.stream.receive(buffer);
                if (!got || *got == 0) continue;  // gone or failed: closed with nothing written
                w.got.append(reinterpret_cast<const char*>(buffer.data()), *got);
                const std::size_t feed = w.got.find('\n');
                if (feed != std::string::npos) {
                    std::string_view line(w.got.data(), feed);
                    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
                    // A wrong token is closed with nothing written.
                    if (same_secret(line, state_.token)) serve(std::move(w.stream), w.got.substr(feed + 1));
                    continue;
                }
                // Reached only while no line feed has come: 256 bytes may go on waiting, 257 may
                // not.
                if (w.got.size() > TOKEN_LINE_BYTES) continue;
            }
            if (now >= w.deadline) continue;
            keep.push_back(std::move(w));
        }
        // Entries skipped by a `continue` are still in the old vector and are closed when it is
        // replaced here.
        waiting_ = std::move(keep);
    }

    void serve(platform::TcpStream stream, std::string early) {
        // Joins finished threads first, so that their places are free before the limit is tested.
        reap(false);
        if (served_.size() >= MAX_SERVED) {
            const BridgeError busy{REFUSED, "busy: " + std::to_string(MAX_SERVED) + " connections are served"};
            static_cast<void>(stream.set_timeouts(LINE_TIME_LIMIT, SEND_TIME_LIMIT));
            // No request has been read yet, so the reply has no id to repeat.
            static_cast<void>(stream.send_all(reply_line(nullptr, std::unexpected(busy))));
            return;
        }
        auto done = std::make_shared<std::atomic<bool>>(false);
        try {
            std::thread t([state = state_, shared = shared_, done, name = name_, stream = std::move(stream),
                           early = std::move(early)]() mutable {
                static_cast<void>(platform::set_thread_name(name));  // a name only helps debugging
                bool stop = false;
                {
                    // Listed while open, so the shutdown can wake it; none is served past the stop.
                    std::lock_guard lock(shared->mutex);
                    // Listing and the stop test share one lock with the shutdown: either the
                    // descriptor is listed in time to be shut down, or this thread sees the stop
                    // and serves nothing.
                    if (!shared->stopping) shared->served_fds.push_back(stream.fd());
                }
                if (!shared->stopping) stop = serve_jsonrpc(state, shared->answered, stream, std::move(early));
                {
                    std::lock_guard lock(shared->mutex);
                    // Taken off the list while the stream is still open, so a shutdown cannot hit
                    // a descriptor number the system has since given to something else.
                    std::erase(shared->served_fds, stream.fd());
                    if (stop) {
                        shared->stopping = true;
                        // Wakes the listening thread from its poll, so it notices the stop without
                        // waiting out its interval.
                        platform::shutdown_socket(shared->listener_fd);
                    }
                }
                *done = true;
            });
            served_.push_back(Served{std::move(t), std::move(done)});
        } catch (const std::system_error&) {
            // No thread for it: the connection, moved into the thread's function, is closed.
        }
    }

    void reap(bool all) {
        if (all) {
            // The lock covers only the wakeups and is released before the joins, because each
            // serving thread needs this mutex to unlist its descriptor; joining under it would
            // deadlock.
            std::lock_guard lock(shared_->mutex);
            for (int fd : shared_->served_fds) platform::shutdown_socket(fd);
        }
        std::erase_if(served_, [&](Served& s) {
            // Without `all`, only threads that have set their flag are joined, so the listening
            // thread hardly waits.
            if (!all && !*s.done) return false;
            s.thread.join();
            return true;
        });
    }

    ServeState state_;
    const platform::TcpListener& listener_;
    std::shared_ptr<BridgeShared> shared_;
    std::string name_;
    std::vector<Waiting> waiting_;
    std::vector<Served> served_;
};

}  // namespace

ReplySender& ReplySender::operator=(ReplySender&& other) noexcept {
    if (this != &other) {
        // Ends the sender's present call first; otherwise its waiter would lose the sender without
        // being told.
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
        // Set under the mutex so that the change cannot fall between a waiter's test and its
        // sleep, where the notification would be lost.
        slot_->sender_gone = true;
    }
    slot_->ready.notify_all();
    slot_.reset();
}

// One sender answers at most once: close() empties slot_, so a second send does nothing.
void ReplySender::send(MethodResult reply) {
    if (!slot_) return;
    {
        std::lock_guard lock(slot_->mutex);
        if (!slot_->reply) slot_->reply = std::move(reply);
    }
    close();
}

// The call is moved from only when Queued is returned; on Full or Closed it stays whole with the
// caller.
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
    // Declared outside the locked block so that the dropped calls are destroyed after the mutex is
    // released. Destroying each one ends its ReplySender, which wakes the connection waiting on
    // it.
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
    // Closing the queue releases threads waiting on queued calls, and shutting the sockets
    // releases those blocked in a read. The join comes last, because the listening thread itself
    // joins the serving threads and still uses listener_.
    queue_->close();
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stopping = true;
        for (int fd : shared_->served_fds) platform::shutdown_socket(fd);
    }
    listener_.shutdown();
    if (thread_.joinable()) thread_.join();
}

base::Result<std::unique_ptr<BridgeEndpoint>> start_dev_bridge(const std::filesystem::path& base,
                                                               std::string_view name, std::string_view kind,
                                                               ServeLimits limits) {
    if (!valid_endpoint_name(name)) return base::fail(base::ErrorKind::InvalidArgument, invalid_name_message(name));
    // Owned from the start, so an early return below runs the destructor on a partly built
    // endpoint; its thread is then not joinable and the join is skipped.
    std::unique_ptr<BridgeEndpoint> ep(new BridgeEndpoint());
    auto listener = platform::TcpListener::bind_loopback(LISTEN_BACKLOG);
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
    // The folder must exist and be private before the endpoint file, which holds the token, is
    // written into it.
    if (auto ok = platform::ensure_private_folder(ep->folder_); !ok) return std::unexpected(ok.error());
    ep->name_ = std::string(name);
    ep->kind_ = std::string(kind);
    EndpointRecord record{ep->addr(), ep->token_, static_cast<std::uint32_t>(platform::current_pid()), ep->kind_,
                          &ep->identity_};
    // Written once the listener is bound, since it records the address. A caller that reads it
    // before the thread below runs waits in the backlog.
    if (auto ok = write_endpoint_file(ep->folder_ / std::string(ENDPOINT_FILE), record); !ok) {
        return std::unexpected(ok.error());
    }
    // A client is managed in any case, a server only when it has a pairing id, and other kinds are
    // not.
    ep->managed_ = kind == "client" || ep->identity_.pairing_id.has_value();

    ServeState state{ep->queue_, ep->token_, ep->folder_, ep->managed_, limits.managed_reply_wait};
    // Set before the thread starts, because serving threads read it without further checks when
    // they stop the endpoint.
    ep->shared_->listener_fd = ep->listener_.fd();
    auto listening = std::make_shared<Listening>(std::move(state), ep->listener_, ep->shared_, "devtools " + ep->name_);
    try {
        ep->thread_ = std::thread([listening, name = "devtools " + ep->name_] {
            static_cast<void>(platform::set_thread_name(name));  // a name only helps debugging
            listening->run();
        });
    } catch (const std::system_error& e) {
        return base::fail(base::ErrorKind::Io, std::string("devtools thread: ") + e.what());
    }
    std::fputs(("devtools listening on " + ep->addr().to_string() + "\n").c_str(), stdout);
    std::fflush(stdout);
    return ep;
}

}  // namespace game::devbridge
