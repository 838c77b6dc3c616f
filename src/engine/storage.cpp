/*
 * Keeps a component store's entity and tick arrays parallel, slot by slot, and the paged
 * index-to-slot map in step with them.
 */
#include "engine/storage.hpp"

#include <algorithm>

namespace engine {

void StorageBase::set_position(std::uint32_t index, std::uint32_t pos) {
    const std::size_t page = index >> PAGE_BITS;
    if (page >= pages_.size()) pages_.resize(page + 1);
    if (!pages_[page]) {
        pages_[page] = std::make_unique<std::uint32_t[]>(std::size_t{1} << PAGE_BITS);
        // Zero is a valid slot, so a new page must start as NPOS. Index 5000 lands in page 1 at
        // offset 904.
        std::fill_n(pages_[page].get(), std::size_t{1} << PAGE_BITS, NPOS);
    }
    pages_[page][index & PAGE_MASK] = pos;
}

std::uint32_t StorageBase::push_slot(Entity e, Tick tick) {
    const auto pos = static_cast<std::uint32_t>(entities_.size());
    entities_.push_back(e);
    added_.push_back(tick);
    changed_.push_back(tick);
    set_position(e.index, pos);
    return pos;
}

void StorageBase::pop_slot(std::uint32_t pos) {
    const Entity gone = entities_[pos];
    const std::size_t last = entities_.size() - 1;
    if (pos != last) {
        entities_[pos] = entities_[last];
        added_[pos] = added_[last];
        changed_[pos] = changed_[last];
        set_position(entities_[pos].index, pos);
    }
    entities_.pop_back();
    added_.pop_back();
    changed_.pop_back();
    // Uses the saved copy, since slot `pos` may by now hold the moved entity.
    set_position(gone.index, NPOS);
}

void StorageBase::prune_removed(Tick older_than) {
    // Strict: with older_than 10, a removal at tick 9 goes and one at 10 stays.
    std::erase_if(removed_, [older_than](const auto& r) { return r.second < older_than; });
}

}  // namespace engine
