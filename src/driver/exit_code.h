// How a run ends: the exit codes, ostrel's contract with whoever runs it (the
// README lists them), and the end for want of memory, which every layer shares.
// The operating system knows none of this: os_exit hands it the number.
#pragma once

#include "platform/platform.h"

#include <cinttypes>
#include <cstddef>
#include <cstdint>

// Each code means one thing; see the README for the table.
enum exit_code {
    exit_success = 0,
    exit_usage = 1,
    exit_cannot_open_input = 2,
    exit_cannot_create_output = 3,
    exit_write_failed = 4,
    exit_write_short = 5,
    exit_input_too_large = 6,
    exit_read_failed = 7,
    exit_read_short = 8,
    exit_bad_index = 9,
    exit_out_of_memory = 10,
};

// Ends the run for want of memory: "Error: Unable to alloc <size>" and exit
// code 10. Every allocation of ostrel's own that fails ends here, whichever
// layer made it, the backends' included (the C library's own are its business).
[[noreturn]] inline void os_exit_out_of_memory(size_t size) {
    os_print("Error: Unable to alloc %" PRId64 "\n", static_cast<int64_t>(size));
    os_exit(exit_out_of_memory);
}
