#include "engine/default_plugins.hpp"

#include "engine/app.hpp"
#include "engine/log.hpp"
#include "engine/time.hpp"

namespace engine {

void run_main_thread_tasks(World& world) {
    if (auto* queue = world.get_resource_mut<MainThreadQueue>()) {
        queue->run_pending();
    }
}

void TaskPoolsPlugin::build(App& app) const {
    // An app that started its pools itself, to report a refused thread as its own start-up
    // error, keeps them.
    if (!app.world().has_resource<TaskPools>()) app.insert_resource(TaskPools::create(counts));
    if (!app.world().has_resource<MainThreadQueue>()) {
        app.insert_resource(MainThreadQueue{});
    }
    app.add_systems(Last, system("engine::run_main_thread_tasks", run_main_thread_tasks));
}

void LogPlugin::build(App&) const {
    // A bad filter is reported by init_from_env itself and "info" stays in force, so the run
    // goes on with or without it.
    if (const base::Status installed = log::init_from_env(); !installed) return;
}

void MinimalPlugins::build(App& app) const {
    app.add_plugin(LogPlugin{});
    app.add_plugin(TaskPoolsPlugin{counts});
    app.add_plugin(TimePlugin{});
    app.add_plugin(FrameCountPlugin{});
}

}  // namespace engine
