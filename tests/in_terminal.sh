#!/usr/bin/env bash
# Runs a bash command line in a pseudo-terminal, as on a user's screen, and
# prints what the terminal showed as plain text: escape sequences stripped, a
# cursor move to the right written as spaces, CR LF as LF. The terminal is
# UTF-8 (for wine's console too) and wide enough that no line wraps.
#   bash in_terminal.sh COMMAND
# COMMAND is run by a shell of its own. Give it in single quotes, so that
# this shell expands the variables as written, quotes and all:
#   bash "$OSTREL_TESTS/in_terminal.sh" '"$OSTREL" in.xml out.oxl; echo exit $?'
export LC_ALL=C.UTF-8
script -q -c "stty cols 30000; $1" /dev/null |
  perl -pe 's/\e\[(\d*)C/" " x ($1||1)/ge; s/\e\[[?0-9;]*[a-zA-Z]//g; s/\r//g'
