#!/usr/bin/env bash
# Checks a manual page made from a program's --help: it reads without a
# warning from man or groff, has the sections a reader looks for, and, for
# vkt, describes each command the program lists on a line of its own and in
# a section of its own.
# Usage: scripts/check-man-page.sh PROGRAM PAGE.1[.gz]
set -uo pipefail
program=$1
page=$2
status=0
fail() {
  echo "FAIL: $page: $*" >&2
  status=1
}

warnings=$(mktemp)
trap 'rm -f "$warnings"' EXIT
if ! manual=$(MANWIDTH=80 man -l --warnings "$page" 2>"$warnings" | col -b); then
  fail "man -l failed"
fi
[ ! -s "$warnings" ] || fail "man warns: $(cat "$warnings")"
if ! zcat -f "$page" | groff -ww -z -man 2>"$warnings" || [ -s "$warnings" ]; then
  fail "groff -ww warns: $(cat "$warnings")"
fi
for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" FILES "SEE ALSO"; do
  grep -q "^$section\$" <<<"$manual" || fail "no section $section"
done

if [ "$program" = vkt ]; then
  vkt=${VKT:-vkt}
  commands=$("$vkt" --help | sed -n '/^Commands:/,/^$/p' | awk 'NF > 1 {print $1}')
  [ -n "$commands" ] || fail "vkt --help lists no command"
  for command in $commands; do
    # Listed on a line of its own, not run together with the next command.
    grep -Eq "^ +$command( +[a-z]|\$)" <<<"$manual" || fail "the command list runs $command into another"
    grep -q "^ *vkt $command\$" <<<"$manual" || fail "no section for vkt $command"
    grep -q "$command" <<<"$(sed -n '/^NAME$/,/^SYNOPSIS$/p' <<<"$manual")" ||
      fail "the NAME line leaves out $command"
  done
fi
exit $status
