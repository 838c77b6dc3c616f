/*
 * Starts a connection under a player name and asks for the loading screen. connect_and_load calls
 * start_connection, which records the name and target as resources, derives a client id and hands
 * it to the transport. The id is a keyed hash of name, process id and clock, and its key changes
 * with each call on a thread, so two attempts with identical input still hash under different
 * keys.
 */
#include "client/shell/connect.hpp"

#include <array>
#include <chrono>

#include <unistd.h>

#include "client/shell/flow_types.hpp"
#include "engine/log.hpp"
#include "engine/state.hpp"
#include "game/client_net_plugin.hpp"
#include "game/mirror/session.hpp"
#include "platform/random.hpp"

namespace client::shell {

namespace {

base::SipKey draw_thread_key() {
    std::array<std::uint8_t, 16> bytes{};
    base::must_succeed(platform::random_bytes(bytes), "the system's random source is always there on Linux");
    base::SipKey key{};
    // Bytes 0 to 7 form k0 and 8 to 15 form k1, lowest byte first. They are widened to 64 bits
    // before the shift, because a shift by up to 56 would overflow an int.
    for (int i = 0; i < 8; ++i) {
        key.k0 |= std::uint64_t{bytes[static_cast<std::size_t>(i)]} << (8 * i);
        key.k1 |= std::uint64_t{bytes[static_cast<std::size_t>(8 + i)]} << (8 * i);
    }
    return key;
}

}  // namespace

base::SipKey next_client_id_key() {
    thread_local base::SipKey keys = draw_thread_key();
    // Copied before the step, so the first call on a thread returns the pair exactly as drawn.
    const base::SipKey key = keys;
    ++keys.k0;
    return key;
}

std::vector<std::uint8_t> client_id_input(std::string_view name, std::uint32_t pid, std::int64_t unix_nanos) {
    // The stream is 20 bytes longer than the name: "Ann" gives 3 + 4 + 8 + 8 = 23 bytes, and pid
    // 258 is written as 2, 1, 0, 0.
    std::vector<std::uint8_t> out(name.begin(), name.end());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(pid >> (8 * i)));
    const std::uint64_t low = unix_nanos > 0 ? static_cast<std::uint64_t>(unix_nanos) : 0;
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(low >> (8 * i)));
    out.insert(out.end(), 8, 0);  // the high half of the 128-bit count
    return out;
}

std::uint64_t derive_client_id(std::string_view name) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
    return base::siphash13(next_client_id_key(), client_id_input(name, static_cast<std::uint32_t>(getpid()), nanos));
}

base::Status start_connection(engine::World& world, const game::net::SocketAddr& server, std::string_view name) {
    world.insert_resource(ConnectName{std::string(name)});
    // The session offers this name to the server once it is welcomed.
    world.insert_resource(game::mirror::ChosenName{std::string(name)});
    world.insert_resource(ConnectTarget{server, std::chrono::steady_clock::now()});
    const std::uint64_t id = derive_client_id(name);
    engine::log::info("flow", "connecting to {} as {} (client id {:016x})", server.to_string(), name, id);
    return game::net::start_client_transport(world, server, id);
}

base::Status connect_and_load(engine::World& world, const game::net::SocketAddr& server, std::string_view name) {
    // A failed start returns before the screen is touched, so the player stays where the attempt
    // was made and the caller reports the error.
    if (auto started = start_connection(world, server, name); !started) return started;
    auto& next = world.resource_mut<engine::NextState<Screen>>();
    if (next.pending != Screen::Loading) next.set(Screen::Loading);
    return {};
}

}  // namespace client::shell
