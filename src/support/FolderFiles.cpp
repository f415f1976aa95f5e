/*
 * Works on the entries of one open folder through its descriptor, using the *at system calls so
 * that each name is resolved inside that folder and not through a path. Opening or creating first
 * checks the entry with Look and Refusal, then checks the opened descriptor itself with fstat, so
 * the entry that is used is the one that was checked. Every failure comes back as a FileProblem
 * holding an errno and a sentence naming the path; success is a FileProblem with error 0.
 * FileIdentity records device, inode and modification time so that RenameIfSame can tell whether
 * an entry is still the recorded file, and ReserveName combines SplitPath, Open and CreateNew.
 */
#include "support/FolderFiles.h"

#include <charconv>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace rc {
namespace {

// Appended to every Refusal message, telling the user how to clear the entry that is in the way.
constexpr const char *kWhatToDo = ": remove it, or save under another name";

// Takes an errno value saved before any later call could change it; the text is strerror's
// sentence, a colon and the path.
FileProblem SystemProblem(int error, const std::string &path)
{
    return { error, std::string(std::strerror(error)) + ": " + path };
}

// Accepts a name only as a single entry: not empty, not "." or "..", and with no slash, so an *at
// call on it can neither leave the folder nor name the folder itself.
bool OneName(const std::string &name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// EINVAL for any name OneName rejects; each method that takes a name checks it before touching the
// folder.
FileProblem NotOneName(const std::string &name)
{
    return { EINVAL, "Not a file name: " + name };
}

} // namespace

// Closes the held descriptor, if any, before taking the new one; Reset() with the default -1 only
// closes.
void UniqueFd::Reset(int fd)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

// Folds the modification time into one nanosecond count: 12 seconds and 5 nanoseconds give
// 12000000005.
FileIdentity FileIdentity::Of(const struct stat &info)
{
    return { info.st_dev, info.st_ino,
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec };
}

// Device and inode are written as unsigned decimal and the time as signed decimal, joined by
// colons; FromText reads exactly this form back.
std::string FileIdentity::Text() const
{
    return std::to_string(static_cast<unsigned long long>(device)) + ':'
        + std::to_string(static_cast<unsigned long long>(inode)) + ':' + std::to_string(modifiedNs);
}

// Parses two unsigned numbers, each of which must be followed by ':', then a signed time that must
// run to the end: "3:77:-5" parses, "3:77" fails, and so does "3:77:5x". On failure out is left
// unchanged.
bool FileIdentity::FromText(std::string_view text, FileIdentity &out)
{
    unsigned long long numbers[2] = {};
    std::int64_t time = 0;
    const char *at = text.data();
    const char *end = text.data() + text.size();
    for (unsigned long long &n : numbers) {
        const auto [next, ec] = std::from_chars(at, end, n);
        // Reaching the end right after a number here means the time part is missing.
        if (ec != std::errc() || next == end || *next != ':')
            return false;
        at = next + 1;
    }
    const auto [next, ec] = std::from_chars(at, end, time);
    // Any characters after the time make the whole text invalid.
    if (ec != std::errc() || next != end)
        return false;
    out = { static_cast<dev_t>(numbers[0]), static_cast<ino_t>(numbers[1]), time };
    return true;
}

// Splits at the last slash: "/a/b/c" gives "/a/b" and "c"; "/c" gives "/" so the root does not
// become an empty folder; "c" gives "."; "a/" gives "a" and an empty name, which OneName later
// refuses.
PathParts SplitPath(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return { ".", path };
    return { slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1) };
}

FileProblem FolderFiles::Open(const std::string &path, FolderFiles &out)
{
    // Follows a link to the chosen folder, since there is no O_NOFOLLOW, and fails unless the
    // target is a folder; O_CLOEXEC keeps the descriptor out of started tools.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return SystemProblem(errno, path);
    // out changes only on success, and Reset closes its previous descriptor.
    out.m_fd.Reset(fd);
    out.m_path = path;
    return {};
}

// Joins the folder's path and a name with one slash and does not double one already at the end:
// "/" and "x" give "/x".
std::string FolderFiles::PathOf(std::string_view name) const
{
    if (m_path.empty() || m_path.back() == '/')
        return m_path + std::string(name);
    return m_path + '/' + std::string(name);
}

// Checks run in a fixed order and the first reason wins: a link, then an owner other than the
// effective user, then for a folder a non-directory or a group- or other-writable mode, else
// anything that is not a regular file. An empty result means the entry may be used.
std::string FolderFiles::Refusal(
    const std::string &name, const struct stat &info, bool folder) const
{
    const std::string path = PathOf(name);
    // The info may come from lstat via Look, so a link is reported as a link and not as its
    // target.
    if (S_ISLNK(info.st_mode))
        return path + " is a link" + kWhatToDo;
    if (info.st_uid != ::geteuid())
        return path + " belongs to another user" + kWhatToDo;
    if (folder) {
        if (!S_ISDIR(info.st_mode))
            return path + " is not a folder" + kWhatToDo;
        if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
            return path + " may be written by other users" + kWhatToDo;
    } else if (!S_ISREG(info.st_mode)) {
        return path + " is not a plain file" + kWhatToDo;
    }
    return {};
}

