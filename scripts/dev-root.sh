#!/usr/bin/env bash
# Prepares the development root (the checkout itself): engine/ with the stand-in engine and
# models/ with placeholder packages of a few models, so that the engine counts as complete and
# those packages as installed. Needs only the built programs in build/; safe to run again.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VANTREL_BUILD_DIR:-$top/build}"
builder="$build/tools/engine-folder/vantrel-engine-folder"
server="$build/tools/engine-standin/audiocpp_server.exe"
cli="$build/tools/engine-standin/audiocpp_cli.exe"

for program in "$builder" "$server" "$cli"; do
  if [[ ! -x "$program" ]]; then
    echo "[dev-root] missing $program (build first: cmake --build build)" >&2
    exit 1
  fi
done

packages=(
  qwen3_tts_1_7b_customvoice_bf16 # qwen3-tts-1_7b-customvoice-16: the default model (preset voices)
  qwen3_tts_0_6b_base_bf16        # qwen3-tts-0_6b-base-16: reference voice
  voxcpm2_2b_q8_0                 # voxcpm2-q8: streaming
)

"$builder" --out "$top/engine" --server "$server" --cli "$cli" \
  --models-dir "$top/models" --packages "$(IFS=,; echo "${packages[*]}")" |
  sed 's/^/[dev-root] /'
