// The index walk: the declaration checks, then one pass over the document in
// which scan_directory and scan_file read the tags they know and skip the
// rest, writing a row for each directory and file as it is met.
#include "scan/index_walk.h"

#include "filelist/file_list.h"
#include "platform/messages.h"
#include "platform/utf8.h"
#include "scan/allocation.h"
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
    element_count
};

// Their names, in the order above, for the messages.
static const char *const element_names[] = {
    "", "name", "readonly", "length", "creationtime", "modifytime", "directory", "contents", "file",
};
static_assert(sizeof element_names / sizeof *element_names == element_count,
              "a name for each element");

static bool is_value(element kind) {
    return kind >= element_name && kind <= element_modifytime;
}

// Elements nest at most this deep, the root included: each directory level
// takes two (directory, contents), and a file's own elements a few more.
const int max_element_depth = 2 * max_directory_depth + 16;

// A closing tag closes at most this many open elements at once: the ones
// inside it that lost their own closing tags. One that would close more is
// taken for a stray, so that a run of stray closing tags costs no more than
// this much each, however deep the nesting.
const int max_elements_closed = 64;

// A tag as the scans act on it.
struct tag {
    char *text;    // after its '<': the name and the attributes, or '/' and the name
    element kind;
    bool closing;  // </name>
    bool empty;    // <name/>: it holds nothing
    size_t offset; // of its '<' in the index file, for the messages
};

// An element whose start tag was read and whose closing tag has not come.
struct open_element {
    const char *name; // its start tag's text, in the index
    element kind;
};

// Where the walk stands in the text, which every scan reads on from. What
// ties its fields together:
// - at is never null: it is the first byte not read yet, and when the walk
//   ends, the NUL that ended the text.
// - With tag_at, the next tag's text starts at at + 1: its '<' lies under
//   the NUL at `at`, written there to end the value (or the tag without its
//   '>') before it. Without tag_at, a NUL at `at` is the end of the text.
// - current is the tag read last. With tag_pending, it is a start tag that
//   a file scan met and left for the directory scan that holds the file: the
//   next tag step hands it over again instead of reading on, and `at` (with
//   tag_at) stands after it as it did.
// - open holds, innermost last, the depth elements whose start tag has been
//   read and whose closing tag has not (current among them, when it is a
//   start tag that is not empty and was not closed at once).
struct walk_cursor {
    char *at;
    bool tag_at;
    tag current;
    bool tag_pending;
    open_element open[max_element_depth];
    int depth;
    bool met_tag;              // the root has been read: no other tag is the root
    bool top_directory_closed; // what comes after it is a second index
};

// What the end of the walk reports, once every row is written: damage that
// lost no row but shows the index is not what it was written as.
struct walk_verdict {
    bool entered_directory;
    bool file_end_missing; // another entry started inside a file
    // A tag or declaration whose '>' is missing, or may be another's: a '<'
    // came first, the text ended inside it, an attribute value lost its
    // quote, a tag or declaration broke its grammar or lacks its "?>".
    bool tag_end_unsure;
    bool tag_start_missing; // text between the tags of an entry
    // The first tag that broke the nesting: a closing tag that closes no
    // open element (stray), or a start tag whose closing tag never came
    // before its parent's.
    const char *unbalanced; // its name, in the index
    bool unbalanced_stray;
    element second_value; // the first value given twice in one entry
    bool second_index;    // a declaration or a top directory after the first's
    bool text_after_nul;  // bytes other than NUL after the NUL that ended the text
};

