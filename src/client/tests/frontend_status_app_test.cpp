// The server list's status queries as the front end runs them, on the steady
// clock, against status ports of the test's own on loopback: three probes a
// row to its status port, the ping from the answered probe's own send, and
// duplicate, foreign and late replies left out.
#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <optional>
#include <set>

#include "client/frontend/frontend_plugin.hpp"
#include "client/frontend/key_art.hpp"
#include "client/frontend/server_list.hpp"
#include "client/frontend/servers_screen.hpp"
#include "client/frontend/status_query.hpp"
#include "client/shell/testing/shell_sandbox.hpp"
#include "client/shell/testing/shell_test_app.hpp"
#include "client/tests/status_responder.hpp"

namespace client::frontend::frontend_status_app_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::Responder;
using testing::reply_bytes;
using testing::status_of;

std::string text_of(engine::World& w, engine::Entity e) {
    const auto* t = w.get<ui_toolkit::Text>(e);
    return t ? t->text : "";
}

struct Probe {
    std::uint32_t id = 0;
    platform::IpEndpoint from;
    // The update after which it was read began and ended then: its send lies between.
    Clock::time_point update_began, update_ended;
};

TEST(FrontendStatusApp, EachRowSendsThreeProbesAndTakesOnlyItsOwnReplies) {
    const auto dir = shell::testing::sandbox();
    shell::testing::ShellApp t{shell::FlowPlugin{{}, shell::Screen::Menu}, false};
    t.w.insert_resource(shell::SettingsFile{dir / "settings.json", false});
    t.w.insert_resource(KeyArtImage{dir / "none.jpg", std::nullopt, std::nullopt, 0, 0});
    t.app.add_plugin(FrontendPlugin{{std::nullopt, PAGE_SERVERS}, std::string("alice")});
    ASSERT_TRUE(t.settle_fonts());

    // Row 0 answers every probe at once, each a second time under another
    // name, after a reply of another port to the same id. Row 1 answers only probe 1, 60 ms late.
    // Row 2 answers probe 0 only after its row's 2 s are up.
    std::array<Responder, 3> ports;
    Responder stranger;
    const auto give_up = Clock::now() + 60s;
    while (!t.w.has_resource<ServersScreen>() && Clock::now() < give_up) t.app.update();
    ASSERT_TRUE(t.w.has_resource<ServersScreen>()) << "the servers screen never opened";
    auto& servers = t.w.resource_mut<Servers>();
    servers.entries = {ports[0].entry("Echo"), ports[1].entry("Second"), ports[2].entry("Late")};
    ASSERT_TRUE(save_server_list(servers, t.w.get_resource<shell::SettingsFile>()));
    restart_status_queries(t.w);
    const std::uint32_t base = t.w.resource<StatusQuery>().base_id;

    std::array<std::vector<Probe>, 3> probes;
    // The probes held back, by their place in probes[1] and probes[2].
    constexpr std::size_t NOT_HELD = std::numeric_limits<std::size_t>::max();
    std::size_t held_second = NOT_HELD, held_late = NOT_HELD;
    Clock::time_point second_answered_after{};
    std::optional<Clock::time_point> second_shown_by;
    std::set<std::string> names_of_echo;
    const auto done = [&] {
        const auto& q = t.w.resource<StatusQuery>();
        return std::ranges::all_of(q.rows, [](const StatusRow& r) { return r.phase == QueryPhase::Done; });
    };
    while (Clock::now() < give_up && !(done() && held_late == NOT_HELD)) {
        const auto began = Clock::now();
        t.app.update();
        const auto ended = Clock::now();
        const auto& q = t.w.resource<StatusQuery>();
        if (!second_shown_by && std::holds_alternative<Reply>(q.rows[1].status)) second_shown_by = ended;
        if (const auto* r = std::get_if<Reply>(&q.rows[0].status)) names_of_echo.insert(r->reply.name);
        for (std::size_t r = 0; r < 3; ++r)
            for (const auto& got : ports[r].poll()) {
                probes[r].push_back({got.id, got.from, began, ended});
                const std::uint32_t p = got.id - base - 3 * static_cast<std::uint32_t>(r);
                if (r == 0) {
                    ASSERT_TRUE(stranger.socket.send_to_ip(reply_bytes(got.id, status_of("Stranger")), got.from));
                    ports[0].answer(got, status_of("Echo"));
                    ports[0].answer(got, status_of("Twice"));
                } else if (r == 1 && p == 1) {
                    held_second = probes[r].size() - 1;
                } else if (r == 2 && p == 0) {
                    held_late = probes[r].size() - 1;
                }
            }
        if (held_second != NOT_HELD && Clock::now() >= probes[1][held_second].update_ended + 60ms) {
            const Probe& h = probes[1][held_second];
            ports[1].answer({h.id, h.from}, status_of("Second"));
            second_answered_after = h.update_began;
            held_second = NOT_HELD;
        }
        // Late: after the row gave up, 2 s after its first probe.
        if (held_late != NOT_HELD && q.rows[2].phase == QueryPhase::Done) {
            const Probe& h = probes[2][held_late];
            ports[2].answer({h.id, h.from}, status_of("Late"));
            held_late = NOT_HELD;
        }
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_TRUE(done()) << "the rows never finished";
    // The late reply and anything still in flight reach the app.
    for (int i = 0; i < 20; ++i) {
        t.app.update();
        std::this_thread::sleep_for(5ms);
    }
    for (std::size_t r = 0; r < 3; ++r) {
        for (const auto& got : ports[r].poll()) probes[r].push_back({got.id, got.from, {}, {}});
        SCOPED_TRACE(r);
        ASSERT_EQ(probes[r].size(), 3u) << "three status datagrams per row";
        for (std::uint32_t p = 0; p < 3; ++p) EXPECT_EQ(probes[r][p].id, base + 3 * static_cast<std::uint32_t>(r) + p);
    }

    const auto& q = t.w.resource<StatusQuery>();
    const auto& rows = t.w.resource<ServersScreen>().rows;
    ASSERT_EQ(rows.size(), 3u);
    const auto* echo = std::get_if<Reply>(&q.rows[0].status);
    ASSERT_NE(echo, nullptr);
    EXPECT_EQ(names_of_echo, std::set<std::string>{"Echo"}) << "a foreign or second reply to a probe was taken";
    EXPECT_EQ(text_of(t.w, rows[0].title), "Echo");

    // Measured from probe 1's own send: at least the 60 ms it was held, at
    // most the time from the update that sent it to the one that showed it.
    const auto* second = std::get_if<Reply>(&q.rows[1].status);
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(second_shown_by);
    EXPECT_GE(second->ping_ms, 60u);
    EXPECT_LE(second->ping_ms, std::chrono::duration_cast<std::chrono::milliseconds>(*second_shown_by -
                                                                                     second_answered_after)
                                   .count());
    EXPECT_EQ(text_of(t.w, rows[1].ping), std::to_string(second->ping_ms) + " ms");

    EXPECT_TRUE(std::holds_alternative<NoReply>(q.rows[2].status));
    EXPECT_EQ(text_of(t.w, rows[2].ping), "offline");
}

}  // namespace
}  // namespace client::frontend::frontend_status_app_test
