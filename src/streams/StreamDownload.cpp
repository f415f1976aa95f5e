#include "streams/StreamDownload.h"

#include "convert/ConverterCommand.h"
#include "download/HttpTransfer.h"
#include "process/CDOSOutputs.h"
#include "process/MediaProbe.h"
#include "streams/DashReader.h"
#include "streams/FragmentRules.h"
#include "streams/HlsReader.h"
#include "streams/PieceFeed.h"
#include "streams/VariantChoice.h"
#include "support/FolderFiles.h"
#include "support/ProgramFolder.h"
#include "support/SystemFailure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace rc::streams {
namespace {

QString fromStd(const std::string &text)
{
    return QString::fromStdString(text);
}

RunResult refusal(const PlanError &error)
{
    std::string text = PlanRefusalText(error.refusal);
    if (!error.detail.empty() && error.refusal != PlanRefusal::ProtectedByDrm)
        text += ": " + error.detail;
    switch (error.refusal) {
    case PlanRefusal::ProtectedByDrm:
        return RunResult::Failed(RunFailure::ProtectedByDrm, text);
    case PlanRefusal::SchemeRefused:
        return RunResult::Failed(RunFailure::AddressRefused, text);
    default:
        return RunResult::Failed(RunFailure::Other, text);
    }
}

std::string Encoded(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

// Removes the pieces of a work folder and the folder, when both are the program's own.
void RemoveWorkFolder(const QString &path)
{
    const PathParts names = SplitPath(Encoded(path));
    FolderFiles folder;
    if (FolderFiles::Open(names.folder, folder).Ok())
        folder.RemoveWorkFolder(names.name, IsPieceFileName);
}

constexpr const char *kPipeFolderPrefix = "reelcatch-pipes-";

QString PipeFolderTemplate()
{
    return QDir::tempPath() + QLatin1Char('/') + QLatin1String(kPipeFolderPrefix)
        + QString::number(::getpid()) + QStringLiteral("-XXXXXX");
}

// The pipe folder's own files: a track's feeds ("v.feed", and "v1.feed" ... for its later
// runs) and the list of them ("v.list").
bool IsFeedFileName(std::string_view name)
{
    if (name.size() < 6 || name[0] < 'a' || name[0] > 'z')
        return false;
    if (name.substr(1) == ".list")
        return true;
    const std::string_view run = name.substr(1, name.size() - 6);
    return name.substr(name.size() - 5) == ".feed"
        && run.find_first_not_of("0123456789") == std::string_view::npos;
}

// The pipe folders of this user's runs whose process is gone (killed before it could
// remove them). Only folders of this user, only their pipes.
void RemoveStalePipeFolders()
{
    FolderFiles temp;
    if (!FolderFiles::Open(Encoded(QDir::tempPath()), temp).Ok())
        return;
    const QStringList found
        = QDir(QDir::tempPath())
              .entryList({ QLatin1String(kPipeFolderPrefix) + QLatin1Char('*') },
                  QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QString &entry : found) {
        const QStringList parts
            = entry.mid(int(std::strlen(kPipeFolderPrefix))).split(QLatin1Char('-'));
        bool number = false;
        const int pid = parts.front().toInt(&number);
        if (!number || pid <= 0 || pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH)
            continue;
        temp.RemoveWorkFolder(Encoded(entry), IsFeedFileName);
    }
}

} // namespace

StreamDownload::StreamDownload(QObject *parent)
    : QObject(parent)
    , m_fetcher(new FragmentFetcher(this))
    , m_toolPath(ProgramFolder() + QLatin1String(kConverterToolName))
{
    connect(m_fetcher, &FragmentFetcher::Ended, this, &StreamDownload::onFetchEnded);
    connect(m_fetcher, &FragmentFetcher::Progress, this, [this] {
        feedReady();
        Q_EMIT Progress(m_fetcher->BytesReceived());
    });
    m_refresh.setSingleShot(true);
    connect(&m_refresh, &QTimer::timeout, this, &StreamDownload::refreshLive);
}

StreamDownload::~StreamDownload()
{
    if (m_tool)
        m_tool->disconnect(this);
    clearFeeds();
    if (m_feedThread) {
        m_feedThread->quit();
        m_feedThread->wait();
    }
}

void StreamDownload::clearFeeds()
{
    // Each feed is gone (its pipe closed and removed) before this returns: the pipes' folder
    // is removed whole right after, and only while nothing else removes in it.
    for (PieceFeed *feed : m_feeds) {
        feed->disconnect(this);
        QMetaObject::invokeMethod(
            feed, [feed] { delete feed; }, Qt::BlockingQueuedConnection);
    }
    m_feeds.clear();
}

QString StreamDownload::WorkFolder(const QString &target)
{
    return fromStd(WorkFolderPath(target.toStdString()));
}

std::int64_t StreamDownload::EstimatedSize() const
{
    const double done = m_fetcher->SecondsDone();
    if (m_live || done <= 0 || m_durationSeconds <= 0)
        return 0;
    return static_cast<std::int64_t>(
        static_cast<double>(m_fetcher->BytesReceived()) * m_durationSeconds / done);
}

void StreamDownload::Start(const QString &url, const QString &target, const RequestHeaders &headers)
{
    m_listOnly = false;
    m_target = target;
    m_url = QUrl(url);
    m_headers = headers;
    m_running = true;
    m_live = false;
    m_quality.clear();
    m_formats.clear();
    m_tracks.clear();
    m_mediaUrls.clear();
    m_lastSequence.clear();
    m_durationSeconds = 0;
    m_result = RunResult::Completed();
    m_reservedTarget = false;
    m_wantVideo = false;
    m_wantAudio = false;
    // Without the muxer the pieces could never become a file: say so before fetching any.
    if (!QFileInfo(m_toolPath).isExecutable()) {
        fail(RunResult::Failed(RunFailure::ToolMissing,
            "the converter tool could not be found: " + m_toolPath.toStdString()));
        return;
    }
    // The name is reserved at once, as for any other download.
    if (const FileProblem problem = ReserveName(Encoded(target), &m_reservedTarget);
        !problem.Ok()) {
        fail(RunResult::Failed(RunFailure::NameRefused, problem.text));
        return;
    }
    readManifest(headers, true);
}

void StreamDownload::readManifest(const RequestHeaders &headers, bool retry)
{
    m_fetcher->Prepare(m_url, headers);
    m_fetcher->FetchDocument(
        m_url,
        [this](const RunResult &result, const QByteArray &body) {
            if (!result.IsCompleted())
                fail(result);
            else
                onManifest(body);
        },
        retry ? 0 : kFragmentRetries);
}

void StreamDownload::ReadFormats(const QString &url, const RequestHeaders &headers, bool retry)
{
    m_listOnly = true;
    m_running = true;
    m_url = QUrl(url);
    m_formats.clear();
    m_master = false;
    m_parts.clear();
    m_result = RunResult::Completed();
    readManifest(headers, retry);
}

void StreamDownload::onManifest(const QByteArray &body)
{
    const std::string_view text(body.constData(), static_cast<std::size_t>(body.size()));
    const std::string url = m_url.toString(QUrl::FullyEncoded).toStdString();
    if (LooksLikeHls(text)) {
        HlsPlaylist playlist = ReadHlsPlaylist(text, url);
        if (playlist.error) {
            fail(refusal(playlist.error));
            return;
        }
        if (!playlist.master) {
            if (m_listOnly) {
                m_formats << QStringLiteral("one quality (a media playlist)");
                m_running = false;
                Q_EMIT FormatsRead();
                return;
            }
            m_tracks.push_back({ 'v', std::move(playlist.track) });
            m_mediaUrls.push_back(url);
            startFetch();
            return;
        }
        const auto chosen = ChooseVariant(playlist.variants);
        if (!chosen) {
            fail(RunResult::Failed(RunFailure::StreamNotFound, "the playlist lists no stream"));
            return;
        }
        const Variant &variant = playlist.variants[*chosen];
        m_quality = fromStd(QualityText(variant));
        if (m_listOnly) {
            m_master = true;
            for (const Variant &v : playlist.variants)
                m_parts.push_back(v.url);
            for (const AudioRendition &audio : playlist.audio)
                if (!audio.url.empty())
                    m_parts.push_back(audio.url);
            std::vector<std::size_t> order;
            for (std::size_t i = 0; i < playlist.variants.size(); ++i)
                if (!playlist.variants[i].iframeOnly)
                    order.push_back(i);
            std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
                return std::pair(a == *chosen, 0) > std::pair(b == *chosen, 0);
            });
            for (const std::size_t i : order)
                m_formats << fromStd(QualityText(playlist.variants[i]) + "  "
                    + playlist.variants[i].codecs + "  " + playlist.variants[i].url);
            for (const AudioRendition &audio : playlist.audio)
                m_formats << fromStd("audio " + audio.groupId + " " + audio.name + " "
                    + audio.language + "  " + audio.url);
            m_running = false;
            Q_EMIT FormatsRead();
            return;
        }
        std::string audioUrl;
        if (const auto audio = ChooseAudioRendition(playlist.audio, variant.audioGroup))
            audioUrl = playlist.audio[*audio].url;
        m_wantVideo = variant.width > 0;
        m_wantAudio = !audioUrl.empty();
        readHlsMedia(variant.url, audioUrl);
        return;
    }
    const DashManifest manifest = ReadDashManifest(text, url);
    if (manifest.error) {
        fail(refusal(manifest.error));
        return;
    }
    const DashChoice choice = ChooseDashRepresentations(manifest);
    if (choice.video)
        m_quality = fromStd(QualityText(manifest.representations[*choice.video].variant));
    if (m_listOnly) {
        for (const DashRepresentation &r : manifest.representations)
            m_formats << fromStd(std::string(r.kind == DashMediaKind::Video ? "video " : "audio ")
                + r.id + "  " + QualityText(r.variant) + "  " + r.variant.codecs);
        m_running = false;
        Q_EMIT FormatsRead();
        return;
    }
    if (manifest.live) {
        fail(RunResult::Failed(RunFailure::Other, "a live DASH stream cannot be recorded"));
        return;
    }
    if (choice.video) {
        m_tracks.push_back({ 'v', manifest.representations[*choice.video].track });
    }
    m_wantVideo = choice.video.has_value();
    m_wantAudio = choice.audio.has_value();
    if (choice.audio)
        m_tracks.push_back(
            { choice.video ? 'a' : 'v', manifest.representations[*choice.audio].track });
    if (m_tracks.empty()) {
        fail(RunResult::Failed(RunFailure::StreamNotFound, "the manifest lists no stream"));
        return;
    }
    m_mediaUrls.assign(m_tracks.size(), std::string());
    m_durationSeconds = manifest.durationSeconds;
    startFetch();
}

