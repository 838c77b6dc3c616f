// The world stream of the real program as its clients see it: a whole view, nearest columns
// first, let through by the clients' acknowledgements, and what a teleport does to it.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/tests/waits.hpp"
#include "game/protocol/chat.hpp"
#include "game/protocol/messages.hpp"
#include "game/protocol/players.hpp"
#include "game/protocol/world_msg.hpp"
#include "game/server_net_plugin.hpp"
#include "game/testing/test_client.hpp"
#include "server/players/client_session.hpp"
#include "server/players/name_session.hpp"
#include "server/runtime/runner.hpp"
#include "server/streaming/view_requests.hpp"
#include "server/testing/server_harness.hpp"
#include "server/tests/player_client.hpp"
#include "server/tests/server_process.hpp"

namespace server_streaming_process_test {

namespace {

using namespace std::chrono_literals;
namespace wm = game::protocol::world_msg;
using server_test::listen_address;
using server_test::ServerProcess;
using voxel_core::ChunkPos;

constexpr std::uint8_t RADIUS = 12;
// Teleports need no more than a small view to show what they do to it.
constexpr std::uint8_t SMALL_RADIUS = 4;
// The acknowledgement window of the stream, in frames.
constexpr std::size_t WINDOW_FRAMES = 256;
constexpr auto LIMIT = test_waits::LIMIT;

std::vector<std::string> flat_world_args(const std::filesystem::path& world) {
    return {"--world", world.string(), "--bind", "127.0.0.1:0", "--worldgen", "flat", "--status", "off",
            "--stop-on-eof"};
}

// Reads what the server wrote so far, so that its logging never fills a pipe; takes ~5 ms.
void drain(ServerProcess& p) { (void)p.wait_for_stdout_lines(std::numeric_limits<std::size_t>::max(), 1ms); }

std::int64_t column_d2(ChunkPos c, ChunkPos centre) {
    const std::int64_t dx = std::int64_t{c.x} - centre.x, dz = std::int64_t{c.z} - centre.z;
    return dx * dx + dz * dz;
}

// Every chunk within the radius of the centre's column, on every layer of the world.
std::map<ChunkPos, int> view_around(ChunkPos centre, std::int32_t radius) {
    std::map<ChunkPos, int> out;
    for (std::int32_t dz = -radius; dz <= radius; ++dz)
        for (std::int32_t dx = -radius; dx <= radius; ++dx)
            if (dx * dx + dz * dz <= radius * radius)
                for (std::int32_t y = voxel_core::MIN_CHUNK_Y; y <= voxel_core::MAX_CHUNK_Y; ++y)
                    out[{centre.x + dx, y, centre.z + dz}] = 0;
    return out;
}

// A player that watches its stream and chats.
class Viewer : public server_test::PlayerClient {
public:
    explicit Viewer(std::string name, std::uint8_t radius = RADIUS, bool acknowledges = true)
        : PlayerClient(std::move(name), radius, acknowledges) {}

    void say(std::string text) { client_.send(game::protocol::chat::ChatSend{std::move(text)}); }

    // The chunk frames and forget notices in arrival order.
    std::vector<ChunkPos> frames() const { return positions<wm::Chunk>(); }
    std::vector<ChunkPos> forgotten() const { return positions<wm::DropChunk>(); }

    // The chunk the player stood in when it joined.
    ChunkPos spawn_chunk() const {
        const auto w = welcome();
        return w ? server::streaming::view_centre(w->spawn.x, w->spawn.y, w->spawn.z) : ChunkPos{};
    }

    bool heard(const std::string& line) const {
        const auto& lines = client_.received<game::protocol::chat::ChatMsg>();
        return std::ranges::any_of(lines, [&](const auto& m) { return m.text == line; });
    }
    bool lists(const std::string& name) const {
        const auto& lists = client_.received<game::protocol::players::PlayerList>();
        return !lists.empty() &&
               std::ranges::any_of(lists.back().players, [&](const auto& e) { return e.name == name; });
    }

private:
    template <typename T>
    std::vector<ChunkPos> positions() const {
        std::vector<ChunkPos> out;
        for (const auto& m : messages())
            if (const auto* c = std::get_if<T>(&m.msg)) out.push_back(c->pos);
        return out;
    }
};

// Runs the clients, with the server's turn between their rounds, until `done` holds; false
// when it did not within the limit.
bool run_until(const std::vector<Viewer*>& viewers, const std::function<void()>& server_turn,
               const std::function<bool()>& done, std::chrono::milliseconds limit = LIMIT) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < give_up) {
        for (Viewer* v : viewers) v->update();
        if (done()) return true;
        server_turn();
    }
    return false;
}

