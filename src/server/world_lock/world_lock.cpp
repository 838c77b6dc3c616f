#include "server/world_lock/world_lock.hpp"

#include "engine/log.hpp"
#include "platform/paths.hpp"

namespace server::world_lock {

WorldLock lock_world_folder(const std::filesystem::path& folder) {
    // --world "" would fail as ": Invalid argument", naming nothing.
    if (folder.empty()) return base::Error(base::ErrorKind::InvalidArgument, "an empty path names no folder");
    if (auto made = platform::create_folders(folder); !made) return made.error();
    // The lock is the folder's own file: a link would lock, or make, a file elsewhere, which a
    // server of another world could share.
    auto lock = platform::lock_file(folder / LOCK_FILE_NAME, platform::LockLinks::Refuse);
    if (lock) return std::move(*lock);
    if (lock.error().kind == base::ErrorKind::Busy) return WorldInUse{};
    return lock.error();
}

LogCounters& log_counters() {
    static LogCounters counters;
    return counters;
}

void install_log_counter_layer() {
    engine::log::set_count_hook([](engine::log::Level level, std::string_view, std::string_view) {
        LogCounters& c = log_counters();
        if (level == engine::log::Level::Warn) c.log_warnings.fetch_add(1, std::memory_order_relaxed);
        if (level == engine::log::Level::Error) c.log_errors.fetch_add(1, std::memory_order_relaxed);
    });
}

}  // namespace server::world_lock
