/*
 * Passes values from several threads to one through a queue, a sender count and a receiver flag in
 * one shared core, all guarded by its mutex. Both ends own the core by shared_ptr, so it lives
 * until the last of them lets go. Sending pushes under the lock and wakes the receiver, which pops
 * the front; the last sender's reset wakes it too, so that it can report the end.
 */
#pragma once
// An unbounded first-in-first-out channel between threads: senders never block, the one
// receiver waits with or without a time limit and learns when every sender has gone.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace updater {

namespace detail {
template <class T>
struct ChannelCore {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> queue;
    // Counts the non-empty Sender handles, not threads. Zero with an empty queue means closed.
    std::size_t senders = 0;
    bool receiver_alive = true;
};
}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
public:
    Sender() = default;
    Sender(const Sender& o) : core_(o.core_) { acquire(); }
    // The source is left empty, so the count stays right without taking the lock.
    Sender(Sender&& o) noexcept : core_(std::move(o.core_)) {}
    // The by-value parameter has already been counted or moved; after the swap it carries the old
    // core away, and its destructor lowers that core's count.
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
        // Notified after unlocking, so the woken receiver does not run straight into a held mutex.
        core_->ready.notify_one();
        return true;
    }
    explicit operator bool() const { return core_ != nullptr; }
    void reset() {
        if (!core_) return;
        {
            // The count must change under the lock: otherwise the receiver could test it, miss the
            // notification and then sleep for good.
            std::lock_guard lock(core_->mutex);
            --core_->senders;
        }
        core_->ready.notify_all();
        core_.reset();
    }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel();
    explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) { acquire(); }
    void acquire() {
        if (!core_) return;
        std::lock_guard lock(core_->mutex);
        ++core_->senders;
    }
    std::shared_ptr<detail::ChannelCore<T>> core_;
};

enum class Received { Value, Timeout, Closed };

template <class T>
class Receiver {
public:
    Receiver() = default;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    ~Receiver() {
        if (!core_) return;
        std::lock_guard lock(core_->mutex);
        core_->receiver_alive = false;
        // Values nobody can receive are destroyed now instead of when the last sender goes.
        core_->queue.clear();
    }

    // The next value; none once the queue is empty and every sender has gone.
    std::optional<T> recv() {
        std::unique_lock lock(core_->mutex);
        // Values still queued when the last sender goes are delivered first; only then does pop
        // find nothing.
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
        // The wait ended without a timeout, so an empty queue here can only mean that no senders
        // are left.
        if (!v) return Received::Closed;
        out = std::move(*v);
        return Received::Value;
    }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel();
    explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
    std::optional<T> pop() {
        if (core_->queue.empty()) return std::nullopt;
        T v = std::move(core_->queue.front());
        core_->queue.pop_front();
        return v;
    }
    std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto core = std::make_shared<detail::ChannelCore<T>>();
    return {Sender<T>(core), Receiver<T>(core)};
}

}  // namespace updater
