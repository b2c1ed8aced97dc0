#!/bin/sh
# A small emulated x86-64 Debian 12 guest that runs the 32-bit Windows
# programs of the win32 build under Wine, for machines whose kernel refuses
# 32-bit x86 programs (there native Wine cannot start). qemu-system-x86_64
# runs it with software emulation (no /dev/kvm needed). The guest's COM1 is a
# pseudo-terminal of this machine, so the PLC simulator sits on the line
# (oxak7-sim --device PTY) exactly as with native Wine.
#
#   scripts/wine-guest.sh build      make the image, once: again only when the recipe below changes
#   scripts/wine-guest.sh start      boot the guest (building the image first if needed);
#                                    prints the pseudo-terminal that is the guest's COM1
#   scripts/wine-guest.sh run [--env NAME=VALUE]... [--timeout S] DIR PROGRAM.exe [ARGS...]
#                                    run DIR/PROGRAM.exe under Wine in the guest, in a copy of
#                                    DIR (the program with its DLLs beside it); prints its
#                                    output, copies the files it made or changed back into DIR
#                                    and exits with its exit code (124 after S seconds, default 600)
#   scripts/wine-guest.sh shell 'COMMAND'   run a shell command in the guest
#   scripts/wine-guest.sh pty | status | stop | clean
#
# Everything lives under build/win32/wine-guest (OXAK7_GUEST_DIR overrides
# it): image/ the cached image, run/ the running guest (console.log, the
# guest's kernel and agent output), share/ the folder that the guest mounts.
# Needs root (debootstrap, chroot). Details: docs/wine.md.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
script=$root/scripts/wine-guest.sh
guest_dir=${OXAK7_GUEST_DIR:-$root/build/win32/wine-guest}
image=$guest_dir/image
run=$guest_dir/run
share=$guest_dir/share
boot_limit=${OXAK7_GUEST_BOOT_LIMIT:-300}

# ---- recipe: what the image is made of; its hash tells whether the cached image is current ----
suite=bookworm
# debootstrap --variant=minbase, then these in the guest root (i386 multiarch for wine32).
guest_packages="linux-image-amd64 kmod procps wine wine32:i386"
# ttyS0 is the kernel's console (run/console.log), ttyS1 the line to this
# machine's pseudo-terminal; Wine's registry maps COM1 to it, and the guest
# has no other serial port for Wine to hand out.
guest_com1=/dev/ttyS1
kernel_args="root=/dev/vda rw console=ttyS0 8250.nr_uarts=2 init=/sbin/oxak7-guest-init quiet panic=1 mitigations=off"
# QEMU 7.2's software emulation mishandles the return to 32-bit user code
# when the guest kernel uses SMAP (every Wine process oopses): no SMAP.
qemu_machine="-M pc -accel tcg,thread=multi -cpu max,-smap -smp 2 -m 1536"

# The guest's configuration, written into its root before the packages:
# a small initrd with what finds the root disk, no documentation.
configure_root() {
    mkdir -p "$1/etc/initramfs-tools/conf.d" "$1/etc/dpkg/dpkg.cfg.d"
    printf 'MODULES=list\nCOMPRESS=gzip\n' >"$1/etc/initramfs-tools/conf.d/oxak7-guest"
    printf 'virtio_pci\nvirtio_blk\next4\n' >"$1/etc/initramfs-tools/modules"
    printf 'path-exclude=/usr/share/doc/*\npath-exclude=/usr/share/man/*\npath-exclude=/usr/share/locale/*\n' \
        >"$1/etc/dpkg/dpkg.cfg.d/oxak7-guest-nodoc"
    # No service starts inside the chroot.
    printf '#!/bin/sh\nexit 101\n' >"$1/usr/sbin/policy-rc.d"
    chmod 755 "$1/usr/sbin/policy-rc.d"
}

# PID 1 of the guest: the file systems, the share, then the agent that the
# host writes into the share at every start (it is not part of the image).
guest_init() {
    cat <<'EOF'
#!/bin/sh
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
# The initrd hands over /proc, /sys and /dev mounted already.
mountpoint -q /proc || mount -t proc proc /proc
mountpoint -q /sys || mount -t sysfs sysfs /sys
mountpoint -q /dev || mount -t devtmpfs devtmpfs /dev
mkdir -p /dev/pts /dev/shm
mount -t devpts -o ptmxmode=0666 devpts /dev/pts
for dir in /dev/shm /tmp /run; do mount -t tmpfs tmpfs "$dir"; done
modprobe 9pnet_virtio
modprobe 9p
mkdir -p /mnt/share
mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 share /mnt/share
while :; do
    bash /mnt/share/agent
    sleep 1
done
EOF
}

