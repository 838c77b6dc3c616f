/*
 * Checks that a client's message is accepted only when its sender holds a session, and how refused
 * messages are tallied. A refusal goes through sender_session, which hands back null, logs a debug
 * line and adds to ServerStats twice: to a total and to a count for that sender. The counting is
 * also driven directly through count_client_message, where the table's cap and the wrap of the
 * counters can be reached without a world. Entities are told apart by index and generation
 * together, which several cases depend on.
 */
#include "server/players/gate.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "players_fixture.hpp"
#include "server/settings/settings.hpp"

namespace server::players::players_gate_test {
namespace {

using players_test::DebugLog;
using players_test::PlayersFixture;

// Being authorised is not enough: the second connection has AuthorizedClient but no ClientSession,
// so both its messages are refused and counted.
TEST(ClientMessageGate, SessionHoldersPassOthersAreCountedAndLogged) {
    PlayersFixture f;
    DebugLog log;
    const engine::Entity client = f.join(1);
    EXPECT_EQ(sender_session(f.world(), client, ClientMessageKind::Chat), f.world().get_mut<ClientSession>(client));

    const engine::Entity bare = f.world().spawn(game::replication::AuthorizedClient{});
    EXPECT_EQ(sender_session(f.world(), bare, ClientMessageKind::TopsRequest), nullptr);
    EXPECT_EQ(sender_session(f.world(), bare, ClientMessageKind::TopsRequest), nullptr);
    EXPECT_EQ(f.stats().unauthorized_messages, 2u);
    EXPECT_EQ(f.stats().unauthorized_by_client.at(client_id_bits(bare)), 2u);
    EXPECT_EQ(log.count(fmt::format("tops request from unauthorized client {} ignored", bare)), 2u);
    // Looks the key up with count, as at would throw for a sender that has no entry.
    EXPECT_EQ(f.stats().unauthorized_by_client.count(client_id_bits(client)), 0u);
}

TEST(ClientMessageGate, TheServersOwnIdCountsInTheTotalOnly) {
    PlayersFixture f;
    DebugLog log;
    // Entity::none() stands for the server itself here and is logged as "Server". It belongs to no
    // connection, so it gets no entry in the per-sender table.
    EXPECT_EQ(sender_session(f.world(), engine::Entity::none(), ClientMessageKind::AdminCommand), nullptr);
    EXPECT_EQ(f.stats().unauthorized_messages, 1u);
    EXPECT_TRUE(f.stats().unauthorized_by_client.empty());
    EXPECT_EQ(log.count("admin command from unauthorized client Server ignored"), 1u);
}

TEST(ClientMessageGate, MessageOfASessionRemovedInTheSameTickIsUnauthorised) {
    PlayersFixture f;
    DebugLog log;
    const engine::Entity gone = f.join(1);
    const engine::Entity left_session = f.join(2);
    f.from(gone, game::protocol::ClientSettings{8, false, 0});
    f.from(left_session, game::protocol::ClientSettings{8, false, 0});
    // Both messages are already queued when their senders lose the session, one by despawning and
    // one by removal of the component alone. The handler runs afterwards and must judge by the
    // state it finds then.
    f.world().despawn(gone);
    f.world().remove<ClientSession>(left_session);
    // The despawned entity's row comes back under a new generation: still not the sender.
    const engine::Entity reused = f.world().spawn(game::replication::AuthorizedClient{});
    // The rest proves something only if the row really is reused, hence the assert. The new entity
    // also gets a session, so a lookup by index alone would find one and apply the old message's
    // settings to it.
    ASSERT_EQ(reused.index, gone.index);
    f.world().insert(reused, ClientSession{f.world().spawn()});

    settings::on_client_settings(f.world());
    EXPECT_EQ(f.stats().unauthorized_messages, 2u);
    EXPECT_EQ(f.stats().unauthorized_by_client.at(client_id_bits(gone)), 1u);
    EXPECT_EQ(f.stats().unauthorized_by_client.at(client_id_bits(left_session)), 1u);
    EXPECT_FALSE(f.session(reused).stream.settings_received);
    EXPECT_EQ(log.count(fmt::format("settings from unauthorized client {} ignored", gone)), 1u);
}

TEST(ClientMessageGate, PerSenderCountsStopGrowingAtTheCap) {
    ServerStats stats;
    // Ten senders more than the table holds: the last ten raise the total but get no entry.
    for (std::uint32_t i = 0; i < MAX_UNAUTHORIZED_SENDERS + 10; ++i) count_client_message(stats, engine::Entity{i, 1});
    EXPECT_EQ(stats.unauthorized_by_client.size(), MAX_UNAUTHORIZED_SENDERS);
    EXPECT_EQ(stats.unauthorized_messages, MAX_UNAUTHORIZED_SENDERS + 10);
    // Senders already tracked still count; new ones only add to the total.
    count_client_message(stats, engine::Entity{0, 1});
    // The same index under generation 2 is another sender, so it is refused an entry although
    // generation 1 has one. These two calls take the total from cap + 10 to cap + 12.
    count_client_message(stats, engine::Entity{0, 2});
    EXPECT_EQ(stats.unauthorized_by_client.at(client_id_bits(engine::Entity{0, 1})), 2u);
    EXPECT_EQ(stats.unauthorized_by_client.count(client_id_bits(engine::Entity{0, 2})), 0u);
    EXPECT_EQ(stats.unauthorized_messages, MAX_UNAUTHORIZED_SENDERS + 12);
}

// Every connection that leaves with messages still on their way is counted after its leave, so
// the senders that left fill the table as players come and go; at the cap a new sender still
// gets its own count, in the room of those that left, and a sender still there keeps its count.
TEST(ClientMessageGate, AFullTableOfSendersThatLeftMakesRoomForANewSender) {
    PlayersFixture f;
    const engine::Entity staying = f.world().spawn(game::replication::AuthorizedClient{});
    ASSERT_EQ(sender_session(f.world(), staying, ClientMessageKind::Input), nullptr);
    // Starts at 1 because the staying client already holds an entry, so the loop fills the table
    // exactly to the cap.
    for (std::size_t i = 1; i < MAX_UNAUTHORIZED_SENDERS; ++i) {
        const engine::Entity left = f.world().spawn(game::replication::AuthorizedClient{});
        // Despawned before its message is looked at, so each of these entries belongs to a sender
        // that is already gone.
        f.world().despawn(left);
        ASSERT_EQ(sender_session(f.world(), left, ClientMessageKind::Input), nullptr);
    }
    ASSERT_EQ(f.stats().unauthorized_by_client.size(), MAX_UNAUTHORIZED_SENDERS);

    const engine::Entity fresh = f.world().spawn(game::replication::AuthorizedClient{});
    EXPECT_EQ(sender_session(f.world(), fresh, ClientMessageKind::TopsRequest), nullptr);
    EXPECT_EQ(sender_session(f.world(), staying, ClientMessageKind::Input), nullptr);
    // Uses find so that a missing sender reads as 0; operator[] would add an entry to the very
    // table under test.
    const auto count_of = [&](engine::Entity e) {
        const auto it = f.stats().unauthorized_by_client.find(client_id_bits(e));
        return it == f.stats().unauthorized_by_client.end() ? 0u : it->second;
    };
    EXPECT_EQ(count_of(fresh), 1u);
    EXPECT_EQ(count_of(staying), 2u);
    // One message for each of the cap's entries, then one from the fresh sender and one from the
    // staying one. Making room in the table takes nothing off the total.
    EXPECT_EQ(f.stats().unauthorized_messages, MAX_UNAUTHORIZED_SENDERS + 2);
}

// Both counters are unsigned 32-bit, so one more after UINT32_MAX gives 0. The sender's entry
// stays in the table with that 0.
TEST(ClientMessageGate, CountersWrap) {
    ServerStats stats;
    stats.unauthorized_messages = UINT32_MAX;
    stats.unauthorized_by_client[client_id_bits(engine::Entity{4, 0})] = UINT32_MAX;
    count_client_message(stats, engine::Entity{4, 0});
    EXPECT_EQ(stats.unauthorized_messages, 0u);
    EXPECT_EQ(stats.unauthorized_by_client.at(client_id_bits(engine::Entity{4, 0})), 0u);
}

}  // namespace
}  // namespace server::players::players_gate_test
