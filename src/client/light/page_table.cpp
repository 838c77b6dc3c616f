/*
 * Hands out a limited set of light pages to chunks and records what the GPU must be told. A chunk
 * first claims its slot with page_slot, install_page then gives the slot a page and parks the data
 * in unsent_, and pop_upload later turns that data into writes. Releasing a slot leaves its
 * entries in the upload queue and the distance heap; both are checked against the slot arrays when
 * popped, so stale ones cost only a skip. set_centre re-ranks the page holders and reports which
 * starved chunks may try again.
 */
#include "client/light/page_table.hpp"

#include <algorithm>
#include <mutex>

#include "base/sole_owner.hpp"

namespace client::light {
namespace {

struct SparePool {
    std::mutex lock;
    std::vector<SharedPage> pages;
};

SparePool& spare_pool() {
    static SparePool pool;
    return pool;
}

}  // namespace

// Masking the unsigned value wraps negative coordinates too: chunk (-1, 0, 33) gives 2 * 1024 + 1
// * 32 + 31 = 2111. Chunks 32 apart in x or z share a slot, so a slot number alone does not
// identify a chunk.
std::optional<std::uint32_t> chunk_slot(ChunkPos p) {
    if (p.y < -2 || p.y > 5) return std::nullopt;
    const auto low5 = [](std::int32_t v) { return static_cast<std::uint32_t>(v) & 31u; };
    return static_cast<std::uint32_t>(p.y + 2) * 1024u + low5(p.z) * 32u + low5(p.x);
}

void recycle_page(SharedPage page) {
    if (!page || !base::sole_owner(page)) return;
    SparePool& pool = spare_pool();
    const std::lock_guard guard(pool.lock);
    if (pool.pages.size() < SPARE_PAGES) pool.pages.push_back(std::move(page));
}

// A recycled buffer still holds its former cells, so the caller must write every cell it relies
// on. A new one is allocated after the lock is released.
SharedPage take_spare_page() {
    {
        SparePool& pool = spare_pool();
        const std::lock_guard guard(pool.lock);
        if (!pool.pages.empty()) {
            SharedPage p = std::move(pool.pages.back());
            pool.pages.pop_back();
            return p;
        }
    }
    return std::make_shared<LightPage>();
}

std::size_t spare_page_count() {
    SparePool& pool = spare_pool();
    const std::lock_guard guard(pool.lock);
    return pool.pages.size();
}

// Widening before the subtraction keeps far-apart coordinates from overflowing 32 bits.
std::int64_t chunk_distance2(ChunkPos a, ChunkPos b) {
    const std::int64_t dx = std::int64_t{a.x} - b.x, dy = std::int64_t{a.y} - b.y, dz = std::int64_t{a.z} - b.z;
    return dx * dx + dy * dy + dz * dz;
}

PageTable::PageTable(std::size_t page_count)
    : slots_(LIGHT_SLOTS),
      slot_page_(LIGHT_SLOTS, NO_PAGE),
      gpu_slots_(LIGHT_SLOTS, 0),
      page_count_(std::min(page_count, LIGHT_PAGES)),
      free_at_last_centre_(std::min(page_count, LIGHT_PAGES)) {
    free_pages_.reserve(page_count_);
    // Popped from the back: pages are handed out from 0 upwards.
    for (std::size_t p = page_count_; p-- > 0;) free_pages_.push_back(static_cast<std::uint16_t>(p));
    // assign rebuilds the heap once it exceeds twice the page count, so one extra entry is the
    // largest size it reaches.
    heap_.reserve(2 * page_count_ + 1);
}

// Slots are shared by wrapped positions, so the stored position must match as well. The output
// slot is written only on success.
bool PageTable::owns(ChunkPos pos, std::uint32_t& slot) const {
    const auto s = chunk_slot(pos);
    if (!s || slots_[*s] != pos) return false;
    slot = *s;
    return true;
}

std::int64_t PageTable::distance(ChunkPos p) const { return centre_ ? chunk_distance2(p, *centre_) : 0; }

void PageTable::push_heap(HeapEntry e) {
    heap_.push_back(e);
    std::push_heap(heap_.begin(), heap_.end());
}

PageTable::HeapEntry PageTable::pop_heap() {
    std::pop_heap(heap_.begin(), heap_.end());
    const HeapEntry e = heap_.back();
    heap_.pop_back();
    return e;
}

// Evicts whichever chunk held the slot before, page and unsent data included. install_page ignores
// a chunk that has not claimed its slot here.
void PageTable::page_slot(ChunkPos pos, LightWrites& writes) {
    const auto s = chunk_slot(pos);
    if (!s || slots_[*s] == pos) return;
    release_slot(*s, writes);
    slots_[*s] = pos;
}

// Frees the page but leaves the owner in slots_; page_slot and remove_chunk change that
// themselves.
void PageTable::release_slot(std::uint32_t slot, LightWrites& writes) {
    if (auto it = unsent_.find(slot); it != unsent_.end()) {
        SharedPage page = std::move(it->second);
        unsent_.erase(it);
        recycle_page(std::move(page));
    }
    // The GPU entry is zeroed before the page returns to the free list, so this write precedes the
    // page's data for its next chunk. A slot whose page was never uploaded needs no write.
    if (gpu_slots_[slot] != 0) {
        gpu_slots_[slot] = 0;
        writes.writes.push_back({LightWrite::Slot, static_cast<std::uint16_t>(slot), 0, nullptr});
    }
    if (slot_page_[slot] != NO_PAGE) {
        free_pages_.push_back(slot_page_[slot]);
        slot_page_[slot] = NO_PAGE;
    }
}

// The chunk keeps its slot, so a later install_page works without another page_slot.
void PageTable::clear_page(ChunkPos pos, LightWrites& writes) {
    starved_.erase(pos);
    std::uint32_t slot = 0;
    if (owns(pos, slot)) release_slot(slot, writes);
}

void PageTable::remove_chunk(ChunkPos pos, LightWrites& writes) {
    starved_.erase(pos);
    std::uint32_t slot = 0;
    if (!owns(pos, slot)) return;
    release_slot(slot, writes);
    slots_[slot].reset();
}

bool PageTable::has_unsent_page(ChunkPos pos) const {
    std::uint32_t slot = 0;
    return owns(pos, slot) && unsent_.contains(slot);
}

bool PageTable::has_page(ChunkPos pos) const {
    std::uint32_t slot = 0;
    return owns(pos, slot) && slot_page_[slot] != NO_PAGE;
}

std::optional<std::uint16_t> PageTable::sent_page(ChunkPos pos) const {
    std::uint32_t slot = 0;
    if (!owns(pos, slot) || slot_page_[slot] == NO_PAGE || unsent_.contains(slot)) return std::nullopt;
    // Entries are stored as page + 1: page 7 must appear as 8.
    if (gpu_slots_[slot] != std::uint32_t{slot_page_[slot]} + 1) return std::nullopt;
    return slot_page_[slot];
}

// Needs a free page; install_page checks that first. Released slots leave dead heap entries
// behind, and the rebuild clears them before they pile up.
void PageTable::assign(ChunkPos pos, std::uint32_t slot) {
    slot_page_[slot] = free_pages_.back();
    free_pages_.pop_back();
    peak_used_ = std::max<std::uint64_t>(peak_used_, page_count_ - free_pages_.size());
    starved_.erase(pos);
    if (centre_) {
        push_heap({distance(pos), static_cast<std::uint16_t>(slot)});
        if (heap_.size() > 2 * page_count_) rebuild_heap();
    }
}

void PageTable::install_page(ChunkPos pos, SharedPage page, LightWrites& writes) {
    std::uint32_t slot = 0;
    if (!owns(pos, slot)) return;
    if (slot_page_[slot] == NO_PAGE) {
        if (free_pages_.empty() && centre_) {
            const std::int64_t mine = distance(pos);
            while (!heap_.empty()) {
                const HeapEntry top = pop_heap();
                const auto& owner = slots_[top.second];
                // A released slot, or a new owner at another distance, makes an entry stale. A
                // slot may appear twice at the same distance; evicting through one entry kills the
                // other.
                const bool live = owner && slot_page_[top.second] != NO_PAGE && distance(*owner) == top.first;
                if (!live) continue;
                // Only a strictly nearer chunk evicts: distance 9 displaces 25, but 25 against 25
                // starves the newcomer.
                if (mine < top.first) {
                    starved_.insert(*owner);
                    release_slot(top.second, writes);
                    ++evictions_;
                } else {
                    push_heap(top);
                }
                break;
            }
        }
        if (free_pages_.empty()) {
            ++starved_total_;
            starved_.insert(pos);
            return;
        }
        assign(pos, slot);
    }
    // A slot with data still waiting is already queued, so only its data is replaced.
    auto [it, fresh] = unsent_.try_emplace(slot);
    if (!fresh) recycle_page(std::exchange(it->second, nullptr));
    it->second = std::move(page);
    if (fresh) uploads_.push_back(slot);
}

// Re-admission is considered only when the centre moved or more pages are free than at the
// previous call.
bool PageTable::set_centre(std::optional<ChunkPos> centre, std::vector<ChunkPos>& readmitted) {
    const std::size_t old_free = free_at_last_centre_;
    free_at_last_centre_ = free_pages_.size();
    const bool moved = centre_.has_value() != centre.has_value() || (centre_ && centre && *centre_ != *centre);
    if (moved) {
        centre_ = centre;
        rebuild_heap();
    } else if (free_pages_.size() <= old_free) {
        return false;
    }
    if (starved_.empty() || !centre_) return moved;
    starved_scratch_.clear();
    for (const ChunkPos& p : starved_) starved_scratch_.emplace_back(distance(p), p);
    std::sort(starved_scratch_.begin(), starved_scratch_.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    distance_scratch_.clear();
    if (moved)
        for (const HeapEntry& e : heap_) distance_scratch_.push_back(e.first);
    std::sort(distance_scratch_.begin(), distance_scratch_.end(), std::greater<>());
    const std::size_t f = free_pages_.size();
    std::size_t stop = 0;
    // The nearest starved chunks take the free pages, the next ones are matched against the
    // farthest holders. With one free page, starved distances 1, 4, 9 and held distances 25, 4,
    // the first two pass and 9 stops at 4. They get no page here; install_page must still be
    // called.
    for (; stop < starved_scratch_.size(); ++stop) {
        if (stop < f) continue;
        const std::size_t k = stop - f;
        if (k >= distance_scratch_.size() || starved_scratch_[stop].first >= distance_scratch_[k]) break;
    }
    for (std::size_t j = 0; j < stop; ++j) {
        starved_.erase(starved_scratch_[j].second);
        readmitted.push_back(starved_scratch_[j].second);
    }
    return moved;
}

void PageTable::rebuild_heap() {
    heap_.clear();
    if (!centre_) return;
    for (std::uint32_t s = 0; s < LIGHT_SLOTS; ++s)
        if (slots_[s] && slot_page_[s] != NO_PAGE) heap_.push_back({distance(*slots_[s]), static_cast<std::uint16_t>(s)});
    std::make_heap(heap_.begin(), heap_.end());
}

std::optional<std::uint32_t> PageTable::pop_upload(LightWrites& writes) {
    while (!uploads_.empty()) {
        const auto slot = static_cast<std::uint32_t>(uploads_.front());
        uploads_.pop_front();
        auto it = unsent_.find(slot);
        if (it == unsent_.end()) continue;
        SharedPage page = std::move(it->second);
        unsent_.erase(it);
        const std::uint16_t p = slot_page_[slot];
        writes.writes.push_back({LightWrite::Page, p, 0, std::move(page)});
        // New data for a page the slot already names needs no slot write.
        if (gpu_slots_[slot] != std::uint32_t{p} + 1) {
            gpu_slots_[slot] = std::uint32_t{p} + 1;
            writes.writes.push_back({LightWrite::Slot, static_cast<std::uint16_t>(slot), gpu_slots_[slot], nullptr});
        }
        return slot;
    }
    return std::nullopt;
}

// Each slot is released so that the GPU entries are zeroed too; the centre and the counters stay.
void PageTable::reset(LightWrites& writes) {
    for (std::uint32_t s = 0; s < LIGHT_SLOTS; ++s) {
        release_slot(s, writes);
        slots_[s].reset();
    }
    uploads_.clear();
    starved_.clear();
    heap_.clear();
}

}  // namespace client::light