# Made once in the first boot: a 32-bit prefix whose COM1 is the guest's
# line. On a busy machine making the prefix takes longer than the 5 minutes
# that Wine's loader waits for it ("boot event wait timed out", and wineboot
# fails); wineboot goes on all the same, and wineserver -w waits until it
# and every other Wine process has ended. The query shows the prefix works.
prefix_commands="wineboot -i; wineserver -w
    wine reg add 'HKLM\\Software\\Wine\\Ports' /v COM1 /t REG_SZ /d $guest_com1 /f && wineserver -w &&
    wine reg query 'HKLM\\Software\\Wine\\Ports' /v COM1 | grep -q $guest_com1"
# ---- end of recipe ----

recipe_hash() {
    sed -n '/^# ---- recipe:/,/^# ---- end of recipe/p' "$script" | sha256sum | cut -c1-16
}

say() { echo "wine-guest: $*" >&2; }
die() {
    say "$*"
    exit 1
}
seconds_since() { echo $(($(date +%s) - $1)); }

# The guest's agent: serves jobs that the host puts into the share, one at a
# time. A job is a folder jobs/ID with argv (the command, NUL-separated),
# env (NAME=VALUE, NUL-separated), limit (seconds), in/ (the files it starts
# with); the host creates "go" last. The agent runs the command in a copy of
# in/ on the guest's own disk, writes out, err, back/ (the files the command
# made or changed) and finally rc. A file "halt" in the share powers the
# guest off cleanly (the image build writes to the image itself).
guest_agent() {
    cat <<'EOF'
share=/mnt/share
export PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root WINEPREFIX=/root/.wine WINEARCH=win32
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
say() { echo "oxak7-guest: $* ($(cut -d' ' -f1 /proc/uptime) s)" >/dev/console; }

run_job() {
    local job=$1 work=/tmp/job stamp=/tmp/job.stamp rc
    rm -f "$job/go"
    rm -rf "$work" && mkdir -p "$work" "$job/back"
    [ -d "$job/in" ] && cp -R "$job/in/." "$work/"
    touch "$stamp"
    mapfile -d '' -t argv <"$job/argv"
    (
        cd "$work" || exit 126
        while IFS= read -r -d '' setting; do export "$setting"; done <"$job/env"
        exec timeout -k 5 "$(cat "$job/limit")" "${argv[@]}"
    ) >"$job/out" 2>"$job/err" </dev/null
    rc=$?
    (cd "$work" && find . -type f -newer "$stamp" -exec cp --parents -t "$job/back" {} +)
    rm -rf "$work" "$stamp"
    echo "$rc" >"$job/rc.new" && mv "$job/rc.new" "$job/rc"
}

halt_guest() {
    say "powering off"
    wineserver -k 2>/dev/null
    sync
    umount /mnt/share
    mount -o remount,ro /
    echo o >/proc/sysrq-trigger
}

stty -F /dev/ttyS1 9600 raw -echo clocal 2>/dev/null
# Wine hands out every serial device it finds as a COM port: the console's
# device node goes, so that COM1 is the only port (the kernel keeps writing
# its messages to the console).
rm -f /dev/ttyS0
# The agent sleeps between looks at the share without starting a process.
mkfifo /run/agent.tick 2>/dev/null
exec 9<>/run/agent.tick
# A wine server and Wine's services kept up from the boot on, so that the
# first program does not wait for them and the COM1 mapping holds.
if [ -d "$WINEPREFIX" ]; then
    (wineserver -p && wine cmd /c exit 0 && say "Wine is up") </dev/null >/dev/null 2>&1 &
fi
cp "$share/boot" "$share/ready"
say "agent ready"
while :; do
    for go in "$share"/jobs/*/go; do
        [ -e "$go" ] && run_job "${go%/go}"
    done
    [ -e "$share/halt" ] && halt_guest
    read -r -t 0.1 -u 9
done
EOF
}

# qemu removes its pid file when it ends: guest.pid is the script's copy.
running() {
    [ -s "$run/guest.pid" ] && kill -0 "$(cat "$run/guest.pid")" 2>/dev/null
}

# The Debian archive of this machine's apt sources that serves $suite.
host_archive() {
    {
        cat /etc/apt/sources.list.d/*.sources 2>/dev/null | awk -v suite="$suite" '
            BEGIN { RS = "" }
            {
                types = ""; uris = ""; suites = ""
                n = split($0, lines, "\n")
                for (i = 1; i <= n; i++) {
                    if (lines[i] ~ /^Types:/) types = lines[i]
                    if (lines[i] ~ /^URIs:/) uris = lines[i]
                    if (lines[i] ~ /^Suites:/) suites = lines[i]
                }
                if (types ~ /[ \t]deb([ \t]|$)/ && (suites " ") ~ ("[ \t]" suite " ")) {
                    split(uris, uri, /[ \t]+/)
                    print uri[2]
                }
            }'
        cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null | awk -v suite="$suite" '
            $1 == "deb" {
                i = 2
                if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
                if ($(i + 1) == suite) print $i
            }'
    } | head -n 1
}

# The guest's disk image, kernel and initrd under image/, made from nothing.
cmd_build() {
    want=$(recipe_hash)
    if [ -f "$image/recipe" ] && [ "$(cat "$image/recipe")" = "$want" ]; then
        say "image is current (recipe $want): $image"
        return 0
    fi
    [ "$(id -u)" = 0 ] || die "building the image needs root (debootstrap, chroot)"
    for tool in debootstrap qemu-system-x86_64 mke2fs; do
        command -v "$tool" >/dev/null 2>&1 || die "$tool is missing: scripts/install-deps.sh test installs it"
    done
    archive=$(host_archive)
    [ -n "$archive" ] || die "no Debian archive for $suite in this machine's apt sources"
    running && cmd_stop
    started=$(date +%s)
    new=$guest_dir/image.new
    rm -rf "$new" "$image"
    mkdir -p "$new" "$guest_dir/debs"
    tree=$new/root
    say "debootstrap $suite (amd64) from $archive"
    debootstrap --variant=minbase --arch=amd64 --cache-dir="$guest_dir/debs" "$suite" "$tree" "$archive" \
        >"$new/debootstrap.log" 2>&1 || die "debootstrap failed: see $new/debootstrap.log"
    configure_root "$tree"
    # The same apt settings as this machine (e.g. how old a release file may be).
    cp /etc/apt/apt.conf.d/* "$tree/etc/apt/apt.conf.d/" 2>/dev/null
    say "installing $guest_packages in the guest root"
    mount -t proc proc "$tree/proc" || die "cannot mount /proc in the guest root"
    chroot "$tree" /bin/sh -c "export DEBIAN_FRONTEND=noninteractive
        dpkg --add-architecture i386 && apt-get update -q && apt-get install -y -q --no-install-recommends $guest_packages
        status=\$?; apt-get clean; rm -rf /var/lib/apt/lists/*; exit \$status" >"$new/packages.log" 2>&1
    status=$?
    umount "$tree/proc"
    [ "$status" = 0 ] || die "installing the guest's packages failed: see $new/packages.log"
    guest_init >"$tree/sbin/oxak7-guest-init" && chmod 755 "$tree/sbin/oxak7-guest-init"
    cp -L "$tree/vmlinuz" "$new/vmlinuz" && cp -L "$tree/initrd.img" "$new/initrd.img" \
        || die "the guest root has no kernel or initrd"
    size=$(($(du -sm "$tree" | cut -f1) + 768))
    mke2fs -q -t ext4 -L oxak7-guest -d "$tree" "$new/disk.img" "${size}M" >"$new/mke2fs.log" 2>&1 \
        || die "mke2fs failed: see $new/mke2fs.log"
    rm -rf "$tree"
    say "root and image made in $(seconds_since "$started") s; first boot, to make the Wine prefix"
    launch "$new" ""
    if ! wait_ready; then
        cp "$run/console.log" "$new/"
        cmd_stop
        die "the guest did not boot: see $new/console.log"
    fi
    job_run 1800 "" /bin/sh -c "$prefix_commands" >"$new/prefix.log" 2>&1
    status=$?
    if [ "$status" != 0 ]; then
        cp "$run/console.log" "$new/"
        cmd_stop
        die "making the Wine prefix failed (exit code $status): see $new/prefix.log and console.log there"
    fi
    : >"$share/halt"
    wait_gone 120 || die "the guest did not power off after making the prefix"
    echo "$want" >"$new/recipe"
    mv "$new" "$image"
    say "image made in $(seconds_since "$started") s (recipe $want): $image"
}

# Boots the guest from the image in folder $1; $2 "snapshot" keeps the image
# unchanged (writes go to a temporary file that qemu drops at its end).
launch() {
    from=$1
    snapshot=${2:+,snapshot=on}
    rm -rf "$run" "$share"
    mkdir -p "$run" "$share/jobs"
    guest_agent >"$share/agent"
    date +%s%N >"$share/boot"
    # shellcheck disable=SC2086
    qemu-system-x86_64 -name oxak7-guest $qemu_machine -nodefaults -no-user-config -display none -no-reboot \
        -kernel "$from/vmlinuz" -initrd "$from/initrd.img" -append "$kernel_args" \
        -drive "file=$from/disk.img,format=raw,if=virtio,cache=unsafe$snapshot" \
        -virtfs "local,path=$share,mount_tag=share,security_model=none,id=share" \
        -chardev "file,id=console,path=$run/console.log" -serial chardev:console \
        -chardev pty,id=com1 -serial chardev:com1 \
        -pidfile "$run/qemu.pid" -daemonize >"$run/qemu.log" 2>&1 || die "qemu did not start: $(cat "$run/qemu.log")"
    cp "$run/qemu.pid" "$run/guest.pid"
    sed -n 's/.*char device redirected to \(\/dev\/pts\/[0-9]*\) (label com1).*/\1/p' "$run/qemu.log" >"$run/com1"
    [ -s "$run/com1" ] || die "qemu did not say which pseudo-terminal is COM1: $(cat "$run/qemu.log")"
}

