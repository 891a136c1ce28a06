# shellcheck shell=bash
# Helpers shared by the scripts in this folder. Source it; it sets nothing but
# the VT_* variables and vt_* functions below and does not change shell options.

# The checkout's root folder.
# shellcheck disable=SC2034
VT_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Debian 12 package sets. The names are what a caller of vt_install asks for.
VT_PKG_BUILD="cmake ninja-build g++ pkg-config qt6-base-dev libcurl4-openssl-dev googletest libgtest-dev clang-format libssl-dev nlohmann-json3-dev"
# The test set also builds the Debian package (with its manual pages) and checks it with
# Debian's tools, validates the desktop entry and metainfo, and opens the window under Weston's
# headless Wayland compositor; the latency test builds its link with ip and ethtool;
# veltrano-cli's metrics are checked with promtool and the OpenMetrics parser, and its bash
# completion with bash-completion's helpers; its systemd units with systemd-analyze, and what
# they write is served by node_exporter.
VT_PKG_TEST="nginx-light vsftpd python3 openssl fonts-dejavu-core fonts-dejavu-extra dpkg-dev desktop-file-utils appstream scdoc lintian weston qt6-wayland iproute2 ethtool prometheus python3-prometheus-client bash-completion systemd prometheus-node-exporter"
# Servers of the interop suite (ctest -L interop), beside nginx and vsftpd.
VT_PKG_INTEROP="apache2 lighttpd lighttpd-mod-openssl python3-pyftpdlib busybox mini-httpd webfs civetweb tinyproxy-bin squid"
VT_PKG_SAN="clang libclang-rt-14-dev"
# What scripts/lint checks with: the format of the C++ files and the shell scripts.
VT_PKG_LINT="clang-format shellcheck"
VT_PKG_BENCH="hyperfine aria2 curl iproute2 iputils-ping iperf3"
# What scripts/package needs beyond the build set: dpkg-shlibdeps, scdoc for the manual
# pages, lintian to check what it made.
VT_PKG_PACKAGE="dpkg-dev scdoc lintian"
# Only for looking at the window on a machine without a display (Xvfb, a driver
# for mouse and keys, screenshots with import); the tests run offscreen and do not
# need it. A failed install of this set is not fatal.
VT_PKG_DISPLAY="xvfb xdotool imagemagick"

# Prints the help of the script that runs (the comment block under its #! line, up to the
# first line that is not a comment, without the leading "# ") and exits with STATUS: for 0
# (--help) on stdout, for another status (a usage error) on stderr. Every script's --help is
# this, so that its help is its header and nothing else.
#   vt_usage STATUS
vt_usage() {
    local status="$1" fd=1
    ((status == 0)) || fd=2
    sed -n '1d;/^#/!q;s/^# \{0,1\}//;p' "$0" >&"${fd}"
    exit "${status}"
}

vt_log() { printf '[%s] %s\n' "$(basename "$0")" "$*" >&2; }
vt_die() {
    vt_log "error: $*"
    exit 1
}

# Runs a command as root: directly when we are root, through sudo otherwise.
# Without a terminal on stdin, sudo must not ask for a password (-n), so a
# non-interactive caller fails instead of hanging.
vt_as_root() {
    if [[ ${EUID} -eq 0 ]]; then
        "$@"
    elif command -v sudo >/dev/null 2>&1; then
        if [[ -t 0 ]]; then
            sudo -- "$@"
        else
            sudo -n -- "$@"
        fi
    else
        vt_die "need root for: $* (run as root or install sudo)"
    fi
}

