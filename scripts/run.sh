#!/usr/bin/env bash
# Builds the workstation and starts it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh" run
"$root/scripts/build.sh"
exec "$root/build/native/zelqora" "$@"
