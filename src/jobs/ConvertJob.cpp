/*
 * Runs one conversion row through an AVCCTL converter. Start checks the row's input and settles a
 * target name that is never the input, marks the row Preparing and arms a 100 ms single-shot
 * timer. When the timer fires, onTimer begins the conversion. Progress signals then update the
 * percent and the output's bytes, and a Status signal ends the job as finished, cancelled or
 * failed. m_begun tells cancelWork whether it can end the job itself or must stop the converter
 * and wait for its Status.
 */
#include "jobs/ConvertJob.h"

#include "convert/AVCCTL.h"
#include "jobs/ConvertDialogRules.h"
#include "jobs/DownloadWindowRules.h"
#include "jobs/JobList.h"
#include "support/SizeText.h"

#include <QFileInfo>
#include <QTimer>

namespace rc::jobs {

namespace {

constexpr int kStartDelayMs = 100;

// The same file, whether or not the paths are written alike.
bool SameFile(const QString &a, const QString &b)
{
    // canonicalFilePath is empty for a file that does not exist, so two missing files would
    // compare equal. Absolute paths are compared instead unless both exist.
    const QFileInfo first(a);
    const QFileInfo second(b);
    if (first.exists() && second.exists())
        return first.canonicalFilePath() == second.canonicalFilePath();
    return first.absoluteFilePath() == second.absoluteFilePath();
}

} // namespace

ConvertJob::ConvertJob(JobList &list, std::string key, QObject *parent)
    : Job(list, std::move(key), parent)
{
    m_converter = new AVCCTL(this);
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    m_timer->setInterval(kStartDelayMs);
    connect(m_timer, &QTimer::timeout, this, &ConvertJob::onTimer);
    connect(m_converter, &AVCCTL::Progress, this, &ConvertJob::onProgress);
    connect(m_converter, &AVCCTL::Status, this,
        [this](const QString &, const RunResult &result) { onStatus(result); });
}

ConvertJob::~ConvertJob() = default;

QStringList ConvertJob::FormatEntries(bool audio)
{
    return AVCCTL::FormatEntries(audio);
}

QString ConvertJob::OutputNameFor(
    const QString &format, const QString &input, const QString &folder)
{
    // A throwaway control whose ConvertFLV call with true fills TargetFileName, which is read
    // back. Start makes the same call before onTimer passes false.
    AVCCTL control;
    control.ConvertFLV(format, input, folder, true);
    return control.TargetFileName;
}

void ConvertJob::Start()
{
    const JobRecord *current = row();
    if (!current) {
        // With no row left to show a failure, the job ends as cancelled.
        end(RunResult::Cancelled());
        return;
    }
    m_input = QString::fromStdString(current->originalName).trimmed();
    m_format = QString::fromStdString(current->convertType);
    m_folder = QString::fromStdString(current->path);
    if (m_input.isEmpty() || !QFileInfo(m_input).isFile()) {
        fail(RunResult::Failed(RunFailure::InputMissing, m_input.toStdString()),
            FailedWork::Conversion);
        return;
    }
    m_converter->TargetFileName = QString::fromStdString(current->name);
    // The folder is joined without a separator, so it must already end in one.
    m_converter->TargetFile = m_folder + m_converter->TargetFileName;
    // The converter overwrites its output: a row whose Name does not name a file of its own
    // beside the input gets a fresh reserved name, never the input.
    if (m_converter->TargetFileName.trimmed().isEmpty()
        || SameFile(m_converter->TargetFile, m_input)) {
        // Both are cleared so ConvertFLV chooses a name afresh instead of reusing the rejected
        // one.
        m_converter->TargetFileName.clear();
        m_converter->TargetFile.clear();
        m_converter->ConvertFLV(m_format, m_input, m_folder, true);
    }
    // Still empty after the fallback: the format named no profile.
    if (m_converter->TargetFileName.isEmpty()) {
        fail(RunResult::Failed(RunFailure::Other, "no output name"), FailedWork::Conversion);
        return;
    }
    const std::string name = m_converter->TargetFileName.toStdString();
    // The size shown reverts to sizeSave, and the old percent and failure are cleared so a restart
    // shows nothing stale.
    updateRow([&name](JobRecord &r) {
        r.name = name;
        r.size = r.sizeSave;
        r.state = JobState::Preparing;
        r.percent.reset();
        r.failure = {};
    });
    // Until the timer fires nothing runs in the converter, so a cancel in this window can end the
    // job directly.
    m_timer->start();
}

void ConvertJob::onTimer()
{
    // Set before the call so that any later cancel goes to ConvertFLVStop and waits for Status.
    m_begun = true;
    m_converter->ConvertFLV(m_format, m_input, m_folder, false);
    // A format that names no profile starts nothing and reports nothing.
    if (!m_converter->IsBusy() && !Ended())
        fail(RunResult::Failed(RunFailure::Other, "no such profile"), FailedWork::Conversion);
}

void ConvertJob::onProgress(qint32 GrossTime, qint32 CurrentTime)
{
    m_converting = true;
    if (m_converter->TargetFileName.isEmpty())
        return; // stopped
    const std::string name = m_converter->TargetFileName.toStdString();
    const int percent = ConversionPercent(GrossTime, CurrentTime);
    // The bytes shown are the output file's current size on disk, not a share of the input.
    const std::int64_t done = QFileInfo(m_converter->TargetFile).size();
    updateRow([&](JobRecord &r) {
        r.name = name;
        r.state = JobState::Converting;
        r.percent = percent;
        r.doneBytes = done;
    });
}

void ConvertJob::onStatus(const RunResult &result)
{
    m_converting = false;
    if (result.IsCompleted()) {
        // Read once the converter reports completion, so it is the output's final length.
        const std::int64_t size = QFileInfo(m_converter->TargetFile).size();
        updateRow([&](JobRecord &r) {
            r.state = JobState::Finished;
            r.size = MegabytesText(size);
            r.doneBytes = size;
        });
        end(result);
    } else if (result.IsCancelled()) {
        end(result);
    } else {
        fail(result, FailedWork::Conversion);
    }
}

void ConvertJob::cancelWork()
{
    if (!m_begun) {
        // Not begun: the conversion never begins, and no Status will come to end the job.
        m_timer->stop();
        // Marked begun so that a repeated cancel stops the converter instead of ending the job
        // twice.
        m_begun = true;
        end(RunResult::Cancelled());
        return;
    }
    m_converter->ConvertFLVStop();
}

} // namespace rc::jobs
