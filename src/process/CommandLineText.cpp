/*
 * Turns a bare command-line text into a program and its arguments without a shell.
 * ProgramCandidates lists the program paths a line may name, each with the rest of the line, in
 * the order they should be tried. SplitArguments then splits the remainder of the chosen
 * candidate. Both treat only IsBlank characters as separators.
 */
#include "process/CommandLineText.h"

#include "support/TextRules.h"

namespace rc {
namespace {
// Returns text from the first non-blank at or after from; a from past the end gives an empty
// string.
std::string trimLeft(const std::string &text, std::size_t from)
{
    while (from < text.size() && IsBlank(text[from]))
        ++from;
    return text.substr(from);
}
} // namespace

std::vector<CommandLineCandidate> ProgramCandidates(const std::string &commandLine)
{
    std::vector<CommandLineCandidate> out;
    const std::string line = trimLeft(commandLine, 0);
    if (line.empty())
        return out;
    // A quoted program ends at the next quote, so "\"a b\" x" gives program "a b" and remainder
    // "x"; with no closing quote the whole rest is the program and the remainder is empty.
    if (line.front() == '"') {
        const std::size_t close = line.find('"', 1);
        if (close == std::string::npos)
            out.push_back({ line.substr(1), {} });
        else
            out.push_back({ line.substr(1, close - 1), trimLeft(line, close + 1) });
        return out;
    }
    for (std::size_t i = 0; i < line.size(); ++i) {
        // Cuts only at the first blank of each run, so "a  b" yields "a" (remainder "b") once,
        // then the whole line.
        if (IsBlank(line[i]) && i > 0 && !IsBlank(line[i - 1]))
            out.push_back({ line.substr(0, i), trimLeft(line, i) });
    }
    std::size_t end = line.size();
    while (end > 0 && IsBlank(line[end - 1]))
        --end;
    // A line that ends in blanks has already produced its whole program as a prefix.
    if (end == line.size())
        out.push_back({ line, {} });
    return out;
}

std::vector<std::string> SplitArguments(const std::string &text)
{
    std::vector<std::string> out;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (true) {
        while (i < n && IsBlank(text[i]))
            ++i;
        if (i >= n)
            break;
        std::string arg;
        bool inQuotes = false;
        while (i < n && (inQuotes || !IsBlank(text[i]))) {
            // Backslashes count only before a quote: three then a quote give one backslash and a
            // literal quote; two then a quote give one backslash and the quote toggles quoting.
            if (text[i] == '\\') {
                std::size_t slashes = 0;
                while (i < n && text[i] == '\\') {
                    ++slashes;
                    ++i;
                }
                if (i < n && text[i] == '"') {
                    arg.append(slashes / 2, '\\');
                    if (slashes % 2 == 1) {
                        arg += '"';
                        ++i;
                    }
                } else {
                    arg.append(slashes, '\\');
                }
                continue;
            }
            if (text[i] == '"') {
                // Inside quotes a doubled quote is one literal quote and quoting goes on.
                if (inQuotes && i + 1 < n && text[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                    continue;
                }
                inQuotes = !inQuotes;
                ++i;
                continue;
            }
            arg += text[i++];
        }
        out.push_back(std::move(arg));
    }
    return out;
}

} // namespace rc
