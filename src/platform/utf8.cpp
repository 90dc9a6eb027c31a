/*
 * Checks UTF-8 text: utf8_sequence_length measures the encoded character at the start of the text,
 * returning 0 for a byte that cannot start one, and is_utf8 steps through a whole string with it,
 * failing at the first rejected sequence.
 */
#include "platform/utf8.h"

#include <cstring>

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
    // Narrowing the second byte's range rejects overlong forms (E0, F0), surrogates (ED) and code
    // points past U+10FFFF (F4).
    if (first == 0xE0)
        low = 0xA0;
    else if (first == 0xED)
        high = 0x9F;
    else if (first == 0xF0)
        low = 0x90;
    else if (first == 0xF4)
        high = 0x8F;
    // The length is checked before any later byte is read: C3 with one byte available returns 0.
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
