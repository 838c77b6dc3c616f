#pragma once
// Leaving a local world over several frames: the picture without the interface, the play
// time in `client.json`, the server's stdin closed so it saves and stops (killed after 30 s),
// the timing line, then the relaunch or the exit.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "client/shell/relaunch.hpp"
#include "engine/entity.hpp"
#include "engine/tasks.hpp"
#include "engine/world.hpp"
#include "game/cli.hpp"
#include "client/singleplayer/local_server.hpp"
#include "renderer/image/png.hpp"

namespace client::singleplayer {

enum class QuitTarget : std::uint8_t { Menu = 0, Reopen = 1, Exit = 2 };

struct QuitBegin {};
struct QuitCapture {};
struct QuitAwaitShot {
    Clock::time_point since;
    int polls = 0;  // frames seen waiting; a frame slower than the limit still gets its picture
};
struct QuitAwaitThumb {
    engine::Task<base::Status> job;
    Clock::time_point since;
};
struct QuitStopServer {};
struct QuitAwaitExit {
    Clock::time_point since;
};
struct QuitDone {};
using QuitStage = std::variant<QuitBegin, QuitCapture, QuitAwaitShot, QuitAwaitThumb, QuitStopServer, QuitAwaitExit, QuitDone>;

// Where the window's picture lands, shared with the callback that receives it. It is kept in
// memory: a picture that comes after its wait is simply dropped, not left in the world folder.
struct QuitShot {
    std::mutex lock;
    std::optional<renderer::image::Rgba8Image> image;
};

// Resource: a quit under way; never removed (the program ends after it).
struct Quitting {
    QuitStage stage;
    std::vector<engine::Entity> hidden;
    std::shared_ptr<QuitShot> shot = std::make_shared<QuitShot>();
    QuitTarget target = QuitTarget::Exit;
};

inline constexpr std::chrono::seconds SHOT_LIMIT{2};
inline constexpr int SHOT_MIN_POLLS = 3;
inline constexpr std::chrono::milliseconds THUMB_LIMIT{200};
inline constexpr std::chrono::seconds STOP_LIMIT{30};

// Starts a quit unless one runs or no local server exists.
void begin_quit(engine::World& world, QuitTarget target);
// One stage per run; registered in the last schedule while Quitting exists.
void quit_world(engine::World& world);

// The six whole-millisecond figures: spawn, then listening, welcome, loaded, quit, saved.
std::string timing_line(const LocalServer& server);
// Whole seconds from loaded_at to quit_at (or now); 0 without a load.
std::uint64_t seconds_played(const LocalServer& server, Clock::time_point now);

// Starts the client again on the target; with the world already left, a start
// that fails ends this client with 1.
void leave_for(engine::World& world, const shell::RelaunchTarget& target);

// A system asking for a quit with target Exit once the duration has passed, every frame after.
class QuitAfter {
public:
    explicit QuitAfter(game::cli::Duration duration) : duration_(duration) {}
    void operator()(engine::World& world);

private:
    std::optional<Clock::time_point> start_;
    game::cli::Duration duration_;
};

}  // namespace client::singleplayer
