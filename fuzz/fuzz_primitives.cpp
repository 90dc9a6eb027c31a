// libFuzzer target: the text primitives against plain references.
//
// The input is split at NUL bytes into text, needle and name (missing parts
// are empty; the needle keeps at most 17 bytes). Each part gets a block of
// exactly its length plus the NUL, so a read past the end is caught. Any
// difference from the reference aborts.
#include "platform/utf8.h"
#include "scan/allocation.h"
#include "scan/scan_text.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

static const size_t max_needle = 17;

// Nothing here may end the run: parts this small never reach path_join's
// 256 MiB budget, and ASan aborts on a real lack of memory.
extern "C" [[noreturn]] void __wrap__exit(int code) {
    fprintf(stderr, "fuzz_primitives: _exit(%d)\n", code);
    abort();
}

static char *copy_text(const char *bytes, size_t length) {
    char *text = static_cast<char *>(malloc(length + 1));
    memcpy(text, bytes, length);
    text[length] = '\0';
    return text;
}

// The next part of the input from *at up to a NUL or the end; *at moves past
// that NUL.
static char *next_part(const char **at, const char *end, size_t max_length) {
    const char *start = *at;
    const char *stop = static_cast<const char *>(memchr(start, '\0', end - start));
    if (!stop)
        stop = end;
    *at = stop < end ? stop + 1 : end;
    size_t length = stop - start;
    return copy_text(start, length < max_length ? length : max_length);
}

static void mismatch(const char *what, const char *text, const char *needle) {
    fprintf(stderr, "fuzz_primitives: %s differs for text \"%s\", needle/name \"%s\"\n",
            what, text, needle);
    abort();
}

// Every start position in order; the empty text has none.
static char *reference_find(char *text, const char *needle) {
    for (char *start = text; *start; ++start) {
        size_t i = 0;
        while (needle[i] && start[i] == needle[i])
            ++i;
        if (!needle[i])
            return start;
    }
    return nullptr;
}

static char *reference_match_tag(char *tag, const char *name) {
    size_t length = strlen(name);
    if (strncmp(tag, name, length) != 0)
        return nullptr;
    if (tag[length] == '\0')
        return tag + length;
    if (tag[length] != '\0' && strchr(" \t\r\n", tag[length]))
        return tag + length + 1;
    return nullptr;
}

// Where the markup that text starts with ends, null when it starts none, and
// markup_end_missing when its end is missing (skip_markup would end the run).
static char markup_end_missing[1];

// After "<!" of a declaration: one byte at a time, a state for each place a
// '>' does not count (a literal, the internal subset, a declaration, comment
// or processing instruction inside it), and *malformed when a byte breaks
// the DOCTYPE's grammar.
static char *reference_skip_declaration(char *at, bool *malformed) {
    enum {
        outside,
        literal,
        subset,
        subset_literal,
        in_declaration,
        declaration_literal,
        comment_or_pi // in the subset, up to the end in markup_end
    } state = outside;
    const char *markup_end = nullptr;
    bool doctype = strncmp(at, "DOCTYPE", 7) == 0;
    if (doctype)
        at += 7;
    else
        *malformed = true;
    int literals = doctype ? 0 : -1; // -1: any quote opens a literal
    bool had_subset = false;
    char quote = 0;
    std::string word;
    for (; *at; ++at) {
        char c = *at;
        bool space = c == ' ' || c == '\t' || c == '\r' || c == '\n';
        switch (state) {
        case outside:
            if (!space && !strchr("\"'[<>", c)) {
                word += c;
                break;
            }
            if (!word.empty() && literals >= 0)
                literals = word == "SYSTEM" ? 1 : word == "PUBLIC" ? 2 : 0;
            word.clear();
            if (c == '>')
                return at + 1;
            if (c == '"' || c == '\'') {
                if (literals == 0)
                    *malformed = true;
                else if (literals > 0)
                    --literals;
                quote = c;
                state = literal;
            } else if (c == '[') {
                *malformed = *malformed || had_subset;
                had_subset = true;
                literals = literals > 0 ? 0 : literals;
                state = subset;
            } else if (c == '<') {
                *malformed = true;
            }
            break;
        case literal:
            if (c == quote)
                state = outside;
            break;
        case subset:
            if (space) {
            } else if (c == ']') {
                state = outside;
            } else if (strncmp(at, "<!--", 4) == 0) {
                state = comment_or_pi;
                markup_end = "-->";
                at += 3;
            } else if (strncmp(at, "<?", 2) == 0) {
                state = comment_or_pi;
                markup_end = "?>";
                at += 1;
            } else if (strncmp(at, "<!", 2) == 0) {
                state = in_declaration;
                at += 1;
            } else if (c == '%' && at[1 + strcspn(at + 1, "%;<>[]\"' \t\r\n")] == ';') {
                at = strchr(at, ';');
            } else {
                *malformed = true;
                if (c == '"' || c == '\'') {
                    quote = c;
                    state = subset_literal;
                }
            }
            break;
        case subset_literal:
            if (c == quote)
                state = subset;
            break;
        case in_declaration:
            if (c == '>') {
                state = subset;
            } else if (c == '"' || c == '\'') {
                quote = c;
                state = declaration_literal;
            }
            break;
        case declaration_literal:
            if (c == quote)
                state = in_declaration;
            break;
        case comment_or_pi:
            if (strncmp(at, markup_end, strlen(markup_end)) == 0) {
                state = subset;
                at += strlen(markup_end) - 1;
            }
            break;
        }
    }
    return markup_end_missing;
}

