// The text scanning primitives: prefix tests, searches, tag names and ends,
// the markup passed over, references and percent-encoding decoded, and what a
// value's bytes hold. They work in place on the loaded text.
#include "scan/scan_text.h"

#include "platform/messages.h"
#include "platform/utf8.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>

const char xml_space[] = " \t\r\n";

bool is_xml_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

char *match_prefix(char *text, const char *prefix) {
    while (*prefix) {
        if (*text != *prefix) // also stops at the end of text
            return nullptr;
        ++text;
        ++prefix;
    }
    return text;
}

char *match_prefix_any_case(char *text, const char *prefix) {
    while (*prefix) {
        if (tolower(static_cast<unsigned char>(*text)) != *prefix) // also stops at the end
            return nullptr;
        ++text;
        ++prefix;
    }
    return text;
}

char *skip_prefix(char *text, const char *prefix) {
    char *after = match_prefix(text, prefix);
    return after ? after : text;
}

char *expect_prefix(char *text, const char *prefix) {
    char *after = match_prefix(text, prefix);
    if (after)
        return after;
    // Show the first line of what stood there instead, at most 255 bytes.
    char excerpt[256];
    size_t length = 0;
    while (length < sizeof excerpt - 1) {
        char c = text[length];
        if (c == '\0' || c == '\n' || (c == '\r' && text[length + 1] == '\n'))
            break;
        excerpt[length++] = c;
    }
    excerpt[length] = '\0';
    die(exit_bad_index, "Expected %s got %s", prefix, excerpt);
}

char *find_text(char *text, const char *needle) {
    if (*text == '\0')
        return nullptr;
    // Single bytes are the searches the walk makes for every tag and value;
    // strchr gives the same answer as a plain scan that stops at the NUL.
    if (needle[0] != '\0' && needle[1] == '\0')
        return strchr(text, needle[0]);
    return strstr(text, needle);
}

char *find_or_die(char *text, const char *needle) {
    char *found = find_text(text, needle);
    if (!found)
        die_not_found(needle);
    return found;
}

void die_not_found(const char *what) {
    die(exit_bad_index, "Unable to find %s", what);
}

char *match_tag(char *tag, const char *name) {
    char *after = match_prefix(tag, name);
    if (!after)
        return nullptr;
    if (*after == '\0')
        return after;
    // XML allows white space of any of these kinds between the name and the
    // attributes or the '>': </file LF> closes a file as </file> does.
    if (is_xml_space(*after))
        return after + 1;
    return nullptr;
}

// Past the first end after from, null when there is none. A markup's end is
// searched from after its opening, so that <?> or <!--> does not end where
// it starts.
static char *end_after(char *from, const char *end) {
    char *found = find_text(from, end);
    return found ? found + strlen(end) : nullptr;
}

// As end_after, but a missing end ends the run as die_not_found does.
static char *markup_end_or_die(char *from, const char *end) {
    char *after = end_after(from, end);
    if (!after)
        die_not_found(end);
    return after;
}

// Past the quoted literal whose quote is at at; null when it is not closed.
static char *skip_literal(char *at) {
    return end_after(at + 1, *at == '"' ? "\"" : "'");
}

// A declaration inside a DOCTYPE's subset (<!ENTITY e "..."> <!ELEMENT ...>)
// from after its "<!", past its '>'; its literals may hold '>'. Null when its
// end is missing.
static char *skip_subset_declaration(char *at) {
    for (;;) {
        at += strcspn(at, "\"'>");
        if (*at == '>')
            return at + 1;
        if (*at == '\0' || !(at = skip_literal(at)))
            return nullptr;
    }
}

// A DOCTYPE's internal subset from after its '[', past its ']': declarations,
// comments, processing instructions, parameter-entity references (%name;)
// and white space. Anything else sets *malformed. Null when its end is
// missing.
static char *skip_subset(char *at, bool *malformed) {
    for (;;) {
        at += strspn(at, xml_space);
        char *after = nullptr;
        if (*at == ']')
            return at + 1;
        if (*at == '\0')
            return nullptr;
        if (match_prefix(at, "<!--")) {
            after = end_after(at + 4, "-->");
        } else if (match_prefix(at, "<?")) {
            after = end_after(at + 2, "?>");
        } else if (match_prefix(at, "<!")) {
            after = skip_subset_declaration(at + 2);
        } else if (*at == '%' && at[1 + strcspn(at + 1, "%;<>[]\"' \t\r\n")] == ';') {
            // The name stops at the next '%' too, so that a run of them is
            // read once, not once from each.
            after = strchr(at, ';') + 1;
        } else {
            // A stray quote still opens a literal, so that what it holds is
            // passed over as before.
            *malformed = true;
            after = *at == '"' || *at == '\'' ? skip_literal(at) : at + 1;
        }
        if (!after)
            return nullptr;
        at = after;
    }
}

