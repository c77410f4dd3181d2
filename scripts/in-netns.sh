#!/usr/bin/env bash
# Runs a command in a private network namespace: loopback plus one veth pair with an address
# and a default route, so WebRTC gathers candidates while no packet leaves the namespace.
# The pair carries no IPv6: its link-local addresses would finish duplicate detection a second
# or so after the command starts, and Chromium aborts the requests under way at that change
# (net::ERR_NETWORK_CHANGED), leaving a page half loaded. Loopback keeps ::1.
set -euo pipefail
exec unshare -n sh -c 'ip link set lo up && ip link add v0 type veth peer name v1 &&
  for dev in v0 v1; do f=/proc/sys/net/ipv6/conf/$dev/disable_ipv6; [ ! -w "$f" ] || echo 1 > "$f"; done &&
  ip addr add 10.253.0.1/24 dev v0 && ip link set v0 up && ip link set v1 up &&
  ip route add default dev v0 && exec "$@"' in-netns "$@"
