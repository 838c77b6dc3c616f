/*
 * Wires the weather into the server app: it inserts the shared resources first, then registers the
 * systems that work on them. Within a fixed tick the day clock advances, the hold gets its turn,
 * the weather steps and lightning follows, and sending comes in the post-update stage. The saves
 * are tied by name to the autosave and shutdown systems, so renaming or moving one of those
 * affects the order declared here.
 */
#include "server/weather/weather_plugin.hpp"

#include <string>

#include "engine/stages.hpp"
#include "engine/system.hpp"
#include "server/clock/clock_plugin.hpp"
#include "server/movement/movement_plugin.hpp"
#include "server/movement/player_wind.hpp"
#include "server/persistence/autosave.hpp"
#include "server/persistence/final_save.hpp"
#include "server/persistence/final_save_files.hpp"
#include "server/players/client_session.hpp"
#include "server/runtime/control.hpp"
#include "server/runtime/tick_order.hpp"
#include "server/sections/sections.hpp"
#include "server/weather/lightning.hpp"
#include "server/weather/metrics.hpp"
#include "server/weather/net.hpp"
#include "server/weather/persistence.hpp"
#include "server/weather/query.hpp"
#include "server/weather/survey/held.hpp"

namespace server::world_weather {

void WeatherPlugin::build(engine::App& app) const {
    // Returning before the first insert means WeatherSim does not come from here, and its absence
    // is how the warp recognises that the weather is off.
    if (!on) return;
    app.insert_resource(WeatherClock{});
    WeatherSim sim;
    // Set before the move below, after which this local no longer owns the simulation's state.
    sim.probe = probe;
    app.insert_resource(std::move(sim));
    app.insert_resource(WeatherStats{});
    app.insert_resource(WeatherWrites{});
    app.insert_resource(WeatherFolder{world});
    app.insert_resource(WeatherNet{});
    app.insert_resource(RainCache{});
    MoveWind wind;
    // Only probe byte 4 sets this flag; the simulation receives the byte as well, whatever its
    // value.
    wind.no_wind = probe == 4;
    app.insert_resource(std::move(wind));
    // Movement reaches the wind through this function, kept in a resource of movement's own type.
    app.insert_resource(movement::PlayerWind{connection_wind});
    app.insert_resource(Lightning{});
    app.add_message<runtime::AutosaveNow>();
    app.add_message<runtime::ShutdownRequested>();
    app.add_message<engine::AppExit>();
    // Every client connection gets its view state with its session.
    app.world().require<players::ClientSession, WeatherLink>();

    app.add_systems(engine::Startup, engine::system(std::string(LOAD_WEATHER), load_weather));
    // Has to follow the clock's advance and precede the weather step; otherwise the step could
    // work from a time the hold has not yet dealt with.
    app.add_systems(engine::FixedUpdate, engine::system(std::string(survey::HOLD_WEATHER_CLOCK), survey::hold_weather_clock)
                                             .in_set(SimSet)
                                             .after(clock::ADVANCE_CLOCK));
    app.add_systems(engine::FixedUpdate, engine::system(std::string(STEP_WEATHER), step_weather)
                                             .in_set(SimSet)
                                             .after(clock::ADVANCE_CLOCK)
                                             .after(survey::HOLD_WEATHER_CLOCK));
    // After the step, so that lightning works from this tick's weather and not the previous one's.
    app.add_systems(engine::FixedUpdate, engine::system(std::string(RUN_LIGHTNING), run_lightning)
                                             .in_set(SimSet)
                                             .after(STEP_WEATHER));
    // Comes before player input is applied, so that a tick's movement finds the wind prepared in
    // the same tick. It is outside SimSet and declares no order against the weather step.
    app.add_systems(engine::FixedUpdate, engine::system(std::string(BUILD_MOVE_WIND), build_move_wind)
                                             .before(movement::APPLY_PLAYER_INPUT));
    app.add_systems(engine::FixedPostUpdate, engine::system(std::string(SEND_WEATHER), send_weather));
    // Between the timer and the autosave, so it can answer in the same update in which the timer
    // fires.
    app.add_systems(engine::Update, engine::system(std::string(SAVE_WEATHER_ON_AUTOSAVE), save_weather_on_autosave)
                                        .after(runtime::AUTOSAVE_TIMER)
                                        .before(persistence::AUTOSAVE));
    // The shutdown save is split around the region save: this part runs before the regions are
    // written, the finishing part after them.
    app.add_systems(engine::Last, engine::system(std::string(SAVE_WEATHER_AT_SHUTDOWN), save_weather_at_shutdown)
                                      .before(persistence::AUTOSAVE_REGIONS));
    // Must be done before the exit system runs, or the process could end with the save unfinished.
    // The last two orderings apply only where those systems are registered.
    app.add_systems(engine::Last, engine::system(std::string(FINISH_WEATHER_SAVE), finish_weather_save)
                                      .after(persistence::AUTOSAVE_REGIONS)
                                      .before(runtime::EXIT_ON_SHUTDOWN)
                                      .before_if_present(sections::WRITE_METRICS_ON_EXIT)
                                      .before_if_present(persistence::REPORT_FINAL_SAVE_FILES));
    sections::add_report_section(app, "weather", weather_metrics_section);
}

}  // namespace server::world_weather
