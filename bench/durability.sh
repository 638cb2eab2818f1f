#!/usr/bin/env bash
# Runs durability_bench of a build (build it first): a model import of 2,000 small files and of
# 8 files of 32 MiB, each against cp -r + sync -f, then the ms per settings write and per
# synthesis save. Everything is written in a new folder below the given one, removed at the end.
# Usage: durability.sh <build folder> [folder on the disk to measure, default /var/tmp]
#                      [runs of each import pairing, default 15] [writes and saves, default 200]
set -euo pipefail
usage="usage: $0 <build folder> [folder] [runs] [writes]"
bench="$(realpath "${1:?$usage}")/bench/durability_bench"
parent="${2:-/var/tmp}"
runs="${3:-15}"
writes="${4:-200}"
if [ "$(stat -f -c %T "$parent")" = tmpfs ]; then
  echo "$parent is a tmpfs: give a folder on the disk to measure" >&2
  exit 2
fi
work="$(mktemp -d "$parent/vantrel-durability-XXXXXX")"
trap 'rm -rf "$work"' EXIT
df -T "$work" | tail -1
"$bench" make-fixture "$work/fixture"
"$bench" pair "$work/fixture/small" "$work" "$runs"
"$bench" pair "$work/fixture/large" "$work" "$runs"
"$bench" settings "$writes" "$work"
"$bench" history "$writes" "$work"
