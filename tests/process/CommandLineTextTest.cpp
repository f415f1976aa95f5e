/*
 * Checks how a program line is split without a shell: which leading prefixes are tried as the
 * program, and how arguments are cut from text with quotes and backslashes.
 */
#include "process/CommandLineText.h"

#include <gtest/gtest.h>

namespace {

using Strings = std::vector<std::string>;

TEST(CommandLineText, CandidatesTryShortestPrefixFirst)
{
    // Each run of blanks ends one candidate, shortest first; the double blank stays inside the
    // later programs and remainders.
    const auto candidates = rc::ProgramCandidates("/opt/my tools/run  -x a");
    ASSERT_EQ(candidates.size(), 4u);
    EXPECT_EQ(candidates[0].program, "/opt/my");
    EXPECT_EQ(candidates[0].remainder, "tools/run  -x a");
    EXPECT_EQ(candidates[1].program, "/opt/my tools/run");
    EXPECT_EQ(candidates[1].remainder, "-x a");
    EXPECT_EQ(candidates[2].program, "/opt/my tools/run  -x");
    EXPECT_EQ(candidates[3].program, "/opt/my tools/run  -x a");
    EXPECT_EQ(candidates[3].remainder, "");
}

TEST(CommandLineText, QuotedProgramIsTheOnlyCandidate)
{
    const auto candidates = rc::ProgramCandidates("  \"/opt/my tools/run\" -i \"a b\"");
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_EQ(candidates[0].program, "/opt/my tools/run");
    EXPECT_EQ(candidates[0].remainder, "-i \"a b\"");

    // Empty or blank-only text yields no candidate.
    EXPECT_TRUE(rc::ProgramCandidates("").empty());
    EXPECT_TRUE(rc::ProgramCandidates("   ").empty());
    const auto trailing = rc::ProgramCandidates("/bin/true   ");
    ASSERT_EQ(trailing.size(), 1u);
    EXPECT_EQ(trailing[0].program, "/bin/true");
}

TEST(CommandLineText, SplitsLikeAConsoleRuntime)
{
    const struct
    {
        std::string text;
        Strings expected;
    } rows[] = {
        { "", {} },
        { "  a  b\tc ", { "a", "b", "c" } },
        { "-i \"C:/my file.flv\" -y", { "-i", "C:/my file.flv", "-y" } },
        { "\"\"", { "" } },
        { "a\"b c\"d", { "ab cd" } },
        { "\"say \"\"hi\"\"\"", { "say \"hi\"" } },
        { "a\\b c\\\\", { "a\\b", "c\\\\" } },
        { "\\\"x\\\\\"y z\"", { "\"x\\y z" } },
        { "$HOME `id` ;|&", { "$HOME", "`id`", ";|&" } },
    };
    for (const auto &row : rows)
        EXPECT_EQ(rc::SplitArguments(row.text), row.expected) << row.text;
}

} // namespace
