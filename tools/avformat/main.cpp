// avformat.dll: the converter tool of the program folder. It runs the system's ffmpeg with
// the arguments it was given, after translating the few options and names current ffmpeg
// no longer knows, and replaces itself with ffmpeg so that output, signals and the exit
// code are ffmpeg's own. The kernel's promise to end it with the program holds across
// that exec; the one child it makes of its own, the encoder listing, is tied to it too.
#include "convert/FfmpegTranslation.h"
#include "process/ParentDeath.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The converter this tool runs: ffmpeg from PATH.
const char *FfmpegProgram()
{
    return "ffmpeg";
}

// The listing of `ffmpeg -hide_banner -encoders`; empty when it cannot be had.
std::string EncoderListing()
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const pid_t self = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return {};
    }
    if (pid == 0) {
        if (!rc::DieWithParent(self, SIGKILL))
            _exit(127);
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        execlp(FfmpegProgram(), FfmpegProgram(), "-hide_banner", "-nostdin", "-encoders",
            static_cast<char *>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n > 0)
            out.append(buf, static_cast<std::size_t>(n));
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    return out;
}

} // namespace

int main(int argc, char *argv[])
{
    // The program asks for SIGTERM to its tools when it ends; ffmpeg may then be waiting
    // where SIGTERM does not reach (opening a pipe, a read it restarts), so its end is
    // made certain. The request holds across the exec below.
    if (!rc::DieWithParent(getppid(), SIGKILL))
        return 1;
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string listing;
    if (rc::TranslationNeedsEncoderList(args))
        listing = EncoderListing();
    const rc::FfmpegTranslation t = rc::TranslateForFfmpeg(
        args, [&listing](std::string_view e) { return rc::EncoderListingHas(listing, e); });
    for (const std::string &note : t.notes)
        std::fprintf(stderr, "avformat.dll: %s\n", note.c_str());
    std::fflush(stderr);

    std::vector<char *> argvOut;
    argvOut.push_back(const_cast<char *>(FfmpegProgram()));
    for (const std::string &a : t.args)
        argvOut.push_back(const_cast<char *>(a.c_str()));
    argvOut.push_back(nullptr);
    execvp(FfmpegProgram(), argvOut.data());
    std::fprintf(stderr, "avformat.dll: cannot run ffmpeg: %s\n", std::strerror(errno));
    return 127;
}
