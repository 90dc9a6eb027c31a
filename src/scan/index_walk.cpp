// The index walk: the declaration checks, then one pass over the document in
// which scan_directory and scan_file read the tags they know and skip the
// rest, writing a row for each directory and file as it is met.
#include "scan/index_walk.h"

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

// The next tag: the text between the next '<' and the '>' after it, made a
// string by a NUL over the '>'. The cursor moves to the byte after the '>',
// the tag's body; when no '<' is left, the result and the cursor are null.
// A tag that ends in '/' is an empty element (<contents/>, <name />): the '/'
// is cut off and *empty_element set, so that nothing after it is taken for
// its value or content.
static char *next_tag(char **cursor, bool *empty_element) {
    char *open = find_text(*cursor, "<");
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

// The element's value: the text from the cursor (the tag's body) up to the
// next '<', decoded in place. The cursor moves past that '<', in a
// well-formed index onto the '/' of the closing tag, which the next tag step
// passes over as text.
static char *read_value(char **cursor) {
    char *value = *cursor;
    char *end = find_or_die(value, "<");
    *end = '\0'; // <name>value|/name>
    decode_entities(value);
    *cursor = end + 1;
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
static void read_entry_field(tag_kind kind, char **cursor, entry_fields *fields) {
    char *value = read_value(cursor);
    if (kind == tag_readonly) {
        if (match_prefix(value, "true"))
            fields->attributes |= attribute_read_only;
    } else if (kind == tag_creationtime) {
        fields->created = value;
    } else {
        fields->modified = value;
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
    const char *value = read_value(cursor);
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
    if (*cursor == '\0')
        return cursor;
    const char *name = nullptr;
    const char *size = empty_text;
    entry_fields fields = {empty_text, empty_text, 0};
    for (;;) {
        bool empty_element;
        char *tag = next_tag(&cursor, &empty_element);
        if (!tag)
            break;
        tag_kind kind = empty_element ? tag_other : classify_tag(tag);
        if (kind == tag_file_end)
            break;
        switch (kind) {
        case tag_name:
            read_name(&cursor, &name, directory_path);
            break;
        case tag_length:
            size = read_value(&cursor);
            break;
        case tag_readonly:
        case tag_creationtime:
        case tag_modifytime:
            read_entry_field(kind, &cursor, &fields);
            break;
        default:
            // Anything else (extentinfo, symlink, xattrs, their closing tags,
            // and even the tags of entries that follow an unclosed file) is
            // skipped: the next tag step searches on through its content.
            break;
        }
        if (*cursor == '\0')
            break;
    }
    // A file cut off by the end of the text still gets its row.
    if (name) {
        char *path = path_join(directory_path, name);
        write_row(out, path, size, fields.modified, fields.created, fields.attributes);
        path_release(path);
    }
    return cursor;
}

char *scan_directory(os_file *out, char *cursor, const char *parent_path, int depth) {
    if (*parent_path)
        os_print("DIRECTORY %s\n", parent_path);
    const char *name = nullptr; // the last name read, inside the text
    char *own_path = nullptr;   // joined from it once needed
    entry_fields fields = {empty_text, empty_text, attribute_directory};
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
            path_release(own_path);
            return cursor;
        }
        switch (kind) {
        case tag_contents:
            if (name)
                write_row(out, join_own_path(&own_path, parent_path, name), nullptr,
                          fields.modified, fields.created, fields.attributes);
            else
                os_print("Warning: contents with no name in %s\n", parent_path);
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
            if (!cursor)
                os_print("Warning: missing </file> in %s\n", parent_path);
            break;
        case tag_readonly:
        case tag_creationtime:
        case tag_modifytime:
            read_entry_field(kind, &cursor, &fields);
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
    scan_directory(out, declaration_end + 1, empty_text, 0);
}
