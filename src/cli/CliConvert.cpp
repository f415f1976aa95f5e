#include "cli/CliCommands.h"

#include <cstdio>

namespace rc::cli {
int Convert(QCoreApplication &, const QStringList &)
{
    std::fputs("not available yet\n", stderr);
    return 2;
}
} // namespace rc::cli

namespace rc::cli {
int Profiles(QCoreApplication &, const QStringList &)
{
    std::fputs("not available yet\n", stderr);
    return 2;
}
} // namespace rc::cli
