#pragma once

#include <QString>

namespace rc::test {

// A throw-away certificate authority and a server certificate for 127.0.0.1 and
// "localhost" signed by it, made by openssl in a folder the test owns. Point a client
// at CaFile() to trust the server; nothing is added to the machine's trust.
class TestCertificates
{
public:
    // Makes ca.pem, server.pem and server.key in folder; false with ErrorText() on failure.
    bool Make(const QString &folder);

    QString CaFile() const { return m_caFile; } // PEM, the CA certificate only
    QString CertFile() const { return m_certFile; } // PEM, the server certificate
    QString KeyFile() const { return m_keyFile; } // PEM, the server's private key
    QString ErrorText() const { return m_error; }
    // What Chromium's --ignore-certificate-errors-spki-list takes for the server certificate:
    // the base64 SHA-256 of its key's SubjectPublicKeyInfo, so that only it is let through.
    // Empty, with the reason in failure, when openssl could not tell.
    QString ChromiumSpkiHash(QString *failure) const;

private:
    QString m_caFile;
    QString m_certFile;
    QString m_keyFile;
    QString m_error;
};

} // namespace rc::test