// O_CREAT with O_EXCL and O_NOFOLLOW fails with EEXIST on any existing entry, a link to nowhere
// included, so nothing is replaced or followed; the process umask further narrows mode.
FileProblem FolderFiles::CreateNew(const std::string &name, UniqueFd &out, mode_t mode) const
{
    if (!OneName(name))
        return NotOneName(name);
    const int fd = ::openat(
        m_fd.Get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) {
        out.Reset(fd);
        return {};
    }
    const int error = errno;
    struct stat info
    {
    };
    // On EEXIST, Look and Refusal say what is in the way; even a usable own plain file still gives
    // EEXIST, with "exists already". If Look fails, the plain system message is returned.
    if (error == EEXIST && Look(name, info)) {
        const std::string why = Refusal(name, info, false);
        return { EEXIST, why.empty() ? PathOf(name) + " exists already" : why };
    }
    return SystemProblem(error, PathOf(name));
}

FileProblem FolderFiles::OpenOwnFile(const std::string &name, int access, UniqueFd &out) const
{
    if (!OneName(name))
        return NotOneName(name);
    // O_NONBLOCK: a pipe put there must not hold the program until someone writes into it.
    const int fd = ::openat(
        m_fd.Get(), name.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    // ELOOP keeps its number so callers can tell a link, and other refusals become EPERM; ENOENT
    // skips straight to the system message so Missing() holds.
    if (fd < 0) {
        const int error = errno;
        struct stat info
        {
        };
        // ELOOP is a link; ENXIO a pipe without a reader (for writing) or a socket.
        if (error != ENOENT && Look(name, info)) {
            if (const std::string why = Refusal(name, info, false); !why.empty())
                return { error == ELOOP ? ELOOP : EPERM, why };
        }
        return SystemProblem(error, PathOf(name));
    }
    // Owned from here on, so every early return below closes it.
    UniqueFd file(fd);
    struct stat info
    {
    };
    // Checks the opened file, not the name, so an entry swapped after openat is still caught.
    if (::fstat(fd, &info) != 0)
        return SystemProblem(errno, PathOf(name));
    if (const std::string why = Refusal(name, info, false); !why.empty())
        return { EPERM, why };
    // Clears O_NONBLOCK once the checks pass so that later reads and writes block normally.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return SystemProblem(errno, PathOf(name));
    out = std::move(file);
    return {};
}

FileProblem FolderFiles::OpenWorkFolder(
    const std::string &name, bool create, FolderFiles &out) const
{
    if (!OneName(name))
        return NotOneName(name);
    // The folder is made with mode 0700; an existing entry (EEXIST) is not an error here and is
    // checked like any other below. With create false nothing is made.
    if (create && ::mkdirat(m_fd.Get(), name.c_str(), 0700) != 0 && errno != EEXIST)
        return SystemProblem(errno, PathOf(name));
    // O_DIRECTORY together with O_NOFOLLOW refuses both a link and a non-folder when opening.
    const int fd = ::openat(m_fd.Get(), name.c_str(),
        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        struct stat info
        {
        };
        if (error != ENOENT && Look(name, info)) {
            if (const std::string why = Refusal(name, info, true); !why.empty())
                return { error == ELOOP ? ELOOP : EPERM, why };
        }
        return SystemProblem(error, PathOf(name));
    }
    UniqueFd folder(fd);
    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0)
        return SystemProblem(errno, PathOf(name));
    // Requires the opened folder to belong to this user and not be writable by group or others.
    if (const std::string why = Refusal(name, info, true); !why.empty())
        return { EPERM, why };
    // out's path is built from this folder's path, so its messages show the full location.
    out.m_fd = std::move(folder);
    out.m_path = PathOf(name);
    return {};
}

// Both names are checked before the call; renameat replaces an existing `to`, as rename does. The
// error names the target.
FileProblem FolderFiles::Rename(const std::string &from, const std::string &to) const
{
    if (!OneName(from))
        return NotOneName(from);
    if (!OneName(to))
        return NotOneName(to);
    if (::renameat(m_fd.Get(), from.c_str(), m_fd.Get(), to.c_str()) != 0)
        return SystemProblem(errno, PathOf(to));
    return {};
}

