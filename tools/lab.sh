#!/usr/bin/env bash
# The lab from the shell: private network namespaces joined by veth pairs, named
# and addressed like the C++ lab (tools/lab/lab.h). Nothing here creates, changes
# or uses an interface of the machine's own namespace: each veth pair is created
# from inside the lab's host namespace with its peer placed straight into a board
# namespace. Needs root and iproute2.
#
#   lab.sh up [--boards N] [--owner PID]
#       Builds a lab with N boards (default 1) and prints its names as shell
#       variables (eval "$(tools/lab.sh up)"). The namespaces are named
#       palvor-<PID>-<n>-host and palvor-<PID>-<n>-b<k>; PID (default: the calling
#       shell) is the owner: once it is gone, cleanup-stale removes them.
#   lab.sh down LAB [LAB...]
#       Deletes the namespaces of each named lab, exactly those that 'up' made for
#       it (its record in $PALVOR_LAB_RECORDS, default /run/palvor-lab). A name
#       that is not such a lab fails with a message, and nothing is deleted.
#   lab.sh exec NS COMMAND [ARG...]
#       Runs a command inside a lab namespace.
#   lab.sh list
#       Lists the lab namespaces of this machine.
#   lab.sh cleanup-stale
#       Deletes the palvor- namespaces whose owner process no longer runs.
set -euo pipefail

readonly name_prefix=palvor-
readonly host_ip=192.168.1.188
readonly board_ip_base=25   # board k: 192.168.1.(25 + k)
readonly prefix_len=24
readonly max_boards=64
readonly records=${PALVOR_LAB_RECORDS:-/run/palvor-lab}

die() { echo "lab.sh: $*" >&2; exit 1; }

usage() {
  sed -n '2,/^set -euo/p' "$0" | grep '^#' | sed 's/^# \{0,1\}//' >&2
  exit 2
}

lab_namespaces() {
  ip netns list 2>/dev/null | awk '{print $1}' | grep "^${name_prefix}" || true
}

ns_delete() {
  ip netns delete "$1" 2>/dev/null || { echo "lab.sh: could not delete namespace $1" >&2; return 1; }
}

# Called inside the namespace's own view of /proc/sys.
disable_ipv6() {
  local ns=$1 key
  for key in all default; do
    ip netns exec "$ns" tee "/proc/sys/net/ipv6/conf/$key/disable_ipv6" <<<1 >/dev/null 2>&1 || true
  done
}

wait_up() {
  local ns=$1 ifname=$2 i state
  for ((i = 0; i < 250; i++)); do
    state=$(ip -n "$ns" -br link show dev "$ifname" | awk '{print $2}')
    [ "$state" = UP ] && return 0
    sleep 0.02
  done
  die "$ifname in $ns did not come up within 5 s"
}

mac_of() {
  ip -n "$1" -br link show dev "$2" | awk '{print $3}'
}

