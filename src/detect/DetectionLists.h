#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/FileNaming.h"

namespace rc::detect {

// The detection lists of the main window. Four are built-in and fixed; the file-type
// list is rebuilt from the start-up file types on every settings change.
class DetectionLists final : public FileNamingTables
{
public:
    DetectionLists(); // builds the four built-in lists, in load order

    void SetKSites();
    void SetContentTypeLeft();
    void SetContentType();
    void SetRegularSuffix();
    // Splits the start-up file types at ";"; the piece after the last ";" is kept but
    // never consulted by the analysis.
    void SetFileTypes(const std::string &startupFileTypes);

    const std::vector<std::string> &KSites() const { return m_kSites; }
    const std::vector<std::string> &ContentTypePrefixes() const { return m_contentTypePrefixes; }
    const std::vector<std::string> &FileTypes() const { return m_fileTypes; }
    const std::vector<std::string> &RegularSuffixes() const override { return m_regularSuffixes; }
    const std::map<std::string, std::string> &ContentTypeExtensions() const override
    {
        return m_contentTypeExtensions;
    }

private:
    std::vector<std::string> m_kSites;
    std::vector<std::string> m_contentTypePrefixes;
    std::map<std::string, std::string> m_contentTypeExtensions;
    std::vector<std::string> m_regularSuffixes;
    std::vector<std::string> m_fileTypes;
};

// True when an address names a page resource rather than media: its last three
// characters, lower-cased, are one of ".js", "css", "vbs", "jpg", "gif", "png", "bmp",
// "swf", "tml".
bool Filter(std::string_view address);

// Splits at every occurrence of separator; n separators give n + 1 pieces.
std::vector<std::string> SplitText(std::string_view text, std::string_view separator);

} // namespace rc::detect
