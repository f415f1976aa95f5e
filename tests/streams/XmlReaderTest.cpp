/*
 * Tests ReadXml, which turns XML text into a tree of elements, each with a name, attributes, text
 * and children, and reports failure as a null root plus an error message. The first test accepts a
 * document with a byte-order mark, a declaration, a DOCTYPE with an internal subset, comments, a
 * namespace prefix, references, CDATA and a processing instruction, then checks what remains. The
 * second test holds inputs that must be refused, and also checks the depth and element-count
 * limits at their edges.
 */
#include "streams/XmlReader.h"

#include <gtest/gtest.h>

#include <string>

namespace rc::streams {
namespace {

TEST(XmlReader, ReadsElementsAttributesTextAndReferences)
{
    std::string error;
    // The DOCTYPE declares a self-referencing entity, but the document never uses it, so reading
    // succeeds.
    const auto root = ReadXml(
        "\xEF\xBB\xBF<?xml version='1.0'?>\n"
        "<!DOCTYPE MPD [ <!ENTITY boom \"&boom;&boom;\"> <!ELEMENT x ANY> ]>\n"
        "<!-- before -->\n"
        "<m:Root xmlns:m='urn:x' a=\"1 &lt; 2 &amp;&amp; &quot;q&quot;\" b='&#65;&#x42;&#x20AC;'>"
        "  <Child id='1'>text <!-- skipped --> &apos;more&apos;<![CDATA[ <raw> & ]]></Child>"
        "<Child id=\"2\"/><?pi ignored?>"
        "<Other/>"
        "</m:Root>\n<!-- after -->\n",
        &error);
    ASSERT_TRUE(root) << error;
    EXPECT_EQ(root->name, "m:Root");
    // name keeps the prefix as written; LocalName drops it.
    EXPECT_EQ(root->LocalName(), "Root");
    ASSERT_TRUE(root->Attribute("a"));
    EXPECT_EQ(*root->Attribute("a"), "1 < 2 && \"q\"");
    // Decimal and hex character references are written out as UTF-8 bytes, so a code point above
    // 0x7FF yields three bytes.
    EXPECT_EQ(*root->Attribute("b"), "AB\xE2\x82\xAC");
    EXPECT_EQ(root->Attribute("c"), nullptr);
    // Children filters by name, so Other is not counted.
    const auto children = root->Children("Child");
    ASSERT_EQ(children.size(), 2u);
    // The text runs around the dropped comment are joined, which leaves two spaces. The CDATA body
    // is kept raw, with its markup characters unescaped.
    EXPECT_EQ(children[0]->text, "text  'more' <raw> & ");
    EXPECT_EQ(*children[1]->Attribute("id"), "2");
    ASSERT_TRUE(root->FirstChild("Other"));
    EXPECT_EQ(root->FirstChild("Missing"), nullptr);
}

// Each row must give null and a non-empty error. tooLarge is set only for the element-count row,
// so malformed, unsafe or too-deep input is a plain error.
TEST(XmlReader, RefusesWhatItCannotReadSafely)
{
    const struct
    {
        std::string text;
        bool tooLarge;
    } rows[] = {
        { "", false },
        { "plain text", false },
        { "<a>", false },
        { "<a></b>", false },
        { "<a x=1/>", false },
        { "<a x='1/>", false },
        { "<a>&boom;</a>", false }, // entities of a DTD are never expanded
        { "<!DOCTYPE a [<!ENTITY e 'x'>]><a>&e;</a>", false },
        { "<a>&#0;</a>", false },
        { "<a>&#xD800;</a>", false },
        { "<a>&#x110000;</a>", false },
        { "<a>&amp</a>", false },
        { "<a><!-- unterminated </a>", false },
        { "<a><![CDATA[ unterminated </a>", false },
        { std::string(kMaxXmlDepth + 1, '<'), false },
        { [] {
             std::string deep;
             for (int i = 0; i <= kMaxXmlDepth; ++i)
                 deep += "<a>";
             for (int i = 0; i <= kMaxXmlDepth; ++i)
                 deep += "</a>";
             return deep;
         }(),
            false },
        { [] {
             // The root plus kMaxXmlElements children is one element over the limit.
             std::string many = "<a>";
             for (std::size_t i = 0; i < kMaxXmlElements; ++i)
                 many += "<b/>";
             return many + "</a>";
         }(),
            true },
    };
    for (const auto &row : rows) {
        std::string error;
        bool tooLarge = false;
        EXPECT_EQ(ReadXml(row.text, &error, &tooLarge), nullptr) << row.text.substr(0, 60);
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(tooLarge, row.tooLarge);
    }

    // Nesting exactly kMaxXmlDepth deep is read, while one level more fails, so the limit is
    // inclusive.
    std::string deepest;
    for (int i = 0; i < kMaxXmlDepth; ++i)
        deepest += "<a>";
    for (int i = 0; i < kMaxXmlDepth; ++i)
        deepest += "</a>";
    EXPECT_TRUE(ReadXml(deepest));
}

} // namespace
} // namespace rc::streams
