# Writes the manual page: doc/ostrel.1.in, written by hand, with three things
# filled in (the build runs this; see CMakeLists.txt):
#   @PROJECT_VERSION@      the version
#   @OSTREL_REFERENCE@     every "## " section of REFERENCE.md, in troff
#   @OSTREL_SH_LOOP@       the README's sh loop, the block below the line
#                          <!-- run: sh-loop -->, as it stands
#
#   cmake -D PAGE=doc/ostrel.1.in -D REFERENCE=REFERENCE.md -D README=README.md
#         -D VERSION=1.0.0.0 -D OUTPUT=build/ostrel.1 -P doc/manual_page.cmake
#
# REFERENCE.md keeps to this subset of Markdown, and anything outside it
# shows in the page as written:
#   - Text before the first "## " heading is left out (the title, and what
#     the file says of itself).
#   - "## Heading" is a section (.SH), its name in capitals; "### Heading" a
#     subsection (.SS).
#   - A paragraph is lines up to a blank line (.PP).
#   - "- " starts a list item, "1. " a numbered one; its lines go on indented
#     by two spaces, up to a blank line or the next item. No list inside a
#     list. An item that starts with code spans and a colon
#     ("- `Warning: ...`: what it means", "- `A`, `B`: ...") is a tagged
#     paragraph (.TP), the spans its tag; any other item is a bullet (.IP).
#   - A table: a header row, a row of dashes, then rows; each row is a tagged
#     paragraph, its first cell the tag, each other cell on a line of its own
#     after its column's header ("header: cell"). No "|" inside a cell.
#   - `code` is bold; in it, the words PATH, NAME, OFFSET, ELEMENT, TEXT,
#     BYTES, CODE and VERSION are placeholders, in italic. [text](link) is its
#     text alone.
#   - No fenced blocks, no emphasis, no HTML, no backslash escapes: a
#     backslash is itself.
cmake_minimum_required(VERSION 3.16)
foreach(variable PAGE REFERENCE README VERSION OUTPUT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "manual_page.cmake needs -D ${variable}=...")
  endif()
endforeach()

# Code for troff, so that it is copied as it was written: backslashes as \e,
# and the characters that groff would set as typographic ones (a hyphen, a
# closing quote, accents) by their ASCII names.
function(code_escape text variable)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REPLACE "'" "\\(aq" text "${text}")
  string(REPLACE "^" "\\(ha" text "${text}")
  string(REPLACE "~" "\\(ti" text "${text}")
  set(${variable} "${text}" PARENT_SCOPE)
endfunction()

# One paragraph's Markdown text, on one line, as troff text.
function(inline text variable)
  set(result "")
  set(in_code FALSE)
  while(TRUE)
    string(FIND "${text}" "`" tick)
    if(tick EQUAL -1)
      set(piece "${text}")
    else()
      string(SUBSTRING "${text}" 0 ${tick} piece)
      math(EXPR rest "${tick} + 1")
      string(SUBSTRING "${text}" ${rest} -1 text)
    endif()
    if(in_code)
      code_escape("${piece}" piece)
      # Twice: a match takes the character after a word, which the next
      # word may need before it.
      foreach(pass 1 2)
        string(REGEX REPLACE "(^|[^A-Za-z])(PATH|NAME|OFFSET|ELEMENT|TEXT|BYTES|CODE|VERSION)([^A-Za-z]|$)"
          "\\1\\\\fI\\2\\\\fB\\3" piece "${piece}")
      endforeach()
      string(APPEND result "\\fB${piece}\\fR")
    else()
      string(REPLACE "\\" "\\e" piece "${piece}")
      string(REGEX REPLACE "\\[([^]]*)\\]\\([^)]*\\)" "\\1" piece "${piece}")
      string(APPEND result "${piece}")
    endif()
    if(tick EQUAL -1)
      break()
    endif()
    if(in_code)
      set(in_code FALSE)
    else()
      set(in_code TRUE)
    endif()
  endwhile()
  string(REGEX REPLACE "^([.'])" "\\\\&\\1" result "${result}")
  set(${variable} "${result}" PARENT_SCOPE)
endfunction()

# The block being gathered: its kind (paragraph, bullet, number, table) and
# its text, written out by flush() at its end.
set(kind "")
set(block "")
set(number "")
set(header "")
set(page "")
macro(flush)
  if(kind STREQUAL "paragraph")
    inline("${block}" text)
    string(APPEND page ".PP\n${text}\n")
  elseif(kind STREQUAL "bullet" AND block MATCHES "^(`[^`]+`(, `[^`]+`)*): (.*)$")
    set(body "${CMAKE_MATCH_3}")
    inline("${CMAKE_MATCH_1}" tag)
    inline("${body}" text)
    string(APPEND page ".TP 7\n${tag}\n${text}\n")
  elseif(kind STREQUAL "bullet")
    inline("${block}" text)
    string(APPEND page ".IP \\(bu 2\n${text}\n")
  elseif(kind STREQUAL "number")
    inline("${block}" text)
    string(APPEND page ".IP ${number}. 4\n${text}\n")
  endif()
  set(kind "")
  set(block "")
