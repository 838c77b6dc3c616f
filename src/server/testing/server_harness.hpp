#pragma once
// A whole server app in the test's process: assembled by build_app (without transport unless
// asked), driven frame by frame on a real-time clock that only the test moves, with the
// messages it sends to clients kept for inspection.
//
// Without transport the harness stands in for it: the replication layer runs as though a
// socket were bound, connections are made with connect_client, and the packets the layer
// writes are dropped after each frame.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/error.hpp"
#include "engine/app.hpp"
#include "engine/messages.hpp"
#include "engine/time.hpp"
#include "game/replication/messages.hpp"
#include "server/options/options.hpp"

namespace server::testing {

// The options of a server whose world lives in memory, with a generator this build has, on
// any free port and without status port.
options::ServerConfig harness_config();

struct HarnessOptions {
    options::ServerConfig config = harness_config();
    bool with_net = false;
    bool with_log = false;
};

class ServerHarness {
public:
    static base::Result<ServerHarness> start(HarnessOptions options = {});

    ServerHarness(ServerHarness&&) noexcept = default;
    ServerHarness& operator=(ServerHarness&&) noexcept = default;
    ~ServerHarness();

    engine::App& app() { return *app_; }
    engine::World& world() { return app_->world(); }

    template <typename T>
    T& resource() {
        return world().resource_mut<T>();
    }

    // Runs frames; before each the clock moves on by one fixed tick, so each holds one.
    void step(std::size_t frames = 1);
    // Moves the clock without running a frame: the next frame holds the ticks that fit.
    void advance_clock(engine::Duration by);
    engine::Instant now() const { return *now_; }

    // Without transport only: a client that connected and passed the protocol check, made by
    // the replication layer from a connection event; the server's own systems see it in the
    // next frame. disconnect_client ends the connection the same way.
    engine::Entity connect_client();
    void disconnect_client(engine::Entity client);

    // From now on keeps every ToClients<T> the server sends; sent<T>() returns them in order.
    template <typename T>
    void record();
    template <typename T>
    const std::vector<game::replication::ToClients<T>>& sent() const;
    template <typename T>
    void clear_sent();

    // The systems of a schedule in the order they run.
    std::vector<std::string_view> order(engine::ScheduleLabel schedule);

private:
    struct Recorder {
        virtual ~Recorder() = default;
        virtual void collect(engine::World& world) = 0;
    };
    template <typename T>
    struct SentRecorder final : Recorder {
        engine::MessageReader<game::replication::ToClients<T>> reader;
        std::vector<game::replication::ToClients<T>> items;
        void collect(engine::World& world) override {
            for (const auto& m : reader.read(world.resource<engine::Messages<game::replication::ToClients<T>>>()))
                items.push_back(m);
        }
    };

    ServerHarness(std::unique_ptr<engine::App> app, std::shared_ptr<engine::Instant> now, bool stands_in);
    template <typename T>
    SentRecorder<T>* find_recorder() const;
    void after_frame();

    std::unique_ptr<engine::App> app_;
    std::shared_ptr<engine::Instant> now_;
    bool stands_in_for_transport_ = false;
    std::uint64_t next_client_id_ = 1;
    std::vector<std::pair<engine::TypeIndex, std::unique_ptr<Recorder>>> recorders_;
};

template <typename T>
ServerHarness::SentRecorder<T>* ServerHarness::find_recorder() const {
    for (const auto& [type, r] : recorders_)
        if (type == engine::type_index<T>()) return static_cast<SentRecorder<T>*>(r.get());
    return nullptr;
}

template <typename T>
void ServerHarness::record() {
    if (find_recorder<T>()) return;
    auto r = std::make_unique<SentRecorder<T>>();
    // Only what is sent from now on.
    (void)r->reader.read(world().resource<engine::Messages<game::replication::ToClients<T>>>());
    recorders_.emplace_back(engine::type_index<T>(), std::move(r));
}

template <typename T>
const std::vector<game::replication::ToClients<T>>& ServerHarness::sent() const {
    static const std::vector<game::replication::ToClients<T>> none;
    const SentRecorder<T>* r = find_recorder<T>();
    return r ? r->items : none;
}

template <typename T>
void ServerHarness::clear_sent() {
    if (SentRecorder<T>* r = find_recorder<T>()) r->items.clear();
}

}  // namespace server::testing
