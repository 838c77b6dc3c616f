// Stepping an in-process server whose weather tile jobs run on workers.
#pragma once

#include <chrono>
#include <thread>

#include "server/testing/server_harness.hpp"
#include "server/weather/sim.hpp"

namespace server_test {

// Up to `frames` fixed ticks until `done`; a tick with a batch still out gives the workers a
// moment, as they would have at 64 ticks a second.
template <typename Done>
bool run_weather_until(server::testing::ServerHarness& h, Done done, int frames) {
    for (int i = 0; i < frames; ++i) {
        if (done()) return true;
        h.step();
        const auto& sim = h.resource<server::world_weather::WeatherSim>();
        const bool working = !sim.statics_jobs.empty() || (sim.batch && !sim.batch->finished());
        if (working) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return done();
}

}  // namespace server_test
