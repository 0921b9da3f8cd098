#!/usr/bin/env bash
# Installs every build and test dependency on a Debian machine. Idempotent:
# does nothing (and does not touch the network) when all packages are present.
set -euo pipefail
PKGS=(g++ cmake make pkg-config libhts-dev libboost-program-options-dev
      libboost-iostreams-dev zlib1g-dev libbz2-dev liblzma-dev libgtest-dev
      libbenchmark-dev bcftools tabix gzip bzip2 python3 time snakemake qemu-user
      libjemalloc2 libtcmalloc-minimal4 libmimalloc2.0)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install_deps: all dependencies present"
  exit 0
fi
echo "install_deps: installing ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
