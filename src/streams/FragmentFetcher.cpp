#include "streams/FragmentFetcher.h"

#include "streams/AddressPolicy.h"
#include "streams/StreamUrl.h"
#include "support/SystemFailure.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostInfo>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace rc::streams {
namespace {

// Pieces are fetched for this program alone: a cookie a server sets is not kept for the
// next piece (the page's own Cookie is what the page sent).
class NoCookies final : public QNetworkCookieJar
{
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
};

constexpr int kMaxRedirects = 10;

void resolveWithQt(
    const QString &host, QObject *context, std::function<void(QList<QHostAddress>)> done)
{
    QHostAddress literal;
    if (literal.setAddress(host)) {
        done({ literal });
        return;
    }
    QHostInfo::lookupHost(
        host, context, [done = std::move(done)](const QHostInfo &info) { done(info.addresses()); });
}

std::vector<std::string> addressTexts(const QList<QHostAddress> &addresses)
{
    std::vector<std::string> texts;
    for (const QHostAddress &a : addresses)
        texts.push_back(a.toString().toStdString());
    return texts;
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
        && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
        && a.port(a.scheme() == QLatin1String("https") ? 443 : 80)
        == b.port(b.scheme() == QLatin1String("https") ? 443 : 80);
}

} // namespace

FragmentFetcher::FragmentFetcher(QObject *parent)
    : QObject(parent)
    , m_manager(new QNetworkAccessManager(this))
    , m_resolver(&resolveWithQt)
    , m_timing { &RetryWaitMs, kStallMs }
{
    m_manager->setCookieJar(new NoCookies(m_manager));
}

FragmentFetcher::~FragmentFetcher()
{
    abortReads();
}

void FragmentFetcher::Start(Request request)
{
    abortReads();
    ++m_run;
    m_request = std::move(request);
    m_request.connections = std::clamp(m_request.connections, 1, kMaxConnections);
    m_pieces.clear();
    m_firstOpen = 0;
    m_nextIndex.assign(m_request.tracks.size(), 0);
    m_trackSeconds.assign(m_request.tracks.size(), 0);
    m_trackPieces.assign(m_request.tracks.size(), {});
    m_keys.clear();
    m_keyAttempts.clear();
    m_keyBusy.clear();
    m_busy = 0;
    m_total = m_done = 0;
    m_bytes = 0;
    m_secondsDone = 0;
    m_finishing = false;
    m_running = true;
    // The pieces live in a folder of this user's own, made new or left by an earlier run;
    // anything else under its name (a link, another user's folder) is neither written nor
    // read, and the run ends with the reason.
    const PathParts names = SplitPath(QFile::encodeName(m_request.workFolder).toStdString());
    FolderFiles parent;
    FileProblem problem = FolderFiles::Open(names.folder, parent);
    m_work = FolderFiles();
    if (problem.Ok())
        problem = parent.OpenWorkFolder(names.name, true, m_work);
    if (!problem.Ok()) {
        const std::uint64_t run = m_run;
        QTimer::singleShot(0, this, [this, run, problem] {
            if (run == m_run)
                end(RunResult::Failed(FailureOfErrno(problem.error), problem.text));
        });
        return;
    }
    for (std::size_t t = 0; t < m_request.tracks.size(); ++t) {
        const Track &track = m_request.tracks[t].track;
        if (track.init)
            addPieces(t, { *track.init }, -1);
        addPieces(t, track.fragments, 0);
    }
    if (m_request.tracks.size() > 1) {
        // The tracks side by side, in the order they play: the muxer reads them together,
        // and joins what has come while the rest is fetched.
        std::stable_sort(m_pieces.begin(), m_pieces.end(),
            [](const Piece &a, const Piece &b) { return a.start < b.start; });
        for (auto &pieces : m_trackPieces)
            pieces.clear();
        for (std::size_t i = 0; i < m_pieces.size(); ++i)
            m_trackPieces[m_pieces[i].track].push_back(i);
    }
    // Whatever comes next (a refusal, the end of a run with nothing missing) comes from the
    // event loop, as the caller expects.
    const std::uint64_t run = m_run;
    QTimer::singleShot(0, this, [this, run] {
        if (run == m_run)
            pump();
    });
}

