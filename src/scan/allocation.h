// The memory that ostrel allocates itself: the loaded index, joined paths
// (held to a budget), and the few blocks of its own a row or a message needs.
// Every allocation here either succeeds or ends the run with exit code 10.
#pragma once

#include <cstddef>

// A new heap string "parent\name", or just "name" when parent is empty, which
// the caller releases with path_release. Ends the run with exit code 10 when
// memory runs out or when the paths alive at once would pass 256 MiB.
char *path_join(const char *parent, const char *name);

// Releases a path from path_join; null is allowed.
void path_release(char *path);

// size bytes from the heap, released with free(); ends the run with exit
// code 10 when the heap cannot give them.
void *alloc_or_die(size_t size);

// As alloc_or_die, for the loaded index: released with os_free_text.
char *alloc_text_or_die(size_t size);
