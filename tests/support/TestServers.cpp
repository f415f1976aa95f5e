/*
 * Helpers for tests that need real local servers and outside programs: folders from environment
 * variables, checks on loopback ports, a private network namespace, running a program to its end,
 * and NginxServer. NginxServer writes an nginx.conf into a temporary prefix and runs nginx as its
 * own child process. Start picks ports, writes the configuration, starts nginx and waits for the
 * pid file to hold that child's id. When that fails it retries with fresh ports and a fresh
 * prefix. EnableHttps, SetRtmpPort and SetHttpBlockConfig only store values that Start reads, so
 * they must come first; Stop, also called by the destructor, ends the child.
 */
#include "support/TestServers.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace rc::test {

namespace {
// An unset or empty variable stays empty; otherwise a slash is added when missing, e.g.
// "/build/bin" becomes "/build/bin/", so callers can append file names directly.
QString envFolder(const char *name)
{
    QString value = qEnvironmentVariable(name);
    if (!value.isEmpty() && !value.endsWith(QLatin1Char('/')))
        value += QLatin1Char('/');
    return value;
}
} // namespace

QString BuiltProgramDir() { return envFolder("RC_PROGRAM_DIR"); }
QString SourceDir() { return envFolder("RC_SOURCE_DIR"); }

// Port 0 lets the system choose; the server closes on return, so another program may take the port
// before the caller binds it. Returns 0 when listening fails.
quint16 FreeLoopbackPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}

// The probe socket is closed at once, so a true result says nothing about the next moment.
bool LoopbackPortFree(quint16 port)
{
    QTcpServer server;
    return server.listen(QHostAddress::LocalHost, port);
}

// Waits at most 200 ms, so a slow listener can read as absent.
bool LoopbackPortAnswers(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    return socket.waitForConnected(200);
}

bool EnterOwnLoopback(std::string &why)
{
    // Entering a new network namespace needs privileges (normally root); errno's text becomes the
    // reason.
    if (::unshare(CLONE_NEWNET) != 0) {
        why = std::string("no network namespace of its own: ") + std::strerror(errno);
        return false;
    }
    // A new namespace has only its loopback, and that is down.
    const int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // The flags are read first so that setting IFF_UP keeps every other flag of "lo"; each step of
    // the chain runs only when the one before it succeeded.
    ifreq request {};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = control >= 0 && ::ioctl(control, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = short(request.ifr_flags | IFF_UP);
    up = up && ::ioctl(control, SIOCSIFFLAGS, &request) == 0;
    if (!up)
        why = std::string("cannot bring up the loopback: ") + std::strerror(errno);
    if (control >= 0)
        ::close(control);
    return up;
}

// Merged channels put stderr into the same output, so error messages reach the caller too.
int RunProgram(const QString &program, const QStringList &args, QByteArray *output, int timeoutMs)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    if (!process.waitForStarted(10000))
        return -1;
    // On timeout the program is killed and -1 returned; output is left untouched on every -1 path.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(5000);
        return -1;
    }
    if (output)
        *output = process.readAll();
    // A crash gives -1 even when the reported exit code is 0, so a crash never looks like success.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// Stopping in the destructor keeps nginx from outliving the object.
NginxServer::~NginxServer() { Stop(); }

QString NginxServer::HttpUrl(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_httpPort).arg(path);
}

QString NginxServer::HttpsUrl(const QString &path) const
{
    return QStringLiteral("https://127.0.0.1:%1%2").arg(m_httpsPort).arg(path);
}

void NginxServer::EnableHttps(const QString &certFile, const QString &keyFile)
{
    m_certFile = certFile;
    m_keyFile = keyFile;
}

QString ProtectedLocation(
    const QString &prefix, const QString &refererHost, const QString &requiredCookie)
{
    // A request whose Referer does not match refererHost sets $invalid_referer and gets 403.
    QString location = QStringLiteral("  location %1 { valid_referers %2;"
                                      " if ($invalid_referer) { return 403; }")
                           .arg(prefix, refererHost);
    // The name must be non-empty: "" or "=x" adds no cookie check, while "sid=abc" adds a check
    // that $cookie_sid equals "abc".
    const qsizetype equals = requiredCookie.indexOf(QLatin1Char('='));
    if (equals > 0) {
        location += QStringLiteral(" if ($cookie_%1 != \"%2\") { return 403; }")
                        .arg(requiredCookie.left(equals), requiredCookie.mid(equals + 1));
    }
    return location + QStringLiteral(" }\n");
}

QString NginxServer::ErrorLog() const
{
    // Empty before the first Start, when there is no prefix yet.
    if (!m_prefix)
        return {};
    QFile log(m_prefix->filePath(QStringLiteral("error.log")));
    return log.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(log.readAll()) : QString();
}

