/*
 * Smoke tests for the shared server fixture: each writes files into a temporary root, starts the
 * server on it and runs curl against it, checking headers or status codes. The first covers plain
 * HTTP with a known length, the chunked location without one, and a non-zero RTMP port. The second
 * adds HTTPS with test certificates and a location that admits only requests carrying the right
 * Referer and Cookie.
 */
#include "support/TestCertificates.h"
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
    // A known size, so the Content-Length can be checked exactly.
    f.write(QByteArray(5000, 'x'));
    f.close();

    NginxServer nginx;
    ASSERT_TRUE(nginx.Start(root.path(), true)) << nginx.ErrorText().toStdString();
    QByteArray out;
    // -D- prints the response headers to the output and -o/dev/null drops the body, so out holds
    // only headers.
    ASSERT_EQ(RunProgram(QStringLiteral("curl"),
                         {QStringLiteral("-sS"), QStringLiteral("-D-"), QStringLiteral("-o/dev/null"),
                          nginx.HttpUrl(QStringLiteral("/a.bin"))},
                         &out),
              0);
    EXPECT_TRUE(out.contains("Content-Length: 5000")) << out.toStdString();
    // The same file under /chunked/ must come without any length.
    ASSERT_EQ(RunProgram(QStringLiteral("curl"),
                         {QStringLiteral("-sS"), QStringLiteral("-D-"), QStringLiteral("-o/dev/null"),
                          nginx.HttpUrl(QStringLiteral("/chunked/a.bin"))},
                         &out),
              0);
    EXPECT_TRUE(out.contains("Transfer-Encoding: chunked")) << out.toStdString();
    EXPECT_FALSE(out.contains("Content-Length")) << out.toStdString();
    EXPECT_NE(nginx.RtmpPort(), 0);
}

// HTTPS with the test CA (trusted only when named) and the Referer/Cookie-protected location.
TEST(NginxServer, ServesHttpsWithTheTestCaAndGuardsTheProtectedLocation)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("www/protected")));
    for (const QString &name :
        { QStringLiteral("www/a.bin"), QStringLiteral("www/protected/b.mp4") }) {
        QFile f(root.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(3000, 'y'));
    }
    TestCertificates certificates;
    ASSERT_TRUE(certificates.Make(root.path())) << certificates.ErrorText().toStdString();

    NginxServer nginx;
    nginx.EnableHttps(certificates.CertFile(), certificates.KeyFile());
    ASSERT_TRUE(nginx.Start(root.filePath(QStringLiteral("www")), false, {},
        ProtectedLocation(QStringLiteral("/protected/"), QStringLiteral("pages.test"),
            QStringLiteral("session=s3cret"))))
        << nginx.ErrorText().toStdString();

    // Yields curl's -w status code such as "200", or its error text behind a prefix so that it
    // never equals a code.
    const auto status = [&](const QStringList &extra, const QString &url) {
        QByteArray out;
        const int rc = RunProgram(QStringLiteral("curl"),
            QStringList { QStringLiteral("-sS"), QStringLiteral("-o/dev/null"),
                QStringLiteral("-w%{http_code}") }
                + extra + QStringList { url },
            &out);
        return rc == 0 ? out : QByteArray("curl failed: ") + out;
    };
    const QStringList trust = { QStringLiteral("--cacert"), certificates.CaFile() };
    const QStringList page
        = { QStringLiteral("-e"), QStringLiteral("https://pages.test:8443/watch"),
              QStringLiteral("-b"), QStringLiteral("session=s3cret") };
    EXPECT_EQ(status(trust, nginx.HttpsUrl(QStringLiteral("/a.bin"))), "200");
    // Without --cacert the certificate check fails, so curl itself reports an error.
    EXPECT_TRUE(status({}, nginx.HttpsUrl(QStringLiteral("/a.bin"))).startsWith("curl failed"))
        << "the test CA must not be trusted unless named";
    // Trusted, but without Referer and Cookie: refused.
    EXPECT_EQ(status(trust, nginx.HttpsUrl(QStringLiteral("/protected/b.mp4"))), "403");
    // A Referer naming the allowed host but no cookie is refused as well.
    EXPECT_EQ(status({ QStringLiteral("-e"), QStringLiteral("http://pages.test/") },
                  nginx.HttpUrl(QStringLiteral("/protected/b.mp4"))),
        "403");
    EXPECT_EQ(status(trust + page, nginx.HttpsUrl(QStringLiteral("/protected/b.mp4"))), "200");
    // The guard admits the same page headers over plain HTTP too.
    EXPECT_EQ(status(page, nginx.HttpUrl(QStringLiteral("/protected/b.mp4"))), "200");
}
