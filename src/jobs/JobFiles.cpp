#include "jobs/JobFiles.h"

#include "download/HttpTransfer.h"
#include "streams/FragmentRules.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>

namespace rc::jobs {

namespace {

QString Q(const std::string &text)
{
    return QString::fromStdString(text);
}

QString FolderOf(const JobRecord &row)
{
    QString folder = Q(row.path);
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

// An empty ordinary file (never a link to one: the program only ever made plain files).
bool EmptyFile(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && !info.isSymLink() && info.size() == 0;
}

void RemoveNow(const JobRecord &row)
{
    const QString folder = FolderOf(row);
    const bool finished = row.state == JobState::Finished;
    if (row.kind == JobKind::Convert) {
        const QString output = folder + Q(row.name);
        // The input is never touched, even were the row to name it as its output.
        if (!finished && row.reservedByProgram && !row.name.empty()
            && QFileInfo(output) != QFileInfo(Q(row.orignalName)) && EmptyFile(output))
            QFile::remove(output);
        return;
    }
    // A download's file is its original name; while a conversion after it runs, or once it
    // stopped, the row's name is the conversion's output.
    const std::string &downloaded = row.orignalName.empty() ? row.name : row.orignalName;
    if (downloaded.empty())
        return;
    const QString target = folder + Q(downloaded);
    HttpTransfer::RemovePartFiles(target);
    if (row.stream)
        QDir(Q(streams::WorkFolderPath(target.toStdString()))).removeRecursively();
    if (!finished && row.reservedByProgram && EmptyFile(target))
        QFile::remove(target);
    if (!row.name.empty() && row.name != downloaded) {
        // The conversion's output always gets a name free before it, so its empty file is
        // the program's reservation.
        const QString output = folder + Q(row.name);
        HttpTransfer::RemovePartFiles(output);
        if (!finished && EmptyFile(output))
            QFile::remove(output);
    }
}

} // namespace

void NoteReservation(JobRecord &row, const QString &target)
{
    if (!QFileInfo::exists(target))
        row.reservedByProgram = true;
}

void RemoveLeftovers(const JobRecord &row, QObject *endingJob)
{
    if (!endingJob) {
        RemoveNow(row);
        return;
    }
    // Queued past the object's end: its members (transfer, converter) go after the signal.
    QObject::connect(
        endingJob, &QObject::destroyed, QCoreApplication::instance(), [row] { RemoveNow(row); },
        Qt::QueuedConnection);
}

} // namespace rc::jobs