void StreamDownload::readHlsMedia(const std::string &videoUrl, const std::string &audioUrl)
{
    std::vector<std::string> urls = { videoUrl };
    if (!audioUrl.empty())
        urls.push_back(audioUrl);
    m_tracks.resize(urls.size());
    m_mediaUrls = urls;
    m_pendingDocuments = static_cast<int>(urls.size());
    for (std::size_t i = 0; i < urls.size(); ++i) {
        m_tracks[i].letter = i == 0 ? 'v' : 'a';
        m_fetcher->FetchDocument(
            QUrl(fromStd(urls[i])), [this, i](const RunResult &result, const QByteArray &body) {
                if (!m_running)
                    return;
                if (!result.IsCompleted()) {
                    fail(result);
                    return;
                }
                HlsPlaylist media = ReadHlsPlaylist(
                    std::string_view(body.constData(), static_cast<std::size_t>(body.size())),
                    m_mediaUrls[i]);
                if (media.error || media.master) {
                    fail(media.error ? refusal(media.error)
                                     : RunResult::Failed(RunFailure::Other,
                                         "a variant names another master playlist"));
                    return;
                }
                m_tracks[i].track = std::move(media.track);
                if (--m_pendingDocuments == 0)
                    startFetch();
            });
    }
}

void StreamDownload::startFetch()
{
    // Each track's runs (where its initialization section changes) stand in one row of
    // pieces, each run's section before its first piece; the muxer reads each run apart.
    m_runs.clear();
    m_longestPiece = 0;
    m_guessedSeconds = 0;
    for (FragmentFetcher::TrackJob &job : m_tracks) {
        double guessed = 0;
        for (const Fragment &fragment : job.track.fragments) {
            m_longestPiece = std::max(m_longestPiece, fragment.durationSeconds);
            guessed += fragment.durationGuessed ? fragment.durationSeconds : 0;
        }
        m_guessedSeconds = std::max(m_guessedSeconds, guessed);
        // One run (the usual case): the track stays as it is, never copied (a live
        // playlist may list hundreds of thousands of pieces).
        if (job.track.laterRuns.empty()) {
            m_runs.push_back({ { 0 }, { job.track.TotalSeconds() } });
            continue;
        }
        FlatTrack flat = FlattenRuns(job.track);
        job.track = std::move(flat.track);
        // The fetcher hands the track's first section out before its pieces.
        if (job.track.init)
            for (std::size_t run = 1; run < flat.runStarts.size(); ++run)
                ++flat.runStarts[run];
        m_runs.push_back({ std::move(flat.runStarts), std::move(flat.runSeconds) });
    }
    const Track &first = m_tracks.front().track;
    m_plannedSeconds = first.TotalSeconds();
    m_recordedSeconds = 0;
    m_live = first.live;
    if (m_durationSeconds <= 0 && !m_live)
        m_durationSeconds = first.TotalSeconds();
    const int refreshMs = static_cast<int>(std::max(1.0, first.targetDurationSeconds) * 1000);
    // A live recording is new every time: pieces of an earlier one would not join up with
    // what the playlist lists now.
    const QString folder = WorkFolder(m_target);
    if (m_live)
        RemoveWorkFolder(folder);
    m_lastSequence.clear();
    for (const FragmentFetcher::TrackJob &job : m_tracks)
        m_lastSequence.push_back(
            job.track.fragments.empty() ? -1 : job.track.fragments.back().sequence);
    FragmentFetcher::Request request;
    request.manifestUrl = m_url;
    request.headers = m_headers;
    // The fetcher takes the pieces over: a long playlist is held once, not twice; what stays
    // here is each track's letter and timing.
    request.tracks = std::move(m_tracks);
    m_tracks.clear();
    for (const FragmentFetcher::TrackJob &job : request.tracks) {
        FragmentFetcher::TrackJob kept { job.letter, {} };
        kept.track.live = job.track.live;
        kept.track.targetDurationSeconds = job.track.targetDurationSeconds;
        m_tracks.push_back(std::move(kept));
    }
    request.workFolder = folder;
    request.connections = m_connections > 0 ? m_connections : HttpTransfer::DefaultConnections();
    m_fetcher->SetLive(m_live);
    m_fetcher->Start(std::move(request));
    if (!startMux())
        return;
    if (m_live)
        m_refresh.start(refreshMs);
}

