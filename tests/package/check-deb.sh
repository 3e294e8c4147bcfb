#!/bin/bash
# Builds the Debian package from a build tree with cpack, checks its control
# fields and file list, runs lintian on it, unpacks it into a temporary root
# and runs the programs from there: the tool against the simulated board,
# both as unpacked, on Qt's offscreen platform.
#
# Usage: check-deb.sh CPACK BUILD_DIR SOURCE_DIR VERSION HAS_RUNNER(0|1)
set -euo pipefail

cpack=$1 build=$2 source=$3 version=$4 has_runner=$5
work=$(mktemp -d "${TMPDIR:-/tmp}/orv-deb-XXXXXX")
sim_pid=""
cleanup() {
    if [ -n "$sim_pid" ]; then
        kill "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

echo "== cpack"
if ! (cd "$work" && "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out") \
    >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    fail "cpack did not build the package"
fi
debs=("$work"/out/*.deb)
[ ${#debs[@]} = 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb, found: ${debs[*]}"
deb=${debs[0]}
echo "$(basename "$deb"): $(stat -c %s "$deb") bytes"

echo "== control fields"
dpkg-deb -f "$deb"
[ "$(dpkg-deb -f "$deb" Package)" = cvelmar ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version is not $version"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] || fail "architecture"
depends=$(dpkg-deb -f "$deb" Depends)
# Computed by dpkg-shlibdeps from the programs, with versions.
for lib in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libqt6svg6; do
    [[ ", $depends," =~ ", $lib (>= "[^\)]+")," ]] || fail "Depends lacks a versioned $lib: $depends"
done

echo "== file list"
expected=(
    /usr/bin/cvelmar
    /usr/bin/reader-sim
    /usr/share/applications/cvelmar.desktop
    /usr/share/doc/cvelmar/README.md.gz
    /usr/share/doc/cvelmar/changelog.gz
    /usr/share/doc/cvelmar/copyright
    /usr/share/icons/hicolor/24x24/apps/cvelmar.png
    /usr/share/icons/hicolor/32x32/apps/cvelmar.png
    /usr/share/icons/hicolor/48x48/apps/cvelmar.png
    /usr/share/icons/hicolor/256x256/apps/cvelmar.png
    /usr/share/icons/hicolor/scalable/apps/cvelmar.svg
    /usr/share/man/man1/cvelmar.1.gz
    /usr/share/man/man1/reader-sim.1.gz
    /usr/share/metainfo/org.example.cvelmar.metainfo.xml
)
if [ "$has_runner" = 1 ]; then
    expected+=(/usr/bin/cvelmar-run)
    if [ -f "$source/docs/man/cvelmar-run.1" ]; then
        expected+=(/usr/share/man/man1/cvelmar-run.1.gz)
    fi
fi
dpkg-deb -c "$deb" >"$work/contents"
cat "$work/contents"
# Everything belongs to root; programs are 0755, other files 0644, folders 0755.
awk '$2 != "root/root" { print "owner: " $0 }
     /^d/ && $1 != "drwxr-xr-x" { print "mode: " $0 }
     /^-/ && $6 ~ /\/bin\// && $1 != "-rwxr-xr-x" { print "mode: " $0 }
     /^-/ && $6 !~ /\/bin\// && $1 != "-rw-r--r--" { print "mode: " $0 }
     /^[^-d]/ { print "not a file or folder: " $0 }' "$work/contents" >"$work/wrong"
[ ! -s "$work/wrong" ] || fail "$(cat "$work/wrong")"
awk '/^-/ { sub(/^\./, "", $6); print $6 }' "$work/contents" | sort >"$work/files"
printf '%s\n' "${expected[@]}" | sort >"$work/expected"
diff -u "$work/expected" "$work/files" || fail "the package's files differ from the list above"

echo "== lintian"
# Errors fail the test; warnings and notes are shown.
lintian --fail-on error --display-info --tag-display-limit 0 "$deb" 2>&1 | tee "$work/lintian" ||
    fail "lintian reports errors"

echo "== unpacked"
root=$work/root
dpkg -x "$deb" "$root"
appstreamcli validate --no-net "$root"/usr/share/metainfo/*.metainfo.xml ||
    fail "the metainfo file does not validate"
for program in "$root"/usr/bin/*; do
    if readelf -d "$program" | grep -E 'RPATH|RUNPATH'; then
        fail "$program looks for libraries in a path of its own"
    fi
    if ldd "$program" | grep 'not found'; then
        fail "$program needs libraries that are not there"
    fi
done

# The programs run in an environment of their own: no display, a private
# runtime folder, settings in the temporary folder.
mkdir -m 0700 "$work/runtime"
mkdir "$work/home"
run=(env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
    XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=offscreen LANG=C.UTF-8)

got=$("${run[@]}" "$root/usr/bin/cvelmar" --version)
[ "$got" = "cvelmar $version" ] || fail "cvelmar --version says \"$got\""

# The simulated board prints its port as its first line; a FIFO hands it over
# without polling a file.
mkfifo "$work/sim.out"
"${run[@]}" "$root/usr/bin/reader-sim" --link "$work/board" >"$work/sim.out" &
sim_pid=$!
exec 3<"$work/sim.out"
read -r -t 20 -u 3 pty || fail "reader-sim printed no port within 20 s"
exec 3<&-
echo "reader-sim serves $pty"
[ -c "$pty" ] || fail "reader-sim's port $pty is not a character device"
[ "$(readlink "$work/board")" = "$pty" ] || fail "the link does not point at $pty"

# The unpacked tool renders every page against the unpacked board; the tool
# of the build tree does the same, and the pictures must match: the same
# replies reached the packaged program as reach the one the tests check.
for tool in "$root/usr/bin/cvelmar" "$build/app/cvelmar"; do
    shots=$work/shots-$( [ "$tool" = "$build/app/cvelmar" ] && echo build || echo package)
    timeout 120 "${run[@]}" "$tool" --port "$work/board" --screenshots "$shots" >"$shots.log" 2>&1 ||
        { cat "$shots.log"; fail "$tool --screenshots failed"; }
    count=$(find "$shots" -name '*.png' | wc -l)
    [ "$count" = 5 ] || fail "$tool wrote $count pictures, not 5"
done
for picture in "$work"/shots-package/*.png; do
    cmp "$picture" "$work/shots-build/$(basename "$picture")" ||
        fail "$(basename "$picture") differs between the package's tool and the build tree's"
done
# Without a board the first page looks different, so the match above means
# the board answered.
timeout 120 "${run[@]}" "$root/usr/bin/cvelmar" --port "$work/no-board" \
    --screenshots "$work/shots-none" >/dev/null 2>&1 || fail "the tool failed without a board"
if cmp -s "$work/shots-none/1-iso14443a.png" "$work/shots-package/1-iso14443a.png"; then
    fail "the first page looks the same with and without the board"
fi

kill -TERM "$sim_pid"
wait "$sim_pid" || fail "reader-sim did not end cleanly on SIGTERM"
sim_pid=""
echo "package checked"
