#include "support/TestServers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace rc::test;

// The shared nginx fixture itself: HTTP with and without a length, and the RTMP port.
TEST(NginxServer, ServesFilesOverHttpAndListensForRtmp)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    QFile f(root.filePath(QStringLiteral("a.bin")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(5000, 'x'));
    f.close();

    NginxServer nginx;
    ASSERT_TRUE(nginx.Start(root.path(), true)) << nginx.ErrorText().toStdString();
    QByteArray out;
    ASSERT_EQ(RunProgram(QStringLiteral("curl"),
                         {QStringLiteral("-sS"), QStringLiteral("-D-"), QStringLiteral("-o/dev/null"),
                          nginx.HttpUrl(QStringLiteral("/a.bin"))},
                         &out),
              0);
    EXPECT_TRUE(out.contains("Content-Length: 5000")) << out.toStdString();
    ASSERT_EQ(RunProgram(QStringLiteral("curl"),
                         {QStringLiteral("-sS"), QStringLiteral("-D-"), QStringLiteral("-o/dev/null"),
                          nginx.HttpUrl(QStringLiteral("/chunked/a.bin"))},
                         &out),
              0);
    EXPECT_TRUE(out.contains("Transfer-Encoding: chunked")) << out.toStdString();
    EXPECT_FALSE(out.contains("Content-Length")) << out.toStdString();
    EXPECT_NE(nginx.RtmpPort(), 0);
}
