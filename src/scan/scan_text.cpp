// The text scanning primitives: prefix tests, searches, tag names, entity
// decoding, path joining and the allocations that end the run when memory
// runs out. They work in place on the loaded text.
#include "scan/scan_text.h"

#include "driver/messages.h"
#include "platform/platform.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

// The white space XML allows between the parts of a tag or a declaration.
static const char xml_space[] = " \t\r\n";

char *match_prefix(char *text, const char *prefix) {
    while (*prefix) {
        if (*text != *prefix) // also stops at the end of text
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
    if (*after == ' ' || *after == '\t' || *after == '\r' || *after == '\n')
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
        } else if (*at == '%' && at[1 + strcspn(at + 1, ";<>[]\"' \t\r\n")] == ';') {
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
// find_tag_end stops at does.
static bool is_above_bracket(char c) {
    return static_cast<unsigned char>(c) > '>';
}

char *find_tag_end(char *tag, bool *unquoted) {
    char *at = tag;
    for (;;) {
        // Four at a time: each test reads a byte only once the one before it
        // proved not to be the NUL that ends the text.
        while (is_above_bracket(at[0]) && is_above_bracket(at[1]) && is_above_bracket(at[2]) &&
               is_above_bracket(at[3]))
            at += 4;
        while (is_above_bracket(*at))
            ++at;
        switch (*at) {
        case '>':
        case '<':
        case '\0':
            return at;
        case '"':
        case '\'': {
            char quote = *at++;
            while (*at != quote && *at != '<' && *at != '\0')
                ++at; // <name note="a>b"|>
            if (*at != quote)
                return at;
            ++at;
            break;
        }
        case '=': {
            char *value = at + 1 + strspn(at + 1, xml_space);
            if (*value != '"' && *value != '\'')
                *unquoted = true; // <name note=a>b">: a quote was lost
            ++at;
            break;
        }
        default: // '/', white space, digits
            ++at;
            break;
        }
    }
}

// True for a character that XML lets a document hold: a character
// reference to any other (&#1; &#11;) is no reference.
static bool is_xml_char(unsigned long code) {
    return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
           (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

// True when the '&' at text starts a reference that decode_entities keeps
// as written: &quot;, &apos;, or a character reference in decimal or hex to
// a character XML allows.
static bool is_kept_reference(char *text) {
    if (match_prefix(text, "&quot;") || match_prefix(text, "&apos;"))
        return true;
    char *digits = match_prefix(text, "&#x");
    int base = 16;
    if (!digits) {
        digits = match_prefix(text, "&#");
        base = 10;
    }
    if (!digits || !isxdigit(static_cast<unsigned char>(*digits)))
        return false; // strtoul would pass over a sign or white space
    char *end;
    unsigned long code = strtoul(digits, &end, base);
    return *end == ';' && is_xml_char(code);
}

bool decode_entities(char *text) {
    char *read = strchr(text, '&');
    if (!read)
        return true; // most values hold no entity: nothing to move
    bool known = true;
    char *write = read;
    while (*read) {
        char *after;
        if ((after = match_prefix(read, "&lt;"))) {
            *write++ = '<';
        } else if ((after = match_prefix(read, "&gt;"))) {
            *write++ = '>';
        } else if ((after = match_prefix(read, "&amp;"))) {
            *write++ = '&';
        } else {
            if (*read == '&' && !is_kept_reference(read))
                known = false;
            *write++ = *read;
            after = read + 1;
        }
        read = after;
    }
    *write = '\0';
    return known;
}

size_t utf8_sequence_length(const char *text, size_t available) {
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(text);
    unsigned char first = bytes[0];
    if (first < 0x80)
        return 1;
    size_t length;
    unsigned char low = 0x80, high = 0xBF; // the range of the second byte
    if (first >= 0xC2 && first <= 0xDF)
        length = 2;
    else if (first >= 0xE0 && first <= 0xEF)
        length = 3;
    else if (first >= 0xF0 && first <= 0xF4)
        length = 4;
    else
        return 0;
    if (first == 0xE0)
        low = 0xA0;
    else if (first == 0xED)
        high = 0x9F;
    else if (first == 0xF0)
        low = 0x90;
    else if (first == 0xF4)
        high = 0x8F;
    if (length > available || bytes[1] < low || bytes[1] > high)
        return 0;
    for (size_t i = 2; i < length; ++i)
        if ((bytes[i] & 0xC0) != 0x80)
            return 0;
    return length;
}

bool is_utf8(const char *text) {
    size_t rest = strlen(text);
    while (rest > 0) {
        size_t length = utf8_sequence_length(text, rest);
        if (!length)
            return false;
        text += length;
        rest -= length;
    }
    return true;
}

// Joined paths may hold at most this many bytes at a time. Real paths are a
// few KiB even 1000 levels deep; without a bound, an index with a huge name
// near the top of a deep tree would copy that name once per level, past any
// memory the machine has.
static const size_t path_budget = size_t(256) << 20;
static size_t path_bytes_live;

char *path_join(const char *parent, const char *name) {
    size_t parent_length = strlen(parent);
    size_t name_length = strlen(name);
    size_t size = parent_length + name_length + 2;
    if (size > path_budget - path_bytes_live)
        die_out_of_memory(size);
    char *path = static_cast<char *>(alloc_or_die(size));
    char *at = path;
    if (parent_length) {
        // NOLINTNEXTLINE(bugprone-not-null-terminated-result): the name's copy below ends it
        memcpy(at, parent, parent_length);
        at += parent_length;
        *at++ = '\\';
    }
    memcpy(at, name, name_length + 1);
    path_bytes_live += static_cast<size_t>(at - path) + name_length + 1;
    return path;
}

void path_release(char *path) {
    if (!path)
        return;
    path_bytes_live -= strlen(path) + 1;
    free(path);
}

void *alloc_or_die(size_t size) {
    void *block = malloc(size);
    if (!block)
        die_out_of_memory(size);
    return block;
}

char *alloc_text_or_die(size_t size) {
    void *text = os_alloc_text(size);
    if (!text)
        die_out_of_memory(size);
    return static_cast<char *>(text);
}
