// Text scanning primitives. Every text is a NUL-terminated byte string, in
// practice a position inside the loaded index; a position is a pointer into
// such a string and "no position" is the null pointer. All comparisons are
// byte by byte and case-sensitive; nothing here knows about UTF-8.
#pragma once

#include <cstddef>

// The white space XML allows between the parts of a tag or a declaration: a
// space, a tab, a CR or a LF.
extern const char xml_space[];
bool is_xml_space(char c);

// The position just after prefix if text starts with it, else null.
// An empty prefix gives text itself.
char *match_prefix(char *text, const char *prefix);

// As match_prefix, for a prefix in lower case that text may hold in any
// letter case (ASCII letters only).
char *match_prefix_any_case(char *text, const char *prefix);

// As match_prefix, but a mismatch gives text unchanged.
char *skip_prefix(char *text, const char *prefix);

// As match_prefix, but a mismatch prints "Error: Expected <prefix> got <first
// line of text>" and ends the run with exit code 9.
char *expect_prefix(char *text, const char *prefix);

// Where the first occurrence of needle starts, else null. An empty text has no
// occurrence of anything, not even of the empty needle.
char *find_text(char *text, const char *needle);

// As find_text, but not finding needle ends the run as die_not_found does.
char *find_or_die(char *text, const char *needle);

// Prints "Error: Unable to find <what>" and ends the run with exit code 9.
[[noreturn]] void die_not_found(const char *what);

// Non-null when tag names the element: tag is exactly name, or name followed
// by XML white space (a space, a tab, a CR or a LF) and anything (attributes).
// name/ or names do not match.
char *match_tag(char *tag, const char *name);

// When the bytes after a '<' (tag, the first byte after it) start markup
// that holds no element (a comment <!-- -->, a processing instruction <? ?>,
// a CDATA section <![CDATA[ ]]>, or a declaration such as <!DOCTYPE ...>),
// the position after its end; else null. A declaration is passed over by its
// grammar: its quoted literals, then an internal subset [ ... ] in which
// literals, comments and processing instructions are passed over whole, so
// that no '<' or '>' inside them counts. Sets *malformed when a declaration
// breaks the DOCTYPE's grammar, or is one that only a DOCTYPE may hold: a
// damaged byte may have moved its end. Markup whose end is missing ends the
// run as die_not_found does, naming the end it lacks ('>' for a declaration).
char *skip_markup(char *tag, bool *malformed);

// Where the tag whose text starts at tag (the byte after its '<') ends: at
// the first '>' outside a quoted stretch ("..." or '...', wherever a quote
// stands); at a '<' met before that, inside quotes or not, since then the
// tag's '>' is missing; or at the NUL that ends the text. Sets *unquoted when
// an attribute's value has no opening quote (name=value): a quote was lost,
// so the tag ends at the first '>' after the '=', whatever quotes stand
// there. Sets *malformed when the tag breaks XML's grammar otherwise: an
// attribute whose name is no name (is_name), or without its '=' or its
// value, a quote that follows no '=', a '/' anywhere but right before the
// '>', or a closing tag with attributes or a '/' of its own. The element's
// own name is not checked: a damaged one in a tag that has a closing tag
// shows in the nesting, which the walk checks.
char *find_tag_end(char *tag, bool *unquoted, bool *malformed);

// True when the bytes from name up to end are an XML name: not empty, not
// starting with a digit, '-' or '.', and holding only letters, digits,
// "-._:" and UTF-8 sequences.
bool is_name(const char *name, const char *end);

// Decodes every reference XML knows without a DOCTYPE, in place, left to
// right: the five predefined entities (&lt; &gt; &amp; &quot; &apos;) and
// character references (&#13; &#xE9;), each into its character's UTF-8
// bytes, which never take more room than the reference. No decoded byte is
// read again (&amp;lt; becomes &lt;). False when the text holds a '&' that
// starts none of them, or a reference to a character XML does not allow
// (&#1; &#xD800;): such a '&' stays as it is.
bool decode_entities(char *text);

// Decodes LTFS percent-encoding in place: each '%' followed by two hex digits
// becomes that byte. False when a '%' is not followed by two hex digits, or
// is %00, which would cut the text: such a '%' stays as it is.
bool decode_percent(char *text);

// True when the attributes of a tag (the text after its name and the white
// space after it) give name the value value, between either kind of quote,
// with white space allowed around the '='.
bool has_attribute(const char *attributes, const char *name, const char *value);

// What value_bytes finds in the bytes of a value.
const unsigned value_has_control = 1;   // a byte below 0x20 (TAB, LF and CR too)
const unsigned value_has_non_ascii = 2; // a byte of 0x80 or more
const unsigned value_has_ampersand = 4; // a '&'

// Which of the kinds above the bytes from begin up to end hold, in one pass
// that reads them a word at a time, so that a value with none costs little.
unsigned value_bytes(const char *begin, const char *end);

// True when the text holds a control character that XML does not allow: a
// byte below 0x20 other than TAB, LF and CR.
bool has_control_character(const char *text);
