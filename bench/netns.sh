# The peer benchmarks' shared set-up, sourced by them: two network namespaces joined by one veth
# pair, and the helpers that run one driver (tarnwick-node or tarnwick-screens) in each and talk to
# it line by line.
#
#   netns_require <executable or command>...   root, and each tool, or exit 2
#   netns_setup <tag> <link> <work name>       namespaces <tag>a and <tag>b, addresses
#                                              10.(230+link).0.1/.2 and the MACs and ids that go with
#                                              them, a work folder in $BUILD; all undone at exit
#   netns_start <i> <program> <args>...        the program in namespace i on home i, until it is ready
#   netns_stop <i>                             quit, and wait for it
#   tell / ask / line_after                    commands in, answer lines out
#   small_files <folder> <count> [prefix]      the paths of <count> files of 4 KiB in <folder>,
#                                              named <prefix>00000.bin... (default prefix s),
#                                              made once (random bytes, needs $PY)
#
# The layout under $WORK: home<i> is driver i's home, proc<i>/ holds its fifo in, and out and err.

netns_require() {
  [[ $(id -u) == 0 ]] || { echo "needs root: it makes network namespaces" >&2; exit 2; }
  local tool
  for tool in "$@"; do
    if [[ $tool == */* ]]; then
      [[ -x $tool ]] || { echo "no $tool: build it (cmake --build $BUILD --target $(basename "$tool"))" >&2; exit 2; }
    else
      command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 2; }
    fi
  done
}

netns_setup() {
  local tag=$1 link=$2 i n
  NS=("${tag}a" "${tag}b")
  IP=("10.$((230 + link)).0.1" "10.$((230 + link)).0.2")
  MAC=("02:00:00:00:0$link:01" "02:00:00:00:0$link:02")
  ID=("020000000${link}01" "020000000${link}02")
  # On the build's disk, not /tmp, which may be memory: the receivers fsync what they file.
  WORK=$(mktemp -d "$BUILD/$3.XXXXXX")
  PID=(0 0)
  FD=(0 0)
  trap netns_cleanup EXIT

  ip netns add "${NS[0]}"
  ip netns add "${NS[1]}"
  ip link add eth0 netns "${NS[0]}" type veth peer name eth0 netns "${NS[1]}"
  for i in 0 1; do
    n="ip -n ${NS[i]}"
    $n link set lo up
    $n link set eth0 address "${MAC[i]}"
    $n addr add "${IP[i]}/24" dev eth0
    $n link set eth0 up
    $n route add 224.0.0.0/4 dev eth0
  done
}

netns_cleanup() {
  local i ns
  for i in 0 1; do
    if [[ ${PID[i]} != 0 ]]; then kill "${PID[i]}" 2>/dev/null || true; fi
  done
  wait 2>/dev/null || true
  for ns in "${NS[@]}"; do ip netns del "$ns" 2>/dev/null || true; done
  rm -rf "$WORK"
}

home() { echo "$WORK/home$1"; }
out() { echo "$WORK/proc$1/out"; }
tell() { echo "$2" >&"${FD[$1]}"; }
lines() { wc -l <"$(out "$1")"; }
# The first line of driver $1's output after line $3 that starts with $2 (waits up to $4 s).
line_after() {
  local file deadline=$((SECONDS + ${4:-120})) hit
  file=$(out "$1")
  while ((SECONDS < deadline)); do
    hit=$(awk -v p="$2" -v f="$3" 'NR > f && index($0, p) == 1 { print; exit }' "$file")
    if [[ -n $hit ]]; then echo "$hit"; return 0; fi
    sleep 0.01
  done
  echo "driver $1 never printed '$2'" >&2
  exit 1
}
# Tells driver $1 the command $2 and prints its first answer starting with $3 (waits up to $4 s).
ask() {
  local from
  from=$(lines "$1")
  tell "$1" "$2"
  line_after "$1" "$3" "$from" "${4:-120}"
}

netns_start() {
  local i=$1 dir=$WORK/proc$1 fd
  shift
  rm -rf "$dir"
  mkdir -p "$dir" "$(home "$i")"
  : >"$dir/out"
  mkfifo "$dir/in"
  ip netns exec "${NS[i]}" env TARNWICK_PEER_INTERFACE=eth0 TARNWICK_HOME="$(home "$i")" \
    HOME="$(home "$i")" "$@" <"$dir/in" >"$dir/out" 2>>"$dir/err" &
  PID[i]=$!
  exec {fd}>"$dir/in"
  FD[i]=$fd
  line_after "$i" "ready ${ID[i]}" 0 >/dev/null
}
netns_stop() {
  local i=$1
  tell "$i" quit
  exec {FD[i]}>&-
  wait "${PID[i]}" 2>/dev/null || true
  PID[i]=0
  rm -f "$WORK/proc$i/in"
}

small_files() {
  local dir=$1
  if [[ ! -d $dir ]]; then
    mkdir -p "$dir"
    "$PY" - "$dir" "$2" "${3:-s}" <<'EOF'
import os, sys
d, n, prefix = sys.argv[1], int(sys.argv[2]), sys.argv[3]
for i in range(n):
    with open(os.path.join(d, "%s%05d.bin" % (prefix, i)), "wb") as f:
        f.write(os.urandom(4096))
EOF
  fi
  ls -d "$dir"/*.bin
}
