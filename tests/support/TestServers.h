#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <string>

namespace rc::test {

// The program folder the build made (RC_PROGRAM_DIR, set by ctest), ending in "/".
QString BuiltProgramDir();

// The source tree (RC_SOURCE_DIR, set by ctest), ending in "/".
QString SourceDir();

// A test case's name as GoogleTest takes it: its words joined by "_".
inline std::string TestNameOf(const char *words)
{
    std::string name = words;
    for (char &c : name)
        c = c == ' ' ? '_' : c;
    return name;
}

// A TCP port on 127.0.0.1 that was free a moment ago.
quint16 FreeLoopbackPort();
// Whether nothing listens on this port of 127.0.0.1 at the moment.
bool LoopbackPortFree(quint16 port);
// Whether something accepts a connection on this port of 127.0.0.1.
bool LoopbackPortAnswers(quint16 port);

// For a test that captures live on "lo" (ctest sets RC_OWN_LOOPBACK for it): moves this
// process into a network namespace of its own, with its own loopback up, so that the capture
// sees only the test's own clients, other programs on the machine never see the test's, and
// fixed ports (1935) are free. Call first in main, before any thread starts. Returns false
// with the reason when it cannot (it needs root); the test then shares the machine's loopback.
bool EnterOwnLoopback(std::string &why);

// Runs a program to its end (argument vector, no shell); returns its exit code, or -1
// when it could not start or did not end within timeoutMs. Output is merged.
int RunProgram(const QString &program, const QStringList &args, QByteArray *output = nullptr,
    int timeoutMs = 120000);

// A real nginx on 127.0.0.1 at free ports, in a temporary prefix, started in the
// foreground as our child and ended by its process id.
//   HTTP: root = httpRoot; "/chunked/..." serves the same files without a length
//   (chunked transfer); extraHttpConfig is added inside the server block.
//   RTMP (when enableRtmp): application "vod" plays files of rtmpRoot, application
//   "live" accepts published streams.
//   HTTPS (when EnableHttps was called before Start): the same server, root and extra
//   configuration also on a second port with TLS (see TestCertificates.h).
class NginxServer
{
public:
    NginxServer() = default;
    ~NginxServer();
    NginxServer(const NginxServer &) = delete;
    NginxServer &operator=(const NginxServer &) = delete;

    bool Start(const QString &httpRoot, bool enableRtmp = false, const QString &rtmpRoot = {},
        const QString &extraHttpConfig = {});
    void Stop();

    // Call before Start: the server also listens with TLS, using these PEM files.
    void EnableHttps(const QString &certFile, const QString &keyFile);
    // Call before Start: RTMP listens on this port instead of a free one (tests of what
    // watches the standard port; such tests hold a ctest RESOURCE_LOCK on it).
    void SetRtmpPort(quint16 port) { m_fixedRtmpPort = port; }
    // Call before Start: lines for the http block itself (log_format, ...).
    void SetHttpBlockConfig(const QString &lines) { m_httpBlockConfig = lines; }

    quint16 HttpPort() const { return m_httpPort; }
    quint16 HttpsPort() const { return m_httpsPort; }
    quint16 RtmpPort() const { return m_rtmpPort; }
    QString HttpUrl(const QString &path) const; // path begins with "/"
    QString HttpsUrl(const QString &path) const; // path begins with "/"
    QString ErrorText() const { return m_error; }
    QString ErrorLog() const;

private:
    std::unique_ptr<QTemporaryDir> m_prefix;
    std::unique_ptr<QProcess> m_process;
    QString m_certFile;
    QString m_keyFile;
    quint16 m_httpPort = 0;
    quint16 m_httpsPort = 0;
    quint16 m_rtmpPort = 0;
    quint16 m_fixedRtmpPort = 0;
    QString m_error;
    QString m_httpBlockConfig;
};

// An nginx location for extraHttpConfig that serves <root><prefix> only to requests whose
// Referer names refererHost (any scheme, any port) and, when requiredCookie ("name=value")
// is given, that send that cookie; every other request gets 403.
QString ProtectedLocation(
    const QString &prefix, const QString &refererHost, const QString &requiredCookie = {});

} // namespace rc::test