void FragmentFetcher::addPieces(
    std::size_t trackIndex, const std::vector<Fragment> &fragments, long first)
{
    for (const Fragment &fragment : fragments) {
        Piece piece;
        piece.track = trackIndex;
        piece.fragment = fragment;
        piece.index = first < 0 ? -1 : m_nextIndex[trackIndex]++;
        if (first >= 0) {
            piece.start = m_trackSeconds[trackIndex];
            m_trackSeconds[trackIndex] += fragment.durationSeconds;
        }
        // A piece a run before this one fetched is kept as it is.
        piece.done = m_work.IsOwnFile(pieceName(piece));
        if (piece.done) {
            ++m_done;
            if (trackIndex == 0)
                m_secondsDone += fragment.durationSeconds;
        }
        ++m_total;
        m_trackPieces[trackIndex].push_back(m_pieces.size());
        m_pieces.push_back(std::move(piece));
    }
}

void FragmentFetcher::AddFragments(std::size_t trackIndex, const std::vector<Fragment> &fragments)
{
    if (!m_running || m_finishing || trackIndex >= m_nextIndex.size())
        return;
    addPieces(trackIndex, fragments, 0);
    pump();
}

void FragmentFetcher::FinishLive()
{
    if (!m_running)
        return;
    m_live = false;
    end(RunResult::Completed());
}

void FragmentFetcher::NoMoreFragments()
{
    m_live = false;
    checkFinished();
}

void FragmentFetcher::Cancel()
{
    if (!m_running)
        return;
    end(RunResult::Cancelled());
}

std::string FragmentFetcher::pieceName(const Piece &piece) const
{
    return PieceFileName(m_request.tracks[piece.track].letter, piece.index);
}

QString FragmentFetcher::pieceFile(const Piece &piece) const
{
    // Through the folder opened at the start: a link put in place of the folder's name
    // since cannot hand over someone else's pieces.
    return QStringLiteral("/proc/self/fd/%1/").arg(m_work.Descriptor())
        + QString::fromStdString(pieceName(piece));
}

QStringList FragmentFetcher::PieceFiles(std::size_t trackIndex) const
{
    QStringList files;
    for (std::size_t n = 0;; ++n) {
        // An unbroken row only: a hole would be a silent gap.
        const QString file = ReadyPieceFile(trackIndex, n);
        if (file.isEmpty())
            return files;
        files << file;
    }
}

QString FragmentFetcher::ReadyPieceFile(std::size_t trackIndex, std::size_t n) const
{
    if (trackIndex >= m_trackPieces.size() || n >= m_trackPieces[trackIndex].size())
        return {};
    const Piece &piece = m_pieces[m_trackPieces[trackIndex][n]];
    return piece.done ? pieceFile(piece) : QString();
}

std::size_t FragmentFetcher::LivePiecesKept(std::size_t trackIndex) const
{
    std::size_t kept = 0;
    for (const QString &file : PieceFiles(trackIndex))
        kept += file.endsWith(QLatin1String("-init")) ? 0 : 1;
    return kept;
}

void FragmentFetcher::pump()
{
    if (!m_running)
        return;
    // A stream may have 200,000 pieces: the scan starts past the row of pieces that are in
    // or on their way, rather than at the first piece every time one arrives.
    while (
        m_firstOpen < m_pieces.size() && (m_pieces[m_firstOpen].done || m_pieces[m_firstOpen].busy))
        ++m_firstOpen;
    for (std::size_t i = m_firstOpen; i < m_pieces.size() && m_busy < m_request.connections; ++i) {
        Piece &piece = m_pieces[i];
        if (piece.done || piece.busy)
            continue;
        if (!startPiece(i) && !m_running)
            return;
    }
    checkFinished();
}

void FragmentFetcher::checkFinished()
{
    if (!m_running || m_busy > 0 || m_live || m_done < m_total)
        return;
    end(RunResult::Completed());
}

bool FragmentFetcher::startPiece(std::size_t pieceIndex)
{
    Piece &piece = m_pieces[pieceIndex];
    const FragmentKey &key = piece.fragment.key;
    if (key.method == FragmentKey::Method::Aes128 && !m_keys.count(key.keyUrl)) {
        if (!m_keyBusy[key.keyUrl])
            startKey(key.keyUrl);
        return false;
    }
    piece.busy = true;
    ++m_busy;
    const std::uint64_t run = m_run;
    const QUrl url(QString::fromStdString(piece.fragment.url));
    whenAllowed(
        url,
        [this, run, pieceIndex, url] {
            if (run != m_run)
                return;
            get(url, m_pieces[pieceIndex].fragment.range, 0,
                [this, pieceIndex](const RunResult &failure, const QByteArray &body) {
                    if (failure.failure == RunFailure::TlsUntrusted)
                        end(failure);
                    else if (!failure.IsCompleted())
                        pieceFailed(pieceIndex);
                    else
                        pieceArrived(pieceIndex, body);
                });
        },
        [this](RunResult refusal) { end(std::move(refusal)); });
    return true;
}

