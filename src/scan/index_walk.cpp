// The index walk: the declaration checks, then one pass over the document in
// which scan_directory and scan_file read the tags they know and skip the
// rest, writing a row for each directory and file as it is met.
#include "scan/index_walk.h"

#include "driver/exit_code.h"
#include "filelist/file_list.h"
#include "scan/scan_text.h"

#include <cstring>

// What an absent element leaves in its field.
static const char empty_text[] = "";

// The fields that directories and files both take from their elements.
struct entry_fields {
    const char *modified;
    const char *created;
    int attributes;
};

// Set when a file's </file> proved missing: another entry started inside it.
// The walk goes on, and ends with "Unable to find </file>" once every row is
// written.
static bool file_end_missing;

// The next tag: the text between the next '<' and the '>' after it, made a
// string by a NUL over the '>'. The cursor moves to the byte after the '>',
// the tag's body; when no '<' is left, the result and the cursor are null.
// Comments, processing instructions, CDATA sections and declarations are no
// tags: they are passed over whole, and one at the very end of the text is
// like text there. A tag that ends in '/' is an empty element (<contents/>,
// <name />): the '/' is cut off and *empty_element set, so that nothing after
// it is taken for its value or content.
static char *next_tag(char **cursor, bool *empty_element) {
    char *open = find_text(*cursor, "<");
    char *after_markup;
    while (open && (after_markup = skip_markup(open)))
        open = find_text(after_markup, "<");
    if (!open) {
        *cursor = nullptr;
        return nullptr;
    }
    char *tag = open + 1;
    char *close = find_or_die(tag, ">");
    *close = '\0'; // <tag|>
    *cursor = close + 1;
    *empty_element = close > tag && close[-1] == '/';
    if (*empty_element)
        close[-1] = '\0'; // <tag|/>
    return tag;
}

// Puts back the '>' of a tag that next_tag read (not an empty element) and
// returns the position of its '<', so that the next tag step reads it again.
static char *unread_tag(char *tag) {
    tag[strlen(tag)] = '>';
    return tag - 1;
}

// The element's value: the text from the cursor (the tag's body) up to the
// next '<', decoded in place. The cursor moves past that '<', in a
// well-formed index onto the '/' of the closing tag, which the next tag step
// passes over as text.
//
// A '<' that starts no closing tag (a comment, a CDATA section, a raw '<')
// cuts the value short: the warning names the element and the directory path
// the value belongs to, and the scan goes on from that '<', which must stay.
// The value's NUL then takes the byte before it: the value moves one byte
// back, over the NUL of its tag's '>' (the tag text is read by then).
static char *read_value(char **cursor, const char *element, const char *directory_path) {
    char *value = *cursor;
    char *end = find_or_die(value, "<");
    if (end[1] == '/' || end[1] == '\0') {
        *end = '\0'; // <name>value|/name>
        *cursor = end + 1;
    } else {
        os_print("Warning: markup inside <%s> in %s\n", element, directory_path);
        memmove(value - 1, value, static_cast<size_t>(end - value));
        --value;
        end[-1] = '\0'; // <namevalue|<!-- x -->
        *cursor = end;
    }
    decode_entities(value);
    return value;
}

// The tags the walk acts on; every other tag is skipped.
enum tag_kind {
    tag_other,
    tag_name,
    tag_readonly,
    tag_length,
    tag_creationtime,
    tag_modifytime,
    tag_directory,
    tag_contents,
    tag_file,
    tag_file_end,
    tag_directory_end,
};

// Which of the walk's tags this is. Most tags of an index (extents, extended
// attributes, the other times) are none of them, so the first byte picks the
// one or two names worth comparing.
static tag_kind classify_tag(char *tag) {
    switch (tag[0]) {
    case 'n':
        return match_tag(tag, "name") ? tag_name : tag_other;
    case 'r':
        return match_tag(tag, "readonly") ? tag_readonly : tag_other;
    case 'l':
        return match_tag(tag, "length") ? tag_length : tag_other;
    case 'm':
        return match_tag(tag, "modifytime") ? tag_modifytime : tag_other;
    case 'c':
        if (match_tag(tag, "creationtime"))
            return tag_creationtime;
        return match_tag(tag, "contents") ? tag_contents : tag_other;
    case 'd':
        return match_tag(tag, "directory") ? tag_directory : tag_other;
    case 'f':
        return match_tag(tag, "file") ? tag_file : tag_other;
    case '/':
        if (match_tag(tag, "/file"))
            return tag_file_end;
        return match_tag(tag, "/directory") ? tag_directory_end : tag_other;
    default:
        return tag_other;
    }
}