void StreamDownload::refreshLive()
{
    if (!m_live || !m_fetcher->Running())
        return;
    for (std::size_t i = 0; i < m_mediaUrls.size(); ++i) {
        m_fetcher->RefreshLive(m_mediaUrls[i], m_lastSequence[i],
            [this, i](const RunResult &result, const HlsRefresh &read) {
                if (!m_live || !m_fetcher->Running())
                    return;
                // A refused address is final: the recording ends here.
                if (result.failure == RunFailure::AddressRefused) {
                    fail(result);
                    return;
                }
                // A playlist that cannot be read now may be readable at the next turn; what
                // was recorded stays either way. A read that an answer to a later one overtook
                // has nothing new to give.
                if (result.IsCompleted() && !read.playlist.error && !read.playlist.master
                    && read.after == m_lastSequence[i]) {
                    if (read.listed > 0) {
                        const std::int64_t first = read.firstSequence;
                        m_fetcher->DropBefore(i, first);
                        if (m_lastSequence[i] >= 0 && first > m_lastSequence[i] + 1) {
                            const auto unlisted
                                = static_cast<std::size_t>(first - m_lastSequence[i] - 1);
                            m_fetcher->MissUnlisted(i, unlisted,
                                static_cast<double>(unlisted)
                                    * read.playlist.track.targetDurationSeconds);
                        }
                    }
                    m_lastSequence[i] = read.lastSequence;
                    m_fetcher->AddFragments(i, read.playlist.track.fragments);
                    // New pieces past what the backlog could ever hold.
                    m_fetcher->MissUnlisted(i, read.beyond, read.beyondSeconds);
                    // The muxer's runs are fixed when it starts: a section that changes
                    // later ends the recording before the pieces it introduces.
                    if (read.sectionChanges || (!read.playlist.track.live && i == 0)) {
                        m_fetcher->NoMoreFragments();
                        return;
                    }
                }
                if (i == 0)
                    m_refresh.start(static_cast<int>(
                        std::max(1.0, m_tracks.front().track.targetDurationSeconds) * 1000));
            });
    }
}

