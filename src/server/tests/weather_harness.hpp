// Stepping an in-process server whose weather tile jobs run on workers.
#pragma once

#include <chrono>
#include <thread>

#include "server/testing/server_harness.hpp"
#include "server/weather/sim.hpp"

namespace server_test {

// Up to `frames` fixed ticks until `done`; a tick with a batch still out gives the workers a
// moment, as they would have at 64 ticks a second, and does not count against `frames`: on a busy
// machine the workers may need many such moments. Those waits end after 60 s all told.
template <typename Done>
bool run_weather_until(server::testing::ServerHarness& h, Done done, int frames) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int i = 0; i < frames;) {
        if (done()) return true;
        h.step();
        const auto& sim = h.resource<server::world_weather::WeatherSim>();
        const bool working = !sim.statics_jobs.empty() || (sim.batch && !sim.batch->finished());
        if (!working) {
            ++i;
        } else if (std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        } else {
            break;
        }
    }
    return done();
}

}  // namespace server_test
