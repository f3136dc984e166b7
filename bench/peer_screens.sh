#!/usr/bin/env bash
# 1,000 files of 4 KiB sent between two instances in two network namespaces joined by one veth
# pair, each batch once through the program's screens and once by the headless engine driver,
# runs alternating. Files per second of both and their ratio (screens / headless): the open
# session screens, whose tables refresh every 2 s, should not slow the transfer (ratio near 1).
#
# Headless: two engine drivers (tarnwick-node) on fresh homes, the receiver accepting by itself;
# timed from the send line to the last file in the receiver's folder.
# Screens: two instances of the program without a display (tarnwick-screens), on the sender the
# home the headless run just left, so its session screen with the receiver lists the batch as
# sent. The pickers hand over one video or a screenful of photos at a time, so the 1,000 files
# go the way a person resends a batch: on the sender's session screen Edit, Select all,
# Send(1000), the receiver in the device chooser; the receiver answers the prompt on its screen
# and stays on its session screen while they arrive. Timed from the tap on Accept to the last
# file in the receiver's folder (the offer is already there, so a few milliseconds of the
# headless time are not in this one). Both ends' session screens are open, refreshing, until
# then; the sender's table lists the earlier batch too (2,000 rows), the receiver's 1,000.
# Done means the same for both: the received file linked into place under its own name.
# Prints min/median/max of each over the runs.
# Needs root (namespaces), ip and python3.
#
#   bench/peer_screens.sh [build dir]     RUNS=n alternations (default 3)
set -euo pipefail

BUILD=$(realpath "${1:-build}")
NODE=$BUILD/tests/tools/tarnwick-node
SCREENS=$BUILD/tests/tools/tarnwick-screens
RUNS=${RUNS:-3}
FILES=1000
PY=/usr/bin/python3
. "$(dirname "$0")/netns.sh"
netns_require "$NODE" "$SCREENS" ip "$PY"
netns_setup tws$$ 3 peer-screens
NICK=(bench0 bench1)

# One command to a screen driver, which answers each with one line: it must be "ok ...".
drive() {
  local reply
  reply=$(ask "$1" "$2" "" 60)
  if [[ $reply != ok* ]]; then
    echo "screen $1: '$2' answered '$reply'; $(ask "$1" top "top ")" >&2
    ask "$1" texts end >/dev/null
    sed -n '/^text /p' "$(out "$1")" | tail -40 >&2
    exit 1
  fi
}

# start <index> <node|screens>: the driver on home$1, in its namespace, until it is ready.
start() {
  if [[ $2 == node ]]; then
    netns_start "$1" "$NODE" --nick "${NICK[$1]}" --accept always
  else
    netns_start "$1" "$SCREENS" --nick "${NICK[$1]}" --skip-tour
  fi
}
stop() { netns_stop "$1"; }
now() { echo "$EPOCHREALTIME"; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", b - a }'; }
# Waits until the receiver's home holds every file of the batch under its own name (the parts
# being written have names of their own, starting with a dot).
received() { find "$(home 1)" -type f -name 's[0-9]*.bin' | wc -l; }
await_received() {
  local deadline=$((SECONDS + 300))
  while (($(received) < FILES)); do
    ((SECONDS < deadline)) || { echo "the receiver holds $(received) of $FILES files" >&2; exit 1; }
    sleep 0.02
  done
}

mapfile -t SMALL < <(small_files "$WORK/small" "$FILES")

TOOK=0
headless() {
  local t0 reply unfinished
  rm -rf "$(home 0)" "$(home 1)"
  start 0 node
  start 1 node
  line_after 0 "found ${ID[1]}" 0 >/dev/null
  t0=$(now)
  ask 0 "send ${ID[1]} ${SMALL[*]}" "ok send" >/dev/null
  await_received
  TOOK=$(elapsed "$t0" "$(now)")
  while :; do
    reply=$(ask 0 "count ${ID[1]}" "count ")
    read -r _ _ _ _ unfinished <<<"$reply"
    ((unfinished == 0)) && break
    sleep 0.01
  done
  stop 0
  stop 1
  # The sender's home, whose history lists the batch as sent to the receiver.
  rm -rf "$WORK/seed"
  mv "$(home 0)" "$WORK/seed"
}

with_screens() {
  local t0 top
  rm -rf "$(home 0)" "$(home 1)"
  cp -a "$WORK/seed" "$(home 0)"
  start 0 screens
  start 1 screens
  for i in 0 1; do
    drive "$i" "tappicture middle_transfer"
    drive "$i" "waittop 20 DeviceTransferPageViewController"
  done
  drive 0 "wait 30 ${NICK[1]}"
  drive 1 "wait 30 ${NICK[0]}"
  drive 0 "tap ${NICK[1]}"
  drive 0 "waittop 20 TransferDevInteractionViewController"
  drive 0 "tap 编辑"
  drive 0 "tap 全选"
  drive 0 "wait 20 发送($FILES)"
  drive 0 "tap 发送($FILES)"
  drive 0 "waittop 20 TransferSendDevListViewController"
  # The chooser's guide, on its first showing.
  if [[ $(ask 0 "wait 2 开始发送" "") == ok* ]]; then drive 0 "tap 开始发送"; fi
  drive 0 "wait 30 ${NICK[1]}"
  drive 0 "tap ${NICK[1]}"
  drive 0 "waittop 20 TransferDevInteractionViewController"
  drive 1 "wait 30 是否接收？"
  t0=$(now)
  drive 1 "tap 接收"
  drive 1 "waittop 20 TransferDevInteractionViewController"
  await_received
  TOOK=$(elapsed "$t0" "$(now)")
  # Both still on their session screens: the batch went with them open.
  for i in 0 1; do
    top=$(ask "$i" top "top ")
    [[ $top == "top TransferDevInteractionViewController "* ]] ||
      { echo "screen $i left its session screen: $top" >&2; exit 1; }
  done
  stop 0
  stop 1
}

summary() {
  "$PY" -c 'import sys, statistics as s
v = [float(x) for x in sys.stdin.read().split()]
print("min %.3f  median %.3f  max %.3f  (%d runs)" % (min(v), s.median(v), max(v), len(v)))'
}
rate() { awk -v t="$1" -v n="$FILES" 'BEGIN { printf "%.1f", n / t }'; }

echo "load: $(uptime)"
headless_rates="" screens_rates="" ratios=""
for ((run = 1; run <= RUNS; run++)); do
  headless
  h=$(rate "$TOOK")
  echo "run $run headless: ${TOOK} s, $h files/s"
  with_screens
  s=$(rate "$TOOK")
  echo "run $run screens:  ${TOOK} s, $s files/s"
  headless_rates+="$h "
  screens_rates+="$s "
  ratios+="$(awk -v a="$s" -v b="$h" 'BEGIN { printf "%.4f", a / b }') "
done

echo
echo "load: $(uptime)"
echo "1,000 x 4 KiB, headless files/s:   $(summary <<<"$headless_rates")"
echo "1,000 x 4 KiB, screens files/s:    $(summary <<<"$screens_rates")"
echo "screens / headless:                $(summary <<<"$ratios")"
