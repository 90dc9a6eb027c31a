// The platform layer on POSIX systems. It gives open, read and write the
// behaviour that the Windows backend gets from the Win32 calls, so the rest of
// the program sees one contract.
#include "platform/platform.h"
#include "platform/messages.h"
#include "platform/message_text.h"
#include "platform/utf8.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

struct os_file {
    int fd;
    dev_t device;
    ino_t inode;
    os_file *next_input; // inputs stay listed until closed, for the sharing rule
};

static os_file *open_inputs;

// Standard output is a terminal: messages are shown with their control
// characters escaped. Otherwise their bytes go out unchanged.
static bool posix_terminal;

// Linux moves at most about 2 GiB per read or write call; larger requests are
// carried out in pieces of this size.
static const uint32_t posix_max_chunk = 1u << 30;

// The record of a file, allocated before the file is opened: a run that ends
// for want of memory must not have created or emptied the list first.
static os_file *posix_new_file() {
    os_file *file = static_cast<os_file *>(malloc(sizeof(os_file)));
    if (!file)
        die_out_of_memory(sizeof(os_file));
    file->next_input = nullptr;
    return file;
}

static os_file *posix_file(os_file *file, int fd, const struct stat &info) {
    file->fd = fd;
    file->device = info.st_dev;
    file->inode = info.st_ino;
    return file;
}

// open() retried when a signal interrupts it, and the file's identity.
// -1 on failure, with errno set.
static int posix_open(const char *path, int flags, struct stat *info) {
    int fd;
    do {
        fd = open(path, flags | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0 && fstat(fd, info) != 0) {
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

static bool posix_same_file(const struct stat &info, dev_t device, ino_t inode) {
    return info.st_dev == device && info.st_ino == inode;
}

// Closes fd (-1 when the open itself failed), releases the file's record and
// leaves error in errno for os_last_error().
static os_file *posix_fail(os_file *file, int fd, int error) {
    if (fd >= 0)
        close(fd);
    free(file);
    errno = error;
    return nullptr;
}

void os_start() {
    // Open from the lowest number up: each open takes the closed number.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF)
            open("/dev/null", O_RDWR); // without it, the next open would take fd
    // A write to a pipe whose reader has gone, or past a file-size limit,
    // fails (EPIPE, EFBIG) instead of killing the process: a lost message is
    // ignored, and a write to the list ends the run with its own message.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    posix_terminal = isatty(STDOUT_FILENO);
}

os_char **os_arguments(int argc, char **argv, int *count) {
    *count = argc;
    return argv;
}

os_file *os_open_input(const os_char *path) {
    os_file *file = posix_new_file();
    struct stat info;
    // Non-blocking, so that a FIFO without a writer is refused, not waited for.
    int fd = posix_open(path, O_RDONLY | O_NONBLOCK, &info);
    // A file that another process holds a lease on refuses a non-blocking
    // open; a plain one waits until the holder lets go, as it always did.
    if (fd < 0 && errno == EWOULDBLOCK)
        fd = posix_open(path, O_RDONLY, &info);
    if (fd < 0)
        return posix_fail(file, fd, errno);
    // CreateFileW opens no directory unless asked to.
    if (S_ISDIR(info.st_mode))
        return posix_fail(file, fd, EISDIR);
    // A pipe or a device has no size to read up to: it would look empty and
    // replace the list with a header alone. "Illegal seek" says why.
    if (!S_ISREG(info.st_mode))
        return posix_fail(file, fd, ESPIPE);
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0)
        return posix_fail(file, fd, errno);
    file->next_input = open_inputs;
    open_inputs = file;
    return posix_file(file, fd, info);
}

bool os_file_size(os_file *file, uint64_t *size) {
    struct stat info;
    if (fstat(file->fd, &info) != 0 || info.st_size < 0)
        return false;
    *size = static_cast<uint64_t>(info.st_size);
    return true;
}

bool os_read(os_file *file, void *buffer, uint32_t size, uint32_t *count_read) {
    char *at = static_cast<char *>(buffer);
    uint32_t done = 0;
    while (done < size) {
        uint32_t rest = size - done;
        ssize_t got = read(file->fd, at + done, rest < posix_max_chunk ? rest : posix_max_chunk);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (got == 0)
            break; // end of file
        done += static_cast<uint32_t>(got);
    }
    *count_read = done;
    return true;
}

os_file *os_create_output(const os_char *path) {
    // Not O_TRUNC: the file must not lose a byte before we know it is not one
    // of our open inputs, whatever path spelling led to it.
    os_file *file = posix_new_file();
    struct stat info;
    int fd = posix_open(path, O_WRONLY | O_CREAT, &info);
    if (fd < 0)
        return posix_fail(file, fd, errno);
    for (os_file *input = open_inputs; input; input = input->next_input)
        if (posix_same_file(info, input->device, input->inode))
            return posix_fail(file, fd, EBUSY); // Windows: a sharing violation
    // The messages would write over the list (ostrel in.xml /dev/stdout >
    // log), or into the middle of its rows (ostrel in.xml /dev/stdout | cat):
    // a file or a pipe that the shell opened for us counts as held open. A
    // terminal or the null device takes both, as it always did.
    if (S_ISREG(info.st_mode) || S_ISFIFO(info.st_mode)) {
        struct stat messages;
        if (fstat(STDOUT_FILENO, &messages) == 0 &&
            posix_same_file(info, messages.st_dev, messages.st_ino))
            return posix_fail(file, fd, EBUSY);
    }
    if (S_ISREG(info.st_mode) && ftruncate(fd, 0) != 0)
        return posix_fail(file, fd, errno);
    return posix_file(file, fd, info);
}

// WriteFile on a blocking handle writes everything or fails. write() may stop
// short with nothing wrong (a signal during a write to a pipe or a terminal),
// so the rest is written until it is done or a write fails: then the request
// counts as short if part of it was written, as failed if nothing was.
bool os_write(os_file *file, const void *bytes, uint32_t size, uint32_t *count_written) {
    const char *at = static_cast<const char *>(bytes);
    uint32_t done = 0;
    // do-while: an empty piece is still one (zero-byte) request.
    do {
        uint32_t rest = size - done;
        uint32_t chunk = rest < posix_max_chunk ? rest : posix_max_chunk;
        ssize_t put = write(file->fd, at + done, chunk);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            if (done == 0)
                return false;
            break;
        }
        if (put == 0 && chunk > 0)
            break; // no progress and no error: report what was written
        done += static_cast<uint32_t>(put);
    } while (done < size);
    *count_written = done;
    return true;
}

bool os_close(os_file *file) {
    for (os_file **link = &open_inputs; *link; link = &(*link)->next_input)
        if (*link == file) {
            *link = file->next_input;
            break;
        }
    // Network and FUSE file systems may report a failed write only here.
    bool closed = close(file->fd) == 0;
    int error = errno;
    free(file);
    errno = error;
    return closed;
}

static const size_t posix_huge_page = size_t(2) << 20;

static size_t posix_round_to_huge_page(size_t size) {
    return (size + posix_huge_page - 1) & ~(posix_huge_page - 1);
}

void *os_alloc_text(size_t size) {
    // Small inputs stay on the heap, where the sanitizers watch every byte.
    if (size < posix_huge_page)
        return malloc(size);
    size_t length = posix_round_to_huge_page(size);
    // Map one huge page more than needed and cut the block out on a huge-page
    // boundary, so that all of it can be backed by huge pages.
    size_t mapped = length + posix_huge_page;
    // cppcheck-suppress invalidFunctionArg ; an anonymous mapping takes fd -1, as POSIX asks
    void *mapping = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED)
        return nullptr;
    char *start = static_cast<char *>(mapping);
    size_t address = reinterpret_cast<size_t>(start);
    char *text = start + (posix_round_to_huge_page(address) - address);
    if (text > start)
        munmap(start, static_cast<size_t>(text - start));
    if (start + mapped > text + length)
        munmap(text + length, static_cast<size_t>(start + mapped - (text + length)));
#ifdef MADV_HUGEPAGE // Linux only; elsewhere the system picks the pages
    madvise(text, length, MADV_HUGEPAGE); // only advice: without it, 4 KiB pages
#endif
    return text;
}

