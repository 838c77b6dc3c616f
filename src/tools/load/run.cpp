/*
 * Starts a server program as a child process, drives a crowd of clients against it through a fixed
 * series of phases, and gathers the results in one summary. Control goes from run_load through the
 * phase methods of Run; during a phase one loop updates the bots, reads the server's pipes and
 * asks whether the phase is done. The server's figures come by two ways: log lines, stamped on
 * arrival and placed in the phases, and a JSON report read after the server has exited. The first
 * failure ends the run and the server with it. The functions that turn the summary into text or
 * JSON need only the summary.
 */
#include "tools/load/run.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fmt/format.h>
#include <functional>
#include <memory>
#include <numbers>
#include <optional>
#include <thread>
#include <variant>

#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "game/protocol/chat.hpp"
#include "game/protocol/far_fires.hpp"
#include "game/protocol/fx.hpp"
#include "game/protocol/lod.hpp"
#include "game/protocol/messages.hpp"
#include "game/protocol/players.hpp"
#include "game/protocol/weather.hpp"
#include "game/protocol/world_msg.hpp"
#include "game/testing/test_client.hpp"
#include "platform/atomic_write.hpp"
#include "platform/child_process.hpp"
#include "platform/fd.hpp"
#include "platform/paths.hpp"
#include "voxel_core/blocks.hpp"