wait_ready() {
    deadline=$(($(date +%s) + boot_limit))
    while ! cmp -s "$share/boot" "$share/ready"; do
        running || return 1
        [ "$(date +%s)" -lt "$deadline" ] || return 1
        sleep 0.2
    done
}

# Waits up to $1 seconds for qemu to end.
wait_gone() {
    deadline=$(($(date +%s) + $1))
    while running; do
        [ "$(date +%s)" -lt "$deadline" ] || return 1
        sleep 0.2
    done
}

# One job in the guest: job_run LIMIT DIR COMMAND [ARGS...] (DIR "" for no
# files). Relays the output, copies back into DIR, returns the exit code.
job_run() {
    limit=$1
    dir=$2
    shift 2
    running || die "the guest is not running: scripts/wine-guest.sh start"
    id=$(date +%s%N)-$$
    job=$share/jobs/$id
    mkdir -p "$job/in"
    if [ -n "$dir" ]; then
        cp -R "$dir/." "$job/in/" || die "cannot copy $dir into the guest's share"
    fi
    printf '%s\0' "$@" >"$job/argv"
    printf '%s' "$job_env" | while IFS= read -r setting; do printf '%s\0' "$setting"; done >"$job/env"
    echo "$limit" >"$job/limit"
    : >"$job/go"
    deadline=$(($(date +%s) + limit + 60))
    while [ ! -e "$job/rc" ]; do
        running || die "the guest stopped during the job: see $run/console.log"
        [ "$(date +%s)" -lt "$deadline" ] || die "no answer from the guest within $((limit + 60)) s"
        sleep 0.05
    done
    cat "$job/out"
    cat "$job/err" >&2
    [ -z "$dir" ] || cp -R "$job/back/." "$dir/"
    status=$(cat "$job/rc")
    rm -rf "$job"
    return "$status"
}

