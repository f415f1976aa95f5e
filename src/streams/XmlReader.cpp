/*
 * Reads an XML document into a tree of XmlElement nodes for the manifest readers, and lets them
 * find children by local name and attributes by full name. ReadXml drops a UTF-8 byte order mark
 * and hands the text to a Parser. The Parser skips the prolog, then reads the root and everything
 * below it in one loop with an explicit stack of open elements. Only the five predefined entities
 * and numeric character references are decoded; the document type is passed over unread. Element
 * count and nesting depth are capped, the first error is kept, and any error makes the result
 * null.
 */
#include "streams/XmlReader.h"

#include <cstdint>

namespace rc::streams {

std::string_view XmlElement::LocalName() const
{
    // The prefix ends at the first colon, and no namespace is checked, so any prefix matches the
    // same local name.
    const std::size_t colon = name.find(':');
    return colon == std::string::npos ? std::string_view(name)
                                      : std::string_view(name).substr(colon + 1);
}

const std::string *XmlElement::Attribute(std::string_view attributeName) const
{
    // A linear search on the full name, prefix included. When a name appears more than once, the
    // first occurrence wins.
    for (const auto &[key, value] : attributes)
        if (key == attributeName)
            return &value;
    return nullptr;
}

std::vector<const XmlElement *> XmlElement::Children(std::string_view localName) const
{
    std::vector<const XmlElement *> found;
    for (const auto &child : children)
        if (child->LocalName() == localName)
            found.push_back(child.get());
    return found;
}

const XmlElement *XmlElement::FirstChild(std::string_view localName) const
{
    for (const auto &child : children)
        if (child->LocalName() == localName)
            return child.get();
    return nullptr;
}

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool IsNameChar(char c)
{
    // A name runs until a blank or one of these markup characters. Colons and non-ASCII bytes
    // count as name characters.
    return !IsBlank(c) && c != '/' && c != '>' && c != '<' && c != '=' && c != '"' && c != '\''
        && c != '&';
}

// UTF-8 in one to four bytes. The only caller passes values from 1 to 0x10FFFF with surrogates
// excluded.
void AppendUtf8(std::string &out, std::uint32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        // For example, 0xE9 gives 0xC0|3 = 0xC3, then 0x80|0x29 = 0xA9.
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

class Parser
{
public:
    explicit Parser(std::string_view text)
        : m_text(text)
    {
    }

    std::unique_ptr<XmlElement> Document()
    {
        SkipMisc();
        if (!m_error.empty())
            return nullptr;
        // Empty text, or anything other than '<' after the prolog, means there is no root.
        if (!Peek("<")) {
            Error("no root element");
            return nullptr;
        }
        auto root = std::make_unique<XmlElement>();
        if (!Element(*root))
            return nullptr;
        return root;
    }

    const std::string &ErrorText() const { return m_error; }
    bool TooLarge() const { return m_tooLarge; }

private:
    bool Peek(std::string_view what) const { return m_text.substr(m_at).starts_with(what); }

    bool Error(std::string text)
    {
        // Only the first error is kept, and it is the one ReadXml reports. Returning false lets
        // every caller write "return Error(...)".
        if (m_error.empty())
            m_error = std::move(text);
        return false;
    }

    void SkipBlanks()
    {
        while (m_at < m_text.size() && IsBlank(m_text[m_at]))
            ++m_at;
    }

    // Moves past the next `end`; false when the text ends first.
    bool SkipPast(std::string_view end)
    {
        const std::size_t found = m_text.find(end, m_at);
        if (found == std::string_view::npos)
            return Error("unterminated markup");
        m_at = found + end.size();
        return true;
    }

    // The document type is passed over, internal subset included, and never read: its
    // entities stay undefined, so no entity can grow the text.
    bool SkipDoctype()
    {
        // Brackets are counted so that a '>' inside the internal subset does not end the document
        // type: in "<!DOCTYPE x [<!ENTITY a 'b'>]>" only the last '>' does.
        int brackets = 0;
        for (; m_at < m_text.size(); ++m_at) {
            const char c = m_text[m_at];
            if (c == '[')
                ++brackets;
            else if (c == ']')
                --brackets;
            else if (c == '>' && brackets <= 0) {
                ++m_at;
                return true;
            }
        }
        return Error("unterminated document type");
    }

    // Blanks, comments, processing instructions and the document type, outside any element.
    void SkipMisc()
    {
        // An error inside a skip leaves m_error set and returns. Document checks m_error
        // afterwards.
        for (;;) {
            SkipBlanks();
            if (Peek("<?")) {
                if (!SkipPast("?>"))
                    return;
            } else if (Peek("<!--")) {
                if (!SkipPast("-->"))
                    return;
            } else if (Peek("<!DOCTYPE")) {
                if (!SkipDoctype())
                    return;
            } else {
                return;
            }
        }
    }

    std::string_view Name()
    {
        const std::size_t start = m_at;
        while (m_at < m_text.size() && IsNameChar(m_text[m_at]))
            ++m_at;
        // The name can be empty, and callers check for that.
        return m_text.substr(start, m_at - start);
    }

    // Character data with its references read, appended to out.
    bool Decode(std::string_view raw, std::string &out)
    {
        while (!raw.empty()) {
            const std::size_t amp = raw.find('&');
            // The text before the next '&' is copied as it stands. A missing '&' appends the whole
            // rest.
            out.append(raw.substr(0, amp));
            if (amp == std::string_view::npos)
                return true;
            raw.remove_prefix(amp + 1);
            const std::size_t semi = raw.find(';');
            // The ';' must come within 12 characters of the '&', which bounds how much text one
            // reference can take. "#x10FFFF" is 8 characters.
            if (semi == std::string_view::npos || semi > 12)
                return Error("an unterminated entity reference");
            const std::string_view entity = raw.substr(0, semi);
            raw.remove_prefix(semi + 1);
            if (entity == "lt")
                out += '<';
            else if (entity == "gt")
                out += '>';
            else if (entity == "amp")
                out += '&';
            else if (entity == "quot")
                out += '"';
            else if (entity == "apos")
                out += '\'';
            else if (entity.starts_with('#')) {
                if (!CharacterReference(entity.substr(1), out))
                    return false;
            } else
                return Error("an undefined entity");
        }
        return true;
    }

    bool CharacterReference(std::string_view digits, std::string &out)
    {
        int base = 10;
        if (!digits.empty() && (digits.front() == 'x' || digits.front() == 'X')) {
            base = 16;
            digits.remove_prefix(1);
        }
        if (digits.empty())
            return Error("an empty character reference");
        std::uint32_t code = 0;
        for (const char c : digits) {
            int value = 0;
            if (c >= '0' && c <= '9')
                value = c - '0';
            else if (base == 16 && c >= 'a' && c <= 'f')
                value = c - 'a' + 10;
            else if (base == 16 && c >= 'A' && c <= 'F')
                value = c - 'A' + 10;
            else
                return Error("a malformed character reference");
            // The range check after every digit keeps code at most 0x10FFFF before the next
            // multiply, so the value cannot wrap in 32 bits.
            code = code * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(value);
            if (code > 0x10FFFF)
                return Error("a character reference out of range");
        }
        // Zero and the surrogate range cannot be encoded as characters. Leading zeros are
        // accepted.
        if (code == 0 || (code >= 0xD800 && code <= 0xDFFF))
            return Error("a character reference out of range");
        AppendUtf8(out, code);
        return true;
    }

    // The start tag at m_at ("<name attr='v' ...>" or "<name .../>") and, unless empty,
    // its content to the matching end tag. Nested elements are kept on an explicit stack,
    // so deep input cannot exhaust the call stack.
    bool Element(XmlElement &root)
    {
        // The open vector holds the elements whose content is being read. The pointers stay valid
        // because each child is held by a unique_ptr, so when a children vector grows it moves the
        // pointers, not the elements.
        std::vector<XmlElement *> open;
        if (!StartTag(root, open))
            return false;
        while (!open.empty()) {
            XmlElement &current = *open.back();
            const std::size_t lt = m_text.find('<', m_at);
            if (lt == std::string_view::npos)
                return Error("an element without its end tag");
            // Text runs are appended to the element's text, so text on both sides of a child is
            // joined without a separator.
            if (!Decode(m_text.substr(m_at, lt - m_at), current.text))
                return false;
            m_at = lt;
            if (Peek("<!--")) {
                if (!SkipPast("-->"))
                    return false;
            } else if (Peek("<![CDATA[")) {
                // 9 is the length of "<![CDATA[". The section's content is copied without
                // decoding, and the 3 removes the "]]>" from the end.
                const std::size_t start = m_at + 9;
                if (!SkipPast("]]>"))
                    return false;
                current.text.append(m_text.substr(start, m_at - 3 - start));
            } else if (Peek("<?")) {
                if (!SkipPast("?>"))
                    return false;
            } else if (Peek("</")) {
                m_at += 2;
                // The end tag's name is compared in full with the start tag's, prefix included.
                if (Name() != current.name)
                    return Error("an end tag that does not match its start tag");
                SkipBlanks();
                if (!Peek(">"))
                    return Error("a malformed end tag");
                ++m_at;
                open.pop_back();
            } else if (Peek("<!")) {
                return Error("markup not allowed inside an element");
            } else {
                // open counts the root and every open ancestor, so nesting stops at kMaxXmlDepth
                // levels.
                if (open.size() >= static_cast<std::size_t>(kMaxXmlDepth))
                    return Error("elements nested too deeply");
                current.children.push_back(std::make_unique<XmlElement>());
                if (!StartTag(*current.children.back(), open))
                    return false;
            }
        }
        return true;
    }

    bool StartTag(XmlElement &element, std::vector<XmlElement *> &open)
    {
        // The root counts as well. m_tooLarge lets the caller tell this limit apart from malformed
        // text.
        if (++m_elements > kMaxXmlElements) {
            m_tooLarge = true;
            return Error("too many elements");
        }
        // Every caller has already seen '<' at m_at.
        ++m_at; // '<'
        element.name = Name();
        if (element.name.empty())
            return Error("an element without a name");
        for (;;) {
            SkipBlanks();
            if (Peek("/>")) {
                // An empty element is never pushed onto open. A root written as "<a/>" therefore
                // ends Element's loop before it starts.
                m_at += 2;
                return true;
            }
            if (Peek(">")) {
                ++m_at;
                // Only an element with content is pushed. Element then reads into it until its end
                // tag pops it.
                open.push_back(&element);
                return true;
            }
            std::string name(Name());
            if (name.empty())
                return Error("a malformed attribute");
            SkipBlanks();
            if (!Peek("="))
                return Error("an attribute without a value");
            ++m_at;
            SkipBlanks();
            if (m_at >= m_text.size() || (m_text[m_at] != '"' && m_text[m_at] != '\''))
                return Error("an attribute value without quotes");
            const char quote = m_text[m_at++];
            // The value ends at the next matching quote, so the other kind of quote may appear
            // inside it.
            const std::size_t close = m_text.find(quote, m_at);
            if (close == std::string_view::npos)
                return Error("an unterminated attribute value");
            std::string value;
            if (!Decode(m_text.substr(m_at, close - m_at), value))
                return false;
            m_at = close + 1;
            element.attributes.emplace_back(std::move(name), std::move(value));
        }
    }

    std::string_view m_text;
    std::size_t m_at = 0;
    std::size_t m_elements = 0;
    std::string m_error;
    bool m_tooLarge = false;
};

} // namespace

std::unique_ptr<XmlElement> ReadXml(std::string_view text, std::string *error, bool *tooLarge)
{
    // A UTF-8 byte order mark is dropped before parsing.
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    Parser parser(text);
    auto root = parser.Document();
    if (error)
        *error = parser.ErrorText();
    if (tooLarge)
        *tooLarge = parser.TooLarge();
    // The error and the too-large flag are written in every case, and the root is returned only
    // when no error was recorded.
    return parser.ErrorText().empty() ? std::move(root) : nullptr;
}

} // namespace rc::streams
