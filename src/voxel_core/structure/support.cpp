/*
 * Searches outward from seed blocks to learn whether the solid blocks there still rest on ground,
 * in slices bounded by how many blocks may be marked. After reset, support_probe hands seeds to
 * idle fronts, lets active fronts expand one block each in turn, and returns Undecided whenever
 * the budget stops it. Floods write set numbers into the grid, so a front that runs into a marked
 * block joins both sets in a union-find. Ground found by one front stops the others of its joined
 * set; a root left ungrounded makes the verdict Detached.
 */
#include "voxel_core/structure/support.hpp"

#include <algorithm>
#include <limits>
#include <tuple>

#include "voxel_core/blocks.hpp"

namespace voxel_core::structure {

namespace {

constexpr std::size_t BUCKETS = 512;
// One bit per cell of a 32 x 32 x 32 chunk: 512 words of 64 bits make 32768 bits. A label page has
// as many entries, so one bit index serves both.
constexpr std::size_t WORDS_PER_SLOT = 512;
constexpr std::size_t PAGE_ENTRIES = 32768;

// Masking with 31 also folds negative coordinates into the chunk: (33, -1, 5) gives 1 * 1024 + 31
// * 32 + 5 = 2021, which is bit 37 of word 31.
std::uint32_t bit_of(BlockPos p) {
    return (static_cast<std::uint32_t>(p.x) & 31U) * 1024U + (static_cast<std::uint32_t>(p.y) & 31U) * 32U +
           (static_cast<std::uint32_t>(p.z) & 31U);
}

std::optional<std::uint32_t> slot_of(const SupportGrid& grid, ChunkPos c) {
    if (grid.last_slot != NO_LABEL && grid.last_chunk == c) return grid.last_slot;
    const auto it = grid.slot_of_chunk.find(c);
    if (it == grid.slot_of_chunk.end()) return std::nullopt;
    grid.last_chunk = c;
    grid.last_slot = it->second;
    return it->second;
}

bool bit_set(const SupportGrid& grid, std::uint32_t slot, std::uint32_t bit) {
    return ((grid.marked_bits[slot * WORDS_PER_SLOT + (bit >> 6)] >> (bit & 63U)) & 1U) != 0;
}

std::uint32_t new_set(SupportGrid& grid) {
    const auto n = static_cast<std::uint32_t>(grid.parent.size());
    grid.parent.push_back(n);
    grid.live_fronts.push_back(1);
    grid.grounded.push_back(0);
    return n;
}

enum class Step : std::uint8_t { GoOn, Stop };

Step ground_front(SupportGrid& grid, std::uint32_t set) {
    mark_set_grounded(grid, find_support_root(grid, set));
    return Step::GoOn;
}

// Looks at the neighbours of b from index first on, so that a saved step can re-enter in the
// middle. Only unmarked solid blocks above ground are labelled and queued, and only they use up
// budget.
Step expand_front_block(SupportGrid& grid, const SupportWorld& world, std::uint8_t f, BlockPos b, std::uint8_t first,
                        std::uint64_t limit) {
    if (grid.fronts[f].active == 0) return Step::GoOn;
    const std::uint32_t g = grid.fronts[f].set;
    const ChunkPos home = chunk_pos_of(b);
    const std::optional<std::uint32_t> home_slot = slot_of(grid, home);
    for (std::uint8_t k = first; k < NEIGHBOURS.size(); ++k) {
        const BlockPos n = offset(b, NEIGHBOURS[k]);
        const bool same_chunk = chunk_pos_of(n) == home;
        const SupportLabel label = support_label_at(grid, n, same_chunk ? home_slot : std::nullopt);
        if (label.marked) {
            const std::uint32_t root = union_support_sets(grid, g, label.set);
            if (grid.grounded[root] != 0) {
                mark_set_grounded(grid, root);
                return Step::GoOn;
            }
            continue;
        }
        if (n.y >= AIR_FROM_Y) continue;
        const std::optional<BlockId> id = world.loaded_block_at(n);
        // A neighbour in a chunk that is not loaded counts as ground, so a set is not called
        // detached while its support may lie out of sight.
        if (!id) return ground_front(grid, g);
        if (!support_solid(*id)) continue;
        if (below_terrain(world, n)) return ground_front(grid, g);
        // Tested before labelling, so the refused neighbour is still unmarked and the next probe
        // starts again at this k. With 100 blocks visited and a budget of 50 the limit is 150, and
        // the 151st mark is refused.
        if (limit <= grid.visited()) {
            grid.saved = SavedStep{true, f, b, k};
            return Step::Stop;
        }
        label_support_block(grid, n, g);
        grid.queues[f].push(n);
    }
    return Step::GoOn;
}

// Idle fronts take the next seeds that start a flood; false when the budget stopped it.
bool refill_fronts(SupportGrid& grid, const SupportWorld& world, std::uint64_t limit) {
    for (std::uint8_t f = 0; f < grid.fronts.size(); ++f) {
        if (grid.fronts[f].active != 0) continue;
        while (grid.next_seed < grid.seeds.size()) {
            const BlockPos s = grid.seeds[grid.next_seed];
            // A marked seed already belongs to an earlier flood; one in air, ground or an unloaded
            // chunk starts none. Skipped seeds cost no budget.
            bool skip = support_label_at(grid, s).marked || s.y >= AIR_FROM_Y || s.y < GROUND_BELOW_Y;
            if (!skip) {
                const std::optional<BlockId> id = world.loaded_block_at(s);
                skip = !id || !support_solid(*id) || below_terrain(world, s);
            }
            if (skip) {
                ++grid.next_seed;
                continue;
            }
            if (limit <= grid.visited()) return false;
            ++grid.next_seed;
            const std::uint32_t set = new_set(grid);
            label_support_block(grid, s, set);
            grid.queues[f].push(s);
            grid.fronts[f] = SearchFront{1, set};
            break;
        }
    }
    return true;
}

// Only roots count, since the grounded entry of a joined set may be stale. One ungrounded root is
// enough for Detached; with no sets at all, as when every seed was skipped, the answer is
// Supported.
SupportVerdict verdict(const SupportGrid& grid) {
    for (std::uint32_t s = 0; s < grid.parent.size(); ++s)
        if (grid.parent[s] == s && grid.grounded[s] == 0) return SupportVerdict::Detached;
    return SupportVerdict::Supported;
}

}  // namespace

void HeightQueue::push(BlockPos p) {
    if (buckets_.empty()) buckets_.resize(BUCKETS);
    // Layers -256 to 255 get a bucket each and the rest share the end buckets: y = -64 goes to
    // 192, y = 191 to 447.
    const auto shifted = static_cast<std::int32_t>(static_cast<std::uint32_t>(p.y) + 256U);
    const auto bucket = static_cast<std::uint64_t>(std::clamp(shifted, 0, static_cast<std::int32_t>(BUCKETS - 1)));
    // No block lies in a bucket below lowest_, which lets pop scan upwards only and clear start
    // there.
    if (count_ == 0 || bucket < lowest_) lowest_ = bucket;
    buckets_[bucket].push_back(p);
    ++count_;
}

std::optional<BlockPos> HeightQueue::pop() {
    if (count_ == 0) return std::nullopt;
    while (buckets_[lowest_].empty()) ++lowest_;
    const BlockPos p = buckets_[lowest_].back();
    buckets_[lowest_].pop_back();
    --count_;
    return p;
}

void HeightQueue::clear() {
    for (std::size_t b = lowest_; b < buckets_.size(); ++b) buckets_[b].clear();
    count_ = 0;
}

bool support_solid(BlockId id) { return block_is_solid(id); }

bool below_terrain(const SupportWorld& world, BlockPos p) {
    return p.y < GROUND_BELOW_Y || p.y <= world.column_height(p.x, p.z);
}

void reset(SupportGrid& grid, std::vector<BlockPos> seeds) {
    if (seeds.size() > 1) {
        std::sort(seeds.begin(), seeds.end(), yxz_less);
        seeds.erase(std::unique(seeds.begin(), seeds.end()), seeds.end());
    }
    grid.seeds = std::move(seeds);
    grid.saved = SavedStep{};
    grid.next_seed = 0;
    grid.cursor = 0;
    grid.cleared = false;
    // Needs the old slot_count, so it comes before the zeroing below. Labels and pages may stay
    // stale: a slot's label is reset when the slot is handed out again, and a page entry is read
    // only behind a set bit.
    std::fill_n(grid.marked_bits.begin(), grid.slot_count * WORDS_PER_SLOT, 0ULL);
    grid.slot_count = 0;
    grid.page_count = 0;
    grid.slot_of_chunk.clear();
    // The cached slot would otherwise outlive the map entry it came from.
    grid.last_slot = NO_LABEL;
    grid.marked.clear();
    grid.parent.clear();
    grid.live_fronts.clear();
    grid.grounded.clear();
    for (HeightQueue& q : grid.queues) q.clear();
    grid.fronts.fill(SearchFront{});
}

SupportVerdict support_probe(SupportGrid& grid, const SupportWorld& world, std::uint32_t budget) {
    const std::uint64_t limit = std::min<std::uint64_t>(grid.visited() + budget, std::numeric_limits<std::uint32_t>::max());
    // The half-done block has already left its queue, so it must be finished from the saved step
    // before any front pops again.
    if (grid.saved.present) {
        grid.saved.present = false;
        const SavedStep s = grid.saved;
        if (expand_front_block(grid, world, s.front, s.block, s.neighbour, limit) == Step::Stop)
            return SupportVerdict::Undecided;
    }
    for (;;) {
        if (grid.cursor >= grid.fronts.size()) grid.cursor = 0;
        if (grid.cursor == 0) {
            if (!refill_fronts(grid, world, limit)) return SupportVerdict::Undecided;
            // When refill_fronts returns true and a front is still idle, the seeds are used up, so
            // having no active front ends the search.
            const bool any = std::any_of(grid.fronts.begin(), grid.fronts.end(),
                                         [](const SearchFront& f) { return f.active != 0; });
            if (!any) return verdict(grid);
        }
        const auto f = static_cast<std::uint8_t>(grid.cursor++);
        if (grid.fronts[f].active == 0) continue;
        const std::optional<BlockPos> b = grid.queues[f].pop();
        if (!b) {
            grid.fronts[f].active = 0;
            // Only a flood that ran dry lowers the count; fronts stopped by mark_set_grounded
            // leave it as it is.
            --grid.live_fronts[find_support_root(grid, grid.fronts[f].set)];
            continue;
        }
        if (expand_front_block(grid, world, f, *b, 0, limit) == Step::Stop) return SupportVerdict::Undecided;
    }
}

SupportLabel support_label_at(const SupportGrid& grid, BlockPos p, std::optional<std::uint32_t> known_slot) {
    const std::optional<std::uint32_t> slot = known_slot ? known_slot : slot_of(grid, chunk_pos_of(p));
    if (!slot) return {};
    const std::uint32_t bit = bit_of(p);
    if (!bit_set(grid, *slot, bit)) return {};
    const std::uint32_t label = grid.chunk_labels[*slot];
    if (label != MIXED_LABEL) return {true, label};
    return {true, grid.label_pages[grid.chunk_pages[*slot] * PAGE_ENTRIES + bit]};
}

std::uint32_t find_support_root(SupportGrid& grid, std::uint32_t set) {
    while (grid.parent[set] != set) {
        // Points each visited set at its grandparent: if 5 hangs on 3, 3 on 1 and 1 on 0, a lookup
        // of 5 leaves it on 1.
        grid.parent[set] = grid.parent[grid.parent[set]];
        set = grid.parent[set];
    }
    return set;
}

std::uint32_t union_support_sets(SupportGrid& grid, std::uint32_t a, std::uint32_t b) {
    const std::uint32_t ra = find_support_root(grid, a);
    const std::uint32_t rb = find_support_root(grid, b);
    if (ra == rb) return ra;
    const std::uint32_t lo = std::min(ra, rb);
    const std::uint32_t hi = std::max(ra, rb);
    grid.parent[hi] = lo;
    grid.live_fronts[lo] += grid.live_fronts[hi];
    grid.grounded[lo] = static_cast<std::uint8_t>(grid.grounded[lo] | grid.grounded[hi]);
    return lo;
}

// Expects a root, as fronts are matched by their root. A union carries the grounded flag over but
// leaves the fronts running, so this must follow when the joined root is grounded.
void mark_set_grounded(SupportGrid& grid, std::uint32_t root) {
    grid.grounded[root] = 1;
    for (std::size_t f = 0; f < grid.fronts.size(); ++f) {
        SearchFront& front = grid.fronts[f];
        if (front.active == 0 || find_support_root(grid, front.set) != root) continue;
        front.active = 0;
        grid.queues[f].clear();
    }
}

void label_support_block(SupportGrid& grid, BlockPos p, std::uint32_t set) {
    const ChunkPos chunk = chunk_pos_of(p);
    std::uint32_t slot = 0;
    if (const auto found = slot_of(grid, chunk)) {
        slot = *found;
    } else {
        slot = static_cast<std::uint32_t>(grid.slot_count++);
        if (grid.chunk_labels.size() < slot + 1U) {
            grid.chunk_labels.push_back(NO_LABEL);
            grid.chunk_pages.push_back(NO_LABEL);
            grid.marked_bits.resize(grid.marked_bits.size() + WORDS_PER_SLOT, 0ULL);
        }
        grid.chunk_labels[slot] = NO_LABEL;
        grid.slot_of_chunk.emplace(chunk, slot);
    }
    const std::uint32_t label = grid.chunk_labels[slot];
    // A chunk touched by one joined set needs a single label. The first block of a set with
    // another root moves the chunk to a page, where the cells marked so far get the old label.
    // Joined sets never part, so one label can stand for every set of its root.
    if (label != NO_LABEL && label != MIXED_LABEL && label != set &&
        find_support_root(grid, label) != find_support_root(grid, set)) {
        const auto page = static_cast<std::uint32_t>(grid.page_count++);
        if (grid.label_pages.size() < (page + 1U) * PAGE_ENTRIES)
            grid.label_pages.resize((page + 1U) * PAGE_ENTRIES, NO_LABEL);
        const std::size_t words = slot * WORDS_PER_SLOT;
        for (std::size_t w = 0; w < WORDS_PER_SLOT; ++w) {
            std::uint64_t bits = grid.marked_bits[words + w];
            while (bits != 0) {
                const auto b = static_cast<std::uint32_t>(w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits)));
                grid.label_pages[page * PAGE_ENTRIES + b] = label;
                bits &= bits - 1;
            }
        }
        grid.chunk_labels[slot] = MIXED_LABEL;
        grid.chunk_pages[slot] = page;
    }
    const std::uint32_t bit = bit_of(p);
    if (grid.chunk_labels[slot] == MIXED_LABEL) {
        grid.label_pages[grid.chunk_pages[slot] * PAGE_ENTRIES + bit] = set;
    } else if (grid.chunk_labels[slot] == NO_LABEL) {
        grid.chunk_labels[slot] = set;
    }
    grid.marked_bits[slot * WORDS_PER_SLOT + (bit >> 6)] |= 1ULL << (bit & 63U);
    grid.marked.push_back(MarkedBlock{p, set});
}

// The entry stays in marked, so visited() and later indices do not shift. The union-find set is
// left whole, even if this block was the only link between two halves.
void clear_support_block(SupportGrid& grid, std::size_t index) {
    MarkedBlock& m = grid.marked[index];
    m.set = NO_LABEL;
    const auto slot = slot_of(grid, chunk_pos_of(m.pos));
    if (slot) {
        const std::uint32_t bit = bit_of(m.pos);
        grid.marked_bits[*slot * WORDS_PER_SLOT + (bit >> 6)] &= ~(1ULL << (bit & 63U));
    }
    grid.cleared = true;
}

}  // namespace voxel_core::structure
