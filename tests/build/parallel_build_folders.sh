#!/usr/bin/env bash
# Two build folders configured from one clean checkout build at the same time: the steps that
# install npm packages and generate from them (the tokenizer tables, the interface's packages and,
# with --interface, the interface itself). Both builds must succeed, and the checkout must gain
# nothing but the interface's packages (node_modules must stay beside its lock file), their lock
# and Vite's output: every other product lands in the build folders.
#
#   tests/build/parallel_build_folders.sh [--interface] [SOURCE]
#
# SOURCE (default: this checkout) is copied as it stands, tracked and new files alike, into a
# temporary folder that becomes the clean checkout. npm's own cache serves the packages.
set -euo pipefail

targets=(tokenizer-tables interface-packages)
if [[ ${1:-} == --interface ]]; then
  targets+=(interface)
  shift
fi
source_dir=$(cd "${1:-$(dirname "$0")/../..}" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/lanternix-build-folders-XXXXXX")
trap 'rm -rf "$work"' EXIT
checkout=$work/checkout
mkdir "$checkout"

git -C "$source_dir" ls-files -z --cached --others --exclude-standard |
  tar -C "$source_dir" --null --ignore-failed-read -T - -cf - | tar -C "$checkout" -xf -
git -C "$checkout" init -q
git -C "$checkout" add -A
git -C "$checkout" -c user.name=test -c user.email=test@localhost commit -qm checkout

build() {
  cmake -S "$checkout" -B "$checkout/build/$1" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DLANTERNIX_BUILD_UNIT_TESTS=OFF &&
    cmake --build "$checkout/build/$1" --target "${targets[@]}"
}

build one >"$work/one.log" 2>&1 &
first=$!
build two >"$work/two.log" 2>&1 &
second=$!
failed=0
for run in "one $first" "two $second"; do
  set -- $run
  if ! wait "$2"; then
    echo "FAILED: the build in build/$1:" >&2
    tail -n 40 "$work/$1.log" >&2
    failed=1
  fi
done

# Everything git does not know of, ignored or not, outside the build folders.
left=$(git -C "$checkout" status --porcelain --ignored | grep -v -x -E '!! (build/|frontend/node_modules/|frontend/\.build\.lock|frontend/build/|frontend/\.svelte-kit/)' || true)
if [[ -n $left ]]; then
  echo "FAILED: the builds wrote into the checkout:" >&2
  echo "$left" >&2
  failed=1
fi
[[ -f $checkout/frontend/node_modules/.lanternix-npm-ci ]] || { echo "FAILED: the interface's install is not marked complete" >&2; failed=1; }

if ((failed)); then exit 1; fi
echo "both builds succeeded (${targets[*]}); the checkout holds only the interface's packages"
