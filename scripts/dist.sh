#!/usr/bin/env bash
# Packs what an integrator needs into <build>/dist/mediatexture-<version>.zip:
# the plug-in, the host engine and its two sibling modules, the test camera,
# the demo host, and the README, LICENSE and architecture notes. Lists the
# archive at the end. Run after a build (make dist does).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$here/build}"
case "$build" in /*) ;; *) build="$here/$build" ;; esac

if [ ! -f "$build/version.txt" ]; then
  echo "dist: $build/version.txt missing; build first (make build)" >&2
  exit 1
fi
version="$(tr -d '[:space:]' < "$build/version.txt")"
name="mediatexture-$version"

bin="$build/bin"
files=(
  "$bin/66E18000-4561-4C3E-BAD7-5BEFF41DCFB8.dll"
  "$bin/Scenecore.dll"
  "$bin/D15ACBE4-4B76-4F21-8DF8-39F8A747CC50.dll"
  "$bin/1A58C061-79B5-40DC-BE45-8DEAE251BF8E.dll"
  "$bin/MediaTextureTestCamera.dll"
  "$bin/mtplay.exe"
  "$here/README.md"
  "$here/LICENSE"
  "$here/docs/architecture.md"
)
for f in "${files[@]}"; do
  if [ ! -f "$f" ]; then
    echo "dist: $f missing" >&2
    exit 1
  fi
done

# Staged under one folder, so the archive unpacks into mediatexture-<version>/
# with the modules and the demo host side by side, as Windows needs them.
stage="$build/dist/stage"
rm -rf "$stage"
mkdir -p "$stage/$name/docs"
entries=()
for f in "${files[@]}"; do
  case "$f" in
    */docs/*) entry="$name/docs/$(basename "$f")" ;;
    *) entry="$name/$(basename "$f")" ;;
  esac
  cp "$f" "$stage/$entry"
  entries+=("$entry")
done

# Entries in the order above: the modules first, then the documents.
zipfile="$build/dist/$name.zip"
rm -f "$zipfile"
if command -v zip >/dev/null 2>&1; then
  (cd "$stage" && zip -q -X "$zipfile" "${entries[@]}")
else
  (cd "$stage" && python3 - "$zipfile" "${entries[@]}" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as archive:
    for entry in sys.argv[2:]:
        archive.write(entry)
PY
  )
fi
rm -rf "$stage"

echo "dist: $zipfile"
python3 - "$zipfile" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as archive:
    for info in archive.infolist():
        if not info.filename.endswith("/"):
            print(f"{info.file_size:>10}  {info.filename}")
PY
