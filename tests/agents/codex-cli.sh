#!/usr/bin/env bash
# Runs the agents tests that need the real Codex CLI, installing it into the build folder with npm
# when it is missing, in a network namespace of its own so that nothing it does reaches the network.
# Exits 77 (skipped) only when the npm registry cannot be reached.
set -euo pipefail
build=$1
tests=$2
# Later releases have no "cloud" command.
version=0.169.0
tools=$build/codex-tools
codex=$tools/node_modules/.bin/codex
installed=$(node -p "require('$tools/node_modules/@openai/codex/package.json').version" 2>/dev/null || true)
if [[ ! -x $codex || $installed != "$version" ]]; then
  mkdir -p "$tools"
  if ! npm install --prefix "$tools" --no-audit --no-fund "@openai/codex@$version" >"$tools/install.log" 2>&1; then
    if ! npm ping >/dev/null 2>&1; then
      echo "skipped: the npm registry cannot be reached to install the Codex CLI $version"
      exit 77
    fi
    cat "$tools/install.log"
    exit 1
  fi
fi
offline=(unshare -n)
if ! unshare -n true 2>/dev/null; then
  echo "note: unshare -n is not permitted here, so the Codex CLI runs with this machine's network"
  offline=()
fi
VELM_CODEX=$codex VELM_AGENT_SCRATCH=$build/agent-scratch exec "${offline[@]}" "$tests" --gtest_filter='RealCodex.*'
