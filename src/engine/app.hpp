#pragma once
// The app: a world, its schedules, its plugins and a runner.
//
// A plugin is a value with `std::string_view name() const` and
// `void build(App&) const`; it may also have `bool ready(App&) const`,
// `void finish(App&) const` and `void cleanup(App&) const`. build runs when
// the plugin is added; once every plugin is ready, finish and then cleanup run
// for each in the order they were added. No plugin can be added after that.
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/error.hpp"
#include "engine/fatal.hpp"
#include "engine/function.hpp"
#include "engine/schedule.hpp"
#include "engine/stages.hpp"
#include "engine/state.hpp"
#include "engine/system.hpp"
#include "engine/world.hpp"

namespace engine {

class App;

// The message that ends the app. When several arrive together, an error
// beats success, and the first error wins.
struct AppExit {
    std::uint8_t code = 0;

    static constexpr AppExit success() { return AppExit{0}; }
    // An error never carries code 0.
    static constexpr AppExit error(std::uint8_t code = 1) { return AppExit{code == 0 ? std::uint8_t{1} : code}; }
    constexpr bool is_error() const { return code != 0; }
    friend bool operator==(AppExit, AppExit) = default;
};

template <typename P>
concept Plugin = requires(const P& p, App& app) {
    { p.name() } -> std::convertible_to<std::string_view>;
    p.build(app);
};

enum class PluginsState : std::uint8_t {
    Adding,    // some plugin is not ready yet
    Ready,     // all ready; finish may run
    Finished,
    CleanedUp,
};

class App {
public:
    using Runner = Function<AppExit(App&)>;

    App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    World& world() { return world_; }
    const World& world() const { return world_; }

    // ---- plugins

    // A plugin added twice, or after finish, is a fatal error naming it.
    template <Plugin P>
    App& add_plugin(P plugin) {
        if (auto added = try_add_plugin(std::move(plugin)); !added) fatal(added.error().message);
        return *this;
    }
    template <Plugin P>
    base::Status try_add_plugin(P plugin);

    bool is_added(std::string_view name) const;
    PluginsState plugins_state();
    void finish();
    void cleanup();

    // ---- world and schedules

    template <typename T>
    App& insert_resource(T value) {
        world_.insert_resource(std::move(value));
        return *this;
    }
    template <typename T>
    App& init_resource() {
        world_.init_resource<T>();
        return *this;
    }
    template <typename T>
    App& add_message() {
        world_.add_messages<T>();
        return *this;
    }
    template <StateValue S>
    App& init_state(S initial);

    App& add_systems(ScheduleLabel label, SystemConfig config);
    App& add_systems(ScheduleLabel label, SystemGroup group);
    App& configure_sets(ScheduleLabel label, SetConfig config);
    // The schedule with this label, created empty when missing.
    Schedule& schedule(ScheduleLabel label);
    bool has_schedule(ScheduleLabel label) const;

    MainScheduleOrder& main_order() { return world_.resource_mut<MainScheduleOrder>(); }
    FixedMainScheduleOrder& fixed_order() { return world_.resource_mut<FixedMainScheduleOrder>(); }

    // What one update runs: Main unless replaced (by a timing wrapper, say).
    ScheduleLabel update_schedule() const { return update_schedule_; }
    void set_update_schedule(ScheduleLabel label) { update_schedule_ = ScheduleLabel(intern_label(label.name)); }

    // ---- running

    // Finishes and cleans up the plugins if that has not happened, then sorts
    // every schedule; an ordering cycle is returned as an error naming it.
    base::Status prepare();
    // One update; prepares first (fatal on error).
    void update();
    // The exit requested since the last call, if any.
    std::optional<AppExit> should_exit();

    void set_runner(Runner runner) { runner_ = std::move(runner); }
    // Prepares, then hands the app to the runner and returns its result. A
    // start-up error is logged and gives AppExit::error(1).
    AppExit run();

private:
    struct PluginEntry {
        virtual ~PluginEntry() = default;
        virtual bool ready(App& app) const = 0;
        virtual void finish(App& app) const = 0;
        virtual void cleanup(App& app) const = 0;
        std::string name;
    };
    template <typename P>
    struct PluginHolder final : PluginEntry {
        explicit PluginHolder(P p) : plugin(std::move(p)) {}
        bool ready(App& app) const override {
            if constexpr (requires { { plugin.ready(app) } -> std::convertible_to<bool>; }) return plugin.ready(app);
            return true;
        }
        void finish(App& app) const override {
            if constexpr (requires { plugin.finish(app); }) plugin.finish(app);
        }
        void cleanup(App& app) const override {
            if constexpr (requires { plugin.cleanup(app); }) plugin.cleanup(app);
        }
        P plugin;
    };

    base::Status check_can_add(std::string_view name) const;

    World world_;
    std::vector<std::unique_ptr<PluginEntry>> plugins_;
    bool finishing_ = false;
    PluginsState lifecycle_ = PluginsState::Adding;  // Finished / CleanedUp once reached
    bool prepared_ = false;
    ScheduleLabel update_schedule_ = Main;
    Runner runner_;
    MessageReader<AppExit> exit_reader_;
};

// The default runner: updates until an exit is requested.
AppExit run_loop(App& app);
// Runs one update and returns success unless that update requested an error.
AppExit run_once(App& app);

template <Plugin P>
base::Status App::try_add_plugin(P plugin) {
    std::string name(plugin.name());
    if (auto ok = check_can_add(name); !ok) return ok;
    auto holder = std::make_unique<PluginHolder<P>>(std::move(plugin));
    holder->name = std::move(name);
    const PluginHolder<P>& added = *holder;
    plugins_.push_back(std::move(holder));
    added.plugin.build(*this);
    return {};
}

template <StateValue S>
App& App::init_state(S initial) {
    if (world_.has_resource<State<S>>()) return *this;
    world_.insert_resource(State<S>{initial});
    world_.insert_resource(NextState<S>{});
    return add_systems(StateTransition,
                       system(fmt::format("engine::apply_state_transition<{}>", type_name<S>()), ApplyStateTransition<S>{}));
}

}  // namespace engine