endmacro()
# A table row's cells, without the outer bars, as a list.
function(cells row variable)
  string(REGEX REPLACE "^[ \t]*\\|(.*)\\|[ \t]*$" "\\1" row "${row}")
  string(REPLACE ";" "@SEMICOLON@" row "${row}")
  string(REPLACE "|" ";" row "${row}")
  set(${variable} "${row}" PARENT_SCOPE)
endfunction()

file(READ "${REFERENCE}" markdown)
string(APPEND markdown "\n")
set(started FALSE)
while(NOT markdown STREQUAL "")
  string(FIND "${markdown}" "\n" end)
  string(SUBSTRING "${markdown}" 0 ${end} line)
  math(EXPR end "${end} + 1")
  string(SUBSTRING "${markdown}" ${end} -1 markdown)
  # flush() matches too: what a line's match found is kept before it runs.
  if(line MATCHES "^## (.*)$")
    string(TOUPPER "${CMAKE_MATCH_1}" title)
    flush()
    set(started TRUE)
    string(APPEND page ".SH \"${title}\"\n")
  elseif(NOT started)
  elseif(line MATCHES "^### (.*)$")
    set(title "${CMAKE_MATCH_1}")
    flush()
    string(APPEND page ".SS \"${title}\"\n")
  elseif(line MATCHES "^[ \t]*$")
    flush()
    set(header "")
  elseif(line MATCHES "^- (.*)$")
    set(item "${CMAKE_MATCH_1}")
    flush()
    set(kind bullet)
    set(block "${item}")
  elseif(line MATCHES "^([0-9]+)\\. (.*)$")
    set(item "${CMAKE_MATCH_2}")
    set(item_number "${CMAKE_MATCH_1}")
    flush()
    set(kind number)
    set(number "${item_number}")
    set(block "${item}")
  elseif(line MATCHES "^[ \t]*\\|")
    flush()
    cells("${line}" row)
    if(header STREQUAL "")
      set(header "${row}")
    elseif(NOT line MATCHES "^[ \t|:-]*$")
      set(tag "")
      set(body "")
      set(separator "")
      set(column 0)
      foreach(cell IN LISTS row)
        string(REPLACE "@SEMICOLON@" ";" cell "${cell}")
        string(STRIP "${cell}" cell)
        if(column EQUAL 0)
          inline("${cell}" tag)
        else()
          list(GET header ${column} name)
          string(REPLACE "@SEMICOLON@" ";" name "${name}")
          string(STRIP "${name}" name)
          inline("${name}: ${cell}" text)
          string(APPEND body "${separator}${text}")
          set(separator "\n.br\n")
        endif()
        math(EXPR column "${column} + 1")
      endforeach()
      string(APPEND page ".TP 7\n${tag}\n${body}\n")
    endif()
  else()
    string(STRIP "${line}" line)
    if(kind STREQUAL "")
      set(kind paragraph)
      set(block "${line}")
    else()
      string(APPEND block " ${line}")
    endif()
  endif()
endwhile()
flush()
set(OSTREL_REFERENCE "${page}")

# The README's sh loop, as it stands.
file(READ "${README}" readme)
string(FIND "${readme}" "<!-- run: sh-loop -->\n```sh\n" start)
if(start EQUAL -1)
  message(FATAL_ERROR "${README} has no sh loop (a block of sh below <!-- run: sh-loop -->).")
endif()
string(LENGTH "<!-- run: sh-loop -->\n```sh\n" length)
math(EXPR start "${start} + ${length}")
string(SUBSTRING "${readme}" ${start} -1 loop)
string(FIND "${loop}" "\n```" end)
string(SUBSTRING "${loop}" 0 ${end} loop)
code_escape("${loop}" OSTREL_SH_LOOP)
# No line of it starts with a period or an apostrophe, which troff would
# take for a request.
if(OSTREL_SH_LOOP MATCHES "(^|\n)[.']")
  message(FATAL_ERROR "A line of the README's sh loop starts with . or ': the manual page cannot show it as it stands.")
endif()

set(PROJECT_VERSION "${VERSION}")
file(READ "${PAGE}" manual)
string(CONFIGURE "${manual}" manual @ONLY)
file(WRITE "${OUTPUT}" "${manual}")
