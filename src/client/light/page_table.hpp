#pragma once
// Which chunks hold block light on the GPU, and where: a fixed pool of light
// pages, each the block light of one chunk, and a slot table of 8192 entries
// (eight chunk layers of a window that wraps every 32 chunks in x and z)
// naming each slot's page. When more chunks are lit than there are pages,
// the chunks nearest the centre (the camera's chunk) keep them and the others
// starve until a page frees. Every change the GPU must see leaves the table
// as a LightWrite.
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "client/light/job_pool.hpp"

namespace client::light {

inline constexpr std::size_t LIGHT_SLOTS = 8192;
inline constexpr std::size_t LIGHT_PAGES = 1536;
inline constexpr std::size_t PAGE_CELLS = 32768;
inline constexpr std::size_t PAGE_BYTES = PAGE_CELLS * 2;
inline constexpr std::size_t SLOT_TABLE_BYTES = LIGHT_SLOTS * 4;
inline constexpr std::uint16_t NO_PAGE = 0xFFFF;
inline constexpr std::size_t SPARE_PAGES = 32;

// The slot of a chunk for layers -2..5: (y + 2)·1024 + (z & 31)·32 + (x & 31).
std::optional<std::uint32_t> chunk_slot(ChunkPos p);

// Block light of one chunk, cell x + 32z + 1024y: nibbles red, green, blue, flicker.
// Filled once by its flood, read-only once shared.
using LightPage = std::array<std::uint16_t, PAGE_CELLS>;
using SharedPage = std::shared_ptr<LightPage>;

// The process-wide pool of spare page buffers (at most 32), behind one lock.
// A page goes back only when the caller holds its only reference.
void recycle_page(SharedPage page);
// A buffer the caller holds alone: the last recycled one, else a new zero-filled one.
SharedPage take_spare_page();
std::size_t spare_page_count();

// Cells of a page written over what the GPU already holds of it: run k is cells runs[k] ..
// runs[k] + 7 along x, their light block[8k ..].
struct PageCells {
    std::vector<std::uint32_t> runs;
    std::vector<std::uint16_t> block;
};

struct LightWrite {
    enum Kind : std::uint16_t { Page = 0, Slot = 1, Cells = 2 };
    std::uint16_t kind = Page;
    std::uint16_t index = 0;  // page index, or slot index
    std::uint32_t value = 0;  // slot entries: page + 1, 0 for none
    SharedPage data;          // page data only
    std::shared_ptr<const PageCells> cells;  // cell writes only
};
// Resource: the frame's GPU commands, a page's data always before the slot entry naming it.
struct LightWrites {
    std::vector<LightWrite> writes;
    bool changed = false;  // the page build held or made commands this frame
};

class PageTable {
public:
    explicit PageTable(std::size_t page_count = LIGHT_PAGES);

    void page_slot(ChunkPos pos, LightWrites& writes);
    void release_slot(std::uint32_t slot, LightWrites& writes);
    void clear_page(ChunkPos pos, LightWrites& writes);
    void remove_chunk(ChunkPos pos, LightWrites& writes);
    bool has_unsent_page(ChunkPos pos) const;
    bool has_page(ChunkPos pos) const;
    // The page the GPU holds for the chunk, its whole data sent and named by the slot; none otherwise.
    std::optional<std::uint16_t> sent_page(ChunkPos pos) const;
    void install_page(ChunkPos pos, SharedPage page, LightWrites& writes);
    // True when the centre moved (the heap was rebuilt); re-admitted starved chunks are appended.
    bool set_centre(std::optional<ChunkPos> centre, std::vector<ChunkPos>& readmitted);
    void rebuild_heap();
    std::optional<std::uint32_t> pop_upload(LightWrites& writes);
    void reset(LightWrites& writes);

    std::size_t free_count() const { return free_pages_.size(); }
    std::size_t used_count() const { return page_count_ - free_pages_.size(); }
    std::size_t unsent_count() const { return unsent_.size(); }
    std::size_t uploads_queued() const { return uploads_.size(); }
    const std::optional<ChunkPos>& owner(std::uint32_t slot) const { return slots_[slot]; }
    std::uint16_t slot_page(std::uint32_t slot) const { return slot_page_[slot]; }
    std::uint32_t gpu_slot(std::uint32_t slot) const { return gpu_slots_[slot]; }
    const std::optional<ChunkPos>& centre() const { return centre_; }
    const ChunkSet& starved() const { return starved_; }
    std::uint64_t peak_used() const { return peak_used_; }
    std::uint64_t starved_total() const { return starved_total_; }
    std::uint64_t evictions() const { return evictions_; }

private:
    using HeapEntry = std::pair<std::int64_t, std::uint16_t>;  // (distance², slot): largest on top
    bool owns(ChunkPos pos, std::uint32_t& slot) const;
    void assign(ChunkPos pos, std::uint32_t slot);
    std::int64_t distance(ChunkPos p) const;
    void push_heap(HeapEntry e);
    HeapEntry pop_heap();

    std::vector<std::optional<ChunkPos>> slots_;
    std::vector<std::uint16_t> slot_page_;
    std::vector<std::uint16_t> free_pages_;
    std::vector<std::uint32_t> gpu_slots_;
    std::deque<std::uint64_t> uploads_;
    std::unordered_map<std::uint64_t, SharedPage> unsent_;
    std::vector<HeapEntry> heap_;
    std::vector<std::pair<std::int64_t, ChunkPos>> starved_scratch_;
    std::vector<std::int64_t> distance_scratch_;
    std::optional<ChunkPos> centre_;
    ChunkSet starved_;
    std::size_t page_count_;
    std::uint64_t peak_used_ = 0;
    std::uint64_t starved_total_ = 0;
    std::uint64_t evictions_ = 0;
    std::size_t free_at_last_centre_;
};

// Squared distance between chunk positions, in 64 bits.
std::int64_t chunk_distance2(ChunkPos a, ChunkPos b);

}  // namespace client::light