// Takes a readonly, creationtime or modifytime element into fields; the
// scans call it for those three kinds only.
static void read_entry_field(tag_kind kind, char **cursor, entry_fields *fields,
                             const char *directory_path) {
    if (kind == tag_readonly) {
        if (match_prefix(read_value(cursor, "readonly", directory_path), "true"))
            fields->attributes |= attribute_read_only;
    } else if (kind == tag_creationtime) {
        fields->created = read_value(cursor, "creationtime", directory_path);
    } else {
        fields->modified = read_value(cursor, "modifytime", directory_path);
    }
}

// True for a name that would make its path mean something else to a reader
// of the list: a separator inside it (a\b beside the folder a holding b), a
// drive or stream colon, or a step up or along the tree.
static bool is_unsafe_name(const char *name) {
    return strpbrk(name, "\\/:") || !strcmp(name, ".") || !strcmp(name, "..");
}

// Reads a name element's value into *name; false, and *name unchanged, when
// it is empty. An empty name counts as none, as <name/> does: it would give a
// row whose path is its directory's, or empty. An unsafe name is kept, as the
// index has it, with a warning naming the directory it stands in.
static bool read_name(char **cursor, const char **name, const char *directory_path) {
    const char *value = read_value(cursor, "name", directory_path);
    if (!*value)
        return false;
    if (is_unsafe_name(value))
        os_print("Warning: unsafe name %s in %s\n", value, directory_path);
    *name = value;
    return true;
}

// A directory's own path: its parent's until it has a name, then
// parent\name, joined into *own_path the first time a row or an entry needs
// it. A directory may carry many names before its contents; joining each at
// once would copy the parent path for every one of them.
static const char *join_own_path(char **own_path, const char *parent_path, const char *name) {
    if (!name)
        return parent_path;
    if (!*own_path)
        *own_path = path_join(parent_path, name);
    return *own_path;
}

char *scan_file(os_file *out, char *cursor, const char *directory_path) {
    const char *name = nullptr;
    const char *size = empty_text;
    entry_fields fields = {empty_text, empty_text, 0};
    // Ends at </file>, at the start of another entry, or where the text runs out.
    while (*cursor != '\0') {
        bool empty_element;
        char *tag = next_tag(&cursor, &empty_element);
        if (!tag)
            break;
        tag_kind kind = empty_element ? tag_other : classify_tag(tag);
        if (kind == tag_file_end)
            break;
        if (kind == tag_file || kind == tag_directory) {
            // No entry starts inside a file: this one's </file> is missing.
            // The file ends here, and the scan that holds it reads the tag.
            file_end_missing = true;
            cursor = unread_tag(tag);
            break;
        }
        switch (kind) {
        case tag_name:
            read_name(&cursor, &name, directory_path);
            break;
        case tag_length:
            size = read_value(&cursor, "length", directory_path);
            break;
        case tag_readonly:
        case tag_creationtime:
        case tag_modifytime:
            read_entry_field(kind, &cursor, &fields, directory_path);
            break;
        default:
            // Anything else (extentinfo, symlink, xattrs, their closing tags,
            // and the </contents> or </directory> after an unclosed file) is
            // skipped: the next tag step searches on through its content.
            break;
        }
    }
    // A file cut off by the end of the text still gets its row.
    if (name) {
        char *path = path_join(directory_path, name);
        write_row(out, path, size, fields.modified, fields.created, fields.attributes);
        path_release(path);
    } else {
        os_print("Warning: file with no name in %s\n", directory_path);
    }
    return cursor;
}

// What a directory's contents tag gives: its row, or without a name the
// warning that names the directory holding it.
static void write_directory_row(os_file *out, char **own_path, const char *parent_path,
                                const char *name, const entry_fields &fields) {
    if (name)
        write_row(out, join_own_path(own_path, parent_path, name), nullptr, fields.modified,
                  fields.created, fields.attributes);
    else
        os_print("Warning: contents with no name in %s\n", parent_path);
}

