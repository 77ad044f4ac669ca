#!/usr/bin/env bash
# Prints every CPython >= 3.11 on this machine that has its development
# headers, one path a line: Debian's python3 first, then pyenv's.
set -uo pipefail

candidates=(/usr/bin/python3)
for d in "${PYENV_ROOT:-$HOME/.pyenv}"/versions/3.*; do
  [[ -x "$d/bin/python3" ]] && candidates+=("$d/bin/python3")
done

for py in "${candidates[@]}"; do
  [[ -x "$py" ]] || continue
  "$py" - <<'PY' 2>/dev/null && echo "$py"
import os, sys, sysconfig
ok = sys.implementation.name == "cpython" and sys.version_info >= (3, 11)
ok = ok and os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h"))
sys.exit(0 if ok else 1)
PY
done
exit 0
