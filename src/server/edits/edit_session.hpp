#pragma once
// A client's edit requests between arrival and decision, its edit credit, and what was decided.
// The acknowledgement, the object results and the cells to resend live on the stream session,
// whose sender reports them to the client.
#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>
#include <vector>

#include "game/protocol/messages.hpp"
#include "server/persistence/object_edits.hpp"

namespace server::edits {

using game::protocol::EditRequest;

// Why an edit was refused; the codes are shared with the object edits.
using EditReject = persistence::EditReason;
inline constexpr std::uint8_t EDIT_ACCEPTED = persistence::EDIT_ACCEPTED;
inline constexpr std::size_t EDIT_REJECT_COUNT = 14;

// The name the logs show.
std::string_view edit_reject_name(EditReject reason);

inline constexpr std::size_t EDIT_QUEUE_ROOM = 32;
inline constexpr std::size_t EDIT_OUTCOMES_KEPT = 128;
inline constexpr std::int64_t EDIT_CREDIT_MAX = 1280;
inline constexpr std::int64_t EDIT_CREDIT_REFILL = 20;  // per tick
inline constexpr std::int64_t EDIT_COST = 64;

enum class ParkState : std::uint8_t { HeldByFluids, WaitingForToolSlot };

struct ParkedEdit {
    EditRequest request;
    std::uint64_t since = 0;
    ParkState state = ParkState::HeldByFluids;
};

struct EditOutcome {
    EditRequest request;
    std::uint32_t tick = 0;
    std::uint8_t reason = EDIT_ACCEPTED;
};

struct EditSession {
    EditSession() { pending_edits.reserve(EDIT_QUEUE_ROOM); }

    std::vector<EditRequest> pending_edits;
    std::optional<ParkedEdit> parked_edit;
    std::int64_t edit_credit = EDIT_CREDIT_MAX;
    std::uint32_t last_edit_seq = 0;
    std::deque<EditOutcome> edit_outcomes;  // oldest first, at most EDIT_OUTCOMES_KEPT

    std::array<std::uint32_t, EDIT_REJECT_COUNT> reject_counts{};
    std::uint32_t edits_accepted = 0;
    std::uint32_t cannon_shots = 0;
    std::uint32_t edits_dropped = 0;
};

}  // namespace server::edits
