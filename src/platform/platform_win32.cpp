// The platform layer on Windows: the Win32 calls that the contract in
// platform.h describes, and what standard output shows: messages and paths
// converted for a file or a pipe, converted and escaped for a console.
#include "platform/platform.h"
#include "platform/messages.h"
#include "platform/message_text.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <fcntl.h>
#include <io.h>

// An os_file pointer is the HANDLE itself; the struct is never defined.
static HANDLE win32_handle(os_file *file) {
    return static_cast<HANDLE>(file);
}

static os_file *win32_file(HANDLE handle) {
    return handle == INVALID_HANDLE_VALUE ? nullptr : static_cast<os_file *>(handle);
}

// Standard output is a console: messages are shown through WriteConsoleW.
// Otherwise (a file, a pipe) they go out as UTF-8 bytes through the CRT.
static HANDLE win32_console;

void os_start() {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode;
    if (GetConsoleMode(out, &mode))
        win32_console = out;
    // Binary mode, so every message ends in LF alone, as on every other system.
    _setmode(_fileno(stdout), _O_BINARY);
}

os_char **os_arguments(int, char **, int *count) {
    // The narrow argv of the CRT has already lost what the ANSI code page
    // cannot hold; the UTF-16 command line has every path as typed.
    os_char **arguments = CommandLineToArgvW(GetCommandLineW(), count);
    if (!arguments) {
        die_system(exit_usage, static_cast<unsigned>(GetLastError()),
                   "Unable to split the command line.");
    }
    return arguments;
}

os_file *os_open_input(const os_char *path) {
    HANDLE handle = CreateFileW(path, GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    // A pipe or a device has no size to read up to: it would look empty and
    // replace the list with a header alone.
    if (handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    return win32_file(handle);
}

bool os_file_size(os_file *file, uint64_t *size) {
    LARGE_INTEGER bytes;
    if (!GetFileSizeEx(win32_handle(file), &bytes))
        return false;
    *size = static_cast<uint64_t>(bytes.QuadPart);
    return true;
}

bool os_read(os_file *file, void *buffer, uint32_t size, uint32_t *count_read) {
    DWORD done = 0;
    if (!ReadFile(win32_handle(file), buffer, size, &done, nullptr))
        return false;
    *count_read = done;
    return true;
}

os_file *os_create_output(const os_char *path) {
    // No sharing: the system itself refuses a file that is open as our input.
    return win32_file(CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool os_write(os_file *file, const void *bytes, uint32_t size, uint32_t *count_written) {
    DWORD done = 0;
    if (!WriteFile(win32_handle(file), bytes, size, &done, nullptr))
        return false;
    *count_written = done;
    return true;
}

bool os_close(os_file *file) {
    return CloseHandle(win32_handle(file)) != 0;
}

// Large pages need a privilege that a console tool does not hold: the heap.
void *os_alloc_text(size_t size) {
    return malloc(size);
}

void os_free_text(void *text, size_t) {
    free(text);
}

unsigned os_last_error() {
    return static_cast<unsigned>(GetLastError());
}

// WriteConsoleW takes a limited buffer on older systems: text goes to the
// console in pieces of at most this many UTF-16 units.
static const size_t win32_console_piece = 4096;

// Shows UTF-16 text on the console so that a name from the index cannot drive
// it (move the cursor, set the title, clear the screen): the units 0x01-0x1F,
// 0x7F and 0x80-0x9F are shown as \x and two hex digits. A surrogate pair
// stays in one piece.
static void win32_console_show(const wchar_t *text, size_t length) {
    wchar_t piece[win32_console_piece];
    size_t used = 0;
    DWORD written;
    for (size_t at = 0; at < length; ++at) {
        wchar_t unit = text[at];
        // Room for an escape, or for both halves of a pair: the second half
        // goes into the piece of the first. A lone low surrogate (Windows
        // allows them in names) is a unit like any other.
        bool ends_pair = IS_LOW_SURROGATE(unit) && used > 0 && IS_HIGH_SURROGATE(piece[used - 1]);
        if (!ends_pair && used > win32_console_piece - 4) {
            WriteConsoleW(win32_console, piece, static_cast<DWORD>(used), &written, nullptr);
            used = 0;
        }
        if (unit < 0x20 || (unit >= 0x7F && unit <= 0x9F)) {
            piece[used++] = L'\\';
            piece[used++] = L'x';
            piece[used++] = static_cast<wchar_t>(message_hex_digits[unit >> 4]);
            piece[used++] = static_cast<wchar_t>(message_hex_digits[unit & 15]);
        } else {
            piece[used++] = unit;
        }
    }
    if (used > 0)
        WriteConsoleW(win32_console, piece, static_cast<DWORD>(used), &written, nullptr);
}

// Shows UTF-8 text on the console. A byte sequence that is not UTF-8 shows as
// U+FFFD. Pieces end before a character's first byte, so that no character
// is split between two conversions.
static void win32_console_show_utf8(const char *text, size_t length) {
    wchar_t wide[win32_console_piece];
    while (length > 0) {
        size_t piece = length < win32_console_piece ? length : win32_console_piece;
        if (piece < length) {
            // A character has at most three bytes after its first.
            size_t start = piece;
            while (start > piece - 3 && (text[start] & 0xC0) == 0x80)
                --start;
            if ((text[start] & 0xC0) != 0x80)
                piece = start;
        }
        int units = MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(piece), wide,
                                        static_cast<int>(win32_console_piece));
        win32_console_show(wide, static_cast<size_t>(units));
        text += piece;
        length -= piece;
    }
}

static void win32_console_line_end() {
    DWORD written;
    WriteConsoleW(win32_console, L"\n", 1, &written, nullptr);
}

void os_vprint(const char *format, va_list arguments) {
    if (win32_console)
        show_message(win32_console_show_utf8, win32_console_line_end, format, arguments);
    else
        vprintf(format, arguments);
}

void os_print(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    os_vprint(format, arguments);
    va_end(arguments);
}

// An argument is shorter than the 32767 units of a command line, and UTF-8
// takes at most 3 bytes for a UTF-16 unit.
static char win32_path_bytes[32768 * 3];

void os_print_path(const os_char *path) {
    size_t length = wcslen(path);
    if (length == 0)
        return;
    if (win32_console) {
        win32_console_show(path, length);
        return;
    }
    // By hand, not through printf's "%S": the CRT's conversion stops at the
    // first character the code page lacks, and the rest of the path is lost.
    // Without WC_ERR_INVALID_CHARS an unpaired surrogate becomes U+FFFD.
    int bytes = WideCharToMultiByte(CP_UTF8, 0, path, static_cast<int>(length), win32_path_bytes,
                                    sizeof win32_path_bytes, nullptr, nullptr);
    fwrite(win32_path_bytes, 1, static_cast<size_t>(bytes), stdout);
}

void os_exit(int status) {
    fflush(stdout);
    ExitProcess(static_cast<UINT>(status));
}
