/*
 * Makes the random ids, the build record and the run identity of a bridge endpoint, and writes the
 * file that publishes them. new_bridge_identity joins a random run id, the wall clock and the
 * build record; identity_json turns the result into JSON, which endpoint_record_text nests under
 * "bridge" and write_endpoint_file puts on disk. Random values come from state held per thread, so
 * they need no lock, while the build record is one value for the process, filled on first use. The
 * pairing id is checked apart from this, and the caller has to store it in the identity.
 */
#include "game/devbridge/identity.hpp"

#include <array>
#include <chrono>
#include <fstream>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "base/hash.hpp"
#include "base/json/writer.hpp"
#include "platform/atomic_write.hpp"
#include "platform/env.hpp"
#include "platform/paths.hpp"
#include "platform/process_list.hpp"
#include "platform/random.hpp"

#ifndef TZN_BUILT_UNIX
// Stands in when the build defines no TZN_BUILT_UNIX. The macro has to be text, because
// identity_record builds a std::string from it.
#define TZN_BUILT_UNIX "0000000000"
#endif

namespace game::devbridge {

namespace {

// The executable is hashed in pieces of this size, so memory use does not grow with the file.
constexpr std::size_t READ_CHUNK = 32768;

// `seeded` turns true only after both key words are filled, so a thread whose seeding failed tries
// again on its next call.
struct ThreadKey {
    base::SipKey key;
    bool seeded = false;
};

}  // namespace

base::Result<std::uint64_t> random_u64() {
    thread_local ThreadKey state;
    if (!state.seeded) {
        std::array<std::uint8_t, 16> seed{};
        if (auto ok = platform::random_bytes(seed); !ok) return std::unexpected(ok.error());
        // Little endian: seed[0] lands in bits 0 to 7 of k0, seed[7] in bits 56 to 63, and seed[8]
        // begins k1 the same way.
        for (std::size_t i = 0; i < 8; ++i) {
            state.key.k0 |= std::uint64_t{seed[i]} << (8 * i);
            state.key.k1 |= std::uint64_t{seed[8 + i]} << (8 * i);
        }
        state.seeded = true;
    }
    // The copy is taken before the step, so this value hashes under the old key and the next one
    // under a new key. Two calls within one clock tick hash the same message, and only the changed
    // key keeps their values apart.
    const base::SipKey key = state.key;
    ++state.key.k0;

    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    // A 128-bit count whose high half is 0 until the year 2554.
    const std::uint64_t low = ns > 0 ? static_cast<std::uint64_t>(ns) : 0;
    // Bytes 0 to 7 hold the low half of the time, 8 to 15 stay zero as its high half, and 16 to 19
    // hold the process id, all little endian.
    std::array<std::uint8_t, 20> message{};
    for (std::size_t i = 0; i < 8; ++i) message[i] = static_cast<std::uint8_t>(low >> (8 * i));
    const auto pid = static_cast<std::uint32_t>(platform::current_pid());
    for (std::size_t i = 0; i < 4; ++i) message[16 + i] = static_cast<std::uint8_t>(pid >> (8 * i));
    return base::siphash13(key, message);
}

base::Result<std::string> new_random_id() {
    auto a = random_u64();
    if (!a) return std::unexpected(a.error());
    auto b = random_u64();
    if (!b) return std::unexpected(b.error());
    // The zero padding keeps the length at 32: a value of 0x2a is written as fourteen zeros and
    // "2a". Without it the digits of the two halves could not be told apart.
    return fmt::format("{:016x}{:016x}", *a, *b);
}

namespace {

// `executable` is only written down as the path, while `contents` is the file that gets opened and
// hashed; they differ for a running process. If the open fails, `exe` keeps its initial null.
base::json::Value identity_record(const std::filesystem::path& executable, const std::filesystem::path& contents) {
    base::json::Value exe;
    std::ifstream in(contents, std::ios::binary);
    if (in) {
        std::vector<char> buffer(READ_CHUNK);
        std::uint64_t hash = base::FNV1A64_OFFSET;
        std::uint64_t bytes = 0;
        // A short last read fails the stream but still delivers bytes, which the gcount test lets
        // through; the next read delivers none and ends the loop. A file of 40000 bytes is hashed
        // as 32768 and then 7232.
        while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
            const auto n = static_cast<std::size_t>(in.gcount());
            hash = base::fnv1a64(std::string_view(buffer.data(), n), hash);
            bytes += n;
        }
        // The loop ends on a read error as well as at the end of the file. Only bad() tells them
        // apart, and it keeps the hash of a partly read file out of the record.
        if (in.bad()) {
            exe = nullptr;
        } else {
            exe = base::json::Value::object();
            exe.set("bytes", bytes);
            exe.set("fnv1a64", fmt::format("{:016x}", hash));
            exe.set("path", executable.string());
        }
    }
    base::json::Value record = base::json::Value::object();
    record.set("built_unix", std::string(TZN_BUILT_UNIX));
    record.set("comparison_reuse", false);
    record.set("executable", std::move(exe));
    record.set("runtime_assets", "untracked");
    record.set("source_dirty", "unknown");
    record.set("source_fingerprint_fnv1a64", "unknown");
    record.set("source_head", "unknown");
    return record;
}

}  // namespace

