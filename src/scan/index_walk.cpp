// The index walk: the declaration checks, then one pass over the document in
// which scan_directory and scan_file read the tags they know and skip the
// rest, writing a row for each directory and file as it is met.
#include "scan/index_walk.h"

#include "driver/messages.h"
#include "filelist/file_list.h"
#include "scan/scan_text.h"

#include <cinttypes>
#include <cstdint>
#include <cstring>

// What an absent element leaves in its field.
static const char empty_text[] = "";

// The elements the walk acts on; every other element is skipped. The five
// from name to modifytime are values: their text is read.
enum element {
    element_other,
    element_name,
    element_readonly,
    element_length,
    element_creationtime,
    element_modifytime,
    element_directory,
    element_contents,
    element_file,
};

// Their names, in the order above, for the messages.
static const char *const element_names[] = {
    "", "name", "readonly", "length", "creationtime", "modifytime", "directory", "contents", "file",
};

static bool is_value(element kind) {
    return kind >= element_name && kind <= element_modifytime;
}

// A tag as the scans act on it.
struct tag {
    char *text;    // after its '<': the name and the attributes, or '/' and the name
    element kind;
    bool closing;  // </name>
    bool empty;    // <name/>: it holds nothing
    size_t offset; // of its '<' in the index file, for the messages
};

// The state of the walk, which every scan reads on from.
struct walk {
    os_file *out;
    char *text;     // the loaded index: byte offsets count from its start
    char *text_end; // the NUL after the last byte read
    // The first byte not read yet; never null. When the walk ends, the NUL
    // that ended the text.
    char *at;
    // A tag starts at `at`, its '<' under the NUL that ended the value or
    // the tag before it: its text starts at at + 1.
    bool tag_at;
    // The element whose value was read last, while its closing tag has not
    // been met; element_other when none is awaited.
    element value_open;
    // The tag read last. A file scan that meets another entry's start tag
    // leaves it pending, and the next tag step hands it to the directory
    // scan that holds the file instead of reading on.
    tag current;
    bool tag_pending;
    // What the end of the walk reports, once every row is written.
    bool met_tag;
    bool entered_directory;
    bool top_directory_closed;
    bool second_index; // a declaration or a top directory after that
    bool file_end_missing; // another entry started inside a file
    // A tag or declaration whose '>' is missing, or may be another's: a '<'
    // came first, the text ended inside it, an attribute value lost its
    // quote, a declaration broke its grammar or lacks its "?>".
    bool tag_end_unsure;
    element unexpected_end; // the first closing tag where none can stand
};

// Which of the walk's elements a tag's name (after any '/') is. Most tags of
// an index (extents, extended attributes, the other times) are none of them,
// so the first byte picks the one or two names worth comparing.
static element element_of(char *name) {
    switch (name[0]) {
    case 'n':
        return match_tag(name, "name") ? element_name : element_other;
    case 'r':
        return match_tag(name, "readonly") ? element_readonly : element_other;
    case 'l':
        return match_tag(name, "length") ? element_length : element_other;
    case 'm':
        return match_tag(name, "modifytime") ? element_modifytime : element_other;
    case 'c':
        if (match_tag(name, "creationtime"))
            return element_creationtime;
        return match_tag(name, "contents") ? element_contents : element_other;
    case 'd':
        return match_tag(name, "directory") ? element_directory : element_other;
    case 'f':
        return match_tag(name, "file") ? element_file : element_other;
    default:
        return element_other;
    }
}

// True for the markup after a '<' that is an XML declaration, <?xml ...?>,
// which only the start of a document holds.
static bool is_declaration(char *markup) {
    char *after = match_prefix(markup, "?xml");
    return after && (*after == '?' || is_xml_space(*after));
}

// A second index after the first one's top directory: two index files joined
// into one (cat, or a dump of both partitions) would list their entries
// twice, or two generations mixed. Told once; its entries are still listed.
static void report_second_index(walk *w, const char *at) {
    if (w->second_index)
        return;
    warn("second index at byte %" PRIu64, static_cast<uint64_t>(at - w->text));
    w->second_index = true;
}

