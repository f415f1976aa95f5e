#pragma once

#include "convert/ConversionProfiles.h"

#include <string>
#include <vector>

// The converter's command line, built from a converter object's settings. The text form is
// what the program shows and documents; the argument vector, built from the same pieces, is
// what actually starts the child (no shell ever sees the text).
namespace rc {

// The file name of the converter tool in the program folder.
inline constexpr const char *kConverterToolName = "avformat.dll";

// One piece of the option text: the option word ("-b") and its value as the setting holds
// it ("768k"); a switch ("-y", "-sameq") has an empty value.
struct ConverterOption
{
    std::string option;
    std::string value;
};

// The pieces in their fixed order; empty settings and switches that are off are left out.
std::vector<ConverterOption> ConverterOptions(const ConverterSettings &settings, bool overWrite);

// The option text: every piece ("-b 768k"), each followed by exactly one blank.
std::string ConverterOptionText(const ConverterSettings &settings, bool overWrite);

// tool -i "source" <option text>"dest" (the tool path unquoted; the option text ends in a
// blank already).
std::string ConverterCommandLine(const std::string &tool, const std::string &source,
    const std::string &optionText, const std::string &dest);

// The arguments after the program for the same command: "-i", source, the options with each
// value split into the words it stands for ("mpeg4 -vtag divx" is three words), dest. Paths
// are never split.
std::vector<std::string> ConverterArguments(const ConverterSettings &settings, bool overWrite,
    const std::string &source, const std::string &dest);

// Splits a setting value at blanks and tabs into its words; runs of blanks count once.
std::vector<std::string> SplitValueWords(const std::string &value);

} // namespace rc
