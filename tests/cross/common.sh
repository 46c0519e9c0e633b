# SPDX-License-Identifier: BSD-2-Clause
# Sourced by the cross scripts: what each architecture needs from Debian.
#   cross_setup ARCH   sets arch, triple, qemu, sysroot, build (the build directory)
cross_setup() {
  case "$1" in
    aarch64) triple=aarch64-linux-gnu; qemu=qemu-aarch64 ;;
    riscv64) triple=riscv64-linux-gnu; qemu=qemu-riscv64 ;;
    ppc64le) triple=powerpc64le-linux-gnu; qemu=qemu-ppc64le ;;
    s390x) triple=s390x-linux-gnu; qemu=qemu-s390x ;;
    *) echo "unknown architecture: $1 (aarch64, riscv64, ppc64le or s390x)" >&2; return 2 ;;
  esac
  arch=$1
  sysroot=/usr/$triple
  build=${PREFIX4FREE_CROSS_BUILD:-build-$1}
}

# Installs the Debian packages that are missing (as root), or says which.
need_packages() {
  missing=()
  for pkg in "$@"; do dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg"); done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: apt-get install ${missing[*]}" >&2
    return 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}" >/dev/null
}

jobs() { echo "${PREFIX4FREE_JOBS:-$(nproc)}"; }
