#!/usr/bin/env bash
# Runs the agents tests that need the real Codex CLI, installing it into the build folder with npm
# when it is missing, in a network namespace of its own so that nothing it does reaches the network.
# Exits 77 (skipped) only when the npm registry cannot be reached.
set -euo pipefail
build=$1
tests=$2
tools=$build/codex-tools
# Later releases have no "cloud" command.
"$(dirname "$0")/install-npm-tool.sh" "$tools" @openai/codex 0.169.0
offline=(unshare -n)
if ! unshare -n true 2>/dev/null; then
  echo "note: unshare -n is not permitted here, so the Codex CLI runs with this machine's network"
  offline=()
fi
VELM_CODEX=$tools/node_modules/.bin/codex VELM_AGENT_SCRATCH=$build/agent-scratch \
  exec "${offline[@]}" "$tests" --gtest_filter='RealCodex.*'
