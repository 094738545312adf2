#!/usr/bin/env bash
# Every fault site of a tool, as its table in the source numbers it, is listed
# in the tool's manual page with its segment; and the manual lists no other.
set -euo pipefail
top=$1
failed=0
check() {  # tool, segment, fault-site header
    local tool=$1 segment=$2 header=$3
    local inSource inManual
    inSource=$(grep -oE '= 0x[0-9A-F]{4},' "$top/$header" | sed -E 's/= 0x([0-9A-F]{4}),/\1/' | sort -u)
    inManual=$(sed -n '/^\.SS Where it stopped/,/^\.S[SH]/p' "$top/man/$tool.1" |
        grep -oE "^\.B $segment:[0-9A-F]{4}" | sed -E "s/^\.B $segment://" | sort -u)
    if [[ "$inSource" != "$inManual" ]]; then
        echo "$tool(1) and $header differ:"
        diff <(echo "$inSource") <(echo "$inManual") || true
        failed=1
    fi
    # Every address the manual names anywhere is one of the tool's.
    for named in $(grep -oE "$segment:[0-9A-F]{4}" "$top/man/$tool.1" | sed "s/$segment://" | sort -u); do
        grep -qx "$named" <<<"$inSource" || { echo "$tool(1) names $segment:$named, no site"; failed=1; }
    done
}
check upgrader 1A2F upgrader/core/include/upgrader/fault_sites.h
check lpindent 2B41 lpindent/core/include/lpindent/fault_sites.h
[[ $failed -eq 0 ]] && echo "manuals name every fault site: passed"
exit $failed
