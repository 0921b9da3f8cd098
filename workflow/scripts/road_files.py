"""Small files of the road that the jobs write beside the programs' own.

Imported by the Snakefile (samples files and ploidy groups before any job,
the files of an earlier chunking after a run) and run by jobs,
always with its arguments as separate words, never through a shell:

  road_files.py concordance-list --folder DIR --list FILE --links DIR
      [--group PLOIDY --samples-file FILE --samples-out FILE]
      --set REGION FREQUENCY VALIDATION IMPUTED [--set ...]
  road_files.py accuracy --output FILE --bins B0 B1 ... --table LABEL REPORT [--table ...]
      [--total LABEL REPORT | --weighted-total LABEL]
"""
import argparse
import bz2
import gzip
import math
import os
import re
import subprocess
import sys


def open_text(path):
    # The programs choose the compression by the name's ending, and end lines
    # at a newline only; so does this.
    if path.endswith(".gz"):
        return gzip.open(path, "rt", newline="\n")
    if path.endswith(".bz2"):
        return bz2.open(path, "rt", newline="\n")
    return open(path, newline="\n")


def ploidy_fields(line):
    # As VESTRIX_phase splits a line: at blanks and tabs, a CR ending the last
    # field dropped; an empty line is one empty field.
    if not line:
        return [""]
    fields = re.findall(r"[^ \t]+", line)
    if fields and fields[-1].endswith("\r"):
        fields[-1] = fields[-1][:-1]
    return fields


def read_ploidy(path):
    """Sample name -> ploidy text of a samples ploidy file; the first line of a name counts.

    A line that VESTRIX_phase would refuse (it stops at the first) raises a
    RuntimeError naming the file and the line."""
    ploidy = {}
    with open_text(path) as f:
        for number, line in enumerate(f, 1):
            fields = ploidy_fields(line[:-1] if line.endswith("\n") else line)
            where = f"line {number} of the samples file [{path}]"
            if fields in ([], [""]):
                raise RuntimeError(f"{where} is empty: VESTRIX_phase wants a sample name and its ploidy (1 or 2)")
            if len(fields) != 2:
                raise RuntimeError(
                    f"{where} holds {len(fields)} column{'s' * (len(fields) > 1)} ({' '.join(fields)}): "
                    "VESTRIX_phase wants a sample name and its ploidy (1 or 2)"
                )
            if fields[1] not in ("1", "2"):
                raise RuntimeError(
                    f"{where} gives sample [{fields[0]}] the ploidy [{fields[1]}]: VESTRIX_phase takes 1 or 2"
                )
            ploidy.setdefault(fields[0], fields[1])
    return ploidy


