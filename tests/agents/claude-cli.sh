#!/usr/bin/env bash
# Runs the agents tests that need the real Claude Code CLI, installing it into the build folder
# with npm when it is missing. Exits 77 (skipped) only when the npm registry cannot be reached.
set -euo pipefail
build=$1
tests=$2
version=2.1.348
tools=$build/agent-tools
claude=$tools/node_modules/.bin/claude
installed=$(node -p "require('$tools/node_modules/@anthropic-ai/claude-code/package.json').version" 2>/dev/null || true)
if [[ ! -x $claude || $installed != "$version" ]]; then
  mkdir -p "$tools"
  if ! npm install --prefix "$tools" --no-audit --no-fund "@anthropic-ai/claude-code@$version" >"$tools/install.log" 2>&1; then
    if ! npm ping >/dev/null 2>&1; then
      echo "skipped: the npm registry cannot be reached to install Claude Code $version"
      exit 77
    fi
    cat "$tools/install.log"
    exit 1
  fi
fi
VELM_CLAUDE=$claude VELM_AGENT_SCRATCH=$build/agent-scratch exec "$tests" --gtest_filter='RealClaude.*'
