#include "scan/allocation.h"

#include "platform/messages.h"
#include "platform/platform.h"

#include <cstdlib>
#include <cstring>

// Joined paths may hold at most this many bytes at a time. Real paths are a
// few KiB even 1000 levels deep; without a bound, an index with a huge name
// near the top of a deep tree would copy that name once per level, past any
// memory the machine has.
static const size_t path_budget = size_t(256) << 20;
static size_t path_bytes_live;

char *path_join(const char *parent, const char *name) {
    size_t parent_length = strlen(parent);
    size_t name_length = strlen(name);
    size_t size = parent_length + name_length + 2;
    if (size > path_budget - path_bytes_live)
        die_out_of_memory(size);
    char *path = static_cast<char *>(alloc_or_die(size));
    char *at = path;
    if (parent_length) {
        // NOLINTNEXTLINE(bugprone-not-null-terminated-result): the name's copy below ends it
        memcpy(at, parent, parent_length);
        at += parent_length;
        *at++ = '\\';
    }
    memcpy(at, name, name_length + 1);
    path_bytes_live += static_cast<size_t>(at - path) + name_length + 1;
    return path;
}

void path_release(char *path) {
    if (!path)
        return;
    path_bytes_live -= strlen(path) + 1;
    free(path);
}

void *alloc_or_die(size_t size) {
    void *block = malloc(size);
    if (!block)
        die_out_of_memory(size);
    return block;
}

char *alloc_text_or_die(size_t size) {
    void *text = os_alloc_text(size);
    if (!text)
        die_out_of_memory(size);
    return static_cast<char *>(text);
}
