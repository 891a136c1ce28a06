# shellcheck shell=bash
# shellcheck disable=SC2154 # bench/link, which sources this, sets the variables named below
# The rounds of bench/link --bloat: latency under load against ping, and veltrano-cli's figure
# with and without its round trips. Sourced by bench/link once the --rtt link and the test site
# are up; it reads bench/link's variables (work, mid_ns, cli_ns, delayline, rtt, runs, size,
# cli, csv, base_url, srv_addr, ftp_port) and defines bloat_rounds only.

# The bottleneck: 20 Mbit/s, its queue holding 200 ms at that rate.
BLOAT_RATE_MBIT=20
BLOAT_QUEUE_MS=200
# ping's interval, seconds (below 0.2 s needs root, as the rest of the script does).
BLOAT_PING_INTERVAL=0.05

# bloat_ping OUT ARGS...: ping from the client's namespace to the server, every
# BLOAT_PING_INTERVAL seconds, its lines to OUT; ARGS are ping's own (-c N, -w S). With
# BLOAT_BACKGROUND=1 it runs in the background as ping itself ($! is ping's PID: it stops at
# SIGINT, with every line written).
bloat_ping() {
    local out="$1"
    shift
    if ((${BLOAT_BACKGROUND:-0})); then
        ip netns exec "${cli_ns}" ping -n -i "${BLOAT_PING_INTERVAL}" "$@" "${srv_addr}" >"${out}" 2>&1 &
        BLOAT_PING_PID=$!
    else
        ip netns exec "${cli_ns}" ping -n -i "${BLOAT_PING_INTERVAL}" "$@" "${srv_addr}" >"${out}" 2>&1
    fi
}

# bloat_cli OUT ARGS...: veltrano-cli --json ARGS in the client's namespace, its report to OUT;
# its exit status.
bloat_cli() {
    local out="$1" status=0
    shift
    in_ns "${cli_ns}" $((bloat_limit + 5)) "${cli}" --json --timeout "${bloat_limit}" "$@" \
        >"${out}" 2>"${work}/stderr" || status=$?
    return "${status}"
}

bloat_rounds() {
    local file="${size:-10MiB}.bin" bytes proto url round order tool status
    bytes="$(stat -c %s "${work}/site/www/${file}")"
    # Three times the time at the rate, and 20 s more.
    bloat_limit=$((bytes * 8 * 3 / (BLOAT_RATE_MBIT * 1000000) + 20))
    local results="${work}/bloat.csv"
    echo "proto,round,tool,exit,report,ping" >"${results}"
    # The delay line sends through the qdiscs now; on its end towards the client, the token
    # bucket: frames beyond its queue are dropped (the line's send errors).
    ns_delay_start "${mid_ns}" "${delayline}" "$(awk -v r="${rtt}" 'BEGIN { print r / 2 }')" \
        16384 3600 "${work}/delayline.log" --qdisc
    in_ns "${mid_ns}" 10 tc qdisc replace dev "${NS_MID_CLI_DEV}" root tbf rate "${BLOAT_RATE_MBIT}mbit" \
        burst 32kb latency "${BLOAT_QUEUE_MS}ms"
    for proto in http ftp; do
        url="${base_url}/${file}"
        [[ ${proto} == http ]] || url="ftp://${srv_addr}:${ftp_port}/pub/speed/${file}"
        vt_log "bloat: RTT ${rtt} ms, ${BLOAT_RATE_MBIT} Mbit/s queueing ${BLOAT_QUEUE_MS} ms, ${proto}: ${file}, ${runs} rounds"
        for ((round = 1; round <= runs; round++)); do
            order=(latency no-latency)
            ((round % 2)) || order=(no-latency latency)
            for tool in ping-idle "${order[@]}"; do
                local out="${work}/bloat-${proto}-${round}-${tool}" status=0
                case "${tool}" in
                    ping-idle)
                        bloat_ping "${out}.ping" -c 20 -w 10 || status=$?
                        ;;
                    latency)
                        # ping beside the test, from its start to its end.
                        BLOAT_BACKGROUND=1 bloat_ping "${out}.ping" -w "${bloat_limit}"
                        bloat_cli "${out}" "${url}" || status=$?
                        kill -INT "${BLOAT_PING_PID}" 2>/dev/null || true
                        wait "${BLOAT_PING_PID}" || true
                        ;;
                    no-latency)
                        bloat_cli "${out}" --no-latency "${url}" || status=$?
                        ;;
                esac
                echo "${proto},${round},${tool},${status},${out},${out}.ping" >>"${results}"
                ((status == 0)) || vt_log "  round ${round} ${tool}: failed (exit ${status}): $(tail -n 1 "${work}/stderr" 2>/dev/null)"
            done
        done
    done
    ns_delay_stop
    /usr/bin/python3 - "${results}" "${rtt}" "${BLOAT_RATE_MBIT}" "${BLOAT_QUEUE_MS}" \
        "${work}/delayline.log" "${csv}" <<'PY'
