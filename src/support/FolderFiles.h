#pragma once

// The files the program makes in a download folder, worked on through the folder's open
// descriptor. A download folder may be shared (a group's media folder), so any name in it
// may have been made by someone else: nothing is created except new (never through a link),
// an existing work file or folder is used only when it is this user's own plain file or
// folder, and removal never follows a link nor enters a folder the program did not make.
// No Qt here.

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

namespace rc {

// An open descriptor, closed when it goes.
class UniqueFd
{
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd)
        : m_fd(fd)
    {
    }
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd &&other) noexcept
        : m_fd(other.Release())
    {
    }
    UniqueFd &operator=(UniqueFd &&other) noexcept
    {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;

    int Get() const { return m_fd; }
    bool Valid() const { return m_fd >= 0; }
    int Release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void Reset(int fd = -1);

private:
    int m_fd = -1;
};

// What went wrong with a file: the system's error number (0: nothing) and a sentence that
// names the file and, where the user can do something about it, says what.
struct FileProblem
{
    int error = 0;
    std::string text;

    bool Ok() const { return error == 0; }
    bool Missing() const { return error == ENOENT; }
};

// The identity of a file as the program recorded it: a file with the same device, inode
// and modification time is the very file, not one put in its place since.
struct FileIdentity
{
    dev_t device = 0;
    ino_t inode = 0;
    std::int64_t modifiedNs = 0;

    static FileIdentity Of(const struct stat &info);
    bool operator==(const FileIdentity &) const = default;
    // "device:inode:nanoseconds", and back (false for anything else).
    std::string Text() const;
    static bool FromText(std::string_view text, FileIdentity &out);
};

// The folder part and the name part of a path ("/a/b/c" -> "/a/b", "c"; "c" -> ".", "c").
struct PathParts
{
    std::string folder;
    std::string name;
};
PathParts SplitPath(const std::string &path);

// One open folder; every name given to its functions is one entry in it (no "/").
class FolderFiles
{
public:
    FolderFiles() = default;

    // Opens the folder at `path`, the folder the user chose (a link to it is the user's
    // own choice and is followed).
    static FileProblem Open(const std::string &path, FolderFiles &out);

    bool IsOpen() const { return m_fd.Valid(); }
    int Descriptor() const { return m_fd.Get(); }
    const std::string &Path() const { return m_path; }
    std::string PathOf(std::string_view name) const;

    // A new file under `name`, opened for reading and writing. Never replaces or follows
    // anything there: an existing name (a link included) is EEXIST, with a message that says
    // what is in the way.
    FileProblem CreateNew(const std::string &name, UniqueFd &out, mode_t mode = 0666) const;
    // An existing file the program may work on: a plain file of this user, opened without
    // following a link and without waiting on a pipe. ENOENT when there is none.
    // `access` is O_RDONLY, O_WRONLY or O_RDWR.
    FileProblem OpenOwnFile(const std::string &name, int access, UniqueFd &out) const;
    // The program's work folder `name`: made new (private to this user) when absent, else
    // used only when it is a folder of this user that no one else may write into.
    FileProblem OpenWorkFolder(const std::string &name, bool create, FolderFiles &out) const;

    // renameat within the folder; moves the entry itself, whatever it is.
    FileProblem Rename(const std::string &from, const std::string &to) const;
    // Moves `from` to `to` only while `from` is still the file `expected` (not a file put in
    // its place).
    FileProblem RenameIfSame(
        const std::string &from, const FileIdentity &expected, const std::string &to) const;
    // Removes the entry (a link is removed itself, never what it points to). A missing
    // name is no problem.
    FileProblem Remove(const std::string &name) const;
    // Removes the work folder `name`: only when it is this user's folder (not a link), and
    // only the entries `own` recognises as the program's, each a plain file or pipe of this
    // user's; then the folder
    // when that left it empty. Anything else in it stays, and so does the folder.
    FileProblem RemoveWorkFolder(
        const std::string &name, const std::function<bool(std::string_view)> &own) const;

    // lstat of the entry; false when there is none (or it cannot be asked).
    bool Look(const std::string &name, struct stat &info) const;
    // The entry is a plain file of this user (not a link, pipe or device).
    bool IsOwnFile(const std::string &name) const;

    // The message for an entry that is in the way of the program's own file, or empty when
    // `info` is a plain file (folder, when `folder`) of this user.
    std::string Refusal(const std::string &name, const struct stat &info, bool folder) const;

private:
    UniqueFd m_fd;
    std::string m_path;
};

// Holds a download's name with a new empty file, unless a plain file is there already (it
// keeps its name until the finished download replaces it). Never follows a link: a link
// under the name, one to nowhere too, is refused.
// `made`, when given, tells whether the program made the file now.
FileProblem ReserveName(const std::string &targetPath, bool *made = nullptr);

} // namespace rc
