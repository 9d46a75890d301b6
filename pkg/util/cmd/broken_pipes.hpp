#pragma once

namespace kelp::util::cmd {

// Makes a write to a closed pipe fail with EPIPE instead of ending the
// process by SIGPIPE, so that `kelpctl create | head -c 1` or a reader that
// went away ends with a message and exit status 255 rather than silently,
// and a command that changes things is not cut off between two steps.
// Remembers whether the program was started with SIGPIPE ignored.
void IgnoreBrokenPipes();

// Whether SIGPIPE was ignored when the program started: only then do its
// children (kubectl) inherit that; otherwise they get the default back.
bool StartedIgnoringBrokenPipes();

}  // namespace kelp::util::cmd
