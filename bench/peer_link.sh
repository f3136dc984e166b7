#!/usr/bin/env bash
# Two engine drivers in two network namespaces joined by one veth pair, each measured against a
# baseline over the same link, runs alternating:
#   - one 1 GiB file, against socat with 1 MiB buffers into a file fsynced at the end;
#   - 1,000 and 5,000 files of 4 KiB, against writing, fsyncing and linking the same files on
#     the receiver's disk (what any durable receiver pays), and against a minimal client and
#     server that exchange the same files one at a time over the same link, each answered only
#     once it is on disk (bench/peer_pair.py: what the exchange itself costs);
#   - ten batches of 1,000 in a row on a fresh pair of drivers.
# Each ratio is the baseline's time over ours (1: as fast as the baseline; more is better).
# Prints min/median/max of each, and the peak resident memory of both drivers.
# Nothing received or written is deleted before the end: on ext4 a new inode costs a scan past
# every inode freed in the last minutes of its group, so deleting one run's files would slow
# whatever comes next by an amount that has nothing to do with it.
# Needs root (namespaces), ip, socat and python3.
#
#   bench/peer_link.sh [build dir]        RUNS=n alternations of each pair (default 5)
set -euo pipefail

BUILD=$(realpath "${1:-build}")
NODE=$BUILD/tests/tools/tarnwick-node
RUNS=${RUNS:-5}
PY=/usr/bin/python3
PAIR=$(dirname "$(realpath "$0")")/peer_pair.py
. "$(dirname "$0")/netns.sh"
netns_require "$NODE" ip socat "$PY"
netns_setup twb$$ 2 peer-bench

