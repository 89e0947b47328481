#!/usr/bin/env bash
# Runs the agents tests that need the real Claude Code CLI, installing it into the build folder
# with npm when it is missing. Exits 77 (skipped) only when the npm registry cannot be reached.
set -euo pipefail
build=$1
tests=$2
tools=$build/agent-tools
"$(dirname "$0")/install-npm-tool.sh" "$tools" @anthropic-ai/claude-code 2.1.348
VELM_CLAUDE=$tools/node_modules/.bin/claude VELM_AGENT_SCRATCH=$build/agent-scratch exec "$tests" --gtest_filter='RealClaude.*'