// The real program on a fresh flat world, with its clients connected.
class StreamingProcess : public ::testing::Test {
protected:
    void start(const std::string& name, std::vector<Viewer*> viewers) {
        viewers_ = std::move(viewers);
        process_.emplace(flat_world_args(server_test::fresh_dir(name)));
        const auto addr = listen_address(*process_);
        ASSERT_TRUE(addr) << process_->err();
        for (std::size_t i = 0; i < viewers_.size(); ++i) ASSERT_TRUE(viewers_[i]->connect(*addr, 100 + i));
    }

    bool until(const std::function<bool()>& done) {
        return run_until(viewers_, [this] { drain(*process_); }, done);
    }

    // The stop at the end of input, once the clients are done.
    void TearDown() override {
        const auto r = server_test::stop_cleanly(process_);
        EXPECT_EQ(r.err.find(" ERROR "), std::string::npos) << r.err;
    }

    std::string server_log() const { return process_ ? process_->err() : std::string(); }

    std::optional<ServerProcess> process_;
    std::vector<Viewer*> viewers_;
};

// Each chunk of `view` once and nothing else; the frames come nearest column first.
void expect_whole_view_nearest_first(const std::vector<ChunkPos>& frames, std::map<ChunkPos, int> view,
                                     ChunkPos centre) {
    for (const ChunkPos& c : frames) {
        auto it = view.find(c);
        ASSERT_NE(it, view.end()) << "chunk outside the view " << c.x << "," << c.y << "," << c.z;
        ASSERT_EQ(++it->second, 1) << "chunk sent twice " << c.x << "," << c.y << "," << c.z;
    }
    EXPECT_EQ(frames.size(), view.size());
    for (std::size_t i = 1; i < frames.size(); ++i)
        ASSERT_LE(column_d2(frames[i - 1], centre), column_d2(frames[i], centre)) << "frame " << i;
}

TEST_F(StreamingProcess, RadiusTwelveViewArrivesWholeNearestFirstThroughTheAckWindow) {
    Viewer reader("Reader");
    Viewer silent("Silent", RADIUS, false);
    start("stream-view", {&reader, &silent});
    const auto welcomed = [](Viewer& v) { return [&v] { return v.welcome().has_value(); }; };
    ASSERT_TRUE(until(welcomed(reader))) << server_log();
    ASSERT_TRUE(until(welcomed(silent))) << server_log();
    const ChunkPos centre = reader.spawn_chunk();
    const auto view = view_around(centre, RADIUS);

    ASSERT_TRUE(until([&] { return reader.frames().size() >= view.size() && silent.frames().size() >= WINDOW_FRAMES; }))
        << reader.frames().size() << " of " << view.size() << " frames\n"
        << server_log();
    expect_whole_view_nearest_first(reader.frames(), view, centre);
    EXPECT_TRUE(reader.forgotten().empty());
    // Without acknowledgements the stream stops at its window, well before the whole view.
    EXPECT_EQ(silent.frames().size(), WINDOW_FRAMES);

    // Acknowledged, the window opens again and the rest follows.
    silent.set_acknowledging(true);
    ASSERT_TRUE(until([&] { return silent.frames().size() >= view.size(); })) << silent.frames().size();
    expect_whole_view_nearest_first(silent.frames(), view, silent.spawn_chunk());
}

// Players join at one spawn point and the program has no other way to move one, so the
// accepted teleport lands the asker in the chunk it stands in: its view stays as it was.
TEST_F(StreamingProcess, AcceptedTeleportWithinTheViewKeepsTheStream) {
    Viewer ann("Ann", SMALL_RADIUS);
    Viewer bea("Bea", SMALL_RADIUS);
    start("stream-tpa", {&ann, &bea});
    const std::size_t whole = view_around({}, SMALL_RADIUS).size();
    ASSERT_TRUE(until([&] { return ann.lists("Bea") && bea.lists("Ann"); })) << server_log();
    ASSERT_TRUE(until([&] { return ann.frames().size() >= whole; })) << ann.frames().size() << "\n" << server_log();

    ann.say("/tpa Bea");
    // The two lines go to two clients, each read on its own thread: either may arrive first.
    ASSERT_TRUE(until([&] {
        return bea.heard("Ann wants to teleport to you: /tpaccept or /tpdeny") && ann.heard("teleport request sent to Bea");
    })) << server_log();
    bea.say("/tpaccept");
    ASSERT_TRUE(until([&] { return ann.heard("teleported to Bea") && bea.heard("Ann teleported to you"); }))
        << server_log();
    // The answer to a later command comes ticks after the teleport: time for a changed view
    // to have shown in the stream.
    ann.say("/tpdeny");
    ASSERT_TRUE(until([&] { return ann.heard("no pending /tpa request"); })) << server_log();
    EXPECT_TRUE(ann.forgotten().empty());
    expect_whole_view_nearest_first(ann.frames(), view_around(ann.spawn_chunk(), SMALL_RADIUS), ann.spawn_chunk());
}

