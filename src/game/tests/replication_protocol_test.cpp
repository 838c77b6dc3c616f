// The protocol registration: channel lists, the connection configuration derived from them,
// and the protocol hash with everything that must (and must not) change it.
#include <bit>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>
#include <xxhash.h>

#include "game/creature_fingerprint.hpp"
#include "game/replication/shared.hpp"
#include "game/server_net_plugin.hpp"
#include "game/shared_plugin.hpp"
#include "life/creature_table.hpp"
#include "voxel_core/blocks.hpp"

namespace game_replication_protocol_test {

namespace {

using namespace game;
using game::net::ChannelKind;
using game::protocol::ProgramValues;
using game::protocol::Registration;

// Owns the app a test inspects. Resources are taken from its world by reference, so the Built must
// stay in scope for as long as those references are used.
struct Built {
    std::unique_ptr<engine::App> app = std::make_unique<engine::App>();
    std::uint64_t hash = 0;
};

// Runs one complete registration on a fresh app. The order matters: the replication plugins go in
// before the protocol is registered, and the hash is read only after finish(), when nothing more
// is added.
Built build(std::span<const Registration> regs, const ProgramValues& values) {
    Built b;
    b.app->add_plugin(replication::ReplicationPlugins{});
    protocol::register_protocol(*b.app, regs, values);
    b.app->finish();
    b.hash = replication::protocol_hash(b.app->world());
    return b;
}

// For tests that need only the number; the app is destroyed before this returns.
std::uint64_t hash_of(std::span<const Registration> regs, const ProgramValues& values) {
    return build(regs, values).hash;
}

// Gives each caller its own vector, so a test can reorder or edit entries without touching the
// built-in registrations.
std::vector<Registration> builtin_regs() {
    auto r = protocol::protocol_registrations();
    return {r.begin(), r.end()};
}

// A channel id is a position in these lists, so moving a registration renumbers the channels after
// it. The expected lists are written out in full to make such a move show up.
TEST(ProtocolRegistration, ChannelListsFollowTheRegistrationOrder) {
    auto b = build(protocol::protocol_registrations(), protocol::builtin_program_values());
    const auto& ch = b.app->world().resource<replication::ChannelRegistry>();
    using K = ChannelKind;
    const std::vector<K> server{K::ReliableOrdered, K::Unreliable,      K::Unreliable,      K::ReliableOrdered,
                                K::ReliableOrdered, K::ReliableOrdered, K::Unreliable,      K::ReliableOrdered,
                                K::ReliableOrdered, K::ReliableOrdered, K::Unreliable,      K::ReliableOrdered,
                                K::Unreliable};
    const std::vector<K> client{K::ReliableOrdered, K::ReliableOrdered, K::ReliableOrdered, K::Unreliable,
                                K::ReliableOrdered, K::Unreliable,      K::ReliableOrdered, K::ReliableOrdered,
                                K::ReliableOrdered, K::ReliableOrdered, K::ReliableOrdered, K::ReliableOrdered};
    EXPECT_EQ(ch.server, server);
    EXPECT_EQ(ch.client, client);

    const auto& reg = b.app->world().resource<replication::MessageRegistry>();
    // The server has 13 channels and the client 12, yet each has 10 messages: the first three
    // server channels and the first two client channels carry no registered message. Message ids
    // therefore run from 3 to 12 and from 2 to 11. The size checks are ASSERTs because front() and
    // back() need a non-empty list.
    ASSERT_EQ(reg.server.size(), 10u);
    ASSERT_EQ(reg.client.size(), 10u);
    EXPECT_EQ(reg.server.front().type_path, "game::protocol::world_msg::WorldMsg");
    EXPECT_EQ(reg.server.front().channel, 3);
    EXPECT_EQ(reg.server.back().type_path, "game::protocol::weather::Strike");
    EXPECT_EQ(reg.server.back().channel, 12);
    EXPECT_EQ(reg.client.front().type_path, "game::protocol::ClientSettings");
    EXPECT_EQ(reg.client.front().channel, 2);
    EXPECT_EQ(reg.client.back().type_path, "game::protocol::TopsRequest");
    EXPECT_EQ(reg.client.back().channel, 11);
    for (const auto& e : reg.server) EXPECT_TRUE(e.independent) << e.type_path;

    const auto& rules = b.app->world().resource<replication::ReplicationRules>().rules;
    ASSERT_EQ(rules.size(), 7u);
    for (std::size_t i = 0; i < rules.size(); ++i) {
        EXPECT_EQ(rules[i].priority, 1u);
        // Rules keep their registration order, so the two Once rules are found by position; moving
        // a component means changing these indices.
        const bool once = i == 2 || i == 4;
        EXPECT_EQ(rules[i].mode, once ? replication::ReplicationMode::Once : replication::ReplicationMode::OnChange);
    }
}

// Checks that the channel lists reach the transport configuration with each id equal to its index.
// The memory budget is per channel and differs by list: 64 KiB for a client channel, 5 MiB for a
// server channel.
TEST(ProtocolRegistration, ConnectionConfigHasEveryChannelWithItsBudget) {
    auto b = build(protocol::protocol_registrations(), protocol::builtin_program_values());
    const auto config = net::build_connection_config(b.app->world());
    EXPECT_EQ(config.send_budget, 60000u);
    ASSERT_EQ(config.client_channels.size(), 12u);
    ASSERT_EQ(config.server_channels.size(), 13u);
    for (std::size_t i = 0; i < 12; ++i) {
        EXPECT_EQ(config.client_channels[i].id, i);
        EXPECT_EQ(config.client_channels[i].memory_budget, 65536u);
    }
    for (std::size_t i = 0; i < 13; ++i) {
        EXPECT_EQ(config.server_channels[i].id, i);
        EXPECT_EQ(config.server_channels[i].memory_budget, 5242880u);
    }
    // Id 3 has a different kind in each list, so this pair would fail if the client and server
    // lists were exchanged.
    EXPECT_EQ(config.server_channels[3].kind, ChannelKind::ReliableOrdered);
    EXPECT_EQ(config.client_channels[3].kind, ChannelKind::Unreliable);
}

// Pins the exact byte stream behind the hash by building it by hand and hashing it in one go. It
// uses no real registration, so a failure here points at the hasher and not at the protocol
// tables.
TEST(ProtocolHash, EntriesHaveTheirTagsAndTerminators) {
    replication::ProtocolHasher h;
    h.rule(1, "R");
    h.client_message("C");
    h.server_message("S");
    h.independent("S");
    h.u32(52);
    h.count(3);
    h.flag(true);
    h.triple({1, 2, 3});
    // A rule is tag 0x00, its priority as eight little-endian bytes, the name and 0xFF. The
    // message and independent entries are a tag, the name and 0xFF. The terminator cannot occur in
    // UTF-8 text, so neighbouring names cannot run together. Then u32 takes four bytes, count
    // eight and flag one.
    std::vector<std::uint8_t> expect{0x00, 1, 0, 0, 0, 0, 0, 0, 0, 'R', 0xFF, 0x02, 'C', 0xFF, 0x04, 'S', 0xFF,
                                     0x06, 'S', 0xFF, 52, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 1};
    // A triple feeds its length first, as an eight-byte 3, and then three four-byte integers: 20
    // bytes, which bring the stream to 53.
    for (std::uint8_t x : {3, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}) expect.push_back(x);
    EXPECT_EQ(h.digest(), XXH3_64bits(expect.data(), expect.size()));
}

TEST(ProtocolHash, IsFrozenAndSameOnBothEnds) {
    // Changing this value means the protocol changed: raise the revision along with it.
    constexpr std::uint64_t FROZEN = 0x37cbf339d8eed2bcULL;
    const auto values = protocol::builtin_program_values();
    const std::uint64_t server = hash_of(protocol::protocol_registrations(), values);
    // Built from a second app and a second set of program values, so the equality also shows that
    // the hash does not depend on state left by the first build.
    const std::uint64_t client = hash_of(protocol::protocol_registrations(), protocol::builtin_program_values());
    EXPECT_EQ(server, client);
    // On a mismatch the new value is printed in hex, the form in which the constant is written.
    EXPECT_EQ(server, FROZEN) << std::hex << server;
}

// Each case makes one small change and must move the hash away from the base. An item that stopped
// being hashed would make its case equal to the base and fail by name.
TEST(ProtocolHash, EveryProtocolChangeChangesIt) {
    const auto values = protocol::builtin_program_values();
    const std::uint64_t base = hash_of(protocol::protocol_registrations(), values);

    auto blocks_changed = [] {
        const auto t = voxel_core::block_table();
        std::vector<voxel_core::BlockDef> table(t.begin(), t.end());
        // nextafter gives the neighbouring float, the smallest change possible, so a fingerprint
        // that rounded or printed its floats would miss it.
        table[1].friction = std::nextafter(table[1].friction, 10.0f);
        return voxel_core::block_table_fingerprint(table);
    };
    auto species_changed = [] {
        const auto t = life::species_table();
        std::vector<life::Species> table(t.begin(), t.end());
        table[0].sight = std::nextafter(table[0].sight, 1000.0f);
        return species_fingerprint(table);
    };

    struct Case {
        const char* what;
        std::function<void(std::vector<Registration>&, ProgramValues&)> change;
    };
    // These buffers are declared outside the cases and outlive every hash_of call, so an object
    // kind that merely views its boxes or cells still points at live data when it is hashed.
    std::vector<objects::ObjectKindDef> kinds(values.object_kinds.begin(), values.object_kinds.end());
    std::vector<objects::ObjectBox> crate_solid(kinds[0].solid.begin(), kinds[0].solid.end());
    std::vector<std::array<std::int32_t, 3>> door_support(kinds[3].support.begin(), kinds[3].support.end());
    const std::vector<Case> cases{
        {"swap two messages", [](auto& r, auto&) { std::swap(r[7], r[8]); }},
        {"swap two components", [](auto& r, auto&) { std::swap(r[0], r[1]); }},
        {"channel kind", [](auto& r, auto&) { r[8].channel = ChannelKind::ReliableOrdered; }},
        {"rule mode", [](auto& r, auto&) { r[2].mode.reset(); }},
        {"type path", [](auto& r, auto&) { r[9].type_path = "game::protocol::EditRequest2"; }},
        {"revision 54", [](auto&, auto& v) { v.revision = 54; }},
        {"one block property", [&](auto&, auto& v) { v.block_fingerprint = blocks_changed(); }},
        {"one species float", [&](auto&, auto& v) { v.species_fingerprint = species_changed(); }},
        {"one object box", [&](auto&, auto& v) {
             crate_solid[0].max[1] = 0.9f;
             kinds[0].solid = crate_solid;
             v.object_kinds = kinds;
         }},
        {"one support cell", [&](auto&, auto& v) {
             door_support[0][0] = 1;
             kinds[3].support = door_support;
             v.object_kinds = kinds;
         }},
    };
    for (const auto& c : cases) {
        // Fresh copies for each case keep the changes from adding up; otherwise an earlier change
        // could hide that a later one has no effect.
        auto regs = builtin_regs();
        auto v = values;
        // Undoes what the box and support cases did to the shared buffers. kinds must be restored
        // first: after the box case kinds[0].solid may refer to crate_solid itself, and a vector
        // must not be assigned from its own elements.
        kinds.assign(values.object_kinds.begin(), values.object_kinds.end());
        crate_solid.assign(kinds[0].solid.begin(), kinds[0].solid.end());
        door_support.assign(kinds[3].support.begin(), kinds[3].support.end());
        c.change(regs, v);
        EXPECT_NE(hash_of(regs, v), base) << c.what;
    }

    // The opposite check: a model path may differ between the two ends without changing the hash.
    // kinds is restored first because the last case left a changed support cell in it.
    kinds.assign(values.object_kinds.begin(), values.object_kinds.end());
    kinds[1].model = "objects/another_table.glb";
    auto v = values;
    v.object_kinds = kinds;
    EXPECT_EQ(hash_of(protocol::protocol_registrations(), v), base) << "model path";
}

// EXPECT_DEATH runs the statement in a child process and matches its error output against the
// text, so the wording of the message is part of the test.
TEST(ProtocolRegistrationDeathTest, SharedPluginNeedsTheReplicationPlugins) {
    engine::App app;
    EXPECT_DEATH(app.add_plugin(protocol::SharedPlugin{}), "replication plugins must be added before SharedPlugin");
}

}  // namespace

}  // namespace game_replication_protocol_test