char *scan_directory(os_file *out, char *cursor, const char *parent_path, int depth) {
    if (*parent_path)
        os_print("DIRECTORY %s\n", parent_path);
    const char *name = nullptr; // the last name read, inside the text
    char *own_path = nullptr;   // joined from it once needed
    entry_fields fields = {empty_text, empty_text, attribute_directory};
    bool met_contents = false;
    // Read at the document level only: a document of tags must hold a directory.
    bool met_tag = false;
    bool entered_directory = false;
    // Ends when the text runs out, here or inside an entry; </directory> returns.
    while (cursor && *cursor != '\0') {
        bool empty_element;
        char *tag = next_tag(&cursor, &empty_element);
        if (!tag)
            break;
        met_tag = true;
        tag_kind kind = classify_tag(tag);
        // Of the empty elements, only <contents/> counts: an empty directory
        // still gets its row. <name/>, <directory />... hold nothing to read.
        if (empty_element && kind != tag_contents)
            kind = tag_other;
        if (kind == tag_directory_end) {
            // A stray </directory> would put every entry after it under the
            // wrong path: the document level has no directory of its own to close.
            if (depth == 0) {
                os_print("Error: Unexpected </directory>\n");
                os_exit(exit_bad_index);
            }
            // Some writers leave out an empty directory's <contents/>: it
            // still gets its row.
            if (!met_contents)
                write_directory_row(out, &own_path, parent_path, name, fields);
            path_release(own_path);
            return cursor;
        }
        switch (kind) {
        case tag_contents:
            met_contents = true;
            write_directory_row(out, &own_path, parent_path, name, fields);
            break;
        case tag_name:
            // At the document level, names belong to index-level elements such
            // as a placement policy's patterns, never to a path.
            if (depth > 0 && read_name(&cursor, &name, parent_path)) {
                path_release(own_path);
                own_path = nullptr;
            }
            break;
        case tag_directory:
            if (depth + 1 > max_directory_depth) {
                os_print("Error: Directories nested deeper than %d levels\n", max_directory_depth);
                os_exit(exit_bad_index);
            }
            entered_directory = true;
            cursor = scan_directory(out, cursor, join_own_path(&own_path, parent_path, name),
                                    depth + 1);
            break;
        case tag_file:
            cursor = scan_file(out, cursor, join_own_path(&own_path, parent_path, name));
            // The text ended inside the file: report it, and the walk is over.
            // The path is the one this scan was handed, as in its DIRECTORY
            // line: the directory that holds the file's directory (empty for
            // a file in the top directory), not the file's own directory.
            if (!cursor)
                os_print("Warning: missing </file> in %s\n", parent_path);
            break;
        case tag_readonly:
        case tag_creationtime:
        case tag_modifytime:
            read_entry_field(kind, &cursor, &fields, parent_path);
            break;
        default:
            // Anything else (the root element, index-level elements, other
            // times, extended attributes, a directory's length, closing tags)
            // is skipped: the next tag step searches on through its content.
            break;
        }
    }
    path_release(own_path);
    // The text ran out before this directory's </directory>: the index was cut
    // off, and the entries after the cut are missing from the list.
    if (depth > 0)
        die_not_found("</directory>");
    // At the document level that is the end, but tags without a directory
    // are an index cut off inside its header.
    if (met_tag && !entered_directory)
        die_not_found("<directory>");
    // Every entry got its row, but one file's end was missing from the index.
    if (file_end_missing)
        die_not_found("</file>");
    return cursor;
}

void convert_index(os_file *out, char *text) {
    // The header comes first, so a file that fails the checks below still
    // holds it.
    write_header(out);
    char *declaration = expect_prefix(skip_prefix(text, "\xEF\xBB\xBF"), "<?xml");
    char *declaration_end = find_or_die(declaration, ">");
    *declaration_end = '\0'; // <?xml version="1.0" encoding="UTF-8"?|>
    find_or_die(declaration, " encoding=\"UTF-8\"");
    file_end_missing = false;
    scan_directory(out, declaration_end + 1, empty_text, 0);
}
