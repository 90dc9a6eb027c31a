// How a run ends: the exit codes, ostrel's contract with whoever runs it
// (REFERENCE.md lists them). The operating system knows none of this: os_exit hands
// it the number.
#pragma once

// Each code means one thing; REFERENCE.md says which.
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
