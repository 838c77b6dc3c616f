#pragma once
// Typed message queues that live for two updates. Each update swaps the two
// buffers, so a message sent in update N can be read in N and N+1; a reader
// remembers the sequence number it has read up to and sees each message once.
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace engine {

// A read position: the sequence number of the next unread message.
using MessageCursor = std::uint64_t;

template <typename T>
class MessageSpan {
public:
    MessageSpan(std::span<const T> older, std::span<const T> newer) : older_(older), newer_(newer) {}

    class iterator {
    public:
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        iterator() = default;
        iterator(const MessageSpan* s, std::size_t i) : s_(s), i_(i) {}
        const T& operator*() const { return (*s_)[i_]; }
        const T* operator->() const { return &(*s_)[i_]; }
        iterator& operator++() { ++i_; return *this; }
        iterator operator++(int) { iterator t = *this; ++i_; return t; }
        friend bool operator==(const iterator& a, const iterator& b) { return a.i_ == b.i_; }
    private:
        const MessageSpan* s_ = nullptr;
        std::size_t i_ = 0;
    };

    iterator begin() const { return iterator(this, 0); }
    iterator end() const { return iterator(this, size()); }
    std::size_t size() const { return older_.size() + newer_.size(); }
    bool empty() const { return size() == 0; }
    const T& operator[](std::size_t i) const {
        return i < older_.size() ? older_[i] : newer_[i - older_.size()];
    }

private:
    std::span<const T> older_;
    std::span<const T> newer_;
};

template <typename T>
class Messages {
public:
    void send(T message) { current_.push_back(std::move(message)); }

    // Drops the messages of the update before last; called once per update.
    void update() {
        previous_.swap(current_);
        current_.clear();
        previous_start_ = current_start_;
        current_start_ = previous_start_ + previous_.size();
    }

    // Unread messages from `cursor` on; moves the cursor past them.
    MessageSpan<T> read(MessageCursor& cursor) const {
        const MessageCursor end = current_start_ + current_.size();
        MessageCursor from = cursor < previous_start_ ? previous_start_ : cursor;
        if (from > end) from = end;
        cursor = end;
        std::span<const T> older;
        if (from < current_start_) older = std::span<const T>(previous_).subspan(from - previous_start_);
        std::span<const T> newer = std::span<const T>(current_).subspan(from < current_start_ ? 0 : from - current_start_);
        return MessageSpan<T>(older, newer);
    }

    // A cursor that has seen everything sent so far.
    MessageCursor end_cursor() const { return current_start_ + current_.size(); }
    std::size_t size() const { return previous_.size() + current_.size(); }
    bool empty() const { return size() == 0; }

private:
    std::vector<T> previous_;
    std::vector<T> current_;
    MessageCursor previous_start_ = 0;
    MessageCursor current_start_ = 0;
};

}  // namespace engine

namespace engine {

// A cursor of one's own, for code outside systems (the app reading exit requests).
template <typename T>
class MessageReader {
public:
    MessageSpan<T> read(const Messages<T>& messages) { return messages.read(cursor_); }

private:
    MessageCursor cursor_ = 0;
};

}  // namespace engine
