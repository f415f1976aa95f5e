/*
 * Sorts a system error number into run failure kinds: space and size limits, refused names or
 * paths, denied permission, and everything else as Other.
 */
#include "support/SystemFailure.h"

#include <cerrno>

namespace rc {

RunFailure FailureOfErrno(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return RunFailure::DiskFull;
    case ENAMETOOLONG:
    case EILSEQ:
    case EINVAL:
    case ENOENT:
    case ENOTDIR:
    case EISDIR:
        return RunFailure::NameRefused;
    case EACCES:
    case EPERM:
    case EROFS:
        return RunFailure::AccessDenied;
    default:
        return RunFailure::Other;
    }
}

} // namespace rc
