/*
 * Keeps one start-up record for the whole process: the first writer claims the slot, later writers
 * get false, and readers get nothing until the record is complete.
 */
#include "client/app/startup_record.hpp"

#include <atomic>

namespace client::app {
namespace {

// 0 empty, 1 being written, 2 readable.
std::atomic<int> state{0};
StartupRecord stored;

}  // namespace

bool write_startup_record(StartupRecord record) {
    int expected = 0;
    if (!state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) return false;
    stored = record;
    // Pairs with the acquire load in startup_record(), so a reader that sees 2 also sees the
    // finished record.
    state.store(2, std::memory_order_release);
    return true;
}

std::optional<StartupRecord> startup_record() {
    if (state.load(std::memory_order_acquire) != 2) return std::nullopt;
    return stored;
}

}  // namespace client::app
