/*
 * Runs HTTP downloads and size probes on a TransferThread worker, whose reports reach this object
 * through a Sink as queued calls tagged with a run number; any report from a run other than m_run
 * is dropped. A download writes "<target>.part" plus a ".state" resume file in a folder opened
 * once per run, and each file must be the program's own. On a clean end the part file's length is
 * checked, then it is renamed onto the target only while it is still the file this run opened.
 * Cancel and abandon stop the worker and keep the part files only when they can be resumed. A
 * process-wide connection count, policy and yield flag feed every request.
 */
#include "download/HttpTransfer.h"

#include "download/PartFileRun.h"
#include "support/ExtraCaCertificates.h"
#include "support/FolderFiles.h"
#include "support/OutputCheck.h"
#include "support/SystemFailure.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTime>
#include <QUrl>

#include <curl/curl.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace rc {
namespace {

// Used when an instance sets no connection count of its own; SetDefaultConnections keeps it within
// 1 to 16.
std::atomic<int> g_defaultConnections { 4 };
std::atomic<bool> g_yieldToInterface { false };
// Guards g_defaultPolicy, which SetDefaultPolicy writes and startRead copies into each request.
std::mutex g_policyLock;
TransferPolicy g_defaultPolicy;

QString partPathFor(const QString &target)
{
    return PartFileRun::PartPath(target);
}

QString systemWords(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

// Empty when no extra certificates are installed, so the request keeps libcurl's own verification;
// otherwise libcurl's default CA file text, a newline, then the extra certificates.
std::string TransferCaBundle()
{
    const QByteArray extra = InstalledExtraCaPem();
    if (extra.isEmpty())
        return {};
    // Read once per process; when libcurl names no CA file or it cannot be opened, only the
    // newline and the extras remain.
    static const QByteArray system = [] {
        CURL *probe = curl_easy_init();
        char *path = nullptr;
        QByteArray text;
        if (probe && curl_easy_getinfo(probe, CURLINFO_CAINFO, &path) == CURLE_OK && path) {
            QFile file(QString::fromLocal8Bit(path));
            if (file.open(QIODevice::ReadOnly))
                text = file.readAll();
        }
        if (probe)
            curl_easy_cleanup(probe);
        return text;
    }();
    return (system + "\n" + extra).toStdString();
}

namespace {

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
    // Any "%" not followed by two hex digits is escaped too, as the comment above says.
    static const QString loose = QStringLiteral(" \"<>\\^`{|}");
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // For "a%2Fb" the "%" starts an escape and stays; for "100%" or "%2G" it is lone and
        // becomes "%25", and a space becomes "%20".
        const bool loneDelimiter = c == QLatin1Char('%')
            && !(i + 2 < text.size() && isHexDigit(text.at(i + 1)) && isHexDigit(text.at(i + 2)));
        if (loneDelimiter || loose.contains(c))
            out += QStringLiteral("%%1").arg(c.unicode(), 2, 16, QLatin1Char('0')).toUpper();
        else
            out += c;
    }
    return out;
}

} // namespace

// Carries the thread's reports to this object's thread as queued calls, in order.
class HttpTransfer::Sink final : public TransferSink
{
public:
    // The run number travels with every report, so reports from an ended run can be told apart.
    Sink(HttpTransfer *owner, quint64 run)
        : m_owner(owner)
        , m_run(run)
    {
    }
    void OnProgress(std::int64_t done, std::int64_t total) override
    {
        HttpTransfer *owner = m_owner;
        const quint64 run = m_run;
        // The values are copied into the queued call because the worker thread goes on changing
        // its own.
        QMetaObject::invokeMethod(
            owner, [owner, run, done, total] { owner->onWorkerProgress(run, done, total); },
            Qt::QueuedConnection);
    }
    void OnEnd(const RunResult &result, std::int64_t done, std::int64_t total) override
    {
        HttpTransfer *owner = m_owner;
        const quint64 run = m_run;
        QMetaObject::invokeMethod(
            owner,
            [owner, run, result, done, total] { owner->onWorkerEnd(run, result, done, total); },
            Qt::QueuedConnection);
    }

private:
    HttpTransfer *m_owner;
    quint64 m_run;
};

HttpTransfer::HttpTransfer(QObject *parent)
    : QObject(parent)
{
}

