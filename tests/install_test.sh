#!/usr/bin/env bash
# Installs the build into a staging directory and runs the installed programs,
# so that an install rule that misses a file fails.
set -euo pipefail
build=$1
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

DESTDIR="$stage" cmake --install "$build" --prefix /usr >/dev/null
for file in usr/bin/upgrader usr/bin/lpindent usr/share/man/man1/upgrader.1.gz usr/share/man/man1/lpindent.1.gz \
            usr/share/doc/tally-vault-tools/changelog.gz usr/share/doc/tally-vault-tools/copyright \
            usr/share/doc/tally-vault-tools/README.md.gz; do
    [[ -e "$stage/$file" ]] || { echo "not installed: $file"; exit 1; }
done

work=$stage/data
mkdir "$work"
"$build/sample/tally_sample" make "$work" 100 >/dev/null
before=$(cd "$work" && sha256sum *)
(cd "$work" && setsid "$stage/usr/bin/upgrader" <<<"N" >"$stage/out.txt" 2>&1)
[[ "$(cd "$work" && sha256sum *)" == "$before" ]] || { echo "upgrader touched files after N"; exit 1; }
(cd "$work" && printf 'Y' | setsid "$stage/usr/bin/upgrader" >"$stage/out.txt" 2>&1)
[[ $(stat -c %s "$work/TV1.DAT") == 21000 ]] || { echo "upgrader did not convert"; exit 1; }

printf '7\r' | LPINDENT_DEVICE=/dev/null setsid "$stage/usr/bin/lpindent" >/dev/null 2>&1
if printf '7\r' | LPINDENT_DEVICE="$stage/none" setsid "$stage/usr/bin/lpindent" >"$work/report" 2>&1; then
    echo "lpindent succeeded without a printer"; exit 1
fi
grep -q "Device unavailable in module LPINDENT" "$work/report"

if command -v man >/dev/null; then
    MANWIDTH=80 man -l "$stage/usr/share/man/man1/upgrader.1.gz" | grep -q "TVUPGRAD.JNL"
fi
echo "installed programs: passed"
