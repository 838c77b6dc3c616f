// Admin rights by token and the admin clock commands with their rate and bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "server/admin/admin.hpp"
#include "server/admin/admin_token.hpp"
#include "server/clock/day_clock.hpp"
#include "server/persistence/level_persistence.hpp"
#include "server/tests/chat_sessions_fixture.hpp"

namespace server_admin_commands_test {

namespace {

using namespace std::chrono_literals;
using game::protocol::AdminAuth;
using game::protocol::AdminCmd;
using game::protocol::AdminStatus;
using server::admin::admin_token_valid;
namespace cmd = game::protocol::admin;

// 64 hex digits with letters of both cases, so that swapping the case changes the bytes.
const std::string TOKEN = "0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789abcdef";

struct AdminWorld : server_test::SessionWorld {
    AdminWorld() {
        app.insert_resource(server::admin::AdminToken{TOKEN});
        app.insert_resource(server::clock::DayClock{});
        app.add_systems(engine::PreUpdate, engine::system("auth", server::admin::on_admin_auth));
        // Ordered after "auth", so a token is judged before the commands received in the same
        // frame.
        app.add_systems(engine::PreUpdate, engine::system("cmd", server::admin::on_admin_cmd).after("auth"));
    }
    // Sets the flag directly, without a token, so the command tests do not depend on the token
    // check.
    engine::Entity join_as(bool admin) {
        const engine::Entity c = join(1);
        session(c).admin.admin = admin;
        return c;
    }
    // Collects the answers after every frame. They add up in `status` over a test, which is why a
    // size that stays at 1 proves that a later attempt got no answer.
    void update() {
        SessionWorld::update();
        status.collect(world());
    }
    server::clock::DayClock& clock() { return world().resource_mut<server::clock::DayClock>(); }
    server_test::Outbox<AdminStatus> status;
};

// Swaps the case of the letters a to f and leaves the digits: "a1B" becomes "A1b". Read as hex the
// value is the same, so a refusal shows that the bytes are compared and not the number.
std::string other_case(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

TEST(AdminToken, ValidOnlyAsAllSixtyFourBytesExactly) {
    EXPECT_TRUE(admin_token_valid(TOKEN, TOKEN));
    // Being equal is not enough: the pair ending in "g" and the pair of 63 bytes match and are
    // still refused. The other rows differ from the server's token in case, in length by one byte
    // either way, or in the last digit alone.
    const struct {
        std::string offered;
        std::string server;
    } refused[] = {
        {other_case(TOKEN), TOKEN},
        {TOKEN.substr(0, 63), TOKEN},
        {TOKEN + "0", TOKEN},
        {TOKEN.substr(0, 63) + "g", TOKEN.substr(0, 63) + "g"},  // equal, but not hex
        {TOKEN.substr(0, 63) + "0", TOKEN.substr(0, 63) + "1"},
        {TOKEN.substr(0, 63), TOKEN.substr(0, 63)},  // a server token of the wrong size refuses all
        {"", ""},
    };
    for (const auto& c : refused) EXPECT_FALSE(admin_token_valid(c.offered, c.server)) << c.offered;
}

TEST(AdminAuth, RightTokenMakesTheSessionAdminOnceAndForAll) {
    AdminWorld w;
    server_test::DebugLog log;
    const engine::Entity c = w.join_as(false);
    w.receive(c, AdminAuth{TOKEN});
    w.update();
    ASSERT_EQ(w.status.to(c).size(), 1u);
    EXPECT_TRUE(w.status.to(c)[0].granted);
    EXPECT_TRUE(w.session(c).admin.admin);
    EXPECT_TRUE(log.has(fmt::format("client {}: admin session", c)));

    // A second attempt is ignored without an answer.
    w.receive(c, AdminAuth{TOKEN});
    w.update();
    EXPECT_EQ(w.status.to(c).size(), 1u);
    // The ignored repeat counts as refused, although its token is right and the session stays
    // admin.
    EXPECT_EQ(w.session(c).admin.admin_refused, 1u);
    EXPECT_TRUE(log.has(fmt::format("client {}: repeated admin auth ignored", c)));
    // The token must not reach the log, where whoever reads it could use it to become admin.
    for (const auto& line : log.texts()) EXPECT_EQ(line.find(TOKEN), std::string::npos) << line;
}

TEST(AdminAuth, AWrongFirstTokenUsesTheOneAttempt) {
    AdminWorld w;
    server_test::DebugLog log;
    const engine::Entity c = w.join_as(false);
    // One byte short of the right token, so nearly all of it would leak if the refusal logged what
    // was offered; the log line names only the length.
    const std::string near_miss = TOKEN.substr(0, 63);
    w.receive(c, AdminAuth{near_miss});
    w.update();
    w.receive(c, AdminAuth{TOKEN});
    w.update();
    // Two attempts, one answer: the refusal of the first. The right token that follows is ignored,
    // yet counted, which makes two refusals below.
    ASSERT_EQ(w.status.to(c).size(), 1u);
    EXPECT_FALSE(w.status.to(c)[0].granted);
    EXPECT_FALSE(w.session(c).admin.admin);
    EXPECT_EQ(w.session(c).admin.admin_refused, 2u);
    EXPECT_TRUE(log.has(fmt::format("client {}: admin token refused (63 bytes)", c)));
    for (const auto& line : log.texts()) EXPECT_EQ(line.find(near_miss), std::string::npos) << line;
}

// The session is admin before it offers anything. Its 65 byte token is refused and counted, but
// the answer says granted, since it reports the rights the session has.
TEST(AdminAuth, EveryoneAdminStillCountsAWrongToken) {
    AdminWorld w;
    const engine::Entity c = w.join_as(true);
    w.receive(c, AdminAuth{std::string(65, 'a')});
    w.update();
    ASSERT_EQ(w.status.to(c).size(), 1u);
    EXPECT_TRUE(w.status.to(c)[0].granted);
    EXPECT_EQ(w.session(c).admin.admin_refused, 1u);
}

TEST(AdminCmd, BoundsOfTheClockCommands) {
    // The time of day is half open: 0 and the largest float below 1 pass, 1 does not. The day
    // length includes both ends, 60 and 86400. Floats near 86400 are 1/128 apart, so 86400.01f is
    // stored as 86400.0078125 and still lies outside. NaN has its own rows because every ordered
    // comparison with it is false, so a check that only looks for values too low or too high would
    // let it pass.
    const struct {
        AdminCmd command;
        bool applied;
    } cases[] = {
        {{cmd::SetTime{0.0f}}, true},
        {{cmd::SetTime{std::nextafter(1.0f, 0.0f)}}, true},
        {{cmd::SetTime{1.0f}}, false},
        {{cmd::SetTime{-0.1f}}, false},
        {{cmd::SetTime{NAN}}, false},
        {{cmd::SetDayLength{60.0f}}, true},
        {{cmd::SetDayLength{86400.0f}}, true},
        {{cmd::SetDayLength{59.99f}}, false},
        {{cmd::SetDayLength{86400.01f}}, false},
        {{cmd::SetDayLength{NAN}}, false},
        {{cmd::SetPaused{true}}, true},
    };
    for (const auto& c : cases) {
        // A new world for each case: `changed` and the refusal count start afresh, and the eleven
        // commands do not run into the limit of eight at once.
        AdminWorld w;
        const engine::Entity a = w.join_as(true);
        const server::clock::DayClock before = w.clock();
        w.receive(a, c.command);
        w.update();
        EXPECT_EQ(w.clock().changed, c.applied) << server::admin::admin_cmd_text(c.command);
        EXPECT_EQ(w.session(a).admin.admin_refused, c.applied ? 0u : 1u);
        if (!c.applied) {
            EXPECT_EQ(w.clock().day_fraction, before.day_fraction);
            EXPECT_EQ(w.clock().day_len_s, before.day_len_s);
        }
    }
}

TEST(AdminCmd, AppliedCommandsSetTheClockAndAskForALevelSave) {
    AdminWorld w;
    server_test::DebugLog log;
    // The other tests here do not insert this resource; it is needed to see the request for a
    // save.
    w.app.insert_resource(server::persistence::LevelPersistence{});
    const engine::Entity a = w.join_as(true);
    w.receive(a, AdminCmd{cmd::SetTime{0.25f}});
    w.receive(a, AdminCmd{cmd::SetDayLength{1200.0f}});
    w.receive(a, AdminCmd{cmd::SetPaused{true}});
    w.update();
    // 0.25 is a power of two and exact in any float width, so comparing for equality holds.
    EXPECT_EQ(w.clock().day_fraction, 0.25);
    EXPECT_EQ(w.clock().day_len_s, 1200.0f);
    EXPECT_TRUE(w.clock().paused);
    EXPECT_TRUE(w.world().resource<server::persistence::LevelPersistence>().force_save);
    EXPECT_TRUE(log.has(fmt::format("client {}: admin SetDayLength {{ day_len_s: 1200.0 }}", a)));
    EXPECT_TRUE(log.has(fmt::format("client {}: admin SetPaused {{ paused: true }}", a)));
}

TEST(AdminCmd, EightAtOnceThenOneASecondAndNonAdminsNeverCharged) {
    AdminWorld w;
    server_test::DebugLog log;
    const engine::Entity a = w.join_as(true);
    const engine::Entity other = w.join_as(false);
    // At one command a second, ten seconds would earn more than eight if the credit were not
    // capped.
    w.advance(10s);
    // These seven and the SetTime after them use up the credit of eight, so the ninth command,
    // which would unpause, is over the rate and the clock stays paused.
    for (int i = 0; i < 7; ++i) w.receive(a, AdminCmd{cmd::SetPaused{true}});
    w.receive(a, AdminCmd{cmd::SetTime{2.0f}});  // out of bounds, still charged
    w.receive(a, AdminCmd{cmd::SetPaused{false}});
    for (int i = 0; i < 3; ++i) w.receive(other, AdminCmd{cmd::SetPaused{false}});
    w.update();
    EXPECT_TRUE(w.clock().paused);
    // One refusal for the time out of bounds and one for the rate.
    EXPECT_EQ(w.session(a).admin.admin_refused, 2u);
    EXPECT_TRUE(log.has(fmt::format("client {}: SetPaused {{ paused: false }} rejected: over the rate", a)));
    EXPECT_TRUE(log.has(fmt::format("client {}: SetTime {{ day_fraction: 2.0 }} rejected: day_fraction not in 0..1", a)));
    EXPECT_TRUE(log.has(fmt::format("client {}: SetPaused {{ paused: false }} rejected: not admin", other)));
    EXPECT_EQ(w.session(other).admin.admin_refused, 3u);
    // The credit is still full after three refusals: the admin check comes before the charge.
    EXPECT_EQ(w.session(other).admin.admin_rate.credit, (server::players::BucketTime{8, 0}));

    // One second earns one command: the unpause passes and the pause behind it is refused, which
    // leaves the clock running and brings the refusals from two to three.
    w.advance(1s);
    w.receive(a, AdminCmd{cmd::SetPaused{false}});
    w.receive(a, AdminCmd{cmd::SetPaused{true}});
    w.update();
    EXPECT_FALSE(w.clock().paused);
    EXPECT_EQ(w.session(a).admin.admin_refused, 3u);
}

}  // namespace

}  // namespace server_admin_commands_test