void FragmentFetcher::startKey(const std::string &keyUrl)
{
    m_keyBusy[keyUrl] = true;
    ++m_busy;
    const std::uint64_t run = m_run;
    const QUrl url(QString::fromStdString(keyUrl));
    whenAllowed(
        url,
        [this, run, url, keyUrl] {
            if (run != m_run)
                return;
            get(url, ByteRange {}, 0,
                [this, keyUrl](const RunResult &failure, const QByteArray &body) {
                    if (failure.failure == RunFailure::TlsUntrusted) {
                        end(failure);
                        return;
                    }
                    if (!failure.IsCompleted()) {
                        keyFailed(keyUrl);
                        return;
                    }
                    if (body.size() != 16) {
                        end(RunResult::Failed(RunFailure::Other,
                            "the stream's key is not an AES-128 key (" + std::to_string(body.size())
                                + " bytes)"));
                        return;
                    }
                    --m_busy;
                    m_keyBusy[keyUrl] = false;
                    m_keys[keyUrl] = body;
                    pump();
                });
        },
        [this](RunResult refusal) { end(std::move(refusal)); });
}

void FragmentFetcher::whenAllowed(
    const QUrl &url, std::function<void()> go, std::function<void(RunResult)> refused)
{
    const std::string text = url.toString(QUrl::FullyEncoded).toStdString();
    if (!IsFetchableUrl(text)) {
        refused(RunResult::Failed(RunFailure::AddressRefused,
            "refused an address that is not http or https (" + url.scheme().toStdString() + ":)"));
        return;
    }
    // The manifest's host first: whether it is public decides what its pieces may reach.
    const QString manifestHost = m_request.manifestUrl.host();
    const QString host = url.host();
    for (const QString &name : { manifestHost, host }) {
        if (m_addresses.contains(name))
            continue;
        auto &waiting = m_lookups[name];
        waiting.push_back([this, url, go, refused] { whenAllowed(url, go, refused); });
        if (waiting.size() == 1) {
            const std::uint64_t run = m_run;
            m_resolver(name, this, [this, run, name](QList<QHostAddress> addresses) {
                if (run != m_run)
                    return;
                m_addresses.insert(name, addresses);
                const auto calls = m_lookups.take(name);
                for (const auto &call : calls)
                    if (run == m_run)
                        call();
            });
        }
        return;
    }
    for (const QString &name : { manifestHost, host }) {
        if (m_addresses.value(name).isEmpty()) {
            refused(RunResult::Failed(
                RunFailure::HostNotFound, "Host " + name.toStdString() + " not found"));
            return;
        }
    }
    const AddressVerdict verdict = CheckStreamAddress(
        addressTexts(m_addresses.value(manifestHost)), addressTexts(m_addresses.value(host)));
    if (!verdict.allowed) {
        refused(RunResult::Failed(RunFailure::AddressRefused,
            "refused address " + host.toStdString() + ": " + verdict.reason));
        return;
    }
    go();
}

void FragmentFetcher::Prepare(const QUrl &manifestUrl, const RequestHeaders &headers)
{
    abortReads();
    ++m_run;
    m_running = false;
    m_request = Request {};
    m_request.manifestUrl = manifestUrl;
    m_request.headers = headers;
}

void FragmentFetcher::FetchDocument(
    const QUrl &url, std::function<void(const RunResult &, const QByteArray &)> done, int attempt)
{
    const std::uint64_t run = m_run;
    whenAllowed(
        url,
        [this, run, url, done, attempt] {
            if (run != m_run)
                return;
            get(url, ByteRange {}, 0,
                [this, run, url, done, attempt](const RunResult &failure, const QByteArray &body) {
                    if (failure.IsCompleted() || failure.failure == RunFailure::TlsUntrusted
                        || attempt >= kFragmentRetries) {
                        done(failure, body);
                        return;
                    }
                    QTimer::singleShot(static_cast<int>(m_timing.retryWaitMs(attempt + 1)), this,
                        [this, run, url, done, attempt] {
                            if (run == m_run)
                                FetchDocument(url, done, attempt + 1);
                        });
                });
        },
        [done](const RunResult &refusal) { done(refusal, {}); });
}

