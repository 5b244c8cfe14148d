#!/usr/bin/env bash
# Makes a fresh Debian machine in a folder and runs the README's two commands
# there as a new user would: a minimal Debian (debootstrap --variant=minbase)
# with nothing else installed, a clone of this project, the commands run as
# root from the clone with no display and an empty environment. Then prints,
# for each command, the packages it installed, the size of the packages it
# downloaded, its minutes and its exit status.
#
# Usage: scripts/fresh-machine.sh [--only run|test] [--keep] [--dir DIR] bookworm|trixie
#   --only run   only scripts/run.sh (a quick proof); --only test only scripts/test.sh
#   --keep       keeps the machine's folder (DIR/root) after the run
#   --dir DIR    where to make it (default: a new /var/tmp/pipetto-fresh-<release>.*)
# Runs as root (debootstrap, chroot, mounts); installs debootstrap on this
# machine if it is missing (scripts/setup.sh fresh-machine).
#
# The clone holds the committed HEAD of the checkout this script runs from:
# changes that are not committed are not in it.
#
# Every command, debootstrap's included, runs in namespaces of its own
# (unshare: mounts and process ids): its mounts (proc, sys, dev, the document
# portal's) exist only there, and when it ends, or this script is
# interrupted, the kernel ends every process left in it. The logs, the lists
# of installed packages and run.sh's screenshot stay in DIR.
set -euo pipefail

source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
usage="usage: $0 [--only run|test] [--keep] [--dir DIR] bookworm|trixie"
commands=(run test)
keep=false
work=
release=
while (($# > 0)); do
    case $1 in
    --only)
        [[ ${2:-} == run || ${2:-} == test ]] || { echo "$usage" >&2; exit 2; }
        commands=("$2")
        shift 2
        ;;
    --keep)
        keep=true
        shift
        ;;
    --dir)
        [[ -n ${2:-} ]] || { echo "$usage" >&2; exit 2; }
        work=$2
        shift 2
        ;;
    bookworm | trixie)
        release=$1
        shift
        ;;
    *)
        echo "$usage" >&2
        exit 2
        ;;
    esac
done
[[ -n $release ]] || { echo "$usage" >&2; exit 2; }
((EUID == 0)) || { echo "fresh-machine: run this as root (debootstrap, chroot and mounts need it)." >&2; exit 1; }

log() { echo "fresh-machine: $*"; }
# The folder's mounts as this process sees them (none are expected: they are
# all made in the commands' own namespaces).
mounts_below() {
    awk -v root="$1/" 'index($5, root) == 1 { print $5 }' /proc/self/mountinfo
}
# Processes whose root folder is the machine's: started in it.
processes_in() {
    local proc
    for proc in /proc/[0-9]*; do
        [[ $(readlink "$proc/root" 2>/dev/null) == "$1" ]] && echo "${proc#/proc/}"
    done
    return 0
}

root=
running=
cleanup() {
    local status=$? pids
    trap - EXIT INT TERM
    # The command's namespace ends with unshare (--kill-child): every process in it goes.
    if [[ -n $running ]]; then
        kill -KILL "$running" 2>/dev/null || true
        wait "$running" 2>/dev/null || true
    fi
    if [[ -n $root && -d $root ]]; then
        pids=$(processes_in "$root")
        if [[ -n $pids ]]; then
            log "processes still running in $root, killed:" $pids >&2
            kill -KILL $pids 2>/dev/null || true
        fi
        if [[ -n $(mounts_below "$root") ]]; then
            log "mounts below $root (left there, and so is the folder):" $(mounts_below "$root") >&2
        elif ! $keep; then
            rm -rf --one-file-system "$root"
        fi
    fi
    exit "$status"
}
# Before anything is started, so that every way out cleans up.
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Runs a command in namespaces of its own (see the top) and waits for it.
contained() {
    unshare --mount --pid --fork --kill-child -- "$@" &
    running=$!
    local status=0
    wait "$running" || status=$?
    running=
    return "$status"
}

