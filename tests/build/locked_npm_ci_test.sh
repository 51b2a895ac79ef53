#!/usr/bin/env bash
# cmake/locked_npm_ci.cmake with a stand-in for npm: installs started together run one at a time and
# only one of them installs; a complete install is kept; a changed lock file, an interrupted install
# or a failed one leads to a new install, and a failed one is never marked complete.
#
#   tests/build/locked_npm_ci_test.sh [CMAKE]
set -euo pipefail
cmake=${1:-cmake}
script=$(cd "$(dirname "$0")/../.." && pwd)/cmake/locked_npm_ci.cmake

work=$(mktemp -d "${TMPDIR:-/tmp}/lanternix-npm-ci-XXXXXX")
trap 'rm -rf "$work"' EXIT
dir=$work/packages
mkdir "$dir"
echo '{"name":"fixture","private":true}' >"$dir/package.json"
echo '{"lockfileVersion":3,"packages":{}}' >"$dir/package-lock.json"

# The stand-in records each install, fails if another one is running in the folder, takes a moment
# (so that installs without the lock would overlap), and fails on request.
cat >"$work/npm" <<'EOF'
#!/usr/bin/env bash
[[ $1 == ci ]] || exit 2
echo ci >>../installs
mkdir ../running 2>/dev/null || { echo overlap >>../installs; exit 1; }
rm -rf node_modules && mkdir -p node_modules/left-pad
sleep 0.5
[[ ! -e ../fail ]] || { rmdir ../running; exit 1; }
echo 'module.exports = 1' >node_modules/left-pad/index.js
rmdir ../running
EOF
chmod +x "$work/npm"

install() { "$cmake" -DDIR="$dir" -DNPM="$work/npm" -P "$script" >>"$work/log" 2>&1; }
installs() { grep -c . "$work/installs" 2>/dev/null || true; }
failures=0
expect() {  # what, wanted, got
  if [[ $2 != "$3" ]]; then
    echo "FAILED: $1: wanted $2, got $3" >&2
    failures=$((failures + 1))
  fi
}

install & first=$!
install & second=$!
install & third=$!
ok=0
for pid in $first $second $third; do wait "$pid" && ok=$((ok + 1)); done
expect "runs started together that succeed" 3 $ok
expect "installs by runs started together" 1 "$(installs)"
expect "a complete install is marked" yes "$([[ -f $dir/node_modules/.lanternix-npm-ci ]] && echo yes || echo no)"

install
expect "installs after a run that found the install complete" 1 "$(installs)"

echo '{"lockfileVersion":3,"packages":{"":{"name":"fixture"}}}' >"$dir/package-lock.json"
install
expect "installs after the lock file changed" 2 "$(installs)"

rm "$dir/node_modules/.lanternix-npm-ci"  # what an interrupted install leaves
install
expect "installs after an interrupted install" 3 "$(installs)"

touch "$work/fail"
echo '{"lockfileVersion":3,"packages":{"":{"name":"fixture","version":"1.0.0"}}}' >"$dir/package-lock.json"
install && status=0 || status=$?
expect "a failed install fails the step" 1 $((status != 0))
expect "a failed install is marked complete" no "$([[ -f $dir/node_modules/.lanternix-npm-ci ]] && echo yes || echo no)"
rm "$work/fail"
install
expect "installs after a failed install" 5 "$(installs)"

if ((failures)); then
  cat "$work/log" >&2
  exit 1
fi
echo "locked npm ci: all cases hold"
