#pragma once

namespace kelp::util::cmd {

// Makes a write to a closed pipe fail with EPIPE instead of ending the
// process by SIGPIPE, so that a command that changes things is not cut off
// between two steps when the reader of its output goes away; the command
// then ends as OutputReaderGone() says. Remembers whether the program was
// started with SIGPIPE ignored.
void IgnoreBrokenPipes();

// Whether SIGPIPE was ignored when the program started: only then do its
// children (kubectl) inherit that; otherwise they get the default back.
bool StartedIgnoringBrokenPipes();

// The exit status of a program ended by SIGPIPE, as a shell reports it
// (128 + 13). A command whose output reader went away ends with it and
// without a message, as `kelpctl list | head -1` expects.
inline constexpr int kBrokenPipeExitCode = 141;

// Whether `fd` is a pipe (or socket) whose reading end has been closed.
bool ReaderGone(int fd);

// Whether writing the process's standard output failed because its reader
// went away: the stream failed and standard output has no reader left. A
// full disk, or any other failure, is not that.
bool OutputReaderGone();

}  // namespace kelp::util::cmd