// Reads the next tag into w->current and moves past it; false when the text
// ends first. Comments, processing instructions, CDATA sections and
// declarations are no tags: they are passed over whole. A tag whose '>' is
// missing (a '<' comes first) ends before that '<', which starts the next
// tag, so that one damaged byte costs no entry; the walk then ends with code
// 9. A tag that the text ends inside is not taken.
static bool next_tag(walk *w) {
    if (w->tag_pending) {
        w->tag_pending = false;
        return true;
    }
    tag *t = &w->current;
    char *open; // the byte after the tag's '<'
    if (w->tag_at) {
        w->tag_at = false;
        open = w->at + 1;
    } else {
        char *found = find_text(w->at, "<");
        if (!found) {
            w->at = strchr(w->at, '\0');
            return false;
        }
        open = found + 1;
    }
    char *after_markup;
    bool malformed = false;
    while ((after_markup = skip_markup(open, &malformed))) {
        if (w->top_directory_closed && is_declaration(open))
            report_second_index(w, open - 1);
        if (malformed) {
            // Where it ends is a guess, as for a tag whose '>' is missing.
            warn("malformed declaration at byte %" PRIu64,
                 static_cast<uint64_t>(open - 1 - w->text));
            w->tag_end_unsure = true;
            malformed = false;
        }
        char *found = find_text(after_markup, "<");
        if (!found) {
            w->at = strchr(after_markup, '\0');
            return false;
        }
        open = found + 1;
    }
    t->offset = static_cast<size_t>(open - 1 - w->text);
    bool unquoted = false;
    char *end = find_tag_end(open, &unquoted);
    if (*end == '>') {
        *end = '\0'; // <tag|>
        w->at = end + 1;
        t->empty = end > open && end[-1] == '/';
        if (t->empty)
            end[-1] = '\0'; // <tag|/>
    } else {
        w->tag_end_unsure = true;
        w->at = end;
        if (*end == '\0')
            return false;
        warn("tag without > at byte %" PRIu64, static_cast<uint64_t>(t->offset));
        *end = '\0'; // <tag|<next>
        w->tag_at = true;
        t->empty = false;
    }
    if (unquoted) {
        // Where the tag ends is a guess: its first '>', which may have stood
        // inside the value.
        warn("attribute value without quotes at byte %" PRIu64, static_cast<uint64_t>(t->offset));
        w->tag_end_unsure = true;
    }
    t->text = open;
    t->closing = *open == '/';
    t->kind = element_of(t->closing ? open + 1 : open);
    // The first start tag is the root. An incremental index lists only what
    // changed since the index before it: its list would look complete.
    if (!w->met_tag && !t->closing && match_tag(open, "ltfsincrementalindex"))
        die(exit_bad_index, "Expected %s got %s", "<ltfsindex>", "<ltfsincrementalindex>");
    w->met_tag = true;
    return true;
}

// The value of the element whose start tag was just read: the text from the
// tag's body up to the next '<', decoded in place, with a NUL over that '<'.
// Null when the text ends first: a value cut short is not taken.
//
// In a well-formed index the element's closing tag follows, and is passed
// over here. Otherwise the tag that the '<' starts is read next, and the
// element's own closing tag is awaited (value_open), to be passed over when
// it comes. A '<' that starts no closing tag (a comment, a CDATA section, a
// raw '<') cuts the value short: with a directory path, a warning names the
// element and the directory the value belongs to.
static char *read_value(walk *w, element kind, const char *directory_path) {
    char *value = w->at;
    w->value_open = kind;
    if (w->tag_at)
        return value; // <name<...: the tag's '>' was missing, its body is empty
    char *end = find_text(value, "<");
    if (!end) {
        w->at = strchr(value, '\0');
        return nullptr;
    }
    *end = '\0'; // <name>value|/name>
    char *closing_end = end[1] == '/' ? match_prefix(end + 2, element_names[kind]) : nullptr;
    if (closing_end && *closing_end == '>') {
        w->at = closing_end + 1; // <name>value</name>|
        w->value_open = element_other;
    } else {
        if (end[1] != '/' && end[1] != '\0' && directory_path)
            warn("markup inside <%s> in %s", element_names[kind], directory_path);
        w->at = end;
        w->tag_at = true;
    }
    // A '&' that starts no reference is damage, or a reference to an entity
    // a DOCTYPE declares, which is not expanded: either way the list shows it
    // as written.
    if (!decode_entities(value) && directory_path)
        warn("unknown reference in <%s> in %s", element_names[kind], directory_path);
    return value;
}

