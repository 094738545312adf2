#!/usr/bin/env bash
# Builds one layer check and says whether it came out as expected: with
# "fails", the build must stop at the include itself ("No such file"), not for
# any other reason; with "builds", it must build.
set -uo pipefail
build=$1 target=$2 header=$3 expected=$4
output=$(cmake --build "$build" --target "$target" 2>&1)
status=$?
case $expected in
    builds) ((status == 0)) || { echo "$output"; exit 1; } ;;
    fails) ((status != 0)) && grep -q "$header: No such file or directory" <<<"$output" ||
        { echo "expected the include of $header to fail:"; echo "$output"; exit 1; } ;;
esac
