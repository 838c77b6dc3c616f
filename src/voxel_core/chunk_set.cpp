/*
 * Finds, inserts and erases chunk positions in the flat table and rebuilds the table when it
 * fills. Lookups start at the hash and step cell by cell, wrapping round, until an empty cell ends
 * the chain. Erasing leaves a tombstone so that the chain stays whole; insert may reuse one, and
 * rehash drops the rest. A missing position is reported as index capacity_, which is also where
 * end() stands.
 */
#include "voxel_core/chunk_set.hpp"

#include <algorithm>

namespace voxel_core {

namespace {

constexpr std::size_t MIN_CAPACITY = 16;

// At most three quarters of the cells in use (full or tombstone), so probes stay short.
constexpr bool too_full(std::size_t used, std::size_t capacity) { return used * 4 > capacity * 3; }

}  // namespace

ChunkPosSet::ChunkPosSet(const ChunkPosSet& other) {
    reserve(other.size_);
    for (const ChunkPos& p : other) insert(p);
}

ChunkPosSet& ChunkPosSet::operator=(const ChunkPosSet& other) {
    if (this != &other) {
        ChunkPosSet copy(other);
        swap(copy);
    }
    return *this;
}

std::size_t ChunkPosSet::find_index(ChunkPos p) const {
    if (capacity_ == 0) return capacity_;
    const std::size_t mask = capacity_ - 1;
    // Terminates because insert and reserve leave at least a quarter of the cells empty.
    for (std::size_t i = ChunkPosHash{}(p) & mask;; i = (i + 1) & mask) {
        const Cell& c = cells_[i];
        if (c.slot == Slot::Empty) return capacity_;
        if (c.slot == Slot::Full && c.pos == p) return i;
    }
}

std::pair<ChunkPosSet::const_iterator, bool> ChunkPosSet::insert(ChunkPos p) {
    if (const std::size_t at = find_index(p); at != capacity_) return {const_iterator{cells_.get(), at, capacity_}, false};
    // With 16 cells, the 13th used cell gets here (52 > 48). Six or more live cells then double
    // the table to 32; five or fewer rebuild it at 16.
    if (capacity_ == 0 || too_full(used_ + 1, capacity_)) {
        // Grow only when the live cells need it; otherwise the rehash just clears tombstones.
        const bool grow = capacity_ == 0 || too_full((size_ + 1) * 2, capacity_);
        rehash(grow ? std::max(MIN_CAPACITY, capacity_ * 2) : capacity_);
    }
    const std::size_t mask = capacity_ - 1;
    std::size_t i = ChunkPosHash{}(p) & mask;
    while (cells_[i].slot == Slot::Full) i = (i + 1) & mask;
    // A reused tombstone is already counted in used_.
    if (cells_[i].slot == Slot::Empty) ++used_;
    cells_[i] = Cell{p, Slot::Full};
    ++size_;
    return {const_iterator{cells_.get(), i, capacity_}, true};
}

std::size_t ChunkPosSet::erase(ChunkPos p) {
    const std::size_t at = find_index(p);
    if (at == capacity_) return 0;
    cells_[at].slot = Slot::Tomb;
    --size_;
    return 1;
}

ChunkPosSet::const_iterator ChunkPosSet::erase(const_iterator it) {
    // `it` must stand on a full cell, not on end().
    cells_[it.at_].slot = Slot::Tomb;
    --size_;
    return ++it;
}

void ChunkPosSet::clear() {
    for (std::size_t i = 0; i < capacity_; ++i) cells_[i].slot = Slot::Empty;
    size_ = 0;
    used_ = 0;
}

void ChunkPosSet::reserve(std::size_t n) {
    // For n = 100, 128 cells are too few (400 > 384), so the table gets 256.
    std::size_t capacity = std::max(MIN_CAPACITY, capacity_);
    while (too_full(n, capacity)) capacity *= 2;
    if (capacity != capacity_) rehash(capacity);
}

void ChunkPosSet::rehash(std::size_t capacity) {
    auto old = std::move(cells_);
    const std::size_t old_capacity = capacity_;
    cells_ = std::make_unique<Cell[]>(capacity);
    capacity_ = capacity;
    size_ = 0;
    used_ = 0;
    const std::size_t mask = capacity_ - 1;
    for (std::size_t j = 0; j < old_capacity; ++j) {
        if (old[j].slot != Slot::Full) continue;
        std::size_t i = ChunkPosHash{}(old[j].pos) & mask;
        while (cells_[i].slot == Slot::Full) i = (i + 1) & mask;
        cells_[i] = old[j];
        ++size_;
        ++used_;
    }
}

bool operator==(const ChunkPosSet& a, const ChunkPosSet& b) {
    if (a.size() != b.size()) return false;
    // Sizes match and neither set holds duplicates, so checking one direction is enough.
    for (const ChunkPos& p : a)
        if (!b.contains(p)) return false;
    return true;
}

}  // namespace voxel_core
