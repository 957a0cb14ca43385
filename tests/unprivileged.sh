#!/usr/bin/env bash
# The win32 lane as an unprivileged user (nobody) in a folder that lets it
# change the exchange's files but not create any: the store, the
# description and the supplementary text answer 0 at once (each call well
# under the shortest wait for what passes), nothing changes, and tamrix store
# names the folder. The tests run as root in CI; this one becomes nobody,
# under Wine in a prefix of nobody's own (made on first use beside the build's
# own), and exits 77 (skipped) only where that cannot be done.
#
#   unprivileged.sh BUILD_DIR
set -u
build=$(cd "$1" && pwd)
skip() { echo "skipped: $*"; exit 77; }
[ "$(id -u)" = 0 ] || skip "not run as root, so it cannot become the user nobody"
command -v setpriv >/dev/null || skip "setpriv (util-linux) is missing"
command -v wine >/dev/null || skip "wine is missing"
uid=$(id -u nobody 2>/dev/null) || skip "there is no user nobody"
gid=$(id -g nobody)

home="$build/nobody"
mkdir -p "$home" && chown "$uid:$gid" "$home"
as_nobody() {
  setpriv --reuid="$uid" --regid="$gid" --clear-groups \
    env HOME="$home" WINEPREFIX="$home/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY= "$@"
}
if [ ! -f "$home/wineprefix/system.reg" ]; then
  as_nobody wineboot -i >/dev/null 2>&1
  as_nobody wineserver -w
fi

work=$(mktemp -d /tmp/tamrix-unprivileged.XXXXXX)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
chmod 755 "$work"
exchange="$work/exchange" out="$work/out"
mkdir "$exchange" "$out"
chmod 777 "$out"
printf '[data]\r\nPatientNom=Dupont\r\n[result]\r\nDescription=avant\r\n' > "$exchange/P.ini"
printf 'avant' > "$exchange/P.dat"
printf '<p>avant</p>' > "$exchange/P.htm"
printf 'ancien texte' > "$exchange/data_ext.txt"
printf 'partie' > "$out/part"
chmod 666 "$exchange"/* "$out/part"
chmod 555 "$exchange"
before=$(cd "$exchange" && ls -l --time-style=+%s.%N && cat ./*)

failed=0
fail() { echo "FAILED: $*"; failed=1; }

# One round of the host's three writes; each line: KIND round answer ms ...
(cd "$exchange" && as_nobody wine "$build/store_host.exe" "Z:${out//\//\\}\\log" "Z:${exchange//\//\\}\\P" H 1 calls)
[ -s "$out/log" ] || fail "the host wrote no log"
while read -r kind round answer ms rest; do
  echo "$kind: answer $answer in $ms ms"
  [ "$answer" = 0 ] || fail "$kind answered $answer"
  # Well under the wait for what passes (1.4 s for one open), which it once took.
  [ "$ms" -lt 250 ] || fail "$kind took $ms ms: it waited"
done < "$out/log"

(cd "$out" && as_nobody wine "$build/tamrix.exe" store "Z:${exchange//\//\\}\\P" --data part --html part) > "$out/tool.txt" 2>&1
cat "$out/tool.txt"
grep -q "does not let this user create files" "$out/tool.txt" || fail "tamrix store does not name the folder"
grep -q "held open" "$out/tool.txt" && fail "tamrix store blames another program"

after=$(cd "$exchange" && ls -l --time-style=+%s.%N && cat ./*)
[ "$before" = "$after" ] || fail "the exchange changed"
exit $failed
