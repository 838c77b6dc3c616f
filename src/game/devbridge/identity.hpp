#pragma once
// Who a bridge endpoint is: its random identifiers, the build it runs, its run identity with the
// optional pairing id, and the endpoint file that tells outside tools how to reach it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json/value.hpp"
#include "platform/tcp.hpp"

namespace game::devbridge {

inline constexpr std::uint32_t API_VERSION = 1;
inline constexpr std::string_view PAIRING_ENV = "TZN_AGENT_BRIDGE_PAIRING_ID";
inline constexpr std::string_view ENDPOINT_FILE = "endpoint.json";

// SipHash-1-3 of the wall clock and the process id under a per-thread key from the system's
// random source; the key's first word moves on after every value. Fails only when the random
// source cannot seed a thread's key.
base::Result<std::uint64_t> random_u64();
// 32 lowercase hexadecimal digits from two values of random_u64.
base::Result<std::string> new_random_id();

// The build record: the executable's path, length and FNV-1a 64, the build time and the
// constant members. Computed once per process.
base::json::Value build_identity();
// The same record for a given executable; null "executable" when it cannot be read.
base::json::Value build_identity_of(const std::filesystem::path& executable);
// The record of the program a process runs, by its link in /proc (/proc/<pid>/exe): named by the
// path platform::program_file_of gives, its bytes read through the link, which opens the file the
// process runs even once an update or a rebuild has put another program at that path.
base::json::Value build_identity_of_process(const std::filesystem::path& exe_link);

struct BridgeIdentity {
    std::uint32_t api_version = API_VERSION;
    std::string run_id;
    std::uint64_t world_generation = 0;
    std::uint64_t started_unix_ms = 0;
    base::json::Value build;
    std::optional<std::string> pairing_id;
};

base::Result<BridgeIdentity> new_bridge_identity();
// The six members in their order, pairing_id null when absent.
base::json::Value identity_json(const BridgeIdentity& identity);

// The pairing id a server takes from TZN_AGENT_BRIDGE_PAIRING_ID: none when unset; exactly 32
// ASCII hexadecimal digits (either case, kept as given); anything else is refused.
base::Result<std::optional<std::string>> check_pairing_value(const std::optional<std::string>& value);
base::Result<std::optional<std::string>> check_pairing_identity();

struct EndpointRecord {
    platform::LoopbackAddr addr;
    std::string token;
    std::uint32_t pid = 0;
    std::string kind;
    const BridgeIdentity* bridge = nullptr;
};

// The pretty-printed text of the record, members in order, no final line feed.
std::string endpoint_record_text(const EndpointRecord& record);
// Written through the atomic write with durability, mode 0600.
base::Status write_endpoint_file(const std::filesystem::path& path, const EndpointRecord& record);

// Milliseconds since 1970 on the wall clock; 0 before it.
std::uint64_t unix_ms_now();

}  // namespace game::devbridge
