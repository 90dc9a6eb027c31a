// Table-driven tests of the text scanning primitives.
#include "platform/utf8.h"
#include "scan/allocation.h"
#include "scan/scan_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Offset of a result inside text, -1 for no position.
long offset(const char *text, const char *result) {
    return result ? result - text : -1;
}

struct search_case {
    const char *text;
    const char *needle;
    long expected; // offset of the result, -1 for none
};

TEST(MatchPrefix, Cases) {
    const search_case cases[] = {
        {"<?xml version", "<?xml", 5},
        {"<?xm", "<?xml", -1}, // text ends first
        {"<?XML", "<?xml", -1},
        {"abc", "", 0}, // empty prefix: the text itself
        {"", "", 0},
        {"", "a", -1},
    };
    for (const search_case &c : cases) {
        std::string text = c.text;
        EXPECT_EQ(offset(text.data(), match_prefix(text.data(), c.needle)), c.expected)
            << c.text << " / " << c.needle;
    }
}

TEST(SkipPrefix, SkipsOneByteOrderMarkOnly) {
    const char *bom = "\xEF\xBB\xBF";
    const search_case cases[] = {
        {"<?xml", bom, 0},
        {"\xEF\xBB\xBF<?xml", bom, 3},
        {"\xEF\xBB\xBF\xEF\xBB\xBF<?xml", bom, 3},
        {"\xEF\xBB<?xml", bom, 0},
    };
    for (const search_case &c : cases) {
        std::string text = c.text;
        EXPECT_EQ(offset(text.data(), skip_prefix(text.data(), c.needle)), c.expected) << c.text;
    }
}

TEST(FindText, Cases) {
    const search_case cases[] = {
        {"ab<cd<", "<", 2},
        {"abc", ">", -1},
        {"", "", -1}, // an empty text holds nothing, not even the empty needle
        {"", "<", -1},
        {"abc", "", 0},
        {"x encoding=\"UTF-8\"", " encoding=\"UTF-8\"", 1},
        {"  encoding=\"UTF-8\"", " encoding=\"UTF-8\"", 1},
        {" encoding='UTF-8'", " encoding=\"UTF-8\"", -1},
        {" encoding=\"utf-8\"", " encoding=\"UTF-8\"", -1},
        {"aab", "ab", 1}, // restarts at every position
    };
    for (const search_case &c : cases) {
        std::string text = c.text;
        EXPECT_EQ(offset(text.data(), find_text(text.data(), c.needle)), c.expected)
            << c.text << " / " << c.needle;
    }
}

TEST(FindText, StopsAtTheFirstNul) {
    std::string text("a\0<", 3);
    EXPECT_EQ(find_text(text.data(), "<"), nullptr);
    EXPECT_EQ(find_text(text.data(), "a<"), nullptr);
}

TEST(MatchTag, Cases) {
    const search_case cases[] = {
        {"file", "file", 4},             // at the NUL
        {"file x=\"1\"", "file", 5},     // after the space
        {"file ", "file", 5},
        {"files", "file", -1},
        {"file/", "file", -1},
        {"File", "file", -1},
        {"file\tx", "file", 5}, // XML white space of every kind, then attributes
        {"file\nx", "file", 5},
        {"file\r\n", "file", 5},
        {"/file\n", "/file", 6},
        {"file\v", "file", -1}, // not XML white space
        {"file\xC2\xA0", "file", -1},
        {"fil", "file", -1},
        {"/file", "/file", 5},
        {"/file", "file", -1},
        {"name percentencoded=\"true\"", "name", 5},
    };
    for (const search_case &c : cases) {
        std::string tag = c.text;
        EXPECT_EQ(offset(tag.data(), match_tag(tag.data(), c.needle)), c.expected)
            << c.text << " / " << c.needle;
    }
}

