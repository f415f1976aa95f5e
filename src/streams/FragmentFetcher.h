#pragma once

#include "streams/FragmentRules.h"
#include "streams/HlsReader.h"
#include "streams/StreamPlan.h"
#include "streams/StreamRoad.h"
#include "support/RequestHeaders.h"
#include "support/RunResult.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace rc::streams {

// Fetches the pieces of one or two tracks (video, and audio when it comes apart) into a
// work folder, several at once, each piece as its own numbered file (PieceFileName), so
// that a later run fetches only the pieces that are missing. A piece file appears only
// once the whole piece has arrived (and is decrypted), never in part.
//
// The bytes move on the stream's own road (StreamRoad: libcurl on a thread of its own),
// which writes each piece to its file as it arrives, decrypting on the way; this object
// keeps the books on its own thread. Every connection is checked on the address it
// connects to before a byte is sent: http or https only, and a manifest from a public
// address may not send us to a loopback, private or link-local one. The page's Referer and
// User-Agent go with every request, its Cookie only to the manifest's origin. Certificates
// are verified with the process's trust (the system's and REELCATCH_EXTRA_CA_CERTS). A failed piece
// is tried again after growing waits (RetryWaitMs); a read silent for kStallMs has failed. The run
// ends with exactly one Ended(result): Completed when every piece is in the folder, Failed with
// IncompleteText when one could not be had, Failed at once for a refused address or an untrusted
// certificate, Cancelled from inside Cancel().
//
// Live: while SetLive(true), a run with every known piece fetched waits for more
// (AddFragments); FinishLive() ends it Completed with the pieces fetched so far. At most
// kMaxBacklog pieces wait to be fetched: pieces beyond it, and pieces that left the
// playlist before they were fetched (DropBefore), are missed, counted, never fetched.
class FragmentFetcher final : public QObject
{
    Q_OBJECT
public:
    struct TrackJob
    {
        char letter = 'v'; // names its piece files
        Track track;
    };
    struct Request
    {
        QUrl manifestUrl; // whose host gets the Cookie and whose address rules the others
        RequestHeaders headers;
        std::vector<TrackJob> tracks; // the first one's time is the progress shown
        QString workFolder;
        int connections = kDefaultConnections;
    };

    // Pieces of a live recording waiting to be fetched, at most.
    static constexpr std::size_t kMaxBacklog = 10000;
    // The wait before retry n (1-based) and the silence that counts as a stall.
    struct Timing
    {
        std::function<std::int64_t(int retry)> retryWaitMs;
        std::int64_t stallMs = 0;
    };

    explicit FragmentFetcher(QObject *parent = nullptr);
    ~FragmentFetcher() override;

    // Seams for tests: names resolved to other addresses, addresses judged as others,
    // waits that do not wait.
    void SetSeams(RoadSeams seams) { m_road->SetSeams(std::move(seams)); }
    void SetTiming(Timing timing) { m_timing = std::move(timing); }

    // Before a run: the manifest whose host gets the Cookie and whose address rules the
    // others, for FetchDocument. Abandons whatever runs.
    void Prepare(const QUrl &manifestUrl, const RequestHeaders &headers);
    // A playlist or manifest (or a live playlist read again during a run) over the same
    // road as the pieces, with the same checks and retries; done gets the body, or why not.
    // Nothing comes after the next Prepare, Start or end of a run.
    void FetchDocument(const QUrl &url,
        std::function<void(const rc::RunResult &, const QByteArray &)> done, int attempt = 0);
    // A live track's playlist read again, read on the road's thread for what it adds after
    // sequence number after (at most kMaxBacklog pieces of it kept whole); done gets that, or
    // why not, as FetchDocument's.
    void RefreshLive(const std::string &playlistUrl, std::int64_t after,
        std::function<void(const rc::RunResult &, const HlsRefresh &)> done);
    // Starts the run; events come from the event loop.
    void Start(Request request);
    void SetLive(bool live) { m_live = live; }
    // New pieces of a live track, in order, after those it has: fragments from position
    // from on (the caller leaves out the ones it gave before).
    void AddFragments(
        std::size_t trackIndex, const std::vector<Fragment> &fragments, std::size_t from = 0);
    // The live track's playlist now starts at sequence first: its pieces before that which
    // are still waiting have left it unfetched, and are missed.
    void DropBefore(std::size_t trackIndex, std::int64_t first);
    // Pieces the live playlist never listed while we looked (it moved on by more than a
    // window between two reads): missed as well.
    void MissUnlisted(std::size_t trackIndex, std::size_t pieces, double seconds);
    // Ends a live run now, with the pieces fetched so far (those in flight are dropped).
    void FinishLive();
    // The live track has ended (its end tag came): the run ends once every known piece
    // is in.
    void NoMoreFragments();
    void Cancel();

