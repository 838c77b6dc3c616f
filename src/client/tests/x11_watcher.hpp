#pragma once
// A second player beside the client under test: a headless client that sees what the server
// tells it about the other player, the world and the chat, and can speak and ask.
#include <array>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/tests/waits.hpp"
#include "client/net/headless_client.hpp"
#include "client/tests/x11_tools.hpp"
#include "game/mirror/eye_ray.hpp"
#include "game/mirror/client_world.hpp"
#include "game/mirror/remote.hpp"
#include "game/mirror/session.hpp"
#include "game/objects/world_objects.hpp"
#include "game/protocol/chat.hpp"
#include "game/protocol/messages.hpp"
#include "game/protocol/players.hpp"

namespace x11_test {

namespace mirror = game::mirror;
using namespace std::chrono_literals;

class Watcher {
public:
    Watcher() {
        client::net::build_headless_client(app_, game::client_net::ClientNetConfig{0, 4, false});
        app_.insert_resource(mirror::ChosenName{"bob"});
        if (auto ready = app_.prepare(); !ready) ADD_FAILURE() << ready.error().message;
    }
    bool connect(const game::net::SocketAddr& server) {
        return client::net::connect_headless_client(app_, server, 0xb0b).has_value();
    }
    // Updates until the condition holds or the time is up.
    template <typename F>
    bool until(F&& condition, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            app_.update();
            if (condition()) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    void run_for(std::chrono::milliseconds span) {
        (void)until([] { return false; }, span);
    }
    // Alice as the server last told us.
    std::optional<game::protocol::PlayerState> alice() {
        std::optional<game::protocol::PlayerState> found;
        app_.world().query<const game::protocol::PlayerState>().without<mirror::OwnPlayer>().each(
            [&](const game::protocol::PlayerState& s) { found = s; });
        return found;
    }
    bool knows(std::string_view name) {
        for (const auto& p : app_.world().resource<mirror::PlayerNames>().players)
            if (p.name == name) return true;
        return false;
    }
    std::optional<std::uint16_t> block(const std::array<std::int32_t, 3>& c) {
        return app_.world().resource<mirror::ClientWorld>().block_at({c[0], c[1], c[2]});
    }
    const mirror::ClientWorld& world() { return app_.world().resource<mirror::ClientWorld>(); }
    // The server's day clock, once it has sent one.
    std::optional<mirror::DayClock> clock() {
        const auto* c = app_.world().get_resource<mirror::DayClock>();
        return c && c->day_len_s > 0.0f ? std::optional(*c) : std::nullopt;
    }
    void say(std::string text) { app_.world().send(game::protocol::chat::ChatSend{std::move(text)}); }
    // Whether a chat line with this text came from the player of that name.
    bool heard(std::string_view name, std::string_view text) {
        std::optional<std::uint32_t> id;
        for (const auto& p : app_.world().resource<mirror::PlayerNames>().players)
            if (p.name == name) id = p.id;
        for (const auto& line : app_.world().resource<mirror::ChatLog>().lines)
            if (id && line.from == *id && line.text == text) return true;
        return false;
    }

    // The watcher's own state as the server last sent it.
    std::optional<game::protocol::PlayerState> own() {
        std::optional<game::protocol::PlayerState> found;
        app_.world().query<const game::protocol::PlayerState>().with<mirror::OwnPlayer>().each(
            [&](const game::protocol::PlayerState& s) { found = s; });
        return found;
    }
    std::optional<std::uint32_t> id_of(std::string_view name) {
        for (const auto& p : app_.world().resource<mirror::PlayerNames>().players)
            if (p.name == name) return p.id;
        return std::nullopt;
    }
    // Whether the server said this to the watcher.
    bool told(std::string_view text) {
        for (const auto& line : app_.world().resource<mirror::ChatLog>().lines)
            if (line.text == text) return true;
        return false;
    }
    // The placed objects the watcher's mirror holds.
    std::size_t objects() {
        const auto* o = app_.world().get_resource<game::objects::WorldObjects>();
        return o ? o->by_id.size() : 0;
    }
    // The placed objects as the watcher's mirror holds them; none before the first.
    const game::objects::WorldObjects* placed_objects() { return app_.world().get_resource<game::objects::WorldObjects>(); }
    // Whether some placed object of the kind stands open; none without one of that kind.
    std::optional<bool> object_open(std::uint16_t kind) {
        const auto* o = app_.world().get_resource<game::objects::WorldObjects>();
        if (!o) return std::nullopt;
        for (const auto& [id, r] : o->by_id)
            if (r.kind == kind) return r.state != 0;
        return std::nullopt;
    }
    // Turns the other player's view with the mouse, `dy` pixels a step, until the server has a
    // pitch that `done` takes. Steps, not one long move: on a slow machine the first motions can
    // come before the window has taken the cursor, and a long move would leave the pointer at the
    // window's edge, where later motions are cut short. Each step is awaited on the server before
    // the next, since a slow window takes all the steps sent in one frame and overshoots. Unless
    // `click_again` is false, a step that changes nothing in 10 s is followed by a click that
    // takes the cursor again, in case the capturing click was lost.
    template <class F>
    bool turn_until(int dy, F&& done, bool click_again = true) {
        const auto give_up = std::chrono::steady_clock::now() + test_waits::LIMIT;
        while (std::chrono::steady_clock::now() < give_up) {
            if (done(alice()->pitch)) return true;
            const float before = alice()->pitch;
            if (!xdo({"mousemove_relative", "--", "0", std::to_string(dy)})) return false;
            if (until([&] { return std::abs(alice()->pitch - before) > 1e-4f; }, 10s)) continue;
            if (click_again && !xdo({"click", "1"})) return false;
        }
        return false;
    }
    // Turns the other player's view down by 0.4 rad or more; the cell in front of the face they
    // then aim at.
    std::optional<std::array<std::int32_t, 3>> turn_down_and_aim() {
        const float pitch = alice()->pitch;
        if (!turn_until(40, [&](float now) { return now < pitch - 0.4f; })) return std::nullopt;
        // A step the server has not yet answered may still be on its way: the aim is read once
        // the pitch has held for a second.
        for (auto end = std::chrono::steady_clock::now() + test_waits::LIMIT; std::chrono::steady_clock::now() < end;) {
            const float before = alice()->pitch;
            run_for(1000ms);
            if (std::abs(alice()->pitch - before) < 1e-4f) break;
        }
        const auto look = *alice();
        const std::array<float, 3> eye{look.pos.x, look.pos.y + 1.62f, look.pos.z};
        const std::array<float, 3> dir{-std::sin(look.yaw) * std::cos(look.pitch), std::sin(look.pitch),
                                       -std::cos(look.yaw) * std::cos(look.pitch)};
        const auto hit = mirror::raycast_block(world(), eye, dir);
        if (!hit) return std::nullopt;
        return std::array<std::int32_t, 3>{hit->block[0] + hit->normal[0], hit->block[1] + hit->normal[1],
                                           hit->block[2] + hit->normal[2]};
    }
    // The empty cells within the other player's reach: where a placement of theirs can land.
    // The aim read from the pitch the server last sent may be a step behind the window's own
    // view on a loaded machine, so a placement is looked for in all of them.
    std::vector<std::array<std::int32_t, 3>> empty_cells_in_reach() {
        std::vector<std::array<std::int32_t, 3>> cells;
        const auto her = alice();
        if (!her) return cells;
        const int x = int(std::floor(her->pos.x)), y = int(std::floor(her->pos.y)), z = int(std::floor(her->pos.z));
        for (int dx = -6; dx <= 6; ++dx)
            for (int dy = -3; dy <= 5; ++dy)
                for (int dz = -6; dz <= 6; ++dz)
                    if (const std::array<std::int32_t, 3> c{x + dx, y + dy, z + dz}; block(c) == std::uint16_t{0}) cells.push_back(c);
        return cells;
    }
    // The first of `cells` that now holds `id`.
    std::optional<std::array<std::int32_t, 3>> placed_in(const std::vector<std::array<std::int32_t, 3>>& cells, std::uint16_t id) {
        for (const auto& c : cells)
            if (block(c) == id) return c;
        return std::nullopt;
    }
    void ask_teleport(std::uint32_t target) { app_.world().send(game::protocol::players::TpaRequest{target}); }

private:
    engine::App app_;
};

}  // namespace x11_test