bool NginxServer::Start(const QString &httpRoot, bool enableRtmp, const QString &rtmpRoot,
                        const QString &extraHttpConfig)
{
    // Stopping first means a second Start never leaves the earlier nginx running; the new prefix
    // replaces the old folder.
    Stop();
    m_prefix = std::make_unique<QTemporaryDir>();
    if (!m_prefix->isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    // Up to five attempts, because a port reported free can be taken before nginx binds it.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const QString p = m_prefix->path();
        m_httpPort = FreeLoopbackPort();
        m_rtmpPort = 0;
        if (enableRtmp)
            m_rtmpPort = m_fixedRtmpPort != 0 ? m_fixedRtmpPort : FreeLoopbackPort();
        const bool https = !m_certFile.isEmpty();
        m_httpsPort = https ? FreeLoopbackPort() : 0;
        const QString tls = https
            ? QStringLiteral("  listen 127.0.0.1:%1 ssl;\n  ssl_certificate %2;\n"
                             "  ssl_certificate_key %3;\n")
                  .arg(m_httpsPort)
                  .arg(m_certFile, m_keyFile)
            : QString();
        QString conf;
        if (enableRtmp)
            conf += QStringLiteral("load_module /usr/lib/nginx/modules/ngx_rtmp_module.so;\n");
        // With no daemon and no master process, nginx stays the single foreground process, so the
        // QProcess id is the server itself.
        conf += QStringLiteral("daemon off;\nmaster_process off;\nworker_processes 1;\n");
        if (::geteuid() == 0)
            conf += QStringLiteral("user root root;\n");
        // The pid file and error log live in the prefix; the pid file is what Start waits for
        // below.
        conf += QStringLiteral("pid %1/nginx.pid;\nerror_log %1/error.log warn;\n"
                               "events { worker_connections 256; }\n")
                    .arg(p);
        // Placeholders: %1 prefix, %2 HTTP port, %3 httpRoot, %4 extraHttpConfig, %5 TLS lines, %6
        // http-block lines. The temp paths keep nginx inside the prefix. The /chunked/ sub_filter
        // never matches, yet makes nginx filter the body and drop its length.
        conf += QStringLiteral(
                    "http {\n access_log off;\n sendfile on;\n"
                    " client_body_temp_path %1/body; proxy_temp_path %1/proxy;\n"
                    " fastcgi_temp_path %1/fastcgi; uwsgi_temp_path %1/uwsgi; scgi_temp_path %1/scgi;\n"
                    " types { video/x-flv flv; video/mp4 mp4; audio/mpeg mp3; text/html html;"
                    " application/vnd.apple.mpegurl m3u8; video/mp2t ts; application/dash+xml mpd;"
                    " video/iso.segment m4s;"
                    " text/plain txt ini; }\n default_type application/octet-stream;\n%6"
                    " server {\n  listen 127.0.0.1:%2;\n%5  root %3;\n"
                    "  location /chunked/ { alias %3/; sub_filter_types *; sub_filter_once on;"
                    " sub_filter 'no-such-text-in-any-test-file' ''; }\n"
                    "%4\n }\n}\n")
                    .arg(p)
                    .arg(m_httpPort)
                    .arg(httpRoot, extraHttpConfig, tls, m_httpBlockConfig);
        if (enableRtmp) {
            // Without an rtmpRoot, vod plays files from httpRoot.
            conf += QStringLiteral("rtmp {\n server {\n  listen 127.0.0.1:%1;\n"
                                   "  application vod { play %2; }\n"
                                   "  application live { live on; }\n }\n}\n")
                        .arg(m_rtmpPort)
                        .arg(rtmpRoot.isEmpty() ? httpRoot : rtmpRoot);
        }
        QFile file(p + QStringLiteral("/nginx.conf"));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            m_error = QStringLiteral("cannot write nginx.conf");
            return false;
        }
        file.write(conf.toUtf8());
        file.close();

        m_process = std::make_unique<QProcess>();
        m_process->setProcessChannelMode(QProcess::MergedChannels);
        m_process->start(QStringLiteral("/usr/sbin/nginx"),
                         {QStringLiteral("-p"), p, QStringLiteral("-c"), p + QStringLiteral("/nginx.conf")});
        if (!m_process->waitForStarted(5000)) {
            m_error = QStringLiteral("nginx did not start: ") + m_process->errorString();
            m_process.reset();
            return false;
        }
        // nginx writes its pid file once every listening socket is bound. A port that
        // merely answers may belong to another program that took it first (nginx retries
        // bind() for seconds before it gives up), so only the pid file says the server is ours.
        const QByteArray ownPid = QByteArray::number(m_process->processId());
        bool up = false;
        // Up to 600 rounds of at most 50 ms each, so about 30 s while nginx keeps running without
        // writing its pid.
        for (int i = 0; i < 600; ++i) {
            QFile pidFile(p + QStringLiteral("/nginx.pid"));
            if (pidFile.open(QIODevice::ReadOnly) && pidFile.readAll().trimmed() == ownPid) {
                up = true;
                break;
            }
            if (m_process->waitForFinished(50))
                break; // it could not listen
        }
        if (up)
            return true;
        // Each failed attempt overwrites the message with nginx's output and error log.
        m_error = QStringLiteral("nginx did not come up: ") + QString::fromLocal8Bit(m_process->readAll())
            + ErrorLog();
        Stop();
        // A fresh prefix for the next attempt; if none can be made, Start ends with the last nginx
        // message still in m_error.
        m_prefix = std::make_unique<QTemporaryDir>();
        if (!m_prefix->isValid())
            return false;
    }
    return false;
}

void NginxServer::Stop()
{
    if (m_process) {
        // SIGTERM first, then SIGKILL when nginx has not ended within 5 s.
        if (m_process->state() != QProcess::NotRunning) {
            m_process->terminate(); // SIGTERM to our own child, by its process id
            if (!m_process->waitForFinished(5000)) {
                m_process->kill();
                m_process->waitForFinished(2000);
            }
        }
        m_process.reset();
    }
}

} // namespace rc::test
