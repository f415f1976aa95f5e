#include "streams/StreamDownload.h"

#include "convert/ConverterCommand.h"
#include "download/HttpTransfer.h"
#include "process/CDOSOutputs.h"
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

bool IsFeedFileName(std::string_view name)
{
    return name.size() == 6 && name[0] >= 'a' && name[0] <= 'z' && name.substr(1) == ".feed";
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
        const HlsPlaylist playlist = ReadHlsPlaylist(text, url);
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
            m_tracks.push_back({ 'v', playlist.track });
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
                const HlsPlaylist media = ReadHlsPlaylist(
                    std::string_view(body.constData(), static_cast<std::size_t>(body.size())),
                    m_mediaUrls[i]);
                if (media.error || media.master) {
                    fail(media.error ? refusal(media.error)
                                     : RunResult::Failed(RunFailure::Other,
                                         "a variant names another master playlist"));
                    return;
                }
                m_tracks[i].track = media.track;
                if (--m_pendingDocuments == 0)
                    startFetch();
            });
    }
}

void StreamDownload::startFetch()
{
    const Track &first = m_tracks.front().track;
    m_live = first.live;
    if (m_durationSeconds <= 0 && !m_live)
        m_durationSeconds = first.TotalSeconds();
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
    request.tracks = m_tracks;
    request.workFolder = folder;
    request.connections = m_connections > 0 ? m_connections : HttpTransfer::DefaultConnections();
    m_fetcher->SetLive(m_live);
    m_fetcher->Start(std::move(request));
    if (!startMux())
        return;
    if (m_live)
        m_refresh.start(static_cast<int>(std::max(1.0, first.targetDurationSeconds) * 1000));
}

void StreamDownload::refreshLive()
{
    if (!m_live || !m_fetcher->Running())
        return;
    for (std::size_t i = 0; i < m_mediaUrls.size(); ++i) {
        m_fetcher->FetchDocument(QUrl(fromStd(m_mediaUrls[i])),
            [this, i](const RunResult &result, const QByteArray &body) {
                if (!m_live || !m_fetcher->Running())
                    return;
                // A refused address is final: the recording ends here.
                if (result.failure == RunFailure::AddressRefused) {
                    fail(result);
                    return;
                }
                // A playlist that cannot be read now may be readable at the next turn; what
                // was recorded stays either way.
                if (result.IsCompleted()) {
                    const HlsPlaylist media = ReadHlsPlaylist(
                        std::string_view(body.constData(), static_cast<std::size_t>(body.size())),
                        m_mediaUrls[i]);
                    if (!media.error && !media.master) {
                        const std::vector<Fragment> &listed = media.track.fragments;
                        if (!listed.empty()) {
                            const std::int64_t first = listed.front().sequence;
                            m_fetcher->DropBefore(i, first);
                            if (m_lastSequence[i] >= 0 && first > m_lastSequence[i] + 1) {
                                const auto unlisted
                                    = static_cast<std::size_t>(first - m_lastSequence[i] - 1);
                                m_fetcher->MissUnlisted(i, unlisted,
                                    static_cast<double>(unlisted)
                                        * media.track.targetDurationSeconds);
                            }
                        }
                        std::size_t from = 0;
                        while (from < listed.size() && listed[from].sequence <= m_lastSequence[i])
                            ++from;
                        if (from < listed.size())
                            m_lastSequence[i] = listed.back().sequence;
                        m_fetcher->AddFragments(i, listed, from);
                        if (!media.track.live && i == 0) {
                            m_fetcher->NoMoreFragments();
                            return;
                        }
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
    std::vector<std::string> inputs;
    for (const FragmentFetcher::TrackJob &track : m_tracks) {
        const QString pipe = m_pipes->filePath(fromStd(FeedFileName(track.letter)));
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
        inputs.push_back(pipe.toStdString());
        m_feeds.push_back(feed);
    }
    const std::vector<std::string> args = MuxArguments(inputs.front(),
        inputs.size() > 1 ? inputs[1] : std::string(), "/dev/fd/" + std::to_string(output.Get()));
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
    for (std::size_t i = 0; i < m_feeds.size(); ++i) {
        for (;;) {
            if (m_fetcher->PieceMissed(i, m_fed[i])) {
                ++m_fed[i];
                continue;
            }
            const QString file = m_fetcher->ReadyPieceFile(i, m_fed[i]);
            if (file.isEmpty())
                break;
            m_feeds[i]->Add(file);
            ++m_fed[i];
            ++m_feedCount[i];
        }
    }
}

void StreamDownload::stopMux()
{
    clearFeeds();
    m_pipes.reset();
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
    Q_EMIT Error(fromStd(result.detail));
}

} // namespace rc::streams
