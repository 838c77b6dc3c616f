#pragma once
// An app with the client's networking plugin and no transport: tests hand it server messages
// as the replication layer would and read what it raised and sent. Its clock is set by hand.
#include <chrono>
#include <memory>
#include <vector>

#include "engine/app.hpp"
#include "engine/default_plugins.hpp"
#include "engine/time.hpp"
#include "game/client_net/plugin.hpp"
#include "game/protocol/world_msg.hpp"
#include "game/replication/shared.hpp"
#include "game/shared_plugin.hpp"
#include "game/testing/test_client.hpp"

namespace client_net_test {

template <typename T>
using Inbox = game::testing::Inbox<T>;

class MirrorApp {
public:
    // `before` runs on the app before the plugin is built (to insert resources of its own).
    template <typename Before>
    explicit MirrorApp(Before&& before) {
        auto now = now_;
        app_.insert_resource(engine::Clock{[now] { return *now; }});
        app_.add_plugin(engine::MinimalPlugins{});
        app_.add_plugin(game::replication::ReplicationPlugins{});
        app_.add_plugin(game::protocol::SharedPlugin{});
        before(app_);
        app_.add_plugin(game::client_net::ClientNetPlugin{});
    }
    MirrorApp() : MirrorApp([](engine::App&) {}) {}

    // Collects every T raised or sent from now on.
    template <typename T>
    void collect() {
        app_.init_resource<Inbox<T>>();
        app_.add_systems(engine::Last, engine::system(std::string("test::collect<") + std::string(engine::type_name<T>()) + ">", [](engine::World& w) {
                             auto& inbox = w.resource_mut<Inbox<T>>();
                             for (const T& m : w.read<T>()) inbox.items.push_back(m);
                         }));
    }
    void prepare() {
        if (auto ready = app_.prepare(); !ready) ADD_FAILURE() << ready.error().message;
    }

    template <typename T>
    void feed(T message) {
        app_.world().send(std::move(message));
    }
    void feed_world(auto variant) { feed(game::protocol::world_msg::WorldMsg{std::move(variant)}); }

    void advance(std::chrono::nanoseconds d) { *now_ += d; }
    void update() { app_.update(); }
    void step(std::chrono::nanoseconds d = std::chrono::milliseconds(16)) {
        advance(d);
        update();
    }

    template <typename T>
    const std::vector<T>& got() const {
        return app_.world().resource<Inbox<T>>().items;
    }
    template <typename T>
    void clear() {
        app_.world().resource_mut<Inbox<T>>().items.clear();
    }
    template <typename T>
    T& res() {
        return app_.world().resource_mut<T>();
    }
    engine::App& app() { return app_; }
    engine::World& world() { return app_.world(); }

private:
    std::shared_ptr<std::chrono::steady_clock::time_point> now_ =
        std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::time_point{} +
                                                                std::chrono::hours(1));
    engine::App app_;
};

}  // namespace client_net_test
