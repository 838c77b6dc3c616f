#pragma once
// The update report, a test hook: with --update-report the client appends one JSON object a line
// to the file for its start, every update state, download progress and its exit, so a run of the
// whole update road, the restart into the new release included, can be judged from outside.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.hpp"
#include "client/frontend/update_types.hpp"
#include "engine/world.hpp"
#include "platform/fd.hpp"

namespace client::frontend {

// Resource, present while the report file is open.
struct UpdateReport {
    std::optional<UpdateState> pending;  // a change seen in one frame, written in the next
    platform::UniqueFd file;
    base::json::Value base;
    bool progress_written = false;
    std::uint8_t last_pct = 0;
    bool was_downloading = false;
};

struct ReportBase {
    std::optional<std::string> version;  // installed
    std::optional<std::filesystem::path> install_root;
    std::optional<std::filesystem::path> data_dir;
    std::optional<std::filesystem::path> settings;
    std::size_t worlds = 0;
};
base::json::Value report_base_fields(const ReportBase& base);
// One line: the base fields, then t_ms, pid, event, state, card, the offer and the percentage,
// keys in ascending order, compact, with a line feed.
std::string report_line(const base::json::Value& base, std::string_view event, const UpdateState* state,
                        std::string_view card, std::optional<std::uint8_t> pct);
void write_report_line(UpdateReport& report, std::string_view event, const UpdateState* state, std::string_view card,
                       std::optional<std::uint8_t> pct);

void start_update_report(engine::World& w);

class ReportStateChanges {
public:
    void operator()(engine::World& w);
};

class ReportExit {
public:
    void operator()(engine::World& w);

private:
    bool written_ = false;
};

}  // namespace client::frontend
