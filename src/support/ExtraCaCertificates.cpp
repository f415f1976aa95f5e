/*
 * Reads the PEM file named by the environment variable and adds its certificates to the system's
 * in the process-wide default TLS configuration. It keeps their PEM in a mutex-guarded global so
 * that transfers outside Qt's TLS can fetch it from any thread. Reading alone changes nothing;
 * installing does.
 */
#include "support/ExtraCaCertificates.h"

#include <QFile>
#include <QSslConfiguration>

#include <mutex>

namespace rc {
namespace {
std::mutex g_installedLock;
QByteArray g_installedPem;
} // namespace

QByteArray InstalledExtraCaPem()
{
    std::lock_guard<std::mutex> lock(g_installedLock);
    return g_installedPem;
}

ExtraCaCertificates ReadExtraCaCertificates()
{
    ExtraCaCertificates extra;
    extra.file = qEnvironmentVariable(kExtraCaCertsVariable);
    if (extra.file.isEmpty())
        return extra;
    QFile file(extra.file);
    // An unreadable file leaves certificates empty, so installing returns this message and leaves
    // verification unchanged.
    if (!file.open(QIODevice::ReadOnly)) {
        extra.error
            = QStringLiteral("%1: cannot read %2: %3")
                  .arg(QLatin1String(kExtraCaCertsVariable), extra.file, file.errorString());
        return extra;
    }
    extra.certificates = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    // fromData gives an empty list when the file holds no parsable PEM certificate.
    if (extra.certificates.isEmpty())
        extra.error = QStringLiteral("%1: no PEM certificate in %2")
                          .arg(QLatin1String(kExtraCaCertsVariable), extra.file);
    return extra;
}

QString InstallExtraCaCertificates()
{
    const ExtraCaCertificates extra = ReadExtraCaCertificates();
    if (extra.certificates.isEmpty())
        return extra.error;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // The system's list is named explicitly: a configuration given its own list stops
    // loading the system's on demand, and the extra ones must come on top of it.
    configuration.setCaCertificates(QSslConfiguration::systemCaCertificates() + extra.certificates);
    QSslConfiguration::setDefaultConfiguration(configuration);
    QByteArray pem;
    for (const QSslCertificate &certificate : extra.certificates)
        pem += certificate.toPem();
    std::lock_guard<std::mutex> lock(g_installedLock);
    // Only a successful install replaces the stored PEM; a failed one leaves what was there.
    g_installedPem = pem;
    return {};
}

} // namespace rc
