#!/usr/bin/env bash
# The main job. For now: show the product tree that the build produced.
set -euo pipefail
root="${1:-build/product}"
echo "Ostrevan product tree at $root:"
find "$root" -maxdepth 3 | sort | sed "s|^$root|  |"
