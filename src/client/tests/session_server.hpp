#pragma once
// The real server program on loopback for the session tests: started on a fresh flat world
// under a fixed cloud seed, its output drained while the clients run, stopped by closing its
// standard input.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/tests/scratch.hpp"
#include "base/json/writer.hpp"
#include "base/tests/waits.hpp"
#include "game/net/address.hpp"
#include "platform/child_process.hpp"
#include "platform/testing/hang_report.hpp"
#include "test_paths.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/worldgen/kind.hpp"

namespace session_test {

// The cloud seed of every test world unless a test picks its own: a new world draws one at
// random, and its weather (cover, rain, strikes) with it, so each run would see another sky.
inline constexpr std::uint32_t TEST_CLOUD_SEED = 1;

// The value that follows `name` in `args`, when there is one.
inline std::optional<std::string> option_value(const std::vector<std::string>& args, std::string_view name) {
    const auto it = std::find(args.begin(), args.end(), name);
    if (it == args.end() || it + 1 == args.end()) return std::nullopt;
    return *(it + 1);
}

// Writes into the empty folder `world` the level.json of the new world the server would make
// for `args` (the seed and generator they name, or the server's defaults, and a new world's
// clock), but with `cloud_seed`; the server opens it as a stored world. Returns what went wrong,
// empty when it was written.
inline std::string write_new_level(const std::filesystem::path& world, const std::vector<std::string>& args,
                                   std::uint32_t cloud_seed) {
    const std::string seed_text = option_value(args, "--seed").value_or("42");
    std::uint64_t seed = 0;
    try {
        std::size_t used = 0;
        seed = std::stoull(seed_text, &used);
        if (used != seed_text.size()) return "--seed " + seed_text + " is not a whole number";
    } catch (const std::exception&) {
        return "--seed " + seed_text + " is not a whole number";
    }
    const std::string generator = option_value(args, "--worldgen").value_or("terrain-v2");
    const auto kind = voxel_core::worldgen::worldgen_kind_from_name(generator);
    if (!kind) return "--worldgen " + generator + " is no generator";
    base::json::Writer w(base::json::Style{true, false, true});
    w.begin_object();
    w.key("format").u64(1);
    w.key("seed").u64(seed);
    w.key("worldgen").string(voxel_core::worldgen::worldgen_kind_name(*kind));
    w.key("blocks").begin_array();
    for (const auto& def : voxel_core::block_table()) w.string(def.name);
    w.end_array();
    // The options on the command line (fire spread, time of day, day length) still win over these.
    w.key("rules").begin_object().key("fire_spread").boolean(true).end_object();
    w.key("sea_base").u64(0);
    w.key("lakes").begin_object().end_object();
    w.key("lake_net").i64(0);
    w.key("cloud_seed").u64(cloud_seed);
    w.key("clock").begin_object();
    w.key("day_fraction").f64(0.375).key("day_len_s").f32(3600.0f).key("paused").boolean(false).key("world_s").f64(0.0);
    w.end_object();
    w.end_object();
    const std::filesystem::path path = world / "level.json";
    std::ofstream out(path, std::ios::binary);
    out << w.finish();
    out.close();
    return out ? std::string() : "cannot write " + path.string();
}

// A child's two output pipes read on a thread of its own. A child that writes faster than the
// test reads (a server logging each stalled tick of a slow machine) would otherwise fill the
// pipe and block inside its own log call while the test waits on something else.
class OutputDrain {
public:
    OutputDrain() = default;
    OutputDrain(const OutputDrain&) = delete;
    OutputDrain& operator=(const OutputDrain&) = delete;
    ~OutputDrain() { stop(); }

    // The pipes stay the caller's; stop() before they close.
    void start(int out_fd, int err_fd) {
        stop();
        stopping_ = false;
        settle_asked_ = settled_ = 0;
        thread_ = std::thread([this, out_fd, err_fd] { run(out_fd, err_fd); });
    }
    void stop() {
        if (!thread_.joinable()) return;
        stopping_ = true;
        thread_.join();
    }
    // Waits until what the pipes held when it was called has been read: a child that has ended
    // has written all it will, but its last lines may still wait in the pipes for the thread.
    void settle(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        std::unique_lock lock(mutex_);
        if (!thread_.joinable()) return;
        const std::uint64_t asked = ++settle_asked_;
        settled_cv_.wait_for(lock, limit, [&] { return settled_ >= asked; });
    }
    std::string out() const {
        std::lock_guard lock(mutex_);
        return out_;
    }
    std::string err() const {
        std::lock_guard lock(mutex_);
        return err_;
    }

private:
    void run(int out_fd, int err_fd) {
        pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
        std::string* into[2] = {&out_, &err_};
        while (!stopping_ && (fds[0].fd >= 0 || fds[1].fd >= 0)) {
            std::uint64_t asked = 0;
            {
                std::lock_guard lock(mutex_);
                asked = settle_asked_;
            }
            // Asked to settle, it looks without waiting: nothing left to read means all that was
            // written before the ask has been read and appended, on this thread.
            if (::poll(fds, 2, asked > settled_ ? 0 : 20) <= 0) {
                if (asked > settled_) {
                    std::lock_guard lock(mutex_);
                    settled_ = asked;
                    settled_cv_.notify_all();
                }
                continue;
            }
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || fds[i].revents == 0) continue;
                char buf[4096];
                const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
                if (n > 0) {
                    std::lock_guard lock(mutex_);
                    into[i]->append(buf, static_cast<std::size_t>(n));
                } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                    fds[i].fd = -1;  // the child closed it, or it can no longer be read
                }
            }
        }
        // Both closed, or stopped: nothing more will be read, so no ask waits any longer.
        std::lock_guard lock(mutex_);
        settled_ = UINT64_MAX;
        settled_cv_.notify_all();
    }

    std::thread thread_;
    std::atomic<bool> stopping_ = false;
    mutable std::mutex mutex_;
    std::condition_variable settled_cv_;
    std::uint64_t settle_asked_ = 0;  // the asks to settle, and the last one answered
    std::uint64_t settled_ = 0;
    std::string out_;
    std::string err_;
};