// Compares device and inode only, not the modification time, and requires a plain file; a name
// that fails Look, or a missing entry, gives ENOENT. A mismatch gives Refusal's reason or "was
// replaced", and a match goes on to Rename.
FileProblem FolderFiles::RenameIfSame(
    const std::string &from, const FileIdentity &expected, const std::string &to) const
{
    struct stat info
    {
    };
    if (!Look(from, info))
        return SystemProblem(ENOENT, PathOf(from));
    if (!S_ISREG(info.st_mode) || info.st_dev != expected.device || info.st_ino != expected.inode) {
        const std::string why = Refusal(from, info, false);
        return { EPERM,
            why.empty() ? PathOf(from) + " was replaced by another file" + kWhatToDo : why };
    }
    return Rename(from, to);
}

// ENOENT counts as done, so removing twice is harmless; without AT_REMOVEDIR, unlinkat does not
// remove a folder.
FileProblem FolderFiles::Remove(const std::string &name) const
{
    if (!OneName(name))
        return NotOneName(name);
    if (::unlinkat(m_fd.Get(), name.c_str(), 0) != 0 && errno != ENOENT)
        return SystemProblem(errno, PathOf(name));
    return {};
}

// Uses OpenWorkFolder without creating, so a missing folder is success and a refused one returns
// its problem unchanged.
FileProblem FolderFiles::RemoveWorkFolder(
    const std::string &name, const std::function<bool(std::string_view)> &own) const
{
    FolderFiles work;
    if (FileProblem problem = OpenWorkFolder(name, false, work); !problem.Ok())
        return problem.Missing() ? FileProblem() : problem;
    // The names first, then the removals: a folder is not changed while it is read.
    std::vector<std::string> names;
    {
        // Works on a duplicate because closedir closes the descriptor that fdopendir took; work
        // keeps its own descriptor for the unlinks and the fstat below.
        const int listFd = ::dup(work.Descriptor());
        DIR *dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
        if (!dir) {
            if (listFd >= 0)
                ::close(listFd);
            return SystemProblem(errno, work.Path());
        }
        while (const dirent *entry = ::readdir(dir)) {
            const std::string_view entryName = entry->d_name;
            // Only names that own accepts are listed, so nothing else in the folder is touched.
            if (entryName != "." && entryName != ".." && own(entryName))
                names.emplace_back(entryName);
        }
        ::closedir(dir);
    }
    for (const std::string &piece : names) {
        // This user's plain files and pipes (the muxer's feeds); never a link or a folder.
        struct stat info
        {
        };
        // Each listed entry is checked again with lstat; unlinkat failures are ignored, and the
        // entry, and with it the folder, stays.
        if (work.Look(piece, info) && info.st_uid == ::geteuid()
            && (S_ISREG(info.st_mode) || S_ISFIFO(info.st_mode)))
            ::unlinkat(work.Descriptor(), piece.c_str(), 0);
    }
    // AT_REMOVEDIR removes only an empty folder, and never one through a link; the name
    // must still be the folder just emptied.
    struct stat opened
    {
    };
    struct stat named
    {
    };
    // If either stat fails or the open folder and the named entry differ in device or inode,
    // nothing more is done and success is returned.
    if (::fstat(work.Descriptor(), &opened) != 0 || !Look(name, named)
        || opened.st_dev != named.st_dev || opened.st_ino != named.st_ino)
        return {};
    // A folder that still holds entries makes unlinkat fail and that error is returned; ENOENT
    // counts as already removed.
    if (::unlinkat(m_fd.Get(), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        return SystemProblem(errno, PathOf(name));
    return {};
}

// Does not follow a link; a name OneName rejects answers false without a system call.
bool FolderFiles::Look(const std::string &name, struct stat &info) const
{
    return OneName(name) && ::fstatat(m_fd.Get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

bool FolderFiles::IsOwnFile(const std::string &name) const
{
    struct stat info
    {
    };
    // True only for an existing entry that Refusal accepts as a plain file of the effective user.
    return Look(name, info) && Refusal(name, info, false).empty();
}

FileProblem ReserveName(const std::string &targetPath, bool *made)
{
    // made is cleared first so it is false on every failure path, and it is set true only when
    // CreateNew succeeds.
    if (made)
        *made = false;
    const PathParts names = SplitPath(targetPath);
    FolderFiles folder;
    // The folder part is opened following links; only the last name is handled without following.
    if (FileProblem problem = FolderFiles::Open(names.folder, folder); !problem.Ok())
        return problem;
    struct stat info
    {
    };
    // An existing plain file keeps its name (it is replaced only by the finished download);
    // anything else there (a link, even one to nowhere) is refused.
    if (folder.Look(names.name, info) && S_ISREG(info.st_mode))
        return {};
    UniqueFd reserved;
    // reserved closes the descriptor when it goes out of scope, leaving the empty file in place as
    // the placeholder.
    FileProblem problem = folder.CreateNew(names.name, reserved);
    if (made)
        *made = problem.Ok();
    return problem;
}

} // namespace rc
