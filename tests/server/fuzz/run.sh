#!/usr/bin/env bash
# Builds the fuzz targets with clang in their own directory, or runs one for a few seconds.
#   run.sh build BUILD_DIR
#   run.sh run BUILD_DIR NAME SECONDS
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mode=$1 dir=$2
case "$mode" in
  build)
    if [ ! -f "$dir/build.ninja" ]; then
      CXX=clang++ cmake -S "$here" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    fi
    cmake --build "$dir" -j2
    ;;
  run)
    name=$3 seconds=$4
    work="$dir/corpus/$name"
    mkdir -p "$work"
    # New inputs go to the scratch corpus; the committed seeds are only read. Inputs of up to
    # 256 KiB reach the parsers' bounds: objects past 64 members, strings past 64 KiB, packets
    # with their 16 attachments.
    "$dir/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=262144 \
      -artifact_prefix="$dir/crash-$name-" -print_final_stats=1 "$work" "$here/corpus/$name"
    ;;
  *) echo "usage: $0 build DIR | run DIR NAME SECONDS" >&2; exit 2 ;;
esac
