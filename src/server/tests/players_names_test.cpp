/*
 * Checks how players get their names and how the list of names reaches the clients. A session
 * starts with a default name made from the player's id, and the client's first name message may
 * replace it, with a suffix where the name is taken. Name changes and leaving players set
 * ListDirty, and send_player_list sends the list and clears the mark, so a second call without a
 * change sends nothing. The tests call the handler and the sender directly, so the order of calls
 * in a test is the order of events.
 */
#include "server/players/names_plugin.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "game/protocol/players.hpp"
#include "players_fixture.hpp"
#include "server/players/player_names.hpp"

namespace server::players::players_names_test {
namespace {

using game::protocol::players::PlayerList;
using game::protocol::players::PlayerListEntry;
using game::protocol::players::PlayerName;
using players_test::DebugLog;

// Joining runs no schedule, so a default name read straight after it was given while the session
// was being set up.
struct NamesFixture : players_test::PlayersFixture {
    NamesFixture() { app.add_plugin(NamesPlugin{}); }
    const std::string& name_of(engine::Entity client) { return session(client).name.name; }
    // Queues the name and handles it at once. Successive calls are therefore served in order,
    // which decides who gets the plain name and who a suffix.
    void ask(engine::Entity client, std::string name) {
        from(client, PlayerName{std::move(name)});
        on_player_name(world());
    }
    bool dirty() { return world().resource<ListDirty>().value; }
};

TEST(PlayerNames, TheRule) {
    EXPECT_TRUE(valid_player_name("a"));
    EXPECT_TRUE(valid_player_name("Zed-9_x"));
    EXPECT_TRUE(valid_player_name(std::string(16, 'q')));
    // The string with a zero byte is built with its length, 3; without it the text would end at
    // the zero and be the valid name "a".
    for (const std::string& bad : {std::string(17, 'q'), std::string(), std::string("Ann Lee"),
                                   std::string("Jos\xc3\xa9"), std::string("a\0b", 3), std::string("a.b")}) {
        EXPECT_FALSE(valid_player_name(bad)) << bad;
    }
}

TEST(PlayerNames, DefaultNamesComeFromThePlayerIdAndAreUnique) {
    NamesFixture f;
    const engine::Entity seven = f.join(7);
    EXPECT_EQ(f.name_of(seven), "Player7");
    EXPECT_TRUE(f.dirty());
    // A chosen name may hold a later default name; the default then steps aside.
    f.ask(seven, "Player8");
    const engine::Entity eight = f.join(8);
    EXPECT_EQ(f.name_of(eight), "Player8#2");
    // No id at all: number 0.
    EXPECT_EQ(f.name_of(f.join_with(f.world().spawn())), "Player0");
}

TEST(PlayerNames, ChosenNamesAreMadeUniqueCaseSensitively) {
    NamesFixture f;
    DebugLog log;
    const engine::Entity a = f.join(1), b = f.join(2), c = f.join(3), d = f.join(4), e = f.join(5);
    f.ask(a, "Ann");
    // The first holder keeps the plain name, so suffixes start at 2. The lower-case "ann" differs
    // by case and needs none.
    f.ask(b, "Ann");
    f.ask(c, "Ann");
    f.ask(d, "ann");
    EXPECT_EQ(f.name_of(a), "Ann");
    EXPECT_EQ(f.name_of(b), "Ann#2");
    EXPECT_EQ(f.name_of(c), "Ann#3");
    EXPECT_EQ(f.name_of(d), "ann");
    // Its own name does not count as taken.
    f.ask(e, "Player5");
    // Would be "Player5#2" if the client's current default name counted against it.
    EXPECT_EQ(f.name_of(e), "Player5");
    EXPECT_EQ(log.count(fmt::format("client {}: named Ann#3", c)), 1u);
}

// The first message uses up the client's one choice even when it is refused, so the valid "Zo"
// that follows changes nothing.
TEST(PlayerNames, OnlyTheFirstMessageCounts) {
    struct Case {
        const char* what;
        std::string first;
        std::string expected_name;
    };
    const Case cases[] = {
        {"17 bytes", std::string(17, 'x'), "Player1"},    {"empty", "", "Player1"}, {"a space", "Ann Lee", "Player1"},
        {"an accented letter", "Jos\xc3\xa9", "Player1"}, {"valid", "Bob", "Bob"},
    };
    for (const Case& c : cases) {
        NamesFixture f;
        DebugLog log;
        const engine::Entity client = f.join(1);
        f.ask(client, c.first);
        // Clears the mark left by joining and by the first message, so the check below sees only
        // what the second one does.
        f.world().resource_mut<ListDirty>().value = false;
        f.ask(client, "Zo");
        EXPECT_EQ(f.name_of(client), c.expected_name) << c.what;
        EXPECT_FALSE(f.dirty()) << c.what;
        EXPECT_TRUE(f.session(client).name.named) << c.what;
        const bool first_valid = c.expected_name != "Player1";
        // The second message is refused in every case, which gives 1 after a valid first name and
        // 2 after an invalid one.
        EXPECT_EQ(f.session(client).name.names_refused, first_valid ? 1u : 2u) << c.what;
        if (!first_valid) {
            // The size is in bytes, not letters: the accented name counts 5. No first name here is
            // 2 bytes long, so a line about "Zo" cannot match.
            EXPECT_EQ(log.count(fmt::format("client {}: player name refused ({} bytes)", client, c.first.size())), 1u)
                << c.what;
        }
    }
}

TEST(PlayerNames, UnauthorisedNamesAreCountedAndDropped) {
    NamesFixture f;
    DebugLog log;
    const engine::Entity stranger = f.world().spawn(game::replication::AuthorizedClient{});
    f.ask(stranger, "Eve");
    EXPECT_EQ(f.stats().unauthorized_messages, 1u);
    EXPECT_EQ(log.count(fmt::format("player name from unauthorized client {} ignored", stranger)), 1u);
}

TEST(PlayerList, SentOncePerTickSortedByIdToEveryClient) {
    NamesFixture f;
    // Ids and names sort in opposite directions, so a list ordered by name or by joining would not
    // match the expected one.
    const engine::Entity c9 = f.join(9), c2 = f.join(2), c5 = f.join(5);
    f.join_with(f.world().spawn());  // a player without id: gets the list, is not in it
    f.ask(c9, "aaa");
    f.ask(c2, "zzz");
    f.ask(c5, "mmm");
    send_player_list(f.world());
    send_player_list(f.world());  // nothing changed since

    const auto sent = f.sent<PlayerList>();
    // One message for each of the four clients, the one without an id included; the second send
    // added none.
    ASSERT_EQ(sent.size(), 4u);
    const PlayerList expected{{PlayerListEntry{2, "zzz"}, PlayerListEntry{5, "mmm"}, PlayerListEntry{9, "aaa"}}};
    for (const auto& m : sent) EXPECT_EQ(m.message, expected);
    for (const engine::Entity c : {c9, c2, c5}) {
        EXPECT_EQ(std::ranges::count_if(sent, [&](const auto& m) { return m.mode.includes(c); }), 1)
            << engine::to_string(c);
    }
    EXPECT_FALSE(f.dirty());
}

TEST(PlayerList, ALeavingPlayerMarksTheListAndIsNotInIt) {
    NamesFixture f;
    const engine::Entity a = f.join(1), b = f.join(2);
    // Clears the mark and the next line drains what was sent, so what follows comes from the leave
    // alone.
    send_player_list(f.world());
    (void)f.sent<PlayerList>();
    f.world().despawn(b);
    // Despawning the connection is enough to set the mark; no handler or tick has run in between.
    EXPECT_TRUE(f.dirty());
    send_player_list(f.world());
    const auto sent = f.sent<PlayerList>();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].mode.includes(a));
    EXPECT_EQ(sent[0].message, (PlayerList{{PlayerListEntry{1, "Player1"}}}));
}

}  // namespace
}  // namespace server::players::players_names_test
