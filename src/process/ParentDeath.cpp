/*
 * Ties a child's life to its parent through Linux prctl, then checks getppid.
 */
#include "process/ParentDeath.h"

#include <sys/prctl.h>
#include <unistd.h>

namespace rc {

bool DieWithParent(pid_t expectedParent, int signal)
{
    if (::prctl(PR_SET_PDEATHSIG, signal) != 0)
        return false;
    return ::getppid() == expectedParent;
}

} // namespace rc
