#pragma once
// The per-machine capture queue: a capture is admitted only with a live ticket of the queue
// state that names this client, and holds one of the 16 one-byte slots of the machine lock file
// until it is settled. The client only reads the state and locks bytes of the lock file.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.hpp"
#include "game/devbridge/params.hpp"
#include "platform/fd.hpp"

namespace client::agent_bridge::queue {

inline constexpr std::string_view MARKER = "src/tools/pcq/WORKFLOW.md";
inline constexpr std::string_view QUEUE_DIR_ENV = "TZN_PCQ_DIR";
inline constexpr std::string_view LOCK_FILE = "terravell-zint-machine.lock";
inline constexpr std::uint64_t SLOTS = 16;
inline constexpr std::size_t MAX_STATE_BYTES = 2097152;
inline constexpr std::size_t MAX_KEY_BYTES = 100;
inline constexpr double HEARTBEAT_LIMIT_S = 5.0;

// One held slot; released by hand (settling a capture) or when dropped.
class QueueTicket {
public:
    QueueTicket(platform::UniqueFd fd, std::uint64_t slot) : fd_(std::move(fd)), slot_(slot) {}
    QueueTicket(QueueTicket&&) noexcept = default;
    QueueTicket& operator=(QueueTicket&& other) noexcept;
    ~QueueTicket() { release(); }
    std::uint64_t slot() const { return slot_; }
    void release();

private:
    platform::UniqueFd fd_;
    std::uint64_t slot_ = 0;
};

// What the ticket under the key must say for this client.
struct Expected {
    std::string run_id;
    std::uint64_t pid = 0;
    double now_unix_s = 0.0;
};

// The check of the ticket under `key` in the text of state.json (already within the size
// limit). An error is the bridge error the capture answers.
std::expected<void, game::devbridge::BridgeError> check_queue_state(std::string_view text, std::string_view key,
                                                                    const Expected& expected,
                                                                    bool (*running)(std::int64_t pid));

// The repository root: the nearest folder from `start` upwards holding the marker file.
std::optional<std::filesystem::path> find_queue_root(const std::filesystem::path& start);

std::expected<QueueTicket, game::devbridge::BridgeError> capture_queue_admission(std::string_view key,
                                                                                 const std::string& run_id);

}  // namespace client::agent_bridge::queue
