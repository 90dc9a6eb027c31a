// The index walk: turns the loaded text of an LTFS index into the rows of the
// file list in one pass from left to right.
//
// The walk writes into the text as it reads it: a NUL over the '>' that ends
// each tag and over the '<' that ends each value, and decoded values over
// their encoded form. Tag and value pointers stay valid as long as the text.
#pragma once

#include "platform/platform.h"

#include <cstddef>

// Directories nest at most this deep (the top directory is level 1). Deeper
// nesting ends the run with exit code 9 before the stack or the paths grow.
const int max_directory_depth = 1000;

// Writes the header, checks the XML declaration and walks the document.
// text holds the length bytes read from the index and a NUL after them; a
// NUL among them ends the text early. May end the run with exit codes 4, 5,
// 9 or 10: code 9 keeps every row written before the damage was found, and
// for damage that loses nothing (a tag without its '>', a stray closing tag,
// a missing </file>) it comes after the last row.
void convert_index(os_file *out, char *text, size_t length);
