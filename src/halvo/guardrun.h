// Start-up and shut-down for a program whose work is a set of jobs on one event loop:
//
//   asio::io_context loop;
//   guardRun(loop, {serveClients(), pollPrices()});
//
// The loop runs until something stops it (`loop.stop()`), not when the jobs end. An interrupt
// (SIGINT) cancels every task of the loop, the jobs and what they started, and waits for them to
// end; a second interrupt during that wait gives up with ExitRequest{1}. Messages are plain lines
// of output.
#pragma once

#include <boost/asio/io_context.hpp>

#include <exception>
#include <vector>

#include "base/task.h"
#include "halvo/prelude.h"

namespace halvo {

/// Asks the program to end with `status`, once the loop has been wound down.
struct ExitRequest : std::exception {
  explicit ExitRequest(int status) : status(status) {}
  const char* what() const noexcept override { return "Exit requested"; }
  int status;
};

/// Starts the jobs in order on `loop` and runs it on the calling thread until it is stopped.
/// Whatever way the run ends, "Done!" is printed last. A job's failure outside the wind-down is
/// logged; an exception that escapes the loop goes on to the caller, leaving the jobs be.
void guardRun(asio::io_context& loop, std::vector<Task<>> jobs);
void guardRun(asio::io_context& loop, Task<> job);

}  // namespace halvo