    bool Running() const { return m_running; }
    std::size_t PiecesTotal() const { return m_total; }
    std::size_t PiecesDone() const { return m_done; }
    std::int64_t BytesReceived() const { return m_road->BytesReceived(); }
    // Pieces of the first track that were missed, and their seconds.
    std::size_t PiecesMissed() const { return m_missed; }
    double SecondsMissed() const { return m_secondsMissed; }
    // Seconds of the first track whose pieces are in the folder.
    double SecondsDone() const { return m_secondsDone; }
    // The files of a track's pieces in order (init first), all present after Completed.
    QStringList PieceFiles(std::size_t trackIndex) const;
    // The file of a track's piece at position n (init first) once it is in the folder;
    // empty while it is not (or there is no such piece).
    QString ReadyPieceFile(std::size_t trackIndex, std::size_t n) const;
    // Whether the track's piece at position n was missed (it never comes).
    bool PieceMissed(std::size_t trackIndex, std::size_t n) const;
    // Seconds of a track's piece at position n (init first, 0 for it); 0 for no such piece.
    double PieceSeconds(std::size_t trackIndex, std::size_t n) const;
    // Pieces of the last live run kept (an unbroken row from the first).
    std::size_t LivePiecesKept(std::size_t trackIndex) const;

Q_SIGNALS:
    void Progress();
    void Ended(const rc::RunResult &result);

private:
    struct Piece
    {
        std::size_t track = 0;
        long index = -1; // -1: the track's initialization section
        double start = -1; // seconds into its track (-1: initialization section)
        double duration = 0;
        std::int64_t sequence = 0;
        // Where and how to fetch it, while it may still be fetched: a long recording keeps
        // only the small rest of the pieces it has done with.
        std::unique_ptr<Fragment> fragment;
        int attempt = 0;
        bool done = false;
        bool busy = false;
        bool missed = false;
    };
    void pump();
    bool startPiece(std::size_t pieceIndex);
    void startKey(const std::string &keyUrl);
    // Sends a request over the road; onRoad sees the answer on the road's thread first, done
    // comes on this object's thread, unless the run ended first.
    void get(RoadRequest request, std::function<void(RoadAnswer)> done,
        std::function<void(RoadAnswer &)> onRoad = {});
    // A document with FetchDocument's cap and retries; read, when set, takes the body of one
    // that came on the road's thread.
    void fetchDocument(const QUrl &url, std::function<void(RoadAnswer &)> read,
        std::function<void(const RoadAnswer &)> done, int attempt);
    void pieceFailed(std::size_t pieceIndex);
    void keyFailed(const std::string &keyUrl);
    void pieceArrived(std::size_t pieceIndex);
    void miss(Piece &piece);
    std::string pieceName(const Piece &piece) const;
    QString pieceFile(const Piece &piece) const;
    void addPieces(std::size_t trackIndex, const std::vector<Fragment> &fragments, long first,
        std::size_t from = 0);
    void end(RunResult result);
    void abortReads();
    void checkFinished();

    // The work folder, open while a run goes on (and while the road may still write in it).
    std::shared_ptr<const FolderFiles> m_work;
    std::unique_ptr<StreamRoad> m_road;
    Timing m_timing;
    Request m_request;
    // A deque: a long recording's pieces grow without a copy of them all.
    std::deque<Piece> m_pieces;
    std::size_t m_firstOpen = 0; // every piece before it is in or on its way
    std::vector<long> m_nextIndex; // per track: the number of its next piece
    std::vector<double> m_trackSeconds; // per track: the time its next piece starts at
    std::vector<std::vector<std::size_t>> m_trackPieces; // per track: its pieces, in order
    std::map<std::string, std::string> m_keys;
    std::map<std::string, int> m_keyAttempts;
    std::map<std::string, bool> m_keyBusy;
    std::size_t m_waiting = 0; // live: pieces neither in, nor on their way, nor missed
    int m_busy = 0;
    bool m_running = false;
    bool m_live = false;
    bool m_finishing = false;
    std::size_t m_total = 0;
    std::size_t m_done = 0;
    double m_secondsDone = 0;
    std::size_t m_missed = 0; // of the first track
    std::size_t m_missedAll = 0; // of every track
    double m_secondsMissed = 0;
    std::vector<std::int64_t> m_trackFirst; // per track: where its live playlist starts now
    std::uint64_t m_run = 0; // tells the callbacks of an ended run from the current one
};

} // namespace rc::streams
