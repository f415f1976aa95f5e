#include "download/PartFileRun.h"

#include "support/FolderFiles.h"
#include "support/SystemFailure.h"

#include <QFile>
#include <QObject>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace rc {

QString ReplaceTargetWithPart(const QString &part, const QString &target, int *error)
{
    const QByteArray from = QFile::encodeName(part);
    const QByteArray to = QFile::encodeName(target);
    if (std::rename(from.constData(), to.constData()) != 0) {
        const int why = errno;
        if (error)
            *error = why;
        return QString::fromLocal8Bit(std::strerror(why)) + QStringLiteral(": ") + target;
    }
    return {};
}

PartFileRun::PartFileRun(QObject *owner)
    : m_owner(owner)
    , m_objDos(std::make_unique<CDOSOutputs>())
{
}

PartFileRun::~PartFileRun()
{
    const bool unfinished = m_objDos->Running();
    m_objDos->disconnect(m_owner);
    // Ends a tool that still runs, and waits for it, so that its file can go with it.
    m_objDos.reset();
    if (unfinished)
        Discard();
}

RunResult PartFileRun::Prepare(const QString &target)
{
    m_target = target;
    m_cancelled = false;
    m_runOpen = false;
    // The name is reserved at once, as for an HTTP download; the tool itself only ever
    // writes the .part file, so an existing target survives a failed or stopped run.
    if (const FileProblem problem = ReserveName(QFile::encodeName(target).toStdString());
        !problem.Ok())
        return RunResult::Failed(FailureOfErrno(problem.error), problem.text);
    // The tool opens the .part by its name: a link or another user's file there would have
    // it write elsewhere, or hand over that file as the download.
    const PathParts names = SplitPath(QFile::encodeName(PartPath(target)).toStdString());
    FolderFiles folder;
    FileProblem problem = FolderFiles::Open(names.folder, folder);
    struct stat info
    {
    };
    if (problem.Ok() && folder.Look(names.name, info)) {
        if (const std::string why = folder.Refusal(names.name, info, false); !why.empty())
            problem = { EPERM, why };
    }
    if (!problem.Ok())
        return RunResult::Failed(FailureOfErrno(problem.error), problem.text);
    return RunResult::Completed();
}

bool PartFileRun::Start(
    const QString &shownText, const QString &program, const QStringList &arguments)
{
    m_runOpen = m_objDos->ExecuteCommand(shownText, program, arguments);
    return m_runOpen;
}

bool PartFileRun::Cancel()
{
    if (!m_runOpen)
        return false;
    m_runOpen = false;
    m_cancelled = true;
    m_objDos->StopProcess();
    // The tool may still hold the file open; it goes for good once the tool has ended.
    Discard();
    return true;
}

PartFileRun::Over PartFileRun::Finish()
{
    if (m_cancelled) {
        Discard();
        return Over::Nothing;
    }
    if (!m_runOpen)
        return Over::Nothing;
    m_runOpen = false;
    if (m_objDos->StartFailed()) {
        Discard();
        return Over::StartFailed;
    }
    return Over::Exited;
}

void PartFileRun::Discard()
{
    if (!m_target.isEmpty())
        QFile::remove(PartPath(m_target));
}

RunResult PartFileRun::PutInPlace()
{
    int why = 0;
    const QString failure = ReplaceTargetWithPart(PartPath(m_target), m_target, &why);
    if (failure.isEmpty())
        return RunResult::Completed();
    Discard();
    return RunResult::Failed(FailureOfErrno(why), failure.toStdString());
}

} // namespace rc
