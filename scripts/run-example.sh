#!/usr/bin/env bash
# Compares the bundled example pair and says the answer in words.
set -u
tool=${1:-build/CanonicalCompare}
here=$(cd "$(dirname "$0")/.." && pwd)
a=$here/examples/reads_1.fastq
b=$here/examples/reads_2.fastq.gz
echo "$tool -1 examples/reads_1.fastq -2 examples/reads_2.fastq.gz"
"$tool" -1 "$a" -2 "$b"
status=$?
echo
if [ $status -eq 0 ]; then
  echo "answer: the two files hold the same reads (exit status 0)"
else
  echo "answer: the two files differ or could not be read (exit status $status)"
fi
exit $status
