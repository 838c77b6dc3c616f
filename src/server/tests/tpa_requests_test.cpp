// Teleport requests by chat command and by message: answers, waits, replacement, expiry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/app.hpp"
#include "game/protocol/players.hpp"
#include "server/chat/chat.hpp"
#include "server/movement/input_session.hpp"
#include "server/tests/chat_sessions_fixture.hpp"
#include "server/tpa/tpa.hpp"

namespace server_tpa_requests_test {

namespace {

using namespace std::chrono_literals;
using game::protocol::PlayerState;
using game::protocol::chat::ChatSend;
using game::protocol::players::TpaRequest;
using Lines = std::vector<std::string>;

// Tests teleport requests in an app that has only the fixture's sessions, the chat handler and the
// teleport plugin. A line given to say() enters as a ChatSend, is handled as a command within the
// same update, and is answered with chat lines that news() reads back; a TpaRequest message
// reaches the plugin without chat and names its target by player id. A waiting request is kept in
// the session of the player who was asked, while the limit on asking is counted in the asker's, so
// the tests look at both sides. Time is moved with advance().
struct TpaWorld : server_test::SessionWorld {
    TpaWorld() {
        app.add_message<server::chat::ChatCommand>();
        app.add_systems(engine::PreUpdate, engine::system(std::string(server::chat::ON_CHAT_SEND), server::chat::on_chat_send));
        app.add_plugin(server::tpa::TpaPlugin{});
        // Gives each client that joins an input queue as well. It has to be set before the first
        // join, as the accept test dereferences the component without a check.
        world().require<server::players::ClientSession, server::movement::InputSession>();
    }
    engine::Entity player(std::uint32_t id, std::string name, game::protocol::Vec3 pos = {}) {
        const engine::Entity c = join(id);
        session(c).name.name = std::move(name);
        // The position belongs to the player entity the session points to, not to the client
        // entity that the tests pass around.
        world().get_mut<PlayerState>(session(c).player)->pos = pos;
        return c;
    }
    // One chat line from the client, in an update of its own.
    void say(engine::Entity c, std::string line) {
        receive(c, ChatSend{std::move(line)});
        update();
    }
    // The lines the client got since the last call.
    Lines news(engine::Entity c) {
        Lines all = lines_to(c);
        // A client seen for the first time starts at 0. With 3 lines in all and 2 already seen,
        // only the third is returned and the mark moves to 3. Tests also call this just to skip
        // lines they do not check.
        std::size_t& seen = seen_[c];
        Lines fresh(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end());
        seen = all.size();
        return fresh;
    }
    const PlayerState& state(engine::Entity c) { return *world().get<PlayerState>(session(c).player); }
    std::unordered_map<engine::Entity, std::size_t> seen_;
};

TEST(TpaCommand, RequestThenAcceptMovesTheAskerToTheAnswerer) {
    TpaWorld w;
    const engine::Entity alice = w.player(1, "Alice", {1, 2, 3});
    const engine::Entity bob = w.player(2, "Bob", {100.5f, 64, -20});
    PlayerState& s = *w.world().get_mut<PlayerState>(w.session(alice).player);
    // The fields get values other than their defaults, so that those the teleport resets can be
    // told from those it keeps.
    s.vel = {3, 4, 5};
    s.yaw = 1.5f;
    s.flags = 0b1010'0011;  // glider open and folded, low bits set
    s.teleports = 255;
    s.spring_charge = 9;
    s.glider_heading = 2.0f;
    s.stun = 4;
    s.last_input = 37;
    // Three inputs taken but not yet applied when the teleport comes.
    auto& input = *w.world().get_mut<server::movement::InputSession>(alice);
    // These follow on from last_input 37, so 38, 39 and 40 are waiting in the queue when the
    // request is accepted.
    for (std::uint32_t seq = 38; seq <= 40; ++seq) {
        game::protocol::PlayerInput in;
        in.seq = seq;
        in.forward = 1;
        input.input_queue.push_back(in);
        input.last_input_seq = seq;
    }

    w.say(alice, "/tpa Bob");
    EXPECT_EQ(w.news(bob), (Lines{"Alice wants to teleport to you: /tpaccept or /tpdeny"}));
    EXPECT_EQ(w.news(alice), (Lines{"teleport request sent to Bob"}));

    w.say(bob, "/tpaccept");
    EXPECT_EQ(w.news(alice), (Lines{"teleported to Bob"}));
    EXPECT_EQ(w.news(bob), (Lines{"Alice teleported to you"}));
    const PlayerState& moved = w.state(alice);
    EXPECT_EQ(moved.pos, (game::protocol::Vec3{100.5f, 64, -20}));
    EXPECT_EQ(moved.vel, (game::protocol::Vec3{}));
    // From 1010'0011 the two high bits that were set are cleared, 0100'0000 comes on and the low
    // bits 0011 stay.
    EXPECT_EQ(moved.flags, 0b0100'0011);
    // The counter goes up by one for a teleport and wraps from 255 to 0.
    EXPECT_EQ(moved.teleports, 0);
    EXPECT_EQ(moved.spring_charge, 0);
    EXPECT_EQ(moved.glider_heading, 0.0f);
    EXPECT_EQ(moved.yaw, 1.5f);
    EXPECT_EQ(moved.stun, 4);
    EXPECT_EQ(moved.last_input, 40u) << "the inputs taken before the teleport count as applied";
    EXPECT_TRUE(w.world().get<server::movement::InputSession>(alice)->input_queue.empty())
        << "and do not walk the player on from the new place";
    // The question and the notice of the arrival.
    EXPECT_EQ(w.session(bob).chat.chat_delivered, 2u);

    // The request was used up.
    w.say(bob, "/tpaccept");
    EXPECT_EQ(w.news(bob), (Lines{"no pending /tpa request"}));
}

TEST(TpaCommand, DenyTellsBoth) {
    TpaWorld w;
    const engine::Entity alice = w.player(1, "Alice");
    const engine::Entity bob = w.player(2, "Bob", {5, 5, 5});
    w.say(alice, "/tpa Bob");
    // Skips the line that confirmed the request. Bob's lines are not skipped, so his check below
    // finds the question as well as the answer.
    w.news(alice);
    w.say(bob, "/tpdeny");
    EXPECT_EQ(w.news(alice), (Lines{"Bob denied your teleport request"}));
    EXPECT_EQ(w.news(bob), (Lines{"Alice wants to teleport to you: /tpaccept or /tpdeny", "denied Alice"}));
    EXPECT_EQ(w.state(alice).pos, (game::protocol::Vec3{}));
}

TEST(TpaCommand, FiveSecondsBetweenRequestsWithOneNotice) {
    TpaWorld w;
    const engine::Entity alice = w.player(1, "Alice");
    w.player(2, "Bob");
    w.say(alice, "/tpa Bob");
    // On a clock starting at the first request, the tries come at 4.9 s (refused with a notice),
    // 4.95 s (refused in silence) and 5.0 s (accepted, so exactly five seconds is enough).
    w.advance(4900ms);
    w.say(alice, "/tpa Bob");
    w.advance(50ms);
    w.say(alice, "/tpa Bob");  // the notice went out within 5 s: nothing
    EXPECT_EQ(w.news(alice), (Lines{"teleport request sent to Bob", "wait 5 s between /tpa requests"}));
    EXPECT_EQ(w.session(alice).tpa.tpa_throttled, 2u);

    // Counted from the last request that went out, not from the refused ones.
    w.advance(50ms);
    w.say(alice, "/tpa Bob");
    EXPECT_EQ(w.news(alice), (Lines{"teleport request sent to Bob"}));

    // A notice is sent again once the last one is 5 s old.
    w.advance(4900ms);
    w.say(alice, "/tpa Bob");
    EXPECT_EQ(w.news(alice), (Lines{"wait 5 s between /tpa requests"}));
}

TEST(TpaCommand, ANewerRequestReplacesTheWaitingOne) {
    TpaWorld w;
    const engine::Entity alice = w.player(1, "Alice");
    const engine::Entity bob = w.player(2, "Bob", {7, 8, 9});
    const engine::Entity carol = w.player(3, "Carol");
    w.say(alice, "/tpa Bob");
    // Carol can ask at once because the five seconds are counted for each asker. Bob has room for
    // one waiting request, so hers takes the place of Alice's and his accept moves only Carol.
    w.say(carol, "/tpa Bob");
    EXPECT_EQ(w.news(alice), (Lines{"teleport request sent to Bob", "your /tpa to Bob was replaced by a newer request"}));
    w.say(bob, "/tpaccept");
    EXPECT_EQ(w.state(carol).pos, (game::protocol::Vec3{7, 8, 9}));
    EXPECT_EQ(w.state(alice).pos, (game::protocol::Vec3{}));

    // Asking again does not tell the asker its own request was replaced.
    w.advance(5s);
    w.say(alice, "/tpa Bob");
    w.advance(5s);
    w.say(alice, "/tpa Bob");
    EXPECT_EQ(w.news(alice), (Lines{"teleport request sent to Bob", "teleport request sent to Bob"}));
}

TEST(TpaCommand, ExpiredAndOrphanedRequestsAreNotPending) {
    TpaWorld w;
    const engine::Entity alice = w.player(1, "Alice");
    const engine::Entity bob = w.player(2, "Bob");
    w.say(alice, "/tpa Bob");
    // Exactly 60 seconds is already too old.
    w.advance(60s);
    w.news(bob);
    w.say(bob, "/tpaccept");
    EXPECT_EQ(w.news(bob), (Lines{"no pending /tpa request"}));

    const engine::Entity carol = w.player(3, "Carol");
    w.say(carol, "/tpa Bob");
    // The request outlives its asker until Bob tries to accept it; that attempt finds nobody to
    // move and clears the entry, as checked below.
    w.world().despawn(carol);
    w.news(bob);
    w.say(bob, "/tpaccept");
    EXPECT_EQ(w.news(bob), (Lines{"no pending /tpa request"}));
    EXPECT_FALSE(w.session(bob).tpa.tpa_pending_at);
    // A player who left is no longer found by name.
    w.say(bob, "/tpa Carol");
    EXPECT_EQ(w.news(bob), (Lines{"no player Carol"}));
}

TEST(TpaCommand, CommandErrorsAnswerTheSender) {
    // The cases fix how a line is split and how names match. The ideographic, no-break and em
    // spaces separate words, while the zero-width space does not, so that line is one unknown
    // command. Blanks after the slash are skipped, and words after /tpaccept are ignored. Names
    // must match exactly: neither another case nor an added combining accent finds Bob.
    const struct {
        std::string line;
        std::string answer;
    } cases[] = {
        {"/tpa", "usage: /tpa <name>"},
        {"/tpa Bob Carol", "usage: /tpa <name>"},
        {"/tpa nobody", "no player nobody"},
        {"/tpa bob", "no player bob"},
        {"/tpa Alice", "you cannot teleport to yourself"},
        {"/tpaccept right now", "no pending /tpa request"},
        {"/tpdeny", "no pending /tpa request"},
        {"/dance", "unknown command"},
        {"/", "unknown command"},
        {"/ tpa", "usage: /tpa <name>"},
        {"/TPA Bob", "unknown command"},
        {"/tpa\u3000Bob\u00A0", "teleport request sent to Bob"},
        {"/tpa Bob#2", "teleport request sent to Bob#2"},
        {"/tpa Bob#3", "no player Bob#3"},
        {"/tpa Bo\u0301b", "no player Bo\u0301b"},
        {"/tpa\u200BBob", "unknown command"},
        {"/tpa \u202Ebob", "no player \u202Ebob"},
        {"/tpaccept\u2003x", "no pending /tpa request"},
    };
    for (const auto& c : cases) {
        // A new world for each line, so that no waiting request or five-second limit carries over
        // to the next case.
        TpaWorld w;
        const engine::Entity alice = w.player(1, "Alice");
        w.player(2, "Bob");
        w.player(3, "Bob#2");
        w.say(alice, c.line);
        EXPECT_EQ(w.news(alice), Lines{c.answer}) << c.line;
    }
}

TEST(TpaRequestMessage, OneARunByIdAndNeverForUnknownOrOwnIds) {
    TpaWorld w;
    const engine::Entity alice = w.player(1, "Alice");
    const engine::Entity bob = w.player(2, "Bob");
    // All three are handled in one update. Alice's second is counted as throttled and, unlike a
    // refused command, brings her no notice. Bob naming his own id is counted as unknown, also
    // without a line.
    w.receive(alice, TpaRequest{2});
    w.receive(alice, TpaRequest{2});
    w.receive(bob, TpaRequest{2});
    w.update();
    EXPECT_EQ(w.news(alice), (Lines{"teleport request sent to Bob"}));
    EXPECT_EQ(w.session(alice).tpa.tpa_throttled, 1u);
    EXPECT_EQ(w.session(bob).tpa.tpa_unknown, 1u);

    w.receive(bob, TpaRequest{99});
    // A message from no entity has no session to count in, so it goes to the server-wide counter.
    w.receive(engine::Entity::none(), TpaRequest{1});
    w.update();
    EXPECT_EQ(w.session(bob).tpa.tpa_unknown, 2u);
    EXPECT_EQ(w.world().resource<server::players::ServerStats>().unauthorized_messages, 1u);
    EXPECT_EQ(w.news(bob), (Lines{"Alice wants to teleport to you: /tpaccept or /tpdeny"}));
}

}  // namespace

}  // namespace server_tpa_requests_test
