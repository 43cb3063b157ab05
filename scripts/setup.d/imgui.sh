#!/usr/bin/env bash
# Fetches Dear ImGui's source from Debian's own source package into
# .cache/imgui-<version> (outside version control). The project compiles it
# itself (cmake/imgui.cmake) with 32-bit characters and the FreeType
# rasteriser, which the prebuilt library lacks.
# apt works on a private copy of the machine's source list (as deb-src) with
# private package lists, so /etc/apt and its state stay untouched.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
version=1.86
pkgver=1.86+ds-1
dest="$top/.cache/imgui-$version"

if [ -f "$dest/imgui.h" ] && [ -f "$dest/backends/imgui_impl_opengl3.cpp" ] && [ -f "$dest/misc/freetype/imgui_freetype.cpp" ]; then
  exit 0
fi

for tool in apt-get dpkg-source; do
  command -v "$tool" >/dev/null || { echo "imgui.sh: $tool is missing (install dpkg-dev)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/sources.list.d" "$work/lists/partial" "$work/archives/partial" "$work/src"

# Derive a deb-src list from whatever the machine uses.
if [ -f /etc/apt/sources.list.d/debian.sources ]; then
  sed -E 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources > "$work/sources.list.d/debian.sources"
  : > "$work/sources.list"
elif [ -f /etc/apt/sources.list ]; then
  sed -nE 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list > "$work/sources.list"
else
  echo "imgui.sh: no Debian source list found in /etc/apt" >&2
  exit 1
fi

opts=(-o "Dir::Etc::SourceList=$work/sources.list"
      -o "Dir::Etc::SourceParts=$work/sources.list.d"
      -o "Dir::State::Lists=$work/lists"
      -o "Dir::Cache::Archives=$work/archives"
      -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache="
      -o "APT::Sandbox::User=root")

echo "imgui.sh: fetching the imgui $pkgver source package"
apt-get "${opts[@]}" -qq update
(cd "$work/src" && apt-get "${opts[@]}" -qq source --download-only "imgui=$pkgver")
dsc=$(ls "$work/src"/imgui_*.dsc | head -n1)
# apt has checked every file against the hashes of the signed index; the
# .dsc's own signature would need the Debian maintainers' keyring.
dpkg-source --no-check -x "$dsc" "$work/src/imgui" >/dev/null

mkdir -p "$top/.cache"
rm -rf "$dest.tmp"
mv "$work/src/imgui" "$dest.tmp"
mv "$dest.tmp" "$dest"
echo "imgui.sh: imgui source in $dest"
