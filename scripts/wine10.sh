#!/usr/bin/env bash
# The second platform release the suite runs on: a Debian 13 root with
# Wine 10, made once, in which the build's own programs run as they are.
#   wine10.sh root              makes the root unless it is there (as root)
#   wine10.sh run CMD [ARG...]  runs CMD inside it, this tree and the build
#                               mounted at the same paths
#   wine10.sh test [CTEST ARG]  runs the build's CTest suite inside it
# The root is <build>/wine10-root, or MT_WINE10_ROOT. It has its own Wine
# prefix, <build>/wineprefix-wine10, beside the Wine 8 one: one release's
# Wine would rewrite the other's prefix.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$here/build}"
case "$build" in /*) ;; *) build="$here/$build" ;; esac
root="${MT_WINE10_ROOT:-$build/wine10-root}"

# What a Debian 13 machine needs to run the suite: the same run-time set as
# scripts/setup.sh installs, and the tools CTest's entries call by the paths
# the configure found (cmake, python3, nginx, openssl, the cross objdump,
# clang-format-19, ffmpeg).
root_packages=(
  wine wine32:i386 wine64 xvfb xauth x11-utils
  gstreamer1.0-plugins-base:i386 gstreamer1.0-plugins-good:i386 gstreamer1.0-libav:i386
  gstreamer1.0-plugins-bad:i386 gstreamer1.0-plugins-ugly:i386
  libgl1:i386 libgl1-mesa-dri:i386
  cmake python3 nginx openssl ffmpeg clang-format-19 binutils-mingw-w64-i686
  procps ca-certificates
)

# The host's own Debian mirror, as its apt sources name it.
mirror() {
  local uri
  uri="$(grep -hE '^URIs:' /etc/apt/sources.list.d/*.sources 2>/dev/null | awk '{print $2}' |
         grep -vE 'security' | head -n 1 || true)"
  if [ -z "$uri" ]; then
    uri="$(grep -hE '^deb ' /etc/apt/sources.list 2>/dev/null | awk '{print $2}' | grep -vE 'security' |
           head -n 1 || true)"
  fi
  echo "${uri:-http://deb.debian.org/debian}"
}

# Runs "$@" in a private mount namespace, chrooted into dir, with the
# kernel's file systems, the X socket folder and the given host folders
# mounted in; the mounts go with the namespace.
in_root() {
  local dir="$1"; shift
  local binds="$1"; shift
  unshare -m --propagation private bash -c '
    set -e
    dir="$1"; binds="$2"; shift 2
    mount -t proc proc "$dir/proc"
    mount --rbind /sys "$dir/sys"
    mount --rbind /dev "$dir/dev"
    mkdir -p /tmp/.X11-unix "$dir/tmp/.X11-unix"
    mount --bind /tmp/.X11-unix "$dir/tmp/.X11-unix"
    for b in $binds; do
      mkdir -p "$dir$b"
      mount --bind "$b" "$dir$b"
    done
    exec chroot "$dir" /usr/bin/env PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
  ' in_root "$dir" "$binds" "$@"
}

make_root() {
  if [ -f "$root/.mt-ready" ]; then return 0; fi
  if [ "$(id -u)" -ne 0 ]; then
    echo "wine10: making the Debian 13 root needs root (debootstrap, chroot, mount)" >&2
    exit 1
  fi
  if ! command -v debootstrap >/dev/null 2>&1; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap >/dev/null
  fi
  local started=$SECONDS
  local tmp="$root.tmp"
  rm -rf "$tmp"
  mkdir -p "$(dirname "$root")"
  echo "wine10: making a Debian 13 root in $root" >&2
  debootstrap --variant=minbase trixie "$tmp" "$(mirror)" >"$build/wine10-root.log" 2>&1 ||
    { echo "wine10: debootstrap failed; see $build/wine10-root.log" >&2; exit 1; }
  in_root "$tmp" "" /bin/sh -c "dpkg --add-architecture i386 && apt-get update -qq &&
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends ${root_packages[*]} &&
    apt-get clean" >>"$build/wine10-root.log" 2>&1 ||
    { echo "wine10: installing the packages failed; see $build/wine10-root.log" >&2; exit 1; }
  mv "$tmp" "$root"
  touch "$root/.mt-ready"
  echo "wine10: root made in $((SECONDS - started)) s" >&2
}

# The tree, the build and the current folder, each mounted where it is.
binds() {
  local list="$here"
  case "$build/" in "$here"/*) ;; *) list="$list $build" ;; esac
  case "$PWD/" in "$here"/* | "$build"/*) ;; *) list="$list $PWD" ;; esac
  echo "$list"
}

run() {
  make_root
  local cwd="$PWD"
  in_root "$root" "$(binds)" /bin/sh -c 'cd "$1" && shift && exec "$@"' sh "$cwd" \
    env BUILD_DIR="$build" MT_WINEPREFIX="${MT_WINEPREFIX:-$build/wineprefix-wine10}" \
    MT_WINEHOME="${MT_WINEHOME:-$build/winehome-wine10}" MT_PLATFORM_RELEASE=wine10 "$@"
}

cmd="${1:-}"
[ $# -gt 0 ] && shift
case "$cmd" in
  root) make_root ;;
  run) run "$@" ;;
  test)
    make_root
    # Fixture programs and the prefix are made by the suite as on a fresh
    # machine; the prefix is this release's own.
    cd "$build"
    run sh -c '"$0"/scripts/prefix.sh && ctest "$@"' "$here" "$@"
    ;;
  *)
    echo "usage: wine10.sh root | run CMD [ARG...] | test [CTEST ARG...]" >&2
    exit 2
    ;;
esac
