#include "download/HttpTransfer.h"

#include "download/PartFileRun.h"
#include "support/SystemFailure.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTime>
#include <QUrl>

#include <cerrno>

namespace rc {
namespace {
// Bounds what Qt holds for us between two reads, so memory stays flat whatever the size.
// Small enough that twenty transfers at once hand the user-interface thread little at a
// time (its timers stay on time), large enough for one transfer to keep up with curl.
constexpr qint64 kReadBufferBytes = 128 * 1024;
constexpr qint64 kWriteSliceBytes = 256 * 1024;
constexpr qint64 kProbeReadBufferBytes = 16 * 1024;

// Neither stores nor sends cookies: probes must not carry the user's session anywhere.
class NoCookies final : public QNetworkCookieJar
{
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
};

QString partPathFor(const QString &target)
{
    return target + QStringLiteral(".part");
}

bool isHexDigit(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
        || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
        || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

// Browsers send some characters unescaped that a strict reading refuses (and a tolerant
// one may "correct" by escaping every "%" once a lone one is seen). Escaping exactly those
// characters, and only a "%" that starts no escape, asks the server for the same bytes.
QString escapeLooseCharacters(const QString &text)
{
    static const QString loose = QStringLiteral(" \"<>\\^`{|}");
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const bool loneDelimiter = c == QLatin1Char('%')
            && !(i + 2 < text.size() && isHexDigit(text.at(i + 1)) && isHexDigit(text.at(i + 2)));
        if (loneDelimiter || loose.contains(c))
            out += QStringLiteral("%%1").arg(c.unicode(), 2, 16, QLatin1Char('0')).toUpper();
        else
            out += c;
    }
    return out;
}

// A write the file system takes only in part (a disk filling up) leaves no error behind;
// writing the rest then fails with the reason (ENOSPC: "No space left on device"), which
// errorString() carries.
bool writeAll(QFile &file, const char *data, qint64 size)
{
    while (size > 0) {
        const qint64 n = file.write(data, size);
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}
} // namespace

HttpTransfer::HttpTransfer(QObject *parent)
    : QObject(parent)
    , m_manager(new QNetworkAccessManager(this))
{
    m_manager->setCookieJar(new NoCookies(m_manager));
    m_manager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

HttpTransfer::~HttpTransfer()
{
    abandonRead();
}

QString HttpTransfer::ProbeReadName()
{
    return QStringLiteral("temp")
        + QTime::currentTime().toString(QStringLiteral("hh:mm:ss")).remove(QLatin1Char(':'));
}

bool HttpTransfer::StartDownload(const QString &url, const QString &targetPath)
{
    abandonRead();
    m_cancelled = false;
    m_downloading = true;
    m_readName = targetPath;
    m_targetPath = targetPath;
    m_bytesRead = 0;
    m_announcedSize = 0;
    m_written = 0;

    // The target name is reserved at once, as the job list expects the file to exist.
    if (!QFile::exists(targetPath)) {
        QFile target(targetPath);
        errno = 0;
        if (!target.open(QIODevice::WriteOnly)) {
            const int error = errno;
            m_downloading = false;
            reportFileError(target.errorString() + QStringLiteral(": ") + targetPath, error);
            return false;
        }
    }
    m_part = std::make_unique<QFile>(partPathFor(targetPath));
    // Unbuffered: every write reaches the file system at once, so a failure is seen with
    // its reason at the write that met it, never lost in a flush.
    errno = 0;
    if (!m_part->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        const int error = errno;
        const QString why = m_part->errorString() + QStringLiteral(": ") + m_part->fileName();
        m_part.reset();
        m_downloading = false;
        reportFileError(why, error);
        return false;
    }
    if (!startRead(url)) {
        discardPart();
        m_downloading = false;
        return false;
    }
    return true;
}

bool HttpTransfer::StartProbe(const QString &url)
{
    abandonRead();
    m_cancelled = false;
    m_probeMode = true;
    m_downloading = false;
    m_readName = ProbeReadName();
    m_bytesRead = 0;
    m_announcedSize = 0;
    m_written = 0;
    return startRead(url);
}

QUrl HttpTransfer::UrlFromText(const QString &text)
{
    return QUrl(escapeLooseCharacters(text), QUrl::StrictMode);
}

bool HttpTransfer::startRead(const QString &urlText)
{
    const QUrl url = UrlFromText(urlText);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        reportError(
            RunFailure::InputMissing, QStringLiteral("Cannot read the address: ") + urlText);
        return false;
    }
    QNetworkRequest request(url);
    // Files are saved exactly as served, and the announced length is the body's length.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setAttribute(
        QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    // The page's own headers, when it gave some: a server that checks them answers us as
    // it answered the page. Cookies are sent as given, never kept.
    if (!m_headers.referer.empty())
        request.setRawHeader("Referer", QByteArray::fromStdString(m_headers.referer));
    if (!m_headers.userAgent.empty())
        request.setRawHeader("User-Agent", QByteArray::fromStdString(m_headers.userAgent));
    if (!m_headers.cookie.empty())
        request.setRawHeader("Cookie", QByteArray::fromStdString(m_headers.cookie));
    if (!m_downloading) {
        // Only the size is wanted: a server that serves ranges sends one byte and names
        // the whole length in Content-Range; one that does not sends its usual answer,
        // which the probe leaves at the headers.
        request.setRawHeader("Range", "bytes=0-0");
    }
    m_reply = m_manager->get(request);
    // A probe wants the headers only: keeping its buffer small keeps the body it pulls
    // from the server before it hangs up small as well.
    m_reply->setReadBufferSize(m_downloading ? kReadBufferBytes : kProbeReadBufferBytes);
    if (!m_downloading)
        connect(m_reply, &QNetworkReply::metaDataChanged, this, &HttpTransfer::onProbeHeaders);
    connect(m_reply, &QNetworkReply::readyRead, this, &HttpTransfer::onReadyRead);
    connect(m_reply, &QNetworkReply::downloadProgress, this, &HttpTransfer::onDownloadProgress);
    connect(m_reply, &QNetworkReply::finished, this, &HttpTransfer::onFinished);
    return true;
}

bool HttpTransfer::replyIsSuccess() const
{
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return true; // not yet known
    const int code = status.toInt();
    return code >= 200 && code < 300;
}

void HttpTransfer::onReadyRead()
{
    m_readPosted = false;
    readSlices(1);
    // The rest on a later turn of the event loop: with many transfers at once, the windows'
    // timers and input then never wait for a whole buffer of every transfer.
    if (m_reply && m_reply->bytesAvailable() > 0 && !m_readPosted) {
        m_readPosted = true;
        QMetaObject::invokeMethod(this, &HttpTransfer::onReadyRead, Qt::QueuedConnection);
    }
}

void HttpTransfer::readSlices(int slices)
{
    if (!m_reply)
        return;
    const bool keep = m_downloading && m_part && replyIsSuccess();
    while (m_reply && m_reply->bytesAvailable() > 0 && (slices < 0 || slices-- > 0)) {
        // One reused buffer: no allocation per read.
        if (m_buffer.size() != kWriteSliceBytes)
            m_buffer.resize(kWriteSliceBytes);
        const qint64 got = m_reply->read(m_buffer.data(), m_buffer.size());
        if (got <= 0)
            break;
        if (!keep)
            continue; // a probe's body, or an error page
        errno = 0;
        if (!writeAll(*m_part, m_buffer.constData(), got)) {
            const int error = errno;
            const QString why = m_part->errorString() + QStringLiteral(": ") + m_part->fileName();
            abandonRead();
            reportFileError(why, error);
            return;
        }
        m_written += got;
    }
}

void HttpTransfer::onProbeHeaders()
{
    if (!m_reply || m_downloading)
        return;
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return;
    const int code = status.toInt();
    // A redirect: the headers that matter come with the next response. An error status:
    // the page's length is not the file's size, and the end of the read reports the error.
    if (code < 200 || code >= 300)
        return;
    qint64 size = 0;
    if (code == 206) {
        // "bytes 0-0/<size>"; "*" when the server does not know it.
        const QByteArray range = m_reply->rawHeader("Content-Range");
        bool known = false;
        const qint64 total = range.mid(range.lastIndexOf('/') + 1).trimmed().toLongLong(&known);
        size = known ? qMax<qint64>(0, total) : 0;
    } else {
        const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
        size = length.isValid() ? qMax<qint64>(0, length.toLongLong()) : 0;
    }
    m_bytesRead = 0;
    m_announcedSize = size;
    QPointer<HttpTransfer> self(this);
    QNetworkReply *reply = m_reply;
    Q_EMIT Progress(m_bytesRead, m_announcedSize);
    // The owner may have started another read or ended us meanwhile.
    if (!self || m_reply != reply)
        return;
    // The headers said all there is to say (a body without a length names no size either).
    abandonRead();
}

void HttpTransfer::onDownloadProgress(qint64 received, qint64 total)
{
    if (!m_reply || !m_downloading || !replyIsSuccess())
        return;
    m_bytesRead = received;
    // The header, not the total: Qt reports the received count as the total at the end of a
    // body that came without a length.
    Q_UNUSED(total);
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    m_announcedSize = length.isValid() ? qMax<qint64>(0, length.toLongLong()) : 0;
    Q_EMIT Progress(m_bytesRead, m_announcedSize);
}

void HttpTransfer::onFinished()
{
    if (!m_reply)
        return;
    QNetworkReply *reply = m_reply;
    const QNetworkReply::NetworkError error = reply->error();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    QString failure;
    RunFailure kind = RunFailure::None;
    int httpStatus = 0;
    if (status.isValid() && (status.toInt() < 200 || status.toInt() >= 300)) {
        kind = RunFailure::HttpStatus;
        httpStatus = status.toInt();
    } else if (error != QNetworkReply::NoError) {
        kind = failureOfReply(error);
    }
    if (error != QNetworkReply::NoError)
        failure = reply->errorString();
    else if (kind == RunFailure::HttpStatus)
        failure = QStringLiteral("The server answered with status %1").arg(status.toInt());

    if (!m_downloading) {
        // A probe ends at its headers; one that gets here has failed, or was answered
        // without any headers at all.
        abandonRead();
        if (!failure.isEmpty())
            reportError(kind, failure, httpStatus);
        return;
    }
    if (failure.isEmpty())
        readSlices(-1);
    if (!m_reply)
        return; // a write failed and was reported
    if (failure.isEmpty() && m_announcedSize > 0 && m_written != m_announcedSize) {
        kind = RunFailure::ConnectionLost;
        failure = QStringLiteral("The connection closed after %1 of %2 bytes")
                      .arg(m_written)
                      .arg(m_announcedSize);
    }
    errno = 0;
    if (failure.isEmpty() && !m_part->flush()) {
        kind = FailureOfErrno(errno);
        failure = m_part->errorString() + QStringLiteral(": ") + m_part->fileName();
    }
    if (!failure.isEmpty()) {
        abandonRead();
        reportError(kind, failure, httpStatus);
        return;
    }
    m_part->close();
    m_reply->disconnect(this);
    m_reply->deleteLater();
    m_reply = nullptr;
    int placeError = 0;
    const QString placeFailure
        = ReplaceTargetWithPart(m_part->fileName(), m_targetPath, &placeError);
    if (!placeFailure.isEmpty()) {
        discardPart();
        m_downloading = false;
        reportFileError(placeFailure, placeError);
        return;
    }
    m_part.reset();
    m_downloading = false;
    m_result = RunResult::Completed();
    Q_EMIT Complete(m_announcedSize);
}

void HttpTransfer::reportError(RunFailure kind, const QString &description, int httpStatus)
{
    m_result = RunResult::Failed(kind, description.toStdString(), httpStatus);
    Q_EMIT Error(description);
}

void HttpTransfer::reportFileError(const QString &description, int error)
{
    reportError(FailureOfErrno(error), description);
}

RunFailure HttpTransfer::failureOfReply(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::HostNotFoundError:
        return RunFailure::HostNotFound;
    case QNetworkReply::ConnectionRefusedError:
        return RunFailure::ConnectionRefused;
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::UnknownNetworkError:
        return RunFailure::ConnectionLost;
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError:
        return RunFailure::TimedOut;
    case QNetworkReply::SslHandshakeFailedError:
        return RunFailure::TlsUntrusted;
    case QNetworkReply::ProtocolUnknownError:
        return RunFailure::InputMissing;
    default:
        return RunFailure::Other;
    }
}

bool HttpTransfer::Cancel()
{
    m_cancelled = true;
    const QString partPath = m_part ? m_part->fileName() : QString();
    abandonRead();
    if (!partPath.isEmpty() && QFile::exists(partPath)) {
        reportError(RunFailure::AccessDenied, QStringLiteral("Cannot remove ") + partPath);
        return false;
    }
    m_result = RunResult::Cancelled();
    Q_EMIT Cancelled(m_bytesRead);
    return true;
}

void HttpTransfer::abandonRead()
{
    if (m_reply) {
        QNetworkReply *reply = m_reply;
        m_reply = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    discardPart();
    m_downloading = false;
}

void HttpTransfer::discardPart()
{
    if (!m_part)
        return;
    m_part->close();
    m_part->remove();
    m_part.reset();
}

} // namespace rc
