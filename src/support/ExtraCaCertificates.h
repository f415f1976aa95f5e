#pragma once

#include <QList>
#include <QSslCertificate>
#include <QString>

// REELCATCH_EXTRA_CA_CERTS names a PEM file of certificate authorities to trust besides the
// system's (a company's TLS proxy, a test server). Without it nothing changes.
namespace rc {

inline constexpr const char *kExtraCaCertsVariable = "REELCATCH_EXTRA_CA_CERTS";

struct ExtraCaCertificates
{
    QString file; // empty when the variable is not set
    QList<QSslCertificate> certificates;
    QString error; // why the file gave no certificate; empty otherwise
};

// Reads the file the variable names.
ExtraCaCertificates ReadExtraCaCertificates();

// Adds them to the default TLS configuration of the process (every QNetworkAccessManager
// made afterwards trusts them as well as the system's). Call once at start-up, before any
// request. Returns the message to show when the file was named but gave no certificate;
// verification is then left as it was.
QString InstallExtraCaCertificates();

// The certificates installed so far, as PEM (for transfers that do not use Qt's TLS);
// empty before a successful InstallExtraCaCertificates.
QByteArray InstalledExtraCaPem();

} // namespace rc
