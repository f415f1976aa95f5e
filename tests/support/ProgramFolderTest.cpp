#include "support/ProgramFolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace rc {
namespace {

// The program folder of an executable: its own folder in a build, <prefix>/lib/reelcatch/
// for an installed copy in <prefix>/bin/, and its own folder when neither holds Core.dll
// (start-up then says the requisite file is missing).
TEST(ProgramFolder, ABuildUsesItsOwnFolderAnInstalledCopyItsLibraryFolder)
{
    struct Case
    {
        const char *name;
        QStringList agents; // where Core.dll lies, relative to the prefix
        const char *expected; // relative to the prefix
    };
    const Case cases[] = {
        { "build", { QStringLiteral("bin/Core.dll") }, "bin/" },
        { "build beside an installed copy",
            { QStringLiteral("bin/Core.dll"), QStringLiteral("lib/reelcatch/Core.dll") }, "bin/" },
        { "installed", { QStringLiteral("lib/reelcatch/Core.dll") }, "lib/reelcatch/" },
        { "neither", {}, "bin/" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir prefix;
        ASSERT_TRUE(prefix.isValid());
        const QString root = prefix.path() + QLatin1Char('/');
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("bin")));
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("lib/reelcatch")));
        for (const QString &agent : c.agents) {
            QFile file(root + agent);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        EXPECT_EQ(ProgramFolderOf(root + QStringLiteral("bin")).toStdString(),
            (root + QLatin1String(c.expected)).toStdString());
    }
}

} // namespace
} // namespace rc