// A closing tag that stands where none can: a start tag lost to damage (the
// value or the entry it began is lost with it) or a closing tag made out of
// one. The walk goes on, and ends with code 9 after the last row.
static void report_unexpected_end(walk *w, const tag &t) {
    warn("unexpected </%s> at byte %" PRIu64, element_names[t.kind],
         static_cast<uint64_t>(t.offset));
    if (w->unexpected_end == element_other)
        w->unexpected_end = t.kind;
}

// The closing tag of a value that the scan reads: the awaited one is passed
// over; any other closes a value that was never read.
static void read_value_end(walk *w, const tag &t) {
    if (t.kind == w->value_open)
        w->value_open = element_other;
    else
        report_unexpected_end(w, t);
}

// A closing tag that ends an entry or a directory's contents. No value is
// open then in a well-formed index: one that is has lost its own closing
// tag's '<', and has taken that tag's text into its value
// (<length>1/length></file> gives the size "1/length>"), so this tag stands
// where XML allows none. It still ends what it ends.
static void read_structure_end(walk *w, const tag &t) {
    if (w->value_open == element_other)
        return;
    w->value_open = element_other;
    report_unexpected_end(w, t);
}

// The fields that directories and files both take from their elements.
struct entry_fields {
    const char *modified;
    const char *created;
    int attributes;
};

