/*
 * Decides whether this client may capture now, and hands back a ticket that keeps one byte of the
 * machine lock file locked while it lives. capture_queue_admission finds the repository root,
 * takes the first free slot, then reads state.json and passes its text to check_queue_state, so
 * the state is judged with the slot already held. Failures come back as BridgeError values, with
 * REFUSED for the queue's own refusals.
 */
#include "client/agent_bridge/queue.hpp"

#include <cmath>
#include <system_error>

#include "base/json/reader.hpp"
#include "platform/byte_locks.hpp"
#include "platform/env.hpp"
#include "platform/fd.hpp"
#include "platform/process_list.hpp"

namespace client::agent_bridge::queue {

namespace {

using game::devbridge::BridgeError;
using game::devbridge::REFUSED;
using game::devbridge::refuse;

// One text covers each failed condition on the ticket, so the caller can't learn from it which one
// failed.
constexpr std::string_view INVALID = "queue_admission_invalid: capture never started";

BridgeError lock_error(const std::string& text) { return BridgeError{REFUSED, "queue_lock: " + text}; }

const std::string* text_of(const base::json::Value* v) { return v ? v->as_string() : nullptr; }

}  // namespace

// Releasing first unlocks the byte this ticket held while its descriptor is still there. The self
// check keeps a self-move from giving up the slot.
QueueTicket& QueueTicket::operator=(QueueTicket&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::move(other.fd_);
        slot_ = other.slot_;
    }
    return *this;
}

// The descriptor alone tells whether a slot is held, so a second call, such as the destructor's
// after a release by hand, does nothing. slot_ keeps its number afterwards.
void QueueTicket::release() {
    if (!fd_) return;
    platform::unlock_byte(fd_.get(), slot_);
    fd_.reset();
}

std::expected<void, BridgeError> check_queue_state(std::string_view text, std::string_view key,
                                                   const Expected& expected, bool (*running)(std::int64_t pid)) {
    auto doc = base::json::parse(text);
    if (!doc) return refuse(REFUSED, "queue_state: " + doc.error().message);
    const base::json::Value* tickets = doc->find("tickets");
    const base::json::Value* ticket = tickets && tickets->is_object() ? tickets->find(key) : nullptr;
    if (!ticket || !ticket->is_object()) return refuse(REFUSED, std::string(INVALID));
    const std::string* kind = text_of(ticket->find("kind"));
    const std::string* state = text_of(ticket->find("state"));
    const auto target = game::devbridge::json_u64(ticket->find("bridge_target_pid"));
    const std::string* run = text_of(ticket->find("bridge_run_id"));
    const base::json::Value* hb = ticket->find("hb");
    const auto hb_s = hb && hb->is_number() ? hb->as_f64() : std::nullopt;
    // With now at 1000.0, a heartbeat of 996.5 gives 3.5 and passes, 995.0 gives 5.0 and fails,
    // and 1000.2 gives -0.2 and fails as coming from the future. A missing heartbeat gets -1.0,
    // which fails too.
    const double age = hb_s ? expected.now_unix_s - *hb_s : -1.0;
    // A missing, negative, fractional or too large pid is 0, which never runs.
    const auto pid = game::devbridge::json_u64(ticket->find("pid"));
    const std::int64_t owner = pid && *pid < (std::uint64_t{1} << 32) ? static_cast<std::int64_t>(*pid) : 0;
    // The pointer and optional tests must stand before their dereferences. running() comes last,
    // so the process is looked up only when the ticket already matches.
    const bool ok = kind && *kind == "measure" && state && *state == "run" && target && *target == expected.pid &&
                    run && *run == expected.run_id && hb_s && std::isfinite(age) && age >= 0.0 &&
                    age < HEARTBEAT_LIMIT_S && running(owner);
    if (!ok) return refuse(REFUSED, std::string(INVALID));
    return {};
}

std::optional<std::filesystem::path> find_queue_root(const std::filesystem::path& start) {
    std::filesystem::path at = start;
    for (;;) {
        std::error_code ec;
        // The error_code form keeps a folder that can't be examined from throwing; it counts as
        // having no marker and the climb goes on.
        if (std::filesystem::is_regular_file(at / std::string(MARKER), ec)) return at;
        const std::filesystem::path up = at.parent_path();
        // The filesystem root is its own parent, and a relative path runs out to an empty one;
        // without both tests the loop would not end.
        if (up == at || up.empty()) return std::nullopt;
        at = up;
    }
}

std::expected<QueueTicket, BridgeError> capture_queue_admission(std::string_view key, const std::string& run_id) {
    if (key.empty() || key.size() > MAX_KEY_BYTES) {
        return refuse(game::devbridge::INVALID_PARAMS, "admission ticket required");
    }
    std::error_code ec;
    const std::filesystem::path here = std::filesystem::current_path(ec);
    if (ec) return refuse(REFUSED, ec.message());
    const auto root = find_queue_root(here);
    if (!root) return refuse(REFUSED, "queue_root_missing");
    const auto dir = platform::get_env(QUEUE_DIR_ENV);
    // The environment variable replaces only the state folder; the marker must still be found,
    // since that refusal comes earlier.
    const std::filesystem::path state_path =
        (dir ? std::filesystem::path(*dir) : *root / "build" / "pcq") / "state.json";

    const std::filesystem::path lock_path = std::filesystem::temp_directory_path(ec) / std::string(LOCK_FILE);
    if (ec) return std::unexpected(lock_error(ec.message()));
    auto fd = platform::open_existing_lock_file(lock_path);
    if (!fd) return std::unexpected(lock_error(fd.error().message));
    std::optional<QueueTicket> ticket;
    // Slots run from 1 to 16, so byte 0 is not tried. The !ticket test also ends the loop once the
    // descriptor has moved into the ticket, before it could be used again.
    for (std::uint64_t slot = 1; slot <= SLOTS && !ticket; ++slot) {
        auto locked = platform::try_lock_byte(fd->get(), slot);
        // A lock call that fails ends the admission, while a byte that is merely taken leads on to
        // the next slot.
        if (!locked) return std::unexpected(lock_error(locked.error().message));
        if (*locked) ticket.emplace(std::move(*fd), slot);
    }
    if (!ticket) return refuse(REFUSED, "queue_capture_slots_full");

    // From here a refusal drops the ticket, which unlocks the slot and closes the file.
    // Read once, bounded: a state past the limit is refused by the read itself.
    auto text = platform::read_file(state_path, MAX_STATE_BYTES);
    if (!text && text.error().kind == base::ErrorKind::OutOfRange) return refuse(REFUSED, "queue_state_size");
    if (!text) return std::unexpected(lock_error(text.error().message));
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    if (now.count() < 0) return refuse(REFUSED, "clock_unavailable");
    const double now_s = std::chrono::duration<double>(now).count();
    const Expected expected{run_id, static_cast<std::uint64_t>(platform::current_pid()), now_s};
    if (auto ok = check_queue_state(*text, key, expected, platform::process_running); !ok) {
        return std::unexpected(ok.error());
    }
    // The ticket can only be moved, and the emptied one left in the optional then has no
    // descriptor to release.
    return std::move(*ticket);
}

}  // namespace client::agent_bridge::queue
