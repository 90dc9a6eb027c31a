// Everything ostrel asks of the operating system. Exactly one backend is linked:
// platform_win32.cpp (the real Win32 calls) or platform_posix.cpp (the same
// contract on top of POSIX); both show terminal messages through
// message_text.h. No other source file knows which backend it is.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#ifdef _WIN32
typedef wchar_t os_char; // paths stay UTF-16 from the command line to CreateFileW
#else
typedef char os_char; // paths are the argument bytes, unchanged
#endif

// Lets the compiler check a printf-like function's arguments against its
// format: the format is parameter number format_index (from 1), the arguments
// start at first_argument.
#if defined(__GNUC__)
#define os_printf_format(format_index, first_argument) \
    __attribute__((format(printf, format_index, first_argument)))
#else
#define os_printf_format(format_index, first_argument)
#endif

// Keeps a function's frame out of its caller's: a function called from a
// recursive one would otherwise add its locals to every level.
#if defined(__GNUC__)
#define os_noinline __attribute__((noinline))
#elif defined(_MSC_VER)
#define os_noinline __declspec(noinline)
#else
#define os_noinline
#endif

// An open file: a HANDLE or a file descriptor, hidden behind a pointer.
typedef struct os_file os_file;

// Readies the process before anything is printed or opened. Standard
// descriptors that a launcher left closed are opened on the null device, so
// that no file of ours takes their number; a write that the system refuses
// (a reader that stopped reading, a file-size limit) fails like any other
// instead of ending the process.
void os_start();

// The program's arguments, its own name first. On Windows they come from the
// UTF-16 command line and argc/argv are ignored; a failed split ends the run
// with exit_usage. The array lives until the process ends.
os_char **os_arguments(int argc, char **argv, int *count);

// Opens an existing file for reading, sharing it for reading, writing and
// deletion. Only a file on disk is taken, since its size must be the number
// of bytes it gives: a pipe, a FIFO, a device or a socket is refused, and the
// open never waits for a writer. Null on failure; os_last_error() says why.
os_file *os_open_input(const os_char *path);

// The file's size in bytes, in *size; false when the system cannot tell it.
bool os_file_size(os_file *file, uint64_t *size);

// Reads size bytes into buffer as one request: one call of os_read, which
// Windows makes as one ReadFile. The POSIX backend calls read() as often as
// it takes (pieces of at most 1 GiB, a call again after a signal). False when
// the request failed; otherwise *count_read is the number read, less than
// size at end of file.
bool os_read(os_file *file, void *buffer, uint32_t size, uint32_t *count_read);

// Creates the file or replaces an existing one, for writing, without sharing:
// a path that names a file this process holds open, or the file that
// standard output writes to, fails and leaves that file untouched. Null on
// failure; os_last_error() says why.
os_file *os_create_output(const os_char *path);

// Writes size bytes as one request: one call of os_write, as the file list
// counts them, which Windows makes as one WriteFile. The POSIX backend calls
// write() until the bytes are out or a call fails (pieces of at most 1 GiB,
// the rest after a write that a signal cut short). False when the request
// failed and wrote nothing; otherwise *count_written is the number written,
// less than size when the file took no more.
bool os_write(os_file *file, const void *bytes, uint32_t size, uint32_t *count_written);

// False when the system reports a failure; for an output file that can be
// the first sign of a write that did not reach the disk.
bool os_close(os_file *file);

// Memory for the loaded index. A large block may come straight from the
// system, aligned and backed by huge pages where it has them: page faults on
// a fresh gigabyte cost more than scanning it. Null when none is to be had.
void *os_alloc_text(size_t size);
void os_free_text(void *text, size_t size);

// The system's code for the last failed call, as printed by "Error %u: ".
unsigned os_last_error();

// Prints a message to standard output, formatted as by printf; its text and
// the strings it takes are UTF-8. On a terminal or a Windows console, a name
// must not drive the screen: the control characters of the message (C0, DEL
// and C1; all but a line feed that ends it) are shown as \xHH, and on a
// POSIX terminal so is each byte that is not UTF-8. A Windows console shows
// the characters the text stands for, whatever its code page, and U+FFFD for
// what is not UTF-8. A file or a pipe gets the bytes unchanged. A failed
// print is ignored: the messages are a side channel, and the list is the job.
void os_print(const char *format, ...) os_printf_format(1, 2);

// As os_print, with the arguments in a va_list.
void os_vprint(const char *format, va_list arguments) os_printf_format(1, 0);

// Prints a path from the command line to standard output in the same way,
// every control character escaped on a terminal.
void os_print_path(const os_char *path);

// Flushes standard output and ends the process at once with this exit
// status: nothing is unwound, no file is closed or removed. What each status
// means is the program's own business (driver/exit_code.h), not the system's.
[[noreturn]] void os_exit(int status);
