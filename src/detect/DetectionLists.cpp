/*
 * Builds the fixed detection lists by splitting separator-joined texts with SplitText, rebuilds
 * the file-type list from a ";"-separated text, and tells page-resource addresses from media by
 * their last three characters. The constructor fills the four built-in lists; SetFileTypes is
 * called separately whenever the file types change.
 */
#include "detect/DetectionLists.h"

#include "detect/PacketText.h"

#include <array>

namespace rc::detect {

std::vector<std::string> SplitText(std::string_view text, std::string_view separator)
{
    std::vector<std::string> pieces;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = text.find(separator, from);
        // Each found separator ends a piece, including empty ones: "a,,b" gives "a", "", "b", and
        // an empty text gives one empty piece.
        if (at == std::string_view::npos) {
            pieces.emplace_back(text.substr(from));
            return pieces;
        }
        pieces.emplace_back(text.substr(from, at - from));
        from = at + separator.size();
    }
}

DetectionLists::DetectionLists()
{
    SetKSites();
    SetContentTypeLeft();
    SetContentType();
    SetRegularSuffix();
}

void DetectionLists::SetKSites()
{
    std::string sites; // no site is blocked
    // A text without a comma gets one appended, so the empty site text splits into two empty
    // pieces.
    if (sites.find(',') == std::string::npos)
        sites += ',';
    m_kSites = SplitText(sites, ",");
}

void DetectionLists::SetContentTypeLeft()
{
    std::string prefixes = "video,audio";
    if (prefixes.find(',') == std::string::npos)
        prefixes += ',';
    m_contentTypePrefixes = SplitText(prefixes, ",");
}

void DetectionLists::SetContentType()
{
    m_contentTypeExtensions.clear();
    for (const std::string &piece :
        SplitText("video/flv:flv,video/x-flv:flv,video/mp4:mp4,video/x-mp4:mp4", ",")) {
        const std::vector<std::string> pair = SplitText(piece, ":");
        // Pieces without ":" are skipped, and emplace keeps the first extension given for a
        // repeated content type.
        if (pair.size() >= 2)
            m_contentTypeExtensions.emplace(pair[0], pair[1]);
    }
}

void DetectionLists::SetRegularSuffix()
{
    m_regularSuffixes
        = SplitText("flv,f4v,wmv,asf,3gp,3g2,mp4,m4v,rm,rmvb,mov,avi,mpg,mpeg,mp3,wma,wav", ",");
}

void DetectionLists::SetFileTypes(const std::string &startupFileTypes)
{
    m_fileTypes = SplitText(startupFileTypes, ";");
}

bool Filter(std::string_view address)
{
    if (address.size() < 3)
        return false;
    // Only the tail is compared, so "page.HTML" yields "tml" and counts as a resource, while
    // "clip.mp4" matches nothing.
    const std::string tail = LowerAscii(address.substr(address.size() - 3));
    static constexpr std::array<std::string_view, 9> resources
        = { ".js", "css", "vbs", "jpg", "gif", "png", "bmp", "swf", "tml" };
    for (std::string_view r : resources) {
        if (tail == r)
            return true;
    }
    return false;
}

} // namespace rc::detect
