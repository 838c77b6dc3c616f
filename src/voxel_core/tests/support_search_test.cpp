/*
 * Checks the support search and the request handling built on it. For random boxes the count
 * stored for a cell is compared with brute force: a flood from the anchored cells runs once with
 * the cell in place and once without it, and the cells lost must equal the count. Small hand-built
 * grids then pin exact counts and the upper limit. The later tests drive a record from request to
 * job, to finished task, to polled answer, using a fake source and a task finished by hand. That
 * record keeps its state between steps, so their order within a test matters.
 */
#include "voxel_core/mesh/support_search.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <random>

namespace voxel_core_support_search_test {

namespace {

using namespace voxel_core::mesh;

// Present cells reached from the anchored ones, never stepping on `removed`.
std::vector<char> reach(const SupportViewGrid& g, std::int64_t removed) {
    // `present` packs 64 cells into a word, so n counts the indices the bitmap can name, not the
    // cells of the box.
    const std::size_t n = g.present.size() * 64;
    std::vector<char> seen(n, 0);
    std::deque<std::uint32_t> q;
    const std::int64_t off[6] = {1, -1, g.stride_z, -static_cast<std::int64_t>(g.stride_z), g.stride_y,
                                 -static_cast<std::int64_t>(g.stride_y)};
    for (std::uint32_t i = 0; i < n; ++i)
        if (g.is_anchored(i)) q.push_back(i);
    while (!q.empty()) {
        const auto c = q.front();
        q.pop_front();
        for (auto o : off) {
            const std::int64_t m = c + o;
            // The sum is taken in 64 bits, so a step down from cell 0 turns negative instead of
            // wrapping to a huge index. Negative values are skipped whatever `removed` is, hence
            // passing -1 removes nothing.
            if (m < 0 || m >= static_cast<std::int64_t>(n) || m == removed) continue;
            const auto u = static_cast<std::uint32_t>(m);
            // Anchored cells start the flood but are never marked, so the result holds unanchored
            // present cells alone.
            if (seen[u] || !g.is_present(u) || g.is_anchored(u)) continue;
            seen[u] = 1;
            q.push_back(u);
        }
    }
    return seen;
}

TEST(SupportSearch, MatchesRemovalByRemovalOnRandomBoxes) {
    std::mt19937_64 rng(108);
    // One grid serves every trial, so the test also relies on the reset clearing what the previous
    // trial left.
    SupportViewGrid g;
    for (unsigned trial = 0; trial < 200; ++trial) {
        const auto sx = 1 + static_cast<std::uint32_t>(rng() % 8), sy = 1 + static_cast<std::uint32_t>(rng() % 8),
                   sz = 1 + static_cast<std::uint32_t>(rng() % 8);
        support_grid_reset(g, sx, sy, sz);
        const unsigned fill = 30 + static_cast<unsigned>(rng() % 60);
        for (std::uint32_t y = 0; y < sy; ++y)
            for (std::uint32_t z = 0; z < sz; ++z)
                for (std::uint32_t x = 0; x < sx; ++x) {
                    const auto i = g.index(static_cast<int>(x), static_cast<int>(y), static_cast<int>(z));
                    if (rng() % 100 < fill) g.set_present(i);
                    // Anchors are drawn independently of presence, so a cell may be anchored with
                    // or without being present. They are common in the lowest layer and rare above
                    // it.
                    if ((y == 0 && rng() % 4 == 0) || rng() % 60 == 0) g.set_anchored(i);
                }
        support_search(g);
        const auto before = reach(g, -1);
        std::uint32_t unanchored = 0, reached = 0;
        for (std::uint32_t i = 0; i < g.present.size() * 64; ++i) {
            if (!g.is_present(i) || g.is_anchored(i)) {
                EXPECT_EQ(g.carried[i], 0);
                continue;
            }
            ++unanchored;
            if (!before[i]) {
                EXPECT_EQ(g.carried[i], SUPPORT_FLOATING);
                continue;
            }
            ++reached;
            // A fresh flood for each reached cell is affordable because the sides stop at 8, which
            // is 512 cells at most.
            const auto after = reach(g, i);
            std::uint32_t lost = 0;
            // The removed cell is itself missing afterwards; `j != i` keeps it out of its own
            // count.
            for (std::size_t j = 0; j < before.size(); ++j) lost += before[j] && !after[j] && j != i;
            EXPECT_EQ(g.carried[i], lost) << "trial " << trial << " cell " << i;
        }
        EXPECT_EQ(g.unanchored_cells, unanchored);
        EXPECT_EQ(g.reached_cells, reached);
        // The EXPECT checks let a trial run to its end, then this leaves the test so one cause is
        // not reported again for later trials.
        if (HasFailure()) FAIL() << "trial " << trial;
    }
}

TEST(SupportSearch, PillarRingAndFloatingGroup) {
    SupportViewGrid g;
    support_grid_reset(g, 9, 9, 9);
    g.set_anchored(g.index(1, 0, 1));
    for (int y = 1; y <= 5; ++y) g.set_present(g.index(1, y, 1));  // pillar
    g.set_anchored(g.index(6, 0, 6));
    const int ring[8][2] = {{5, 5}, {6, 5}, {7, 5}, {7, 6}, {7, 7}, {6, 7}, {5, 7}, {5, 6}};
    for (auto [x, z] : ring) g.set_present(g.index(x, 1, z));
    g.set_present(g.index(6, 1, 6));  // the ring's only foot, on the anchored cell
    for (int x = 0; x < 3; ++x) g.set_present(g.index(x, 7, 7));  // floating
    support_search(g);
    // A pillar cell carries what stands above it: 4 at y = 1, down to 0 at y = 5.
    for (int y = 1; y <= 5; ++y) EXPECT_EQ(g.carried[g.index(1, y, 1)], 5 - y);
    EXPECT_EQ(g.carried[g.index(6, 1, 6)], 8);
    // With any one ring cell gone the others still reach the foot, directly or through a
    // neighbour, so none of them carries anything.
    for (auto [x, z] : ring) EXPECT_EQ(g.carried[g.index(x, 1, z)], 0);
    for (int x = 0; x < 3; ++x) EXPECT_EQ(g.carried[g.index(x, 7, 7)], SUPPORT_FLOATING);
    EXPECT_EQ(g.carried[g.index(1, 0, 1)], 0);  // anchored
}

TEST(SupportSearch, CountSaturates) {
    SupportViewGrid g;
    support_grid_reset(g, 64, 20, 64);
    g.set_anchored(g.index(0, 0, 0));
    // This single cell joins the anchor to 18 layers of 64 * 64 cells, so 73728 cells depend on
    // it. The stored count stops at SUPPORT_MAX_COUNT, while reached_cells stays exact at 73729.
    g.set_present(g.index(0, 1, 0));
    for (int y = 2; y < 20; ++y)
        for (int z = 0; z < 64; ++z)
            for (int x = 0; x < 64; ++x) g.set_present(g.index(x, y, z));
    support_search(g);
    EXPECT_EQ(g.carried[g.index(0, 1, 0)], SUPPORT_MAX_COUNT);
    EXPECT_EQ(g.reached_cells, 1u + 18u * 64u * 64u);
}

}  // namespace

}  // namespace voxel_core_support_search_test

