#!/usr/bin/env bash
# Proves the README's test command on a Debian 12 made from nothing: builds a minimal root
# (mmdebstrap, variant minbase: only the essential packages and apt) from this machine's own
# Debian package sources, installs git into it, clones this repository into it and runs
# `bash tools/test.sh` there as root, with /proc, /sys, /dev, /dev/pts and a fresh /dev/shm
# mounted. Nothing of this machine's build, compiler cache or installed packages is used.
# Run on demand (not in CI); it downloads and builds everything and takes long.
#
#   sudo bash tools/clean-root-check.sh [--keep] [--commit REV]
#
# --keep leaves the root in place (its path is printed) instead of removing it; --commit
# checks out REV, a commit on one of the repository's branches (default: the current HEAD,
# so commit what is to be proved). The root is
# made under $KESTRIN_ROOT_PARENT (default /var/tmp). The log of the run in the root goes to
# standard output; the last line says how it ended and how long it took.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

keep=0
rev=HEAD
while (($#)); do
  case "$1" in
    --keep) keep=1 ;;
    --commit)
      rev=${2:?--commit needs a revision}
      shift
      ;;
    -h | --help)
      sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'
      exit 0
      ;;
    *)
      echo "clean-root-check: unknown argument: $1" >&2
      exit 2
      ;;
  esac
  shift
done

[ "$(id -u)" -eq 0 ] || {
  echo "clean-root-check: needs root (mmdebstrap, chroot and mounts)" >&2
  exit 2
}
# The tool that makes the root comes from Debian's packages like everything else.
if ! command -v mmdebstrap >/dev/null; then
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends mmdebstrap
fi
commit=$(git -C "$repo" rev-parse --verify "$rev^{commit}")

# The Debian sources of this machine: every deb822 or one-line source file that names a
# debian.org archive (other vendors' lists are left out).
sources=$(mktemp)
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  grep -q 'debian\.org' "$f" || continue
  case "$f" in
    *.sources) cat "$f" ;;
    # A list whose debian.org lines are all commented out adds nothing (and is no failure).
    *) grep -E '^[[:space:]]*deb[[:space:]].*debian\.org' "$f" || true ;;
  esac
  echo
done >"$sources"
[ -s "$sources" ] || {
  echo "clean-root-check: no Debian package source found in /etc/apt" >&2
  exit 2
}
# mmdebstrap takes a file as the sources of the new root; its name says its format.
if grep -q '^Types:' "$sources"; then
  mv "$sources" "$sources.sources"
  sources=$sources.sources
else
  mv "$sources" "$sources.list"
  sources=$sources.list
fi

parent=${KESTRIN_ROOT_PARENT:-/var/tmp}
root=$(mktemp -d "$parent/kestrin-clean-root.XXXXXX")
mounted=()
cleanup() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" 2>/dev/null || true; done
  rm -f "$sources"
  if [ "$keep" -eq 1 ]; then
    echo "clean-root-check: the root stays in $root"
  else
    rm -rf --one-file-system "$root"
  fi
}
trap cleanup EXIT

start=$(date +%s)
stamp() { printf '[%s +%ds] %s\n' "$(date +%H:%M:%S)" $(($(date +%s) - start)) "$*"; }

stamp "building a minimal Debian 12 root in $root"
mmdebstrap --variant=minbase --include=git,ca-certificates bookworm "$root" "$sources"

bind() {
  mount "$@"
  mounted+=("${!#}")
}
bind -t proc proc "$root/proc"
bind -t sysfs sys "$root/sys"
bind --bind /dev "$root/dev"
bind --bind /dev/pts "$root/dev/pts"
bind -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
bind -t tmpfs -o mode=755 tmpfs "$root/run"
cp -L /etc/resolv.conf "$root/etc/resolv.conf"

# The repository as a user gets it: cloned with git inside the root, at the commit to be
# proved. The root clones from a bare copy of this repository's branches, which stands in for
# the shared server.
git clone -q --bare --no-local "$repo" "$root/mnt/origin.git"
inroot() { chroot "$root" /usr/bin/env -i HOME=/root TERM="${TERM:-dumb}" \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"; }
stamp "cloning $commit into /root/kestrin"
inroot git clone -q /mnt/origin.git /root/kestrin
inroot git -C /root/kestrin checkout -q "$commit"
rm -rf "$root/mnt/origin.git"

stamp "running the README's test command: bash tools/test.sh"
status=0
inroot bash -c 'cd /root/kestrin && bash tools/test.sh' || status=$?
if [ "$status" -eq 0 ]; then
  stamp "clean-root-check: PASSED (bash tools/test.sh ended with 0)"
else
  stamp "clean-root-check: FAILED (bash tools/test.sh ended with $status)"
fi
exit "$status"
