/*
 * Decides which clients are admins and carries out their clock commands. A session's right is
 * first set from the server's configuration when its AdminSession is added; on_admin_auth can then
 * grant it through a token, and on_admin_cmd checks it for each command before the day clock is
 * touched. Both handlers read one update's messages and share the AdminSession of the sending
 * client, where refusals are counted. The plugin orders them so that a right granted in an update
 * already holds for the commands of that same update.
 */
#include "server/admin/admin.hpp"

#include <fmt/format.h>

#include <cmath>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "engine/log.hpp"
#include "game/replication/messages.hpp"
#include "game/replication/sets.hpp"
#include "server/admin/admin_session.hpp"
#include "server/admin/admin_token.hpp"
#include "server/clock/day_clock.hpp"
#include "server/persistence/level_persistence.hpp"
#include "server/options/options.hpp"
#include "server/players/client_session.hpp"
#include "server/players/gate.hpp"
#include "server/players/join.hpp"

namespace server::admin {

namespace {

constexpr std::string_view TARGET = "server::admin";

using game::protocol::AdminAuth;
using game::protocol::AdminCmd;
using game::protocol::AdminStatus;
using game::replication::FromClient;

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A float as a debug form writes it: whole values keep a ".0".
std::string float_text(float v) {
    // NaN and the infinities are dealt with first, as they would otherwise get a \".0\" or another
    // spelling.
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    std::string s = fmt::format("{}", v);
    // 2 becomes \"2.0\", while 0.5 and 1e+20 already show that they are floats and stay as they
    // are.
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

// Why the command is refused, or nothing when it was applied.
std::optional<std::string_view> admin_cmd_refusal(engine::World& world, AdminSession& session, const AdminCmd& cmd) {
    if (!session.admin) return NOT_ADMIN;
    // Asked only after the admin check, so a client without the right takes nothing from its
    // bucket. A command the clock then refuses has still used up its share.
    if (!session.admin_rate.try_take(players::elapsed_now(world))) return OVER_THE_RATE;
    return clock::apply_clock_command(world.resource_mut<clock::DayClock>(), cmd);
}

}  // namespace

// The return on a wrong length depends on the sizes alone, not on the content. The comparison is
// of exact bytes, so the same digits in another letter case do not match.
bool admin_token_valid(std::string_view offered, std::string_view server_token) {
    if (offered.size() != admin::ADMIN_TOKEN_DIGITS || server_token.size() != admin::ADMIN_TOKEN_DIGITS) {
        return false;
    }
    bool all_hex = true;
    unsigned difference = 0;
    for (std::size_t i = 0; i < admin::ADMIN_TOKEN_DIGITS; ++i) {
        all_hex &= hex_digit(offered[i]);
        // Equal bytes give 0 and any difference leaves bits that later rounds cannot clear: 'a'
        // against 'b' is 0x61 ^ 0x62 = 0x03, and the result stays nonzero to the end.
        difference |= static_cast<unsigned char>(offered[i]) ^ static_cast<unsigned char>(server_token[i]);
    }
    // A single & evaluates both sides, where && would skip the second.
    return all_hex & (difference == 0);
}

// The doubled braces are fmt's way to write one. The last branch takes every alternative that is
// not named above, so a new command needs its own branch here.
std::string admin_cmd_text(const AdminCmd& cmd) {
    namespace a = game::protocol::admin;
    return std::visit(
        [](const auto& c) -> std::string {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, a::SetTime>) {
                return fmt::format("SetTime {{ day_fraction: {} }}", float_text(c.day_fraction));
            } else if constexpr (std::is_same_v<C, a::SetDayLength>) {
                return fmt::format("SetDayLength {{ day_len_s: {} }}", float_text(c.day_len_s));
            } else {
                return fmt::format("SetPaused {{ paused: {} }}", c.paused);
            }
        },
        cmd.cmd);
}

void on_admin_auth(engine::World& world) {
    for (const FromClient<AdminAuth>& m : world.read<FromClient<AdminAuth>>()) {
        AdminSession* session = players::sender_part<AdminSession>(world, m.client, players::ClientMessageKind::AdminAuth);
        if (session == nullptr) continue;
        AdminSession& a = *session;
        // Each session has one attempt, and a wrong token uses it up. A repeat is counted as
        // refused and gets no AdminStatus.
        if (a.admin_auth_seen) {
            ++a.admin_refused;
            engine::log::debug(TARGET, "client {}: repeated admin auth ignored", m.client);
            continue;
        }
        a.admin_auth_seen = true;
        // Without an AdminToken resource no token is valid, whatever the client offers.
        const auto* token = world.get_resource<admin::AdminToken>();
        const bool valid = token != nullptr && admin_token_valid(m.message.token, token->text);
        // A wrong token does not take away a right the policy gave: such a session is counted as
        // refused, yet its status still says admin.
        a.admin = a.admin || valid;
        if (valid) {
            engine::log::info(TARGET, "client {}: admin session", m.client);
        } else {
            ++a.admin_refused;
            // The length only: the offered text may be a near miss of the token.
            engine::log::debug(TARGET, "client {}: admin token refused ({} bytes)", m.client, m.message.token.size());
        }
        world.send(game::replication::ToClients<AdminStatus>{game::replication::SendMode::direct(m.client),
                                                             AdminStatus{a.admin}});
    }
}

// Goes through the commands in order, and each is judged by itself: a refused one is counted and
// logged, and the next still gets its turn. The client is sent no answer from here.
void on_admin_cmd(engine::World& world) {
    for (const FromClient<AdminCmd>& m : world.read<FromClient<AdminCmd>>()) {
        AdminSession* session = players::sender_part<AdminSession>(world, m.client, players::ClientMessageKind::AdminCommand);
        if (session == nullptr) continue;
        if (const auto refused = admin_cmd_refusal(world, *session, m.message)) {
            ++session->admin_refused;
            engine::log::debug(TARGET, "client {}: {} rejected: {}", m.client, admin_cmd_text(m.message), *refused);
            continue;
        }
        // Reached only by applied commands, so a refused one does not cause a save. Without the
        // resource there is nothing to save and the command still counts.
        if (auto* level = world.get_resource_mut<persistence::LevelPersistence>()) level->force_save = true;
        engine::log::info(TARGET, "client {}: admin {}", m.client, admin_cmd_text(m.message));
    }
}

void AdminPlugin::build(engine::App& app) const {
    // Under the policy "all" every session starts as admin.
    app.world().require<players::ClientSession, AdminSession>();
    // Runs as the component is added and overwrites its default. With no ServerConfig the session
    // starts without the right, so a missing configuration never makes anyone admin.
    app.world().on_add<AdminSession>([](engine::World& world, engine::Entity connection) {
        const auto* config = world.get_resource<options::ServerConfig>();
        world.get_mut<AdminSession>(connection)->admin = config != nullptr && !config->admin_token_only;
    });
    using game::replication::ServerSet;
    // Receive comes first so that this update's messages are there to read, and the joins so that
    // new clients are set up before their messages are handled.
    app.add_systems(engine::PreUpdate, engine::system(std::string(ON_ADMIN_AUTH), on_admin_auth)
                                           .after(ServerSet::Receive)
                                           .after(players::JOIN_NEW_CLIENTS));
    // The admin rights this update grants are in before its clock commands are judged.
    app.add_systems(engine::PreUpdate, engine::system(std::string(CLOCK_COMMAND), on_admin_cmd)
                                           .after(ServerSet::Receive)
                                           .after(ON_ADMIN_AUTH)
                                           .after(players::JOIN_NEW_CLIENTS));
}

}  // namespace server::admin
