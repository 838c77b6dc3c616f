/*
 * Records whom the client connects to and under which name, makes a client id and starts the
 * transport. The id is a keyed hash of name, process id and time, and its key changes with each
 * call.
 */
#include "client/play/connect.hpp"

#include <array>
#include <vector>

#include "base/hash.hpp"
#include "engine/log.hpp"
#include "game/mirror/session.hpp"
#include "game/net/client_net_plugin.hpp"
#include "platform/random.hpp"
#include "platform/resources.hpp"

namespace client::play {
namespace {

// Drawn once per thread from the system's secure source; each hasher bumps k0.
base::SipKey next_key() {
    // The random source is read once per thread; after that each call returns the stored key and
    // raises k0 by one, so successive calls on a thread get different keys.
    thread_local std::optional<base::SipKey> keys;
    if (!keys) {
        std::array<std::uint8_t, 16> bytes{};
        base::must_succeed(platform::random_bytes(bytes), "the system's random source is readable");
        base::SipKey k;
        for (int i = 0; i < 8; ++i) {
            k.k0 |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
            k.k1 |= static_cast<std::uint64_t>(bytes[8 + i]) << (8 * i);
        }
        keys = k;
    }
    const base::SipKey key = *keys;
    ++keys->k0;
    return key;
}

}  // namespace

// Equal arguments give different ids from call to call, because next_key moves on, so an id cannot
// be recomputed later.
std::uint64_t derive_client_id(std::string_view name, std::uint32_t pid, std::uint64_t wall_ns) {
    std::vector<std::uint8_t> input(name.begin(), name.end());
    for (int i = 0; i < 4; ++i) input.push_back(static_cast<std::uint8_t>(pid >> (8 * i)));
    // Nanoseconds as a 128-bit little-endian number: 64 bits hold them until the year 2554.
    for (int i = 0; i < 8; ++i) input.push_back(static_cast<std::uint8_t>(wall_ns >> (8 * i)));
    input.insert(input.end(), 8, std::uint8_t{0});
    return base::siphash13(next_key(), input);
}

// The name and target resources are inserted before the transport starts and stay in place if it
// fails; the caller gets that failure as the returned status.
base::Status start_connection(engine::World& w, const game::net::SocketAddr& address, std::string_view name) {
    w.insert_resource(ConnectName{std::string(name)});
    w.insert_resource(ConnectTarget{address, std::chrono::steady_clock::now()});
    // The session's name offer reads the chosen name.
    w.insert_resource(game::mirror::ChosenName{std::string(name)});
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    // A system clock set before 1970 gives a negative count, which is taken as 0.
    const std::uint64_t wall = ns > 0 ? static_cast<std::uint64_t>(ns) : 0;
    const std::uint64_t id = derive_client_id(name, platform::process_id(), wall);
    engine::log::info("client::play", "connecting to {} as {} (client id {:016x})", address.to_string(), name, id);
    return game::net::start_client_transport(w, address, id);
}

}  // namespace client::play
