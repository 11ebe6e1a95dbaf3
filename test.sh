#!/bin/sh
# Builds every deliverable and stand-in and runs the whole test suite.
# Exits with ctest's status.
set -eu
cd "$(dirname "$0")"
./scripts/install-deps.sh
# everything, also in a folder that ./demo.sh configured for the host tools
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHEADUNIT_HOST_TOOLS_ONLY=OFF
cmake --build build -j"$(nproc)"
cd build
ctest --output-on-failure --no-tests=error -j"$(nproc)"