cmd_start() {
    if running; then
        cat "$run/com1"
        return 0
    fi
    # Only the pseudo-terminal goes to the standard output.
    cmd_build >&2 || exit 1
    command -v qemu-system-x86_64 >/dev/null 2>&1 || die "qemu-system-x86_64 is missing"
    started=$(date +%s)
    launch "$image" snapshot
    wait_ready || die "the guest did not boot within $boot_limit s: see $run/console.log"
    say "booted in $(seconds_since "$started") s; COM1 is $(cat "$run/com1")"
    cat "$run/com1"
}

cmd_stop() {
    if running; then
        pid=$(cat "$run/guest.pid")
        kill "$pid"
        wait_gone 20 || kill -KILL "$pid"
    fi
    rm -rf "$run" "$share"
}

job_env=""
limit=600
case "${1:-}" in
    build) cmd_build ;;
    start) cmd_start ;;
    run | shell)
        command=$1
        shift
        while [ $# -gt 0 ]; do
            case "$1" in
                --env) job_env="$job_env$2
" ;;
                --timeout) limit=$2 ;;
                *) break ;;
            esac
            shift 2
        done
        if [ "$command" = shell ]; then
            [ $# = 1 ] || die "usage: scripts/wine-guest.sh shell 'COMMAND'"
            job_run "$limit" "" /bin/bash -c "$1"
        else
            [ $# -ge 2 ] || die "usage: scripts/wine-guest.sh run [--env NAME=VALUE]... [--timeout S] DIR PROGRAM.exe [ARGS...]"
            dir=$(cd "$1" && pwd) || die "no folder $1"
            program=$2
            shift 2
            [ -f "$dir/$program" ] || die "$program is not in $dir"
            job_run "$limit" "$dir" wine "./$program" "$@"
        fi
        ;;
    pty)
        running || die "the guest is not running"
        cat "$run/com1"
        ;;
    status)
        if running; then
            echo "running (qemu pid $(cat "$run/guest.pid")), COM1 on $(cat "$run/com1")"
        else
            echo "stopped"
        fi
        [ -f "$image/recipe" ] && echo "image: $image (recipe $(cat "$image/recipe"), current $(recipe_hash))"
        ;;
    stop) cmd_stop ;;
    clean)
        cmd_stop
        rm -rf "$guest_dir"
        ;;
    *)
        sed -n '2,/^set -u/p' "$script" | sed -e '/^set -u/d' -e 's/^# \{0,1\}//'
        exit 2
        ;;
esac