# Prints the packages of the named sets (build, test, interop, san, lint, bench, package,
# display, all).
vt_packages() {
    local set
    for set in "$@"; do
        case "${set}" in
            build) echo "${VT_PKG_BUILD}" ;;
            test) echo "${VT_PKG_TEST}" ;;
            interop) echo "${VT_PKG_INTEROP}" ;;
            san) echo "${VT_PKG_SAN}" ;;
            lint) echo "${VT_PKG_LINT}" ;;
            bench) echo "${VT_PKG_BENCH}" ;;
            package) echo "${VT_PKG_PACKAGE}" ;;
            display) echo "${VT_PKG_DISPLAY}" ;;
            all) echo "${VT_PKG_BUILD} ${VT_PKG_TEST} ${VT_PKG_INTEROP} ${VT_PKG_SAN} ${VT_PKG_LINT} ${VT_PKG_BENCH} ${VT_PKG_PACKAGE}" ;;
            *) vt_die "unknown package set '${set}' (build, test, interop, san, lint, bench, package, display, all)" ;;
        esac
    done | tr ' ' '\n' | sed '/^$/d' | sort -u
}

vt_is_installed() {
    [[ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null)" == "installed" ]]
}

# Prints the packages of the given list that are not installed.
vt_missing() {
    local pkg
    for pkg in "$@"; do
        vt_is_installed "${pkg}" || echo "${pkg}"
    done
}

# Debian's maintainer scripts start a server package's service (apache2,
# lighttpd, nginx, vsftpd) as soon as it is installed. A policy-rc.d that exits
# 101 forbids that, as container images do: the tests start their own servers
# and no system instance may run. vt_policy_on puts one in place when none
# exists and succeeds only then; vt_policy_off removes the one it put there.
VT_POLICY_RC=/usr/sbin/policy-rc.d
vt_policy_on() {
    [[ -e ${VT_POLICY_RC} ]] && return 1
    {
        printf '#!/bin/sh\n# Put here by scripts/lib.sh for one install; removed after it.\nexit 101\n' |
            vt_as_root tee "${VT_POLICY_RC}" >/dev/null && vt_as_root chmod 755 "${VT_POLICY_RC}"
    } || vt_die "cannot write ${VT_POLICY_RC}"
}
vt_policy_off() { vt_as_root rm -f "${VT_POLICY_RC}"; }

# Installs the missing packages of the named sets. Does nothing (and asks no
# mirror) when all are there; runs apt-get update once otherwise. Never prompts.
# No service of an installed package is started (see vt_policy_on).
vt_install() {
    local sets=("$@") required=() optional=() set
    for set in "${sets[@]}"; do
        if [[ ${set} == display ]]; then
            mapfile -t -O "${#optional[@]}" optional < <(vt_packages "${set}")
        else
            mapfile -t -O "${#required[@]}" required < <(vt_packages "${set}")
        fi
    done
    local missing=() missing_optional=()
    ((${#required[@]})) && mapfile -t missing < <(vt_missing "${required[@]}")
    ((${#optional[@]})) && mapfile -t missing_optional < <(vt_missing "${optional[@]}")
    if ((${#missing[@]} == 0 && ${#missing_optional[@]} == 0)); then
        return 0
    fi
    command -v apt-get >/dev/null 2>&1 || vt_die "apt-get not found; install by hand: ${missing[*]} ${missing_optional[*]}"
    local apt=(env DEBIAN_FRONTEND=noninteractive apt-get -q -y -o DPkg::Lock::Timeout=300)
    vt_log "installing: ${missing[*]} ${missing_optional[*]}"
    # A subshell, so that the policy goes also when the install fails or is interrupted.
    (
        if vt_policy_on; then
            trap vt_policy_off EXIT
            trap 'exit 130' INT TERM
        fi
        vt_as_root "${apt[@]}" update || exit
        if ((${#missing[@]})); then
            vt_as_root "${apt[@]}" install --no-install-recommends "${missing[@]}" || exit
        fi
        if ((${#missing_optional[@]})); then
            vt_as_root "${apt[@]}" install --no-install-recommends "${missing_optional[@]}" ||
                vt_log "warning: could not install optional ${missing_optional[*]}"
        fi
    )
}

# Seconds since the epoch, for stage timings.
vt_now() { date +%s; }
