// ostrel: converts an LTFS index into an OXL file list.
//   ostrel.exe <in.xml> <out.oxl>
// Loads the whole index, creates the list and hands both to the index walk.
// The exit code tells the outcome; every message goes to standard output.
#include "platform/messages.h"
#include "platform/platform.h"
#include "scan/allocation.h"
#include "scan/index_walk.h"

int main(int argc, char **argv) {
    os_start();
    info("ostrel %s", OSTREL_VERSION);

    int count;
    os_char **arguments = os_arguments(argc, argv, &count);
    if (count != 3) {
        info("Usage:");
        info("ostrel.exe <in.xml> <out.oxl>");
        return exit_usage;
    }
    const os_char *in_path = arguments[1];
    const os_char *out_path = arguments[2];

    os_file *in = os_open_input(in_path);
    if (!in) {
        report_path_error(os_last_error(), "Unable to open", in_path);
        return exit_cannot_open_input;
    }

    // The input is read with one request of at most 0xFFFFFFFF bytes into a
    // buffer one byte larger: 0xFFFFFFFF bytes or more cannot be loaded, and
    // neither can a file whose size the system cannot tell.
    uint64_t file_size;
    if (!os_file_size(in, &file_size) || file_size >= 0xFFFFFFFFu) {
        report_error("in file too large");
        os_close(in);
        return exit_input_too_large;
    }
    uint32_t size = static_cast<uint32_t>(file_size);

    // One byte more for the NUL that ends the text for every scan.
    size_t text_size = static_cast<size_t>(size) + 1;
    char *text = alloc_text_or_die(text_size);
    uint32_t count_read;
    if (!os_read(in, text, size, &count_read)) {
        report_system_error(os_last_error(), "Unable to read in file.");
        os_free_text(text, text_size);
        os_close(in);
        return exit_read_failed;
    }
    if (count_read < size) {
        report_error("Unable to read in file.");
        os_free_text(text, text_size);
        os_close(in);
        return exit_read_short;
    }
    text[count_read] = '\0';

    // Created only now, so a run that could not read its input leaves an
    // existing list untouched.
    os_file *out = os_create_output(out_path);
    if (!out) {
        report_path_error(os_last_error(), "Unable to create", out_path);
        os_free_text(text, text_size);
        os_close(in);
        return exit_cannot_create_output;
    }

    convert_index(out, text, count_read);

    // Some file systems report a failed write only when the file is closed:
    // the list is complete only if that succeeds too.
    exit_code result = exit_success;
    if (!os_close(out)) {
        report_system_error(os_last_error(), "Unable to write to out file.");
        result = exit_write_failed;
    }
    os_free_text(text, text_size);
    os_close(in);
    return result;
}
