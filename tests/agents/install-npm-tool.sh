#!/usr/bin/env bash
# install-npm-tool.sh PREFIX PACKAGE VERSION: installs PACKAGE@VERSION into PREFIX with npm unless
# that version is already there. Exits 77 (skipped) when npm is missing or the npm registry cannot
# be reached.
set -euo pipefail
prefix=$1
package=$2
version=$3
installed=$(node -p "require('$prefix/node_modules/$package/package.json').version" 2>/dev/null || true)
[[ $installed == "$version" ]] && exit 0
if ! command -v npm >/dev/null; then
  echo "skipped: npm is not installed here to install $package $version"
  exit 77
fi
mkdir -p "$prefix"
if ! npm install --prefix "$prefix" --no-audit --no-fund "$package@$version" >"$prefix/install.log" 2>&1; then
  if ! npm ping >/dev/null 2>&1; then
    echo "skipped: the npm registry cannot be reached to install $package $version"
    exit 77
  fi
  cat "$prefix/install.log"
  exit 1
fi
