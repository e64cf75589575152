#!/bin/sh
# Start-up cost of the command: `test a = a` against an empty static C
# program and against /usr/bin/test, interleaved, several hundred runs each.
# Prints median wall times, their ratios to the empty program, and peak RSS.
#
#   bench/startup.sh [BUILD_DIR] [RUNS]      (defaults: build, 500)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
runs=${2:-500}
command="$build/bin/test"
[ -x "$command" ] || { echo "no $command: build the project first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc=${CC:-cc}
printf 'int main(void) { return 0; }\n' > "$work/empty.c"
"$cc" -O2 -static -o "$work/empty" "$work/empty.c"
"$cc" -O2 -o "$work/startup_timer" "$here/startup_timer.c"

echo "command: $command ($(file -b "$command" | cut -d, -f1-2))"
if command -v nm >/dev/null; then
    echo "C++ library symbols in it: $(nm -C "$command" | grep -c 'std::' || true)"
fi
if ldd "$command" >/dev/null 2>&1; then echo "linked: dynamically"; else echo "linked: statically"; fi
"$work/startup_timer" "$runs" \
    "$work/empty" -- \
    "$command" a = a -- \
    /usr/bin/test a = a