void os_free_text(void *text, size_t size) {
    if (size < posix_huge_page)
        free(text);
    else
        munmap(text, posix_round_to_huge_page(size));
}

unsigned os_last_error() {
    return static_cast<unsigned>(errno);
}

// Shows text on the terminal so that a name from the index cannot drive it
// (move the cursor, set the title, clear the screen): the bytes 0x01-0x1F and
// 0x7F, the characters U+0080-U+009F, and each byte that is not part of valid
// UTF-8 are shown as \x and two hex digits. Everything else goes out as it is.
static void posix_terminal_show(const char *text, size_t length) {
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(text);
    size_t shown = 0; // bytes before this are out
    for (size_t at = 0; at < length;) {
        size_t sequence = utf8_sequence_length(text + at, length - at);
        unsigned code = bytes[at]; // the character to escape, if it is one
        bool control = sequence == 0 || code < 0x20 || code == 0x7F;
        if (sequence == 2 && code == 0xC2 && bytes[at + 1] <= 0x9F) {
            control = true;
            code = bytes[at + 1];
        }
        if (!control) {
            at += sequence;
            continue;
        }
        fwrite(text + shown, 1, at - shown, stdout);
        const char escape[] = {'\\', 'x', message_hex_digits[code >> 4],
                               message_hex_digits[code & 15]};
        fwrite(escape, 1, sizeof escape, stdout);
        at += sequence ? sequence : 1;
        shown = at;
    }
    fwrite(text + shown, 1, length - shown, stdout);
}

static void posix_terminal_line_end() {
    fputc('\n', stdout);
}

void os_vprint(const char *format, va_list arguments) {
    if (posix_terminal)
        show_message(posix_terminal_show, posix_terminal_line_end, format, arguments);
    else
        vprintf(format, arguments);
}

void os_print(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    os_vprint(format, arguments);
    va_end(arguments);
}

void os_print_path(const os_char *path) {
    if (posix_terminal)
        posix_terminal_show(path, strlen(path));
    else
        fputs(path, stdout);
}

void os_exit(int status) {
    fflush(stdout);
    _exit(status); // like ExitProcess: no destructors, no leak report, files stay as they are
}
