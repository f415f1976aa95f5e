#include "jobs/DownloadJob.h"

#include "convert/AVCCTL.h"
#include "download/DownloaderIII.h"
#include "jobs/DownloadWindowRules.h"
#include "jobs/JobFiles.h"
#include "jobs/JobList.h"
#include "streams/FragmentRules.h"
#include "streams/StreamDownload.h"
#include "support/QtText.h"
#include "support/SizeText.h"

#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>

namespace rc::jobs {

namespace {

constexpr int kConvertDelayMs = 600;

} // namespace

DownloadJob::DownloadJob(
    JobList &list, std::string key, std::function<bool()> deleteOriginal, QObject *parent)
    : Job(list, std::move(key), parent)
    , m_deleteOriginal(std::move(deleteOriginal))
{
    m_downloader = new DownloaderIII(this);
    m_converter = new AVCCTL(this);
    m_convertTimer = new QTimer(this);
    m_convertTimer->setSingleShot(true);
    m_convertTimer->setInterval(kConvertDelayMs);
    connect(m_downloader, &DownloaderIII::DownloadProgress, this, &DownloadJob::onProgress);
    connect(m_downloader, &DownloaderIII::DownloadComplete, this,
        [this](qint64) { onDownloadEnd(false); });
    connect(m_downloader, &DownloaderIII::DownloadCancelled, this,
        [this](qint64) { onDownloadEnd(true); });
    connect(m_downloader, &DownloaderIII::DownloadError, this, &DownloadJob::onDownloadError);
    connect(m_converter, &AVCCTL::Progress, this, &DownloadJob::onConvertProgress);
    connect(m_converter, &AVCCTL::Status, this,
        [this](const QString &, const RunResult &result) { onConvertStatus(result); });
    connect(m_convertTimer, &QTimer::timeout, this, &DownloadJob::onConvertTimer);
}

DownloadJob::~DownloadJob() = default;

QStringList DownloadJob::FormatEntries(bool audio)
{
    return AVCCTL::FormatEntries(audio);
}

void DownloadJob::ReadStreamQuality(QObject *context, const QString &url,
    const RequestHeaders &headers,
    std::function<void(const QString &quality, const QString &problem)> answer)
{
    auto *reader = new streams::StreamDownload(context);
    QObject::connect(reader, &streams::StreamDownload::FormatsRead, context, [reader, answer] {
        answer(reader->Quality(), {});
        reader->deleteLater();
    });
    QObject::connect(
        reader, &streams::StreamDownload::Failed, context, [reader, answer](const RunResult &r) {
            answer({}, Q(r.detail));
            reader->deleteLater();
        });
    reader->ReadFormats(url, headers, false);
}

void DownloadJob::Start()
{
    const JobRecord *current = row();
    if (!current) {
        end(RunResult::Cancelled());
        return;
    }
    // A copy: the updates below write into the row this reads.
    const JobRecord snapshot = *current;
    m_folder = Q(snapshot.path);
    m_format = Q(snapshot.convertType);
    // A finished row's file is replaced by a new start only when it is the file its download
    // wrote in this run; anything else under the name (the user's, one put there since)
    // stays, and the download takes a free name.
    std::string fileName = snapshot.originalName;
    if (snapshot.state == JobState::Finished && !ReplaceableByRow(snapshot, m_folder + Q(fileName)))
        fileName = FreeNameBeside(snapshot.path, fileName);
    bool reserving = false;
    updateRow([&](JobRecord &r) {
        r.originalName = fileName;
        r.name = r.originalName;
        r.size = r.sizeSave;
        r.state = JobState::Connecting;
        r.percent.reset();
        r.recorded.reset();
        r.failure = {};
        r.converted = false;
        r.writtenIdentity.clear();
        // BeginDownload below reserves it.
        reserving = NoteReservation(r, m_folder + Q(r.originalName));
    });
    m_transferRunning = true;
    m_lastPercent = 0;
    m_percentShown = false;
    // Every start sends the page's headers again, a restart as much as the first one.
    m_downloader->SetRequestHeaders(snapshot.requestHeaders);
    m_downloader->SetStream(snapshot.stream);
    m_downloader->SetRtmpPlayPath(Q(snapshot.playPath));
    // A start failure (a name the file system refuses) arrives as DownloadError inside
    // this call and ends the job there.
    const QString target = m_folder + Q(fileName);
    m_downloader->BeginDownload(Q(snapshot.url), target, Q(snapshot.playPath));
    // Not a change anyone sees: kept with the row's next one (or its last, when the start
    // failed and ended the job inside the call).
    if (reserving)
        annotateRow([&target](JobRecord &r) { RecordReservation(r, target); });
}

void DownloadJob::onProgress(qint64 CurBytes)
{
    if (Stopped())
        return;
    std::optional<int> shown; // none: "unknown"
    std::optional<Recorded> recorded;
    int percent = 0;
    if (m_downloader->IsRtmp()) {
        // An RTMP stream's length is never known.
    } else if (m_downloader->IsStream() && m_downloader->Stream().Live()) {
        // A live recording has no whole: the row shows how much has been recorded, and
        // how much it missed.
        recorded = recordedSoFar();
    } else if (m_downloader->IsStream()) {
        // The whole is what the duration promises; it is unknown until the tool has read
        // the duration and written a first piece.
        const std::optional<int> whole = WholePercent(CurBytes, m_downloader->FileSize());
        if (!whole) {
            if (m_percentShown)
                return;
        } else {
            percent = std::min(*whole, 100);
            if (!ProgressReachesRow(percent, m_lastPercent))
                return;
            m_percentShown = true;
            shown = percent;
        }
    } else {
        const std::optional<int> whole = WholePercent(CurBytes, m_downloader->FileSize());
        if (!whole)
            return;
        percent = *whole;
        if (!ProgressReachesRow(percent, m_lastPercent))
            return;
        shown = percent;
    }
    m_lastPercent = percent;
    const std::int32_t speed = m_downloader->Speed();
    updateRow([&](JobRecord &r) {
        r.state = JobState::Downloading;
        r.percent = shown;
        r.recorded = recorded;
        r.speed = speed;
        r.doneBytes = CurBytes;
    });
}

void DownloadJob::onDownloadEnd(bool cancelled)
{
    m_transferRunning = false;
    if (cancelled && (Stopped() || m_downloader->Aborted())) {
        end(RunResult::Cancelled());
        return;
    }
    const JobRecord *current = row();
    if (!current) {
        end(RunResult::Cancelled()); // the row is gone: nothing is left to show the end in
        return;
    }
    const QString filename = m_downloader->Filename();
    m_downloadedFile = m_folder + Q(current->name);
    if (ActionAfterDownload(m_format.toStdString(), filename.toStdString())
        == DownloadEndAction::Convert) {
        updateRow([](JobRecord &r) {
            r.heldState = r.state;
            r.state = JobState::WaitingToConvert;
            r.converted = true;
        });
        // The file is renamed into place before the end event, so it is there already.
        m_convertTimer->start();
        return;
    }
    const std::int64_t size = QFileInfo(filename).size();
    const bool live = m_downloader->IsStream() && m_downloader->Stream().Live();
    const std::optional<Recorded> recorded
        = live ? std::optional<Recorded>(recordedSoFar()) : std::nullopt;
    const std::string written = FileIdentityText(filename);
    updateRow([&](JobRecord &r) {
        r.writtenIdentity = written;
        r.doneBytes = size;
        r.state = JobState::Finished;
        r.speed.reset();
        if (live)
            r.recorded = recorded;
    });
    end(RunResult::Completed());
}

Recorded DownloadJob::recordedSoFar()
{
    const streams::StreamDownload &stream = m_downloader->Stream();
    return { stream.SecondsDone(), stream.PiecesMissed(), stream.SecondsMissed() };
}

void DownloadJob::onDownloadError(const RunResult &result)
{
    m_transferRunning = false;
    if (Stopped()) {
        end(RunResult::Cancelled());
        return;
    }
    fail(result, FailedWork::Download);
}

void DownloadJob::onConvertTimer()
{
    if (Stopped())
        return;
    updateRow([](JobRecord &r) { r.speed.reset(); });
    m_conversionEnded = false;
    m_converter->ConvertFLV(m_format, m_downloadedFile, m_folder);
    // A format the conversion control does not know starts nothing and reports nothing.
    if (!m_converter->IsBusy() && !m_conversionEnded && !Ended())
        fail(RunResult::Failed(RunFailure::Other, "no such profile"), FailedWork::Conversion);
}

void DownloadJob::onConvertProgress(qint32 GrossTime, qint32 CurrentTime)
{
    if (Stopped() || m_conversionEnded)
        return;
    m_converting = true;
    const int percent = ConversionPercent(GrossTime, CurrentTime);
    const std::string target = m_converter->TargetFileName.toStdString();
    updateRow([&](JobRecord &r) {
        r.state = JobState::Converting;
        r.percent = percent;
        r.recorded.reset();
        if (!target.empty() && target != r.name)
            r.name = target;
    });
}

void DownloadJob::onConvertStatus(const RunResult &result)
{
    m_conversionEnded = true;
    m_converting = false;
    if (result.IsCancelled()) {
        end(result);
        return;
    }
    if (result.IsCompleted()) {
        const std::int64_t size = QFileInfo(m_converter->TargetFile).size();
        updateRow([size](JobRecord &r) {
            r.state = JobState::Finished;
            r.doneBytes = size;
            r.size = MegabytesText(size);
        });
        if (m_deleteOriginal && m_deleteOriginal())
            QFile::remove(m_downloadedFile);
        end(result);
        return;
    }
    fail(result, FailedWork::Conversion);
}

bool DownloadJob::RecordsUntilStopped() const
{
    return m_transferRunning && m_downloader->IsStream() && m_downloader->Stream().Live();
}

void DownloadJob::EndRecording()
{
    // The stream joins what it has recorded and ends as complete.
    if (RecordsUntilStopped())
        m_downloader->CancelAllDownload(true);
}

void DownloadJob::cancelWork()
{
    m_convertTimer->stop();
    const bool converting = (m_converting || m_converter->IsBusy()) && !m_conversionEnded;
    if (m_transferRunning)
        m_downloader->CancelAllDownload(true); // its end event ends the job
    else if (converting)
        m_converter->ConvertFLVStop(); // "Cancelled" follows once the converter has ended
    else
        end(RunResult::Cancelled()); // nothing runs (waiting to convert, or not begun)
}

} // namespace rc::jobs
