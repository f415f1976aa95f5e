/*
 * Test helpers for the conversion tests: a program folder installed for an object's lifetime that
 * can hold a shell script or a link to the built converter, clips made with ffmpeg, and readers of
 * /proc for child processes. The script body from WritesMedia copies one shared clip, made on
 * first use, to the script's last argument, so a scripted converter leaves real media where the
 * output goes. The process helpers read /proc/<pid> files, so they need a Linux-style /proc.
 */
#include "ConvertTestSupport.h"

#include "support/ProgramFolder.h"
#include "support/TestServers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <csignal>

namespace rc::test {

// The folder is installed only when the temporary directory was created; the destructor clears the
// setting in either case.
TempProgramFolder::TempProgramFolder()
{
    if (m_dir.isValid())
        SetProgramFolderForTesting(Path());
}

TempProgramFolder::~TempProgramFolder()
{
    SetProgramFolderForTesting(QString());
}

QString TempProgramFolder::Path() const
{
    return m_dir.path() + QLatin1Char('/');
}

bool TempProgramFolder::PutScriptConverter(const QByteArray &shellBody)
{
    QFile f(File(QStringLiteral("avformat.dll")));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    f.write("#!/bin/sh\n" + shellBody + "\n");
    f.close();
    // The script becomes readable, writable and executable by its owner only, and the result is
    // whether that permission change worked.
    return f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

bool TempProgramFolder::PutBuiltConverter()
{
    // QFile::link makes a symbolic link rather than a copy and does not overwrite a name that
    // already exists.
    return QFile::link(
        BuiltProgramDir() + QStringLiteral("avformat.dll"), File(QStringLiteral("avformat.dll")));
}

namespace {

QString WrittenMediaClip()
{
    // Both are static, so the clip is made once per process and outlives every caller. An empty
    // path is returned when the directory or ffmpeg fails.
    static QTemporaryDir dir;
    static const QString clip = [] {
        const QString path = dir.filePath(QStringLiteral("written.flv"));
        return dir.isValid() && MakeClip(path, 1) ? path : QString();
    }();
    return clip;
}

} // namespace

QByteArray WritesMedia()
{
    // The shell loop leaves the last argument in $last and copies the clip there; the clip path is
    // inserted between single quotes.
    return "for a; do last=$a; done; cp '" + WrittenMediaClip().toUtf8() + "' \"$last\"\n";
}

qint64 WrittenMediaSize()
{
    return QFileInfo(WrittenMediaClip()).size();
}

bool MakeClip(const QString &path, int seconds, const QString &size)
{
    const QString t = QString::number(seconds);
    // Two lavfi sources, a test pattern at 25 fps and a 440 Hz sine at 22050 Hz, are encoded as
    // FLV video with MP3 audio. -shortest ends at the shorter input and -y overwrites. Success
    // needs both exit code 0 and the file existing.
    const QStringList args = { QStringLiteral("-v"), QStringLiteral("error"),
        QStringLiteral("-nostdin"), QStringLiteral("-y"), QStringLiteral("-f"),
        QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("testsrc=size=%1:rate=25:duration=%2").arg(size, t), QStringLiteral("-f"),
        QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("sine=frequency=440:sample_rate=22050:duration=%1").arg(t),
        QStringLiteral("-c:v"), QStringLiteral("flv"), QStringLiteral("-c:a"),
        QStringLiteral("libmp3lame"), QStringLiteral("-shortest"), path };
    return RunProgram(QStringLiteral("ffmpeg"), args) == 0 && QFile::exists(path);
}

std::vector<pid_t> ChildProcesses(pid_t parent)
{
    std::vector<pid_t> pids;
    // Children are listed per thread in /proc/<pid>/task/<tid>/children, so every thread's file is
    // read and unreadable ones are skipped. Each file holds pids separated by spaces.
    const QDir tasks(parent > 0 ? QStringLiteral("/proc/%1/task").arg(parent)
                                : QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks.filePath(task) + QStringLiteral("/children"));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &word : f.readAll().split(' ')) {
            bool ok = false;
            const int pid = word.trimmed().toInt(&ok);
            if (ok && pid > 0)
                pids.push_back(pid);
        }
    }
    return pids;
}

bool ProcessAlive(pid_t pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray stat = f.readAll();
    // The state letter comes two characters after the last ')', because the command name in
    // parentheses may itself hold ')' or spaces. A missing /proc entry counts as gone; a stat text
    // without ')' counts as alive.
    const int close = stat.lastIndexOf(')');
    return close < 0 || stat.mid(close + 2, 1) != "Z";
}

QString ProcessName(pid_t pid)
{
    QFile f(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // comm ends in a newline, which trimmed removes.
    return QString::fromLocal8Bit(f.readAll()).trimmed();
}

} // namespace rc::test