// Path and contents are one file here, so the hash is of whatever the path names at the time of
// the call.
base::json::Value build_identity_of(const std::filesystem::path& executable) { return identity_record(executable, executable); }

base::json::Value build_identity_of_process(const std::filesystem::path& exe_link) {
    // Without a path to name, "executable" is null like an unreadable file's.
    auto exe = platform::program_file_of(exe_link);
    return identity_record(exe ? *exe : std::filesystem::path(), exe ? exe_link : std::filesystem::path());
}

// Threads that arrive during the first call wait for it, then each takes its own copy. A failed
// read is kept too: a null "executable" stays for the life of the process.
base::json::Value build_identity() {
    static std::once_flag once;
    static base::json::Value record;
    std::call_once(once, [] { record = build_identity_of_process("/proc/self/exe"); });
    return record;
}

std::uint64_t unix_ms_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    // A clock set before 1970 gives a negative count, which the cast alone would turn into a huge
    // number.
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

// Fails only when the run id cannot be made. The world generation stays 0 and the pairing id stays
// empty.
base::Result<BridgeIdentity> new_bridge_identity() {
    BridgeIdentity id;
    auto run = new_random_id();
    if (!run) return std::unexpected(run.error());
    id.run_id = std::move(*run);
    id.started_unix_ms = unix_ms_now();
    id.build = build_identity();
    return id;
}

base::json::Value identity_json(const BridgeIdentity& identity) {
    base::json::Value v = base::json::Value::object();
    v.set("api_version", identity.api_version);
    v.set("run_id", identity.run_id);
    v.set("world_generation", identity.world_generation);
    v.set("started_unix_ms", identity.started_unix_ms);
    v.set("build", identity.build);
    v.set("pairing_id", identity.pairing_id ? base::json::Value(*identity.pairing_id) : base::json::Value());
    return v;
}

// A variable that is set but empty is refused, unlike an unset one, because its size is not 32.
base::Result<std::optional<std::string>> check_pairing_value(const std::optional<std::string>& value) {
    if (!value) return std::optional<std::string>{};
    bool ok = value->size() == 32;
    for (char c : *value) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        ok = ok && hex;
    }
    if (!ok) return base::fail(base::ErrorKind::InvalidArgument, "invalid development pairing identity");
    return value;
}

base::Result<std::optional<std::string>> check_pairing_identity() {
    return check_pairing_value(platform::get_env(PAIRING_ENV));
}

std::string endpoint_record_text(const EndpointRecord& record) {
    base::json::Value v = base::json::Value::object();
    v.set("addr", record.addr.to_string());
    v.set("token", record.token);
    v.set("pid", record.pid);
    v.set("kind", record.kind);
    // `bridge` is only borrowed, so the identity has to outlive this call; a null pointer writes a
    // null member.
    v.set("bridge", record.bridge ? identity_json(*record.bridge) : base::json::Value());
    base::json::Style style;
    style.trailing_newline = false;
    return base::json::to_json_text(v, style);
}

// The text holds the token as it is, so mode 0600 keeps the file readable by its owner alone.
base::Status write_endpoint_file(const std::filesystem::path& path, const EndpointRecord& record) {
    return platform::atomic_write(path, endpoint_record_text(record), platform::Durability::Durable, 0600);
}

}  // namespace game::devbridge
