// rtmp.dll: the RTMP tool the program runs from its folder. It is rtmpdump under the name
// the program looks for: the same arguments, the same output, the same exit code.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char *argv[])
{
    std::vector<char *> args;
    args.reserve(static_cast<std::size_t>(argc) + 1);
    char program[] = "rtmpdump";
    args.push_back(program);
    for (int i = 1; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execvp(program, args.data());
    std::fprintf(stderr, "rtmp.dll: cannot run rtmpdump: %s\n", std::strerror(errno));
    return 127;
}
