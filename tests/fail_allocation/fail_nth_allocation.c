/* Preloaded into the dynamically linked native ostrel (LD_PRELOAD) by
 * fail_each_allocation.sh: makes ostrel's own n-th call of malloc fail, as a
 * system out of memory would, and leaves every other call alone.
 *
 *   FAIL_ALLOCATION_NUMBER  n: the call to fail, counting from 1 (unset or 0:
 *                           none fails)
 *   FAIL_ALLOCATION_REPORT  a file that the failed call writes the size it
 *                           asked for into, in decimal; it is not made when
 *                           the program makes fewer than n calls
 *
 * A call is ostrel's own when it returns into the program itself, not into a
 * library: the C library allocates for its own ends too (stdio's buffers),
 * and whether those fail is not ostrel's to handle. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

/* glibc's own malloc, which every call that is not failed goes on to. */
void *__libc_malloc(size_t size);

static uintptr_t program_start, program_end; /* the program's loaded segments */
static long fail_at;
static long calls;

/* The first object that the dynamic linker lists is the program itself. */
static int note_program(struct dl_phdr_info *info, size_t size, void *data) {
    (void)size;
    (void)data;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) *segment = &info->dlpi_phdr[i];
        if (segment->p_type != PT_LOAD)
            continue;
        uintptr_t start = info->dlpi_addr + segment->p_vaddr;
        uintptr_t end = start + segment->p_memsz;
        if (program_start == 0 || start < program_start)
            program_start = start;
        if (end > program_end)
            program_end = end;
    }
    return 1; /* the program alone */
}

__attribute__((constructor)) static void start(void) {
    const char *number = getenv("FAIL_ALLOCATION_NUMBER");
    fail_at = number ? atol(number) : 0;
    dl_iterate_phdr(note_program, NULL);
}

/* Writes the size asked for into the report file, without allocating. */
static void report(size_t size) {
    const char *path = getenv("FAIL_ALLOCATION_REPORT");
    if (!path)
        return;
    char digits[32];
    size_t at = sizeof digits;
    digits[--at] = '\n';
    do {
        digits[--at] = (char)('0' + size % 10);
        size /= 10;
    } while (size > 0);
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return;
    ssize_t written = write(fd, digits + at, sizeof digits - at);
    (void)written;
    close(fd);
}

void *malloc(size_t size) {
    uintptr_t caller = (uintptr_t)__builtin_return_address(0);
    if (fail_at > 0 && caller >= program_start && caller < program_end && ++calls == fail_at) {
        report(size);
        errno = ENOMEM;
        return NULL;
    }
    return __libc_malloc(size);
}
