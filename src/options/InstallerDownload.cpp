/*
 * Streams one HTTP GET into "<target>.part" chunk by chunk, reporting bytes as they arrive. On a
 * clean finish it flushes and closes the part file and renames it over the target. Every outcome
 * leaves through one of the three signals. Any failure goes through fail, which calls Cancel to
 * abort the reply and delete the part file before DownloadError is raised. Null m_reply and m_part
 * mean no transfer is active.
 */
#include "options/InstallerDownload.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace rc {

InstallerDownload::InstallerDownload(QObject *parent)
    : QObject(parent), m_network(new QNetworkAccessManager(this))
{
}

InstallerDownload::~InstallerDownload() { Cancel(); }

void InstallerDownload::BeginDownload(const QString &url, const QString &targetPath)
{
    // Drops any earlier transfer and its part file, so each object runs one download at a time.
    Cancel();
    m_target = targetPath;
    m_received = 0;
    m_part = new QFile(targetPath + QStringLiteral(".part"), this);
    if (!m_part->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        const QString why = m_part->errorString();
        delete m_part;
        m_part = nullptr;
        // Reported from the event loop like every other outcome.
        QMetaObject::invokeMethod(this, [this, why] { Q_EMIT DownloadError(why); }, Qt::QueuedConnection);
        return;
    }
    QNetworkRequest request{QUrl(url)};
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    // Aborts when no bytes move for 30 s; that arrives in onFinished as a reply error and goes to
    // fail.
    request.setTransferTimeout(30000);
    m_reply = m_network->get(request);
    connect(m_reply, &QNetworkReply::readyRead, this, &InstallerDownload::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &InstallerDownload::onFinished);
}

void InstallerDownload::Cancel()
{
    if (m_reply) {
        // Disconnected before abort, which emits finished, so onFinished never runs for a transfer
        // being dropped.
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
        m_reply = nullptr;
    }
    if (m_part) {
        m_part->close();
        m_part->remove();
        delete m_part;
        m_part = nullptr;
    }
}

void InstallerDownload::onReadyRead()
{
    if (!m_reply || !m_part)
        return;
    const QByteArray chunk = m_reply->readAll();
    if (m_part->write(chunk) != chunk.size()) {
        fail(m_part->errorString());
        return;
    }
    m_received += chunk.size();
    // A missing Content-Length header reads as 0, which the signal passes on as an unknown size.
    qint64 size = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    Q_EMIT DownloadProgress(m_received, size > 0 ? size : 0);
}

void InstallerDownload::onFinished()
{
    if (!m_reply || !m_part)
        return;
    // Writes whatever arrived after the last readyRead; a failed write calls fail, which nulls
    // both members.
    onReadyRead();
    if (!m_reply || !m_part)
        return; // the last write failed
    QNetworkReply *reply = m_reply;
    if (reply->error() != QNetworkReply::NoError) {
        fail(reply->errorString());
        return;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 400) {
        fail(QStringLiteral("HTTP %1").arg(status));
        return;
    }
    reply->deleteLater();
    m_reply = nullptr;
    if (!m_part->flush()) {
        fail(m_part->errorString());
        return;
    }
    m_part->close();
    // QFile::rename does not replace an existing file, so the old target is removed first.
    QFile::remove(m_target);
    if (!m_part->rename(m_target)) {
        fail(m_part->errorString());
        return;
    }
    delete m_part;
    m_part = nullptr;
    Q_EMIT DownloadComplete();
}

void InstallerDownload::fail(const QString &description)
{
    Cancel();
    Q_EMIT DownloadError(description);
}

} // namespace rc