start_node() { netns_start "$1" "$NODE" --nick "bench$1" --accept always; }
stop_node() { netns_stop "$1"; }
start_pair() {
  local i
  # Earlier homes are moved aside rather than deleted (see above).
  for i in 0 1; do
    if [[ -e $(home "$i") ]]; then mv "$(home "$i")" "$(home "$i").$EPOCHREALTIME"; fi
  done
  start_node 0
  start_node 1
  line_after 0 "found ${ID[1]}" 0 >/dev/null
  line_after 1 "found ${ID[0]}" 0 >/dev/null
}
kib() { awk -v k="$2" '$1 == k":" { print $2 }' "/proc/${PID[$1]}/status"; }
now() { echo "$EPOCHREALTIME"; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", b - a }'; }

# Sends the paths from node 0 and returns once node 1 holds every file as ended and node 0's
# copies have ended too. TOOK is the seconds from the command to node 0's own "finished" line,
# stamped by its clock when the last file's answer came: as the minimal pair's client times
# itself, so neither side is charged with this script's polls (each costs a few processes and up
# to a 10 ms sleep).
received_total=0
TOOK=0
send_batch() {
  local count=$# from start finished reply files unfinished
  received_total=$((received_total + count))
  from=$(lines 0)
  start=$(now)
  tell 0 "send ${ID[1]} $*"
  line_after 0 "ok send" "$from" >/dev/null
  finished=$(line_after 0 "finished ${ID[1]} " "$from")
  TOOK=$(elapsed "$start" "${finished##* }")
  while :; do
    reply=$(ask 1 "count ${ID[0]}" "count ")
    read -r _ files _ _ unfinished <<<"$reply"
    ((files >= received_total && unfinished == 0)) && break
    sleep 0.01
  done
}
received_files() { find "$(home 1)" -type f -name "$1" 2>/dev/null; }

# The durability floor: the files written, fsynced and linked into place in the folder the
# receiver files them into, as the receiver does with each, named after tag $2. The same folder,
# because what a new file costs depends on the folder's history, not only on the disk.
disk_floor() {
  "$PY" - "$RECEIVE_DIR" "$1" "$2" <<'EOF'
import os, sys, time
d, n, tag = sys.argv[1], int(sys.argv[2]), sys.argv[3]
data = os.urandom(4096)
start = time.monotonic()
for i in range(n):
    part = os.path.join(d, ".floor-%s-%05d.part" % (tag, i))
    fd = os.open(part, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
    os.write(fd, data)
    os.fsync(fd)
    os.close(fd)
    os.link(part, os.path.join(d, "floor-%s-%05d.bin" % (tag, i)))
    os.unlink(part)
print("%.4f" % (time.monotonic() - start))
EOF
}
# The minimal pair: the files of the arguments from namespace 0 to a server in namespace 1 that
# files them into the receiver's folder, named after tag $1; prints its seconds.
pair_batch() {
  local tag=$1 out=$WORK/pair.out server
  shift
  : >"$out"
  ip netns exec "${NS[1]}" "$PY" "$PAIR" serve "$RECEIVE_DIR" 5302 "$tag" >"$out" &
  server=$!
  until grep -q listening "$out"; do
    kill -0 "$server" 2>/dev/null || return 1
    sleep 0.01
  done
  if ! ip netns exec "${NS[0]}" "$PY" "$PAIR" send "${IP[1]}" 5302 "$@"; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    return 1
  fi
  wait "$server"
}
socat_gib() {
  local sink=$WORK/sink start rx
  rm -f "$sink"
  ip netns exec "${NS[1]}" socat -b 1048576 -u TCP-LISTEN:5301,reuseaddr \
    "OPEN:$sink,creat,trunc" &
  rx=$!
  until ip netns exec "${NS[1]}" ss -Hltn 'sport = :5301' | grep -q .; do sleep 0.01; done
  start=$(now)
  ip netns exec "${NS[0]}" socat -b 1048576 -u "OPEN:$WORK/big.bin" "TCP:${IP[1]}:5301"
  wait "$rx"
  sync "$sink"
  elapsed "$start" "$(now)"
  rm -f "$sink"
}

# min median max of the numbers on standard input
summary() {
  "$PY" -c 'import sys, statistics as s
v = [float(x) for x in sys.stdin.read().split()]
print("min %.3f  median %.3f  max %.3f  (%d runs)" % (min(v), s.median(v), max(v), len(v)))'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f\n", a / b }'; }

echo "load: $(uptime)"
start_pair
head -c 1G /dev/urandom >"$WORK/big.bin"
# A few files first, so that the folder the receiver files them into exists for the baselines.
mapfile -t WARM < <(small_files "$WORK/warm" 20 w)
send_batch "${WARM[@]}"
RECEIVE_DIR=$(dirname "$(received_files w00000.bin | head -1)")

gib_ratios="" per_file="" per_file_floor=""
declare -A floor_ratios pair_ratios exchange_ratios
for ((run = 1; run <= RUNS; run++)); do
  base=$(socat_gib)
  send_batch "$WORK/big.bin"
  ours=$TOOK
  # One inode: its deletion slows no later file.
  received_files big.bin | xargs -r rm -f
  gib_ratios+="$(ratio "$base" "$ours") "
  echo "1 GiB run $run: socat ${base} s, ours ${ours} s"

  for n in 1000 5000; do
    # Names of their own in each run, so no batch pays for an earlier one's names.
    mapfile -t FILES < <(small_files "$WORK/small-$run-$n" "$n" "r$run-n$n-")
    base=$(disk_floor "$n" "$run-$n")
    pair=$(pair_batch "$run-$n" "${FILES[@]}")
    send_batch "${FILES[@]}"
    ours=$TOOK
    floor_ratios[$n]+="$(ratio "$base" "$ours") "
    pair_ratios[$n]+="$(ratio "$pair" "$ours") "
    exchange_ratios[$n]+="$(ratio "$base" "$pair") "
    if ((n == 1000)); then t1=$ours f1=$base; else t5=$ours f5=$base; fi
    echo "$n files run $run: floor ${base} s, minimal pair ${pair} s, ours ${ours} s"
  done
  # per-file time of the 5,000 batch over that of the 1,000 batch
  per_file+="$(awk -v a="$t5" -v b="$t1" 'BEGIN { printf "%.4f", (a / 5000) / (b / 1000) }') "
  # the same, each over the floor's time measured just before it: what the disk's own cost per
  # new file did between the two batches is taken out
  per_file_floor+="$(awk -v a="$t5" -v b="$t1" -v fa="$f5" -v fb="$f1" \
    'BEGIN { printf "%.4f", (a / fa) / (b / fb) }') "
done
peak0=$(kib 0 VmHWM)
peak1=$(kib 1 VmHWM)
stop_node 0
stop_node 1

# Ten batches of the same 1,000 files on a fresh pair, the received files kept (the receiver
# names each copy anew).
start_pair
mapfile -t SERIES < <(small_files "$WORK/series" 1000)
received_total=0
series=()
for ((b = 1; b <= 10; b++)); do
  send_batch "${SERIES[@]}"
  series+=("$TOOK")
  rss=$(kib 1 VmRSS)
  ((b == 1)) && rss_first=$rss
  echo "batch $b of 1,000: ${series[-1]} s, receiver resident ${rss} KiB"
  # The floor in the same folder after the first and the last batch (1,000 and 10,000 files in
  # it), so the disk's own slowing in a fuller folder can be told from ours.
  if ((b == 1)); then
    RECEIVE_DIR=$(dirname "$(received_files s00000.bin | head -1)")
    series_floor_first=$(disk_floor 1000 series-first)
  fi
  ((b == 10)) && series_floor_last=$(disk_floor 1000 series-last)
done
rss_last=$rss
series_peak0=$(kib 0 VmHWM)
series_peak1=$(kib 1 VmHWM)
stop_node 0
stop_node 1

echo
echo "load: $(uptime)"
echo "1 GiB, socat time / ours:             $(summary <<<"$gib_ratios")"
for n in 1000 5000; do
  label=$( ((n == 1000)) && echo "1,000" || echo "5,000")
  echo "$label x 4 KiB, disk floor / ours:     $(summary <<<"${floor_ratios[$n]}")"
  echo "  minimal pair / ours:                $(summary <<<"${pair_ratios[$n]}")"
  echo "  disk floor / minimal pair:          $(summary <<<"${exchange_ratios[$n]}")"
done
echo "per file, 5,000 batch / 1,000 batch:  $(summary <<<"$per_file")"
echo "  the same, each over its floor:      $(summary <<<"$per_file_floor")"
echo "ten batches, last / first:            $(ratio "${series[9]}" "${series[0]}")"
echo "  the same, each over its floor:      $(awk -v a="${series[9]}" -v b="${series[0]}" \
  -v fa="$series_floor_last" -v fb="$series_floor_first" 'BEGIN { printf "%.4f", (a / fa) / (b / fb) }')" \
  "(floor ${series_floor_first} s after the first, ${series_floor_last} s after the last)"
echo "receiver resident after 1st / 10th:   ${rss_first} / ${rss_last} KiB"
echo "peak resident, sender / receiver:     ${peak0} / ${peak1} KiB (ten batches: ${series_peak0} / ${series_peak1} KiB)"
