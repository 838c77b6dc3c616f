#pragma once
// The plugins every app starts from: task pools with their main-thread queue,
// time, the frame counter, and logging from TZN_LOG.
#include <string_view>

#include "engine/tasks.hpp"

namespace engine {

class App;
class World;

// Inserts TaskPools (sized by `counts`, unless the app holds its own already)
// and a MainThreadQueue whose closures run in Last, after every other system
// of the update.
struct TaskPoolsPlugin {
    TaskPoolCounts counts;

    std::string_view name() const { return "engine::TaskPoolsPlugin"; }
    void build(App& app) const;
};

// Installs the log filter from TZN_LOG (a bad value falls back to "info" with a log line).
struct LogPlugin {
    std::string_view name() const { return "engine::LogPlugin"; }
    void build(App& app) const;
};

// Logging, task pools, time and the frame counter: enough for a headless app.
struct MinimalPlugins {
    TaskPoolCounts counts;

    std::string_view name() const { return "engine::MinimalPlugins"; }
    void build(App& app) const;
};

// The system that runs closures posted to the MainThreadQueue.
void run_main_thread_tasks(World& world);

}  // namespace engine
