// The light job pool on an inline executor, and the page table: slots and
// their sharing, installs and uploads in order, stale slots, eviction by
// distance and re-admission of starved chunks.
#include <gtest/gtest.h>

#include "client/light/job_pool.hpp"
#include "client/light/page_table.hpp"

namespace client::light::light_pages_table_test {
namespace {

struct Counting {
    int uses = 0;
};
int twice(ChunkPos, int payload, Counting& s) {
    ++s.uses;
    return payload * 2;
}
using Pool = JobPool<int, int, Counting>;

std::vector<ChunkPos> positions(int n) {
    std::vector<ChunkPos> out;
    for (int i = 0; i < n; ++i) out.push_back({i, 0, 0});
    return out;
}

TEST(LightJobPool, QueueKeepsOrderAndTakesNoRepeats) {
    Pool pool(twice, nullptr);
    EXPECT_TRUE(pool.enqueue({1, 0, 0}));
    EXPECT_TRUE(pool.enqueue({2, 0, 0}));
    EXPECT_FALSE(pool.enqueue({1, 0, 0})) << "already queued: keeps its place";
    ASSERT_EQ(pool.queue().size(), 2u);
    EXPECT_EQ(pool.queue().front(), (ChunkPos{1, 0, 0}));
    // A deferred chunk ends the pass behind chunks queued before it.
    std::vector<ChunkPos> seen;
    pool.dispatch([&](ChunkPos p, bool) {
        seen.push_back(p);
        return p.x == 1 ? JobDecision<int>::defer() : JobDecision<int>::drop();
    });
    EXPECT_EQ(seen.size(), 2u) << "the budget is fixed at the pass's start";
    ASSERT_EQ(pool.queue().size(), 1u);
    EXPECT_EQ(pool.queue().front(), (ChunkPos{1, 0, 0}));
    EXPECT_TRUE(pool.queued().contains({1, 0, 0}));
    EXPECT_FALSE(pool.queued().contains({2, 0, 0}));
}

TEST(LightJobPool, BudgetsBatchesInFlightAndScratch) {
    Pool pool(twice, nullptr);
    for (const ChunkPos& p : positions(300)) pool.enqueue(p);
    int asked = 0;
    const auto submit_all = [&](ChunkPos p, bool) {
        ++asked;
        return JobDecision<int>::submit(p.x);
    };
    pool.dispatch(submit_all);
    EXPECT_EQ(asked, 64) << "two full batches of 32, then the pass stops";
    EXPECT_EQ(pool.tasks(), 2u);
    EXPECT_EQ(pool.in_flight().size(), 64u);
    asked = 0;
    pool.dispatch(submit_all);
    EXPECT_EQ(asked, 0) << "two tasks in flight: nothing is taken";

    std::vector<std::pair<ChunkPos, int>> results;
    pool.collect([&](ChunkPos p, int r) { results.emplace_back(p, r); });
    ASSERT_EQ(results.size(), 64u);
    EXPECT_EQ(results[0], (std::pair<ChunkPos, int>{{0, 0, 0}, 0}));
    EXPECT_EQ(results[5].second, 10);
    EXPECT_TRUE(pool.in_flight().empty());
    EXPECT_EQ(pool.spare(), 2u) << "each finished task gives back its scratch";

    // The next batch takes a spare scratch; five submissions make one batch at the pass's end.
    Pool small(twice, nullptr);
    for (const ChunkPos& p : positions(5)) small.enqueue(p);
    small.dispatch(submit_all);
    EXPECT_EQ(small.tasks(), 1u);
    small.collect([](ChunkPos, int) {});
    for (const ChunkPos& p : positions(3)) small.enqueue(p);
    small.dispatch(submit_all);
    EXPECT_EQ(small.spare(), 0u) << "the spare scratch serves the new batch";
}

TEST(LightJobPool, AChunkInFlightMayQueueAgainAndItsDecisionKnows) {
    Pool pool(twice, nullptr);
    pool.enqueue({7, 0, 0});
    pool.dispatch([](ChunkPos p, bool) { return JobDecision<int>::submit(p.x); });
    ASSERT_TRUE(pool.in_flight().contains({7, 0, 0}));
    EXPECT_TRUE(pool.enqueue({7, 0, 0}));
    std::optional<bool> flight;
    // Two tasks are not running, so the chunk is taken and sees its job in flight.
    pool.dispatch([&](ChunkPos, bool in_flight) {
        flight = in_flight;
        return JobDecision<int>::defer();
    });
    EXPECT_EQ(flight, true);
}

TEST(LightPageSlots, LayersAndWrapping) {
    EXPECT_EQ(chunk_slot({0, 0, 0}), 2048u);
    EXPECT_EQ(chunk_slot({-1, 0, 0}), chunk_slot({31, 0, 0}));
    EXPECT_EQ(chunk_slot({0, 0, 0}), chunk_slot({32, 0, 0}));
    EXPECT_EQ(chunk_slot({3, -2, 5}), 0u * 1024 + 5 * 32 + 3);
    EXPECT_EQ(chunk_slot({-1, 5, -1}), 7u * 1024 + 31 * 32 + 31);
    EXPECT_FALSE(chunk_slot({0, 6, 0}));
    EXPECT_FALSE(chunk_slot({0, -3, 0}));
}

SharedPage page_of(std::uint16_t v) {
    auto p = std::make_shared<LightPage>();
    p->fill(v);
    return p;
}

TEST(LightPageTable, InstallUploadOrderSharingAndStaleSlots) {
    PageTable t;
    LightWrites w;
    // Outside the layers: nothing.
    t.page_slot({0, 6, 0}, w);
    t.install_page({0, 6, 0}, page_of(1), w);
    EXPECT_FALSE(t.has_page({0, 6, 0}));
    EXPECT_TRUE(w.writes.empty());

    const ChunkPos a{0, 0, 0}, b{32, 0, 0};
    t.page_slot(a, w);
    t.install_page(a, page_of(1), w);
    EXPECT_TRUE(t.has_unsent_page(a));
    ASSERT_EQ(t.pop_upload(w), 2048u);
    ASSERT_EQ(w.writes.size(), 2u);
    EXPECT_EQ(w.writes[0].kind, LightWrite::Page) << "the page's data before the slot entry naming it";
    EXPECT_EQ(w.writes[0].index, 0u);
    EXPECT_EQ((*w.writes[0].data)[0], 1u);
    EXPECT_EQ(w.writes[1].kind, LightWrite::Slot);
    EXPECT_EQ(w.writes[1].index, 2048u);
    EXPECT_EQ(w.writes[1].value, 1u);
    w.writes.clear();

    // Re-installed after its upload: only the page's data travels.
    t.install_page(a, page_of(2), w);
    t.install_page(a, page_of(3), w);
    EXPECT_EQ(t.uploads_queued(), 1u) << "installed twice before an upload: queued once";
    ASSERT_TRUE(t.pop_upload(w));
    ASSERT_EQ(w.writes.size(), 1u);
    EXPECT_EQ((*w.writes[0].data)[0], 3u) << "only the newest page";
    w.writes.clear();

    // The chunk 32 chunks on claims the shared slot: the first one's page and entry go.
    t.page_slot(b, w);
    ASSERT_EQ(w.writes.size(), 1u);
    EXPECT_EQ(w.writes[0].kind, LightWrite::Slot);
    EXPECT_EQ(w.writes[0].index, 2048u);
    EXPECT_EQ(w.writes[0].value, 0u);
    EXPECT_EQ(t.free_count(), LIGHT_PAGES);
    t.install_page(a, page_of(4), w);
    EXPECT_FALSE(t.has_page(a)) << "a later result of the old owner is dropped";
    EXPECT_FALSE(t.has_page(b));
    w.writes.clear();

    // Installed and cleared before its upload: the stale slot is skipped.
    t.install_page(b, page_of(5), w);
    t.clear_page(b, w);
    EXPECT_FALSE(t.pop_upload(w));
    EXPECT_TRUE(w.writes.empty());
}

TEST(LightPageTable, EvictionByDistanceAndReadmission) {
    PageTable t(2);
    LightWrites w;
    std::vector<ChunkPos> readmitted;
    EXPECT_TRUE(t.set_centre(ChunkPos{0, 0, 0}, readmitted));
    const ChunkPos near{1, 0, 0}, far{4, 0, 0}, farther{5, 0, 0}, equal{0, 0, 5}, nearest{0, 1, 0};
    for (const ChunkPos& p : {near, far, farther, equal, nearest}) t.page_slot(p, w);
    t.install_page(far, page_of(1), w);
    t.install_page(farther, page_of(1), w);
    EXPECT_EQ(t.free_count(), 0u);
    t.install_page(near, page_of(1), w);
    EXPECT_TRUE(t.has_page(near)) << "the nearer chunk takes the farthest one's page";
    EXPECT_FALSE(t.has_page(farther));
    EXPECT_TRUE(t.starved().contains(farther));
    EXPECT_EQ(t.evictions(), 1u);
    // As far as the farthest holder (far, 16 = 16): no eviction, starved.
    const ChunkPos same{0, 4, 0};
    t.page_slot(same, w);
    t.install_page(same, page_of(1), w);
    EXPECT_FALSE(t.has_page(same));
    EXPECT_EQ(t.starved_total(), 1u);
    EXPECT_EQ(t.starved().size(), 2u);

    // An unchanged centre with no page freed re-admits nothing.
    EXPECT_FALSE(t.set_centre(ChunkPos{0, 0, 0}, readmitted));
    EXPECT_TRUE(readmitted.empty());
    // One page freed: one starved chunk comes back, the nearest.
    t.clear_page(near, w);
    EXPECT_FALSE(t.set_centre(ChunkPos{0, 0, 0}, readmitted));
    ASSERT_EQ(readmitted.size(), 1u);
    EXPECT_EQ(readmitted[0], same);
    readmitted.clear();

    // Moving the centre next to the last starved chunk re-admits it into the free page.
    EXPECT_TRUE(t.set_centre(ChunkPos{5, 0, 0}, readmitted));
    ASSERT_EQ(readmitted.size(), 1u);
    EXPECT_EQ(readmitted[0], farther);
    EXPECT_EQ(t.peak_used(), 2u);
}

TEST(LightPageTable, ResetReleasesEverySentSlot) {
    PageTable t;
    LightWrites w;
    for (int x = 0; x < 3; ++x) {
        t.page_slot({x, 0, 0}, w);
        t.install_page({x, 0, 0}, page_of(1), w);
        ASSERT_TRUE(t.pop_upload(w));
    }
    w.writes.clear();
    t.reset(w);
    ASSERT_EQ(w.writes.size(), 3u);
    for (const LightWrite& c : w.writes) {
        EXPECT_EQ(c.kind, LightWrite::Slot);
        EXPECT_EQ(c.value, 0u);
    }
    EXPECT_EQ(t.free_count(), LIGHT_PAGES);
    EXPECT_FALSE(t.owner(2048));
}

TEST(LightSparePages, OnlyUnsharedBuffersReturn) {
    const std::size_t before = spare_page_count();
    SharedPage shared = take_spare_page();
    SharedPage other = shared;
    recycle_page(std::move(shared));
    EXPECT_EQ(spare_page_count(), before > 0 ? before - 1 : 0) << "a buffer someone else holds is only dropped";
    recycle_page(std::move(other));
    EXPECT_EQ(spare_page_count(), before > 0 ? before : 1);
}

}  // namespace
}  // namespace client::light::light_pages_table_test
