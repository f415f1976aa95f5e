#pragma once

#include "streams/FragmentFetcher.h"
#include "streams/StreamPlan.h"
#include "support/RequestHeaders.h"
#include "support/RunResult.h"

#include <QObject>
#include <QString>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <cstdint>
#include <memory>
#include <vector>

namespace rc {
class CDOSOutputs;
class MediaProbe;
class Notifier;
struct ProbedMedia;
} // namespace rc

namespace rc::streams {

class PieceFeed;

// Saves an HLS or DASH stream as one MP4: reads the manifest over the program's own HTTP
// road, takes the best quality (and its audio), fetches the pieces (FragmentFetcher) into
// "<target>.part.d"; meanwhile the converter tool joins them, from those local files as they
// arrive (PieceFeed), into "<target>.part", which replaces the target once the tool has had
// every piece and ended well. The tool never sees an address, a header or a cookie. Stop, failure
// and the program's end keep the work folder, so the next Start fetches only what is missing;
// completion removes it.
//
// A live playlist (no end tag) is recorded from the oldest piece it lists, read again every
// target duration, until its end tag or Stop(), which then makes the file of what was
// recorded. A run ends with exactly one of Complete(bytes), Cancelled(bytes) (from inside
// Cancel) or Failed(result), the failure's kind with the words for the user; Result() keeps
// how the last run ended.
class StreamDownload final : public QObject
{
    Q_OBJECT
public:
    explicit StreamDownload(QObject *parent = nullptr);
    ~StreamDownload() override;

    FragmentFetcher &Fetcher() { return *m_fetcher; }
    // Pieces fetched at once (1-16); by default the process-wide "Connections per file" as
    // it is when the job starts.
    void SetConnections(int connections) { m_connections = connections; }
    // Where the converter tool is; the program folder's by default.
    void SetToolPath(const QString &path) { m_toolPath = path; }
    // Where the converter tool's start-up messages go (default rc::DefaultNotifier()).
    void SetNotifier(Notifier *notifier) { m_notifier = notifier; }

    void Start(const QString &url, const QString &target, const RequestHeaders &headers);
    // Reads the manifest only and raises FormatsRead (or Failed): Formats() lists what it
    // offers, best first as the job would choose. Without retry, one failed read ends it.
    void ReadFormats(const QString &url, const RequestHeaders &headers, bool retry = true);
    // A live recording: ends the recording and makes the file of it. Anything else:
    // Cancel().
    void Stop();
    void Cancel();

    bool Running() const { return m_running; }
    bool Live() const { return m_live; }
    // "1280x720, 2.4 Mbit/s" of the chosen quality; empty until the manifest is read.
    QString Quality() const { return m_quality; }
    QStringList Formats() const { return m_formats; }
    // After FormatsRead: whether the manifest was an HLS master playlist, and the playlists
    // it names (its qualities and audio).
    bool IsMaster() const { return m_master; }
    const std::vector<std::string> &Parts() const { return m_parts; }
    double SecondsDone() const { return m_fetcher->SecondsDone(); }
    // A live recording's pieces that left the playlist (or could not wait) before they
    // were fetched, and their seconds.
    std::size_t PiecesMissed() const { return m_fetcher->PiecesMissed(); }
    double SecondsMissed() const { return m_fetcher->SecondsMissed(); }
    double DurationSeconds() const { return m_durationSeconds; }
    std::int64_t BytesReceived() const { return m_fetcher->BytesReceived(); }
    // The file's size as the pieces so far promise it; 0 while unknown (and for live).
    std::int64_t EstimatedSize() const;
    const RunResult &Result() const { return m_result; }
    static QString WorkFolder(const QString &target);

Q_SIGNALS:
    void Progress(qint64 bytes);
    void FormatsRead();
    void Complete(qint64 bytes);
    void Cancelled(qint64 bytes);
    void Failed(const rc::RunResult &result);

private:
    void readManifest(const RequestHeaders &headers, bool retry);
    void onManifest(const QByteArray &body);
    void readHlsMedia(const std::string &videoUrl, const std::string &audioUrl);
    void startFetch();
    void refreshLive();
    void onFetchEnded(const RunResult &result);
    bool startMux();
    void feedReady();
    void stopMux();
    void clearFeeds();
    // Removes the muxer's output, only while it is the file this run made.
    void removePart();
    void onMuxOver();
    void onProbed(const ProbedMedia &media);
    void fail(const RunResult &result);

    FragmentFetcher *m_fetcher = nullptr;
    std::unique_ptr<CDOSOutputs> m_tool;
    std::unique_ptr<QTemporaryDir> m_pipes; // holds the muxer's input pipes
    // Per track: the muxer's input, on a thread of its own (reading piece files and writing
    // to pipes never holds this one).
    std::vector<PieceFeed *> m_feeds;
    std::unique_ptr<QThread> m_feedThread;
    std::vector<std::size_t> m_fed; // per track: pieces handed to the muxer or missed so far
    std::vector<std::size_t> m_feedCount; // per track: pieces handed to the muxer so far
    bool m_fetched = false; // every piece is in, and handed to the muxer
    QTimer m_refresh;
    QString m_toolPath;
    Notifier *m_notifier = nullptr;
    QUrl m_url;
    QString m_target;
    RequestHeaders m_headers;
    int m_connections = 0; // 0: "Connections per file" as set when the job starts
    bool m_listOnly = false;
    bool m_running = false;
    bool m_live = false;
    bool m_reservedTarget = false;
    FileIdentity m_partIdentity; // the muxer's output, as made
    QString m_quality;
    QStringList m_formats;
    bool m_master = false;
    std::vector<std::string> m_parts;
    double m_durationSeconds = 0;
    std::vector<FragmentFetcher::TrackJob> m_tracks;
    std::vector<std::string> m_mediaUrls; // per track: its live playlist, read again
    std::vector<std::int64_t> m_lastSequence; // per track: the last piece seen
    int m_pendingDocuments = 0;
    RunResult m_result;
    // Per track: where its runs begin among its pieces, their lengths, and its first feed
    // (one feed per run when any track has several, else one per track).
    struct TrackRuns
    {
        std::vector<std::size_t> starts;
        std::vector<double> seconds;
        std::size_t firstFeed = 0;
        std::size_t feeds = 1;
    };
    std::vector<TrackRuns> m_runs;
    // What the saved file is checked against before it takes the target's name.
    std::unique_ptr<MediaProbe> m_probe;
    bool m_wantVideo = false;
    bool m_wantAudio = false;
    double m_plannedSeconds = 0;
    double m_longestPiece = 0;
    double m_guessedSeconds = 0;
    double m_recordedSeconds = 0; // the first track's pieces handed to the muxer
};

} // namespace rc::streams
