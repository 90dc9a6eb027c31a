// A message shown on a terminal or a console, for both backends: it is
// formatted whole first, since the escaping of its control characters (and on
// Windows the conversion to UTF-16) must see all of its text at once.
#pragma once

#include "platform/messages.h"
#include "platform/platform.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

// Most messages fit in a buffer of this size on the stack.
const size_t message_line_size = 1024;

// The hexadecimal digits that a control character is shown with: \x1B.
const char message_hex_digits[] = "0123456789ABCDEF";

// Formats the message and hands its text to show_text, which escapes every
// control character in it; the line feed that ends the message, the one
// control a message may use, goes out through show_line_end. A message too
// long for the stack buffer is formatted into a block of its own size;
// without memory for that, the run ends with code 10 (that message is short).
os_printf_format(3, 0) inline void show_message(void (*show_text)(const char *text, size_t length),
                                                void (*show_line_end)(), const char *format,
                                                va_list arguments) {
    char line[message_line_size];
    va_list again;
    va_copy(again, arguments);
    int needed = vsnprintf(line, sizeof line, format, arguments);
    size_t length = needed > 0 ? static_cast<size_t>(needed) : 0;
    char *text = line;
    if (length >= sizeof line) {
        text = static_cast<char *>(malloc(length + 1));
        if (!text)
            die_out_of_memory(length + 1);
        vsnprintf(text, length + 1, format, again);
    }
    va_end(again);
    bool ends_line = length > 0 && text[length - 1] == '\n';
    show_text(text, ends_line ? length - 1 : length);
    if (ends_line)
        show_line_end();
    if (text != line)
        free(text);
}
