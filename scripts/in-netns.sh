#!/usr/bin/env bash
# Runs a command in a private network namespace: loopback plus one veth pair with an address
# and a default route, so WebRTC gathers candidates while no packet leaves the namespace.
set -euo pipefail
exec unshare -n sh -c 'ip link set lo up && ip link add v0 type veth peer name v1 &&
  ip addr add 10.253.0.1/24 dev v0 && ip link set v0 up && ip link set v1 up &&
  ip route add default dev v0 && exec "$@"' in-netns "$@"