void FragmentFetcher::get(const QUrl &url, const ByteRange &range, int redirects,
    std::function<void(const RunResult &failure, const QByteArray &body)> done)
{
    QNetworkRequest request(url);
    request.setAttribute(
        QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(
        QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setRawHeader("Accept-Encoding", "identity");
    const RequestHeaders &headers = m_request.headers;
    if (!headers.referer.empty())
        request.setRawHeader("Referer", QByteArray::fromStdString(headers.referer));
    if (!headers.userAgent.empty())
        request.setRawHeader("User-Agent", QByteArray::fromStdString(headers.userAgent));
    // The page's session belongs to the page's own server: a piece on any other host (a
    // CDN, another port) is fetched without it.
    if (!headers.cookie.empty() && sameOrigin(url, m_request.manifestUrl))
        request.setRawHeader("Cookie", QByteArray::fromStdString(headers.cookie));
    if (!range.Whole())
        request.setRawHeader("Range",
            "bytes=" + QByteArray::number(range.offset) + '-'
                + QByteArray::number(range.offset + range.length - 1));

    QNetworkReply *reply = m_manager->get(request);
    m_reads.append(reply);
    auto *stall = new QTimer(reply);
    stall->setSingleShot(true);
    stall->setInterval(static_cast<int>(m_timing.stallMs));
    connect(stall, &QTimer::timeout, reply, [reply] {
        reply->setProperty("rcStalled", true);
        reply->abort();
    });
    stall->start();
    auto body = std::make_shared<QByteArray>();
    auto lastProgress = std::make_shared<QElapsedTimer>();
    lastProgress->start();
    connect(reply, &QNetworkReply::readyRead, this, [this, reply, stall, body, lastProgress] {
        stall->start();
        const QByteArray piece = reply->readAll();
        body->append(piece);
        m_bytes += piece.size();
        if (lastProgress->elapsed() >= 100) {
            lastProgress->restart();
            Q_EMIT Progress();
        }
    });
    const std::uint64_t run = m_run;
    connect(reply, &QNetworkReply::finished, this,
        [this, run, reply, body, url, range, redirects, done = std::move(done)] {
            m_reads.removeOne(reply);
            reply->deleteLater();
            if (run != m_run)
                return;
            body->append(reply->readAll());
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const QByteArray location = reply->rawHeader("Location");
            if (status >= 300 && status < 400 && !location.isEmpty()
                && reply->error() == QNetworkReply::NoError) {
                if (redirects >= kMaxRedirects) {
                    end(RunResult::Failed(RunFailure::Other, "too many redirects"));
                    return;
                }
                // A redirect is checked as any other address before we follow it.
                const QUrl next = url.resolved(QUrl::fromEncoded(location));
                whenAllowed(
                    next,
                    [this, run, next, range, redirects, done] {
                        if (run == m_run)
                            get(next, range, redirects + 1, done);
                    },
                    [done](const RunResult &refusal) { done(refusal, {}); });
                return;
            }
            RunResult failure;
            if (reply->error() == QNetworkReply::SslHandshakeFailedError)
                // Trying again cannot make a certificate trusted.
                failure = RunResult::Failed(RunFailure::TlsUntrusted,
                    "certificate not trusted: " + url.host().toStdString() + " ("
                        + reply->errorString().toStdString() + ")");
            else if (reply->property("rcStalled").toBool())
                failure = RunResult::Failed(RunFailure::TimedOut,
                    "no data for " + std::to_string(m_timing.stallMs / 1000) + " s");
            else if (status >= 400)
                failure = RunResult::Failed(
                    RunFailure::HttpStatus, "HTTP " + std::to_string(status), status);
            else if (reply->error() == QNetworkReply::ConnectionRefusedError)
                failure = RunResult::Failed(
                    RunFailure::ConnectionRefused, reply->errorString().toStdString());
            else if (reply->error() == QNetworkReply::HostNotFoundError)
                failure = RunResult::Failed(
                    RunFailure::HostNotFound, reply->errorString().toStdString());
            else if (reply->error() != QNetworkReply::NoError)
                failure = RunResult::Failed(
                    RunFailure::ConnectionLost, reply->errorString().toStdString());
            else if (status != 200 && status != 206)
                failure = RunResult::Failed(
                    RunFailure::HttpStatus, "HTTP " + std::to_string(status), status);
            else if (status == 200 && !range.Whole())
                // A server that ignores Range sends the whole resource: take our part.
                *body = body->mid(range.offset, range.length);
            done(failure, *body);
        });
}

void FragmentFetcher::pieceArrived(std::size_t pieceIndex, QByteArray body)
{
    Piece &piece = m_pieces[pieceIndex];
    const FragmentKey &key = piece.fragment.key;
    if (key.method == FragmentKey::Method::Aes128) {
        const QByteArray &keyBytes = m_keys[key.keyUrl];
        const auto plain = DecryptAes128Cbc(std::string_view(body.constData(), body.size()),
            std::string_view(keyBytes.constData(), keyBytes.size()),
            key.iv ? *key.iv : SequenceIv(piece.fragment.sequence));
        if (!plain) {
            end(RunResult::Failed(RunFailure::Other, "a piece of the stream does not decrypt"));
            return;
        }
        body = QByteArray::fromStdString(*plain);
    }
    // Written beside its name and renamed, so a piece file is whole whenever it is there.
    // No sync to disk: a piece is scratch, and a sync per piece on a busy disk would hold the
    // event loop, and with it every other read, for as long as the disk takes.
    const std::string name = pieceName(piece);
    const std::string temp = name + ".tmp";
    std::string why;
    bool full = false;
    m_work.Remove(temp); // a run ended midway left it, in the folder of our own
    UniqueFd file;
    if (FileProblem problem = m_work.CreateNew(temp, file, 0600); !problem.Ok())
        why = problem.text;
    for (qsizetype at = 0; why.empty() && at < body.size();) {
        const ssize_t n = ::write(
            file.Get(), body.constData() + at, static_cast<std::size_t>(body.size() - at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : ENOSPC;
            full = error == ENOSPC || error == EDQUOT;
            why = std::strerror(error) + (": " + m_work.PathOf(temp));
        }
        at += n > 0 ? n : 0;
    }
    file.Reset();
    if (why.empty())
        if (FileProblem problem = m_work.Rename(temp, name); !problem.Ok())
            why = problem.text;
    if (!why.empty()) {
        m_work.Remove(temp);
        end(RunResult::Failed(full ? RunFailure::DiskFull : RunFailure::Other, why));
        return;
    }
    piece.busy = false;
    piece.done = true;
    --m_busy;
    ++m_done;
    if (piece.track == 0)
        m_secondsDone += piece.fragment.durationSeconds;
    Q_EMIT Progress();
    pump();
}

void FragmentFetcher::pieceFailed(std::size_t pieceIndex)
{
    Piece &piece = m_pieces[pieceIndex];
    --m_busy;
    if (++piece.attempt > kFragmentRetries) {
        end(RunResult::Failed(RunFailure::StreamIncomplete, IncompleteText(m_done, m_total)));
        return;
    }
    const std::uint64_t run = m_run;
    QTimer::singleShot(
        static_cast<int>(m_timing.retryWaitMs(piece.attempt)), this, [this, run, pieceIndex] {
            if (run != m_run || !m_running)
                return;
            m_pieces[pieceIndex].busy = false;
            m_firstOpen = std::min(m_firstOpen, pieceIndex);
            pump();
        });
}

void FragmentFetcher::keyFailed(const std::string &keyUrl)
{
    --m_busy;
    if (++m_keyAttempts[keyUrl] > kFragmentRetries) {
        end(RunResult::Failed(RunFailure::StreamIncomplete,
            "the stream's key could not be fetched; " + IncompleteText(m_done, m_total)));
        return;
    }
    const std::uint64_t run = m_run;
    QTimer::singleShot(
        static_cast<int>(m_timing.retryWaitMs(m_keyAttempts[keyUrl])), this, [this, run, keyUrl] {
            if (run != m_run || !m_running)
                return;
            m_keyBusy[keyUrl] = false;
            pump();
        });
}

void FragmentFetcher::abortReads()
{
    const QList<QNetworkReply *> reads = std::exchange(m_reads, {});
    for (QNetworkReply *reply : reads) {
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
}

void FragmentFetcher::end(RunResult result)
{
    if (!m_running)
        return;
    m_running = false;
    ++m_run;
    abortReads();
    m_lookups.clear();
    Q_EMIT Ended(result);
}

} // namespace rc::streams
