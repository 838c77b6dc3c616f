/*
 * Estimates video memory from texture sizes and light counts, and separately obtains a measured
 * figure for the process. The estimates are byte sums converted to MiB and rounded for the report.
 * The measurement prefers the allocator's number and otherwise runs nvidia-smi, then picks this
 * process's row out of its output. A failed measurement travels back as an error string, which
 * render_vram_json logs while it writes null.
 */
#include "client/frametime/vram.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <thread>

#include "base/utf8.hpp"
#include "client/frametime/json_out.hpp"
#include "engine/log.hpp"
#include "platform/child_process.hpp"
#include "platform/fd.hpp"
#include "platform/resources.hpp"

namespace client::frametime {

namespace {

constexpr double MIB = 1048576.0;

double mib(std::uint64_t bytes) { return static_cast<double>(bytes) / MIB; }

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

}  // namespace

// A directional light adds its cascades, at most 4, and a spot adds one layer. At least one layer
// and one cube are charged even when no light casts shadows, while an absent size makes its own
// term zero. With directional size 2048, one light of 3 cascades, one spot, point size 1024 and no
// point lights, this is 2048 * 2048 * 4 * 4 + 1024 * 1024 * 24 = 92274688 bytes, or 88 MiB.
std::uint64_t shadow_bytes(const VramInputs& in) {
    std::uint64_t layers = 0;
    for (const ShadowLight& d : in.directional)
        if (d.shadows) layers += std::min<std::uint32_t>(d.cascades, 4);
    for (const ShadowLight& s : in.spots)
        if (s.shadows) ++layers;
    std::uint64_t cubes = 0;
    for (const ShadowLight& p : in.points)
        if (p.shadows) ++cubes;
    const std::uint64_t d = in.directional_shadow_size.value_or(0), p = in.point_shadow_size.value_or(0);
    return d * d * std::max<std::uint64_t>(layers, 1) * 4 + p * p * std::max<std::uint64_t>(cubes, 1) * 24;
}

std::uint64_t envmap_bytes(std::uint32_t face) {
    // bit_ceil is undefined when its result does not fit the type, so huge faces leave before
    // reaching it.
    if (face >= (1u << 31)) return 0;
    const std::uint64_t p = face < 2 ? 1 : std::bit_ceil(face);
    std::uint64_t chain = 0;
    // Sums the squares of the sides down to 1. A face of 200 is rounded up to 256, the chain is
    // 87381, and the function returns 3145728 + 8388576 + 49152 = 11583456.
    for (std::uint64_t side = p; side > 0; side >>= 1) chain += side * side;
    return 48 * p * p + 96 * chain + 49152;
}

std::uint64_t cloud_bytes(const std::vector<ImageFigure>& images, std::uint64_t buffer_bytes) {
    std::uint64_t sum = buffer_bytes;
    // Each level halves the extents but never below 1, so a 64 x 64 x 1 image with 4-byte texels
    // and 3 levels adds 16384 + 4096 + 1024 = 21504 bytes. The bound of 32 keeps the shifts
    // defined on 32-bit extents, and the 64-bit first factor widens the whole product.
    for (const ImageFigure& im : images)
        for (std::uint32_t l = 0; l < im.mip_levels && l < 32; ++l)
            sum += std::uint64_t{im.texel_bytes} * std::max(im.width >> l, 1u) * std::max(im.height >> l, 1u) *
                   std::max(im.depth >> l, 1u);
    return sum;
}

std::expected<double, std::string> parse_nvidia_smi(std::string_view output, std::uint32_t pid) {
    // This string must outlive the loop, because the line and field views point into it.
    const std::string text = base::utf8_lossy(output);
    const std::string id = std::to_string(pid);
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t eol = rest.find('\n');
        std::string_view line = rest.substr(0, eol);
        rest = eol == std::string_view::npos ? std::string_view{} : rest.substr(eol + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        const std::size_t comma = line.find(',');
        if (comma == std::string_view::npos) continue;
        // The pid is compared as text and the first matching row decides the result, whether as a
        // value or as an error.
        if (trimmed(line.substr(0, comma)) != id) continue;
        const std::string_view used = trimmed(line.substr(comma + 1));
        double value = 0.0;
        const auto [end, ec] = std::from_chars(used.data(), used.data() + used.size(), value);
        // The whole field has to be a number: 512 is accepted, while 512 MiB or [N/A] is an error,
        // not a partial value.
        if (ec != std::errc() || end != used.data() + used.size())
            return std::unexpected(fmt::format("used_memory {} for pid {}", used, pid));
        return value;
    }
    return std::unexpected(fmt::format("pid {} not listed", pid));
}

std::expected<std::string, std::string> run_nvidia_smi(std::chrono::milliseconds limit) {
    const std::string args[] = {"--query-compute-apps=pid,used_memory", "--format=csv,noheader,nounits"};
    platform::SpawnOptions options;
    options.stdin_mode = platform::Stdio::Null;
    options.stdout_mode = platform::Stdio::Pipe;
    options.stderr_mode = platform::Stdio::Null;
    auto child = platform::ChildProcess::spawn(std::string(NVIDIA_SMI), args, options);
    if (!child) return std::unexpected(child.error().message);
    // One deadline covers both reading the output and waiting for the exit, so the two phases
    // together share the limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Dropping the handle kills and reaps the child.
    const auto timed_out = [&]() -> std::unexpected<std::string> {
        return std::unexpected(fmt::format("timed out after {} s", std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
    };
    std::string out;
    std::uint8_t buffer[4096];
    for (;;) {
        // The remainder is recomputed on every pass, so a child that trickles output cannot extend
        // the limit. Less than a millisecond left truncates to zero and counts as timed out.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return timed_out();
        auto readable = platform::wait_readable(child->stdout_fd(), left);
        if (!readable) return std::unexpected(readable.error().message);
        if (!*readable) return timed_out();
        auto n = platform::read_some(child->stdout_fd(), buffer);
        if (!n) return std::unexpected(n.error().message);
        if (*n == 0) break;
        // Past 1 MiB the bytes are still read but discarded. Stopping the reads instead could
        // leave the child blocked on a full pipe, and the end of its output would never come.
        if (out.size() < (std::size_t{1} << 20)) out.append(reinterpret_cast<const char*>(buffer), *n);
    }
    // Its output is complete; give it until the limit to end.
    for (;;) {
        auto status = child->try_wait();
        if (!status) return std::unexpected(status.error().message);
        // An empty status means the child is still running, so the loop sleeps briefly and polls
        // again.
        if (*status) {
            const platform::ExitStatus s = **status;
            if (s.kind == platform::ExitStatus::Kind::Signaled) return std::unexpected(fmt::format("killed by signal {}", s.code));
            if (s.code != 0) return std::unexpected(fmt::format("exit code: {}", s.code));
            return out;
        }
        if (std::chrono::steady_clock::now() >= deadline) return timed_out();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::expected<double, std::string> measured_vram_mb(const VramInputs& in) {
    if (!in.render_device) return std::unexpected(std::string("no render device"));
    // The allocator's figure avoids starting a process, which can block the caller until the limit
    // runs out.
    if (in.allocated_bytes) return round3(mib(*in.allocated_bytes));
    auto out = run_nvidia_smi();
    if (!out) return std::unexpected("no allocator report; nvidia-smi: " + out.error());
    auto used = parse_nvidia_smi(*out, platform::process_id());
    if (!used) return std::unexpected("no allocator report; nvidia-smi: " + used.error());
    return *used;
}

base::json::Value render_vram_json(const VramInputs& in) {
    base::json::Value vram = base::json::Value::object();
    const double shadows = round3(mib(shadow_bytes(in)));
    std::uint64_t env = 0;
    for (std::uint32_t face : in.envmap_faces) env += envmap_bytes(face);
    const double envmap = round3(mib(env));
    // Widened to 64 bits before squaring, so a large size does not wrap in 32-bit arithmetic.
    const std::uint64_t r = in.relief_size.value_or(0);
    const double relief = round3(mib(r * r * 4));
    vram.set("shadows", shadows);
    vram.set("envmap", envmap);
    vram.set("relief", relief);
    // Adds the rounded parts, so the total agrees with the three figures shown beside it.
    vram.set("total", round3(shadows + envmap + relief));
    base::json::Value out = base::json::Value::object();
    out.set("vram_mb", std::move(vram));
    const auto measured = measured_vram_mb(in);
    if (measured) {
        out.set("vram_measured_mb", *measured);
    } else {
        engine::log::warn("frametime", "render.vram_measured_mb null: {}", measured.error());
        out.set("vram_measured_mb", nullptr);
    }
    return out;
}

base::json::Value cloud_vram_mb(const VramInputs& in) {
    // With no image list the result is 0.0, and the buffer bytes are not counted either.
    if (!in.cloud_images) return 0.0;
    return round3(mib(cloud_bytes(*in.cloud_images, in.cloud_buffer_bytes)));
}

}  // namespace client::frametime
