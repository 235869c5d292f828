#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the benchmark need, when any is
# missing. Does nothing (and needs no privileges) when all are present.
set -euo pipefail

packages=(
  g++ cmake make pkg-config
  libboost-program-options-dev libtbb-dev
  libbz2-dev liblzma-dev libzstd-dev libisal-dev libhts-dev
  nlohmann-json3-dev libxxhash-dev
  libgtest-dev libgmock-dev
  gzip bzip2 xz-utils zstd
)
case "${1:-}" in
  # fuzz targets need clang's libFuzzer, and the gzip one zlib; the format check clang-format;
  # samtools makes the alignment fixtures, bowtie2 aligns the record fixtures' pairs, and bgzip
  # (tabix) makes the BGZF ones; seqkit, seqtk and cutadapt change reads for the diagnosis
  # fixtures; the benchmark harness's test needs python3 and GNU time; mandoc
  # lints the manual page and man-db finds it; the Debian package is built with dpkg-dev and
  # file (dpkg-shlibdeps) and checked by lintian, and dpkg-dev unpacks the task scheduler's
  # source package that the thread checks build; multiqc reads the summaries; snakemake runs
  # the workflow
  --test) packages+=(clang libclang-rt-14-dev zlib1g-dev clang-format samtools bowtie2 tabix seqkit seqtk cutadapt python3 time mandoc man-db
    dpkg-dev file lintian multiqc snakemake) ;;
  # python3 runs the harness and GNU time takes peak memory; isal's igzip and cat give the
  # machine's limits beside the figures; bgzip (tabix) makes the BGZF pair
  --bench) packages+=(python3 time seqkit pigz tabix isal gnuplot-nox coreutils mawk util-linux samtools biobambam2) ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing missing packages: ${missing[*]}" >&2
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
