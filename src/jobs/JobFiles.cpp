#include "jobs/JobFiles.h"

#include "download/HttpTransfer.h"
#include "streams/FragmentRules.h"
#include "support/FileNaming.h"
#include "support/FolderFiles.h"
#include "support/QtText.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace rc::jobs {

namespace {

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

// The identity of an empty plain file of this user at path; empty for anything else.
std::string OwnEmptyFileIdentity(const QString &path)
{
    struct stat info
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode)
        || info.st_uid != ::geteuid() || info.st_size != 0)
        return {};
    return FileIdentity::Of(info).Text();
}

// The row's reservation is still the very empty file the program made.
bool StillTheReservation(const JobRecord &row, const QString &target)
{
    FileIdentity recorded;
    return row.reservedByProgram && FileIdentity::FromText(row.reservedIdentity, recorded)
        && OwnEmptyFileIdentity(target) == recorded.Text();
}

void RemoveNow(const JobRecord &row)
{
    const QString folder = FolderOf(row);
    const bool finished = row.state == JobState::Finished;
    if (row.kind == JobKind::Convert) {
        const QString output = folder + Q(row.name);
        // The input is never touched, even were the row to name it as its output.
        if (!finished && row.reservedByProgram && !row.name.empty()
            && QFileInfo(output) != QFileInfo(Q(row.originalName)) && EmptyFile(output))
            QFile::remove(output);
        return;
    }
    // A download's file is its original name; while a conversion after it runs, or once it
    // stopped, the row's name is the conversion's output.
    const std::string &downloaded = row.originalName.empty() ? row.name : row.originalName;
    if (downloaded.empty())
        return;
    const QString target = folder + Q(downloaded);
    HttpTransfer::RemovePartFiles(target);
    if (row.stream) {
        const PathParts names = SplitPath(
            QFile::encodeName(Q(streams::WorkFolderPath(target.toStdString()))).toStdString());
        FolderFiles parent;
        if (FolderFiles::Open(names.folder, parent).Ok())
            parent.RemoveWorkFolder(names.name, streams::IsPieceFileName);
    }
    if (!finished && StillTheReservation(row, target))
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

std::string FileIdentityText(const QString &path)
{
    struct stat info
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return {};
    return FileIdentity::Of(info).Text();
}

bool ReplaceableByRow(const JobRecord &row, const QString &target)
{
    struct stat info
    {
    };
    if (::lstat(QFile::encodeName(target).constData(), &info) != 0 && errno == ENOENT)
        return true;
    return !row.writtenIdentity.empty() && FileIdentityText(target) == row.writtenIdentity;
}

std::string FreeNameBeside(const std::string &folder, const std::string &name)
{
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0)
        return GetFreeFileName(folder, name.substr(0, dot), name.substr(dot), true);
    const QString base = Q(folder.empty() || folder.back() == '/' ? folder : folder + "/");
    for (int n = 1;; ++n) {
        const std::string candidate = name + "(" + std::to_string(n) + ")";
        struct stat info
        {
        };
        if (::lstat(QFile::encodeName(base + Q(candidate)).constData(), &info) != 0)
            return candidate;
    }
}

bool NoteReservation(JobRecord &row, const QString &target)
{
    struct stat info
    {
    };
    if (::lstat(QFile::encodeName(target).constData(), &info) == 0)
        return false;
    row.reservedByProgram = true;
    row.reservedIdentity.clear();
    return true;
}

void RecordReservation(JobRecord &row, const QString &target)
{
    row.reservedIdentity = OwnEmptyFileIdentity(target);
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
