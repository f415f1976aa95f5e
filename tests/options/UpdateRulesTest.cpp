/*
 * Tests the text helpers behind the update check: reading the Update section of a published ini
 * text, deciding whether a published version is offered, taking the last segment of a URL, and
 * accepting a checksum. Each test builds an input by hand or from a small row table and compares
 * one helper's result with the expected text or flag.
 */
#include "options/UpdateRules.h"

#include <gtest/gtest.h>

#include <string>

using rc::IsOfferedVersion;
using rc::LastUrlSegment;
using rc::NormalizedSha256;
using rc::ReadUpdateSection;

TEST(UpdateRules, ReadsTheUpdateSectionWhateverTheCaseAndLayout)
{
    // The text has CRLF line ends, a comment line, a section name padded with spaces, and keys in
    // mixed case. The sections before and after [ update ] repeat the same keys, so only values
    // taken from the matching section can pass.
    const std::string ini
        = "; published by the release script\r\n"
          "[Other]\r\nversion=0.0.1\r\n"
          "[ update ]\r\n"
          "  VERSION = 2.0.15 \r\n"
          "downloadurlrcx=http://example.invalid/files/setup-2.0.15.exe\r\n"
          "Description=Faster downloads; fewer crashes\r\n"
          "sha256= ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789\r\n"
          "version=9.9.9\r\n"
          "[Later]\r\nDescription=not this one\r\n";
    const auto published = ReadUpdateSection(ini);
    EXPECT_EQ(published.version, "2.0.15"); // the first of two equal keys counts
    EXPECT_EQ(published.downloadUrl, "http://example.invalid/files/setup-2.0.15.exe");
    EXPECT_EQ(published.description, "Faster downloads; fewer crashes");
    // The checksum loses its leading space but keeps its mixed case: the section reader only
    // trims, and it is NormalizedSha256 that lowercases.
    EXPECT_EQ(published.sha256, "ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789");
}

TEST(UpdateRules, MissingSectionOrKeysReadEmptyAndLongValuesAreCut)
{
    EXPECT_EQ(ReadUpdateSection("").version, "");
    // A version key in some other section does not count, so the result stays empty.
    EXPECT_EQ(ReadUpdateSection("[General]\nversion=1.0.0\n").version, "");
    const auto noVersion = ReadUpdateSection("[Update]\nDescription=x\n");
    EXPECT_EQ(noVersion.version, "");
    EXPECT_EQ(noVersion.description, "x");

    const std::string longText(400, 'd');
    const auto cut = ReadUpdateSection("[Update]\nDescription=" + longText + "\n");
    // 400 characters go in and 254 come out: the reader keeps at most 254 characters of a value.
    EXPECT_EQ(cut.description, std::string(254, 'd'));
}

TEST(UpdateRules, AnyDifferenceFromTheRunningTextIsOffered)
{
    struct Row
    {
        const char *published;
        const char *running;
        bool offered;
    };
    // Versions are compared as exact text, so any mismatch is offered, including an older version,
    // a leading zero or a trailing space. Only an identical or empty published text is not
    // offered.
    const Row rows[] = {
        { "2.0.15", "2.0.15", false }, // the same version
        { "", "2.0.15", false }, // nothing published
        { "2.0.16", "2.0.15", true }, // newer
        { "1.9.0", "2.0.15", true }, // older is offered too
        { "2.0.015", "2.0.15", true }, // compared as text
        { "2.0.15 ", "2.0.15", true },
    };
    for (const Row &row : rows)
        EXPECT_EQ(IsOfferedVersion(row.published, row.running), row.offered)
            << row.published << " vs " << row.running;
}

TEST(UpdateRules, LastUrlSegmentNamesTheInstaller)
{
    // The result is the text after the last slash. A trailing slash gives empty text, and a URL
    // with no slash is returned whole.
    const std::pair<const char *, const char *> rows[] = {
        { "http://h/rcxdata/version.ini", "version.ini" },
        { "http://h/files/setup.exe", "setup.exe" },
        { "http://h/files/", "" },
        { "setup.exe", "setup.exe" },
        { "", "" },
    };
    for (const auto &[url, name] : rows)
        EXPECT_EQ(LastUrlSegment(url), name) << url;
}

TEST(UpdateRules, OnlyA64DigitHexTextIsAChecksum)
{
    const std::string good = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    EXPECT_EQ(NormalizedSha256(good), good);
    // Surrounding spaces and a trailing CR are dropped and the digits are lowercased, which gives
    // the same text as good.
    EXPECT_EQ(
        NormalizedSha256("  0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789ABCDEF\r"),
        good);
    // These are rejected: empty text, 63 digits, 65 digits, a non-hex first character, and 64
    // spaces.
    for (const std::string &bad :
        { std::string(), good.substr(1), good + "0", "g" + good.substr(1), std::string(64, ' ') })
        EXPECT_EQ(NormalizedSha256(bad), "") << bad;
}
