# shellcheck shell=bash
# Links between network namespaces of the caller's own, for bench/link and the latency test.
# Source it after scripts/lib.sh; it sets only the NS_* variables and ns_* functions below.
#
# Two shapes:
#   ns_pair SRV CLI          the server's and the client's namespace joined by one veth pair
#   ns_delay_link SRV MID CLI  the same two ends, each joined by a veth pair of its own to a
#                            middle namespace, where ns_delay_start runs the delay line
#                            between the two pairs
# Either way the server's end is NS_SRV_DEV with NS_SRV_ADDR and the client's NS_CLI_DEV with
# NS_CLI_ADDR, on one /24 of loopback addresses that exist only inside the namespaces
# (route_localnet lets them onto the wire; IPv6 is off on every end). Every command has a
# deadline. ns_remove ends whatever still runs in a namespace and deletes it, with its veths.

NS_SRV_DEV=vt-srv
NS_CLI_DEV=vt-cli
# The middle namespace's ends: towards the server, towards the client.
NS_MID_SRV_DEV=vt-ms
NS_MID_CLI_DEV=vt-mc
NS_SRV_ADDR=127.77.0.1
NS_CLI_ADDR=127.77.0.2
# The running delay line (ns_delay_start).
NS_DELAY_PID=""

# ip with a deadline.
ns_ip() { timeout 10 ip "$@"; }

# ns_exec NS SECONDS COMMAND...: runs COMMAND in the namespace NS, killed after SECONDS (and 5
# s later with KILL if TERM was not enough). In the foreground, so that Ctrl-C reaches it.
ns_exec() {
    local ns="$1" limit="$2"
    shift 2
    timeout --foreground -k 5 "${limit}" ip netns exec "${ns}" "$@"
}