class SessionServer {
public:
    // `world_options` replace the flat world without a status port; `cloud_seed` is the new
    // world's (a weather warp, which needs an empty folder, brings its own).
    explicit SessionServer(const std::string& name, const std::vector<std::string>& extra = {},
                           const std::vector<std::string>& world_options = {"--worldgen", "flat", "--status", "off"},
                           std::uint32_t cloud_seed = TEST_CLOUD_SEED) {
        world_ = test_scratch::own_folder(TZN_TEST_SCRATCH, "session-" + name);
        const std::filesystem::path& world = world_;
        std::filesystem::remove_all(world);
        std::filesystem::create_directories(world);
        platform::SpawnOptions o;
        o.stdin_mode = platform::Stdio::Pipe;
        o.stdout_mode = platform::Stdio::Pipe;
        o.stderr_mode = platform::Stdio::Pipe;
        std::vector<std::string> all{"--world", world.string(), "--bind", "127.0.0.1:0", "--stop-on-eof"};
        all.insert(all.end(), world_options.begin(), world_options.end());
        all.insert(all.end(), extra.begin(), extra.end());
        if (!option_value(all, "--weather-warp")) {
            if (const std::string fault = write_new_level(world, all, cloud_seed); !fault.empty()) {
                ADD_FAILURE() << "cannot make the test world: " << fault;
                return;
            }
        }
        auto child = platform::ChildProcess::spawn(TZN_SERVER_BIN, all, o);
        if (!child) {
            ADD_FAILURE() << "cannot start the server: " << child.error().message;
            return;
        }
        child_.emplace(std::move(*child));
        drain_.start(child_->stdout_fd(), child_->stderr_fd());
    }
    ~SessionServer() { stop(); }

    // The world folder, which stays after the server stops.
    const std::filesystem::path& world() const { return world_; }

    // The game address from the "listening on" line.
    std::optional<game::net::SocketAddr> address(std::chrono::seconds limit = test_waits::LIMIT) {
        const auto until = std::chrono::steady_clock::now() + limit;
        constexpr std::string_view LINE_MARK = "\nlistening on ";  // the mark after an earlier line
        constexpr std::string_view MARK = LINE_MARK.substr(1);
        while (child_ && std::chrono::steady_clock::now() < until) {
            const std::string out = drain_.out();
            // The line that begins with the mark: the developer bridge's own line ends with it too.
            std::size_t at = out.starts_with(MARK) ? 0 : out.find(LINE_MARK);
            if (at != std::string::npos && out[at] == '\n') ++at;
            const std::size_t end = at == std::string::npos ? at : out.find('\n', at);
            if (end != std::string::npos) {
                auto addr = game::net::parse_socket_addr(out.substr(at + MARK.size(), end - at - MARK.size()));
                return addr ? std::optional(*addr) : std::nullopt;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return std::nullopt;
    }


    // Closes standard input and waits for the exit; the exit status, -1 when it had to be killed.
    int stop(std::chrono::seconds limit = test_waits::LIMIT) {
        if (!child_) return status_;
        child_->close_stdin();
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            auto s = child_->try_wait();
            if (s && *s) {
                status_ = (*s)->kind == platform::ExitStatus::Kind::Exited ? (*s)->code : -1;
                drain_.settle();
                drain_.stop();
                child_.reset();
                return status_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::fprintf(stderr, "the server did not end within %lld s of its input's close\n%s",
                     static_cast<long long>(limit.count()), platform_test::hang_report(child_->pid()).c_str());
        (void)child_->kill();
        (void)child_->wait();
        drain_.stop();
        child_.reset();
        return status_;
    }

    std::string err() const { return drain_.err(); }

private:
    std::filesystem::path world_;
    std::optional<platform::ChildProcess> child_;
    OutputDrain drain_;
    int status_ = -1;
};

}  // namespace session_test