// Stops any running worker and closes the part file before the object goes.
HttpTransfer::~HttpTransfer()
{
    abandonRead();
}

void HttpTransfer::SetDefaultConnections(int connections)
{
    // Out-of-range values are clamped: 0 becomes 1 and 40 becomes 16.
    g_defaultConnections = std::clamp(connections, 1, 16);
}

int HttpTransfer::DefaultConnections()
{
    return g_defaultConnections.load();
}

void HttpTransfer::SetDefaultPolicy(const TransferPolicy &policy)
{
    std::lock_guard<std::mutex> lock(g_policyLock);
    g_defaultPolicy = policy;
}

void HttpTransfer::SetTransfersYieldToInterface(bool yield)
{
    g_yieldToInterface = yield;
}

QString HttpTransfer::StatePath(const QString &target)
{
    return partPathFor(target) + QStringLiteral(".state");
}

// Quietly does nothing when the folder cannot be opened.
void HttpTransfer::RemovePartFiles(const QString &target)
{
    const PathParts names = SplitPath(QFile::encodeName(partPathFor(target)).toStdString());
    FolderFiles folder;
    if (!FolderFiles::Open(names.folder, folder).Ok())
        return;
    // Only the program's own files: what another user put under these names is theirs.
    for (const std::string &name : { names.name + ".state", names.name })
        if (folder.IsOwnFile(name))
            folder.Remove(name);
}

QString HttpTransfer::ProbeReadName()
{
    // For example, at 14:05:09 the name is "temp140509".
    return QStringLiteral("temp")
        + QTime::currentTime().toString(QStringLiteral("hh:mm:ss")).remove(QLatin1Char(':'));
}

QUrl HttpTransfer::UrlFromText(const QString &text)
{
    // Strict mode leaves the URL invalid when escaping did not make it readable, and startRead
    // refuses it.
    return QUrl(escapeLooseCharacters(text), QUrl::StrictMode);
}

// Raises Failed inside the start call, before it returns false.
void HttpTransfer::failStart(RunFailure kind, const QString &description)
{
    m_downloading = false;
    m_result = RunResult::Failed(kind, description.toStdString());
    Q_EMIT Failed(RunResult(m_result));
}

bool HttpTransfer::StartDownload(const QString &url, const QString &targetPath)
{
    abandonRead();
    m_probeMode = false;
    m_downloading = true;
    m_readName = targetPath;
    m_targetPath = targetPath;
    m_bytesRead = 0;
    m_announcedSize = 0;
    m_resumedBytes = 0;
    m_peakConnections = 0;
    // Reset so Result() does not show the previous run's end while this one is going.
    m_result = RunResult::Completed();

    // The target name is reserved at once, as the job list expects the file to exist.
    if (const FileProblem problem = ReserveName(QFile::encodeName(targetPath).toStdString());
        !problem.Ok()) {
        failStart(FailureOfErrno(problem.error), QString::fromStdString(problem.text));
        return false;
    }
    return startRead(url, targetPath);
}

bool HttpTransfer::StartProbe(const QString &url)
{
    abandonRead();
    m_probeMode = true;
    m_downloading = false;
    m_readName = ProbeReadName();
    m_bytesRead = 0;
    m_announcedSize = 0;
    m_resumedBytes = 0;
    m_result = RunResult::Completed();
    return startRead(url, {});
}