// The walk: the output, the text and where the walk stands in it, and what
// its end will report.
struct walk {
    os_file *out;
    char *text;     // the loaded index: byte offsets count from its start
    char *text_end; // the NUL after the last byte read
    walk_cursor cursor;
    walk_verdict verdict;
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

// The end of a name in a tag: its NUL, white space or a '/' (and any other
// byte up to a space, none of which a name holds).
static bool is_name_end(char c) {
    return static_cast<unsigned char>(c) <= ' ' || c == '/';
}

// The length of the element name that starts a tag's text.
static int name_length(const char *name) {
    const char *end = name;
    while (!is_name_end(*end))
        ++end;
    return static_cast<int>(end - name);
}

static uint64_t offset_of(const walk *w, const char *at) {
    return static_cast<uint64_t>(at - w->text);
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
    if (w->verdict.second_index)
        return;
    warn("second index at byte %" PRIu64, offset_of(w, at));
    w->verdict.second_index = true;
}

// Damage to the nesting: its start tag or its closing tag was lost or
// damaged, so what it held may be missing from the list, or listed under
// another entry. The walk goes on, and ends with code 9 after the last row.
static void report_unbalanced(walk *w, const char *name, bool stray) {
    if (stray)
        warn("unexpected </%.*s> at byte %" PRIu64, name_length(name), name,
             offset_of(w, name - 2));
    else
        warn("unclosed <%.*s> at byte %" PRIu64, name_length(name), name, offset_of(w, name - 1));
    if (!w->verdict.unbalanced) {
        w->verdict.unbalanced = name;
        w->verdict.unbalanced_stray = stray;
    }
}

// A start tag opens its element, until its closing tag comes.
static void open_element_or_die(walk *w, const tag &t) {
    if (w->cursor.depth == max_element_depth)
        die(exit_bad_index, "Elements nested deeper than %d levels", max_element_depth);
    w->cursor.open[w->cursor.depth++] = {t.text, t.kind};
}

// True when the open element is the one that the closing tag's name (after
// its '/') names. The elements the walk knows compare by kind.
static bool closes(const open_element &open, element kind, const char *name) {
    if (open.kind != kind)
        return false;
    if (kind != element_other)
        return true;
    const char *opened = open.name;
    while (*opened == *name && !is_name_end(*name)) {
        ++opened;
        ++name;
    }
    return is_name_end(*opened) && is_name_end(*name);
}

// A closing tag closes the innermost open element of its name; those inside
// that element never closed. One that closes none stands where none can.
static void close_element(walk *w, const tag &t) {
    const char *name = t.text + 1;
    int outermost = w->cursor.depth > max_elements_closed ? w->cursor.depth - max_elements_closed : 0;
    for (int at = w->cursor.depth - 1; at >= outermost; --at) {
        if (!closes(w->cursor.open[at], t.kind, name))
            continue;
        while (w->cursor.depth - 1 > at)
            report_unbalanced(w, w->cursor.open[--w->cursor.depth].name, false);
        w->cursor.depth = at;
        return;
    }
    report_unbalanced(w, name, true);
}

// The text between two tags, from up to to. In a directory, its contents or
// a file it is white space, as every writer of indexes leaves it: anything
// else is what is left of a tag that lost its '<' (<contents/> so lost
// would move the directory's row after its entries).
static inline void check_between_tags(walk *w, const char *from, const char *to) {
    if (to - from == 1 && *from == '\n')
        return; // one element a line, as most writers put them
    if (w->cursor.depth == 0 || w->cursor.open[w->cursor.depth - 1].kind < element_directory)
        return;
    for (; from < to; ++from) {
        if (!is_xml_space(*from)) {
            warn("text between tags at byte %" PRIu64, offset_of(w, from));
            w->verdict.tag_start_missing = true;
            return;
        }
    }
}

// Passes over the content of an element that the walk skips (extents, the
// other times, a file's uid), whose start tag was just read: most hold only
// text, and then their closing tag follows it and closes them at once.
// Otherwise the element stays open, and the next tag step reads on from the
// '<' that ended the text.
static void skip_content(walk *w) {
    char *next = find_text(w->cursor.at, "<");
    if (!next) {
        w->cursor.at = strchr(w->cursor.at, '\0');
        return;
    }
    char *after = next[1] == '/' ? match_prefix(next + 2, w->cursor.current.text) : nullptr;
    if (after && *after == '>') {
        --w->cursor.depth;
        w->cursor.at = after + 1;
    } else {
        w->cursor.at = next;
    }
}

// The byte after the next '<' from `from`, the text before it checked; null,
// with the cursor on the end of the text, when there is none.
static inline char *after_next_open(walk *w, char *from) {
    char *found = find_text(from, "<");
    if (!found) {
        w->cursor.at = strchr(from, '\0');
        return nullptr;
    }
    check_between_tags(w, from, found);
    return found + 1;
}

// Where the next tag's text starts (the byte after its '<'), past the
// comments, processing instructions, CDATA sections and declarations before
// it: they are no tags, and are passed over whole. Null when the text ends
// first.
static inline char *next_tag_text(walk *w) {
    char *open;
    if (w->cursor.tag_at) {
        w->cursor.tag_at = false;
        open = w->cursor.at + 1;
    } else if (!(open = after_next_open(w, w->cursor.at))) {
        return nullptr;
    }
    char *after_markup;
    bool malformed = false;
    while ((after_markup = skip_markup(open, &malformed))) {
        if (w->cursor.top_directory_closed && is_declaration(open))
            report_second_index(w, open - 1);
        if (malformed) {
            // Where it ends is a guess, as for a tag whose '>' is missing.
            warn("malformed declaration at byte %" PRIu64, offset_of(w, open - 1));
            w->verdict.tag_end_unsure = true;
            malformed = false;
        }
        if (!(open = after_next_open(w, after_markup)))
            return nullptr;
    }
    return open;
}

// Reads the next tag into the cursor's current tag and moves past it; false
// when the text ends first. A tag whose '>' is missing (a '<' comes first)
// ends before that '<', which starts the next tag, so that one damaged byte
// costs no entry; the walk then ends with code 9. A tag that the text ends
// inside is not taken.
//
// Every tag is checked against the elements open here. Tags that no scan
// acts on (the elements the walk skips, and every closing tag but </file>
// and </directory>) are passed over here.
static bool next_tag(walk *w) {
    if (w->cursor.tag_pending) {
        w->cursor.tag_pending = false;
        return true;
    }
    tag *t = &w->cursor.current;
    for (;;) {
        char *open = next_tag_text(w); // the byte after the tag's '<'
        if (!open)
            return false;
        t->offset = static_cast<size_t>(open - 1 - w->text);
        bool unquoted = false, tag_malformed = false;
        char *end = find_tag_end(open, &unquoted, &tag_malformed);
        if (*end == '>') {
            *end = '\0'; // <tag|>
            w->cursor.at = end + 1;
            t->empty = end > open && end[-1] == '/';
            if (t->empty)
                end[-1] = '\0'; // <tag|/>
        } else {
            w->verdict.tag_end_unsure = true;
            w->cursor.at = end;
            if (*end == '\0')
                return false;
            warn("tag without > at byte %" PRIu64, static_cast<uint64_t>(t->offset));
            *end = '\0'; // <tag|<next>
            w->cursor.tag_at = true;
            t->empty = false;
        }
        t->text = open;
        t->closing = *open == '/';
        t->kind = element_of(t->closing ? open + 1 : open);
        // An empty element has no closing tag to show a damaged name by.
        if (t->empty && t->kind == element_other && !is_name(open, open + strcspn(open, xml_space)))
            tag_malformed = true;
        // A damaged byte in a tag: its end, or what it is, is a guess (an
        // unquoted value's tag ends at its first '>', which may have stood
        // inside the value).
        if (unquoted)
            warn("attribute value without quotes at byte %" PRIu64,
                 static_cast<uint64_t>(t->offset));
        else if (tag_malformed)
            warn("malformed tag at byte %" PRIu64, static_cast<uint64_t>(t->offset));
        w->verdict.tag_end_unsure = w->verdict.tag_end_unsure || unquoted || tag_malformed;
        // The first start tag is the root. An incremental index lists only
        // what changed since the index before it: its list would look
        // complete.
        if (!w->cursor.met_tag && !t->closing && match_tag(open, "ltfsincrementalindex"))
            die(exit_bad_index, "Expected %s got %s", "<ltfsindex>", "<ltfsincrementalindex>");
        w->cursor.met_tag = true;
        if (t->closing) {
            close_element(w, *t);
            if (t->kind == element_file || t->kind == element_directory)
                return true;
        } else if (!t->empty) {
            open_element_or_die(w, *t);
            if (t->kind != element_other)
                return true;
            if (!w->cursor.tag_at)
                skip_content(w);
        } else if (t->kind != element_other) {
            return true;
        }
    }
}

// The value of the element whose start tag was just read: the text from the
// tag's body up to the next '<', decoded in place, with a NUL over that '<'.
// Null when the text ends first: a value cut short is not taken.
//
// In a well-formed index the element's closing tag follows, and is passed
// over here. Otherwise the element stays open and the tag that the '<'
// starts is read next. A '<' that starts no closing tag (a comment, a CDATA
// section, a raw '<') cuts the value short.
//
// A value that is checked (one an entry takes) warns of that, of a '&' that
// starts no reference, and of bytes XML does not allow: a control character,
// or (but in a name, which read_name checks once it is decoded) a byte that
// is not UTF-8. Like every warning about an entry, each names the offset of
// the tag it is about, here the value's own. *bytes, when given, says what
// value_bytes found in the value as written.
static char *read_value(walk *w, element kind, bool checked, unsigned *bytes = nullptr) {
    char *value = w->cursor.at;
    size_t offset = w->cursor.current.offset;
    if (w->cursor.tag_at)
        return value; // <name<...: the tag's '>' was missing, its body is empty
    char *end = find_text(value, "<");
    if (!end) {
        w->cursor.at = strchr(value, '\0');
        return nullptr;
    }
    *end = '\0'; // <name>value|/name>
    char *closing_end = end[1] == '/' ? match_prefix(end + 2, element_names[kind]) : nullptr;
    if (closing_end && *closing_end == '>') {
        w->cursor.at = closing_end + 1; // <name>value</name>|
        --w->cursor.depth;
    } else {
        if (end[1] != '/' && end[1] != '\0' && checked)
            warn("markup inside <%s> at byte %" PRIu64, element_names[kind],
                 static_cast<uint64_t>(offset));
        w->cursor.at = end;
        w->cursor.tag_at = true;
    }
    if (!checked)
        return value; // passed over: no entry takes it
    unsigned found = value_bytes(value, end);
    if (bytes)
        *bytes = found;
    // A '&' that starts no reference is damage, or a reference to an entity
    // a DOCTYPE declares, which is not expanded: either way the list shows it
    // as written.
    if ((found & value_has_ampersand) && !decode_entities(value))
        warn("unknown reference in <%s> at byte %" PRIu64, element_names[kind],
             static_cast<uint64_t>(offset));
    // A flipped bit may leave a byte that XML does not allow, which would
    // otherwise reach the list in silence.
    if ((found & value_has_control) && has_control_character(value))
        warn("control character in <%s> at byte %" PRIu64, element_names[kind],
             static_cast<uint64_t>(offset));
    if ((found & value_has_non_ascii) && kind != element_name && !is_utf8(value))
        warn("non-UTF-8 <%s> at byte %" PRIu64, element_names[kind], static_cast<uint64_t>(offset));
    return value;
}

// The fields that directories and files both take from their elements.
struct entry_fields {
    const char *modified;
    const char *created;
    int attributes;
};

// Takes a readonly, creationtime or modifytime element into fields.
static void read_entry_field(walk *w, element kind, entry_fields *fields) {
    char *value = read_value(w, kind, true);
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
// or empty. An unsafe name is kept, as the index has it, with a warning.
static bool read_name(walk *w, const char **name) {
    const char *attributes = match_tag(w->cursor.current.text, "name");
    size_t offset = w->cursor.current.offset;
    unsigned bytes = 0;
    char *value = read_value(w, element_name, true, &bytes);
    if (!value)
        return false;
    bool decoded = false;
    // LTFS writes a name that holds a colon or a control character
    // percent-encoded, and says so; without the attribute a '%' is itself.
    // What the attributes say decides the name, so they are checked as the
    // value is.
    if (*attributes) {
        if (has_control_character(attributes))
            warn("control character in <name> at byte %" PRIu64, static_cast<uint64_t>(offset));
        if (!is_utf8(attributes))
            warn("non-UTF-8 <name> at byte %" PRIu64, static_cast<uint64_t>(offset));
        decoded = has_attribute(attributes, "percentencoded", "true");
        if (decoded && !decode_percent(value))
            warn("bad percent-encoding in name at byte %" PRIu64, static_cast<uint64_t>(offset));
    }
    if (!*value)
        return false;
    if (is_unsafe_name(value))
        warn("unsafe name %s at byte %" PRIu64, value, static_cast<uint64_t>(offset));
    // The index says it is UTF-8: a name that is not is damaged, or written
    // by software that ignored that. The list keeps its bytes.
    if ((decoded || (bytes & value_has_non_ascii)) && !is_utf8(value))
        warn("non-UTF-8 name %s at byte %" PRIu64, value, static_cast<uint64_t>(offset));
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

// Notes a value element met in an entry. A second one of its kind means
// that the bytes between two entries (</file><file>) were lost, and the
// first entry with them: the later value is still taken, as ever, and the
// run ends with code 9.
static void note_value(walk *w, unsigned *seen, const tag &t) {
    unsigned bit = 1u << t.kind;
    if (*seen & bit) {
        warn("second <%s> at byte %" PRIu64, element_names[t.kind],
             static_cast<uint64_t>(t.offset));
        if (w->verdict.second_value == element_other)
            w->verdict.second_value = t.kind;
    }
    *seen |= bit;
}

// Reads the body of the file element whose start tag was just read, and
// writes its row if it had a name, or warns that it had none. False when the
// text ended inside it. Another entry's start tag ends it too: that tag is
// left pending, for the directory scan to act on.
os_noinline static bool scan_file(walk *w, const char *directory_path) {
    size_t start = w->cursor.current.offset; // of the <file> tag
    const char *name = nullptr;
    const char *size = empty_text;
    entry_fields fields = {empty_text, empty_text, 0};
    unsigned seen = 0;
    bool ended = w->cursor.current.empty; // <file/> holds nothing
    while (!ended && next_tag(w)) {
        const tag &t = w->cursor.current;
        if (t.closing) {
            // A </directory> after a file whose </file> is missing is passed
            // over (the tag step has told it).
            ended = t.kind == element_file;
            continue;
        }
        if (t.kind == element_file || t.kind == element_directory) {
            // No entry starts inside a file: this one's </file> is missing.
            w->verdict.file_end_missing = true;
            w->cursor.tag_pending = true;
            ended = true;
            break;
        }
        if (is_value(t.kind))
            note_value(w, &seen, t);
        if (t.empty)
            continue; // <length/>: nothing to read
        switch (t.kind) {
        case element_name:
            read_name(w, &name);
            break;
        case element_length: {
            const char *value = read_value(w, element_length, true);
            if (value)
                size = value;
            break;
        }
        case element_readonly:
        case element_creationtime:
        case element_modifytime:
            read_entry_field(w, t.kind, &fields);
            break;
        default: // contents: a damaged index's, told by the tag step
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
        warn("file with no name at byte %" PRIu64, static_cast<uint64_t>(start));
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
        info("DIRECTORY %s", parent_path);
    const char *name = nullptr; // the last name read, inside the text
    char *own_path = nullptr;   // joined from it once needed
    entry_fields fields = {empty_text, empty_text, attribute_directory};
    unsigned seen = 0;
    bool met_contents = false;
    bool listed_entry = false; // a file or directory inside it was read
    bool closed = !has_body;
    while (!closed && next_tag(w)) {
        const tag &t = w->cursor.current;
        if (t.closing) {
            // </file> is the tag step's to tell. A stray </directory> would
            // put every entry after it under the wrong path: the document
            // level has none to close.
            if (t.kind == element_directory) {
                if (depth == 0)
                    die(exit_bad_index, "Unexpected </directory>");
                closed = true;
            }
            continue;
        }
        switch (t.kind) {
        case element_contents:
            if (met_contents) {
                warn("second <contents> at byte %" PRIu64, static_cast<uint64_t>(t.offset));
            } else {
                met_contents = true;
                write_directory_row(w, &own_path, parent_path, name, fields);
            }
            break;
        case element_name:
        case element_readonly:
        case element_creationtime:
        case element_modifytime:
            if (t.empty && (depth == 0 || met_contents || listed_entry))
                break; // nothing to take, and nothing lost
            if (depth == 0) {
                // Names at the index level, such as a placement policy's
                // patterns, belong to no path, and the index has no row.
                read_value(w, t.kind, false);
            } else if (met_contents) {
                // The row is written: taking it now would rename the
                // directory under the entries listed so far.
                warn("<%s> after <contents> at byte %" PRIu64, element_names[t.kind],
                     static_cast<uint64_t>(t.offset));
                read_value(w, t.kind, false);
            } else if (t.kind == element_name && listed_entry) {
                // No <contents>, but entries listed under the name before it:
                // a new one would rename the directory under them.
                warn("<name> after an entry at byte %" PRIu64, static_cast<uint64_t>(t.offset));
                read_value(w, t.kind, false);
            } else {
                note_value(w, &seen, t);
                if (t.empty)
                    break; // <name/>: nothing to read
                if (t.kind != element_name)
                    read_entry_field(w, t.kind, &fields);
                else if (read_name(w, &name)) {
                    path_release(own_path);
                    own_path = nullptr;
                }
            }
            break;
        case element_directory:
            if (depth == 0 && w->cursor.top_directory_closed)
                report_second_index(w, w->text + t.offset);
            if (depth + 1 > max_directory_depth)
                die(exit_bad_index, "Directories nested deeper than %d levels",
                    max_directory_depth);
            w->verdict.entered_directory = true;
            listed_entry = true;
            scan_directory(w, join_own_path(&own_path, parent_path, name), depth + 1, !t.empty);
            break;
        case element_file:
            // The path is the one this scan was handed, as in its DIRECTORY
            // line: the directory that holds the file's directory (empty for
            // a file in the top directory).
            listed_entry = true;
            if (!scan_file(w, join_own_path(&own_path, parent_path, name)))
                warn("missing </file> in %s", parent_path);
            break;
        default:
            // A directory's length is skipped: the tag step passes over its
            // content.
            break;
        }
    }
    // Some writers leave out an empty directory's <contents/>: it still gets
    // its row, after its entries'.
    if (closed && !met_contents)
        write_directory_row(w, &own_path, parent_path, name, fields);
    path_release(own_path);
    if (closed && depth == 1)
        w->cursor.top_directory_closed = true;
    // The text ran out before this directory's </directory>: the index was
    // cut off, and the entries after the cut are missing from the list.
    if (!closed && depth > 0)
        die_not_found("</directory>");
}

// True when the text ended at a NUL, but the bytes read go on with
// something other than the NULs that fill a tape block after an index.
static bool text_after_nul(const walk &w) {
    for (const char *at = w.cursor.at; at < w.text_end; ++at)
        if (*at)
            return true;
    return false;
}

// The end of the text at the document level: the walk is over. What it met
// on the way that lost nothing, but shows the index damaged, ends the run
// now that every row is written; the first that applies is reported.
static void end_walk(const walk_verdict &v) {
    // No directory: nothing but a header, or not even that. An index always
    // holds its top directory, so it was cut off.
    if (!v.entered_directory)
        die_not_found("<directory>");
    if (v.file_end_missing)
        die_not_found("</file>");
    if (v.tag_end_unsure)
        die_not_found(">");
    if (v.tag_start_missing)
        die_not_found("<");
    if (v.unbalanced) {
        int length = name_length(v.unbalanced);
        if (v.unbalanced_stray)
            die(exit_bad_index, "Unexpected </%.*s>", length, v.unbalanced);
        die(exit_bad_index, "Unable to find </%.*s>", length, v.unbalanced);
    }
    if (v.second_value != element_other)
        die(exit_bad_index, "Unexpected <%s>", element_names[v.second_value]);
    if (v.second_index)
        die(exit_bad_index, "Unexpected second index");
    if (v.text_after_nul)
        die(exit_bad_index, "Unexpected text after NUL");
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
    w.cursor.at = declaration_end + 1;
    // Its '>' may be a later one, when a damaged byte took the "?>": the text
    // between is lost, or read as the index. Where it ends is a guess, as for
    // a tag whose '>' is missing.
    if (declaration_end[-1] != '?') {
        warn("declaration without ?>");
        w.verdict.tag_end_unsure = true;
    }
    scan_directory(&w, empty_text, 0, true);
    // The rest of the index, or another one, may stand after a NUL that a
    // damaged byte left: none of it was read.
    if (w.verdict.entered_directory && text_after_nul(w)) {
        warn("text after NUL at byte %" PRIu64, offset_of(&w, w.cursor.at));
        w.verdict.text_after_nul = true;
    }
    end_walk(w.verdict);
}
