/*
 * Runs one fetch of a stream's pieces. Start turns each track's fragments into Piece records in
 * m_pieces, reached per track through m_trackPieces, and marks those already in the work folder as
 * done. pump then starts open pieces until m_busy reaches the connection count. Each request goes
 * through get to the road's thread, and its answer is queued back to this object's thread, where
 * pieceArrived, pieceFailed or the key callbacks update the counts and call pump again. Encrypted
 * pieces wait until startKey has their key. m_run, raised by Start, Prepare and end, makes answers
 * and timers of an earlier run do nothing.
 */
#include "streams/FragmentFetcher.h"

#include "streams/HlsReader.h"
#include "streams/StreamUrl.h"
#include "support/SystemFailure.h"

#include <QFile>

#include <QMetaObject>
#include <QTimer>

#include <algorithm>

namespace rc::streams {

// Timing starts with the real waits (RetryWaitMs, kStallMs); SetTiming may replace them before a
// run.
FragmentFetcher::FragmentFetcher(QObject *parent)
    : QObject(parent)
    , m_road(std::make_unique<StreamRoad>())
    , m_timing { &RetryWaitMs, kStallMs }
{
    // The road calls from its own thread; this object is alive for as long as the road is.
    m_road->SetProgress([this] {
        // Queued, so Progress is always emitted on this object's thread, never on the road's.
        QMetaObject::invokeMethod(
            this, [this] { Q_EMIT Progress(); }, Qt::QueuedConnection);
    });
}

// Resetting in the body stops the road while every other member still exists; left to member
// destruction, it would outlive m_request, m_pieces and the rest while its callbacks still hold
// this.
FragmentFetcher::~FragmentFetcher()
{
    // No call from the road's thread comes after this.
    m_road.reset();
}

void FragmentFetcher::Start(Request request)
{
    // Stops the previous run's reads before its books are cleared; the raised m_run makes any of
    // its answers already queued do nothing.
    abortReads();
    ++m_run;
    m_request = std::move(request);
    // For example 0 becomes 1, and anything above kMaxConnections becomes kMaxConnections.
    m_request.connections = std::clamp(m_request.connections, 1, kMaxConnections);
    m_pieces.clear();
    m_firstOpen = 0;
    // The per-track vectors are sized to the track count; AddFragments, DropBefore and
    // MissUnlisted refuse an index beyond them.
    m_nextIndex.assign(m_request.tracks.size(), 0);
    m_trackSeconds.assign(m_request.tracks.size(), 0);
    m_trackPieces.assign(m_request.tracks.size(), {});
    m_trackFirst.assign(m_request.tracks.size(), 0);
    m_keys.clear();
    m_keyAttempts.clear();
    m_keyBusy.clear();
    m_busy = 0;
    m_total = m_done = 0;
    // BytesReceived counts from this run only.
    m_road->ResetBytes();
    m_secondsDone = 0;
    m_missed = m_missedAll = 0;
    m_secondsMissed = 0;
    m_finishing = false;
    m_running = true;
    // The pieces live in a folder of this user's own, made new or left by an earlier run;
    // anything else under its name (a link, another user's folder) is neither written nor
    // read, and the run ends with the reason.
    const PathParts names = SplitPath(QFile::encodeName(m_request.workFolder).toStdString());
    FolderFiles parent;
    auto work = std::make_shared<FolderFiles>();
    // On any failure m_work stays null: no piece is then judged done and pieceFile gives empty
    // names, while the refusal itself is reported from the timer below.
    FileProblem problem = FolderFiles::Open(names.folder, parent);
    if (problem.Ok())
        problem = parent.OpenWorkFolder(names.name, true, *work);
    m_work = problem.Ok() ? std::move(work) : nullptr;
    for (std::size_t t = 0; t < m_request.tracks.size(); ++t) {
        const Track &track = m_request.tracks[t].track;
        // The initialization section goes in with first -1: index -1 (the "-init" file), start -1,
        // and no seconds added to the track.
        if (track.init)
            addPieces(t, { *track.init }, -1);
        addPieces(t, track.fragments, 0);
        // Each piece holds what it needs to be fetched: the list is not held twice.
        Track &held = m_request.tracks[t].track;
        // Each Piece already owns a copy of its Fragment, so the request's lists are released.
        held.init.reset();
        std::vector<Fragment>().swap(held.fragments);
        held.laterRuns.clear();
    }
    // Init pieces have start -1 and so come first; stable_sort keeps track 0 ahead at equal
    // starts. With video and audio at 0, 4, 8 s: v-init, a-init, v0, a0, v4, a4, v8, a8.
    if (m_request.tracks.size() > 1) {
        // The tracks side by side, in the order they play: the muxer reads them together,
        // and joins what has come while the rest is fetched.
        std::stable_sort(m_pieces.begin(), m_pieces.end(),
            [](const Piece &a, const Piece &b) { return a.start < b.start; });
        for (auto &pieces : m_trackPieces)
            pieces.clear();
        // Positions in m_pieces changed with the sort, so each track's list of them is rebuilt.
        for (std::size_t i = 0; i < m_pieces.size(); ++i)
            m_trackPieces[m_pieces[i].track].push_back(i);
    }
    // Whatever comes next (a refusal, the end of a run with nothing missing) comes from the
    // event loop, as the caller expects.
    const std::uint64_t run = m_run;
    QTimer::singleShot(0, this, [this, run, problem] {
        if (run != m_run)
            return;
        if (!problem.Ok())
            end(RunResult::Failed(FailureOfErrno(problem.error), problem.text));
        else
            pump();
    });
}

// first is -1 for an initialization section and 0 for media; fragments before position from are
// skipped.
void FragmentFetcher::addPieces(
    std::size_t trackIndex, const std::vector<Fragment> &fragments, long first, std::size_t from)
{
    for (std::size_t f = from; f < fragments.size(); ++f) {
        const Fragment &fragment = fragments[f];
        // The backlog counts pieces neither done nor missed, busy ones included. A piece dropped
        // here never becomes a Piece: m_nextIndex is not advanced, so file numbers stay without a
        // gap, and m_total and m_missedAll stay untouched.
        if (m_live && first >= 0 && m_total - m_done - m_missedAll >= kMaxBacklog) {
            // More waiting than could ever be fetched in time: this one is missed now
            // rather than held in memory.
            m_trackSeconds[trackIndex] += fragment.durationSeconds;
            if (trackIndex == 0) {
                ++m_missed;
                m_secondsMissed += fragment.durationSeconds;
            }
            continue;
        }
        Piece piece;
        piece.track = trackIndex;
        piece.fragment = std::make_unique<Fragment>(fragment);
        piece.duration = fragment.durationSeconds;
        piece.sequence = fragment.sequence;
        piece.index = first < 0 ? -1 : m_nextIndex[trackIndex]++;
        if (first >= 0) {
            piece.start = m_trackSeconds[trackIndex];
            m_trackSeconds[trackIndex] += fragment.durationSeconds;
        }
        // A piece a run before this one fetched is kept as it is.
        piece.done = m_work && m_work->IsOwnFile(pieceName(piece));
        if (piece.done) {
            piece.fragment.reset();
            ++m_done;
            if (trackIndex == 0)
                m_secondsDone += fragment.durationSeconds;
        }
        ++m_total;
        // m_pieces only ever grows at its end, so positions stored here stay valid.
        m_trackPieces[trackIndex].push_back(m_pieces.size());
        m_pieces.push_back(std::move(piece));
    }
}

void FragmentFetcher::AddFragments(
    std::size_t trackIndex, const std::vector<Fragment> &fragments, std::size_t from)
{
    // Ignored outside a run or for an unknown track.
    if (!m_running || m_finishing || trackIndex >= m_nextIndex.size())
        return;
    addPieces(trackIndex, fragments, 0, from);
    pump();
}

void FragmentFetcher::DropBefore(std::size_t trackIndex, std::int64_t first)
{
    if (!m_running || trackIndex >= m_trackFirst.size())
        return;
    // Kept so pieceFailed can later tell that a failed piece has left the playlist.
    m_trackFirst[trackIndex] = first;
    for (const std::size_t i : m_trackPieces[trackIndex]) {
        Piece &piece = m_pieces[i];
        // Only waiting media pieces; a busy one is judged by pieceFailed if it fails, and the init
        // section has no sequence to leave with.
        if (piece.index >= 0 && !piece.done && !piece.busy && !piece.missed
            && piece.sequence < first)
            miss(piece);
    }
    // Missing the last waiting pieces may complete a run that is no longer live.
    checkFinished();
}

void FragmentFetcher::MissUnlisted(std::size_t trackIndex, std::size_t pieces, double seconds)
{
    if (!m_running || trackIndex >= m_trackSeconds.size() || pieces == 0)
        return;
    // The track's time moves on so later pieces start where they really do.
    m_trackSeconds[trackIndex] += seconds;
    // Only the first track is counted for display; m_missedAll is left alone, since these pieces
    // were never added to m_total.
    if (trackIndex == 0) {
        m_missed += pieces;
        m_secondsMissed += seconds;
    }
}

void FragmentFetcher::miss(Piece &piece)
{
    piece.missed = true;
    piece.fragment.reset();
    // m_missedAll counts every track's missed pieces, so checkFinished can close a run with holes.
    ++m_missedAll;
    if (piece.track == 0) {
        ++m_missed;
        m_secondsMissed += piece.duration;
    }
}

void FragmentFetcher::FinishLive()
{
    if (!m_running)
        return;
    // The run ends at once, even with pieces waiting or in flight.
    m_live = false;
    end(RunResult::Completed());
}

void FragmentFetcher::NoMoreFragments()
{
    // No m_running check is needed here: checkFinished does its own.
    m_live = false;
    checkFinished();
}

void FragmentFetcher::Cancel()
{
    if (!m_running)
        return;
    // end emits Ended before Cancel returns.
    end(RunResult::Cancelled());
}

std::string FragmentFetcher::pieceName(const Piece &piece) const
{
    // For example letter 'v' and index 7 give "v000007", and index -1 gives "v-init".
    return PieceFileName(m_request.tracks[piece.track].letter, piece.index);
}

QString FragmentFetcher::pieceFile(const Piece &piece) const
{
    // Through the folder opened at the start: a link put in place of the folder's name
    // since cannot hand over someone else's pieces.
    if (!m_work)
        return {};
    // Gives a path like "/proc/self/fd/12/v000007", resolved through the folder's open descriptor
    // rather than its name.
    return QStringLiteral("/proc/self/fd/%1/").arg(m_work->Descriptor())
        + QString::fromStdString(pieceName(piece));
}

QStringList FragmentFetcher::PieceFiles(std::size_t trackIndex) const
{
    QStringList files;
    // Stops at the first piece not yet done, or past the last one, where ReadyPieceFile gives an
    // empty name; missed pieces are skipped without stopping.
    for (std::size_t n = 0;; ++n) {
        // An unbroken row only (missed pieces are counted apart): a hole would be a
        // silent gap.
        if (PieceMissed(trackIndex, n))
            continue;
        const QString file = ReadyPieceFile(trackIndex, n);
        if (file.isEmpty())
            return files;
        files << file;
    }
}

bool FragmentFetcher::PieceMissed(std::size_t trackIndex, std::size_t n) const
{
    return trackIndex < m_trackPieces.size() && n < m_trackPieces[trackIndex].size()
        && m_pieces[m_trackPieces[trackIndex][n]].missed;
}

double FragmentFetcher::PieceSeconds(std::size_t trackIndex, std::size_t n) const
{
    if (trackIndex >= m_trackPieces.size() || n >= m_trackPieces[trackIndex].size())
        return 0;
    return m_pieces[m_trackPieces[trackIndex][n]].duration;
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
    const auto taken = [](const Piece &p) { return p.done || p.busy || p.missed; };
    // m_firstOpen only moves forward here; pieceFailed lowers it when a piece reopens for a retry.
    while (m_firstOpen < m_pieces.size() && taken(m_pieces[m_firstOpen]))
        ++m_firstOpen;
    for (std::size_t i = m_firstOpen; i < m_pieces.size() && m_busy < m_request.connections; ++i) {
        Piece &piece = m_pieces[i];
        if (taken(piece))
            continue;
        // A piece waiting for its key returns false and the scan goes on to later pieces; the scan
        // stops only if the run has ended meanwhile.
        if (!startPiece(i) && !m_running)
            return;
    }
    checkFinished();
}

void FragmentFetcher::checkFinished()
{
    // Done only when nothing is in flight (keys included), the run is not live, and every piece is
    // either done or missed.
    if (!m_running || m_busy > 0 || m_live || m_done + m_missedAll < m_total)
        return;
    end(RunResult::Completed());
}

bool FragmentFetcher::startPiece(std::size_t pieceIndex)
{
    Piece &piece = m_pieces[pieceIndex];
    const FragmentKey &key = piece.fragment->key;
    // At most one fetch per key address: m_keyBusy holds it while the fetch, or its retry wait,
    // goes on.
    if (key.method == FragmentKey::Method::Aes128 && !m_keys.count(key.keyUrl)) {
        if (!m_keyBusy[key.keyUrl])
            startKey(key.keyUrl);
        return false;
    }
    // Marked busy and counted before the request goes out, so pump's limit sees it at once.
    piece.busy = true;
    ++m_busy;
    RoadRequest request;
    request.url = piece.fragment->url;
    request.range = piece.fragment->range;
    request.folder = m_work;
    request.fileName = pieceName(piece);
    if (key.method == FragmentKey::Method::Aes128) {
        request.key = m_keys[key.keyUrl];
        // Without an IV in the playlist, the IV is the piece's sequence number (SequenceIv).
        request.iv = key.iv ? *key.iv : SequenceIv(piece.sequence);
    }
    get(std::move(request), [this, pieceIndex](const RoadAnswer &answer) {
        // A final answer ends the whole run with its result, whatever the piece.
        if (answer.final)
            end(answer.result);
        else if (!answer.result.IsCompleted())
            pieceFailed(pieceIndex);
        else
            pieceArrived(pieceIndex);
    });
    return true;
}

void FragmentFetcher::startKey(const std::string &keyUrl)
{
    m_keyBusy[keyUrl] = true;
    // A key fetch takes one of the connections and keeps checkFinished from ending the run.
    ++m_busy;
    RoadRequest request;
    request.url = keyUrl;
    // A longer body fails with tooLargeText; a shorter one is caught by the size check below.
    request.cap = 16; // an AES-128 key
    request.tooLargeText = "the stream's key is not an AES-128 key (more than 16 bytes)";
    get(std::move(request), [this, keyUrl](const RoadAnswer &answer) {
        if (answer.final) {
            end(answer.result);
            return;
        }
        if (!answer.result.IsCompleted()) {
            keyFailed(keyUrl);
            return;
        }
        if (answer.body.size() != 16) {
            end(RunResult::Failed(RunFailure::Other,
                "the stream's key is not an AES-128 key (" + std::to_string(answer.body.size())
                    + " bytes)"));
            return;
        }
        // Only a usable key releases the connection here; keyFailed releases it on failure.
        --m_busy;
        m_keyBusy[keyUrl] = false;
        m_keys[keyUrl] = answer.body;
        pump();
    });
}

void FragmentFetcher::Prepare(const QUrl &manifestUrl, const RequestHeaders &headers)
{
    abortReads();
    ++m_run;
    // Any earlier run stops without an Ended.
    m_running = false;
    m_request = Request {};
    m_request.manifestUrl = manifestUrl;
    m_request.headers = headers;
    m_road->Prepare(manifestUrl.toString(QUrl::FullyEncoded).toStdString(), headers);
}

void FragmentFetcher::FetchDocument(
    const QUrl &url, std::function<void(const RunResult &, const QByteArray &)> done, int attempt)
{
    fetchDocument(
        url, {},
        [done = std::move(done)](const RoadAnswer &answer) {
            done(answer.result, QByteArray::fromStdString(answer.body));
        },
        attempt);
}

void FragmentFetcher::RefreshLive(const std::string &playlistUrl, std::int64_t after,
    std::function<void(const RunResult &, const HlsRefresh &)> done)
{
    // Read where it arrives: a playlist of hundreds of thousands of lines is never held
    // beside a list of them all, and never read on this object's thread.
    auto read = std::make_shared<HlsRefresh>();
    // The parse runs in onRoad on the road's thread; the shared HlsRefresh carries its result to
    // done on this thread.
    fetchDocument(
        QUrl(QString::fromStdString(playlistUrl)),
        [read, playlistUrl, after](RoadAnswer &answer) {
            *read = ReadHlsRefresh(answer.body, playlistUrl, after, kMaxBacklog);
            // Swapping with an empty string releases the body's memory at once, not when the
            // answer goes.
            std::string().swap(answer.body);
        },
        [read, done = std::move(done)](const RoadAnswer &answer) { done(answer.result, *read); },
        0);
}

void FragmentFetcher::fetchDocument(const QUrl &url, std::function<void(RoadAnswer &)> read,
    std::function<void(const RoadAnswer &)> done, int attempt)
{
    RoadRequest request;
    request.url = url.toString(QUrl::FullyEncoded).toStdString();
    request.cap = kMaxManifestBytes;
    request.tooLargeText = "stream manifest too large";
    const std::uint64_t run = m_run;
    get(
        std::move(request),
        [this, run, url, read, done, attempt](const RoadAnswer &answer) {
            // Retries only a failure that is not final, up to kFragmentRetries times; the first
            // retry waits retryWaitMs(1).
            if (answer.result.IsCompleted() || answer.final || attempt >= kFragmentRetries) {
                done(answer);
                return;
            }
            QTimer::singleShot(static_cast<int>(m_timing.retryWaitMs(attempt + 1)), this,
                [this, run, url, read, done, attempt] {
                    // A Prepare, Start or end during the wait drops the retry.
                    if (run == m_run)
                        fetchDocument(url, read, done, attempt + 1);
                });
        },
        [read](RoadAnswer &answer) {
            // read sees only completed answers; a failed one reaches done untouched.
            if (read && answer.result.IsCompleted())
                read(answer);
        });
}

void FragmentFetcher::get(RoadRequest request, std::function<void(RoadAnswer)> done,
    std::function<void(RoadAnswer &)> onRoad)
{
    request.stallMs = m_timing.stallMs;
    const std::uint64_t run = m_run;
    m_road->Get(std::move(request),
        [this, run, done = std::move(done), onRoad = std::move(onRoad)](RoadAnswer answer) mutable {
            // onRoad runs before the answer is queued, so it may change the answer that done
            // receives.
            if (onRoad)
                onRoad(answer);
            // Called on the road's thread: the answer is taken to this object's own.
            QMetaObject::invokeMethod(
                this,
                [this, run, done = std::move(done), answer = std::move(answer)]() mutable {
                    // An answer queued before the run ended is dropped.
                    if (run == m_run)
                        done(std::move(answer));
                },
                Qt::QueuedConnection);
        });
}

void FragmentFetcher::pieceArrived(std::size_t pieceIndex)
{
    Piece &piece = m_pieces[pieceIndex];
    piece.busy = false;
    piece.done = true;
    --m_busy;
    ++m_done;
    if (piece.track == 0)
        m_secondsDone += piece.duration;
    // The fetch details are no longer needed; the Piece keeps only its small rest.
    piece.fragment.reset();
    Q_EMIT Progress();
    pump();
}

void FragmentFetcher::pieceFailed(std::size_t pieceIndex)
{
    Piece &piece = m_pieces[pieceIndex];
    --m_busy;
    // A media piece whose sequence is now before the playlist's start is missed, not retried.
    if (piece.index >= 0 && piece.sequence < m_trackFirst[piece.track]) {
        // It has left the playlist meanwhile: no retry can bring it back.
        piece.busy = false;
        miss(piece);
        pump();
        return;
    }
    // Each piece has kFragmentRetries retries; the next failure ends the run as incomplete.
    if (++piece.attempt > kFragmentRetries) {
        end(RunResult::Failed(RunFailure::StreamIncomplete, IncompleteText(m_done, m_total)));
        return;
    }
    const std::uint64_t run = m_run;
    // The piece stays busy during the wait so pump passes over it, while its connection, freed
    // above, serves other pieces.
    QTimer::singleShot(
        static_cast<int>(m_timing.retryWaitMs(piece.attempt)), this, [this, run, pieceIndex] {
            if (run != m_run || !m_running)
                return;
            m_pieces[pieceIndex].busy = false;
            // The scan must start at this piece again, or pump would never reach it.
            m_firstOpen = std::min(m_firstOpen, pieceIndex);
            pump();
        });
}

void FragmentFetcher::keyFailed(const std::string &keyUrl)
{
    --m_busy;
    // Attempts are counted per key address for the whole run.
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
            // m_keyBusy stayed true during the wait; cleared, the next startPiece that needs this
            // key starts its fetch again.
            m_keyBusy[keyUrl] = false;
            pump();
        });
}

void FragmentFetcher::abortReads()
{
    m_road->AbandonAll();
}

void FragmentFetcher::end(RunResult result)
{
    if (!m_running)
        return;
    // Cleared first, so Ended is emitted once per run, even if end is reached again from an
    // answer.
    m_running = false;
    ++m_run;
    abortReads();
    Q_EMIT Ended(result);
}

} // namespace rc::streams
