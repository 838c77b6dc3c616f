#pragma once
// Column-top requests: a client names up to 9 chunk columns it holds chunks of; they wait on its
// session until the answering pass sends their tops within the shared send budgets.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/json/value.hpp"
#include "engine/app.hpp"
#include "engine/world.hpp"
#include "game/protocol/wire.hpp"
#include "server/tops/tops_session.hpp"
#include "voxel_core/tops/tops.hpp"

namespace server::tops {

// The names of the systems this header's code adds.
inline constexpr std::string_view SEND_COLUMN_TOPS = "server::tops::send_column_tops";
inline constexpr std::string_view ON_TOPS_REQUEST = "server::tops::on_tops_request";

inline constexpr std::size_t MAX_REQUEST_COLUMNS = 9;
inline constexpr std::size_t MAX_QUEUED_COLUMNS = 18;

struct TopsStats {
    std::uint64_t requests = 0;  // requests accepted
    std::uint64_t ignored = 0;   // requested columns the client held no chunk of
    std::uint64_t dropped = 0;   // queued columns dropped unanswered
    std::uint64_t columns = 0;   // columns answered
    std::uint64_t bytes = 0;     // bytes of the answers
};

// Queues the columns of an accepted request that the client holds a chunk of.
void queue_tops_columns(TopsSession& session, const voxel_core::tops::KnownChunks& known,
                        std::span<const game::protocol::ColumnXZ> columns, TopsStats& stats);

// This update's TopsRequest messages. Needs ServerStats and TopsStats.
void on_tops_request(engine::World& world);

// Answers queued columns, sessions in turn from a rotating start, within the reply allowance,
// each client's send credit and GlobalChunkBucket. Needs the server World and TopsStats.
class SendColumnTops {
public:
    void operator()(engine::World& world);

private:
    std::uint64_t turn_ = 0;
};

// The "tops" section of the metrics report.
base::json::Value tops_metrics_section(const engine::World& world);

struct TopsPlugin {
    std::string_view name() const { return "server::tops::TopsPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace server::tops