// Whether a DOCTYPE's grammar lets a literal follow the word at at, of
// length bytes: one after SYSTEM, two after PUBLIC, none after its name.
static int literals_after(char *at, size_t length) {
    if (length != 6)
        return 0;
    if (match_prefix(at, "SYSTEM"))
        return 1;
    return match_prefix(at, "PUBLIC") ? 2 : 0;
}

// The rest of a declaration after its "<!", past its '>'. Quoted literals and
// a DOCTYPE's internal subset may hold '<' and '>' of their own:
// <!ENTITY e "><directory>"> must not end it, or what follows would be read
// as the index's own elements. *malformed is set when it breaks the DOCTYPE's
// grammar (<!DOCTYPE name, then SYSTEM "..." or PUBLIC "..." "...", then
// [subset], then '>'), or is another declaration, which only a subset may
// hold: a damaged byte may have moved its end.
static char *skip_declaration(char *at, bool *malformed) {
    char *after_keyword = match_prefix(at, "DOCTYPE");
    if (after_keyword)
        at = after_keyword;
    else
        *malformed = true;
    // The literals the DOCTYPE's grammar allows next; any, in another.
    int literals = after_keyword ? 0 : -1;
    bool had_subset = false;
    for (;;) {
        at += strspn(at, xml_space);
        char *after;
        switch (*at) {
        case '>':
            return at + 1;
        case '\0':
            after = nullptr;
            break;
        case '"':
        case '\'':
            if (literals == 0)
                *malformed = true;
            else if (literals > 0)
                --literals;
            after = skip_literal(at);
            break;
        case '[':
            if (had_subset)
                *malformed = true;
            had_subset = true;
            if (literals > 0)
                literals = 0; // after the subset, only the '>'
            after = skip_subset(at + 1, malformed);
            break;
        case '<':
            *malformed = true;
            after = at + 1;
            break;
        default: { // a name, SYSTEM or PUBLIC
            size_t length = strcspn(at, " \t\r\n\"'[<>");
            if (literals >= 0)
                literals = literals_after(at, length);
            after = at + length;
            break;
        }
        }
        if (!after)
            die_not_found(">");
        at = after;
    }
}

char *skip_markup(char *tag, bool *malformed) {
    // Nearly every tag is an element's: one test lets it pass.
    if (*tag != '!' && *tag != '?')
        return nullptr;
    char *after;
    if ((after = match_prefix(tag, "!--")))
        return markup_end_or_die(after, "-->");
    if ((after = match_prefix(tag, "?")))
        return markup_end_or_die(after, "?>");
    if ((after = match_prefix(tag, "![CDATA[")))
        return markup_end_or_die(after, "]]>");
    return skip_declaration(tag + 1, malformed);
}

// Letters, the bulk of a tag, all sort above '>', as none of the bytes that
// end a name or a tag does.
static bool is_above_bracket(char c) {
    return static_cast<unsigned char>(c) > '>';
}

// The bytes below '>' that a name may hold: '-', '.', the digits and ':',
// which sort together around the '/' that a name may not hold. One range
// test passes over the '>', white space and '=' that end most names.
static bool is_name_punctuation(char c) {
    return static_cast<unsigned char>(c - '-') <= ':' - '-' && c != '/';
}

// Past the name that starts at at, taking every byte a name may hold and
// some that it may not (is_name tells).
static char *past_name(char *at) {
    for (;;) {
        // Four at a time: each test reads a byte only once the one before it
        // proved not to be the NUL that ends the text.
        while (is_above_bracket(at[0]) && is_above_bracket(at[1]) && is_above_bracket(at[2]) &&
               is_above_bracket(at[3]))
            at += 4;
        while (is_above_bracket(*at))
            ++at;
        if (!is_name_punctuation(*at))
            return at;
        ++at;
    }
}

