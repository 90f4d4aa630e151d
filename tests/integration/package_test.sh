#!/usr/bin/env bash
# "cmake --install" puts orq, orqtool and the default resources in place; the Debian package made by
# cpack carries the same, names its library dependencies, installs (into a root of its own, so the
# machine is left as it was) and its programs run: orqtool brands the installed, stripped orq.
#   package_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
src=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/orq-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# ---- cmake --install
cmake --install "$build" --prefix "$work/prefix" --strip >"$work/install.log" || fail "cmake --install: $(cat "$work/install.log")"
for f in bin/orq bin/orqtool libexec/orq/orqtool-render share/orq/product.xml share/orq/lang.xml share/orq/skin.zip share/orq/skin/skin.xml \
         share/orq/skin/btn_normal@2x.png share/orq/background.png; do
  [ -f "$work/prefix/$f" ] || fail "cmake --install did not install $f"
done
[ -x "$work/prefix/bin/orq" ] && [ -x "$work/prefix/bin/orqtool" ] || fail "the programs are not executable"
# The skin is installed as rendered, without its SVG sources.
[ -z "$(find "$work/prefix/share/orq" -name '*.svg')" ] || fail "SVG sources were installed"

# ---- the Debian package
(cd "$build" && cpack -G DEB -B "$work/deb" >"$work/cpack.log" 2>&1) || fail "cpack: $(cat "$work/cpack.log")"
deb=$(ls "$work"/deb/orq_*.deb 2>/dev/null | head -1)
[ -n "$deb" ] || fail "cpack made no orq_*.deb: $(ls "$work/deb")"
contents=$(dpkg-deb -c "$deb")
for f in ./usr/bin/orq ./usr/bin/orqtool ./usr/libexec/orq/orqtool-render ./usr/share/orq/product.xml ./usr/share/orq/lang.xml ./usr/share/orq/skin.zip; do
  grep -q " $f\$" <<<"$contents" || fail "the package lacks $f"
done
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libcurl libsqlite3 libssl zlib1g; do
  grep -q "$lib" <<<"$depends" || fail "the package does not depend on $lib: $depends"
done
[ "$(dpkg-deb -f "$deb" Version)" = "$(sed -nE 's/^project\(orq VERSION ([0-9.]+) .*/\1/p' "$src/CMakeLists.txt")" ] ||
  fail "package version $(dpkg-deb -f "$deb" Version)"

# Installed into a root of its own: dpkg's own records stay untouched.
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
dpkg --root="$root" --force-not-root --force-depends --force-script-chrootless -i "$deb" >"$work/dpkg.log" 2>&1 ||
  fail "dpkg -i: $(cat "$work/dpkg.log")"
dpkg --root="$root" -s orq | grep -q '^Status: install ok installed' || fail "dpkg does not list orq as installed"

# ---- the installed programs run
out=$("$root/usr/bin/orq" --version) || fail "orq --version failed"
[[ $out == "orq "* ]] || fail "orq --version printed '$out'"
out=$("$root/usr/bin/orqtool" --version) || fail "orqtool --version failed"
[[ $out == "orqtool "* ]] || fail "orqtool --version printed '$out'"
"$root/usr/bin/orq" --help | grep -q -- '--headless' || fail "orq --help"
"$root/usr/bin/orqtool" pack --product "$root/usr/share/orq/product.xml" --lang "$root/usr/share/orq/lang.xml" \
  --skin "$root/usr/share/orq/skin.zip" -o "$work/Setup" >"$work/pack.out" || fail "orqtool pack failed: $(cat "$work/pack.out")"
grep -q "base $root/usr/bin/orq " "$work/pack.out" || fail "pack did not take the installed orq: $(cat "$work/pack.out")"
"$root/usr/bin/orqtool" res --exe "$work/Setup" --list | grep -q 'product configuration' || fail "res --list"
# render is a program of its own in libexec; orqtool hands over to it, and it paints with the installed
# orq's pictures and texts.
"$root/usr/bin/orqtool" render "$root/usr/share/orq/skin.zip" -o "$work/skin.png" >"$work/render.out" 2>&1 ||
  fail "orqtool render failed: $(cat "$work/render.out")"
[ "$(head -c 8 "$work/skin.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "render wrote no PNG"
if ldd "$root/usr/bin/orqtool" | grep -q 'libgtk'; then fail "orqtool loads GTK"; fi
# The installed orq carries no debugging information.
if readelf -S "$root/usr/bin/orq" | grep -q '\.debug_info'; then fail "the installed orq is not stripped"; fi
echo "package test passed: $(basename "$deb"), $(stat -c %s "$root/usr/bin/orq") bytes of orq"
