// The capture queue's reader of state.json: any bytes within the size limit; a ticket is only
// ever admitted when the text really holds one naming this client, fresh and with a live owner.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json/reader.hpp"
#include "client/agent_bridge/queue.hpp"

namespace {

bool even_pid_runs(std::int64_t pid) { return pid > 0 && pid % 2 == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > client::agent_bridge::queue::MAX_STATE_BYTES) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const client::agent_bridge::queue::Expected expected{"r", 7, 1000.0};
    const auto admitted = client::agent_bridge::queue::check_queue_state(text, "k", expected, even_pid_runs);
    if (!admitted) return 0;
    const auto doc = base::json::parse(text);
    if (!doc) std::abort();
    const auto* ticket = doc->at_pointer("/tickets/k");
    const auto* run = ticket ? ticket->find("bridge_run_id") : nullptr;
    const auto* hb = ticket ? ticket->find("hb") : nullptr;
    if (!run || !run->as_string() || *run->as_string() != "r") std::abort();
    if (!hb || !hb->as_f64() || *hb->as_f64() > 1000.0 || *hb->as_f64() <= 995.0) std::abort();
    return 0;
}
