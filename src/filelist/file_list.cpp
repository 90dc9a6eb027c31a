// The file list writer: the one way anything reaches the list, a write
// request per piece of a row, and the quoting of the fields.
#include "filelist/file_list.h"

#include "platform/messages.h"
#include "scan/allocation.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

void write_out(os_file *out, const char *text) {
    uint32_t size = static_cast<uint32_t>(strlen(text));
    uint32_t written;
    if (!os_write(out, text, size, &written))
        die_system(exit_write_failed, os_last_error(), "Unable to write to out file.");
    if (written < size)
        die(exit_write_short, "Unable to write to out file.");
}

void write_out_format(os_file *out, const char *format, ...) {
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    write_out(out, text);
}

void write_header(os_file *out) {
    write_out(out, "Filename,Size,Date Modified,Date Created,Attributes\r\n");
}

// Writes a field's text as one request. Text that holds one of the bytes in
// special goes out as a copy with each double quote doubled, and between
// double quotes when enclose is set.
static void write_field(os_file *out, const char *text, const char *special, bool enclose) {
    if (!strpbrk(text, special)) {
        write_out(out, text);
        return;
    }
    size_t quotes = 0;
    for (const char *at = text; *at; ++at)
        quotes += *at == '"';
    char *copy = static_cast<char *>(alloc_or_die(strlen(text) + quotes + (enclose ? 3 : 1)));
    char *to = copy;
    if (enclose)
        *to++ = '"';
    for (const char *at = text; *at; ++at) {
        *to++ = *at;
        if (*at == '"')
            *to++ = '"';
    }
    if (enclose)
        *to++ = '"';
    *to = '\0';
    write_out(out, copy);
    free(copy);
}

// The path stands between double quotes of its own, so a double quote inside
// it is doubled, as every CSV reader expects.
static void write_path(os_file *out, const char *path) {
    write_field(out, path, "\"", false);
}

// Sizes and times are written bare, as the index has them. One that holds a
// byte that would end its field or its row is quoted instead: a hostile index
// could otherwise add rows of its own to the list.
static void write_value(os_file *out, const char *value) {
    write_field(out, value, "\",\r\n", true);
}

void write_row(os_file *out, const char *path, const char *size, const char *modified,
               const char *created, int attributes) {
    write_out(out, "\"");
    write_path(out, path);
    write_out(out, "\"");
    write_out(out, ",");
    if (size)
        write_value(out, size);
    write_out(out, ",");
    write_value(out, modified);
    write_out(out, ",");
    write_value(out, created);
    write_out(out, ",");
    write_out_format(out, "%d", attributes);
    write_out(out, "\r\n");
}
