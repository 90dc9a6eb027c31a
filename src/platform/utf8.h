// The UTF-8 test, for the names the walk reads and for what a terminal may be
// shown: the bytes of a UTF-8 sequence as the standard allows them.
#pragma once

#include <cstddef>

// The length of the valid UTF-8 sequence that starts text, of at most
// available bytes; 0 when it is not one (a stray or overlong byte, a
// surrogate, past U+10FFFF, or cut off).
size_t utf8_sequence_length(const char *text, size_t available);

// True when the text is valid UTF-8 from start to end.
bool is_utf8(const char *text);
