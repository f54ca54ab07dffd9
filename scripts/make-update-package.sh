#!/usr/bin/env bash
# Builds the Linux update package from a build folder and signs it:
#   <out>/vorlan-<version>-linux-x86_64.tar.gz          the install folder, gzip-compressed ustar
#   <out>/vorlan-<version>-linux-x86_64.tar.gz.minisig  its minisign signature
# The install folder holds the program and the marker file ".vorlan-package"
# (the version); the updater replaces only folders that hold that marker.
# To install by hand: mkdir DIR && tar -xzf <package> -C DIR
#
# usage: make-update-package.sh --key SECRET_KEY [--build DIR] [--out DIR]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build"
out=""
key=""
while (($#)); do
  case "$1" in
    --key) key=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
[ -n "$key" ] || { echo "usage: $0 --key SECRET_KEY [--build DIR] [--out DIR]" >&2; exit 2; }
out=${out:-$build/packages}
[ -x "$build/vorlan" ] || { echo "no program at $build/vorlan: build it first" >&2; exit 1; }
version=$(sed -n 's/^VORLAN_VERSION:STRING=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || { echo "no VORLAN_VERSION in $build/CMakeCache.txt" >&2; exit 1; }
case "$(uname -m)" in
  x86_64) arch=x86_64 ;;
  aarch64 | arm64) arch=aarch64 ;;
  *) arch=unknown ;;
esac

stage=$(mktemp -d)
chmod 0755 "$stage"
trap 'rm -rf "$stage"' EXIT
install -m 0755 "$build/vorlan" "$stage/vorlan"
strip --strip-debug "$stage/vorlan"
printf '%s\n' "$version" >"$stage/.vorlan-package"

mkdir -p "$out"
package="$out/vorlan-$version-linux-$arch.tar.gz"
tar --format=ustar --owner=0 --group=0 --numeric-owner --sort=name -C "$stage" -czf "$package" .
rm -f "$package.minisig"
minisign -S -s "$key" -m "$package" -x "$package.minisig" -t "vorlan $version linux-$arch" >/dev/null
echo "$package"