void StreamDownload::Stop()
{
    if (m_live && m_fetcher->Running()) {
        m_refresh.stop();
        m_fetcher->FinishLive();
        return;
    }
    Cancel();
}

void StreamDownload::Cancel()
{
    if (!m_running)
        return;
    m_running = false;
    m_refresh.stop();
    m_fetcher->Prepare(m_url, m_headers); // abandons reads and lookups
    stopMux();
    m_result = RunResult::Cancelled();
    Q_EMIT Cancelled(m_fetcher->BytesReceived());
}

void StreamDownload::onFetchEnded(const RunResult &result)
{
    if (!m_running || result.IsCancelled())
        return;
    m_refresh.stop();
    if (!result.IsCompleted()) {
        fail(result);
        return;
    }
    feedReady();
    for (const std::size_t fed : m_feedCount) {
        if (fed == 0) {
            fail(RunResult::Failed(RunFailure::StreamNotFound, "nothing was recorded"));
            return;
        }
    }
    m_fetched = true;
    for (PieceFeed *feed : m_feeds)
        feed->Finish();
}

bool StreamDownload::startMux()
{
    // The muxer runs while the pieces are fetched, reading each track from a pipe that
    // gets the pieces in order as they arrive; once the last one is in, little is left to
    // do. It reads local files only.
    clearFeeds();
    m_fed.assign(m_tracks.size(), 0);
    m_feedCount.assign(m_tracks.size(), 0);
    m_fetched = false;
    // The pipes live in a private folder of their own: the target's file system (a USB
    // stick, a network share) may have no named pipes.
    // Named after the process, so that those of a program killed before it could remove
    // them are known as such (its process gone) and go at a later run.
    static const bool staleRemoved = [] {
        RemoveStalePipeFolders();
        return true;
    }();
    (void)staleRemoved;
    m_pipes = std::make_unique<QTemporaryDir>(PipeFolderTemplate());
    if (!m_pipes->isValid()) {
        fail(RunResult::Failed(RunFailure::Other, m_pipes->errorString().toStdString()));
        return false;
    }
    // The muxer writes into a file this program made new and hands it open: it never opens
    // the name itself, where a link or another user's file may have been put.
    const PathParts names = SplitPath(Encoded(m_target + QStringLiteral(".part")));
    FolderFiles folder;
    FileProblem problem = FolderFiles::Open(names.folder, folder);
    if (problem.Ok() && folder.IsOwnFile(names.name))
        problem = folder.Remove(names.name); // an earlier run's, never finished
    UniqueFd output;
    if (problem.Ok())
        problem = folder.CreateNew(names.name, output);
    struct stat outputInfo
    {
    };
    if (problem.Ok() && ::fstat(output.Get(), &outputInfo) != 0)
        problem = { errno, std::strerror(errno) };
    if (!problem.Ok()) {
        fail(RunResult::Failed(FailureOfErrno(problem.error), problem.text));
        return false;
    }
    m_partIdentity = FileIdentity::Of(outputInfo);
    // Tracks of several runs are read as lists of their runs' pipes, and then every track
    // is, so that all of them start at the same time.
    const bool lists = std::any_of(
        m_runs.begin(), m_runs.end(), [](const TrackRuns &r) { return r.starts.size() > 1; });
    std::vector<std::string> inputs;
    for (std::size_t t = 0; t < m_tracks.size(); ++t) {
        TrackRuns &runs = m_runs[t];
        runs.firstFeed = m_feeds.size();
        runs.feeds = lists ? runs.starts.size() : 1;
        std::vector<std::string> pipes;
        for (std::size_t run = 0; run < runs.feeds; ++run) {
            const QString pipe = m_pipes->filePath(fromStd(FeedFileName(m_tracks[t].letter, run)));
            auto *feed = new PieceFeed(pipe);
            if (const QString why = feed->Open(); !why.isEmpty()) {
                delete feed;
                fail(RunResult::Failed(RunFailure::Other, why.toStdString()));
                return false;
            }
            if (!m_feedThread) {
                m_feedThread = std::make_unique<QThread>();
                m_feedThread->setObjectName(QStringLiteral("stream feed"));
                m_feedThread->start();
            }
            feed->moveToThread(m_feedThread.get());
            // Queued: the failure ends the feed that reports it.
            connect(
                feed, &PieceFeed::Failed, this,
                [this](const QString &why) {
                    fail(RunResult::Failed(RunFailure::Other, why.toStdString()));
                },
                Qt::QueuedConnection);
            pipes.push_back(pipe.toStdString());
            m_feeds.push_back(feed);
        }
        if (!lists) {
            inputs.push_back(pipes.front());
            continue;
        }
        const QString list
            = m_pipes->filePath(QString(QLatin1Char(m_tracks[t].letter)) + QStringLiteral(".list"));
        QFile listFile(list);
        const QByteArray text = QByteArray::fromStdString(ConcatListText(pipes, runs.seconds));
        if (!listFile.open(QIODevice::WriteOnly | QIODevice::NewOnly)
            || listFile.write(text) != text.size()) {
            fail(RunResult::Failed(RunFailure::Other,
                (listFile.errorString() + QStringLiteral(": ") + list).toStdString()));
            return false;
        }
        inputs.push_back(list.toStdString());
    }
    const std::vector<std::string> args
        = MuxArguments(inputs.front(), inputs.size() > 1 ? inputs[1] : std::string(),
            "/dev/fd/" + std::to_string(output.Get()), lists);
    QStringList argList;
    QString shown = m_toolPath;
    for (const std::string &arg : args) {
        argList << fromStd(arg);
        shown += QLatin1Char(' ') + fromStd(arg);
    }
    m_tool = std::make_unique<CDOSOutputs>();
    if (m_notifier)
        m_tool->SetNotifier(m_notifier);
    connect(m_tool.get(), &CDOSOutputs::CommandOver, this, &StreamDownload::onMuxOver);
    m_tool->SetInheritedDescriptor(output.Get());
    if (!m_tool->ExecuteCommand(shown, m_toolPath, argList)) {
        fail(RunResult::Failed(RunFailure::ToolMissing,
            "the converter tool could not be started: " + m_toolPath.toStdString()));
        return false;
    }
    feedReady();
    return true;
}