#include "voxel_core/mesh/support_view.hpp"

namespace voxel_core_support_search_test {

namespace {

// The two flags steer whether tops are available and complete; `fills` and `queued` record what
// the code under test asked for.
struct FakeSource : SupportGridSource {
    bool tops_known = true;
    bool tops_complete = true;
    int fills = 0;
    std::vector<std::array<std::int32_t, 4>> queued;
    void fill_occupancy(SupportViewGrid& g, std::array<std::int32_t, 3>) override {
        ++fills;
        support_grid_reset(g, 32, 32, 32);
    }
    bool has_column_tops() const override { return tops_known; }
    bool fill_tops(SupportViewGrid&) override { return tops_complete; }
    void queue_column_tops(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d) override {
        queued.push_back({a, b, c, d});
    }
};

struct FakeTask {
    std::pair<SupportViewGrid, SupportRequest> result;
    bool done = false;
    bool finished() const { return done; }
    // Moves the grid out, so a result can be taken once.
    std::pair<SupportViewGrid, SupportRequest> take() { return std::move(result); }
};

TEST(SupportView, RequestsSearchesAndAnswers) {
    SupportViewRecord<FakeTask> rec;
    FakeSource src;
    const SupportOverlayView no_overlay;
    EXPECT_FALSE(start_support_search(rec, std::nullopt, no_overlay, src));

    const SupportRequest aim{40, 10, -3, 1};
    auto job = start_support_search(rec, aim, no_overlay, src);
    ASSERT_TRUE(job);
    EXPECT_EQ(job->second, aim);
    // The box starts 16 cells below the aim on each axis: 40 - 16, 10 - 16, -3 - 16. The aimed
    // cell is therefore local (16, 16, 16), which the pillar below relies on.
    EXPECT_EQ(job->first.origin, (std::array<std::int32_t, 3>{24, -6, -19}));
    EXPECT_EQ(rec.answer.state, SupportState::Pending);
    EXPECT_FALSE(rec.spare);
    // No task has been stored in the record yet, so it is the remembered request that prevents a
    // second job.
    EXPECT_FALSE(start_support_search(rec, aim, no_overlay, src));  // same block: nothing new

    // The search runs: the aimed cell carries 3.
    SupportViewGrid& g = job->first;
    g.set_anchored(g.index(16, 15, 16));
    for (int y = 16; y <= 19; ++y) g.set_present(g.index(16, y, 16));
    support_search(g);
    rec.task = FakeTask{std::move(*job), false};
    poll_support_task(rec);
    EXPECT_TRUE(rec.task);
    rec.task->done = true;
    poll_support_task(rec);
    EXPECT_FALSE(rec.task);
    EXPECT_EQ(rec.answer.state, SupportState::Counted);
    EXPECT_EQ(rec.answer.count, 3);
    EXPECT_EQ(rec.answer.generation, 1u);
    EXPECT_TRUE(rec.spare);

    // Another kind at the same place is a new request; a stale result keeps the answer pending.
    const SupportRequest other{40, 10, -3, 2};
    auto job2 = start_support_search(rec, other, no_overlay, src);
    ASSERT_TRUE(job2);
    // The finished result names the old request. Its count is discarded and the generation stays
    // put, but its grid still comes back as the spare.
    rec.task = FakeTask{{std::move(job2->first), aim}, true};
    poll_support_task(rec);
    EXPECT_EQ(rec.answer.state, SupportState::Pending);
    EXPECT_EQ(rec.answer.generation, 1u);
    EXPECT_TRUE(rec.spare);

    // Tops unknown: no search, tops requested for the box's chunk columns.
    src.tops_complete = false;
    const SupportRequest third{0, 5, 100, 1};
    EXPECT_FALSE(start_support_search(rec, third, no_overlay, src));
    ASSERT_EQ(src.queued.size(), 1u);
    // The box spans x from -16 to 15 and z from 84 to 115; in chunks of 32 that is -1 to 0 and 2
    // to 3, x range first.
    EXPECT_EQ(src.queued[0], (std::array<std::int32_t, 4>{-1, 0, 2, 3}));
    const int fills = src.fills;
    EXPECT_FALSE(start_support_search(rec, third, no_overlay, src));  // region kept: no refill
    EXPECT_EQ(src.fills, fills);
    EXPECT_EQ(rec.answer.state, SupportState::Pending);
}

TEST(SupportView, OverlayAnswersWithoutSearching) {
    SupportViewRecord<FakeTask> rec;
    FakeSource src;
    SupportViewGrid over;
    support_grid_reset(over, 8, 8, 8);
    over.origin = {100, 0, 100};
    over.set_anchored(over.index(2, 0, 2));
    over.set_present(over.index(2, 1, 2));
    over.set_present(over.index(2, 2, 2));
    support_search(over);
    const SupportOverlayView view{&over, true, 4};
    struct Case {
        SupportRequest at;
        SupportState state;
        std::uint16_t count;
    };
    // With the origin at (100, 0, 100), the first two aims are the local cells (2, 1, 2), which
    // carries the one above it, and (2, 2, 2), the top.
    const Case cases[] = {{{102, 1, 102, 1}, SupportState::Counted, 1},
                          {{102, 2, 102, 1}, SupportState::Counted, 0},
                          {{109, 5, 105, 1}, SupportState::Counted, 0}};  // past the size, within 62
    for (const auto& c : cases) {
        EXPECT_FALSE(start_support_search(rec, c.at, view, src));
        EXPECT_EQ(rec.answer.state, c.state);
        EXPECT_EQ(rec.answer.count, c.count);
        EXPECT_FALSE(rec.wanted);
    }
    EXPECT_EQ(src.fills, 0);
    // Offset 0 on an axis is outside what the overlay answers: a search is prepared instead.
    EXPECT_TRUE(start_support_search(rec, SupportRequest{100, 3, 103, 1}, view, src));
    // Three overlay answers have gone by, yet the generation is still 0: in these tests it rises
    // when a finished search is accepted.
    EXPECT_EQ(rec.answer.generation, 0u);
}

}  // namespace

}  // namespace voxel_core_support_search_test