# Namespaces made by an 'up' that has not finished; removed again if it fails.
made=()
undo_up() {
  local i
  for ((i = ${#made[@]} - 1; i >= 0; i--)); do ns_delete "${made[i]}" || true; done
}

make_ns() {
  ip netns add "$1" || die "cannot create namespace $1"
  made+=("$1")
  ip -n "$1" link set lo up
  disable_ipv6 "$1"
}

cmd_up() {
  local boards=1 owner=$PPID
  while [ $# -gt 0 ]; do
    case $1 in
      --boards) [ $# -ge 2 ] || usage; boards=$2; shift 2 ;;
      --owner) [ $# -ge 2 ] || usage; owner=$2; shift 2 ;;
      *) usage ;;
    esac
  done
  [[ $boards =~ ^[0-9]+$ ]] && [ "$boards" -ge 1 ] && [ "$boards" -le $max_boards ] ||
    die "--boards wants 1 to $max_boards"
  [[ $owner =~ ^[0-9]+$ ]] || die "--owner wants a process id"
  [ "$(id -u)" -eq 0 ] || die "the lab needs root"
  command -v ip >/dev/null || die "ip (iproute2) is not installed"

  local n=0 lab
  while [ -e "/run/netns/${name_prefix}${owner}-${n}-host" ] || [ -e "$records/${name_prefix}${owner}-${n}" ]; do
    n=$((n + 1))
  done
  lab="${name_prefix}${owner}-${n}"
  local host_ns="$lab-host"

  mkdir -p -m 0700 "$records" || die "cannot create $records"
  trap undo_up EXIT
  make_ns "$host_ns"
  local k board_ns host_if board_if board_ip
  local -a out=("PALVOR_LAB=$lab" "PALVOR_HOST_NS=$host_ns")
  for ((k = 0; k < boards; k++)); do
    board_ns="$lab-b$k"
    host_if="pv-host$k"
    board_if="pv-board$k"
    board_ip="192.168.1.$((board_ip_base + k))"
    make_ns "$board_ns"
    ip -n "$host_ns" link add "$host_if" type veth peer name "$board_if" netns "$board_ns"
    ip -n "$host_ns" addr add "$host_ip/$prefix_len" dev "$host_if"
    ip -n "$board_ns" addr add "$board_ip/$prefix_len" dev "$board_if"
    ip -n "$host_ns" link set "$host_if" up
    ip -n "$board_ns" link set "$board_if" up
    wait_up "$host_ns" "$host_if"
    wait_up "$board_ns" "$board_if"
    out+=("PALVOR_HOST${k}_IF=$host_if" "PALVOR_HOST${k}_MAC=$(mac_of "$host_ns" "$host_if")"
          "PALVOR_BOARD${k}_NS=$board_ns" "PALVOR_BOARD${k}_IF=$board_if"
          "PALVOR_BOARD${k}_MAC=$(mac_of "$board_ns" "$board_if")" "PALVOR_BOARD${k}_IP=$board_ip")
    if [ "$k" -eq 0 ]; then
      out+=("PALVOR_HOST_IF=$host_if" "PALVOR_HOST_MAC=$(mac_of "$host_ns" "$host_if")"
            "PALVOR_HOST_IP=$host_ip" "PALVOR_BOARD_NS=$board_ns" "PALVOR_BOARD_IF=$board_if"
            "PALVOR_BOARD_MAC=$(mac_of "$board_ns" "$board_if")" "PALVOR_BOARD_IP=$board_ip")
    fi
  done
  printf '%s\n' "${made[@]}" >"$records/$lab.tmp" && mv "$records/$lab.tmp" "$records/$lab" ||
    die "cannot write the record of $lab"
  made=()
  trap - EXIT
  local line
  for line in "${out[@]}"; do printf '%s=%q\n' "${line%%=*}" "${line#*=}"; done
}

lab_name_ok() {
  [[ $1 =~ ^${name_prefix}[0-9]+-[0-9]+$ ]]
}

# The namespaces a lab's record lists (only names of that lab).
recorded_namespaces() {
  local lab=$1 ns
  while IFS= read -r ns; do
    [[ $ns == "$lab-host" || $ns =~ ^$lab-b[0-9]+$ ]] && echo "$ns"
  done <"$records/$lab"
}

cmd_down() {
  [ $# -ge 1 ] || usage
  local lab ns status=0
  for lab in "$@"; do
    lab_name_ok "$lab" && [ -f "$records/$lab" ] ||
      die "$lab is not a lab made by 'lab.sh up' (down takes the PALVOR_LAB name that 'up' printed)"
  done
  for lab in "$@"; do
    for ns in $(recorded_namespaces "$lab"); do
      if [ -e "/run/netns/$ns" ]; then ns_delete "$ns" || status=1; fi
    done
    rm -f "$records/$lab"
  done
  return $status
}

cmd_exec() {
  [ $# -ge 2 ] || usage
  local ns=$1
  shift
  [[ $ns == "$name_prefix"* && $ns != */* ]] || die "exec wants a lab namespace ($name_prefix...)"
  exec ip netns exec "$ns" "$@"
}

cmd_cleanup_stale() {
  local ns pid
  for ns in $(lab_namespaces); do
    if [[ $ns =~ ^${name_prefix}([0-9]+)- ]]; then
      pid=${BASH_REMATCH[1]}
      if [ ! -d "/proc/$pid" ]; then
        ns_delete "$ns" && echo "lab.sh: removed stale namespace $ns" >&2
      fi
    fi
  done
  local record
  for record in "$records"/"$name_prefix"*; do
    [ -f "$record" ] || continue
    if [[ ${record##*/} =~ ^${name_prefix}([0-9]+)- ]] && [ ! -d "/proc/${BASH_REMATCH[1]}" ]; then
      rm -f "$record"
    fi
  done
}

[ $# -ge 1 ] || usage
command=$1
shift
case $command in
  up) cmd_up "$@" ;;
  down) cmd_down "$@" ;;
  exec) cmd_exec "$@" ;;
  list) lab_namespaces ;;
  cleanup-stale) cmd_cleanup_stale "$@" ;;
  -h | --help | help) usage ;;
  *) usage ;;
esac