namespace tools::load {
namespace {

using Clock = std::chrono::steady_clock;
using game::testing::Inbox;
namespace wm = game::protocol::world_msg;

// The server times no tick in its first 10 s (its runner's warm-up); the crowd joins after it,
// so that the joins are in the figures.
constexpr auto SERVER_WARMUP = std::chrono::milliseconds(10'500);
// 64 of these make a second (64 x 15,625 us = 1,000,000 us). A limit counted in rounds, such as
// the one on repeated acknowledgements, changes its length in time with this value.
constexpr auto ROUND = std::chrono::microseconds(15'625);  // one server tick
// Views count as loaded once no client has received a chunk frame for this long.
constexpr auto VIEWS_QUIET = std::chrono::seconds(1);
// Metres over the ground: only x and z are compared, so a fall or a step up does not count as
// walking.
constexpr double WALKED_M = 0.5;
constexpr std::size_t SPANS_SHOWN = 6;
constexpr auto LEAVE_TAIL = std::chrono::seconds(1);
// Inputs sent but not yet applied, at most: the server keeps a short queue per player.
constexpr std::uint32_t IN_FLIGHT = 4;

base::Error failure(std::string message) { return base::Error{base::ErrorKind::Internal, std::move(message)}; }

double seconds_between(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// The server program with piped streams; its standard error is kept line by line with the time
// each line arrived, which is how the tool places the server's stall lines in its phases.
class ServerChild {
public:
    static base::Result<ServerChild> start(const LoadOptions& o, const std::filesystem::path& report) {
        platform::SpawnOptions so;
        so.stdin_mode = platform::Stdio::Pipe;
        so.stdout_mode = platform::Stdio::Pipe;
        so.stderr_mode = platform::Stdio::Pipe;
        // The paths are the user's: one that starts with two dashes is kept joined to its option.
        std::vector<std::string> args;
        game::cli::append_option(args, "world", o.world.string());
        // Port 0 lets the system pick a free port, so the real address is known only from the
        // listening line that start_up reads. The stop relies on --stop-on-eof: stop() closes the
        // piped standard input and waits.
        args.insert(args.end(), {"--bind", "127.0.0.1:0", "--worldgen", std::string(game::cli::worldgen_name(o.worldgen)),
                                 "--status", "off", "--stop-on-eof"});
        game::cli::append_option(args, "metrics-out", report.string());
        auto child = platform::ChildProcess::spawn(o.server, args, so);
        if (!child) return std::unexpected(failure("cannot start " + o.server.string() + ": " + child.error().message));
        return ServerChild(std::move(*child));
    }

    // The time is when pump read the line, not when the server wrote it, so it is late by up to
    // the gap between two pumps.
    struct Line {
        Clock::time_point at;
        std::string text;
    };

    // Has to be called often while the server runs: a pipe holds a limited amount, and a server
    // that writes to a full one blocks and stops ticking. Standard output stays one growing text,
    // which start_up searches; standard error is cut into lines.
    void pump() {
        read_into(child_.stdout_fd(), out_, nullptr);
        read_into(child_.stderr_fd(), err_partial_, &err_lines_);
    }
    const std::string& out() const { return out_; }
    const std::vector<Line>& err_lines() const { return err_lines_; }
    // Counts lines, not occurrences, and leaves out a last line whose newline has not come yet.
    std::size_t count_err(std::string_view text) const {
        std::size_t n = 0;
        for (const Line& l : err_lines_) n += l.text.find(text) != std::string::npos;
        return n;
    }
    // The unfinished line is added at the end, as it may hold the last words of a server that
    // died. With 50 lines and the default of 20 the loop starts at 30; with fewer than 20 it
    // starts at 0, and the test keeps the unsigned subtraction from wrapping round.
    std::string err_tail(std::size_t lines = 20) const {
        std::string s;
        for (std::size_t i = err_lines_.size() > lines ? err_lines_.size() - lines : 0; i < err_lines_.size(); ++i)
            s += err_lines_[i].text + "\n";
        return s + err_partial_;
    }
    // Polls without blocking. The call that sees the end stores the status in exit_, which
    // how_ended, finish and the destructor go by. A poll that fails also counts as not running but
    // leaves exit_ empty, and how_ended then adds nothing to the message.
    bool running() {
        auto s = child_.try_wait();
        if (s && *s) exit_ = **s;
        return s && !*s;
    }
    // How the server ended, for the messages that say it did: an exit code and a signal that
    // share a number are not the same failure.
    std::string how_ended() const {
        if (!exit_) return "";
        return exit_->kind == platform::ExitStatus::Kind::Signaled ? fmt::format(" on signal {}", exit_->code)
                                                                  : fmt::format(" with exit code {}", exit_->code);
    }
    void close_stdin() { child_.close_stdin(); }
    // Waits for the exit until `until`, then kills the server.
    std::optional<platform::ExitStatus> finish(Clock::time_point until) {
        while (!exit_ && running()) {
            // The pipes are read during the wait too, or a server with much to say while it shuts
            // down could block and never exit.
            pump();
            // Out of time: the kill is followed by a wait so that the dead process is collected,
            // and the empty result tells stop() that there was no orderly end.
            if (Clock::now() >= until) {
                (void)child_.kill();
                (void)child_.wait();
                return std::nullopt;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Output written just before the exit can still be in the pipes, so they are read once
        // more.
        pump();
        return exit_;
    }
    // When a phase fails, run_load returns early and drops the Run; this then ends the server
    // instead of leaving it behind. With exit_ set the process has already been collected and its
    // number may belong to another, so nothing is killed.
    ~ServerChild() {
        if (!exit_ && child_.pid() > 0 && running()) {
            (void)child_.kill();
            (void)child_.wait();
        }
    }
    // Needed because a declared destructor suppresses the implicit move, and the object is moved
    // out of start() and into Run.
    ServerChild(ServerChild&&) = default;

private:
    explicit ServerChild(platform::ChildProcess c) : child_(std::move(c)) {}

    // Takes what is waiting now and does not wait for more: a read is made only after a
    // zero-length wait reports data. End of stream and errors just end the loop, since the exit of
    // the server is noticed by running().
    static void read_into(int fd, std::string& into, std::vector<Line>* lines) {
        if (fd < 0) return;
        for (;;) {
            auto ready = platform::wait_readable(fd, std::chrono::milliseconds(0));
            if (!ready || !*ready) break;
            std::uint8_t buf[8192];
            auto n = platform::read_some(fd, buf);
            if (!n || *n == 0) break;
            into.append(reinterpret_cast<const char*>(buf), *n);
        }
        if (lines == nullptr) return;
        const auto now = Clock::now();
        std::size_t start = 0;
        // Only whole lines are taken and the rest stays for the next call: "ab\ncd" gives the line
        // "ab" and leaves "cd". Lines cut in the same call share one time.
        for (std::size_t end; (end = into.find('\n', start)) != std::string::npos; start = end + 1)
            lines->push_back({now, into.substr(start, end - start)});
        into.erase(0, start);
    }

    platform::ChildProcess child_;
    std::string out_;
    std::string err_partial_;
    std::vector<Line> err_lines_;
    std::optional<platform::ExitStatus> exit_;
};

// One player as the game runs one: greeted, it sends its name and view, acknowledges its chunk
// frames, walks on inputs numbered from 1 and edits next to itself. What it receives is counted
// and dropped, so a long run holds no growing inbox.
class Bot {
public:
    Bot(std::uint32_t index, std::uint8_t radius) : index_(index), radius_(radius) {}

    // Each client from an address of its own on the loopback network, as a crowd of machines
    // would come: the server lets one address hold only a few handshakes at a time.
    base::Status connect(const game::net::SocketAddr& server) {
        // The index plus 2 is split over the last two bytes: index 0 gives 0 and 2, index 254
        // gives 1 and 0. Starting at 2 keeps the clients off the server's own address, which ends
        // in 0 and 1. Port 0 takes any free port.
        const auto local = game::net::SocketAddr::v4(127, 0, static_cast<std::uint8_t>((index_ + 2) >> 8),
                                                     static_cast<std::uint8_t>((index_ + 2) & 0xff), 0);
        return client_.connect(server, 0x10ad'0000u + index_, local);
    }

    // Runs once a round. The client is updated before drain so that the acknowledgement below
    // covers what came in this round. After leave() the client is still updated, so the exit
    // request can be carried out, but nothing more is sent from here.
    void update() {
        client_.update();
        drain();
        if (gone_ || client_.state() != game::replication::ClientState::Connected) return;
        if (welcome_ && !introduced_) {
            client_.send(game::protocol::players::PlayerName{"Load" + std::to_string(index_ + 1)});
            client_.send(game::protocol::ClientSettings{radius_, false, 0});
            introduced_ = true;
        }
        // New frames are acknowledged in the same round; otherwise the same totals are repeated
        // after 20 quiet rounds, about 0.3 s (20 x 15.625 ms). The counter stands last in the
        // condition, so it rises only in rounds with nothing new.
        if (introduced_ && (frames_ != acked_ || lods_ != lods_acked_ || ++since_ack_ >= 20)) {
            acked_ = frames_;
            lods_acked_ = lods_;
            since_ack_ = 0;
            client_.send(game::protocol::ChunkAck{static_cast<std::uint32_t>(acked_), static_cast<std::uint32_t>(lods_acked_)});
        }
    }

    // One walking input this tick, unless too many wait to be applied (then the newest four again).
    void walk(float yaw) {
        // Before the player's state has arrived the applied number counts as 0. After four inputs
        // 4 - 0 reaches IN_FLIGHT, so the same four are repeated until the server reports
        // progress.
        const std::uint32_t applied = own() ? own()->last_input : 0;
        if (seq_ - applied >= IN_FLIGHT) {
            resend();
            return;
        }
        game::protocol::PlayerInput in;
        in.forward = 1;
        in.yaw = yaw;
        in.seq = ++seq_;
        newest_.push_back(in);
        // A batch carries the last four inputs, so one lost on the way comes again with the next
        // three. Four is also IN_FLIGHT, which means that each input not yet applied is still held
        // here for resend(); raising that limit alone would break this.
        if (newest_.size() > 4) newest_.erase(newest_.begin());
        client_.send(game::protocol::InputBatch{newest_});
    }
    void resend() {
        if (!newest_.empty()) client_.send(game::protocol::InputBatch{newest_});
    }
    // False while the player's state is missing, so such a bot holds up the last wait of the walk.
    bool inputs_applied() const { return own() && own()->last_input == seq_; }

    // Places a block beside the player, or takes it away again on the next edit.
    void edit() {
        const auto* s = own();
        // Without a state there is no position to build beside. Nothing is sent and edits_sent_
        // stays as it was, so Run::edit simply tries again in the next round.
        if (s == nullptr) return;
        // Rounded down, not cut toward zero: a player at x = -0.5 stands in block -1 and the
        // target is block 0, where a cast would give 0 and then 1.
        const voxel_core::BlockPos beside{static_cast<std::int32_t>(std::floor(s->pos.x)) + 1,
                                          static_cast<std::int32_t>(std::floor(s->pos.y)),
                                          static_cast<std::int32_t>(std::floor(s->pos.z))};
        // Chosen before edits_sent_ goes up below: the first request finds 0, places bricks and
        // carries number 1; the second finds 1, sends kind 0 and carries number 2.
        const std::uint16_t kind = edits_sent_ % 2 == 0 ? voxel_core::blocks::BRICKS : std::uint16_t{0};
        client_.send(game::protocol::EditRequest{++edits_sent_, beside, game::protocol::edit::Set{kind}});
    }
    std::uint32_t edits_sent() const { return edits_sent_; }
    // Compares numbers, so one answer can settle several edits. Whether an edit was accepted or
    // rejected is not known here; those counts come from the server's report.
    bool edits_decided() const { return edit_ack_ >= edits_sent_; }

    void leave() {
        client_.request_exit();
        gone_ = true;
    }

    bool joined() const { return welcome_.has_value(); }
    std::uint64_t frames() const { return frames_; }
    Clock::time_point last_frame() const { return last_frame_; }
    bool disconnected() const { return client_.state() == game::replication::ClientState::Disconnected; }

    // Finds the bot's own player by the id in the welcome; null before the welcome and while no
    // such entity has arrived. The pointer leads into the client's world, so use it at once and do
    // not keep it across an update().
    const game::protocol::PlayerState* own() const {
        if (!welcome_) return nullptr;
        const game::protocol::PlayerState* found = nullptr;
        // The query is made on a mutable world, although this function only reads, hence the cast.
        const_cast<game::testing::TestClient&>(client_).world()
            .query<const game::protocol::PlayerId, const game::protocol::PlayerState>()
            .each([&](const game::protocol::PlayerId& pid, const game::protocol::PlayerState& s) {
                if (pid.value == welcome_->player_id) found = &s;
            });
        return found;
    }

private:
    template <typename T>
    void drop() {
        // A message type with no inbox in this world is passed over.
        if (auto* inbox = client_.world().get_resource_mut<Inbox<T>>()) inbox->items.clear();
    }

    void drain() {
        auto& world_msgs = client_.world().resource_mut<Inbox<wm::WorldMsg>>().items;
        for (const auto& m : world_msgs) {
            if (const auto* w = std::get_if<wm::Welcome>(&m.msg)) {
                // Only the first welcome is kept, as own() looks the player up by its id for the
                // rest of the run.
                if (!welcome_) welcome_ = *w;
            } else if (std::holds_alternative<wm::Chunk>(m.msg)) {
                // The contents are not looked at. The count goes back to the server in ChunkAck,
                // and the time lets load_views see when the frames have stopped.
                ++frames_;
                last_frame_ = Clock::now();
            } else if (const auto* e = std::get_if<wm::FluidEnd>(&m.msg)) {
                // The highest number is kept, so an older answer that arrives late cannot take the
                // mark back.
                edit_ack_ = std::max(edit_ack_, e->value);
            }
        }
        world_msgs.clear();
        auto& lods = client_.world().resource_mut<Inbox<game::protocol::lod::LodMsg>>().items;
        // Counted apart from the chunk frames, because ChunkAck carries both totals.
        lods_ += lods.size();
        lods.clear();
        // These types are not used, only emptied. A further message type that gets an inbox needs
        // a line here, or it piles up for the whole run.
        drop<game::protocol::chat::ChatMsg>();
        drop<game::protocol::AdminStatus>();
        drop<game::protocol::fx::FxBatch>();
        drop<game::protocol::players::PlayerList>();
        drop<game::protocol::players::PlayerPings>();
        drop<game::protocol::far_fires::FarFires>();
        drop<game::protocol::weather::WeatherMsg>();
        drop<game::protocol::weather::Strike>();
    }

    game::testing::TestClient client_;
    std::uint32_t index_;
    std::uint8_t radius_;
    std::optional<wm::Welcome> welcome_;
    bool introduced_ = false;
    bool gone_ = false;
    std::uint64_t frames_ = 0;
    std::uint64_t acked_ = 0;
    std::uint64_t lods_ = 0;
    std::uint64_t lods_acked_ = 0;
    int since_ack_ = 0;
    Clock::time_point last_frame_ = Clock::now();
    std::uint32_t seq_ = 0;
    std::vector<game::protocol::PlayerInput> newest_;
    std::uint32_t edits_sent_ = 0;
    std::uint32_t edit_ack_ = 0;
};

// Owns the server, the bots and the summary, and has a method for each phase. A phase is opened
// with begin, driven by rounds and closed with end, and its times count from started_. The methods
// build on each other and have to be called in the order run_load uses.
class Run {
public:
    Run(const LoadOptions& o, ServerChild server) : o_(o), server_(std::move(server)) {}

    base::Status start_up() {
        constexpr std::string_view MARK = "listening on ";
        constexpr std::string_view LINE_MARK = "\nlistening on ";
        const auto until = Clock::now() + limit();
        for (;;) {
            server_.pump();
            const std::string& out = server_.out();
            // The words count only at the start of a line, either the first of the output or one
            // after a newline, so the same words inside another message are not taken for the
            // address.
            const std::size_t at = out.starts_with(MARK) ? 0 : out.find(LINE_MARK);
            if (at != std::string::npos) {
                const std::size_t from = at + (at == 0 ? 0 : 1) + MARK.size();
                const std::size_t end = out.find('\n', from);
                // Without its newline the line may have been read halfway through the address, so
                // it waits for the next pump.
                if (end != std::string::npos) {
                    auto addr = game::net::parse_socket_addr(out.substr(from, end - from));
                    if (!addr) return std::unexpected(failure("the server's address does not read: " + addr.error().message));
                    addr_ = *addr;
                    // Zero for the phase times, for the wait in warm_up and for the placing of
                    // stalled ticks.
                    started_ = Clock::now();
                    return {};
                }
            }
            if (!server_.running()) return std::unexpected(failure("the server ended at start-up" + server_.how_ended() + ":\n" + server_.err_tail()));
            if (Clock::now() >= until) return std::unexpected(failure("the server did not start listening in time"));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    base::Status warm_up() {
        progress("waiting out the server's warm-up");
        const auto until = started_ + SERVER_WARMUP;
        // No phase is opened for this wait, so the first one, the join, begins at about 10.5 s in
        // the summary.
        while (Clock::now() < until) {
            server_.pump();
            if (!server_.running()) return std::unexpected(failure("the server ended" + server_.how_ended() + ":\n" + server_.err_tail()));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return {};
    }

    base::Status join() {
        begin("join");
        for (std::uint32_t i = 0; i < o_.clients; ++i) {
            bots_.push_back(std::make_unique<Bot>(i, o_.radius));
            if (auto ok = bots_.back()->connect(addr_); !ok)
                return std::unexpected(failure("client " + std::to_string(i + 1) + " cannot connect: " + ok.error().message));
        }
        auto ok = rounds("every client joined", [&] {
            summary_.joined = static_cast<std::uint32_t>(std::ranges::count_if(bots_, [](const auto& b) { return b->joined(); }));
            // Both sides have to agree: each client holds its welcome, and the server has logged a
            // line for each. The searched words must match the server's log text; if that changes,
            // the phase runs into its time limit.
            return summary_.joined == o_.clients && server_.count_err(" joined as player ") >= o_.clients;
        });
        end();
        return ok;
    }

    base::Status load_views() {
        begin("views");
        auto ok = rounds("every view loaded", [&] {
            const auto now = Clock::now();
            // Loaded is judged by quiet: each client has at least one frame and none in the last
            // second. The phase's length therefore includes that second, and a single client still
            // receiving keeps the phase open for all.
            for (const auto& b : bots_)
                if (b->frames() == 0 || now - b->last_frame() < VIEWS_QUIET) return false;
            return true;
        });
        end();
        // Starts from a real client, because a minimum started at 0 would stay 0.
        summary_.frames_min = bots_.empty() ? 0 : bots_.front()->frames();
        for (const auto& b : bots_) {
            summary_.frames_min = std::min(summary_.frames_min, b->frames());
            summary_.frames_max = std::max(summary_.frames_max, b->frames());
        }
        return ok;
    }

    // Only the clock ends this phase; the bots go on receiving and acknowledging through rounds.
    // The callback runs once a round, before the clock is looked at, so also in the last round.
    base::Status hold(std::string name, double secs, const std::function<void()>& each = [] {}) {
        begin(std::move(name));
        const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(secs));
        auto ok = rounds("the phase's end", [&] {
            each();
            return Clock::now() >= until;
        }, until);
        end();
        return ok;
    }

    // Every client walks its own way for the phase's time, and on until the server has moved it
    // half a metre (a slow server applies fewer inputs in the same time), then until the
    // server has applied every input it sent.
    base::Status walk() {
        // Taken before the first input: the distance is the straight line from here, not the
        // length of the path walked.
        std::vector<game::protocol::Vec3> from;
        for (const auto& b : bots_) from.push_back(b->own() ? b->own()->pos : game::protocol::Vec3{});
        // Each walks its own way out of the spawn, so the crowd spreads instead of pushing.
        const auto yaw = [&](std::size_t i) {
            // The full circle is shared out evenly: of 8 clients, the one at index 2 heads for 2 x
            // pi x 2 / 8 = pi / 2.
            return static_cast<float>(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(bots_.size()));
        };
        const auto moved = [&](std::size_t i) {
            const auto* s = bots_[i]->own();
            return s != nullptr && std::hypot(s->pos.x - from[i].x, s->pos.z - from[i].z) >= WALKED_M;
        };
        begin("walk");
        const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o_.walk_s));
        auto ok = rounds("every client walked half a metre", [&] {
            const bool timed = Clock::now() >= until;
            bool all = true;
            for (std::size_t i = 0; i < bots_.size(); ++i) {
                // Until the time is up nobody is skipped, so the phase cannot end early. After it,
                // a client that has moved far enough stops sending, and the others walk on until
                // they have or the limit is reached.
                if (timed && moved(i)) continue;
                bots_[i]->walk(yaw(i));
                all = false;
            }
            return all;
        }, until);
        if (ok) {
            ok = rounds("every walking input applied", [&] {
                bool all = true;
                for (const auto& b : bots_) {
                    // Inputs may be lost or still queued, so the newest ones are sent again each
                    // round until the server reports the last number as applied.
                    if (!b->inputs_applied()) b->resend();
                    all = all && b->inputs_applied();
                }
                return all;
            });
        }
        end();
        // The field is an optional that stays empty when there is no walk, so it needs a value
        // before the sum. Each client that moved far enough adds 1.
        summary_.walked = 0;
        for (std::size_t i = 0; i < bots_.size(); ++i) *summary_.walked += moved(i);
        return ok;
    }

    base::Status edit() {
        begin("edit");
        auto ok = rounds("every edit decided", [&] {
            bool all = true;
            for (const auto& b : bots_) {
                // One edit a client and round, without waiting for the answer to the one before:
                // 100 edits take at least 100 rounds, about 1.6 s.
                if (b->edits_sent() < o_.edits) b->edit();
                all = all && b->edits_sent() == o_.edits && b->edits_decided();
            }
            return all;
        });
        end();
        return ok;
    }

    base::Status leave() {
        begin("leave");
        // Taken before any client leaves, so that only lines logged from here on count as
        // departures of this phase.
        const std::size_t before = server_.count_err(" disconnected: ");
        std::size_t next = 0;
        if (o_.leave == Leave::Together) {
            for (auto& b : bots_) b->leave();
            next = bots_.size();
        }
        auto ok = rounds("every client gone from the server", [&] {
            // With Together, next already stands at the end and this does nothing. With Spread one
            // client goes each round, so 64 clients take about a second.
            if (next < bots_.size()) bots_[next++]->leave();
            summary_.left = static_cast<std::uint32_t>(server_.count_err(" disconnected: ") - before);
            return summary_.left >= bots_.size();
        });
        if (!ok) return ok;
        // The phase goes on for a second: what the departures released is spread over the ticks
        // after them, and those ticks belong to the leave.
        const auto after = Clock::now() + LEAVE_TAIL;
        ok = rounds("the ticks after the departures", [&] { return Clock::now() >= after; });
        end();
        return ok;
    }

    // Closes the server's input, as a host does, and reads the report it writes at its stop.
    base::Status stop(const std::filesystem::path& report) {
        server_.close_stdin();
        const auto status = server_.finish(Clock::now() + limit());
        if (!status) return std::unexpected(failure("the server did not stop in time"));
        // A server that fails on its way down fails the run, even when the phases before it
        // passed.
        if (!status->success())
            return std::unexpected(failure("the server ended" + server_.how_ended() + ":\n" + server_.err_tail()));
        auto doc = base::json::read_json_file(report);
        if (!doc) return std::unexpected(failure("the server's metrics report does not read: " + doc.error().message));
        auto ticks = tick_figures(*doc);
        if (!ticks) return std::unexpected(ticks.error());
        summary_.ticks = *ticks;
        summary_.spans = costliest_spans(*doc, SPANS_SHOWN);
        // The server's clock starts a moment after its listening line: near enough for a phase.
        for (const auto& p : summary_.phases)
            if (ticks->worst_at_s >= p.start_s && ticks->worst_at_s <= p.end_s) summary_.worst_phase = p.name;
        const EditFigures edits = edit_figures(*doc);
        summary_.edits_accepted = edits.accepted;
        summary_.edits_rejected = edits.rejected;
        // Done last, because finish() has by now read the pipes to their end and the log is
        // complete.
        place_stalls();
        return {};
    }

    LoadSummary& summary() { return summary_; }

private:
    std::chrono::milliseconds limit() const {
        // Cut to whole milliseconds: 1.5 s gives 1500. The option reader holds the value to
        // 1..3600, so the cast has room.
        return std::chrono::milliseconds(static_cast<std::int64_t>(o_.timeout_s * 1000.0));
    }
    void progress(std::string_view what) const {
        // Progress goes to standard error, which keeps standard output for the summary alone. The
        // length is passed because a string_view need not end in a zero.
        std::fprintf(stderr, "load: %.*s\n", static_cast<int>(what.size()), what.data());
        std::fflush(stderr);
    }
    double now_s() const { return seconds_between(started_, Clock::now()); }
    void begin(std::string name) {
        // Printed before the name is moved into the phase. The end time stays 0 until end(), which
        // closes the newest phase, so phases cannot be nested.
        progress(name);
        summary_.phases.push_back({std::move(name), now_s(), 0.0, 0, 0.0});
    }
    void end() { summary_.phases.back().end_s = now_s(); }

    // Every client updated and the server's pipes read about once a server tick, until `done`;
    // a phase that outlasts the limit fails with what it waited for.
    // A phase that lasts a set time (`from`, the instant it may end) waits on the server only
    // after it: a stream or walk longer than --timeout-s is no timeout.
    base::Status rounds(std::string_view awaited, const std::function<bool()>& done,
                        std::optional<Clock::time_point> from = std::nullopt) {
        // The limit counts from the later of now and the planned end: a stream of 600 s with a
        // limit of 180 s can time out only 780 s after its start.
        const auto until = std::max(Clock::now(), from.value_or(Clock::now())) + limit();
        auto next = Clock::now();
        for (;;) {
            // Bots first, then the server's log, then the test, so that done sees the newest state
            // of both. It is asked before the exit and the limit are checked, so a phase completed
            // in its last round still passes. Callers also send from done and rely on one call a
            // round.
            for (auto& b : bots_) b->update();
            server_.pump();
            if (done()) return {};
            if (!server_.running()) return std::unexpected(failure("the server ended" + server_.how_ended() + " while waiting for " + std::string(awaited) + ":\n" + server_.err_tail()));
            if (Clock::now() >= until)
                return std::unexpected(failure("timed out waiting for " + std::string(awaited) + " after " +
                                               fmt::format("{:g}", o_.timeout_s) + " s"));
            // A round that took 5 ms sleeps for the other 10.6 ms. One that took 40 ms is followed
            // at once by the next and the schedule restarts from now, so missed rounds are not
            // made up by a burst of inputs.
            next += ROUND;
            const auto now = Clock::now();
            if (next > now) std::this_thread::sleep_until(next);
            else next = now;
        }
    }

    // The server logs each tick over its budget; each such line falls in the phase it arrived in.
    void place_stalls() {
        constexpr std::string_view MARK = "stalled tick: ";
        for (const auto& line : server_.err_lines()) {
            const std::size_t at = line.text.find(MARK);
            if (at == std::string::npos) continue;
            // Reads the number right after the mark and stops at the first character that is not
            // part of it. With 250 ms in a line that arrived at 12.1 s, the tick is placed at
            // 11.85 s.
            const double ms = std::strtod(line.text.c_str() + at + MARK.size(), nullptr);
            // The line comes at the tick's end; the tick belongs where it began.
            const double t = seconds_between(started_, line.at) - ms / 1000.0;
            for (auto& p : summary_.phases) {
                // A stall between phases or in the warm-up falls in none of them, so the phase
                // counts can add up to less than the overruns in the server's report.
                if (t >= p.start_s && t <= p.end_s) {
                    ++p.stalled_ticks;
                    p.stalled_max_ms = std::max(p.stalled_max_ms, ms);
                }
            }
        }
    }

    // A reference: the options have to outlive the Run, as the parameter of run_load does.
    const LoadOptions& o_;
    ServerChild server_;
    game::net::SocketAddr addr_;
    Clock::time_point started_ = Clock::now();
    // Held by pointer, so a bot keeps its address while the vector grows during the join.
    std::vector<std::unique_ptr<Bot>> bots_;
    LoadSummary summary_;
};

}  // namespace

base::Result<TickFigures> tick_figures(const base::json::Value& report) {
    const base::json::Value* t = report.find("tick_ms");
    // A missing section, a missing key and a value that is not a number all come out as no value.
    const auto number = [&](std::string_view key) -> std::optional<double> {
        const base::json::Value* v = t != nullptr ? t->find(key) : nullptr;
        return v != nullptr ? v->as_f64() : std::nullopt;
    };
    const auto samples = t != nullptr && t->find("samples") ? t->find("samples")->as_u64() : std::nullopt;
    // Percentiles over no ticks mean nothing, so a report with zero samples is an error, not a row
    // of zeros.
    if (!samples || *samples == 0) return std::unexpected(failure("the server's report timed no tick"));
    const auto p50 = number("p50");
    const auto p99 = number("p99");
    const auto max = number("max");
    if (!p50 || !p99 || !max) return std::unexpected(failure("the server's report lacks its tick percentiles"));
    TickFigures f;
    f.samples = *samples;
    f.p50_ms = *p50;
    f.p99_ms = *p99;
    f.max_ms = *max;
    // t is not null from here on, since the samples were read from it. This figure and the worst
    // tick's time are optional and fall back to 0, unlike the percentiles above.
    if (const auto* o = t->find("overruns")) f.overruns = o->as_u64().value_or(0);
    if (const auto* at = report.at_pointer("/worst_tick/at_s")) f.worst_at_s = at->as_f64().value_or(0.0);
    return f;
}

// Cannot fail: what the report lacks counts as 0. Rejections are listed by reason and summed, so 2
// for one reason and 3 for another give 5.
EditFigures edit_figures(const base::json::Value& report) {
    EditFigures f;
    if (const auto* a = report.at_pointer("/edits/accepted")) f.accepted = a->as_u64().value_or(0);
    if (const auto* reasons = report.at_pointer("/edits/rejected"); reasons != nullptr && reasons->as_object()) {
        for (const auto& [reason, n] : *reasons->as_object()) f.rejected += n.as_u64().value_or(0);
    }
    return f;
}

std::vector<SpanFigures> costliest_spans(const base::json::Value& report, std::size_t count) {
    std::vector<SpanFigures> out;
    const base::json::Value* sim = report.find("sim");
    const auto* spans = sim != nullptr ? sim->as_object() : nullptr;
    if (spans == nullptr) return out;
    for (const auto& [name, v] : *spans) {
        const base::json::Value* p99 = v.find("p99");
        const base::json::Value* p50 = v.find("p50");
        const base::json::Value* max = v.find("max");
        // A span without a numeric p99 is left out, as that is the sort key. The other two must be
        // there, but one that is not a number is shown as 0.
        if (p99 == nullptr || p50 == nullptr || max == nullptr || !p99->as_f64()) continue;
        out.push_back({name, p50->as_f64().value_or(0.0), *p99->as_f64(), max->as_f64().value_or(0.0)});
    }
    // Highest p99 first. Spans with equal values may come in any order.
    std::ranges::sort(out, [](const SpanFigures& a, const SpanFigures& b) { return a.p99_ms > b.p99_ms; });
    // Guarded because resize would otherwise fill a short list up with empty spans.
    if (out.size() > count) out.resize(count);
    return out;
}

namespace {

// Why the summary cannot be written at path, checked before anything else is done.
std::optional<std::string> summary_path_problem(const std::filesystem::path& path) {
    // "dir/", "dir/." and "dir/.." name no file, whether or not a folder stands there.
    if (!path.has_filename() || path.filename() == "." || path.filename() == "..") return "names no file";
    if (auto refusal = platform::output_path_refusal(path)) return std::string(*refusal);
    std::error_code ec;
    const std::filesystem::path folder = path.parent_path();
    // A bare file name has no parent and means the current folder, so an empty parent is let
    // through. With the error code a folder that cannot be examined counts as missing instead of
    // throwing.
    if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) return "no folder " + folder.string();
    // A folder this user may not write in (read-only, another user's) would refuse the summary
    // only once the whole run is done.
    if (auto refusal = platform::unwritable_place_refusal(path)) return std::string(*refusal);
    return std::nullopt;
}

base::Error summary_error(const std::filesystem::path& path, std::string_view why) {
    return base::Error{base::ErrorKind::Io, fmt::format("cannot write {}: {}", path.string(), why)};
}

}  // namespace

base::Status write_summary(const std::filesystem::path& path, const LoadSummary& s) {
    // Checked again although run_load did so at the start, because the folder can change during a
    // long run, and because this function can be called without run_load.
    if (auto problem = summary_path_problem(path)) return std::unexpected(summary_error(path, *problem));
    const std::string text = base::json::to_json_text(summary_json(s)) + "\n";
    if (auto written = platform::atomic_write(path, text, platform::Durability::Fast); !written)
        return std::unexpected(summary_error(path, written.error().message));
    return {};
}

// What can be refused cheaply is refused before the server starts: first the summary's path, then
// a world folder with something in it. A failure in a phase discards the figures gathered so far;
// a summary is returned only when the run went through to the stop.
base::Result<LoadSummary> run_load(const LoadOptions& o) {
    std::error_code ec;
    if (o.summary)
        if (auto problem = summary_path_problem(*o.summary)) return std::unexpected(summary_error(*o.summary, *problem));
    // is_empty gives false on an error, so without the test for existence a missing folder would
    // be refused as not empty.
    if (std::filesystem::exists(o.world, ec) && !std::filesystem::is_empty(o.world, ec))
        return std::unexpected(base::Error{base::ErrorKind::AlreadyExists,
                                           "--world " + o.world.string() + ": the folder is not empty; a run needs a new world"});
    // A world folder kept on a drive not mounted is named as the link it is, not as "File exists".
    if (auto made = platform::create_folders(o.world); !made)
        return std::unexpected(base::Error{base::ErrorKind::Io, "cannot make " + made.error().message});
    // Beside the world, not in it: the report is the tool's, the folder the server's.
    const std::filesystem::path report = o.world.string() + ".metrics.json";
    // A report left by an earlier run could otherwise be read as this run's. It is no problem if
    // there is none.
    std::filesystem::remove(report, ec);

    auto server = ServerChild::start(o, report);
    if (!server) return std::unexpected(server.error());
    Run run(o, std::move(*server));
    run.summary().clients = o.clients;
    // The order is fixed: start_up finds the address and sets the zero time, warm_up waits from
    // that time, join needs the address, and the walk and the edits need the player states that
    // follow the join.
    if (auto s = run.start_up(); !s) return std::unexpected(s.error());
    if (auto s = run.warm_up(); !s) return std::unexpected(s.error());
    if (auto s = run.join(); !s) return std::unexpected(s.error());
    if (auto s = run.load_views(); !s) return std::unexpected(s.error());
    // A length of 0 leaves the phase out altogether, so it has no row in the summary either; the
    // walk and the edits work the same way.
    if (o.stream_s > 0)
        if (auto s = run.hold("stream", o.stream_s); !s) return std::unexpected(s.error());
    if (o.walk_s > 0)
        if (auto s = run.walk(); !s) return std::unexpected(s.error());
    if (o.edits > 0)
        if (auto s = run.edit(); !s) return std::unexpected(s.error());
    if (auto s = run.leave(); !s) return std::unexpected(s.error());
    if (auto s = run.stop(report); !s) return std::unexpected(s.error());
    return run.summary();
}

std::string summary_text(const LoadSummary& s) {
    std::string out = fmt::format("clients {}: joined {}, {}, left {}; chunk frames per view {}..{}\n", s.clients,
                                  s.joined, s.walked ? fmt::format("walked {}", *s.walked) : std::string("no walk"), s.left,
                                  s.frames_min, s.frames_max);
    // Left out when the server decided no edit at all, which also covers a report without those
    // counts.
    if (s.edits_accepted + s.edits_rejected > 0)
        out += fmt::format("edits accepted {}, rejected {}\n", s.edits_accepted, s.edits_rejected);
    for (const auto& p : s.phases) {
        // Names are padded to six characters and times to seven with two decimals, so the rows
        // line up.
        out += fmt::format("phase {:<6} {:7.2f} s .. {:7.2f} s  ticks over budget {}", p.name, p.start_s, p.end_s,
                           p.stalled_ticks);
        if (p.stalled_ticks > 0) out += fmt::format(" (worst {:.2f} ms)", p.stalled_max_ms);
        out += "\n";
    }
    out += fmt::format("server tick: p50 {:.3f} ms, p99 {:.3f} ms, max {:.3f} ms ({} ticks, {} over budget; worst at {:.1f} s{})\n",
                       s.ticks.p50_ms, s.ticks.p99_ms, s.ticks.max_ms, s.ticks.samples, s.ticks.overruns,
                       s.ticks.worst_at_s, s.worst_phase.empty() ? "" : ", in " + s.worst_phase);
    if (!s.spans.empty()) {
        out += "costliest spans (p50 / p99 / max ms):";
        for (const auto& sp : s.spans) out += fmt::format(" {} {:.2f} / {:.2f} / {:.2f};", sp.name, sp.p50_ms, sp.p99_ms, sp.max_ms);
        // Each span ends in a semicolon; the last one is overwritten by the newline.
        out.back() = '\n';
    }
    return out;
}

// Carries the same figures as the text, but unrounded and with the keys present even when there is
// nothing to tell.
base::json::Value summary_json(const LoadSummary& s) {
    using base::json::Value;
    Value v = Value::object();
    v.set("clients", s.clients);
    v.set("joined", s.joined);
    // An empty Value means that there was no walk, which a reader can tell from 0, a walk in which
    // nobody got far enough.
    v.set("walked", s.walked ? Value(*s.walked) : Value());
    v.set("left", s.left);
    v.set("frames_min", s.frames_min);
    v.set("frames_max", s.frames_max);
    v.set("edits_accepted", s.edits_accepted);
    v.set("edits_rejected", s.edits_rejected);
    Value phases = Value::array();
    for (const auto& p : s.phases) {
        Value row = Value::object();
        row.set("name", p.name);
        row.set("start_s", p.start_s);
        row.set("end_s", p.end_s);
        row.set("stalled_ticks", p.stalled_ticks);
        // Empty instead of 0 when no tick stalled, so that it is not read as a measured time.
        row.set("stalled_max_ms", p.stalled_ticks > 0 ? Value(p.stalled_max_ms) : Value());
        phases.push_back(std::move(row));
    }
    v.set("phases", std::move(phases));
    // Stored under tick_ms, but only p50, p99 and max are in milliseconds: samples and overruns
    // are counts, and worst_at_s is in seconds on the server's clock.
    Value t = Value::object();
    t.set("samples", s.ticks.samples);
    t.set("p50", s.ticks.p50_ms);
    t.set("p99", s.ticks.p99_ms);
    t.set("max", s.ticks.max_ms);
    t.set("overruns", s.ticks.overruns);
    t.set("worst_at_s", s.ticks.worst_at_s);
    t.set("worst_phase", s.worst_phase.empty() ? base::json::Value() : base::json::Value(s.worst_phase));
    v.set("tick_ms", std::move(t));
    Value spans = Value::array();
    // The rows keep the order of costliest_spans, the highest p99 first.
    for (const auto& sp : s.spans) {
        Value row = Value::object();
        row.set("name", sp.name);
        row.set("p50", sp.p50_ms);
        row.set("p99", sp.p99_ms);
        row.set("max", sp.max_ms);
        spans.push_back(std::move(row));
    }
    v.set("spans", std::move(spans));
    return v;
}

}  // namespace tools::load
