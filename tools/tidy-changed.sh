#!/usr/bin/env bash
# Runs clang-tidy (the checks of .clang-tidy) on the C++ files changed since a base commit and
# fails on any finding in them. The base is KESTRIN_TIDY_BASE when set, otherwise the
# merge-base with origin/main, otherwise (no origin/main, or on main itself) the previous
# commit. Changes not yet committed count as changed. A changed header is checked through its
# own .cpp, or through one file that includes it when it has none; findings are reported only
# for the changed files themselves.
# Usage: tools/tidy-changed.sh [build folder, default build]   (the build must have run: the
# compile commands and Qt's generated files come from it)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build}

base=${KESTRIN_TIDY_BASE:-}
if [ -z "$base" ]; then
  if git rev-parse -q --verify origin/main >/dev/null; then
    base=$(git merge-base HEAD origin/main)
  fi
  if [ -z "$base" ] || [ "$base" = "$(git rev-parse HEAD)" ]; then
    if ! base=$(git rev-parse -q --verify 'HEAD~1'); then
      echo "clang-tidy: no earlier commit to compare with, nothing to check"
      exit 0
    fi
  fi
fi

# A base that is no commit here (a typo, a commit never fetched) fails the check rather than
# finding nothing changed. The lists are made first and read afterwards, so that a command
# that fails stops the script (inside mapfile's process substitution it would not).
if ! git rev-parse -q --verify "$base^{commit}" >/dev/null; then
  echo "clang-tidy: the base $base is no commit in this repository" >&2
  exit 1
fi
changed_list=$(git diff --name-only --diff-filter=ACMR "$base" -- '*.cpp' '*.h')
mapfile -t changed <<<"$changed_list"
[ -n "$changed_list" ] || changed=()
if ((${#changed[@]} == 0)); then
  echo "clang-tidy: no C++ file changed since $(git rev-parse --short "$base")"
  exit 0
fi

# GCC's compile commands force-include CMake's precompiled-header stub, next to which lies a
# GCC .gch that clang cannot read. The copy for clang-tidy includes the header the stub names
# instead (the same text, parsed from source) and drops GCC's PCH warning flag.
tidy_db="$build/tidy"
mkdir -p "$tidy_db"
python3 - "$build/compile_commands.json" "$tidy_db/compile_commands.json" <<'PY'
import json, re, shlex, sys
entries = json.load(open(sys.argv[1]))
stubs = {}
def header_of(stub):
    if stub not in stubs:
        m = re.search(r'#include "([^"]+)"', open(stub).read())
        stubs[stub] = m.group(1) if m else None
    return stubs[stub]
for e in entries:
    args = e.pop("arguments", None) or shlex.split(e.pop("command"))
    out = []
    i = 0
    while i < len(args):
        a = args[i]
        if a == "-include" and i + 1 < len(args) and args[i + 1].endswith("cmake_pch.hxx"):
            header = header_of(args[i + 1])
            if header:
                out += ["-include", header]
            i += 2
            continue
        if a != "-Winvalid-pch":
            out.append(a)
        i += 1
    e["arguments"] = out
json.dump(entries, open(sys.argv[2], "w"), indent=1)
PY

# The translation units to run: changed sources, and one unit for each changed header.
units_list=$(python3 - "$tidy_db/compile_commands.json" "$root" "${changed[@]}" <<'PY'
import json, os, re, sys
db, root, changed = sys.argv[1], sys.argv[2], sys.argv[3:]
known = [e["file"] for e in json.load(open(db))]
rel = {os.path.relpath(f, root): f for f in known}
units = []
def add(f):
    if f not in units:
        units.append(f)
for c in changed:
    if c.endswith(".cpp"):
        if c in rel:
            add(rel[c])
        continue
    sibling = c[:-2] + ".cpp"
    if sibling in rel:
        add(rel[sibling])
        continue
    pattern = re.compile(r'#\s*include\s*"' + re.escape(c) + '"')
    for r, f in sorted(rel.items()):
        if not r.startswith(("build", "..")) and pattern.search(open(f, errors="replace").read()):
            add(f)
            break
print("\n".join(units))
PY
)
mapfile -t units <<<"$units_list"
[ -n "$units_list" ] || units=()
if ((${#units[@]} == 0)); then
  echo "clang-tidy: the changed C++ files are in no compile command, nothing to check"
  exit 0
fi

filter=$(printf '%s\n' "${changed[@]}" | python3 -c \
  'import json, sys; print(json.dumps([{"name": "/" + l.strip()} for l in sys.stdin if l.strip()]))')
echo "clang-tidy: ${#changed[@]} changed file(s) since $(git rev-parse --short "$base"), ${#units[@]} unit(s)"
printf '%s\0' "${units[@]}" |
  xargs -0 -n 1 -P 2 clang-tidy --quiet -p "$tidy_db" --line-filter="$filter"
