#!/bin/sh
# Start-up cost of the command: `test a = a` against an empty static C
# program and against /usr/bin/test, and the primaries that examine real
# files (`-f /etc/passwd`, `-d /`, `a -nt b`, `f -older 1h`), all interleaved
# in one run, several hundred runs each.
# Prints median wall times, their ratios to the empty program and to
# `test a = a`, and peak RSS.  A file primary should cost no more than a
# stat or two on top of `test a = a`.
#
#   bench/startup.sh [BUILD_DIR] [RUNS]      (defaults: build, 500)
#
# With STARTUP_CPU set (e.g. STARTUP_CPU=3) every program runs on that CPU
# alone, through taskset, which steadies the figures on a busy machine.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
runs=${2:-500}
command="$build/bin/test"
[ -x "$command" ] || { echo "no $command: build the project first" >&2; exit 1; }
command=$(cd "$(dirname "$command")" && pwd)/test

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc=${CC:-cc}
printf 'int main(void) { return 0; }\n' > "$work/empty.c"
"$cc" -O2 -static -o "$work/empty" "$work/empty.c"
"$cc" -O2 -o "$work/startup_timer" "$here/startup_timer.c"
# Real files for the age primaries, named relative to the scratch directory,
# where the programs run: b an hour older than a, f two hours old.
cd "$work"
printf 'a\n' > a
printf 'b\n' > b
printf 'f\n' > f
touch -d '1 hour ago' b
touch -d '2 hours ago' f

pin=
if [ -n "${STARTUP_CPU:-}" ]; then
    command -v taskset >/dev/null || { echo "STARTUP_CPU needs taskset" >&2; exit 1; }
    pin="taskset -c $STARTUP_CPU"
    echo "pinned to CPU $STARTUP_CPU"
fi

echo "command: $command ($(file -b "$command" | cut -d, -f1-2))"
if command -v nm >/dev/null; then
    echo "C++ library symbols in it: $(nm -C "$command" | grep -c 'std::' || true)"
fi
if ldd "$command" >/dev/null 2>&1; then echo "linked: dynamically"; else echo "linked: statically"; fi
# shellcheck disable=SC2086
$pin "$work/startup_timer" "$runs" \
    "$work/empty" -- \
    "$command" a = a -- \
    "$command" -f /etc/passwd -- \
    "$command" -d / -- \
    "$command" a -nt b -- \
    "$command" f -older 1h -- \
    /usr/bin/test a = a > "$work/times"
# The timer's last four columns are numbers; a fifth, the ratio to the
# `test a = a` row, is added here.
awk -v reference="$command a = a " '
    NR == 1 { printf "%s %9s\n", $0, "vs a = a"; next }
    { line[NR] = $0; median[NR] = $(NF - 3) }
    index($0, reference) == 1 { base = $(NF - 3) }
    END {
        for (i = 2; i <= NR; i++)
            printf "%s %9.3f\n", line[i], (base > 0 ? median[i] / base : 0)
    }' "$work/times"
