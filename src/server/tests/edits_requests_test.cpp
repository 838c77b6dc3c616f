// Deciding a client's edit requests: every refusal reason from a minimal case, the sequence
// order, the edit credit, the outcome ring, the acknowledgement and the resent cells.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "edits_fixture.hpp"
#include "engine/tasks.hpp"
#include "engine/world.hpp"
#include "game/client_net/edit_road.hpp"
#include "game/mirror/client_world.hpp"
#include "server/edits/edit_checks.hpp"
#include "server/edits/tool_edits.hpp"
#include "server/fluids/edit_hold.hpp"
#include "server/fluids/reaches/water_table_jobs.hpp"
#include "server/fluids/wire/lookups.hpp"
#include "server/tests/generated_world.hpp"
#include "server/world/sim_levels.hpp"
#include "players_fixture.hpp"

namespace server_edits_requests_test {

namespace {

using namespace edits_fixture;
using ed::EditReject;

// One row of the table tests. The setup runs on a fresh fixture before the request is queued, so a
// row changes only what its reason needs. An accepted row must carry an edit::Set, because the
// test reads the expected block out of the request with std::get, which throws for another
// operation.
struct ReasonCase {
    std::string name;
    std::function<void(EditsFixture&)> setup;
    EditRequest request;
    std::optional<EditReject> reason;  // none: accepted
};

// On an untouched fixture this placement is accepted: the cell is empty and stone lies under it at
// y = -1. A row that uses it with a reason therefore owes the refusal to its setup. Its sequence
// number is 1, so a last_edit_seq of 1 is already enough to make it stale.
const EditRequest PLACE_NEAR = set(1, {2, 0, 2}, blocks::STONE);

// Limits are tested from both sides. At y = 192 the answer is Range; at y = 191 it is NotLoaded,
// which shows that the range check was passed, since that check comes before the chunk check. The
// same goes for x = 15001 and 15000, while the lowest height allowed, y = -64, is accepted in the
// row about support from below the world.
std::vector<ReasonCase> reason_cases() {
    const auto none = [](EditsFixture&) {};
    // The inner closure copies the position and the id. It runs long after this call has returned,
    // so references to the parameters would dangle.
    const auto block_at = [](BlockPos p, BlockId id) { return [=](EditsFixture& f) { f.put(p, id); }; };
    // The tag decides whether a body counts as debris: {41, 0} does, while {0, 0} and {0, 1} do
    // not. The position matters too: the target cell spans x from 2 to 3, so a centre at 2.9
    // blocks it and one at 3.51 does not.
    const auto debris_at = [](sim::Vec3 c, sim::UserValue tag) { return [=](EditsFixture& f) { f.body_at(c, tag); }; };
    return {
        {"stale", [](EditsFixture& f) { f.edits.last_edit_seq = 1; }, PLACE_NEAR, EditReject::Stale},
        {"rate", [](EditsFixture& f) { f.edits.edit_credit = 0; }, PLACE_NEAR, EditReject::Rate},
        {"spectator", [](EditsFixture& f) { f.spectator = true; }, PLACE_NEAR, EditReject::Spectator},
        {"range y 192", none, set(1, {0, 192, 0}, blocks::STONE), EditReject::Range},
        {"range y -65", none, set(1, {0, -65, 0}, blocks::STONE), EditReject::Range},
        {"range x 15001", none, set(1, {15001, 0, 0}, blocks::STONE), EditReject::Range},
        {"range z -15001", none, set(1, {0, 0, -15001}, blocks::STONE), EditReject::Range},
        {"y 191 is in bounds", none, set(1, {0, 191, 0}, blocks::STONE), EditReject::NotLoaded},
        {"x 15000 is in bounds", none, set(1, {15000, 0, 0}, blocks::STONE), EditReject::NotLoaded},
        {"id fire", none, set(1, {2, 0, 2}, blocks::FIRE), EditReject::Id},
        {"id lit tnt", none, set(1, {2, 0, 2}, blocks::TNT_LIT), EditReject::Id},
        {"id coal ore", none, set(1, {2, 0, 2}, blocks::COAL_ORE), EditReject::Id},
        {"id diamond ore", none, set(1, {2, 0, 2}, blocks::DIAMOND_ORE), EditReject::Id},
        {"id unknown", none, set(1, {2, 0, 2}, 48), EditReject::Id},
        {"tnt may be placed", none, set(1, {2, 0, 2}, blocks::TNT), std::nullopt},
        {"chunk not held", [](EditsFixture& f) { f.stream.known_chunks.erase(AIR_CHUNK); }, PLACE_NEAR,
         EditReject::NotLoaded},
        {"chunk held but not loaded", [](EditsFixture& f) { f.world.chunks.erase(AIR_CHUNK); }, PLACE_NEAR,
         EditReject::NotLoaded},
        {"no body", [](EditsFixture& f) { f.player.reset(); }, PLACE_NEAR, EditReject::Reach},
        {"near face beyond reach", block_at({8, 0, 0}, blocks::STONE), set(1, {8, 1, 0}, blocks::STONE),
         EditReject::Reach},
        {"near face at reach", block_at({7, 0, 0}, blocks::STONE), set(1, {7, 1, 0}, blocks::STONE), std::nullopt},
        {"occupied by a block", none, set(1, {2, -1, 2}, blocks::STONE), EditReject::Occupied},
        {"occupied by the placer", none, set(1, {0, 0, 0}, blocks::STONE), EditReject::Occupied},
        {"occupied by another player", [](EditsFixture& f) { f.others.push_back({2.5f, 0.0f, 2.5f}); }, PLACE_NEAR,
         EditReject::Occupied},
        {"occupied by a placed object",
         [](EditsFixture& f) { ASSERT_TRUE(game::objects::place_object_checked(f.objects, {1, 0, {2, 0, 2}, 0, 0})); },
         PLACE_NEAR, EditReject::Occupied},
        {"fire is built into", block_at({2, 0, 2}, blocks::FIRE), PLACE_NEAR, std::nullopt},
        {"debris in the cell", debris_at({2.9f, 0.5f, 2.5f}, {41, 0}), PLACE_NEAR, EditReject::Debris},
        {"debris beside the cell", debris_at({3.51f, 0.5f, 2.5f}, {41, 0}), PLACE_NEAR, std::nullopt},
        {"a torch is set into debris", debris_at({2.5f, 0.5f, 2.5f}, {41, 0}), set(1, {2, 0, 2}, blocks::TORCH),
         std::nullopt},
        {"a body without an id is no debris", debris_at({2.5f, 0.5f, 2.5f}, {0, 0}), PLACE_NEAR, std::nullopt},
        {"a tag past 2^64 is no debris", debris_at({2.5f, 0.5f, 2.5f}, {0, 1}), PLACE_NEAR, std::nullopt},
        {"mid-air", none, set(1, {2, 3, 2}, blocks::STONE), EditReject::NoSupport},
        {"torch and fire give no support",
         [](EditsFixture& f) {
             // Both blocks share a face with the target cell (2, 3, 2), one at its side and one on
             // top. The cell would otherwise hang in the air as in the row before, so the refusal
             // shows that neither of them counts as support.
             f.put({2, 3, 3}, blocks::TORCH);
             f.put({2, 4, 2}, blocks::FIRE);
         },
         set(1, {2, 3, 2}, blocks::STONE), EditReject::NoSupport},
        {"an unloaded neighbour supports", [](EditsFixture& f) { f.player->pos = {30.5f, 3.0f, 0.5f}; },
         set(1, {31, 3, 3}, blocks::STONE), std::nullopt},
        {"below the world supports",
         [](EditsFixture& f) {
             // Chunks are 32 cells high, so this one spans y from -64 to -33. It is filled with
             // air to leave the target without a solid neighbour inside the world; what supports
             // it can only be the space under y = -64.
             f.load({0, -2, 0}, blocks::AIR);
             // Loading the chunk on the server is not enough: the client must be known to hold it
             // as well, or the answer would be NotLoaded before support is looked at.
             f.stream.known_chunks.insert({0, -2, 0});
             // The player moves down with the target to keep it within reach, but stands in
             // another cell so that its own body does not occupy it.
             f.player->pos = {0.5f, -64.0f, 0.5f};
         },
         set(1, {2, -64, 2}, blocks::STONE), std::nullopt},
        {"air removes nothing", none, set(1, {2, 0, 2}, blocks::AIR), EditReject::Air},
        {"fire is not removed", block_at({2, 0, 2}, blocks::FIRE), set(1, {2, 0, 2}, blocks::AIR), EditReject::Air},
        {"a block is removed", none, set(1, {2, -1, 2}, blocks::AIR), std::nullopt},
        {"pour into a solid block", none, {1, {2, -1, 2}, edit::Pour{}}, EditReject::PourSolid},
        {"ignite", none, {1, {2, 0, 2}, edit::Ignite{}}, EditReject::ToolTarget},
        {"cannon", none, {1, {2, 0, 2}, edit::Cannon{}}, EditReject::ToolTarget},
        {"wreck", none, {1, {2, 0, 2}, edit::Wreck{}}, EditReject::ToolTarget},
    };
}

TEST(EditRequests, EachReasonFromAMinimalCase) {
    for (const ReasonCase& c : reason_cases()) {
        SCOPED_TRACE(c.name);
        EditsFixture f;
        c.setup(f);
        // Read after the setup and before the decision, so that the later comparison shows what
        // the decision did and not what the setup placed.
        const BlockId before = f.block(c.request.pos);
        f.queue(c.request);
        f.decide();

        // Holds for every row, refused ones and the stale one included: a refusal is a decision
        // too, and the client must not be left waiting for an answer.
        EXPECT_EQ(f.stream.edit_ack, f.edits.last_edit_seq);
        if (!c.reason) {
            EXPECT_EQ(f.outcome(c.request.seq), ed::EDIT_ACCEPTED);
            EXPECT_EQ(f.edits.edits_accepted, 1u);
            // This covers removals as well: for them the requested kind is AIR, and the cell must
            // read AIR afterwards.
            EXPECT_EQ(f.block(c.request.pos), std::get<edit::Set>(c.request.op).kind);
            EXPECT_TRUE(f.stream.block_resyncs.empty());
            continue;
        }
        const std::uint8_t reason = code(*c.reason);
        // A stale request is counted and resent but leaves no outcome.
        EXPECT_EQ(f.outcome(c.request.seq), *c.reason == EditReject::Stale ? std::nullopt : std::optional{reason});
        EXPECT_EQ(f.edits.reject_counts[reason], 1u);
        EXPECT_EQ(f.edits.edits_accepted, 0u);
        EXPECT_EQ(f.block(c.request.pos), before);
        EXPECT_TRUE(f.changes.records.empty());
        // A resend needs a block to send and a client that can take it. Range has no such cell.
        // NotLoaded stands for two cases: the client does not hold the chunk, or the server itself
        // has no blocks for it. Every other refusal must give the true block back, Stale included.
        const bool client_holds_cell = *c.reason != EditReject::Range && *c.reason != EditReject::NotLoaded;
        EXPECT_EQ(f.resent(c.request.pos), client_holds_cell);
    }
}

// Two checks fail at once: the one that comes first in the order names the reason, and only it
// is counted.
TEST(EditRequests, TheFirstFailingCheckNamesTheReason) {
    const auto unheld = [](ChunkPos p) { return [=](EditsFixture& f) { f.stream.known_chunks.erase(p); }; };
    const auto debris_at = [](sim::Vec3 c) { return [=](EditsFixture& f) { f.body_at(c, {41, 0}); }; };
    // Read as a chain, the rows fix this order: Stale, Spectator, Rate, Range, Id, NotLoaded,
    // Reach, Occupied, NoSupport, Debris. Reach also comes before Air and PourSolid, and NotLoaded
    // before the tool's own target check. Moving a check in the deciding code changes which reason
    // the client hears, and the row for that pair fails.
    const ReasonCase cases[] = {
        {"stale before spectator",
         [](EditsFixture& f) {
             f.edits.last_edit_seq = 1;
             f.spectator = true;
         },
         PLACE_NEAR, EditReject::Stale},
        {"spectator before rate",
         [](EditsFixture& f) {
             f.spectator = true;
             f.edits.edit_credit = 0;
         },
         PLACE_NEAR, EditReject::Spectator},
        {"rate before range", [](EditsFixture& f) { f.edits.edit_credit = 0; }, set(1, {0, 192, 0}, blocks::STONE),
         EditReject::Rate},
        {"range before id", [](EditsFixture&) {}, set(1, {0, 192, 0}, blocks::FIRE), EditReject::Range},
        {"id before an unheld chunk", unheld(AIR_CHUNK), set(1, {2, 0, 2}, blocks::FIRE), EditReject::Id},
        {"an unheld chunk before no body",
         [](EditsFixture& f) {
             // With neither the chunk nor a body, the chunk is named: the reach check is not asked
             // until the cell is known to be one the client holds.
             f.stream.known_chunks.erase(AIR_CHUNK);
             f.player.reset();
         },
         PLACE_NEAR, EditReject::NotLoaded},
        {"reach before occupied", [](EditsFixture& f) { f.put({8, 0, 0}, blocks::STONE); },
         set(1, {8, 0, 0}, blocks::STONE), EditReject::Reach},
        {"reach before air", [](EditsFixture&) {}, set(1, {8, 0, 0}, blocks::AIR), EditReject::Reach},
        {"a block before debris", debris_at({2.5f, -0.5f, 2.5f}), set(1, {2, -1, 2}, blocks::STONE),
         EditReject::Occupied},
        {"a player before support", [](EditsFixture& f) { f.others.push_back({2.5f, 3.0f, 2.5f}); },
         set(1, {2, 3, 2}, blocks::STONE), EditReject::Occupied},
        {"support before debris", debris_at({2.5f, 3.5f, 2.5f}), set(1, {2, 3, 2}, blocks::STONE),
         EditReject::NoSupport},
        {"no body before a solid pour", [](EditsFixture& f) { f.player.reset(); }, {1, {2, -1, 2}, edit::Pour{}},
         EditReject::Reach},
        {"an unheld chunk before a stone ignite", unheld(STONE_CHUNK), {1, {2, -1, 2}, edit::Ignite{}},
         EditReject::NotLoaded},
    };
    for (const ReasonCase& c : cases) {
        SCOPED_TRACE(c.name);
        EditsFixture f;
        c.setup(f);
        // Taken after the setup, which may have emptied the credit, and before the decision, which
        // refills it.
        const std::int64_t credit = f.edits.edit_credit;
        f.queue(c.request);
        f.decide();
        const std::uint8_t reason = code(*c.reason);
        if (*c.reason != EditReject::Stale) {
            EXPECT_EQ(f.outcome(c.request.seq), reason);
        }
        // The sum over all the counters shows that no second reason was counted; looking at the
        // expected counter alone would miss that.
        std::uint32_t counted = 0;
        for (const std::uint32_t n : f.edits.reject_counts) counted += n;
        EXPECT_EQ(counted, 1u);
        EXPECT_EQ(f.edits.reject_counts[reason], 1u);
        // Only an edit that got past the sequence, the spectator rule and the credit is charged.
        const bool charged = *c.reason != EditReject::Stale && *c.reason != EditReject::Spectator &&
                             *c.reason != EditReject::Rate;
        // The refill comes first and is capped, then the cost is taken. From full credit the
        // refill adds nothing and one cost is missing afterwards. From 0 the credit becomes 20,
        // which does not cover an edit, so the Rate rows end at 20 with nothing spent.
        EXPECT_EQ(f.edits.edit_credit,
                  std::min(credit + ed::EDIT_CREDIT_REFILL, ed::EDIT_CREDIT_MAX) - (charged ? ed::EDIT_COST : 0));
    }
}

// The client refuses a kind before sending it by its own list; a kind the two lists disagree on
// is either never offered or refused only after it was shown placed.
TEST(EditRequests, TheClientRefusesTheKindsTheServerRefuses) {
    engine::World client;
    client.insert_resource(game::mirror::ClientWorld{});
    // The counter is wider than a block id on purpose of the bound: a 16-bit counter would wrap
    // from 0xFFFF to 0 and the loop would not end. Going through all 65536 values includes the ids
    // that name no block.
    for (std::uint32_t id = 0; id <= 0xFFFF; ++id) {
        const auto kind = static_cast<BlockId>(id);
        const auto got = game::client_net::check_block_edit(client, {0, 0, 0}, edit::Set{kind}, {});
        // Only the answer Id is compared. The client's mirror is empty here, so a kind it allows
        // may still be refused for some other reason, and that does not count as a disagreement
        // between the lists.
        const bool refused = got == game::client_net::EditRejectReason::Id;
        EXPECT_EQ(refused, !ed::placeable_by_players(kind)) << id;
    }
}

// An accepted pour writes no block: its water is in the cells at once, so that a fire lit in the
// cell later in the same tick meets it.
TEST(EditRequests, AnAcceptedPourFillsItsCellBeforeTheNextEdit) {
    EditsFixture f;
    const auto& fluid = f.with_fluids();
    // The planks are fuel for the cell below them. Without the water the second edit would set a
    // fire there, so its refusal can only come from the pour before it.
    f.put({2, 1, 2}, blocks::PLANKS);
    f.queue({1, {2, 0, 2}, edit::Pour{}});
    f.queue({2, {2, 0, 2}, edit::Ignite{}});
    f.decide();
    EXPECT_EQ(f.outcome(1), ed::EDIT_ACCEPTED);
    EXPECT_EQ(fluid.cells.mass_at({2, 0, 2}), voxel_core::fluid::UNIT);
    // The water went straight into the cells, so no pour is left recorded among the tick's changes
    // to be carried out later.
    EXPECT_TRUE(f.changes.pours.empty());
    EXPECT_EQ(f.outcome(2), code(EditReject::ToolTarget));
    EXPECT_EQ(f.block({2, 0, 2}), blocks::AIR);
}

TEST(EditRequests, SpectatorSpendsNoCreditAndStillAdvancesTheSequence) {
    players_test::DebugLog log;
    EditsFixture f;
    f.spectator = true;
    // All three aim at the same free cell, which stays free because none is carried out. Each is
    // refused for the spectator rule and for nothing else.
    for (std::uint32_t seq = 1; seq <= 3; ++seq) f.queue(set(seq, {2, 0, 2}, blocks::STONE));
    f.decide();
    EXPECT_EQ(f.edits.edit_credit, ed::EDIT_CREDIT_MAX);
    EXPECT_EQ(f.edits.last_edit_seq, 3u);
    EXPECT_EQ(f.edits.reject_counts[code(EditReject::Spectator)], 3u);
    // The wording matters beyond this test: the process test finds a refusal by the text
    // "EditRequest { seq: N, " and reads the reason after " rejected: " at the end of the line. A
    // change to the format has to be made in both places.
    EXPECT_EQ(log.count("client 3v1: EditRequest { seq: 2, pos: (2, 0, 2), op: Set(1) } rejected: Spectator"), 1u);
}

TEST(EditRequests, DecidedInSequenceOrderAndLateLowerSequencesAreStale) {
    EditsFixture f;
    // The three arrive as 3, 1, 2 in one tick. Decided in that order, 3 would move the sequence
    // past 1 and 2 and make both stale; sorting them first lets all three through.
    f.queue(set(3, {4, 0, 2}, blocks::STONE));
    f.queue(set(1, {2, 0, 2}, blocks::STONE));
    f.queue(set(2, {3, 0, 2}, blocks::STONE));
    f.decide();
    ASSERT_EQ(f.edits.edit_outcomes.size(), 3u);
    for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(f.edits.edit_outcomes[i].request.seq, i + 1);
    EXPECT_EQ(f.stream.edit_ack, 3u);
    EXPECT_TRUE(f.edits.pending_edits.empty());

    // The cell is free and the placement would be accepted on its own merits, but 2 is behind the
    // last decided number 3. Sorting helps only within a tick, not across two of them.
    f.queue(set(2, {5, 0, 2}, blocks::STONE));
    f.decide();
    EXPECT_EQ(f.edits.reject_counts[code(EditReject::Stale)], 1u);
    EXPECT_EQ(f.block({5, 0, 2}), blocks::AIR);
    // A late edit is still answered with the true block, so a client that already shows its stone
    // there can take it back.
    EXPECT_TRUE(f.resent({5, 0, 2}));
}

// Distinct stone cells within reach of the player, under its feet.
BlockPos stone_cell(std::uint32_t i) {
    // The index is split into base-5 digits for x and z, with a deeper layer for every 25 cells,
    // so no two indices share a cell. Index 7 gives (2, -1, 1), index 24 gives (4, -1, 4) and
    // index 25 starts the next layer at (0, -2, 0).
    return {static_cast<std::int32_t>(i % 5), -1 - static_cast<std::int32_t>(i / 25), static_cast<std::int32_t>(i / 5 % 5)};
}

TEST(EditRequests, CreditCoversABurstOfTwentyThenRefillsTwentyATick) {
    EditsFixture f;
    // Removals of distinct stone cells need neither support nor free space, so the credit is the
    // one thing that can stop them. A repeated cell would be refused as Air once it was emptied.
    for (std::uint32_t seq = 1; seq <= 21; ++seq) f.queue(set(seq, stone_cell(seq), blocks::AIR));
    f.decide();
    EXPECT_EQ(f.edits.edits_accepted, 20u);
    EXPECT_EQ(f.outcome(21), code(EditReject::Rate));
    // Twenty edits use up the credit exactly, so its maximum is twenty times the cost and the 21st
    // finds nothing left.
    EXPECT_EQ(f.edits.edit_credit, 0);

    // 20, 40 and 60 do not cover an edit; 80 does.
    for (std::uint32_t seq = 22; seq <= 25; ++seq) {
        // One request per tick: each decision adds 20 first, and a refusal for Rate spends
        // nothing, so the credit keeps growing until the fourth request can pay.
        f.queue(set(seq, stone_cell(seq), blocks::AIR));
        f.decide();
    }
    EXPECT_EQ(f.outcome(22), code(EditReject::Rate));
    EXPECT_EQ(f.outcome(24), code(EditReject::Rate));
    EXPECT_EQ(f.outcome(25), ed::EDIT_ACCEPTED);
    EXPECT_EQ(f.edits.edit_credit, 80 - ed::EDIT_COST);

    // A hundred idle ticks would add 2000, more than the credit can hold, so this checks the cap
    // as well as the refill without any edits waiting.
    for (int i = 0; i < 100; ++i) f.decide();
    EXPECT_EQ(f.edits.edit_credit, ed::EDIT_CREDIT_MAX);
}

TEST(EditRequests, OutcomeRingKeepsTheNewest128OncePerSequence) {
    EditsFixture f;
    // Refusals for spectating cost no credit, so all 130 requests get the same answer and each
    // leaves an outcome. With 128 kept, the outcomes of 1 and 2 are pushed out and 3 becomes the
    // oldest.
    f.spectator = true;
    for (std::uint32_t seq = 1; seq <= 130; ++seq) f.queue(set(seq, {2, 0, 2}, blocks::STONE));
    f.decide();
    ASSERT_EQ(f.edits.edit_outcomes.size(), ed::EDIT_OUTCOMES_KEPT);
    EXPECT_EQ(f.edits.edit_outcomes.front().request.seq, 3u);
    EXPECT_EQ(f.edits.edit_outcomes.back().request.seq, 130u);

    // A retried edit whose outcome is recorded already adds none.
    f.edits.parked_edit = ed::ParkedEdit{set(130, {2, 0, 2}, blocks::STONE), f.tick, ed::ParkState::HeldByFluids};
    // Had the retry added a second outcome for 130, the entry for 3 would have been pushed out and
    // the front would now be 4.
    f.decide();
    EXPECT_EQ(f.edits.edit_outcomes.size(), ed::EDIT_OUTCOMES_KEPT);
    EXPECT_EQ(f.edits.edit_outcomes.front().request.seq, 3u);
}

TEST(EditRequests, ParkedEditGoesFirstUnchargedAndNeverStale) {
    EditsFixture f;
    // Everything is set against the parked edit: no credit, and a last sequence number of 9 that
    // is already past its 7. It has to go through all the same, because it passed both checks
    // before it was parked.
    f.edits.edit_credit = 0;
    f.edits.last_edit_seq = 9;
    f.edits.parked_edit = ed::ParkedEdit{set(7, {2, 0, 2}, blocks::STONE), 1, ed::ParkState::HeldByFluids};
    f.queue(set(8, {3, 0, 2}, blocks::STONE));
    f.decide();
    EXPECT_EQ(f.outcome(7), ed::EDIT_ACCEPTED);
    EXPECT_FALSE(f.edits.parked_edit);
    EXPECT_EQ(f.edits.reject_counts[code(EditReject::Stale)], 1u);  // the queued 8 is behind 9
    // Only the refill of 20 shows up: the parked edit is not charged a second time, and the stale
    // 8 is not charged at all.
    EXPECT_EQ(f.edits.edit_credit, ed::EDIT_CREDIT_REFILL);
    // The acknowledgement does not step back to 7 or 8. It follows the highest sequence number
    // reached, which was 9 already.
    EXPECT_EQ(f.stream.edit_ack, 9u);
}

TEST(EditRequests, AckOnlyWhenSomethingWasDecided) {
    EditsFixture f;
    f.decide();
    EXPECT_FALSE(f.stream.edit_ack);
    f.queue(set(4, {2, 0, 2}, blocks::STONE));
    f.decide();
    // Numbers 1 to 3 never came, yet 4 is acknowledged: the sequence must rise but may have gaps.
    EXPECT_EQ(f.stream.edit_ack, 4u);
}

// A tool edit waiting for its slot is not decided yet: the acknowledgement stops below it, on
// the tick it parks and on every retry, and moves past it once it is decided.
TEST(EditRequests, AckStopsBelowAToolEditWaitingForItsSlot) {
    EditsFixture f;
    bool slot_free = false;
    engine::World app;
    app.insert_resource(ed::ToolEdits{[&](engine::World&, const ed::ToolEditCall&) {
        return ed::ToolVerdict{std::nullopt, !slot_free};
    }});
    // Decides with an engine world passed in, because the tool service is looked up there as a
    // resource. The tick moves on with each call, as it does from one real tick to the next.
    const auto decide = [&] {
        std::vector<Vec3> feet{f.player->pos};
        ed::EditWorld w{f.world, f.changes, f.objects, f.object_state, feet, f.tick++, &app, &f.bodies};
        ed::decide_client_edits(w, ed::EditClient{f.client, f.edits, f.stream, false, &*f.player});
    };
    f.queue(set(4, {2, 0, 2}, blocks::STONE));
    f.queue({5, {2, 0, 3}, edit::Cannon{}});
    f.queue(set(6, {3, 0, 2}, blocks::STONE));
    decide();
    ASSERT_TRUE(f.edits.parked_edit);
    EXPECT_EQ(f.outcome(4), ed::EDIT_ACCEPTED);
    // It is 4 and not 5 or 6: edit 5 is parked, and edit 6 stays in the queue so that it cannot
    // overtake it.
    EXPECT_EQ(f.stream.edit_ack, 4u);
    EXPECT_EQ(f.edits.pending_edits.size(), 1u);

    // Cleared so that the next check sees a value written by the retry and not the one left from
    // the first tick.
    f.stream.edit_ack.reset();
    decide();
    EXPECT_EQ(f.stream.edit_ack, 4u);
    // Edit 6 could be carried out by now, but the cell is still empty: the session's order is kept
    // even where the edits have nothing to do with each other.
    EXPECT_EQ(f.block({3, 0, 2}), blocks::AIR);

    slot_free = true;
    decide();
    EXPECT_FALSE(f.edits.parked_edit);
    EXPECT_EQ(f.outcome(5), ed::EDIT_ACCEPTED);
    EXPECT_EQ(f.outcome(6), ed::EDIT_ACCEPTED);
    EXPECT_EQ(f.stream.edit_ack, 6u);
}

TEST(EditRequests, AcceptedPlacementIsRecordedForTheClients) {
    EditsFixture f;
    f.queue(PLACE_NEAR);
    f.decide();
    ASSERT_EQ(f.changes.records.size(), 1u);
    EXPECT_EQ(f.changes.records[0].chunk, AIR_CHUNK);
    EXPECT_EQ(f.changes.records[0].origin, server::world::ORIGIN_EDIT);
    ASSERT_EQ(f.changes.records[0].cells.size(), 1u);
    EXPECT_EQ(f.changes.records[0].cells[0].kind, blocks::STONE);
    // The outcome carries the tick in which the edit was decided; the fixture's tick has already
    // moved on by one when it is read here.
    EXPECT_EQ(f.edits.edit_outcomes.back().tick, f.tick - 1);
}

TEST(EditRequests, ObjectEditsAreDecidedByTheObjectService) {
    EditsFixture f;
    const EditRequest remove_unknown{5, {2, 0, 2}, edit::Object{edit::Remove{99}}};
    f.queue(remove_unknown);
    f.decide();
    ASSERT_EQ(f.stream.pending_edit_results.size(), 1u);
    // The result is matched to the request by the edit's sequence number, which is how the client
    // finds the edit it belongs to.
    EXPECT_EQ(f.stream.pending_edit_results[0].request_id, 5u);
    EXPECT_FALSE(f.stream.pending_edit_results[0].outcome);
    const auto recorded = f.outcome(5);
    ASSERT_TRUE(recorded);
    // The exact reason is the object service's own affair. Required is only that it is a refusal,
    // and that the counter with the same number went up by one.
    ASSERT_NE(*recorded, ed::EDIT_ACCEPTED);
    EXPECT_EQ(f.edits.reject_counts[*recorded], 1u);
    // The named cell is not resent: an object edit is answered by its result, and no block was
    // assumed to have changed.
    EXPECT_TRUE(f.stream.block_resyncs.empty());

    // A reason found before the service is handed on, counted once.
    EditsFixture spectating;
    // Spectating is found out before the object service is reached, so its reason must arrive
    // unchanged in the outcome and must not be counted again on the way.
    spectating.spectator = true;
    spectating.queue(remove_unknown);
    spectating.decide();
    EXPECT_EQ(spectating.outcome(5), code(EditReject::Spectator));
    EXPECT_EQ(spectating.edits.reject_counts[code(EditReject::Spectator)], 1u);
}

}  // namespace

namespace {

// Ignite lights TNT with nothing around it, and sets fire to air only beside fuel the client holds.
TEST(EditRequests, IgniteLightsTntAndSetsFireBesideHeldFuel) {
    struct Case {
        std::string name;
        std::function<void(EditsFixture&)> setup;
        BlockPos pos;
        std::optional<BlockId> written;  // none: ToolTarget
    };
    const auto put = [](BlockPos p, BlockId id) { return [=](EditsFixture& f) { f.put(p, id); }; };
    const Case cases[] = {
        {"tnt", put({2, 0, 2}, blocks::TNT), {2, 0, 2}, blocks::TNT_LIT},
        {"air beside planks", put({2, 1, 2}, blocks::PLANKS), {2, 0, 2}, blocks::FIRE},
        {"air beside leaves", put({1, 0, 2}, blocks::LEAVES), {2, 0, 2}, blocks::FIRE},
        {"air beside stone only", [](EditsFixture&) {}, {2, 0, 2}, std::nullopt},
        {"stone", [](EditsFixture&) {}, {2, -1, 2}, std::nullopt},
        {"planks in a chunk the client lacks",
         [](EditsFixture& f) {
             // The planks at x = 32 lie in the next chunk, which the server loads but the client
             // is not given. They touch the target at x = 31, so they would count as fuel if only
             // the server's blocks were asked.
             f.load({1, 0, 0}, blocks::AIR);
             f.put({32, 0, 2}, blocks::PLANKS);
             // Brings the target at x = 31 within reach; otherwise the refusal would be Reach and
             // say nothing about the fuel.
             f.player->pos = {30.5f, 0.0f, 2.5f};
         },
         {31, 0, 2}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditsFixture f;
        c.setup(f);
        const BlockId before = f.block(c.pos);
        f.queue({1, c.pos, edit::Ignite{}});
        f.decide();
        if (c.written) {
            EXPECT_EQ(f.outcome(1), ed::EDIT_ACCEPTED);
            EXPECT_EQ(f.block(c.pos), *c.written);
            // Fire and lit TNT each leave one entry here in addition to the block itself, marked
            // as not coming from a dev action.
            ASSERT_EQ(f.changes.placed_specials.size(), 1u);
            EXPECT_FALSE(f.changes.placed_specials[0].dev);
        } else {
            EXPECT_EQ(f.outcome(1), code(EditReject::ToolTarget));
            EXPECT_EQ(f.block(c.pos), before);
        }
    }
}

// The igniter's fuel is what fire itself takes hold beside: the kinds the table gives catch odds.
TEST(EditRequests, IgniteFindsFuelInExactlyTheKindsFireCatches) {
    // Two ids past the end of the table are tried as well: they have no definition, so they must
    // not count as fuel and must not be read through a null pointer.
    for (std::uint32_t id = 0; id < voxel_core::BLOCK_KIND_COUNT + 2; ++id) {
        const auto kind = static_cast<BlockId>(id);
        const voxel_core::BlockDef* def = voxel_core::block_def(kind);
        EditsFixture f;
        f.put({2, 1, 2}, kind);
        f.queue({1, {2, 0, 2}, edit::Ignite{}});
        f.decide();
        // The expected answer is taken from the block table itself, so a kind that gains or loses
        // its catch odds needs no change here, while a separate fuel list in the igniter would be
        // noticed.
        const bool fuel = def != nullptr && def->catch_ != 0;
        EXPECT_EQ(f.outcome(1), fuel ? ed::EDIT_ACCEPTED : code(EditReject::ToolTarget)) << id;
    }
}

// Ignite reads the water the cell holds, as the fire does: a film too thin for a published level
// keeps it out, and so does water not yet published to the clients.
TEST(EditRequests, IgniteIsRefusedInACellHoldingWater) {
    // The mass 0 is the counter-test: with the same planks and the same fluid chunk but a dry
    // cell, the fire is set. The refusals for 200 and 1000 are thus due to the water alone.
    for (const std::uint16_t mass : {std::uint16_t{200}, std::uint16_t{1000}, std::uint16_t{0}}) {
        SCOPED_TRACE(mass);
        EditsFixture f;
        f.put({2, 1, 2}, blocks::PLANKS);
        engine::World app;
        app.insert_resource(server::fluids::FluidSim{});
        auto& fluid = app.resource_mut<server::fluids::FluidSim>();
        fluid.cells.insert_chunk(AIR_CHUNK, voxel_core::fluid::SolidMask::empty());
        fluid.cells.set_mass_at({2, 0, 2}, mass);
        // Makes sure the published level really is 0 for each mass; if it were not, the refusal
        // could come from the level and the test would prove nothing about the cells.
        ASSERT_EQ(server::fluids::fluid_water_level(app, {2, 0, 2}), 0u) << "nothing published";
        f.queue({1, {2, 0, 2}, edit::Ignite{}});
        std::vector<Vec3> feet{f.player->pos};
        ed::EditWorld w{f.world, f.changes, f.objects, f.object_state, feet, f.tick, &app, &f.bodies};
        ed::decide_client_edits(w, ed::EditClient{f.client, f.edits, f.stream, false, &*f.player});
        EXPECT_EQ(f.outcome(1), mass == 0 ? ed::EDIT_ACCEPTED : code(EditReject::ToolTarget));
        EXPECT_EQ(f.block({2, 0, 2}), mass == 0 ? blocks::FIRE : blocks::AIR);
    }
}

// Fire is set only where the world is simulated: the regions as they stood when the tick began,
// so a player who has just moved far away is not yet simulated where it now stands.
TEST(EditRequests, IgniteIsRefusedBeyondTheSimulatedRange) {
    struct Case {
        std::string name;
        server::world::SimRegions regions;
        BlockId target;
        std::optional<BlockId> written;  // none: ToolTarget
    };
    const auto regions = [](bool on, std::vector<voxel_core::world::ColumnPos> anchors) {
        server::world::SimRegions r;
        r.anchor_mode = on;
        r.reach = 8;
        r.anchors = std::move(anchors);
        return r;
    };
    // The target lies in column (0, 0) and the reach is 8. Distance is the larger of the two axis
    // differences: (-8, 3) counts as 8 and is within reach, though the straight line is about 8.5.
    // One near centre is enough, whatever the others are. With the mode on and no centres nothing
    // is simulated; with it off there is no limit.
    const Case cases[] = {
        {"the levels off", regions(false, {}), blocks::AIR, blocks::FIRE},
        {"a centre 8 columns away", regions(true, {{-8, 3}}), blocks::AIR, blocks::FIRE},
        {"the nearest centre 9 columns away", regions(true, {{-20, 0}, {0, 9}, {9, -1}}), blocks::AIR, std::nullopt},
        {"a farther and a nearer centre", regions(true, {{-9, 0}, {5, 5}}), blocks::AIR, blocks::FIRE},
        {"no centre at all", regions(true, {}), blocks::AIR, std::nullopt},
        {"tnt lights wherever it stands", regions(true, {}), blocks::TNT, blocks::TNT_LIT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditsFixture f;
        f.put({2, 1, 2}, blocks::PLANKS);
        f.put({2, 0, 2}, c.target);
        engine::World app;
        app.insert_resource(c.regions);
        f.queue({1, {2, 0, 2}, edit::Ignite{}});
        std::vector<Vec3> feet{f.player->pos};
        ed::EditWorld w{f.world, f.changes, f.objects, f.object_state, feet, f.tick, &app, &f.bodies};
        ed::decide_client_edits(w, ed::EditClient{f.client, f.edits, f.stream, false, &*f.player});
        EXPECT_EQ(f.outcome(1), c.written ? ed::EDIT_ACCEPTED : code(EditReject::ToolTarget));
        // After a refusal the cell must still hold what the row put there, so the target itself is
        // the expected value.
        EXPECT_EQ(f.block({2, 0, 2}), c.written.value_or(c.target));
    }
}

}  // namespace


namespace {

namespace fl = server::fluids;

// The 1 sits in the upper 32 bits and the 3 in the lower ones, which gives 4294967299. The small
// keys 1 to 8 used as other sessions' grants below can therefore never be mistaken for it.
constexpr std::uint64_t SELF = (std::uint64_t{1} << 32) | 3;  // the fixture's client 3v1, as a session key

// Held: parked for the water at the fluid tick, undecided, the session stopped and nothing
// acknowledged.
void expect_held(const EditsFixture& f, std::uint32_t seq, std::uint64_t since) {
    // Stops the helper before the empty optional would be read in the lines below.
    ASSERT_TRUE(f.edits.parked_edit);
    EXPECT_EQ(f.edits.parked_edit->request.seq, seq);
    EXPECT_EQ(f.edits.parked_edit->state, ed::ParkState::HeldByFluids);
    EXPECT_EQ(f.edits.parked_edit->since, since);
    EXPECT_FALSE(f.outcome(seq));
    EXPECT_FALSE(f.stream.edit_ack);
}

// Whether the water holds an edit on the flat world: the pour grants, the new fluid chunks a tick
// may start, and the edits they never concern.
TEST(EditHold, PourGrantsAndNewFluidChunksHoldPoursOnly) {
    struct Case {
        std::string name;
        std::function<void(fl::FluidSim&)> setup;
        EditRequest request;
        // Two levels of optional keep three answers apart. A plain std::nullopt leaves the outer
        // one empty and means held; the empty `accepted` below fills the outer one with an empty
        // inner one and means accepted; a reason fills both.
        std::optional<std::optional<EditReject>> decided;  // none: held; else the reason (none: accepted)
        std::function<void(const fl::FluidSim&)> then;
    };
    // Gives the chunk its fluid cells in advance, so that a pour does not have to start a new
    // fluid chunk. The two rows about that limit leave this out, as the limit would otherwise not
    // come into play.
    const auto cells = [](fl::FluidSim& w) { w.cells.insert_chunk(AIR_CHUNK, voxel_core::fluid::SolidMask::empty()); };
    const auto with = [&](std::function<void(fl::FluidSim&)> more) {
        return [=](fl::FluidSim& w) {
            cells(w);
            more(w);
        };
    };
    const auto no_more = [](const fl::FluidSim&) {};
    const EditRequest pour{1, {2, 0, 2}, edit::Pour{}};
    const std::optional<EditReject> accepted;
    const Case cases[] = {
        {"limit 0: held, a grant asked for", with([](fl::FluidSim& w) { w.hold.pour_grant_limit = 0; }), pour, std::nullopt,
         [](const fl::FluidSim& w) {
             ASSERT_EQ(w.hold.pour_requests.size(), 1u);
             // The request names the session, the fluid tick and the cell, so a grant can be given
             // to the one that is waiting.
             EXPECT_EQ(w.hold.pour_requests[0].session, SELF);
             EXPECT_EQ(w.hold.pour_requests[0].since, 5u);
             EXPECT_EQ(w.hold.pour_requests[0].cell, (BlockPos{2, 0, 2}));
         }},
        {"no grants out: poured", cells, pour, accepted,
         [](const fl::FluidSim& w) { EXPECT_EQ(w.cells.mass_at({2, 0, 2}), voxel_core::fluid::UNIT); }},
        {"every grant another's: held", with([](fl::FluidSim& w) { w.hold.pour_grants = {1, 2, 3, 4, 5, 6, 7, 8}; }), pour,
         std::nullopt, [](const fl::FluidSim& w) { EXPECT_EQ(w.hold.pour_requests.size(), 1u); }},
        {"its own grant: poured, the grant spent", with([](fl::FluidSim& w) { w.hold.pour_grants = {2, SELF}; }), pour,
         accepted, [](const fl::FluidSim& w) { EXPECT_EQ(w.hold.pour_grants, (std::vector<std::uint64_t>{2})); }},
        {"room among the grants: poured", with([](fl::FluidSim& w) { w.hold.pour_grants = {2}; }), pour, accepted,
         [](const fl::FluidSim& w) { EXPECT_TRUE(w.hold.pour_requests.empty()); }},
        {"into stone: refused before the hold", with([](fl::FluidSim& w) { w.hold.pour_grant_limit = 0; }),
         {1, {2, -1, 2}, edit::Pour{}}, EditReject::PourSolid,
         [](const fl::FluidSim& w) { EXPECT_TRUE(w.hold.pour_requests.empty()); }},
        {"the ninth new fluid chunk of a tick: held, its chunk asked for",
         [](fl::FluidSim& w) { w.hold.new_fluid_chunks_this_tick = 8; }, pour, std::nullopt,
         [](const fl::FluidSim& w) {
             EXPECT_EQ(w.hold.new_fluid_chunk_requests, std::vector<ChunkPos>{AIR_CHUNK});
             // Holding the pour must not create the chunk it asks for; otherwise the limit would
             // be passed by the very edit it holds back.
             EXPECT_EQ(w.cells.find_chunk(AIR_CHUNK), nullptr);
         }},
        {"the eighth: poured", [](fl::FluidSim& w) { w.hold.new_fluid_chunks_this_tick = 7; }, pour, accepted,
         [](const fl::FluidSim& w) {
             // The count goes from 7 to 8 as the pour starts the chunk: the limit is eight in a
             // tick, and the eighth is still allowed.
             EXPECT_EQ(w.hold.new_fluid_chunks_this_tick, 8u);
             EXPECT_EQ(w.cells.mass_at({2, 0, 2}), voxel_core::fluid::UNIT);
         }},
        {"a placement is no pour",
         [](fl::FluidSim& w) {
             // Both limits are exhausted at once, so a pour would be held on either count; the
             // placement goes through since neither applies to it.
             w.hold.pour_grant_limit = 0;
             w.hold.new_fluid_chunks_this_tick = 8;
         },
         set(1, {2, 0, 2}, blocks::STONE), accepted, no_more},
        // Without the tools' plugin both are refused: past the hold, not held by it.
        {"a cannon shot is never held", with([](fl::FluidSim& w) { w.hold.pour_grant_limit = 0; }),
         {1, {2, 0, 2}, edit::Cannon{}}, EditReject::ToolTarget, no_more},
        {"a wrecking ball is never held", with([](fl::FluidSim& w) { w.hold.pour_grant_limit = 0; }),
         {1, {2, 0, 2}, edit::Wreck{}}, EditReject::ToolTarget, no_more},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditsFixture f;
        fl::FluidSim& fluid = f.with_fluids();
        // Set before the decision, because the hold records the fluid tick it began in, and the
        // held rows expect to find 5 there.
        fluid.tick = 5;
        c.setup(fluid);
        f.queue(c.request);
        f.decide();
        if (!c.decided) {
            expect_held(f, 1, 5);
            EXPECT_EQ(fluid.hold.held, 1u);
        } else {
            EXPECT_FALSE(f.edits.parked_edit);
            // The first dereference takes the decision out of the outer optional, the second the
            // reason out of the inner one, which is only there for a refusal.
            EXPECT_EQ(f.outcome(1), c.decided->has_value() ? code(**c.decided) : ed::EDIT_ACCEPTED);
            EXPECT_EQ(fluid.hold.held, 0u);
        }
        c.then(fluid);
    }
}

// The flat-river world's lake chunk, held by the client, the player in the air over the lake.
constexpr ChunkPos LAKE_CHUNK{4, 2, 2};
// With 32 cells to a chunk side, (128, 72, 64) falls into chunk (4, 2, 2), the lake chunk above,
// at its lowest x and z.
constexpr BlockPos OVER_LAKE{128, 72, 64};  // one over the lake's surface at y = 71

// Replaces the flat world and everything the client held, so only cells of the lake chunk can be
// edited afterwards. The player is placed 2.5 further along z than the cell's near edge: within
// reach, but not standing in the cell.
void over_the_lake(EditsFixture& f) {
    f.world = server_test::flat_river_lake_world(9);
    f.stream.known_chunks = {LAKE_CHUNK};
    f.player->pos = {128.5f, 72.0f, 66.5f};
}

// A pour over a lake whose tables are not built yet is held and asks for them; it keeps the tick
// it was first held over its retries, uncharged, and the session's later edits wait behind it.
// What ends the hold decides it: the tables built (poured into the lake's new cells), stone in
// the cell (refused), the chunk gone from the client (refused). The longest hold follows.
TEST(EditHold, APourOverALakeWithoutTablesWaitsForThemWithTheSessionBehindIt) {
    struct Case {
        std::string name;
        std::function<void(EditsFixture&)> end;
        std::optional<EditReject> reason;  // none: poured
    };
    const Case cases[] = {
        {"the tables built",
         [](EditsFixture& f) {
             fl::FluidSim& w = f.fluid();
             // Passing the job's own due tick applies the tables at once, without running the
             // fluid clock up to it. The job exists by then, as the test has asserted before
             // calling this.
             fl::table_jobs_apply(w.table_jobs, w.bodies, w.reaches, w.cells, f.world, w.table_jobs.jobs[0].due);
         },
         std::nullopt},
        {"stone in the cell", [](EditsFixture& f) { f.put(OVER_LAKE, blocks::STONE); }, EditReject::PourSolid},
        {"the chunk gone from the client", [](EditsFixture& f) { f.stream.known_chunks.clear(); }, EditReject::NotLoaded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditsFixture f;
        over_the_lake(f);
        fl::FluidSim& fluid = f.with_fluids();
        fluid.tick = 100;
        f.queue({1, OVER_LAKE, edit::Pour{}});
        // The cannon needs no water and would be decided at once if it stood alone. Its outcome
        // therefore shows when the session moves on again.
        f.queue({2, OVER_LAKE, edit::Cannon{}});
        f.decide();
        expect_held(f, 1, 100);
        ASSERT_EQ(fluid.table_jobs.jobs.size(), 1u) << "the lake's tables are asked for";
        ASSERT_EQ(fluid.openings.held_edits.size(), 1u) << "listed for a slot of the openings";
        EXPECT_EQ(fluid.openings.held_edits[0].order, 100u);
        EXPECT_EQ(f.edits.pending_edits.size(), 1u);
        // The pour has already paid when it was first decided, so the credit is below its maximum
        // here, and the two refills that follow are not cut off by the cap.
        const std::int64_t credit = f.edits.edit_credit;

        // A retry three fluid ticks later must keep 100 as the start; taking 103 instead would
        // lose the edit's place by age and shorten the measured hold.
        fluid.tick = 103;
        f.decide();
        expect_held(f, 1, 100);
        EXPECT_EQ(fluid.hold.held, 1u) << "counted once";
        EXPECT_EQ(fluid.openings.held_edits.size(), 1u) << "listed once, however many ticks it waits";
        EXPECT_EQ(fluid.table_jobs.jobs.size(), 1u);
        EXPECT_FALSE(f.outcome(2));
        // The length of a hold is only entered when it ends, so a pour still waiting leaves this
        // at 0.
        EXPECT_EQ(fluid.hold.longest_hold, 0u);

        c.end(f);
        fluid.tick = 110;
        f.decide();
        EXPECT_FALSE(f.edits.parked_edit);
        EXPECT_EQ(f.outcome(1), c.reason ? code(*c.reason) : ed::EDIT_ACCEPTED);
        EXPECT_TRUE(f.outcome(2)) << "decided behind it in the same tick";
        EXPECT_EQ(f.stream.edit_ack, 2u);
        EXPECT_EQ(f.edits.edit_credit, credit + 2 * ed::EDIT_CREDIT_REFILL - ed::EDIT_COST) << "charged once: the cannon";
        // The hold began at 100 and ended at 110, and it is counted from the tick after it began:
        // 110 - 101 = 9.
        EXPECT_EQ(fluid.hold.longest_hold, 110u - 101u);
        EXPECT_EQ(fluid.cells.mass_at(OVER_LAKE), c.reason ? 0 : voxel_core::fluid::UNIT);
        // The lake's chunk gets its generated water only through the pour that succeeds; a refusal
        // leaves the chunk untouched even though the edit had waited for it.
        EXPECT_EQ(fluid.generated_chunks.contains(LAKE_CHUNK), !c.reason);
    }
}

// Not only pours: a fire lit in the lake's water before the lake has tables is held too, and once
// they are in it is refused for the water the cell holds.
TEST(EditHold, AnIgniteInLakeWaterWithoutTablesIsHeldThenRefusedForTheWater) {
    EditsFixture f;
    over_the_lake(f);
    fl::FluidSim& fluid = f.with_fluids();
    const BlockPos in_lake{128, 71, 64};
    // Fuel beside the cell, so that the final refusal cannot be for want of something to burn.
    f.put({129, 71, 64}, blocks::PLANKS);
    f.queue({1, in_lake, edit::Ignite{}});
    f.decide();
    // The fluid tick was never set in this test, so the hold starts at 0.
    expect_held(f, 1, 0);
    ASSERT_EQ(fluid.table_jobs.jobs.size(), 1u);

    fl::table_jobs_apply(fluid.table_jobs, fluid.bodies, fluid.reaches, fluid.cells, f.world, fluid.table_jobs.jobs[0].due);
    f.decide();
    EXPECT_EQ(f.outcome(1), code(EditReject::ToolTarget));
    EXPECT_EQ(f.block(in_lake), blocks::AIR);
}

// While the simulation stands no fluid tick builds the lake's tables in: the standing ticks take
// those the pool has built, so a pour held for them goes, and the session's edit behind it, while
// the fluid clock stays where it stood.
TEST(EditHold, APourHeldForALakesTablesGoesWhileTheSimulationStands) {
    EditsFixture f;
    over_the_lake(f);
    fl::FluidSim& fluid = f.with_fluids();
    engine::TaskPool pool("tables", 1);
    // With a pool the tables are built on another thread and are ready at a moment the test cannot
    // know, which is why it polls below instead of counting ticks.
    fluid.table_jobs.pool = &pool;
    fluid.tick = 100;
    const BlockPos beside{OVER_LAKE.x + 1, OVER_LAKE.y, OVER_LAKE.z};
    // Stone next to the second target gives it support; over open water the placement would be
    // refused as NoSupport.
    f.put({beside.x + 1, beside.y, beside.z}, blocks::STONE);
    f.queue({1, OVER_LAKE, edit::Pour{}});
    f.queue(set(2, beside, blocks::PLANKS));
    f.decide();
    expect_held(f, 1, 100);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Waiting for edit 2 is enough, since it cannot be decided before edit 1. The deadline ends
    // the loop if the tables never come, and the checks after it then report the failure.
    while (!f.outcome(2) && std::chrono::steady_clock::now() < deadline) {
        // Takes in what the pool has finished without moving the fluid tick, and the decision
        // after it retries the held pour. In the other order a finished table would be noticed one
        // round later.
        fl::edit_hold_standing_tick(fluid, &f.world);
        f.decide();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(f.outcome(1), ed::EDIT_ACCEPTED);
    EXPECT_EQ(f.outcome(2), ed::EDIT_ACCEPTED);
    EXPECT_EQ(fluid.cells.mass_at(OVER_LAKE), voxel_core::fluid::UNIT);
    EXPECT_TRUE(fluid.table_jobs.jobs.empty());
    // Still the tick at which the pour was held: the water got its tables without the simulation
    // having advanced.
    EXPECT_EQ(fluid.tick, 100u);
}

}  // namespace

}  // namespace server_edits_requests_test
