// Every warning and error that ostrel prints goes through these functions:
// the prefixes ("Warning: ", "Error: ", "Error <code>: ") and the line feed
// that ends each message are written here and nowhere else. A message's text
// is the literal format handed in; tests/check_messages.py gathers them from
// the calls and holds REFERENCE.md, the manual page and every other document
// to that list.
#pragma once

#include "platform/exit_code.h"
#include "platform/platform.h"

#include <cstddef>

// A line that tells what the run does: the banner, the usage, the directory
// entered. No prefix.
void info(const char *format, ...) os_printf_format(1, 2);

// "Warning: <message>". Warnings leave the run and its exit code as they are.
void warn(const char *format, ...) os_printf_format(1, 2);

// "Error: <message>", for a failure whose caller returns its exit code.
void report_error(const char *format, ...) os_printf_format(1, 2);

// "Error <system code>: <message>", the code as os_last_error() gives it.
void report_system_error(unsigned error, const char *format, ...) os_printf_format(2, 3);

// "Error <system code>: <what> <path>", for a file the command line named.
void report_path_error(unsigned error, const char *what, const os_char *path);

// As report_error and report_system_error, then the run ends at once with
// code: nothing is unwound, and every message before this one is out.
[[noreturn]] void die(exit_code code, const char *format, ...) os_printf_format(2, 3);
[[noreturn]] void die_system(exit_code code, unsigned error, const char *format, ...)
    os_printf_format(3, 4);

// "Error: Unable to alloc <size>" and exit code 10. Every allocation of
// ostrel's own that fails ends here, whichever layer made it, the backends'
// included (the C library's own are its business).
[[noreturn]] void die_out_of_memory(size_t size);
