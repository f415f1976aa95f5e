#include "support/TestCertificates.h"

#include "support/TestServers.h"

#include <QDir>
#include <QFile>

namespace rc::test {

bool TestCertificates::Make(const QString &folder)
{
    const QDir dir(folder);
    const QString caKey = dir.filePath(QStringLiteral("ca.key"));
    const QString caFile = dir.filePath(QStringLiteral("ca.pem"));
    const QString keyFile = dir.filePath(QStringLiteral("server.key"));
    const QString request = dir.filePath(QStringLiteral("server.csr"));
    const QString certFile = dir.filePath(QStringLiteral("server.pem"));
    const QString extensions = dir.filePath(QStringLiteral("server.ext"));

    // Browsers want the names in subjectAltName and a server-auth key usage; the CA must
    // say it is one, or strict verifiers (Qt's, ffmpeg's) refuse the chain.
    QFile ext(extensions);
    if (!ext.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        m_error = QStringLiteral("cannot write ") + extensions;
        return false;
    }
    ext.write("basicConstraints=critical,CA:FALSE\n"
              "keyUsage=critical,digitalSignature,keyEncipherment\n"
              "extendedKeyUsage=serverAuth\n"
              "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    ext.close();

    const QString openssl = QStringLiteral("openssl");
    const QList<QStringList> steps = {
        { QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
            QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"), caKey,
            QStringLiteral("-out"), caFile, QStringLiteral("-days"), QStringLiteral("2"),
            QStringLiteral("-subj"), QStringLiteral("/CN=Reelcatch Test CA"),
            QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
            QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign,cRLSign") },
        { QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
            QStringLiteral("-nodes"), QStringLiteral("-keyout"), keyFile, QStringLiteral("-out"),
            request, QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1") },
        { QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), request,
            QStringLiteral("-CA"), caFile, QStringLiteral("-CAkey"), caKey,
            QStringLiteral("-CAcreateserial"), QStringLiteral("-out"), certFile,
            QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"), extensions },
    };
    for (const QStringList &args : steps) {
        QByteArray output;
        if (RunProgram(openssl, args, &output, 60000) != 0) {
            m_error = QStringLiteral("openssl %1 failed: %2")
                          .arg(args.first(), QString::fromLocal8Bit(output));
            return false;
        }
    }
    m_caFile = caFile;
    m_certFile = certFile;
    m_keyFile = keyFile;
    return true;
}

} // namespace rc::test