head=$(git -C "$source_dir" rev-parse HEAD)
if [[ -n $(git -C "$source_dir" status --porcelain --untracked-files=no) ]]; then
    log "the checkout has changes that are not committed; the clone has only HEAD ($head)."
fi
"$source_dir/scripts/setup.sh" fresh-machine

if [[ -z $work ]]; then
    work=$(mktemp -d "/var/tmp/pipetto-fresh-$release.XXXXXX")
else
    mkdir -p "$work"
    work=$(cd "$work" && pwd)
fi
root=$work/root
[[ ! -e $root ]] || { root=; echo "fresh-machine: $work/root exists already." >&2; exit 1; }
mkdir "$root"
log "Debian $release (minbase) into $root"
started=$SECONDS
contained debootstrap --variant=minbase "$release" "$root" http://deb.debian.org/debian >"$work/debootstrap.log" 2>&1 ||
    { tail -n 20 "$work/debootstrap.log" >&2; log "debootstrap failed; its log: $work/debootstrap.log" >&2; exit 1; }
log "debootstrap done in $(((SECONDS - started) / 60)) min $(((SECONDS - started) % 60)) s"

# What an installed Debian has: the release, its updates and its security fixes.
rm -f "$root/etc/apt/sources.list"
cat >"$root/etc/apt/sources.list.d/debian.sources" <<SOURCES
Types: deb
URIs: http://deb.debian.org/debian
Suites: $release $release-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://deb.debian.org/debian-security
Suites: $release-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
cp -L /etc/resolv.conf "$root/etc/resolv.conf"

clone=$root/root/pipetto
git init -q -b main "$clone"
git -C "$clone" fetch -q "$source_dir" HEAD
git -C "$clone" checkout -q -B main FETCH_HEAD
log "cloned $head (HEAD of $source_dir) into /root/pipetto"

# Inside the namespaces: the machine's kernel file systems, then the command
# in the chroot, as root, with the environment of a login and no display.
inside='
root=$1 command=$2
mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys"
mount --rbind /dev "$root/dev"
mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
mount -t tmpfs -o mode=0755 tmpfs "$root/run"
chroot "$root" /usr/bin/env -i HOME=/root USER=root LOGNAME=root SHELL=/bin/bash \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    /bin/bash -c "cd /root/pipetto && $command" </dev/null
'
installed() {
    chroot "$root" dpkg-query -W -f='${db:Status-Abbrev} ${binary:Package}\n' | awk '$1 == "ii" { print $2 }' | sort
}

summary=()
failed=0
for name in "${commands[@]}"; do
    command="scripts/$name.sh"
    rm -f "$root"/var/cache/apt/archives/*.deb
    installed >"$work/$name.before"
    log "running $command (log: $work/$name.log)"
    started=$SECONDS
    status=0
    contained bash -c "$inside" inside "$root" "$command" > >(tee "$work/$name.log") 2>&1 || status=$?
    seconds=$((SECONDS - started))
    installed >"$work/$name.after"
    comm -13 "$work/$name.before" "$work/$name.after" >"$work/$name.packages"
    bytes=$(find "$root/var/cache/apt/archives" -maxdepth 1 -name '*.deb' -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
    line=$(printf '%s: exit %d, %d min %02d s, %d packages installed, %.1f MB of packages downloaded' \
        "$command" "$status" $((seconds / 60)) $((seconds % 60)) "$(wc -l <"$work/$name.packages")" \
        "$(awk -v b="$bytes" 'BEGIN { print b / 1000000 }')")
    summary+=("$line" "    installed: $work/$name.packages")
    if [[ $name == run && -f $clone/build/pipetto-screenshot.png ]]; then
        cp "$clone/build/pipetto-screenshot.png" "$work/"
        summary+=("    screenshot: $work/pipetto-screenshot.png")
    fi
    ((status == 0)) || failed=1
    rm -f "$work/$name.before" "$work/$name.after"
done

echo
log "Debian $release, $head:"
printf '  %s\n' "${summary[@]}"
$keep && log "the machine stays in $root" || log "logs in $work; the machine is removed"
exit "$failed"
