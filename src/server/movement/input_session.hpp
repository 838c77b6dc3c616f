#pragma once
// A client's input intake: the queue of accepted inputs, the catch-up credit and the counters
// of what was refused or cleaned. It sits on the connection entity beside the session and goes
// with it.
#include <array>
#include <cstdint>

#include "game/protocol/messages.hpp"

namespace server::movement {

inline constexpr std::size_t QUEUE_CAPACITY = 16;
inline constexpr std::size_t MAX_BATCH = 8;
inline constexpr std::uint32_t MAX_CREDIT = 16;
inline constexpr std::uint32_t MAX_INPUTS_PER_TICK = 4;

// Oldest first, at most 16; a ring so that the tick takes inputs without moving the rest.
class InputQueue {
public:
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const game::protocol::PlayerInput& front() const { return items_[head_]; }
    const game::protocol::PlayerInput& at(std::size_t i) const { return items_[(head_ + i) % QUEUE_CAPACITY]; }
    void pop_front() {
        head_ = (head_ + 1) % QUEUE_CAPACITY;
        --size_;
    }
    // The caller drops the oldest first when the queue is full.
    void push_back(const game::protocol::PlayerInput& in) {
        items_[(head_ + size_) % QUEUE_CAPACITY] = in;
        ++size_;
    }

private:
    std::array<game::protocol::PlayerInput, QUEUE_CAPACITY> items_{};
    std::size_t head_ = 0;
    std::size_t size_ = 0;
};

struct InputCounters {
    std::uint32_t spectator_dropped = 0;     // inputs from a spectator
    std::uint32_t oversized_batches = 0;     // batches of more than 8
    std::uint32_t non_finite_batches = 0;    // batches with a NaN or infinite angle
    std::uint32_t cleaned = 0;               // inputs with out-of-range axes or buttons
    std::uint32_t fly_mult_clamped = 0;
    std::uint32_t queue_overflows = 0;       // oldest inputs dropped from a full queue
};

struct InputSession {
    InputQueue input_queue;
    std::uint32_t last_input_seq = 0;
    std::uint32_t input_credit = 0;  // 0 to 16
    std::array<std::uint32_t, QUEUE_CAPACITY + 1> queue_depth_histogram{};
    InputCounters counters;
};

}  // namespace server::movement
