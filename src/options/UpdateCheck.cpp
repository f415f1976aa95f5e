/*
 * Fetches version.ini once per UpdateFetcher, keeps a copy in the program folder and turns what
 * ReadUpdateSection reads into an UpdateInfo. Two limits bound a fetch: the request's transfer
 * timeout catches stalls, and m_deadline bounds the whole fetch. finish is the single exit,
 * guarded by m_done and queued to the event loop. FetchUpdateInfo wraps one fetcher for one
 * callback. FileMatchesSha256 checks a file against a published checksum.
 */
#include "options/UpdateCheck.h"

#include "options/UpdateRules.h"
#include "support/OwnRequests.h"
#include "support/ProgramFolder.h"
#include "support/ProgramVersion.h"

#include <QCryptographicHash>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QTimer>
#include <QUrl>

namespace rc {

namespace {
constexpr int kDefaultFetchTimeoutMs = 10000;

// Function-local statics let tests change the server and time-out for the whole run; an empty
// override means the build's server.
QString &serverOverride()
{
    static QString server;
    return server;
}

int &fetchTimeoutMs()
{
    static int ms = kDefaultFetchTimeoutMs;
    return ms;
}

QString fromStd(const std::string &text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}
} // namespace

QString RunningVersionText()
{
    return fromStd(ProgramVersionText());
}

void SetUpdateServerForTesting(const QString &server)
{
    serverOverride() = server;
}

void SetUpdateFetchTimeoutForTesting(int milliseconds)
{
    // Zero or a negative value restores 10 s, so a test cannot turn the limit off.
    fetchTimeoutMs() = milliseconds > 0 ? milliseconds : kDefaultFetchTimeoutMs;
}

QString VersionIniUrl()
{
    QString server
        = serverOverride().isEmpty() ? QStringLiteral(RC_UPDATE_SERVER) : serverOverride();
    while (server.endsWith(QLatin1Char('/')))
        server.chop(1);
    return server + QStringLiteral("/rcxdata/version.ini");
}

UpdateFetcher::UpdateFetcher(QObject *parent)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this))
    , m_deadline(new QTimer(this))
{
    m_deadline->setSingleShot(true);
    // With no reply left, finish is called directly so the caller still gets an answer; m_done
    // makes it a no-op if one was given already.
    connect(m_deadline, &QTimer::timeout, this, [this] {
        if (m_reply)
            m_reply->abort(); // finishes through onReplyFinished with an error
        else
            finish({});
    });
}

UpdateFetcher::~UpdateFetcher()
{
    // Disconnected before abort so the abort's finished signal does not reach onReplyFinished on
    // an object being destroyed.
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
    }
}

void UpdateFetcher::Start()
{
    QNetworkRequest request { QUrl(VersionIniUrl()) };
    // Each check must see the file as published now, never a cached copy.
    request.setAttribute(
        QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(
        QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(fetchTimeoutMs());
    // The capture must never offer what the program fetches itself; see OwnRequests.
    OwnRequests::Program().Register(request.url().toString().toStdString());
    m_reply = m_network->get(request);
    connect(m_reply, &QNetworkReply::finished, this, &UpdateFetcher::onReplyFinished);
    m_deadline->start(fetchTimeoutMs());
}

void UpdateFetcher::onReplyFinished()
{
    QNetworkReply *reply = m_reply;
    if (!reply)
        return;
    // m_reply is cleared first, so a deadline firing later finds no reply to abort.
    reply->deleteLater();
    m_reply = nullptr;
    if (reply->error() != QNetworkReply::NoError) {
        finish({});
        return;
    }
    const QByteArray body = reply->readAll();

    // The file is kept in the program folder under its published name, as the check
    // always did. A folder we cannot write to loses only that copy: the answer comes from
    // the bytes received.
    const QString localPath
        = ProgramFolder() + fromStd(LastUrlSegment(VersionIniUrl().toStdString()));
    // QSaveFile replaces the file only on commit, so a failed write leaves the previous copy
    // intact.
    QSaveFile local(localPath);
    if (local.open(QIODevice::WriteOnly) && local.write(body) == body.size())
        local.commit();
    else
        local.cancelWriting();
    const QByteArray text = body;

    const PublishedUpdate published = ReadUpdateSection(text.toStdString());
    if (published.version.empty()) {
        finish({}); // an error page or anything else that is no version.ini
        return;
    }
    // The server answered but offers nothing: reached without found, which the caller reports as
    // Latest.
    if (!IsOfferedVersion(published.version, ProgramVersionText())) {
        UpdateInfo latest;
        latest.reached = true;
        finish(latest);
        return;
    }
    // When an update is offered the stored copy is removed, so the copy is kept only when nothing
    // is offered.
    QFile::remove(localPath);
    UpdateInfo info;
    info.reached = true;
    info.found = true;
    info.version = fromStd(published.version);
    info.url = fromStd(published.downloadUrl);
    info.description = fromStd(published.description);
    info.sha256 = fromStd(published.sha256);
    finish(info);
}

void UpdateFetcher::finish(const UpdateInfo &info)
{
    // Only the first answer counts; a later abort or deadline does nothing.
    if (m_done)
        return;
    m_done = true;
    m_deadline->stop();
    // Always from the event loop, so callers can connect after Start() and never re-enter.
    QMetaObject::invokeMethod(
        this, [this, info] { Q_EMIT finished(info); }, Qt::QueuedConnection);
}

void FetchUpdateInfo(QObject *context, std::function<void(const UpdateInfo &)> done)
{
    // Parented to context, so destroying the context deletes the fetcher with its connection and
    // done never runs.
    auto *fetcher = new UpdateFetcher(context);
    QObject::connect(fetcher, &UpdateFetcher::finished, context,
        [fetcher, done = std::move(done)](const UpdateInfo &info) {
            // Deleted later because the signal is still being delivered from it.
            fetcher->deleteLater();
            if (done)
                done(info);
        });
    fetcher->Start();
}

bool FileMatchesSha256(const QString &path, const QString &expectedHex)
{
    const std::string expected = NormalizedSha256(expectedHex.toStdString());
    if (expected.empty())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return false;
    // toHex gives lowercase digits, which are compared with the text as NormalizedSha256 returned
    // it.
    return hash.result().toHex().toStdString() == expected;
}

} // namespace rc
