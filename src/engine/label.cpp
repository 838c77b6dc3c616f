/*
 * Keeps one copy of each text in a mutex-guarded set; rehashing does not move its strings, so
 * earlier views hold.
 */
#include "engine/label.hpp"

#include <mutex>
#include <unordered_set>

namespace engine {

std::string_view intern_label(std::string_view text) {
    static std::mutex mutex;
    static std::unordered_set<std::string> names;
    const std::lock_guard lock(mutex);
    return *names.emplace(text).first;
}

}  // namespace engine