static char *reference_skip_markup(char *text, bool *malformed) {
    static const char *const markups[][2] = {{"<!--", "-->"}, {"<?", "?>"}, {"<![CDATA[", "]]>"}};
    for (const auto &markup : markups) {
        size_t opening = strlen(markup[0]);
        if (strncmp(text, markup[0], opening) != 0)
            continue;
        char *end = strstr(text + opening, markup[1]);
        return end ? end + strlen(markup[1]) : markup_end_missing;
    }
    if (strncmp(text, "<!", 2) == 0)
        return reference_skip_declaration(text + 2, malformed);
    return nullptr;
}

// Decodes each sequence to its code point and checks that against the ranges
// UTF-8 allows: the shortest form, no surrogates, at most U+10FFFF.
static bool reference_is_utf8(const char *text) {
    const unsigned char *at = reinterpret_cast<const unsigned char *>(text);
    while (*at) {
        unsigned long code;
        int more;
        if (*at < 0x80) {
            code = *at;
            more = 0;
        } else if ((*at & 0xE0) == 0xC0) {
            code = *at & 0x1Fu;
            more = 1;
        } else if ((*at & 0xF0) == 0xE0) {
            code = *at & 0x0Fu;
            more = 2;
        } else if ((*at & 0xF8) == 0xF0) {
            code = *at & 0x07u;
            more = 3;
        } else {
            return false;
        }
        ++at;
        for (int i = 0; i < more; ++i, ++at) {
            if ((*at & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (*at & 0x3Fu);
        }
        static const unsigned long shortest[] = {0, 0x80, 0x800, 0x10000};
        if (code < shortest[more] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
            return false;
    }
    return true;
}

// A byte that a name may hold, or that stands in one taken for a name.
static bool reference_name_byte(char c) {
    return static_cast<unsigned char>(c) > '>' || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == ':';
}

// An XML name: letters, digits, "-._:" and UTF-8, not starting with a digit,
// '-' or '.'.
static bool reference_is_name(const char *from, const char *to) {
    std::string name(from, to);
    if (name.empty() || strchr("0123456789-.", name[0]))
        return false;
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x80 && !isalnum(static_cast<unsigned char>(c)) &&
            !strchr("-._:", c))
            return false;
    return reference_is_utf8(name.c_str());
}

// One byte at a time, a state for each part of a tag: the first '>' outside
// quotes, or a '<' or the end of the text before it. *unquoted when an
// attribute's '=' is followed by no quote (then the first '>' after it ends
// the tag), *malformed when the tag breaks XML's grammar otherwise.
static char *reference_find_tag_end(char *tag, bool *unquoted, bool *malformed) {
    enum {
        element_name,
        between,     // after the name or an attribute, no white space yet
        after_space, // white space: an attribute may start
        attribute_name,
        before_equals,
        before_value,
        in_quotes, // a value's, or a stray quote's
        unquoted_value
    } state = element_name;
    bool closing = *tag == '/';
    const char *name = nullptr;
    char quote = 0;
    for (char *at = tag + closing;; ++at) {
        char c = *at;
        bool space = c == ' ' || c == '\t' || c == '\r' || c == '\n';
        if (c == '\0' || c == '<') {
            if (state == attribute_name || state == before_equals)
                *malformed = true;
            if (state == before_value)
                *unquoted = true;
            return at;
        }
        switch (state) {
        case element_name:
            if (reference_name_byte(c))
                break;
            state = between;
            --at; // this byte again, after the name
            break;
        case between:
        case after_space:
            if (c == '>')
                return at;
            if (c == '/') {
                *malformed = *malformed || at[1] != '>' || closing;
                state = between;
            } else if (space) {
                state = after_space;
            } else if (c == '"' || c == '\'') {
                *malformed = true;
                quote = c;
                state = in_quotes;
            } else if (state == after_space) {
                *malformed = *malformed || closing;
                name = at;
                state = attribute_name;
                --at;
            } else {
                *malformed = true;
            }
            break;
        case attribute_name:
            if (reference_name_byte(c))
                break;
            *malformed = *malformed || !reference_is_name(name, at);
            state = before_equals;
            --at;
            break;
        case before_equals:
            if (space)
                break;
            if (c == '=') {
                state = before_value;
            } else {
                *malformed = true;
                state = between;
                --at;
            }
            break;
        case before_value:
            if (space)
                break;
            if (c == '"' || c == '\'') {
                quote = c;
                state = in_quotes;
            } else {
                *unquoted = true;
                state = unquoted_value;
                --at;
            }
            break;
        case in_quotes:
            if (c == quote)
                state = between;
            break;
        case unquoted_value:
            if (c == '>')
                return at;
            break;
        }
    }
}

// The character a reference stands for, as a code point that stops growing
// past U+10FFFF, with *length set to the reference's; -1 when from starts
// no reference to a character XML allows.
static long reference_character(const char *from, size_t *length) {
    static const char *const entities[] = {"&lt;", "&gt;", "&amp;", "&quot;", "&apos;"};
    static const char characters[] = "<>&\"'";
    for (size_t i = 0; i < 5; ++i) {
        *length = strlen(entities[i]);
        if (strncmp(from, entities[i], *length) == 0)
            return characters[i];
    }
    if (from[1] != '#')
        return -1;
    bool hex = from[2] == 'x';
    const char *at = from + (hex ? 3 : 2);
    size_t digits = 0;
    long code = 0;
    for (;; ++digits) {
        unsigned char c = static_cast<unsigned char>(at[digits]);
        if (hex ? !isxdigit(c) : !isdigit(c))
            break;
        long value = isdigit(c) ? c - '0' : tolower(c) - 'a' + 10;
        code = code > 0x10FFFF ? code : code * (hex ? 16 : 10) + value;
    }
    bool allowed = code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code < 0xD800) ||
                   (code >= 0xE000 && code < 0xFFFE) || (code >= 0x10000 && code <= 0x10FFFF);
    if (digits == 0 || at[digits] != ';' || !allowed)
        return -1;
    *length = static_cast<size_t>(at + digits + 1 - from);
    return code;
}

// Into a separate buffer: no decoded byte can be read again. Each character
// as UTF-8, from its code point's bits. False when a '&' starts no
// reference to a character XML allows.
static bool reference_decode(const char *from, char *to) {
    bool known = true;
    while (*from) {
        size_t length;
        long code = *from == '&' ? reference_character(from, &length) : -1;
        if (code < 0) {
            known = known && *from != '&';
            *to++ = *from++;
            continue;
        }
        from += length;
        unsigned long c = static_cast<unsigned long>(code);
        if (c < 0x80) {
            *to++ = static_cast<char>(c);
        } else if (c < 0x800) {
            *to++ = static_cast<char>(0xC0 | (c >> 6));
            *to++ = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *to++ = static_cast<char>(0xE0 | (c >> 12));
            *to++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *to++ = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            *to++ = static_cast<char>(0xF0 | (c >> 18));
            *to++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            *to++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *to++ = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    *to = '\0';
    return known;
}

// Into a separate buffer: %XX with two hex digits is the byte, but %00.
static bool reference_decode_percent(const char *from, char *to) {
    bool well_formed = true;
    while (*from) {
        if (*from == '%' && isxdigit(static_cast<unsigned char>(from[1])) &&
            isxdigit(static_cast<unsigned char>(from[2])) && !(from[1] == '0' && from[2] == '0')) {
            char digits[3] = {from[1], from[2], '\0'};
            *to++ = static_cast<char>(strtol(digits, nullptr, 16));
            from += 3;
            continue;
        }
        well_formed = well_formed && *from != '%';
        *to++ = *from++;
    }
    *to = '\0';
    return well_formed;
}

// One byte at a time.
static unsigned reference_value_bytes(const char *begin, const char *end) {
    unsigned found = 0;
    for (const char *at = begin; at < end; ++at) {
        unsigned char c = static_cast<unsigned char>(*at);
        found |= c < 0x20 ? value_has_control : 0u;
        found |= c >= 0x80 ? value_has_non_ascii : 0u;
        found |= c == '&' ? value_has_ampersand : 0u;
    }
    return found;
}

static void check_path_join(const char *parent, const char *name) {
    size_t parent_length = strlen(parent);
    size_t name_length = strlen(name);
    char *joined = path_join(parent, name);
    char *expected = static_cast<char *>(malloc(parent_length + name_length + 2));
    char *at = expected;
    if (parent_length) {
        memcpy(at, parent, parent_length);
        at += parent_length;
        *at++ = '\\';
    }
    memcpy(at, name, name_length + 1);
    if (strcmp(joined, expected) != 0)
        mismatch("path_join", parent, name);
    free(expected);
    path_release(joined);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *at = reinterpret_cast<const char *>(data);
    const char *end = at + size;
    char *text = next_part(&at, end, SIZE_MAX);
    char *needle = next_part(&at, end, max_needle);
    char *name = next_part(&at, end, SIZE_MAX);
    size_t length = strlen(text);
    char *decoded = copy_text(text, length);
    char *expected = static_cast<char *>(malloc(length + 1));

    if (find_text(text, needle) != reference_find(text, needle))
        mismatch("find_text", text, needle);
    if (match_tag(text, needle) != reference_match_tag(text, needle))
        mismatch("match_tag", text, needle);
    if (text[0] == '<') {
        bool malformed = false, reference_malformed = false;
        char *markup_end = reference_skip_markup(text, &reference_malformed);
        if (markup_end != markup_end_missing &&
            (skip_markup(text + 1, &malformed) != markup_end || malformed != reference_malformed))
            mismatch("skip_markup", text, "");
    }
    bool unquoted = false, reference_unquoted = false, malformed = false,
         reference_malformed = false;
    if (find_tag_end(text, &unquoted, &malformed) !=
            reference_find_tag_end(text, &reference_unquoted, &reference_malformed) ||
        unquoted != reference_unquoted || malformed != reference_malformed)
        mismatch("find_tag_end", text, "");

    bool known = decode_entities(decoded);
    if (reference_decode(text, expected) != known || strcmp(decoded, expected) != 0)
        mismatch("decode_entities", text, "");
    memcpy(decoded, text, length + 1);
    bool well_formed = decode_percent(decoded);
    if (reference_decode_percent(text, expected) != well_formed || strcmp(decoded, expected) != 0)
        mismatch("decode_percent", text, "");
    if (value_bytes(text, text + length) != reference_value_bytes(text, text + length))
        mismatch("value_bytes", text, "");
    if (is_utf8(text) != reference_is_utf8(text))
        mismatch("is_utf8", text, "");
    free(expected);
    free(decoded);

    check_path_join(text, name);

    free(name);
    free(needle);
    free(text);
    return 0;
}