TEST(SkipMarkup, PassesOverWhatHoldsNoElement) {
    const struct {
        const char *text;
        long end;       // offset of the result, -1 for none
        bool malformed; // a declaration out of the DOCTYPE's grammar
    } cases[] = {
        {"<!-- <file> -->rest", 15, false},
        {"<!---->x", 7, false},
        {"<!-->-->x", 8, false}, // the end is searched after the opening
        {"<!-- a -- b -->", 15, false},
        {"<?pi <file>?>x", 13, false},
        {"<?>?>", 5, false},
        {"<![CDATA[<file>]]>x", 18, false},
        {"<![CDATA[]]>", 12, false},
        {"<!DOCTYPE ltfsindex>x", 20, false},
        {"<!DOCTYPE a SYSTEM \"x><directory>\">x", 35, false}, // literals may hold '<' and '>'
        {"<!DOCTYPE a PUBLIC 'p>' \"s>\">x", 29, false},
        {"<!DOCTYPE a [<!ENTITY e \"><file>\">]>x", 36, false}, // and so may the internal subset
        {"<!DOCTYPE a [<!-- ]> --><?pi ]>?>]>x", 35, false},
        {"<!DOCTYPE a [<!ELEMENT a (b|c)>] >x", 34, false},
        {"<!DOCTYPE a [ %pe; <!ENTITY e 'x'> ]>x", 37, false},
        {"<!DOCTYPE \"a [<!ENTITY e \">\">]>x", 27, true}, // a literal where the grammar has none
        {"<!DOCTYPE a SYSTEM \"s\" \"t\">x", 27, true},
        {"<!DOCTYPE a [ stray ]>x", 22, true},
        {"<!DOCTYPE a x <b>x", 17, true}, // a '<' outside the subset
        {"<!DOCTYPE a [] []>x", 18, true},
        {"<!ENTITY e \"><file>\">x", 21, true}, // only a subset holds these
        {"<!OCTYPE a [<!ENTITY e \">\">]>x", 29, true},
        {"<!>", 3, true},
        {"<file>", -1, false},
        {"</file>", -1, false},
        {"<", -1, false},
        {"<-- x -->", -1, false},
    };
    for (const auto &c : cases) {
        std::string text = c.text;
        bool malformed = false;
        EXPECT_EQ(offset(text.data(), skip_markup(text.data() + 1, &malformed)), c.end) << c.text;
        EXPECT_EQ(malformed, c.malformed) << c.text;
    }
}

TEST(FindTagEnd, Cases) {
    const struct {
        const char *tag;
        long end;       // offset of the result
        bool unquoted;  // a value without its opening quote
        bool malformed; // another break of XML's grammar
    } cases[] = {
        {"file>", 4, false, false},
        {"file/>", 5, false, false},
        {"/file>", 5, false, false},
        {"/file \t>", 7, false, false},
        {"name note=\"a>b\">x", 15, false, false}, // a '>' inside quotes does not end it
        {"name note='a\"b>c'>", 17, false, false},
        {"file x=\"y/>z\"/>", 14, false, false},
        {"name note = \"a\">", 15, false, false},
        {"ltfsindex version=\"2.4.0\" xmlns:xsi=\"u\">", 39, false, false},
        {"x2-a.b_c:d>", 10, false, false},
        {"\xC3\xBC" "ber>", 5, false, false}, // a name may be UTF-8
        {"file<name>", 4, false, false},              // the '>' is missing: the next tag's '<'
        {"file note=\"a<b\">", 12, false, false},    // no '<' inside quotes either
        {"file note=\"unclosed>", 20, false, false}, // the text ends in the quotes
        {"file", 4, false, false},                   // or in the tag
        {"name note=a>b\">", 11, true, false}, // the first '>' may be inside the value
        {"name note= >", 11, true, false},
        {"name note=a b\">x", 14, true, false}, // after it, no quote opens a value
        {"name note=a b'<x", 14, true, false},
        {"name a=\"x>\" b=c d=\"e>\">", 20, true, false},
        {"file\x01>", 5, false, true},
        {"name x\xF3=\"1\">", 11, false, true}, // an attribute's name is checked
        {"name x~=\"1\">", 11, false, true},
        {"/file/>", 6, false, true}, // a closing tag is never empty
        {"/file x=\"1\">", 11, false, true},
        {"file / >", 7, false, true},
        {"a/b>", 3, false, true},
        {"name note=\"ate=\"a>b\">", 17, false, true}, // no '=' after a
        {"readonly noa>b'>", 12, false, true},
        {"name a=\"1\"b=\"2\">", 15, false, true}, // no white space between
        {"name \"a>b\">", 10, false, true},       // a quote after no '='
        {"name =\"x\">", 9, false, true},
    };
    for (const auto &c : cases) {
        std::string tag = c.tag;
        bool unquoted = false, malformed = false;
        EXPECT_EQ(offset(tag.data(), find_tag_end(tag.data(), &unquoted, &malformed)), c.end)
            << c.tag;
        EXPECT_EQ(unquoted, c.unquoted) << c.tag;
        EXPECT_EQ(malformed, c.malformed) << c.tag;
    }
}