import csv, json, re, statistics, sys
rows = list(csv.DictReader(open(sys.argv[1])))
rtt, rate, queue = sys.argv[2:5]
raw = csv.writer(open(sys.argv[6], "w", newline="")) if sys.argv[6] else None
if raw:
    raw.writerow(["proto", "round", "ping_idle_ms", "idle_ms", "ping_loaded_ms", "loaded_ms",
                  "mbit_s", "no_latency_mbit_s"])
def med(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None
def ping_times(path):
    try:
        return [float(m) for m in re.findall(r"time=([\d.]+) ms", open(path).read())]
    except OSError:
        return []
def report(row):
    try:
        return json.load(open(row["report"]))
    except (OSError, ValueError):
        return None
def latency(j, phase):
    lat = j.get("latency") if j else None
    return lat[phase]["median_ms"] if lat and lat.get(phase) else None
def fmt(v, width, digits=1):
    return f"{'-':>{width}}" if v is None else f"{v:>{width}.{digits}f}"
print(f"\nLatency under load: RTT {rtt} ms, {rate} Mbit/s bottleneck queueing {queue} ms"
      " (medians over the rounds; ms unless named)")
print(f"{'proto':>6}{'ping idle':>11}{'V idle':>9}{'|diff|':>8}{'ping load':>11}{'V load':>9}"
      f"{'V/ping':>8}{'V on':>8}{'V off':>8}{'on/off':>8}  goals")
for proto in ("http", "ftp"):
    mine = [r for r in rows if r["proto"] == proto]
    if not mine:
        continue
    rounds = sorted({r["round"] for r in mine}, key=int)
    idle_ping, v_idle, load_ping, v_load, on, off, ratios = [], [], [], [], [], [], []
    for n in rounds:
        by = {r["tool"]: r for r in mine if r["round"] == n}
        idle_ping.append(med(ping_times(by["ping-idle"]["ping"])))
        j_on = report(by["latency"]) if by["latency"]["exit"] == "0" else None
        j_off = report(by["no-latency"]) if by["no-latency"]["exit"] == "0" else None
        load_ping.append(med(ping_times(by["latency"]["ping"])))
        v_idle.append(latency(j_on, "idle"))
        v_load.append(latency(j_on, "loaded"))
        on.append(j_on["throughput_mbit_s"] if j_on else None)
        off.append(j_off["throughput_mbit_s"] if j_off else None)
        if on[-1] and off[-1]:
            ratios.append(on[-1] / off[-1])
        if raw:
            raw.writerow([proto, n, idle_ping[-1], v_idle[-1], load_ping[-1], v_load[-1], on[-1],
                          off[-1]])
    pi, vi, pl, vl = med(idle_ping), med(v_idle), med(load_ping), med(v_load)
    diff = abs(vi - pi) if vi is not None and pi is not None else None
    share = vl / pl if vl is not None and pl else None
    ratio = med(ratios)
    goals = [("idle", diff is not None and diff <= 10),
             ("loaded", share is not None and abs(share - 1) <= 0.25),
             ("figure", ratio is not None and ratio >= 0.9)]
    print(f"{proto:>6}{fmt(pi, 11)}{fmt(vi, 9)}{fmt(diff, 8)}{fmt(pl, 11)}{fmt(vl, 9)}"
          f"{fmt(share, 8, 2)}{fmt(med(on), 8, 2)}{fmt(med(off), 8, 2)}{fmt(ratio, 8, 3)}  "
          + ", ".join(f"{name} {'met' if ok else 'NOT met'}" for name, ok in goals))
print("\nGoals: |V idle - ping idle| <= 10 ms; V loaded within 25 % of ping during the test;"
      "\nthe figure (throughput_mbit_s, Mbit/s) with latency >= 0.9 x with --no-latency"
      " (median of the per-round ratios).")
for line in open(sys.argv[5]):
    if line.startswith("delayline "):
        print("  " + line.strip())
PY
    [[ -z ${csv} ]] || vt_log "raw figures: ${csv}"
}
