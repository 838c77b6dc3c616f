// Taking edit requests from clients: only from a session, at most 32 waiting per session.
#include <gtest/gtest.h>

#include "players_fixture.hpp"
#include "server/edits/edit_systems.hpp"

namespace server_edits_intake_test {

namespace {

using game::protocol::EditRequest;
using players_test::DebugLog;
using players_test::PlayersFixture;

// Every request asks for the same cell and kind, so the sequence number alone tells two of them
// apart in the queue.
EditRequest request(std::uint32_t seq) { return {seq, {1, 2, 3}, game::protocol::edit::Set{1}}; }

TEST(EditIntake, QueueHoldsThirtyTwoCountingTheParkedEdit) {
    DebugLog log;
    PlayersFixture f;
    const engine::Entity client = f.join(1);
    // All 33 requests are waiting before the single intake call, so nothing can leave the queue
    // between them and exactly one is over the limit.
    for (std::uint32_t seq = 1; seq <= 33; ++seq) f.from(client, request(seq));
    server::edits::on_edit_request(f.world());
    const auto& edits = f.session(client).edits;
    EXPECT_EQ(edits.pending_edits.size(), 32u);
    // A full queue turns away the newcomer and keeps the older requests: 33 is lost, 32 stays
    // last.
    EXPECT_EQ(edits.pending_edits.back().seq, 32u);
    EXPECT_EQ(edits.edits_dropped, 1u);
    EXPECT_EQ(log.count("edit queue full"), 1u);

    PlayersFixture parked;
    const engine::Entity other = parked.join(2);
    // The parked edit takes one of the 32 places: with 1 parked, 2 to 32 fill the other 31 and 33
    // is dropped.
    parked.session(other).edits.parked_edit = server::edits::ParkedEdit{request(1), 0, {}};
    for (std::uint32_t seq = 2; seq <= 33; ++seq) parked.from(other, request(seq));
    server::edits::on_edit_request(parked.world());
    EXPECT_EQ(parked.session(other).edits.pending_edits.size(), 31u);
    EXPECT_EQ(parked.session(other).edits.edits_dropped, 1u);
}

TEST(EditIntake, SenderWithoutSessionIsCountedAndIgnored) {
    DebugLog log;
    PlayersFixture f;
    // The entity has the client component but never joined, so the component alone does not get
    // its edit in.
    const engine::Entity stranger = f.world().spawn(game::replication::AuthorizedClient{});
    f.from(stranger, request(1));
    server::edits::on_edit_request(f.world());
    EXPECT_EQ(f.stats().unauthorized_messages, 1u);
    EXPECT_EQ(log.count("edit from unauthorized client"), 1u);
}

}  // namespace

}  // namespace server_edits_intake_test