TEST(IsName, Cases) {
    for (const char *name : {"file", "x2-a.b_c:d", "_x", ":x", "\xC3\xBC" "ber"})
        EXPECT_TRUE(is_name(name, name + strlen(name))) << name;
    for (const char *name : {"", "9file", "-x", ".x", "conte~ts", "content\xF3", "a b", "a\x01"})
        EXPECT_FALSE(is_name(name, name + strlen(name))) << name;
}

TEST(DecodeEntities, Cases) {
    const struct {
        const char *encoded;
        const char *decoded;
        bool known; // every '&' starts a reference XML knows without a DOCTYPE
    } cases[] = {
        {"R&amp;D &lt;1&gt;", "R&D <1>", true},
        {"&lt", "&lt", false},
        {"say &quot;hi&quot; &apos;x&apos;", "say \"hi\" 'x'", true},
        {"&#38; &#x26; &#0038;", "& & &", true},
        {"&amp;amp;", "&amp;", true},
        {"&amp;lt;", "&lt;", true}, // a decoded byte is never read again
        {"&amp;quot;", "&quot;", true},
        {"&#38;lt;", "&lt;", true},
        {"&&amp;", "&&", false},
        {"no entity", "no entity", true},
        {"", "", true},
        {"tail&", "tail&", false},
        {"&gt;&gt;&lt;", ">><", true},
        {"&uot;", "&uot;", false}, // a damaged &quot;, or a DOCTYPE's entity
        {"&QUOT;", "&QUOT;", false},
        {"&#;", "&#;", false},
        {"&#x;", "&#x;", false},
        {"&#X41;", "&#X41;", false}, // only a lower-case x makes it hex
        {"&#12a;", "&#12a;", false},
        {"&#13;&#9;&#xA;", "\r\t\n", true},
        {"&#xE9;t&#233;", "\xC3\xA9t\xC3\xA9", true},         // two bytes
        {"&#x20AC;&#x6771;", "\xE2\x82\xAC\xE6\x9D\xB1", true}, // three
        {"&#x1F39E;&#x10FFFF;", "\xF0\x9F\x8E\x9E\xF4\x8F\xBF\xBF", true}, // four
        {"&#xFFFD;&#xE000;&#xD7FF;", "\xEF\xBF\xBD\xEE\x80\x80\xED\x9F\xBF", true},
        {"&#1;", "&#1;", false}, // a character XML does not allow
        {"&#0;", "&#0;", false},
        {"&#11;", "&#11;", false},
        {"&#xD800;", "&#xD800;", false},
        {"&#xFFFE;", "&#xFFFE;", false},
        {"&#x110000;", "&#x110000;", false},
        {"&#99999999999999999999;", "&#99999999999999999999;", false},
        {"&#x000000000000000041;", "A", true},
    };
    for (const auto &c : cases) {
        std::string text = c.encoded;
        EXPECT_EQ(decode_entities(text.data()), c.known) << c.encoded;
        EXPECT_STREQ(text.c_str(), c.decoded) << c.encoded;
    }
}

TEST(DecodePercent, Cases) {
    const struct {
        const char *encoded;
        const char *decoded;
        bool well_formed;
    } cases[] = {
        {"colon%3Aname.txt", "colon:name.txt", true},
        {"time%2012%3a30%20r%C3%A9sum%c3%a9.txt", "time 12:30 r\xC3\xA9sum\xC3\xA9.txt", true},
        {"ctrl%01char", "ctrl\x01" "char", true},
        {"a%2Fb", "a/b", true},
        {"%25%3A", "%:", true}, // a decoded '%' is never read again
        {"no percent", "no percent", true},
        {"", "", true},
        {"cut%00here", "cut%00here", false}, // it would end the name
        {"%4", "%4", false},
        {"%", "%", false},
        {"%G1%1G", "%G1%1G", false},
        {"100% sure%41", "100% sureA", false},
    };
    for (const auto &c : cases) {
        std::string text = c.encoded;
        EXPECT_EQ(decode_percent(text.data()), c.well_formed) << c.encoded;
        EXPECT_STREQ(text.c_str(), c.decoded) << c.encoded;
    }
}