def sample_names(vcf):
    done = subprocess.run(["bcftools", "query", "-l", vcf], capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(f"cannot read the samples of [{vcf}]: {done.stderr.strip()}")
    return done.stdout.split("\n")[:-1]


def ploidy_groups(samples_file, vcf):
    """The samples of vcf by ploidy: {"haploid": [...], "diploid": [...]}, unlisted samples diploid."""
    ploidy = read_ploidy(samples_file)
    groups = {"haploid": [], "diploid": []}
    for name in sample_names(vcf):
        groups["haploid" if ploidy.get(name) == "1" else "diploid"].append(name)
    return groups


def file_ending(path):
    for ending in (".vcf.gz", ".vcf.bgz", ".bcf", ".vcf"):
        if path.endswith(ending):
            return ending
    return ""


def listed_path(path, folder, links, name):
    """A path for a blank-separated list read from folder: the file itself when
    it lies inside folder, else a link in links (beside links to its index), so
    that blanks in the user's paths never reach the list."""
    path = os.path.abspath(path)
    if path.startswith(folder + os.sep):
        return os.path.relpath(path, folder)
    os.makedirs(links, exist_ok=True)
    link = os.path.join(links, name + file_ending(path))
    for suffix in ("", ".csi", ".tbi"):
        if suffix and not os.path.exists(path + suffix):
            continue
        if os.path.lexists(link + suffix):
            os.remove(link + suffix)
        os.symlink(path + suffix, link + suffix)
    return os.path.relpath(link, folder)


def concordance_list(args):
    folder = os.path.abspath(args.folder)
    links = os.path.abspath(args.links)
    lines = []
    for i, (region, frequency, validation, imputed) in enumerate(args.set):
        fields = [
            region,
            listed_path(frequency, folder, links, f"{i}.frequency"),
            listed_path(validation, folder, links, f"{i}.validation"),
            listed_path(imputed, folder, links, f"{i}.imputed"),
        ]
        if any(len(f.split()) != 1 for f in fields):
            raise RuntimeError(f"a blank in [{' '.join(fields)}] would split the concordance list")
        lines.append(" ".join(fields) + "\n")
    with open(args.list, "w") as f:
        f.writelines(lines)
    if args.group:
        names = ploidy_groups(args.samples_file, args.set[0][3])[args.group]
        with open(args.samples_out, "w") as f:
            f.writelines(name + "\n" for name in names)


def read_rsquare(path):
    # Bin, genotype count, mean frequency, r2 of the best guess, r2 of the dosage.
    rows = []
    with gzip.open(path, "rt") as f:
        for line in f:
            b, n, _, r2_gt, r2_ds = line.split()[:5]
            rows.append((int(b), int(n), float(r2_gt), float(r2_ds)))
    return rows


def weighted(tables):
    # Per bin, the mean r2 of the tables weighted by their genotype counts.
    rows = []
    for parts in zip(*tables):
        row = [parts[0][0], sum(p[1] for p in parts)]
        for column in (2, 3):
            used = [(p[1], p[column]) for p in parts if p[1] > 0 and not math.isnan(p[column])]
            total = sum(n for n, _ in used)
            row.append(sum(n * r2 for n, r2 in used) / total if total else float("nan"))
        rows.append(tuple(row))
    return rows


def accuracy(args):
    tables = [(label, read_rsquare(report)) for label, report in args.table]
    if args.total:
        tables.append((args.total[0], read_rsquare(args.total[1])))
    elif args.weighted_total:
        tables.append((args.weighted_total, weighted([rows for _, rows in tables])))
    with open(args.output, "w") as out:
        out.write(
            "Imputation accuracy by minor allele frequency bin (squared correlation with the validation genotypes)\n"
        )
        for label, rows in tables:
            out.write(f"\n{label}:\n  MAF bin        genotypes  r2(best guess)  r2(dosage)\n")
            for b, n, r2_gt, r2_ds in rows:
                bin_label = f"({args.bins[b]}, {args.bins[b + 1]}]"
                out.write(f"  {bin_label:<14} {n:>9}  {r2_gt:14.4f}  {r2_ds:10.4f}\n")


# The road's own names of the files of chunk <index>: the phased chunk and its
# index in the chunks folder, the phase job's log and screen copy in the logs.
CHUNK_FILE = re.compile(r"chunk_([0-9]+)\.bcf(\.csi)?")
PHASE_LOG = re.compile(r"phase_([0-9]+)\.(log|out)")


def stale_chunk_files(coordinates, chunks, logs):
    """The files of the chunks that the coordinates file does not name, left
    by an earlier chunking: only files of the road's own names in its chunks
    and logs folders, never a folder (a symbolic link is named itself)."""
    with open(coordinates) as f:
        listed = {fields[0] for fields in (line.rstrip("\n").split("\t") for line in f) if len(fields) >= 4}
    stale = []
    for folder, name in ((chunks, CHUNK_FILE), (logs, PHASE_LOG)):
        if not os.path.isdir(folder):
            continue
        for entry in os.scandir(folder):
            match = name.fullmatch(entry.name)
            if match and match.group(1) not in listed and not entry.is_dir(follow_symlinks=False):
                stale.append(entry.path)
    return sorted(stale)


def main():
    parser = argparse.ArgumentParser(prog="road_files.py")
    commands = parser.add_subparsers(dest="command", required=True)
    c = commands.add_parser("concordance-list")
    c.add_argument("--folder", required=True)
    c.add_argument("--list", required=True)
    c.add_argument("--links", required=True)
    c.add_argument("--group", choices=("haploid", "diploid"))
    c.add_argument("--samples-file")
    c.add_argument("--samples-out")
    c.add_argument("--set", nargs=4, action="append", required=True)
    a = commands.add_parser("accuracy")
    a.add_argument("--output", required=True)
    a.add_argument("--bins", nargs="+", required=True)
    a.add_argument("--table", nargs=2, action="append", required=True)
    a.add_argument("--total", nargs=2)
    a.add_argument("--weighted-total")
    args = parser.parse_args()
    try:
        (concordance_list if args.command == "concordance-list" else accuracy)(args)
    except (OSError, RuntimeError, ValueError) as e:
        sys.exit(f"ERROR: {e}")


if __name__ == "__main__":
    main()