// The program cannot yet place two players apart (they join at one spawn point and no input
// moves them), so the same server runs in the test's process, its clients on the network, and
// the test stands the answering player elsewhere as walking there would.
TEST(StreamingTeleport, AcceptedTeleportFarAwayForgetsTheOldViewAndStreamsTheNewOne) {
    server::testing::HarnessOptions options;
    options.with_net = true;
    auto started = server::testing::ServerHarness::start(options);
    ASSERT_TRUE(started) << started.error().message;
    server::testing::ServerHarness& h = *started;
    Viewer ann("Ann", SMALL_RADIUS);
    Viewer bea("Bea", SMALL_RADIUS);
    const std::vector<Viewer*> viewers{&ann, &bea};
    const auto addr = h.world().resource<game::net::ListenAddr>().addr;
    ASSERT_TRUE(ann.connect(addr, 1));
    ASSERT_TRUE(bea.connect(addr, 2));
    // The server's ticks at their real pace, so that neither side's timeouts see a gap.
    auto next_tick = std::chrono::steady_clock::now();
    const auto tick = [&] {
        std::this_thread::sleep_until(next_tick);
        next_tick = std::chrono::steady_clock::now() +
                    server::runtime::tick_step(server::runtime::SERVER_TICKS_PER_SECOND);
        h.step();
    };
    const auto until = [&](const std::function<bool()>& done) { return run_until(viewers, tick, done); };
    const std::size_t whole = view_around({}, SMALL_RADIUS).size();
    ASSERT_TRUE(until([&] { return ann.lists("Bea") && bea.lists("Ann") && ann.frames().size() >= whole; }));
    const ChunkPos home = ann.spawn_chunk();

    // Bea stands 40 chunks east, on the spawn's height.
    const ChunkPos away{home.x + 40, home.y, home.z};
    engine::Entity bea_player;
    h.world().each<const server::players::ClientSession, const server::players::NameSession>(
        [&](const server::players::ClientSession& s, const server::players::NameSession& n) {
            if (n.name == "Bea") bea_player = s.player;
        });
    auto* bea_state = h.world().get_mut<game::protocol::PlayerState>(bea_player);
    ASSERT_NE(bea_state, nullptr);
    bea_state->pos.x += 40.0f * voxel_core::CHUNK_SIZE;

    const std::size_t before = ann.frames().size();
    ann.say("/tpa Bea");
    ASSERT_TRUE(until([&] { return bea.heard("Ann wants to teleport to you: /tpaccept or /tpdeny"); }));
    bea.say("/tpaccept");
    ASSERT_TRUE(until([&] { return ann.heard("teleported to Bea"); }));
    const auto old_view = view_around(home, SMALL_RADIUS);
    const auto new_view = view_around(away, SMALL_RADIUS);
    ASSERT_TRUE(until([&] {
        return ann.forgotten().size() >= old_view.size() && ann.frames().size() >= before + new_view.size();
    })) << ann.forgotten().size() << " forgotten, " << ann.frames().size() - before << " new frames";

    // Told to forget each chunk of the old view once: none of it lies near the new one.
    std::map<ChunkPos, int> forgotten;
    for (const ChunkPos& c : ann.forgotten()) ++forgotten[c];
    EXPECT_EQ(forgotten.size(), old_view.size());
    for (const auto& [c, n] : forgotten) {
        EXPECT_TRUE(old_view.contains(c)) << c.x << "," << c.y << "," << c.z;
        EXPECT_EQ(n, 1) << c.x << "," << c.y << "," << c.z;
    }
    const std::vector<ChunkPos> frames = ann.frames();
    const std::vector<ChunkPos> after(frames.begin() + static_cast<std::ptrdiff_t>(before), frames.end());
    expect_whole_view_nearest_first(after, new_view, away);
}

}  // namespace

}  // namespace server_streaming_process_test
