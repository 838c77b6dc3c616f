/*
 * Turns a refusal code into fixed text for the logs; the strings are literals, so the returned
 * view stays valid for the whole run.
 */
#include "server/edits/edit_session.hpp"

namespace server::edits {

std::string_view edit_reject_name(EditReject reason) {
    switch (reason) {
        case EditReject::Stale: return "Stale";
        case EditReject::Rate: return "Rate";
        case EditReject::Range: return "Range";
        case EditReject::Id: return "Id";
        case EditReject::NotLoaded: return "NotLoaded";
        case EditReject::Reach: return "Reach";
        case EditReject::Occupied: return "Occupied";
        case EditReject::NoSupport: return "NoSupport";
        case EditReject::Air: return "Air";
        case EditReject::Spectator: return "Spectator";
        case EditReject::Debris: return "Debris";
        case EditReject::PourSolid: return "PourSolid";
        case EditReject::ToolTarget: return "ToolTarget";
        case EditReject::ToolCap: return "ToolCap";
    }
    // Reached only by a value that matches none of the cases, such as one cast from a raw number.
    return "Unknown";
}

}  // namespace server::edits
