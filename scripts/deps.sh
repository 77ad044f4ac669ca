#!/usr/bin/env bash
# Installs the Debian packages the project needs, and only those missing:
# a machine that has them all needs no network.
set -euo pipefail

packages=(
  g++ cmake make pkg-config
  libssl-dev openssl
  libdeflate-dev
  libgtest-dev libbenchmark-dev nlohmann-json3-dev
  python3-dev python3-pytest python3-numpy python3-cryptography
  gzip
)
# Sanitizer and fuzzing runs need clang's runtime as well.
if [[ "${SEALBOX_FUZZ_DEPS:-0}" == 1 ]]; then
  packages+=(clang-14 libclang-rt-14-dev zlib1g-dev)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}" >&2
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi
