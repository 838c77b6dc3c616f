#pragma once
// An unbounded first-in-first-out channel between threads: senders never block, copy a sender to
// have several; the one receiver waits with or without a time limit and learns when every sender
// has gone.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace base {

namespace detail {
template <class T>
struct ChannelCore {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> queue;
    std::size_t senders = 0;
    bool receiver_alive = true;
};
}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
public:
    // An empty sender: sends nothing, holds no channel open.
    Sender() = default;
    Sender(const Sender& o) : core_(o.core_) { acquire(); }
    Sender(Sender&& o) noexcept : core_(std::move(o.core_)) {}
    Sender& operator=(Sender o) noexcept {
        std::swap(core_, o.core_);
        return *this;
    }
    ~Sender() { reset(); }

    // False (the value dropped) when the receiver has gone or this sender is empty.
    bool send(T value) const {
        if (!core_) return false;
        {
            std::lock_guard lock(core_->mutex);
            if (!core_->receiver_alive) return false;
            core_->queue.push_back(std::move(value));
        }
        core_->ready.notify_one();
        return true;
    }
    // The receiver has gone, or this sender is empty.
    bool is_disconnected() const {
        if (!core_) return true;
        std::lock_guard lock(core_->mutex);
        return !core_->receiver_alive;
    }
    explicit operator bool() const { return core_ != nullptr; }
    void reset() {
        if (!core_) return;
        {
            std::lock_guard lock(core_->mutex);
            --core_->senders;
        }
        core_->ready.notify_all();
        core_.reset();
    }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> channel();
    explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) { acquire(); }
    void acquire() {
        if (!core_) return;
        std::lock_guard lock(core_->mutex);
        ++core_->senders;
    }
    std::shared_ptr<detail::ChannelCore<T>> core_;
};

enum class Received { Value, Timeout, Closed };

// Move-only, one per channel; an empty one (default-made or moved from) may only be dropped or
// assigned.
template <class T>
class Receiver {
public:
    Receiver() = default;
    Receiver(Receiver&& o) noexcept : core_(std::move(o.core_)) {}
    Receiver& operator=(Receiver&& o) noexcept {
        if (this != &o) {
            release();
            core_ = std::move(o.core_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { release(); }

    // The next value if one is queued.
    std::optional<T> try_recv() {
        std::lock_guard lock(core_->mutex);
        return pop();
    }
    // The next value; none once the queue is empty and every sender has gone.
    std::optional<T> recv() {
        std::unique_lock lock(core_->mutex);
        core_->ready.wait(lock, [&] { return !core_->queue.empty() || core_->senders == 0; });
        return pop();
    }
    // Waits at most `limit`; Value sets `out`.
    template <class Rep, class Period>
    Received recv_for(std::chrono::duration<Rep, Period> limit, T& out) {
        std::unique_lock lock(core_->mutex);
        if (!core_->ready.wait_for(lock, limit, [&] { return !core_->queue.empty() || core_->senders == 0; }))
            return Received::Timeout;
        std::optional<T> v = pop();
        if (!v) return Received::Closed;
        out = std::move(*v);
        return Received::Value;
    }
    // Every sender has gone; values already sent can still be received.
    bool is_disconnected() const {
        std::lock_guard lock(core_->mutex);
        return core_->senders == 0;
    }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> channel();
    explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
    std::optional<T> pop() {
        if (core_->queue.empty()) return std::nullopt;
        std::optional<T> v(std::move(core_->queue.front()));
        core_->queue.pop_front();
        return v;
    }
    void release() {
        if (!core_) return;
        // Dropped outside the lock: a value's destructor may send on another channel.
        std::deque<T> dropped;
        {
            std::lock_guard lock(core_->mutex);
            core_->receiver_alive = false;
            dropped.swap(core_->queue);
        }
        core_.reset();
    }
    std::shared_ptr<detail::ChannelCore<T>> core_;
};

// An unbounded many-producer, one-consumer channel.
template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
    auto core = std::make_shared<detail::ChannelCore<T>>();
    return {Sender<T>(core), Receiver<T>(core)};
}

}  // namespace base
