#pragma once
// A set of chunk positions in one flat table (open addressing, linear probing). A view holds a
// few thousand of them per client: a node-based set spends most of its time on cache misses and
// frees thousands of nodes when a client leaves; this one is one allocation.
//
// Erasing through an iterator leaves a tombstone, so iteration may erase as it goes; inserting
// may rehash and invalidates iterators. Iteration order is the table's, not insertion order.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <utility>

#include "voxel_core/chunk.hpp"

namespace voxel_core {

class ChunkPosSet {
    enum class Slot : std::uint8_t { Empty, Full, Tomb };
    struct Cell {
        ChunkPos pos;
        Slot slot = Slot::Empty;
    };

public:
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = ChunkPos;
        using difference_type = std::ptrdiff_t;
        using pointer = const ChunkPos*;
        using reference = const ChunkPos&;

        const_iterator() = default;
        reference operator*() const { return cells_[at_].pos; }
        pointer operator->() const { return &cells_[at_].pos; }
        const_iterator& operator++() {
            ++at_;
            skip();
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator old = *this;
            ++*this;
            return old;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.at_ == b.at_; }

    private:
        friend class ChunkPosSet;
        const_iterator(const Cell* cells, std::size_t at, std::size_t end) : cells_(cells), at_(at), end_(end) { skip(); }
        void skip() {
            while (at_ < end_ && cells_[at_].slot != Slot::Full) ++at_;
        }
        const Cell* cells_ = nullptr;
        std::size_t at_ = 0;
        std::size_t end_ = 0;
    };
    using iterator = const_iterator;

    ChunkPosSet() = default;
    ChunkPosSet(const ChunkPosSet& other);
    ChunkPosSet& operator=(const ChunkPosSet& other);
    ChunkPosSet(ChunkPosSet&& other) noexcept { swap(other); }
    ChunkPosSet& operator=(ChunkPosSet&& other) noexcept {
        ChunkPosSet moved(std::move(other));
        swap(moved);
        return *this;
    }
    ChunkPosSet(std::initializer_list<ChunkPos> items) {
        for (const ChunkPos& p : items) insert(p);
    }
    ~ChunkPosSet() = default;

    void swap(ChunkPosSet& other) noexcept {
        std::swap(cells_, other.cells_);
        std::swap(capacity_, other.capacity_);
        std::swap(size_, other.size_);
        std::swap(used_, other.used_);
    }
    friend void swap(ChunkPosSet& a, ChunkPosSet& b) noexcept { a.swap(b); }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    const_iterator begin() const { return {cells_.get(), 0, capacity_}; }
    const_iterator end() const { return {cells_.get(), capacity_, capacity_}; }

    std::pair<const_iterator, bool> insert(ChunkPos p);
    bool contains(ChunkPos p) const { return find_index(p) != capacity_; }
    const_iterator find(ChunkPos p) const { return {cells_.get(), find_index(p), capacity_}; }
    std::size_t count(ChunkPos p) const { return contains(p) ? 1 : 0; }
    std::size_t erase(ChunkPos p);
    // Returns the next element; the table is not rehashed, so other iterators stay valid.
    const_iterator erase(const_iterator it);
    // Keeps the table's memory.
    void clear();
    void reserve(std::size_t n);

    friend bool operator==(const ChunkPosSet& a, const ChunkPosSet& b);

private:
    std::size_t find_index(ChunkPos p) const;
    void rehash(std::size_t capacity);

    std::unique_ptr<Cell[]> cells_;
    std::size_t capacity_ = 0;  // a power of two, or 0
    std::size_t size_ = 0;      // full cells
    std::size_t used_ = 0;      // full cells and tombstones
};

// Erases the positions `pred` holds for; returns how many.
template <typename Pred>
std::size_t erase_if(ChunkPosSet& set, Pred pred) {
    std::size_t erased = 0;
    for (auto it = set.begin(); it != set.end();) {
        if (pred(*it)) {
            it = set.erase(it);
            ++erased;
        } else {
            ++it;
        }
    }
    return erased;
}

}  // namespace voxel_core