bool HttpTransfer::startRead(const QString &urlText, const QString &target)
{
    const QUrl url = UrlFromText(urlText);
    const QString scheme = url.scheme().toLower();
    // Only absolute http or https addresses with a host are read; anything else fails before a
    // worker exists.
    if (!url.isValid() || url.host().isEmpty()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        failStart(RunFailure::Other, QStringLiteral("Cannot read the address: ") + urlText);
        return false;
    }
    TransferRequest request;
    request.url = url.toEncoded(QUrl::RemoveFragment).toStdString();
    request.headers = m_headers;
    request.probe = target.isEmpty();
    // The instance's own count, clamped to 1 to 16, wins over the process default.
    request.connections
        = m_connections > 0 ? std::clamp(m_connections, 1, 16) : DefaultConnections();
    {
        std::lock_guard<std::mutex> lock(g_policyLock);
        request.policy = m_policy ? *m_policy : g_defaultPolicy;
    }
    request.caBundle = TransferCaBundle();
    // A niceness of 10 lets the worker yield CPU time when transfers are set to give way to the
    // interface.
    request.niceness = g_yieldToInterface.load() ? 10 : 0;
    if (!request.probe) {
        const QString part = partPathFor(target);
        request.partPath = QFile::encodeName(part).toStdString();
        request.statePath = QFile::encodeName(StatePath(target)).toStdString();
        const PathParts names = SplitPath(request.partPath);
        const std::string stateName = SplitPath(request.statePath).name;
        // The folder stays open in m_folder for the whole run, and the end of the run renames and
        // removes files through it.
        if (FileProblem problem = FolderFiles::Open(names.folder, m_folder); !problem.Ok()) {
            failStart(FailureOfErrno(problem.error), QString::fromStdString(problem.text));
            return false;
        }
        // The work files are the program's own or the download does not start: a link, a
        // pipe or another user's file under their names is neither written nor read.
        StateFileRead earlier = ReadStateFileIn(m_folder, stateName);
        UniqueFd partFile;
        FileProblem problem = earlier.problem;
        if (problem.Ok()) {
            problem = m_folder.OpenOwnFile(names.name, O_RDWR, partFile);
            // A missing part file is created new, and the earlier state is dropped, since it
            // describes bytes that are no longer there.
            if (problem.Missing()) {
                earlier.state.reset();
                problem = m_folder.CreateNew(names.name, partFile);
            }
        }
        if (!problem.Ok()) {
            m_folder = FolderFiles();
            failStart(FailureOfErrno(problem.error), QString::fromStdString(problem.text));
            return false;
        }
        // What an earlier run left counts only for the same address and a .part file at
        // least as long as the bytes it claims.
        struct stat partInfo
        {
        };
        const bool described = ::fstat(partFile.Get(), &partInfo) == 0;
        m_partIdentity = FileIdentity::Of(partInfo);
        std::optional<ResumeState> &resume = earlier.state;
        // For example, a state whose last done range ends at 5000 with a 4000-byte part file is
        // thrown away.
        if (resume
            && (resume->url != request.url || !described
                || (resume->done.empty() ? 0 : resume->done.back().end) > partInfo.st_size))
            resume.reset();
        if (!resume) {
            // Without a usable state the run starts over from an empty part file, and any stale
            // state file is removed.
            if (::ftruncate(partFile.Get(), 0) != 0) {
                const int error = errno;
                m_folder = FolderFiles();
                failStart(FailureOfErrno(error), systemWords(error) + QStringLiteral(": ") + part);
                return false;
            }
            m_folder.Remove(stateName);
        }
        // From here m_partFd owns the descriptor; closeRead closes it.
        m_partFd = partFile.Release();
        const std::optional<ResumeState> &earlierState = resume;
        request.partFd = m_partFd;
        request.resume = earlierState;
        if (earlierState) {
            // Progress starts at the resumed bytes, and ResumedBytes() lets a caller leave them
            // out of the speed.
            m_resumedBytes = earlierState->DoneBytes();
            m_bytesRead = m_resumedBytes;
            m_announcedSize = earlierState->totalLength;
        }
    }
    // A new run number makes anything still queued from earlier runs stale.
    m_sink = std::make_unique<Sink>(this, ++m_run);
    m_worker = std::make_unique<TransferThread>(std::move(request), *m_sink);
    m_worker->Start();
    return true;
}

void HttpTransfer::onWorkerProgress(quint64 run, qint64 done, qint64 total)
{
    // Reports of an abandoned or replaced run are ignored.
    if (run != m_run || !m_worker)
        return;
    // A probe reads no body, so it reports 0 bytes and only the announced size.
    m_bytesRead = m_probeMode ? 0 : done;
    m_announcedSize = total;
    if (!m_probeMode) {
        Q_EMIT Progress(m_bytesRead, m_announcedSize);
        return;
    }
    // A Progress handler may delete this object or start a new read, so both are checked before
    // going on.
    QPointer<HttpTransfer> self(this);
    Q_EMIT Progress(m_bytesRead, m_announcedSize);
    // The owner may have started another read or ended us meanwhile.
    if (!self || run != m_run)
        return;
    // The headers said all there is to say.
    abandonRead();
}