# Ends whatever still runs in the namespace (only processes the caller started can be there),
# then deletes it.
ns_remove() {
    local ns="$1" pids=() deadline
    [[ -e /run/netns/${ns} ]] || return 0
    mapfile -t pids < <(ns_ip netns pids "${ns}" 2>/dev/null)
    if ((${#pids[@]})); then
        kill -TERM "${pids[@]}" 2>/dev/null || true
        deadline=$((SECONDS + 3))
        while ((SECONDS < deadline)) && [[ -n "$(ns_ip netns pids "${ns}" 2>/dev/null)" ]]; do sleep 0.1; done
        mapfile -t pids < <(ns_ip netns pids "${ns}" 2>/dev/null)
        ((${#pids[@]} == 0)) || kill -KILL "${pids[@]}" 2>/dev/null || true
    fi
    ns_ip netns del "${ns}" || vt_log "warning: could not delete the namespace ${ns}"
}

# True while the process runs (a zombie counts as ended).
ns_alive() {
    local line
    { read -r line <"/proc/$1/stat"; } 2>/dev/null || return 1
    line="${line##*) }"
    [[ ${line:0:1} != Z ]]
}

# ns_add NS...: creates the namespaces, refusing any that exists already.
ns_add() {
    local ns
    for ns in "$@"; do
        [[ ! -e /run/netns/${ns} ]] || vt_die "the namespace ${ns} exists already"
        ns_ip netns add "${ns}"
    done
}

# ns_end NS DEV [ADDR]: turns an end on: no IPv6 (so no link-local address or neighbour
# discovery), loopback up (servers' readiness probes), and with ADDR the address and
# loopback addresses allowed on the wire.
ns_end() {
    local ns="$1" dev="$2" addr="${3:-}"
    ns_exec "${ns}" 10 tee "/proc/sys/net/ipv6/conf/${dev}/disable_ipv6" <<<1 >/dev/null
    if [[ -n ${addr} ]]; then
        ns_exec "${ns}" 10 tee "/proc/sys/net/ipv4/conf/${dev}/route_localnet" <<<1 >/dev/null
        ns_ip -n "${ns}" addr add "${addr}/24" dev "${dev}"
    fi
    ns_ip -n "${ns}" link set lo up
    ns_ip -n "${ns}" link set "${dev}" up
}

# ns_veth NS_A DEV_A NS_B DEV_B: a veth pair between two namespaces. The peer is created in
# its namespace directly: the pair never shows in the caller's.
ns_veth() {
    ns_ip -n "$1" link add "$2" type veth peer name "$4" netns "$3" ||
        vt_die "could not create a veth pair (does the kernel have veth?)"
}

# Segmentation, receive aggregation and checksum offloads off: every frame on the wire is
# one MTU-sized frame with its checksum complete, as on a physical link, so that the delay
# line can pass it on unchanged.
ns_offloads_off() {
    local ns="$1" dev="$2"
    ns_exec "${ns}" 10 ethtool -K "${dev}" tx off rx off sg off tso off gso off gro off >/dev/null 2>&1 ||
        vt_die "ethtool could not turn the offloads of ${dev} off"
    # Every one of them must be off now; ethtool changes what it can and may leave some.
    local on
    on="$(ns_exec "${ns}" 10 ethtool -k "${dev}" |
        awk -F': ' '/^(tcp-segmentation-offload|generic-segmentation-offload|generic-receive-offload|tx-checksumming): on/ { print $1 }')"
    [[ -z ${on} ]] || vt_die "still on at ${dev}: ${on//$'\n'/, }"
}

# ns_pair SRV CLI: the two namespaces, one veth pair between them.
ns_pair() {
    ns_add "$1" "$2"
    ns_veth "$1" "${NS_SRV_DEV}" "$2" "${NS_CLI_DEV}"
    ns_end "$1" "${NS_SRV_DEV}" "${NS_SRV_ADDR}"
    ns_end "$2" "${NS_CLI_DEV}" "${NS_CLI_ADDR}"
}

# ns_delay_link SRV MID CLI: three namespaces, two veth pairs, offloads off on all four ends.
# The middle's ends have no address; nothing passes until ns_delay_start.
ns_delay_link() {
    local srv="$1" mid="$2" cli="$3" dev
    ns_add "${srv}" "${mid}" "${cli}"
    ns_veth "${srv}" "${NS_SRV_DEV}" "${mid}" "${NS_MID_SRV_DEV}"
    ns_veth "${cli}" "${NS_CLI_DEV}" "${mid}" "${NS_MID_CLI_DEV}"
    ns_offloads_off "${srv}" "${NS_SRV_DEV}"
    ns_offloads_off "${cli}" "${NS_CLI_DEV}"
    for dev in "${NS_MID_SRV_DEV}" "${NS_MID_CLI_DEV}"; do
        ns_offloads_off "${mid}" "${dev}"
        ns_end "${mid}" "${dev}"
    done
    ns_end "${srv}" "${NS_SRV_DEV}" "${NS_SRV_ADDR}"
    ns_end "${cli}" "${NS_CLI_DEV}" "${NS_CLI_ADDR}"
}

# ns_delay_start MID DELAYLINE DELAY_MS QUEUE SECONDS LOG [OPTION...]: starts the delay line in
# the middle namespace, holding every frame DELAY_MS in each direction, at most QUEUE frames
# each way, for at most SECONDS, with the delay line's further OPTIONs (--qdisc). Its counters
# go to LOG when it ends.
ns_delay_start() {
    local mid="$1" bin="$2" delay="$3" queue="$4" seconds="$5" log="$6" deadline
    shift 6
    ns_delay_stop
    ip netns exec "${mid}" "${bin}" --delay "${delay}" --queue "${queue}" --seconds "${seconds}" \
        "$@" "${NS_MID_SRV_DEV}" "${NS_MID_CLI_DEV}" 2>"${log}" &
    NS_DELAY_PID=$!
    # Ready once it says so (its sockets are bound then).
    deadline=$((SECONDS + 5))
    until grep -q '^delayline: .* <-> ' "${log}" 2>/dev/null; do
        ns_alive "${NS_DELAY_PID}" || vt_die "the delay line did not start: $(cat "${log}")"
        ((SECONDS < deadline)) || vt_die "the delay line did not start within 5 s"
        sleep 0.05
    done
}

# Stops the delay line (TERM, KILL after 3 s) and waits for it: its counters are in its log
# then.
ns_delay_stop() {
    local deadline
    [[ -n ${NS_DELAY_PID} ]] || return 0
    kill -TERM "${NS_DELAY_PID}" 2>/dev/null || true
    deadline=$((SECONDS + 3))
    while ns_alive "${NS_DELAY_PID}" && ((SECONDS < deadline)); do sleep 0.05; done
    kill -KILL "${NS_DELAY_PID}" 2>/dev/null || true
    wait "${NS_DELAY_PID}" 2>/dev/null || true
    NS_DELAY_PID=""
}
