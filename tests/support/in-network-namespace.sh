#!/bin/sh
# Runs a command inside a network namespace of its own (start it under `unshare -rn`), so
# that the tests of the client's on-line and off-line start run the same on every machine:
#   route  an interface that is up with a default route through it (a veth pair on
#          TEST-NET-1, which leads nowhere: the tests only talk to loopback peers)
#   none   only the loopback
# Usage: unshare -rn sh in-network-namespace.sh route|none COMMAND [ARGS...]
set -eu
mode=$1
shift
ip link set lo up
case "$mode" in
  route)
    ip link add morlidex0 type veth peer name morlidex1
    ip link set morlidex1 up
    ip link set morlidex0 up
    ip addr add 192.0.2.2/24 dev morlidex0
    ip route add default via 192.0.2.1
    ;;
  none) ;;
  *) echo "in-network-namespace.sh: unknown mode '$mode' (route or none)" >&2; exit 2 ;;
esac
exec "$@"
