// A message formatted whole before it is shown, for the backends whose
// terminal output must see all of its text at once: the escaping of control
// characters, and on Windows the conversion to UTF-16.
#pragma once

#include "platform/platform.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Most messages fit in a buffer of this size on the stack.
const size_t message_line_size = 1024;

// Formats into line (message_line_size bytes) when the message fits, else
// into a block of its own size, which the caller frees (the result is not
// line). Without memory for that block, the part that fits in line, still
// ending its line when the message does. *length is the result's length.
os_printf_format(3, 0) inline char *format_message(char *line, size_t *length, const char *format,
                                                   va_list arguments) {
    va_list again;
    va_copy(again, arguments);
    int needed = vsnprintf(line, message_line_size, format, arguments);
    size_t size = needed > 0 ? static_cast<size_t>(needed) : 0;
    char *text = line;
    if (size >= message_line_size) {
        text = static_cast<char *>(malloc(size + 1));
        if (text) {
            vsnprintf(text, size + 1, format, again);
        } else {
            text = line;
            size = message_line_size - 1;
            if (format[0] && format[strlen(format) - 1] == '\n')
                line[size - 1] = '\n';
        }
    }
    va_end(again);
    *length = size;
    return text;
}

// The hexadecimal digits that a control character is shown with: \x1B.
const char message_hex_digits[] = "0123456789ABCDEF";