void StreamDownload::feedReady()
{
    if (m_feeds.empty())
        return;
    for (std::size_t i = 0; i < std::min(m_fed.size(), m_runs.size()); ++i) {
        const TrackRuns &runs = m_runs[i];
        for (;;) {
            if (m_fetcher->PieceMissed(i, m_fed[i])) {
                ++m_fed[i];
                continue;
            }
            const QString file = m_fetcher->ReadyPieceFile(i, m_fed[i]);
            if (file.isEmpty())
                break;
            if (i == 0)
                m_recordedSeconds += m_fetcher->PieceSeconds(0, m_fed[0]);
            const auto next = std::upper_bound(runs.starts.begin(), runs.starts.end(), m_fed[i]);
            const std::size_t run = std::min<std::size_t>(
                std::size_t(next - runs.starts.begin()) - 1, runs.feeds - 1);
            // A run's first piece: the run before it has had all of its own.
            if (run > 0 && runs.starts[run] == m_fed[i])
                m_feeds[runs.firstFeed + run - 1]->Finish();
            m_feeds[runs.firstFeed + run]->Add(file);
            ++m_fed[i];
            ++m_feedCount[i];
        }
    }
}

void StreamDownload::stopMux()
{
    clearFeeds();
    m_pipes.reset();
    if (m_probe) {
        // A file whose check was cut short is not known to be whole.
        m_probe.reset();
        QFile::remove(m_target + QStringLiteral(".part"));
    }
    if (!m_tool)
        return;
    m_tool->disconnect(this);
    m_tool->StopProcess();
    m_tool.release()->deleteLater();
    removePart();
}

