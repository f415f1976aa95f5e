#pragma once

// The failure kind of a system error number, for the typed end of a run that met it while
// opening, writing or renaming a file. No Qt here.

#include "support/RunResult.h"

namespace rc {

// ENOSPC, EDQUOT and EFBIG: DiskFull; a name the file system refuses (too long, not encodable, a
// folder missing or in the way): NameRefused; EACCES, EPERM, EROFS: AccessDenied; anything
// else: Other.
RunFailure FailureOfErrno(int error);

} // namespace rc
