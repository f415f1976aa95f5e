#include "cli/CliCommands.h"

#include <cstdio>

namespace rc::cli {
int Download(QCoreApplication &, const QStringList &)
{
    std::fputs("not available yet\n", stderr);
    return 2;
}
} // namespace rc::cli