void StreamDownload::removePart()
{
    const PathParts names = SplitPath(Encoded(m_target + QStringLiteral(".part")));
    FolderFiles folder;
    struct stat info
    {
    };
    if (FolderFiles::Open(names.folder, folder).Ok() && folder.Look(names.name, info)
        && S_ISREG(info.st_mode) && FileIdentity::Of(info).device == m_partIdentity.device
        && FileIdentity::Of(info).inode == m_partIdentity.inode)
        folder.Remove(names.name);
}

void StreamDownload::onMuxOver()
{
    const int code = m_tool->ExitCode();
    const QString output = m_tool->Outputs();
    m_tool->disconnect(this);
    m_tool.release()->deleteLater();
    clearFeeds();
    m_pipes.reset();
    // A muxer that ends before it had every piece made no whole file, whatever it says.
    if (code != 0 || !m_fetched) {
        removePart();
        const QString last = output.trimmed().section(QLatin1Char('\n'), -1);
        fail(RunResult::Failed(RunFailure::ToolFailed,
            "the converter could not join the pieces: " + last.toStdString()));
        return;
    }
    // An exit code of 0 does not make the file whole: it is read before it takes the name.
    const QString part = m_target + QStringLiteral(".part");
    m_probe = std::make_unique<MediaProbe>();
    connect(m_probe.get(), &MediaProbe::Probed, this, &StreamDownload::onProbed);
    m_probe->Start(part);
}

