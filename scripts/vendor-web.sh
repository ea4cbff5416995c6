#!/usr/bin/env bash
# Installs the npm packages of web/ exactly as web/package-lock.json records
# them and copies the graph layout library the HTML report embeds into
# src/output/report/vendor, with its licences. Run after changing the locked
# version; the copy is committed, so building velmora never needs npm.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
(cd "$root/web" && npm ci --no-audit --no-fund)
modules="$root/web/node_modules/@dagrejs"
vendor="$root/src/output/report/vendor"
mkdir -p "$vendor"
# The source map is not shipped: the comment pointing at it goes.
grep -v '^//# sourceMappingURL=' "$modules/dagre/dist/dagre.min.js" >"$vendor/dagre.min.js"
{
  echo "dagre.min.js is the browser bundle of @dagrejs/dagre $(node -p "require('$modules/dagre/package.json').version"),"
  echo "which includes @dagrejs/graphlib $(node -p "require('$modules/graphlib/package.json').version"). Both are under the MIT licence:"
  echo
  echo "=== @dagrejs/dagre"
  cat "$modules/dagre/LICENSE"
  echo
  echo "=== @dagrejs/graphlib"
  cat "$modules/graphlib/LICENSE"
} >"$vendor/LICENSE"
