// The program's standard streams: descriptors 0 to 2 kept for them, and writes to them that
// never throw. Standard error is where the program speaks of itself, so a write there that
// fails is dropped; standard output carries the results, so its writer tells of a failure.
#pragma once

#include <string_view>

namespace base {

/// Opens /dev/null, for reading only, on each of descriptors 0 to 2 that is closed, so that no
/// file, socket or pipe opened later takes a stream's number. A closed standard input then
/// reads as an empty one, and a write to a closed standard output or error still fails (EBADF)
/// as it did. To be called first thing in main(), before anything opens a descriptor.
void holdStandardStreams() noexcept;

/// Writes all of `text` to standard error. A failed or partial write (a closed descriptor, a full
/// disk, a pipe whose reader has gone) is dropped, and raises no SIGPIPE.
void writeStandardError(std::string_view text) noexcept;

/// Writes all of `text` to standard output; gives 0, or the errno of the write that failed.
/// Standard output's stdio buffer is flushed first, so that nothing written through it before
/// comes after.
int writeStandardOutput(std::string_view text) noexcept;

}  // namespace base