void HttpTransfer::onWorkerEnd(quint64 run, const RunResult &result, qint64 done, qint64 total)
{
    if (run != m_run || !m_worker)
        return;
    // Stored before any event, so handlers read this run's end through Result().
    m_result = result;
    if (m_probeMode) {
        // A successful probe raises nothing here, since its answer came with Progress.
        abandonRead();
        if (result.IsFailed())
            Q_EMIT Failed(RunResult(m_result));
        return;
    }
    m_bytesRead = done;
    m_announcedSize = total;
    const bool failed = result.IsFailed();
    // A failed run keeps its part files only when closeRead finds them resumable.
    closeRead(!failed);
    if (failed) {
        Q_EMIT Failed(RunResult(m_result));
        return;
    }
    // The body's end as the connection told it is not the file: the file on disk must be
    // as long as the server said before it takes the target's name.
    if (const std::string why
        = CheckDownloadLength(QFileInfo(partPathFor(m_targetPath)).size(), m_announcedSize);
        !why.empty()) {
        // Kept for a look, not to be continued.
        const std::string stateName
            = SplitPath(QFile::encodeName(StatePath(m_targetPath)).toStdString()).name;
        // The state file goes, so a later run cannot resume the bad file.
        if (m_folder.IsOwnFile(stateName))
            m_folder.Remove(stateName);
        m_result = RunResult::Failed(RunFailure::OutputInvalid, "output invalid: " + why);
        Q_EMIT Failed(RunResult(m_result));
        return;
    }
    // The .part is put in place only while it is still the file this run wrote: a file put
    // under its name meanwhile is not the download.
    const std::string partName
        = SplitPath(QFile::encodeName(partPathFor(m_targetPath)).toStdString()).name;
    if (m_folder.IsOwnFile(partName + ".state"))
        m_folder.Remove(partName + ".state");
    const std::string targetName = SplitPath(QFile::encodeName(m_targetPath).toStdString()).name;
    // Renames only while the .part still has the identity taken when this run opened it.
    const FileProblem placed = m_folder.RenameIfSame(partName, m_partIdentity, targetName);
    const QString placeFailure = QString::fromStdString(placed.text);
    // Any text from the rename means the file was not put in place, and the part is removed.
    if (!placeFailure.isEmpty()) {
        if (m_folder.IsOwnFile(partName))
            m_folder.Remove(partName);
        m_result = RunResult::Failed(RunFailure::Other, placeFailure.toStdString());
        Q_EMIT Failed(RunResult(m_result));
        return;
    }
    // Reports the size the server announced, which the length check above has matched against the
    // file.
    Q_EMIT Complete(m_announcedSize);
}

bool HttpTransfer::closeRead(bool completed)
{
    if (m_worker) {
        m_worker->Stop();
        // The peak connection count is taken before the worker is destroyed.
        m_peakConnections = std::max(m_peakConnections, m_worker->PeakConnections());
        if (m_downloading) {
            m_bytesRead = m_worker->DoneBytes();
            m_announcedSize = m_worker->TotalBytes();
        }
        m_worker.reset();
    }
    m_sink.reset();
    // Queued reports from the stopped worker now carry an old run number and are dropped.
    ++m_run;
    bool kept = true;
    if (m_partFd >= 0) {
        ::close(m_partFd);
        m_partFd = -1;
        // Only bytes of a file of known length, with a control file that says which they
        // are, can be continued.
        if (!completed
            && (m_bytesRead == 0 || m_announcedSize <= 0
                || !QFile::exists(StatePath(m_targetPath)))) {
            RemovePartFiles(m_targetPath);
            kept = !QFile::exists(partPathFor(m_targetPath));
        }
    }
    m_downloading = false;
    return kept;
}

// Fails instead of cancelling when a part file that had to go could not be removed.
bool HttpTransfer::Cancel()
{
    if (!closeRead()) {
        m_result = RunResult::Failed(
            RunFailure::Other, "Cannot remove " + partPathFor(m_targetPath).toStdString());
        Q_EMIT Failed(RunResult(m_result));
        return false;
    }
    m_result = RunResult::Cancelled();
    Q_EMIT Cancelled(m_bytesRead);
    return true;
}

// Stops any run without raising an event; used before each new start and on destruction.
void HttpTransfer::abandonRead()
{
    closeRead();
}

} // namespace rc
