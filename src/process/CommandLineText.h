#pragma once

#include <string>
#include <vector>

namespace rc {

// How a bare command-line text (no argument vector) is turned into a program and its
// arguments without a shell. Owners that build their own command line should pass the
// argument vector instead; this exists for callers that only have the text.

struct CommandLineCandidate
{
    std::string program; // the program path to try
    std::string remainder; // the rest of the line after it (leading blanks removed)
};

// The programs a command line may name, in the order they are tried. A quoted program
// ("C:/a b/x" args) yields exactly one candidate. An unquoted one yields every prefix that
// ends before a blank, shortest first, then the whole line, so "/opt/my tools/run x" tries
// "/opt/my", then "/opt/my tools/run", then the whole text.
std::vector<CommandLineCandidate> ProgramCandidates(const std::string &commandLine);

// Splits argument text as a console program's C runtime does: blanks and tabs separate,
// double quotes group (a doubled quote inside quotes is a literal quote), backslashes are
// literal unless they precede a quote. Nothing is expanded.
std::vector<std::string> SplitArguments(const std::string &text);

} // namespace rc