// Takes a readonly, creationtime or modifytime element into fields.
static void read_entry_field(walk *w, element kind, entry_fields *fields,
                             const char *directory_path) {
    char *value = read_value(w, kind, directory_path);
    if (!value)
        return;
    if (kind == element_readonly) {
        if (match_prefix(value, "true"))
            fields->attributes |= attribute_read_only;
    } else if (kind == element_creationtime) {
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
// it is empty or cut off by the end of the text. An empty name counts as
// none, as <name/> does: it would give a row whose path is its directory's,
// or empty. An unsafe name is kept, as the index has it, with a warning
// naming the directory it stands in.
static bool read_name(walk *w, const char **name, const char *directory_path) {
    const char *attributes = match_tag(w->current.text, "name");
    size_t offset = w->current.offset;
    char *value = read_value(w, element_name, directory_path);
    if (!value)
        return false;
    // LTFS writes a name that holds a colon or a control character
    // percent-encoded, and says so; without the attribute a '%' is itself.
    if (*attributes && has_attribute(attributes, "percentencoded", "true") &&
        !decode_percent(value))
        warn("bad percent-encoding in name at byte %" PRIu64, static_cast<uint64_t>(offset));
    if (!*value)
        return false;
    if (is_unsafe_name(value))
        warn("unsafe name %s in %s", value, directory_path);
    // The index says it is UTF-8: a name that is not is damaged, or written
    // by software that ignored that. The list keeps its bytes.
    if (!is_utf8(value))
        warn("non-UTF-8 name %s in %s", value, directory_path);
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

// Reads the body of the file element whose start tag was just read, and
// writes its row if it had a name, or warns that it had none. False when the
// text ended inside it. Another entry's start tag ends it too: that tag is
// left pending, for the directory scan to act on.
os_noinline static bool scan_file(walk *w, const char *directory_path) {
    const char *name = nullptr;
    const char *size = empty_text;
    entry_fields fields = {empty_text, empty_text, 0};
    bool ended = w->current.empty; // <file/> holds nothing
    while (!ended && next_tag(w)) {
        const tag &t = w->current;
        if (t.closing) {
            // Others than </file> (</extentinfo>, and the </contents> or
            // </directory> after an unclosed file) are passed over.
            ended = t.kind == element_file;
            if (ended)
                read_structure_end(w, t);
            else if (is_value(t.kind))
                read_value_end(w, t);
            continue;
        }
        if (t.kind == element_file || t.kind == element_directory) {
            // No entry starts inside a file: this one's </file> is missing.
            w->file_end_missing = true;
            w->tag_pending = true;
            ended = true;
            break;
        }
        if (t.empty)
            continue; // <length/>: nothing to read
        switch (t.kind) {
        case element_name:
            read_name(w, &name, directory_path);
            break;
        case element_length: {
            const char *value = read_value(w, element_length, directory_path);
            if (value)
                size = value;
            break;
        }
        case element_readonly:
        case element_creationtime:
        case element_modifytime:
            read_entry_field(w, t.kind, &fields, directory_path);
            break;
        default:
            // Anything else (extentinfo, symlink, xattrs) is skipped: the
            // next tag step searches on through its content.
            break;
        }
    }
    // A file cut off by the end of the text still gets its row, from the
    // values it read whole.
    if (name) {
        char *path = path_join(directory_path, name);
        write_row(w->out, path, size, fields.modified, fields.created, fields.attributes);
        path_release(path);
    } else {
        warn("file with no name in %s", directory_path);
    }
    return ended;
}

// What a directory's contents tag gives: its row, or without a name the
// warning that names the directory holding it.
static void write_directory_row(walk *w, char **own_path, const char *parent_path,
                                const char *name, const entry_fields &fields) {
    if (name)
        write_row(w->out, join_own_path(own_path, parent_path, name), nullptr, fields.modified,
                  fields.created, fields.attributes);
    else
        warn("contents with no name in %s", parent_path);
}

// Reads the body of one directory element (depth 0: the document itself) up
// to its </directory>; <directory/> (has_body false) holds nothing. The
// document level reads to the end of the text. A directory that the text
// ends inside ends the run with code 9: the list would lack the entries that
// the index lost.
static void scan_directory(walk *w, const char *parent_path, int depth, bool has_body) {
    if (*parent_path)
        os_print("DIRECTORY %s\n", parent_path);
    const char *name = nullptr; // the last name read, inside the text
    char *own_path = nullptr;   // joined from it once needed
    entry_fields fields = {empty_text, empty_text, attribute_directory};
    bool met_contents = false;
    bool closed = !has_body;
    while (!closed && next_tag(w)) {
        const tag &t = w->current;
        if (t.closing) {
            switch (t.kind) {
            case element_directory:
                // A stray </directory> would put every entry after it under
                // the wrong path: the document level has none to close.
                if (depth == 0)
                    die(exit_bad_index, "Unexpected </directory>");
                read_structure_end(w, t);
                closed = true;
                break;
            case element_contents:
                // Without its <contents>, the row came at no contents tag: a
                // damaged one would move the row after the entries.
                if (!met_contents)
                    report_unexpected_end(w, t);
                else
                    read_structure_end(w, t);
                break;
            case element_file:
                report_unexpected_end(w, t);
                break;
            case element_length:
                break; // a directory's length is not read
            default:
                if (is_value(t.kind))
                    read_value_end(w, t);
                break;
            }
            continue;
        }
        switch (t.kind) {
        case element_contents:
            if (met_contents) {
                warn("second <contents> in %s", join_own_path(&own_path, parent_path, name));
            } else {
                met_contents = true;
                write_directory_row(w, &own_path, parent_path, name, fields);
            }
            break;
        case element_name:
        case element_readonly:
        case element_creationtime:
        case element_modifytime:
            if (t.empty)
                break; // <name/>: nothing to read
            if (depth == 0 && t.kind == element_name) {
                // Names at the index level, such as a placement policy's
                // patterns, belong to no path.
                read_value(w, element_name, nullptr);
            } else if (met_contents) {
                // The row is written: taking it now would rename the
                // directory under the entries listed so far.
                warn("<%s> after <contents> in %s", element_names[t.kind],
                     join_own_path(&own_path, parent_path, name));
                read_value(w, t.kind, nullptr);
            } else if (t.kind == element_name) {
                if (read_name(w, &name, parent_path)) {
                    path_release(own_path);
                    own_path = nullptr;
                }
            } else {
                read_entry_field(w, t.kind, &fields, parent_path);
            }
            break;
        case element_directory:
            if (depth == 0 && w->top_directory_closed)
                report_second_index(w, w->text + t.offset);
            if (depth + 1 > max_directory_depth)
                die(exit_bad_index, "Directories nested deeper than %d levels",
                    max_directory_depth);
            w->entered_directory = true;
            scan_directory(w, join_own_path(&own_path, parent_path, name), depth + 1, !t.empty);
            break;
        case element_file:
            // The path is the one this scan was handed, as in its DIRECTORY
            // line: the directory that holds the file's directory (empty for
            // a file in the top directory).
            if (!scan_file(w, join_own_path(&own_path, parent_path, name)))
                warn("missing </file> in %s", parent_path);
            break;
        default:
            // Anything else (the root element, index-level elements, other
            // times, extended attributes, a directory's length) is skipped:
            // the next tag step searches on through its content.
            break;
        }
    }
    // Some writers leave out an empty directory's <contents/>: it still gets
    // its row, after its entries'.
    if (closed && !met_contents)
        write_directory_row(w, &own_path, parent_path, name, fields);
    path_release(own_path);
    if (closed && depth == 1)
        w->top_directory_closed = true;
    // The text ran out before this directory's </directory>: the index was
    // cut off, and the entries after the cut are missing from the list.
    if (!closed && depth > 0)
        die_not_found("</directory>");
}

// The text ended at a NUL, but the bytes read go on with something other
// than the NULs that fill a tape block after an index.
static bool index_after_nul(const walk &w) {
    for (const char *at = w.at; at < w.text_end; ++at)
        if (*at)
            return true;
    return false;
}

// The end of the text at the document level: the walk is over. What it met
// on the way that lost nothing, but shows the index damaged, ends the run
// now that every row is written; the first that applies is reported.
static void end_walk(const walk &w) {
    // Tags without a directory: an index cut off inside its header.
    if (!w.entered_directory && (w.met_tag || index_after_nul(w)))
        die_not_found("<directory>");
    if (w.file_end_missing)
        die_not_found("</file>");
    if (w.tag_end_unsure)
        die_not_found(">");
    if (w.unexpected_end != element_other)
        die(exit_bad_index, "Unexpected </%s>", element_names[w.unexpected_end]);
    if (w.second_index)
        die(exit_bad_index, "Unexpected second index");
}

// True when the declaration's encoding is UTF-8, written as XML allows:
// white space before it and around its '=', either quote, any letter case.
static bool declares_utf8(char *declaration) {
    for (char *at = declaration; (at = find_text(at, "encoding")); ++at) {
        if (at == declaration || !is_xml_space(at[-1]))
            continue;
        char *value = at + strlen("encoding");
        value += strspn(value, xml_space);
        if (*value != '=')
            continue;
        ++value;
        value += strspn(value, xml_space);
        char quote = *value;
        if ((quote == '"' || quote == '\'') && match_prefix_any_case(value + 1, "utf-8") &&
            value[6] == quote)
            return true;
    }
    return false;
}

void convert_index(os_file *out, char *text, size_t length) {
    // The header comes first, so a file that fails the checks below still
    // holds it.
    write_header(out);
    char *declaration = expect_prefix(skip_prefix(text, "\xEF\xBB\xBF"), "<?xml");
    char *declaration_end = find_or_die(declaration, ">");
    *declaration_end = '\0'; // <?xml version="1.0" encoding="UTF-8"?|>
    if (!declares_utf8(declaration))
        die_not_found(" encoding=\"UTF-8\"");
    walk w = {};
    w.out = out;
    w.text = text;
    w.text_end = text + length;
    w.at = declaration_end + 1;
    // Its '>' may be a later one, when a damaged byte took the "?>": the text
    // between is lost, or read as the index. Where it ends is a guess, as for
    // a tag whose '>' is missing.
    if (declaration_end[-1] != '?') {
        warn("declaration without ?>");
        w.tag_end_unsure = true;
    }
    scan_directory(&w, empty_text, 0, true);
    end_walk(w);
}
