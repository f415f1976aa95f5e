/*
 * Builds a throw-away certificate authority and a server certificate signed by it, using the
 * openssl command-line tool in a folder the caller gives, and derives the server key's public-key
 * hash. Make writes an extension file, then runs three openssl steps in a fixed order, and records
 * the three result paths only when every step has succeeded. ChromiumSpkiHash reads m_certFile, so
 * it gives a useful result only after a successful Make. It writes the public key beside the
 * certificate, first as PEM and then as DER, and returns the base64 SHA-256 of the DER bytes.
 */
#include "support/TestCertificates.h"

#include "support/TestServers.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace rc::test {

bool TestCertificates::Make(const QString &folder)
{
    // Every file, including the intermediate request and extension file, lives in the one folder,
    // so removing the folder removes everything Make wrote.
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
    // Truncate lets a second Make in the same folder replace an older extension file instead of
    // appending to it.
    if (!ext.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        m_error = QStringLiteral("cannot write ") + extensions;
        return false;
    }
    // Only the third openssl step reads this file, through -extfile; CA:FALSE keeps the server
    // certificate from being usable as a CA itself.
    ext.write("basicConstraints=critical,CA:FALSE\n"
              "keyUsage=critical,digitalSignature,keyEncipherment\n"
              "extendedKeyUsage=serverAuth\n"
              "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    ext.close();

    const QString openssl = QStringLiteral("openssl");
    // The order matters: step three signs the request from step two with the CA key and
    // certificate from step one; -nodes leaves both keys unencrypted, so openssl never asks for a
    // passphrase.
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
        // Each step may take up to 60 s; the first failing step ends Make, and the message names
        // its subcommand (args.first(), e.g. "x509") with openssl's merged output.
        if (RunProgram(openssl, args, &output, 60000) != 0) {
            m_error = QStringLiteral("openssl %1 failed: %2")
                          .arg(args.first(), QString::fromLocal8Bit(output));
            return false;
        }
    }
    // Set only after all three steps succeed; after a failure they keep their earlier values,
    // which are empty on a fresh object.
    m_caFile = caFile;
    m_certFile = certFile;
    m_keyFile = keyFile;
    return true;
}

QString TestCertificates::ChromiumSpkiHash(QString *failure) const
{
    // The intermediate key files go next to the certificate, in the folder Make used.
    const QString folder = QFileInfo(m_certFile).absolutePath();
    const QString pub = folder + QStringLiteral("/server.pub.pem");
    const QString der = folder + QStringLiteral("/server.pub.der");
    QByteArray output;
    // The first call extracts the certificate's public key as PEM; the second turns it into
    // DER-encoded SubjectPublicKeyInfo, the bytes that are hashed.
    if (RunProgram(QStringLiteral("openssl"),
            { QStringLiteral("x509"), QStringLiteral("-in"), m_certFile, QStringLiteral("-pubkey"),
                QStringLiteral("-noout"), QStringLiteral("-out"), pub },
            &output)
            != 0
        || RunProgram(QStringLiteral("openssl"),
               { QStringLiteral("pkey"), QStringLiteral("-pubin"), QStringLiteral("-in"), pub,
                   QStringLiteral("-outform"), QStringLiteral("der"), QStringLiteral("-out"), der },
               &output)
            != 0) {
        *failure = QStringLiteral("openssl: ") + QString::fromLocal8Bit(output);
        return {};
    }
    QFile key(der);
    if (!key.open(QIODevice::ReadOnly)) {
        *failure = QStringLiteral("cannot read ") + der;
        return {};
    }
    // SHA-256 gives 32 bytes, which base64 turns into a 44-character string ending in "=".
    return QString::fromLatin1(
        QCryptographicHash::hash(key.readAll(), QCryptographicHash::Sha256).toBase64());
}

} // namespace rc::test
