// The control words written to a server's input before it starts are in its channel before its
// first tick: the start waits for the reader to take what is already there, and no longer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/channel.hpp"
#include "server/runtime/control.hpp"

namespace server_stdin_start_test {

namespace {

using namespace std::chrono_literals;
using server::input::ControlWord;
using server::runtime::ReaderPhase;

struct Case {
    const char* name;
    std::string written;
    bool close_writer;
    std::vector<ControlWord> words;
    ReaderPhase settled;
};

TEST(StdinStart, TheWordsWrittenBeforeTheStartAreInTheChannelOnceItReturns) {
    const std::vector<Case> cases = {
        {"pause kept open", "pause\n", false, {ControlWord::Pause}, ReaderPhase::Waiting},
        {"two words and noise", "hello\npause\nresume\n", false, {ControlWord::Pause, ControlWord::Resume}, ReaderPhase::Waiting},
        {"nothing written", "", false, {}, ReaderPhase::Waiting},
        {"closed after a pause", "pause\n", true, {ControlWord::Pause}, ReaderPhase::Ended},
        {"closed empty", "", true, {}, ReaderPhase::Ended},
    };
    for (const Case& c : cases) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        ASSERT_EQ(::write(fds[1], c.written.data(), c.written.size()), static_cast<ssize_t>(c.written.size()));
        if (c.close_writer) ::close(fds[1]);
        auto [sender, receiver] = base::channel<ControlWord>();
        auto stop = std::make_shared<std::atomic<bool>>(false);
        const server::runtime::ReaderState state = std::make_shared<std::atomic<ReaderPhase>>(ReaderPhase::Reading);
        std::thread reader(server::runtime::stdin_control, std::move(sender), stop, false, fds[0], state);
        EXPECT_TRUE(server::runtime::await_written_input(state, fds[0], 60s)) << c.name;
        std::vector<ControlWord> seen;
        while (auto w = receiver.try_recv()) seen.push_back(*w);
        EXPECT_EQ(seen, c.words) << c.name;
        EXPECT_EQ(state->load(), c.settled) << c.name;
        if (!c.close_writer) ::close(fds[1]);
        reader.join();
        EXPECT_EQ(state->load(), ReaderPhase::Ended) << c.name;
        ::close(fds[0]);
    }
}

// A reader that never gets to its input lets the start go on at the limit.
TEST(StdinStart, AReaderThatNeverRunsReleasesTheStartAtTheLimit) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], "pause\n", 6), 6);
    const server::runtime::ReaderState state = std::make_shared<std::atomic<ReaderPhase>>(ReaderPhase::Reading);
    EXPECT_FALSE(server::runtime::await_written_input(state, fds[0], 50ms));
    state->store(ReaderPhase::Waiting);
    EXPECT_FALSE(server::runtime::await_written_input(state, fds[0], 50ms)) << "waiting, but the pause is still unread";
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace

}  // namespace server_stdin_start_test