bool is_name(const char *name, const char *end) {
    if (name == end || (*name != ':' && is_name_punctuation(*name)))
        return false; // nor may a digit, '-' or '.' start one
    while (name < end) {
        unsigned char c = static_cast<unsigned char>(*name);
        size_t length = 1;
        if (c >= 0x80)
            length = utf8_sequence_length(name, static_cast<size_t>(end - name));
        else if (!(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') && c != '_' &&
                 !is_name_punctuation(*name))
            return false;
        if (!length)
            return false;
        name += length;
    }
    return true;
}

// Past the quoted stretch whose quote is at at; at the '<' or the NUL that
// comes before its closing quote, if one does.
static char *skip_quoted(char *at) {
    char quote = *at++;
    while (*at != quote && *at != '<' && *at != '\0')
        ++at; // <name note="a>b"|>
    return *at == quote ? at + 1 : at;
}

char *find_tag_end(char *tag, bool *unquoted, bool *malformed) {
    bool closing = *tag == '/';
    char *at = past_name(tag + closing);
    for (;;) {
        switch (*at) {
        case '>':
        case '<':
        case '\0':
            return at;
        case '/': // only right before the '>', and never in a closing tag
            if (at[1] != '>' || closing)
                *malformed = true;
            ++at;
            continue;
        case ' ':
        case '\t':
        case '\r':
        case '\n':
            break;
        case '"':
        case '\'':
            // A quote stands only after an attribute's '='. A stray one still
            // opens a stretch that may hold a '>', as it would in a value.
            *malformed = true;
            at = skip_quoted(at);
            continue;
        default:
            *malformed = true; // a name runs into what may not follow it
            ++at;
            continue;
        }
        at += strspn(at, xml_space);
        if (*at == '>' || *at == '/' || *at == '<' || *at == '\0')
            continue;
        // An attribute: name, '=', quoted value. A closing tag has none.
        char *name = at;
        at = past_name(at);
        if (closing || !is_name(name, at))
            *malformed = true;
        at += strspn(at, xml_space);
        if (*at != '=') {
            *malformed = true;
            continue;
        }
        char *value = at + 1 + strspn(at + 1, xml_space);
        if (*value != '"' && *value != '\'') {
            // <name note=a b">: a quote was lost, so no quote after it can
            // be trusted to open a value; the tag ends at its first '>'.
            *unquoted = true;
            return value + strcspn(value, "<>");
        }
        at = skip_quoted(value);
    }
}

// The value of a hex digit, or -1.
static int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// True for a character that XML lets a document hold: a character
// reference to any other (&#1; &#11;) is no reference.
static bool is_xml_char(unsigned long code) {
    return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
           (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

// The digits of a character reference from digits up to its ';', past which
// *after is set. No code point when a digit is missing, the ';' is, or the
// character is one XML does not allow. The value stops growing past
// U+10FFFF, so that any number of digits is read once and cannot overflow.
static const unsigned long no_code_point = 0xFFFFFFFFul;
static unsigned long character_reference(const char *digits, int base, const char **after) {
    unsigned long code = 0;
    const char *at = digits;
    for (;; ++at) {
        int digit = hex_value(*at);
        if (digit < 0 || digit >= base)
            break;
        if (code <= 0x10FFFF)
            code = code * static_cast<unsigned long>(base) + static_cast<unsigned long>(digit);
    }
    if (at == digits || *at != ';' || !is_xml_char(code))
        return no_code_point;
    *after = at + 1;
    return code;
}

// The character that the reference at text (its '&') stands for, with
// *after set past it: one of the five entities XML predefines, or a
// character reference in decimal or hex. No code point for anything else.
static unsigned long reference_at(const char *text, const char **after) {
    static const struct {
        const char *name;
        char character;
    } entities[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
    if (text[1] == '#') {
        if (text[2] == 'x')
            return character_reference(text + 3, 16, after);
        return character_reference(text + 2, 10, after);
    }
    for (const auto &entity : entities) {
        size_t length = strlen(entity.name);
        if (!strncmp(text, entity.name, length)) {
            *after = text + length;
            return static_cast<unsigned char>(entity.character);
        }
    }
    return no_code_point;
}

// Writes code as UTF-8 at to, and returns the position after it.
static char *put_utf8(char *to, unsigned long code) {
    if (code < 0x80) {
        *to++ = static_cast<char>(code);
        return to;
    }
    int continuation = code < 0x800 ? 1 : code < 0x10000 ? 2 : 3;
    static const unsigned char lead[] = {0, 0xC0, 0xE0, 0xF0};
    *to++ = static_cast<char>(lead[continuation] | (code >> (6 * continuation)));
    for (int shift = 6 * (continuation - 1); shift >= 0; shift -= 6)
        *to++ = static_cast<char>(0x80 | ((code >> shift) & 0x3F));
    return to;
}

bool decode_entities(char *text) {
    char *read = strchr(text, '&');
    if (!read)
        return true; // most values hold no reference: nothing to move
    bool known = true;
    char *write = read;
    while (*read) {
        const char *after;
        unsigned long code;
        if (*read == '&' && (code = reference_at(read, &after)) != no_code_point) {
            write = put_utf8(write, code);
            read += after - read;
        } else {
            known = known && *read != '&';
            *write++ = *read++;
        }
    }
    *write = '\0';
    return known;
}

bool decode_percent(char *text) {
    char *read = strchr(text, '%');
    if (!read)
        return true;
    bool well_formed = true;
    char *write = read;
    while (*read) {
        if (*read != '%') {
            *write++ = *read++;
            continue;
        }
        int high = hex_value(read[1]);
        int low = high < 0 ? -1 : hex_value(read[2]);
        if (low < 0 || (high | low) == 0) {
            // Not a byte, or %00, which would cut the name: kept as written.
            well_formed = false;
            *write++ = *read++;
            continue;
        }
        *write++ = static_cast<char>(high << 4 | low);
        read += 3;
    }
    *write = '\0';
    return well_formed;
}

bool has_attribute(const char *attributes, const char *name, const char *value) {
    const char *at = attributes;
    size_t name_length = strlen(name);
    for (;;) {
        at += strspn(at, xml_space);
        size_t length = strcspn(at, " \t\r\n=");
        if (length == 0)
            return false; // the end, or '=' with no name before it
        bool wanted = length == name_length && !strncmp(at, name, length);
        at += length;
        at += strspn(at, xml_space);
        if (*at != '=')
            return false;
        at += 1 + strspn(at + 1, xml_space);
        char quote = *at;
        if (quote != '"' && quote != '\'')
            return false;
        const char *start = at + 1;
        const char *end = strchr(start, quote);
        if (!end)
            return false;
        if (wanted)
            return static_cast<size_t>(end - start) == strlen(value) &&
                   !strncmp(start, value, strlen(value));
        at = end + 1;
    }
}

// Which bytes of a word are below 0x20, have their top bit set, or are '&':
// each test sets the top bit of such a byte (and perhaps of bytes above it,
// but only when one below is such a byte), so a non-zero result means that
// the word holds one.
static const uint64_t every_byte = 0x0101010101010101u;
static const uint64_t top_bits = 0x8080808080808080u;

static uint64_t below_space(uint64_t word) {
    return (word - 0x20 * every_byte) & ~word & top_bits;
}

static uint64_t ampersands(uint64_t word) {
    uint64_t xored = word ^ ('&' * every_byte);
    return (xored - every_byte) & ~xored & top_bits;
}

// A value of fewer than eight bytes as one word: two four-byte halves that
// may overlap, or for one to three bytes the first, middle and last, with
// spaces, which count for nothing, in the bytes left over.
static uint64_t short_value_word(const char *begin, size_t length) {
    if (length >= 4) {
        uint32_t low, high;
        memcpy(&low, begin, 4);
        memcpy(&high, begin + length - 4, 4);
        return low | uint64_t(high) << 32;
    }
    uint64_t word = 0x20 * every_byte;
    if (length == 0)
        return word;
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(begin);
    return (word & ~uint64_t(0xFFFFFF)) | bytes[0] | uint64_t(bytes[length / 2]) << 8 |
           uint64_t(bytes[length - 1]) << 16;
}

unsigned value_bytes(const char *begin, const char *end) {
    uint64_t control = 0, non_ascii = 0, ampersand = 0;
    size_t length = static_cast<size_t>(end - begin);
    // Eight bytes at a time, the last word overlapping the one before it; a
    // shorter value is one word.
    size_t words = length < 8 ? 1 : (length + 7) / 8;
    for (size_t i = 0; i < words; ++i) {
        uint64_t word;
        if (length < 8)
            word = short_value_word(begin, length);
        else
            memcpy(&word, begin + (i + 1 < words ? 8 * i : length - 8), 8);
        control |= below_space(word);
        non_ascii |= word & top_bits;
        ampersand |= ampersands(word);
    }
    return (control ? value_has_control : 0u) | (non_ascii ? value_has_non_ascii : 0u) |
           (ampersand ? value_has_ampersand : 0u);
}

bool has_control_character(const char *text) {
    for (; *text; ++text) {
        unsigned char c = static_cast<unsigned char>(*text);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
            return true;
    }
    return false;
}