void StreamDownload::onProbed(const ProbedMedia &media)
{
    m_probe.release()->deleteLater();
    const QString part = m_target + QStringLiteral(".part");
    if (media.toolMissing) {
        fail(RunResult::Failed(RunFailure::ToolMissing,
            "ffprobe could not be started to check " + part.toStdString()));
        return;
    }
    StreamExpectation expected;
    expected.video = m_wantVideo;
    expected.audio = m_wantAudio;
    expected.tracks = static_cast<int>(m_tracks.size());
    // A live recording is as long as the pieces it kept; anything else as its plan.
    expected.seconds = m_live ? m_recordedSeconds : m_plannedSeconds;
    expected.slackAbove = PieceSlack(m_longestPiece, expected.seconds);
    // Pieces a recording missed between those it kept may stand in the file as a gap of
    // their time.
    if (m_live)
        expected.slackAbove += m_fetcher->SecondsMissed();
    // A length no EXTINF gave is the target duration, the most it can be.
    expected.slackBelow = expected.slackAbove + (m_live ? 0 : m_guessedSeconds);
    if (const std::string why = CheckStreamOutput(media, expected); !why.empty()) {
        // Kept as .part for a look; the target's name is never given to it.
        fail(RunResult::Failed(RunFailure::OutputInvalid, "output invalid: " + why));
        return;
    }
    // Only the file the muxer was handed takes the target's place.
    const PathParts names = SplitPath(Encoded(m_target));
    FolderFiles folder;
    FileProblem problem = FolderFiles::Open(names.folder, folder);
    if (problem.Ok())
        problem = folder.RenameIfSame(names.name + ".part", m_partIdentity, names.name);
    if (!problem.Ok()) {
        fail(RunResult::Failed(RunFailure::Other, "cannot rename: " + problem.text));
        return;
    }
    RemoveWorkFolder(WorkFolder(m_target));
    m_running = false;
    m_result = RunResult::Completed();
    Q_EMIT Complete(QFileInfo(m_target).size());
}

void StreamDownload::fail(const RunResult &result)
{
    if (!m_running)
        return;
    m_running = false;
    m_refresh.stop();
    m_fetcher->Prepare(m_url, m_headers); // abandons reads and lookups
    stopMux();
    m_result = result;
    // A name reserved by this run and never filled is given back: a failed stream leaves
    // nothing under the target's name.
    if (m_reservedTarget && QFileInfo(m_target).size() == 0)
        QFile::remove(m_target);
    Q_EMIT Failed(RunResult(m_result));
}

} // namespace rc::streams
