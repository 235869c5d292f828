#!/usr/bin/env bash
# Three comparisons of a pipeline (reads that agree, reads lost, a file missing) leave their
# summaries as MultiQC custom content in one directory; the real multiqc gathers them into one
# table of its report, a row for each comparison.
set -euo pipefail
tool=$1
examples=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
mkdir qc
head -n 8 "$examples/reads_1.fastq" >two.fastq
"$tool" -1 "$examples/reads_1.fastq" -2 "$examples/reads_2.fastq.gz" --summary qc/agree_mqc.json 2>/dev/null
! "$tool" -1 "$examples/reads_1.fastq" -2 two.fastq -d lost.tsv --summary qc/lost_mqc.json 2>/dev/null
! "$tool" -1 "$examples/reads_1.fastq" -2 missing.fastq --summary qc/missing_mqc.json 2>/dev/null

multiqc --quiet --no-ansi qc -o report >multiqc.log 2>&1 || { cat multiqc.log >&2; exit 1; }
table=report/multiqc_data/multiqc_canonicalcompare_table.txt
test -f "$table" || { echo "multiqc made no table of the comparisons" >&2; ls -R report >&2; exit 1; }

# Each row as "sample answer reads1 reads2 lacking1 lacking2 error", by the table's own header.
rows=$(awk -F'\t' '
    NR == 1 { for (i = 1; i <= NF; i++) column[$i] = i; next }
    { print $1, $column["answer"], $column["file1_reads"] + 0, $column["file2_reads"] + 0,
            $column["file1_reads_file2_lacks"] + 0, $column["file2_reads_file1_lacks"] + 0,
            $column["error"] }' "$table" | sort)
expected="agree same 200 200 0 0 
lost different 200 2 198 0 
missing error 0 0 0 0 Can't open file 'missing.fastq': No such file or directory"
if [ "$rows" != "$expected" ]; then
    echo "the comparisons' table holds" >&2
    echo "$rows" >&2
    echo "instead of" >&2
    echo "$expected" >&2
    exit 1
fi
grep -q 'CanonicalCompare' report/multiqc_report.html

# The report's table: the columns in the summary's order, not MultiQC's alphabetical one, and
# counts shown whole (an exit status of 1, not 1.0).
python3 - report/multiqc_report.html <<'PY'
import re
import sys

html = open(sys.argv[1]).read()
table = html[html.index('id="canonicalcompare_table"'):]
table = table[: table.index("</table>")]
columns = re.findall(r'<th id="header_(\w+)"', table)
order = ["answer", "exit_status", "file1", "file1_format", "file1_reads", "file1_bases",
         "file2", "file2_format", "file2_reads", "file2_bases", "qualities",
         "file1_reads_file2_lacks", "file2_reads_file1_lacks", "error", "elapsed_seconds",
         "peak_memory_mib", "version"]
if columns != order:
    sys.exit(f"the report's columns are {columns}, not {order}")
shown = re.findall(r'<td class="data-coloured exit_status[^"]*">.*?class="val">([^<]*)<', table)
if sorted(shown) != ["0", "1", "1"]:
    sys.exit(f"the report shows the exit statuses as {shown}")
PY
