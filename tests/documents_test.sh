#!/usr/bin/env bash
# What the README and the manuals say of the tools, checked against the tools:
# every option --help names is in the README's command line, an entry file
# grows as the README says, and the README's example of an unwritable entry
# file is the line the upgrader writes for one.
set -euo pipefail
top=$1 build=$2
upgrader=$build/upgrader/upgrader
failed=0
fail() { echo "documents: $*"; failed=1; }

commandLine=$(sed -n '/^Command line:/,/^$/p' "$top/README.md" | tr '\n' ' ')
for option in $("$upgrader" --help | grep -oE '^  --[a-z]+' | tr -d ' '); do
    grep -qF -- "\`$option\`" <<<"$commandLine" || fail "the README's command line leaves out $option"
done
grep -q 'DIRECTORY' <<<"$commandLine" || fail "the README's command line leaves out DIRECTORY"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$top"/sample/data/* "$work"
before=$(stat -c %s "$work/TV3.DAT")
echo Y | (cd "$work" && "$upgrader") >/dev/null 2>&1
after=$(stat -c %s "$work/TV3.DAT")
thousands() { sed -E ':a;s/([0-9])([0-9]{3})($|,)/\1,\2\3/;ta' <<<"$1"; }
grep -qF "from $(thousands "$before") to $(thousands "$after")" "$top/README.md" ||
    fail "the README does not give TV3.DAT's growth, $before to $after bytes"

if [[ $(id -u) -eq 0 ]] && id nobody >/dev/null 2>&1; then
    rm -rf "$work"/* && cp "$top"/sample/data/* "$work"
    chown -R nobody "$work" && chmod 0777 "$work" && chown root "$work/TV2.DAT" && chmod 0644 "$work/TV2.DAT"
    said=$(echo Y | setpriv --reuid nobody --regid nogroup --clear-groups "$upgrader" "$work" 2>&1 >/dev/null || true)
    example=$(grep -oE 'upgrader: TV2\.DAT: Permission denied \([^)]*\)' "$top/README.md" | head -1)
    [[ -n $example ]] || fail "the README gives no example of an unwritable entry file"
    grep -qF "${example/TV2.DAT/$work/TV2.DAT}" <<<"$said" ||
        fail "the README's example \"$example\" is not what the upgrader says: $said"
fi
# Every example of upgrader(1), run on copies of the sample: none is refused
# as a usage error.
examples=$(sed -n '/^\.SH EXAMPLES/,/^\.SH SEE ALSO/p' "$top/man/upgrader.1" | sed -n 's/^\.B //p' |
    sed -e 's/\\-/-/g' -e 's/\\(dq/"/g')
[[ -n $examples ]] || fail "upgrader(1) gives no example"
home=$work/home
mkdir -p "$home/tallyvault" "$home/srv/tv/a" "$home/srv/tv/b"
for d in "$home/tallyvault" "$home/srv/tv/a" "$home/srv/tv/b"; do cp "$top"/sample/data/* "$d"; done
while IFS= read -r example; do
    command=${example//\/srv\/tv/$home/srv/tv}
    said=$(cd "$home" && HOME=$home PATH="$(dirname "$upgrader"):$PATH" bash -c "$command" </dev/null 2>&1) &&
        status=0 || status=$?
    if [[ $status -eq 2 || $said == *"unexpected argument"* ]]; then
        fail "upgrader(1)'s example \"$example\" is a usage error: $said"
    fi
done <<<"$examples"
[[ $failed -eq 0 ]] && echo "documents: passed"
exit $failed
