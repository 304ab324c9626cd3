#!/usr/bin/env bash
# Installs the packages, builds Pendar and copies the plug-in into ~/.vst.
set -euo pipefail
cd "$(dirname "$0")"
bash cmake/install-packages.sh
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DPENDAR_BUILD_TESTS=OFF -DPENDAR_COPY_TO_USER_VST=ON
cmake --build build-release --target Pendar_VST -j "$(nproc)"
echo "Pendar installed in $HOME/.vst"
