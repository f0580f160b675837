#!/usr/bin/env bash
# Remakes examples/genotypes.txt byte for byte with ldsim's defaults.
# usage: examples/make-example.sh [PATH-TO-LDSIM]
# Without a path it builds ldsim in build-ldsim/ at the top of the checkout
# (LDSIM_BUILD_DIR overrides that).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")

if [[ $# -gt 1 ]]; then
    echo "usage: $0 [PATH-TO-LDSIM]" >&2
    exit 2
fi
if [[ $# -eq 1 ]]; then
    ldsim=$1
    if [[ ! -x $ldsim ]]; then
        echo "$0: '$ldsim' is not an executable ldsim" >&2
        exit 2
    fi
else
    build=${LDSIM_BUILD_DIR:-$root/build-ldsim}
    cmake -S "$root" -B "$build" -DBUILD_TESTING=OFF -DLDPAIRS_BENCH=OFF >/dev/null
    cmake --build "$build" --target ldsim >/dev/null
    ldsim=$build/examples/ldsim
fi

"$ldsim" -o "$here/genotypes.txt"
echo "wrote $here/genotypes.txt"
