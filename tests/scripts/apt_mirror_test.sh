#!/usr/bin/env bash
# scripts/apt-mirror on small apt folders: each case is a suite, a folder and the mirror it gives,
# or "-" where it must fail.
set -uo pipefail
script=$1
here=$(dirname "$0")/apt
failed=0
while read -r suite folder expected; do
  got=$("$script" "$suite" "$here/$folder" 2>/dev/null) || got=-
  if [[ $got != "$expected" ]]; then
    echo "apt-mirror $suite $folder: expected $expected, got $got" >&2
    failed=1
  fi
done <<'CASES'
bookworm one-line http://one.example/debian
bookworm-security one-line http://one.example/debian-security
bookworm deb822 http://two.example/debian
bookworm-updates deb822 http://two.example/debian
trixie one-line -
bookworm missing -
CASES
exit $failed
