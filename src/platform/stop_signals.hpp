#pragma once
// Ctrl-C, SIGTERM and a closed terminal (SIGHUP) as a request to stop, so a program can finish
// its work (a server its final save) instead of dying where it stands.
#include <functional>
#include <string_view>

#include "base/error.hpp"

namespace platform {

// From now on SIGINT, SIGTERM and SIGHUP are taken by a watcher thread: the first of them
// calls `on_stop` there with the signal's name ("SIGINT", "SIGTERM", "SIGHUP"); the next one
// calls `on_again` with its name and then ends the process as the signal does by default, for
// a stop that hangs; a later SIGHUP only calls `on_stop` again, since a closed terminal sends
// more than one. A signal the parent set to be ignored (a shell's background job, nohup)
// stays ignored. Call it before the program starts other threads: the signals are blocked in
// the calling thread, and so in every thread it starts afterwards. On failure nothing is
// changed and the signals end the process as before.
base::Status take_stop_signals(std::function<void(std::string_view)> on_stop,
                               std::function<void(std::string_view)> on_again);

// The work the stop was for is done and the program only winds down: from now on a taken
// signal ends the process at once with exit status `code`, so a late Ctrl-C cannot turn a
// finished run into one that reads as killed.
void finish_stop_signals(int code);

// A write to a pipe whose reader has gone (the parent that read the output crashed, a log
// pipe ended) fails with an error from now on instead of ending the process at once.
base::Status ignore_broken_pipes();

}  // namespace platform
