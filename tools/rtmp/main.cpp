// rtmp.dll: the RTMP tool the program runs from its folder. It is rtmpdump under the name
// the program looks for: the same arguments, the same output, the same exit code.
//
// It runs rtmpdump as its child rather than becoming it, so that a program that ends
// without stopping it (killed, crashed) takes rtmpdump with it: the program asks the kernel
// for SIGTERM to this tool when it ends, and this tool then kills rtmpdump and removes
// rtmpdump's unfinished file ("-o"), as the program does for a failed run. Signals that
// come while the program lives (Stop) are passed on to rtmpdump unchanged.
#include "process/ParentDeath.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The exit code when rtmpdump is not installed (the shell's "command not found").
constexpr int kNotInstalled = 127;

// The file rtmpdump writes: the value of its last "-o" or "--flv"; empty for none.
std::string OutputFile(int argc, char *argv[])
{
    std::string file;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "-o") == 0 || std::strcmp(argv[i], "--flv") == 0)
            file = argv[i + 1];
    }
    return file == "-" ? std::string() : file;
}

// Ends like the child ended: its exit code, or its signal.
[[noreturn]] void EndAs(int status)
{
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        ::signal(sig, SIG_DFL);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, sig);
        sigprocmask(SIG_UNBLOCK, &only, nullptr);
        ::raise(sig);
        _exit(128 + sig);
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

} // namespace

int main(int argc, char *argv[])
{
    const pid_t starter = ::getppid();
    const std::string output = OutputFile(argc, argv);

    // Taken from the queue below, never by a handler: no signal is lost between the fork
    // and the wait.
    sigset_t watched;
    sigemptyset(&watched);
    for (int sig : { SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGCHLD })
        sigaddset(&watched, sig);
    sigset_t before;
    sigprocmask(SIG_BLOCK, &watched, &before);

    std::vector<char *> args;
    args.reserve(static_cast<std::size_t>(argc) + 1);
    char program[] = "rtmpdump";
    args.push_back(program);
    for (int i = 1; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);

    const pid_t self = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
        std::fprintf(stderr, "rtmp.dll: cannot run rtmpdump: %s\n", std::strerror(errno));
        return 1;
    }
    if (child == 0) {
        sigprocmask(SIG_SETMASK, &before, nullptr);
        // rtmpdump never outlives this tool, whatever ends it.
        if (!rc::DieWithParent(self, SIGKILL))
            _exit(1);
        ::execvp(program, args.data());
        std::fprintf(stderr, "rtmp.dll: cannot run rtmpdump: %s\n", std::strerror(errno));
        _exit(kNotInstalled);
    }

    bool orphaned = false;
    int status = 0;
    for (;;) {
        siginfo_t info;
        const int sig = sigwaitinfo(&watched, &info);
        if (sig < 0)
            continue; // EINTR
        if (sig == SIGCHLD) {
            const pid_t done = ::waitpid(child, &status, WNOHANG);
            if (done == child)
                break;
            continue;
        }
        // The starter ended (the kernel sent its SIGTERM) when we are no longer its child:
        // nobody waits for rtmpdump's words any more, and it may be stuck in a read that a
        // polite signal does not end.
        if (::getppid() != starter)
            orphaned = true;
        ::kill(child, orphaned ? SIGKILL : sig);
    }
    if (::getppid() != starter)
        orphaned = true;
    if (orphaned && !output.empty())
        ::unlink(output.c_str());
    EndAs(status);
}
