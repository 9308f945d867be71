#!/usr/bin/env bash
# Fails when a source file includes from a layer above its own. The layers,
# from the top: run, then repository and the walk engine (side by side:
# neither includes the other), the binding domain below the engine, then
# platform.
#   run -> repository, engine, binding, platform;  repository -> platform;
#   engine -> binding, platform;  binding -> platform;
#   platform -> nothing above it.
set -euo pipefail
cd "$(dirname "$0")/../src"
allowed() {
  case "$1" in
    run) echo "run repository engine binding platform" ;;
    repository) echo "repository platform" ;;
    engine) echo "engine binding platform" ;;
    binding) echo "binding platform" ;;
    platform) echo "platform" ;;
    *) echo "" ;;
  esac
}
bad=0
for file in */*.hpp */*.cpp; do
  layer=${file%%/*}
  ok=$(allowed "$layer")
  if [ -z "$ok" ]; then
    echo "$file: in no known layer" >&2
    bad=1
    continue
  fi
  while IFS= read -r inc; do
    target=${inc%%/*}
    case " $ok " in
      *" $target "*) ;;
      *) echo "$file: includes \"$inc\", from $target, above or beside $layer" >&2; bad=1 ;;
    esac
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
  # System headers only in the platform layer: C++ standard headers have no
  # ".h", except that C headers are spelled <cstdio> and the like.
  if [ "$layer" != platform ]; then
    if grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<[^>]+\.h>' "$file" >&2; then
      echo "$file: a system header outside src/platform" >&2
      bad=1
    fi
  fi
done
if [ $bad = 0 ]; then echo "layers: every include points down"; fi
exit $bad