TEST(HasAttribute, Cases) {
    const struct {
        const char *attributes;
        bool has; // percentencoded="true"
    } cases[] = {
        {"percentencoded=\"true\"", true},
        {"percentencoded='true'", true},
        {"percentencoded = \"true\" ", true},
        {"a=\"1\"\tpercentencoded\n=\r'true'", true},
        {"percentencoded=\"false\"", false},
        {"percentencoded=\"True\"", false},
        {"percentencoded=\"true \"", false},
        {"xpercentencoded=\"true\"", false},
        {"note='percentencoded=\"true\"'", false}, // inside another value
        {"percentencoded=true", false},
        {"percentencoded", false},
        {"percentencoded=\"true", false},
        {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(has_attribute(c.attributes, "percentencoded", "true"), c.has) << c.attributes;
}

// Every length a word-at-a-time scan splits differently, each kind of byte at
// every place, and the bytes next to each kind that must not count.
TEST(ValueBytes, FindsEachKindAtEveryPlace) {
    const struct {
        char byte;
        unsigned found;
    } kinds[] = {
        {'\x01', value_has_control}, {'\x1F', value_has_control}, {'\t', value_has_control},
        {'\x80', value_has_non_ascii}, {'\xFF', value_has_non_ascii}, {'&', value_has_ampersand},
        {' ', 0}, {'%', 0}, {'\'', 0}, {'\x7F', 0}, {'<', 0},
    };
    for (size_t length = 1; length <= 20; ++length) {
        for (size_t at = 0; at < length; ++at) {
            for (const auto &kind : kinds) {
                std::string value(length, 'a');
                value[at] = kind.byte;
                EXPECT_EQ(value_bytes(value.data(), value.data() + length), kind.found)
                    << "length " << length << ", byte " << int(kind.byte) << " at " << at;
            }
        }
    }
    std::string mixed = "2026-01-02T03:04:05.123456789Z \xC3\xA9&\x01";
    EXPECT_EQ(value_bytes(mixed.data(), mixed.data() + mixed.size()),
              value_has_control | value_has_non_ascii | value_has_ampersand);
    EXPECT_EQ(value_bytes(mixed.data(), mixed.data()), 0u);
}

TEST(HasControlCharacter, Cases) {
    EXPECT_FALSE(has_control_character("tab\there, line\r\nend"));
    EXPECT_FALSE(has_control_character("\x7F \xC2\x9B"));
    EXPECT_TRUE(has_control_character("a\x01"));
    EXPECT_TRUE(has_control_character("\x1B[2J"));
    EXPECT_FALSE(has_control_character(""));
}

TEST(Utf8, Cases) {
    const struct {
        const char *text;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain", true},
        {"Z\xC3\xBCrich \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x93\xBC", true},
        {"cut \xC3", false},         // a sequence cut off by the end
        {"\xC3(", false},            // a continuation byte missing
        {"\xFF", false},             // never in UTF-8
        {"\xC0\xAF", false},         // overlong
        {"\xED\xA0\x80", false},     // a surrogate
        {"\xF4\x90\x80\x80", false}, // past U+10FFFF
        {"\xBC", false},             // a stray continuation byte
    };
    for (const auto &c : cases)
        EXPECT_EQ(is_utf8(c.text), c.valid) << c.text;
}

TEST(PathJoin, Cases) {
    const struct {
        const char *parent;
        const char *name;
        const char *path;
    } cases[] = {
        {"", "TAPE01", "TAPE01"},
        {"TAPE01", "photos", "TAPE01\\photos"},
        {"TAPE01\\photos", "a.jpg", "TAPE01\\photos\\a.jpg"},
        {"TAPE01", "", "TAPE01\\"},
        {"", "", ""},
    };
    for (const auto &c : cases) {
        char *path = path_join(c.parent, c.name);
        EXPECT_STREQ(path, c.path) << c.parent << " + " << c.name;
        path_release(path);
    }
}

// The fatal exits print to standard output, which the golden cases check; here
// only the exit code and that nothing comes back.
TEST(OrDie, EndTheRunWithCodeNine) {
    std::string text = "no tag here";
    EXPECT_EXIT(find_or_die(text.data(), "<"), testing::ExitedWithCode(9), "");
    EXPECT_EXIT(expect_prefix(text.data(), "<?xml"), testing::ExitedWithCode(9), "");
    std::string empty;
    EXPECT_EXIT(find_or_die(empty.data(), ""), testing::ExitedWithCode(9), "");
    for (const char *unended : {"<!-- x ->", "<?pi ?", "<![CDATA[ ]]", "<!DOCTYPE", "<!--",
                                "<!DOCTYPE a \"x>", "<!DOCTYPE a [<!-- ]>",
                                "<!DOCTYPE a [<!ENTITY e 'x'>>", "<![CDATA>", "<!ENTITY e \">"}) {
        std::string markup = unended;
        bool malformed = false;
        EXPECT_EXIT(skip_markup(markup.data() + 1, &malformed), testing::ExitedWithCode(9), "")
            << unended;
    }
}

} // namespace
