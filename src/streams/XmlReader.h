#pragma once

// A small XML reader for DASH manifests: elements, attributes, text, the five predefined
// entities and character references. Comments, processing instructions and the document
// type are skipped; no DTD is read and no entity is ever expanded from one. Bounded in
// depth, so that hostile input can neither recurse without end nor grow beyond its size.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rc::streams {

struct XmlElement
{
    std::string name; // as written, prefix included ("cenc:pssh")
    std::vector<std::pair<std::string, std::string>> attributes; // values with entities read
    std::vector<std::unique_ptr<XmlElement>> children;
    std::string text; // the element's own character data (CDATA included), concatenated

    // name without its namespace prefix
    std::string_view LocalName() const;
    // The attribute named so (prefix included), or nullptr.
    const std::string *Attribute(std::string_view attributeName) const;
    // The children whose local name is localName, in order.
    std::vector<const XmlElement *> Children(std::string_view localName) const;
    const XmlElement *FirstChild(std::string_view localName) const;
};

inline constexpr int kMaxXmlDepth = 64;
// Each element costs about 150 bytes in memory: a 16 MiB text of "<a/>" would cost 600 MB.
inline constexpr std::size_t kMaxXmlElements = 1'000'000;

// The document's root element, or nullptr (with error set) for text that is not well formed
// enough to read, nests deeper than kMaxXmlDepth or holds over kMaxXmlElements elements
// (*tooLarge set then).
std::unique_ptr<XmlElement> ReadXml(
    std::string_view text, std::string *error = nullptr, bool *tooLarge = nullptr);

} // namespace rc::streams
