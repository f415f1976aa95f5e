#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <sys/types.h>
#include <vector>

namespace rc::test {

// A temporary program folder, installed with SetProgramFolderForTesting for the lifetime
// of the object; it holds no converter until one is put there.
class TempProgramFolder
{
public:
    TempProgramFolder();
    ~TempProgramFolder();
    TempProgramFolder(const TempProgramFolder &) = delete;
    TempProgramFolder &operator=(const TempProgramFolder &) = delete;

    bool IsValid() const { return m_dir.isValid(); }
    QString Path() const; // ending in "/"
    QString File(const QString &name) const { return Path() + name; }
    // Puts a shell script there as avformat.dll: a converter that says and does what the
    // test needs (for output texts the real converter cannot be made to write).
    bool PutScriptConverter(const QByteArray &shellBody);
    // Links the real avformat.dll of the build into the folder.
    bool PutBuiltConverter();

private:
    QTemporaryDir m_dir;
};

// The shell lines of a stand-in converter that ends well: a real media file (a clip of one
// second, made once) put at its last argument, the destination, as a converter writes it;
// the check of the output then finds media there.
QByteArray WritesMedia();
// The size of the file WritesMedia puts there.
qint64 WrittenMediaSize();

// Makes a clip with ffmpeg (test pattern and a tone) of the given length and size;
// returns false when ffmpeg failed.
bool MakeClip(const QString &path, int seconds, const QString &size = QStringLiteral("160x120"));

// Process ids of the direct children (from /proc) of parent, or of this process.
std::vector<pid_t> ChildProcesses(pid_t parent = 0);
// True while a process with that id exists and is not a zombie.
bool ProcessAlive(pid_t pid);
// The command name of a process ("ffmpeg"); empty when it is gone.
QString ProcessName(pid_t pid);

} // namespace rc::test
