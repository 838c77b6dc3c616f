// Chat lines: the checks, the per-run cap, the rate, commands and the broadcast.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "server/app.hpp"
#include "server/chat/chat.hpp"
#include "server/chat/white_space.hpp"
#include "server/tests/chat_sessions_fixture.hpp"

namespace server_chat_lines_test {

namespace {

using namespace std::chrono_literals;
using game::protocol::chat::ChatSend;
using server::chat::ChatCommand;
using server::chat::ChatReject;

// Runs the chat handler on the session fixture, without the rest of the server. A test joins
// clients, queues lines with say, and calls update to have the handler take everything queued in
// one run. What came of it is read from the sent chat lines, the counters on each session and the
// commands passed on. Time is moved by advance, which lets the rate tests work to the nanosecond.
struct ChatWorld : server_test::SessionWorld {
    ChatWorld() {
        app.add_message<ChatCommand>();
        app.add_systems(engine::PreUpdate, engine::system(std::string(server::chat::ON_CHAT_SEND), server::chat::on_chat_send));
    }
    void say(engine::Entity client, std::string line) { receive(client, ChatSend{std::move(line)}); }
    std::vector<ChatCommand> commands() {
        std::vector<ChatCommand> out;
        for (const auto& c : world().resource<engine::Messages<ChatCommand>>().read(command_cursor)) out.push_back(c);
        return out;
    }
    engine::MessageCursor command_cursor = 0;
};

// An empty reason means the line is accepted. The limit is 256 bytes: 256 pass and 257 do not. The
// line of 255 spaces and two tabs is 257 bytes long and also holds control characters, yet reports
// Oversize, which pins the order. U+0085 counts as a control character although Unicode also
// treats it as white space.
TEST(ChatLine, ChecksInOrderOfSizeControlAndBlank) {
    const struct {
        std::string line;
        std::optional<ChatReject> reason;
    } cases[] = {
        {std::string(256, 'a'), std::nullopt},
        {std::string(257, 'a'), ChatReject::Oversize},
        {std::string(255, ' ') + "\t\t", ChatReject::Oversize},  // bytes count first
        {"tab\there", ChatReject::Control},
        {"line\nbreak", ChatReject::Control},
        {"del\x7F", ChatReject::Control},
        {"c1 \u0085 next line", ChatReject::Control},
        {"c1 \u009F", ChatReject::Control},
        {"", ChatReject::Blank},
        {"   \u3000 \u00A0\u2003", ChatReject::Blank},
        {" leading space", std::nullopt},
        {"\u00A0\u00E9", std::nullopt},
        {"/", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(server::chat::check_chat_line(c.line), c.reason) << c.line;
    EXPECT_EQ(server::chat::chat_reject_name(ChatReject::Oversize), "Oversize");
    EXPECT_EQ(server::chat::chat_reject_name(ChatReject::Control), "Control");
    EXPECT_EQ(server::chat::chat_reject_name(ChatReject::Blank), "Blank");
}

// A run of spaces yields no empty words, and blank input yields no words at all. Wide spaces of
// several bytes split too, while a two-byte letter stays whole inside its word.
TEST(ChatLine, WordsSplitAtAnyWhiteSpace) {
    using V = std::vector<std::string_view>;
    EXPECT_EQ(server::chat::split_words("tpa  Alice"), (V{"tpa", "Alice"}));
    EXPECT_EQ(server::chat::split_words("\u3000tpa\u2003Al\u00E9ce "), (V{"tpa", "Al\u00E9ce"}));
    EXPECT_EQ(server::chat::split_words("   "), V{});
    EXPECT_EQ(server::chat::split_words(""), V{});
}

TEST(ChatSend, AcceptedLinesGoToEveryClientAsSentWithTheSendersId) {
    ChatWorld w;
    const engine::Entity a = w.join(7);
    const engine::Entity b = w.join(8);
    w.say(a, " hello");
    w.say(b, "\t");  // refused
    w.update();

    // The sender gets its own line back, with the leading space kept and the id 7 it joined with.
    ASSERT_EQ(w.chat.to(a).size(), 1u);
    EXPECT_EQ(w.chat.to(a)[0], (game::protocol::chat::ChatMsg{7, " hello"}));
    EXPECT_EQ(w.chat.to(b), w.chat.to(a));
    // Every line is addressed to one client.
    for (const auto& m : w.chat.sent) EXPECT_EQ(m.mode.kind, game::replication::SendMode::Kind::Direct);
    // Accepted and rejected count what a client sent, delivered counts what was sent to it: b has
    // one delivery, from a's line, and one rejection of its own.
    EXPECT_EQ(w.session(a).chat.chat_accepted, 1u);
    EXPECT_EQ(w.session(a).chat.chat_delivered, 1u);
    EXPECT_EQ(w.session(b).chat.chat_delivered, 1u);
    EXPECT_EQ(w.session(b).chat.chat_rejected, 1u);
}

TEST(ChatSend, EightLinesARunThenOneASecond) {
    ChatWorld w;
    const engine::Entity a = w.join(1);
    // A long idle time does not raise the burst above eight lines.
    w.advance(100s);
    for (int i = 0; i < 9; ++i) w.say(a, "line " + std::to_string(i));
    w.update();
    EXPECT_EQ(w.lines_to(a).size(), 8u);
    // The ninth line falls to the per-run cap and is counted as dropped, not as rejected.
    EXPECT_EQ(w.session(a).chat.chat_dropped, 1u);

    // The burst is spent: refused lines, whatever their number, do not use credit.
    w.say(a, "over");
    w.say(a, std::string(300, 'x'));
    w.update();
    EXPECT_EQ(w.lines_to(a).size(), 8u);
    EXPECT_EQ(w.session(a).chat.chat_rejected, 2u);

    // One nanosecond short of a second, "not yet" is refused and costs nothing, so one more
    // nanosecond is enough for "now". That spends the new credit and "and again" is refused.
    w.advance(999'999'999ns);
    w.say(a, "not yet");
    w.update();
    w.advance(1ns);
    w.say(a, "now");
    w.say(a, "and again");
    w.update();
    EXPECT_EQ(w.lines_to(a).back(), "now");
    EXPECT_EQ(w.lines_to(a).size(), 9u);
    // Eight from the burst and "now" make nine accepted; "over", the long line, "not yet" and "and
    // again" make four rejected.
    EXPECT_EQ(w.session(a).chat.chat_accepted, 9u);
    EXPECT_EQ(w.session(a).chat.chat_rejected, 4u);
}

TEST(ChatSend, OversizedLinesUseNoRateCredit) {
    ChatWorld w;
    const engine::Entity a = w.join(1);
    // Eight lines stay within the per-run cap, so size alone refuses them. No time passes before
    // the next eight, which need the full burst to be untouched.
    for (int i = 0; i < 8; ++i) w.say(a, std::string(257, 'x'));
    w.update();
    for (int i = 0; i < 8; ++i) w.say(a, "fine");
    w.update();
    EXPECT_EQ(w.lines_to(a).size(), 8u);
}

TEST(ChatSend, SlashLinesBecomeCommandsAndUseTheRate) {
    ChatWorld w;
    const engine::Entity a = w.join(1);
    const engine::Entity b = w.join(2);
    w.say(a, "/tpa  Bob");
    w.say(a, "/");
    w.say(a, " /not a command");
    w.update();

    const auto commands = w.commands();
    ASSERT_EQ(commands.size(), 2u);
    // Just the slash is removed: both spaces stay, and a lone slash gives an empty command. The
    // third line starts with a space, so it is chat.
    EXPECT_EQ(commands[0].text, "tpa  Bob");
    EXPECT_EQ(commands[0].client, a);
    EXPECT_EQ(commands[1].text, "");
    EXPECT_EQ(w.lines_to(b), (std::vector<std::string>{" /not a command"}));
    EXPECT_EQ(w.session(a).chat.chat_accepted, 1u);
    // Three lines, two of them commands, take the credit from eight to five, though accepted
    // counts the chat line alone.
    EXPECT_EQ(w.session(a).chat.chat_rate.credit, (server::players::BucketTime{5, 0}));
}

TEST(ChatSend, LinesFromSendersWithoutASessionAreCountedAndDropped) {
    ChatWorld w;
    const engine::Entity a = w.join(1);
    // Three senders lack a session in different ways: a client entity that never had one, a
    // despawned entity, and no entity at all.
    const engine::Entity stranger = w.world().spawn(game::replication::AuthorizedClient{});
    const engine::Entity gone = w.join(2);
    w.world().despawn(gone);
    w.say(stranger, "hi");
    w.say(gone, "hi");
    w.say(engine::Entity::none(), "hi");
    w.update();

    EXPECT_TRUE(w.chat.sent.empty());
    const auto& stats = w.world().resource<server::players::ServerStats>();
    EXPECT_EQ(stats.unauthorized_messages, 3u);
    EXPECT_EQ(stats.unauthorized_by_client.size(), 2u);  // the server itself is not kept per client
    EXPECT_EQ(w.session(a).chat.chat_delivered, 0u);
}

}  // namespace

}  // namespace server_chat_lines_test
