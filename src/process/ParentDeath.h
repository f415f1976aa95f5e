#pragma once

// Child tools end with the program that started them, even when it is killed and cannot
// stop them. No Qt here.

#include <sys/types.h>

namespace rc {

// Asks the kernel to send `signal` to the calling process when its parent ends, then
// checks that the parent is still expectedParent (the process id the parent noted before
// the fork): a parent that ended before the request leaves nobody to watch. Only
// async-signal-safe calls, for use between fork and exec. False when the parent is gone
// or the request was refused: the caller should end at once.
bool DieWithParent(pid_t expectedParent, int signal);

} // namespace rc
