// The one place that writes a message's prefix and its line feed.
#include "platform/messages.h"

#include <cinttypes>
#include <cstdint>

// The prefix, the message and its line feed. The prefix is printed by a call
// of its own, so that the message's format stays the literal its caller
// wrote, which the compiler checks against its arguments.
os_printf_format(2, 0) static void print_line(const char *prefix, const char *format,
                                              va_list arguments) {
    if (*prefix)
        os_print("%s", prefix);
    os_vprint(format, arguments);
    os_print("\n");
}

// "Error: " or, with a system code, "Error <code>: ", then the message.
os_printf_format(2, 0) static void print_error(const unsigned *error, const char *format,
                                               va_list arguments) {
    if (error)
        os_print("Error %u: ", *error);
    print_line(error ? "" : "Error: ", format, arguments);
}

void info(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    print_line("", format, arguments);
    va_end(arguments);
}

void warn(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    print_line("Warning: ", format, arguments);
    va_end(arguments);
}

void report_error(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    print_error(nullptr, format, arguments);
    va_end(arguments);
}

void report_system_error(unsigned error, const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    print_error(&error, format, arguments);
    va_end(arguments);
}

void report_path_error(unsigned error, const char *what, const os_char *path) {
    os_print("Error %u: %s ", error, what);
    os_print_path(path);
    os_print("\n");
}

void die(exit_code code, const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    print_error(nullptr, format, arguments);
    va_end(arguments);
    os_exit(code);
}

void die_system(exit_code code, unsigned error, const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    print_error(&error, format, arguments);
    va_end(arguments);
    os_exit(code);
}

void die_out_of_memory(size_t size) {
    die(exit_out_of_memory, "Unable to alloc %" PRId64, static_cast<int64_t>(size));
}
