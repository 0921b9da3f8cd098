#!/usr/bin/env python3
"""Mutation fuzzer of the VCF inputs of VESTRIX_phase, VESTRIX_concordance,
VESTRIX_ligate and VESTRIX_snparray (run through scripts/fuzz_inputs.sh).

Valid fixtures are made once from a simulated region; every mutant damages one
input of one program (digits flipped, fields deleted or duplicated, lines cut,
huge numbers, separators swapped, lines dropped or blanked, the compressed
file truncated), is bgzipped and indexed (the index of the intact file is kept
when indexing fails, and sometimes on purpose: a stale index), and the program
runs on it with a timeout. Reported: crashes, hangs, sanitizer reports, an exit
code 1 without an ERROR line, and exit-0 runs that used fewer records than the
file holds.
"""
import argparse
import concurrent.futures
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile

SEPARATORS = "\t:,/|;="
GT_LINE = '##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">'
HUGE = ["2147483648", "4294967296", "9223372036854775808", "99999999999999999999999", "-1", "-2147483649",
        "1e308", "nan", "0"]


def sh(command, cwd=None):
    subprocess.run(command, shell=True, check=True, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def view(path):
    return subprocess.run(["bcftools", "view", path], check=True, capture_output=True, text=True).stdout


def data_lines(text):
    return sum(1 for line in text.split("\n") if line and not line.startswith("#"))


class Program:
    """One program with its intact inputs (VCF texts by role) and how to run it."""

    def __init__(self, name, inputs, args, count_pattern):
        self.name, self.inputs, self.args, self.count_pattern = name, inputs, args, count_pattern
        self.baseline = None

    def count(self, out):
        found = re.findall(self.count_pattern, out)
        return sum(int(x) for x in found) if found else None


def bgzip_index(vcf_path, gz_path):
    sh(f"bgzip -c '{vcf_path}' > '{gz_path}'")
    try:
        sh(f"bcftools index -f '{gz_path}'")
        return True
    except subprocess.CalledProcessError:
        return False


def make_fixtures(bindir, work):
    fix = os.path.join(work, "fixtures")
    os.makedirs(fix)
    sim = os.path.join(fix, "sim")
    sh(f"'{bindir}/vestrix_simulate' --output '{sim}' --reference-samples 20 --target-samples 3 --sites 150 "
       f"--length 100000 --seed 7")

    def phase(region_in, region_out, out):
        sh(f"'{bindir}/VESTRIX_phase' --input {sim}.target.bcf --reference {sim}.reference.bcf --map {sim}.gmap.txt "
           f"--input-region {region_in} --output-region {region_out} --output {out} --burnin 1 --main 2 --seed 1")

    phase("chr20:1-100000", "chr20:1-100000", f"{fix}/imputed.bcf")
    phase("chr20:1-60000", "chr20:1-50000", f"{fix}/chunk0.bcf")
    phase("chr20:40001-100000", "chr20:50001-100000", f"{fix}/chunk1.bcf")
    target, panel, truth = view(f"{sim}.target.bcf"), view(f"{sim}.reference.bcf"), view(f"{sim}.truth.bcf")
    imputed = view(f"{fix}/imputed.bcf")
    positions = [line.split("\t")[1] for line in target.split("\n") if line and not line.startswith("#")]
    sites = os.path.join(fix, "sites.txt")
    with open(sites, "w") as f:
        f.write("".join(f"chr20:{p}\n" for p in positions[::3]))
    region = "chr20:1-100000"
    return [
        Program("VESTRIX_phase", {"target": target, "panel": panel},
                lambda p, d: ["--input", p["target"], "--reference", p["panel"], "--map", f"{sim}.gmap.txt",
                              "--input-region", region, "--output-region", region, "--output", f"{d}/out.bcf",
                              "--burnin", "1", "--main", "1", "--seed", "1"],
                r"VCF/BCF scanning \[Reg=[^ ]* / L=(\d+)"),
        Program("VESTRIX_concordance", {"validation": truth, "imputed": imputed, "frequency": imputed},
                lambda p, d: ["--input", write_list(d, f"chr20 {p['frequency']} {p['validation']} {p['imputed']}\n"),
                              "--output", f"{d}/out", "--gt-validation", "--minPROB", "0.9", "--minDP", "0",
                              "--bins", "0", "0.1", "0.5"],
                r"#variants in the overlap \(biallelic SNPs and indels\) = (\d+)"),
        Program("VESTRIX_ligate", {"chunk0": view(f"{fix}/chunk0.bcf"), "chunk1": view(f"{fix}/chunk1.bcf")},
                lambda p, d: ["--input", write_list(d, f"{p['chunk0']}\n{p['chunk1']}\n"), "--output",
                              f"{d}/out.bcf"],
                r"Writing completed \[L=(\d+)\]"),
        Program("VESTRIX_snparray", {"calls": target.replace("\n#CHROM", "\n" + GT_LINE + "\n#CHROM")},
                lambda p, d: ["--input", p["calls"], "--sites", sites, "--output", f"{d}/out.vcf.gz", "--region",
                              "chr20", "--minPROB", "0.9", "--minDP", "2", "--minMIS", "1"],
                r"#processed = (\d+) /"),
    ]


def write_list(d, text):
    path = os.path.join(d, "list.txt")
    with open(path, "w") as f:
        f.write(text)
    return path


def mutate_text(text, rng):
    lines = text.split("\n")
    while lines and lines[-1] == "":
        lines.pop()
    records = [i for i, l in enumerate(lines) if l and not l.startswith("#")]
    header = [i for i, l in enumerate(lines) if l.startswith("##")]
    ops = []
    for _ in range(rng.choice([1, 1, 1, 2, 3])):
        op = rng.choice(["digit", "digit", "delete_field", "duplicate_field", "cut_line", "huge", "separator",
                         "drop_line", "blank_line", "duplicate_line", "header_digit", "swap_lines"])
        ops.append(op)
        if not records:
            break
        i = rng.choice(header if op == "header_digit" and header else records)
        line = lines[i]
        if line is None:  # dropped by an earlier operation
            continue
        if op in ("digit", "header_digit"):
            digits = [k for k, c in enumerate(line) if c.isdigit()]
            if digits:
                k = rng.choice(digits)
                line = line[:k] + rng.choice("0123456789") + line[k + 1:]
        elif op in ("delete_field", "duplicate_field"):
            sep = rng.choice("\t\t:,")
            parts = line.split(sep)
            k = rng.randrange(len(parts))
            parts = parts[:k] + parts[k + 1:] if op == "delete_field" else parts[:k + 1] + parts[k:]
            line = sep.join(parts)
        elif op == "cut_line":
            line = line[:rng.randrange(len(line) + 1)]
        elif op == "huge":
            numbers = list(re.finditer(r"-?\d+(\.\d+)?", line))
            if numbers:
                m = rng.choice(numbers)
                line = line[:m.start()] + rng.choice(HUGE) + line[m.end():]
        elif op == "separator":
            seps = [k for k, c in enumerate(line) if c in SEPARATORS]
            if seps:
                k = rng.choice(seps)
                line = line[:k] + rng.choice([c for c in SEPARATORS + " " if c != line[k]]) + line[k + 1:]
        elif op == "drop_line":
            line = None
        elif op == "blank_line":
            line = ""
        elif op == "duplicate_line":
            line = line + "\n" + line
        elif op == "swap_lines":
            j = rng.choice(records)
            if lines[j] is not None:
                lines[j], line = line, lines[j]
        lines[i] = line
    out = "\n".join(l for l in lines if l is not None)
    return out + "\n", ops


def run_mutant(job):
    prog, role, seed, work, bindir, timeout = job
    rng = random.Random(seed)
    d = os.path.join(work, f"m{seed}")
    os.makedirs(os.path.join(d, "reports"))
    paths, ops, stale = {}, [], False
    removed = 0
    for r, text in prog.inputs.items():
        name = f"{r}.vcf.gz"
        vcf, gz = os.path.join(d, f"{r}.vcf"), os.path.join(d, name)
        if r == role and rng.random() < 0.1:
            # Truncated compressed file under the intact file's index.
            with open(vcf, "w") as f:
                f.write(text)
            bgzip_index(vcf, gz)
            size = os.path.getsize(gz)
            with open(gz, "r+b") as f:
                f.truncate(rng.randrange(size // 4, size))
            ops.append("truncate_file")
        elif r == role:
            mutant, ops = mutate_text(text, rng)
            removed = max(0, data_lines(text) - data_lines(mutant))
            with open(vcf, "w") as f:
                f.write(text)
            bgzip_index(vcf, gz)  # the intact file's index, kept when the mutant cannot be indexed
            shutil.copy(gz + ".csi", gz + ".csi.intact")
            with open(vcf, "w") as f:
                f.write(mutant)
            indexed = bgzip_index(vcf, gz)
            if not indexed or rng.random() < 0.15:
                shutil.copy(gz + ".csi.intact", gz + ".csi")
                stale = True
                ops.append("stale_index")
        else:
            with open(vcf, "w") as f:
                f.write(text)
            bgzip_index(vcf, gz)
        paths[r] = gz
    env = dict(os.environ)
    rep = os.path.join(d, "reports")
    env["ASAN_OPTIONS"] = f"log_path={rep}/asan:exitcode=66:detect_leaks=0"
    env["UBSAN_OPTIONS"] = f"log_path={rep}/ubsan:print_stacktrace=1:halt_on_error=1:exitcode=66"
    cmd = [os.path.join(bindir, prog.name)] + prog.args(paths, d)
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, errors="replace",
                         env=env, start_new_session=True)
    try:
        out, err = p.communicate(timeout=timeout)
        code = p.returncode
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        out, err = p.communicate()
        code = None
    finding = None
    reports = os.listdir(rep)
    if code is None:
        finding = "hang"
    elif reports:
        finding = "sanitizer report"
    elif code < 0 or code == 66:
        finding = "crash"
    elif code == 1 and "ERROR:" not in out:
        finding = "exit 1 without an ERROR line"
    elif code not in (0, 1):
        finding = f"exit code {code}"
    elif code == 0:
        used = prog.count(out)
        if "truncate_file" in ops:
            finding = "truncated file accepted"
        elif used is None or used < prog.baseline - removed - 2:
            finding = f"partial read: {used} records used, {prog.baseline} intact, {removed} lines removed"
    error = re.search(r"ERROR: (?:\x1b\[0m)?(.*)", out)
    error = re.sub(r"\d+", "N", re.sub(r"\[?/[^ \]]*/[^ \]]*\]?", "[FILE]", error.group(1)))[:90] if error else ""
    result = {"program": prog.name, "role": role, "seed": seed, "ops": ops, "code": code, "finding": finding,
              "error": error}
    if finding:
        keep = os.path.join(work, "findings", f"{prog.name}-{seed}")
        shutil.copytree(d, keep)
        with open(os.path.join(keep, "run.txt"), "w") as f:
            f.write(" ".join(cmd) + f"\nexit {code}\n--- stdout\n{out}\n--- stderr\n{err[-5000:]}\n")
        result["kept"] = keep
    shutil.rmtree(d, ignore_errors=True)
    return result


def args_top(a):
    return a.top


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--bin", required=True, help="folder of the (sanitizer) build's programs")
    ap.add_argument("--mutants", type=int, default=5000)
    ap.add_argument("--jobs", type=int, default=6)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--timeout", type=float, default=60)
    ap.add_argument("--top", type=int, default=25, help="how many of the most frequent fatal errors to list")
    ap.add_argument("--work", help="folder for fixtures and findings (default: a new temporary folder)")
    a = ap.parse_args()
    work = a.work or tempfile.mkdtemp(prefix="vestrix_fuzz_")
    os.makedirs(os.path.join(work, "findings"), exist_ok=True)
    programs = make_fixtures(os.path.abspath(a.bin), work)
    for prog in programs:
        d = os.path.join(work, f"intact-{prog.name}")
        os.makedirs(d)
        paths = {}
        for r, text in prog.inputs.items():
            vcf, gz = os.path.join(d, f"{r}.vcf"), os.path.join(d, f"{r}.vcf.gz")
            with open(vcf, "w") as f:
                f.write(text)
            bgzip_index(vcf, gz)
            paths[r] = gz
        out = subprocess.run([os.path.join(a.bin, prog.name)] + prog.args(paths, d), capture_output=True,
                             text=True)
        prog.baseline = prog.count(out.stdout)
        if out.returncode != 0 or prog.baseline is None:
            sys.exit(f"fuzz_inputs: the intact fixture of {prog.name} fails:\n{out.stdout[-3000:]}")
        print(f"fuzz_inputs: {prog.name} intact run uses {prog.baseline} records")
    rng = random.Random(a.seed)
    jobs = []
    for k in range(a.mutants):
        prog = programs[k % len(programs)]
        jobs.append((prog, rng.choice(sorted(prog.inputs)), a.seed * 1000003 + k, work, os.path.abspath(a.bin),
                     a.timeout))
    tally, errors = {}, {}
    findings = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=a.jobs) as pool:
        for n, r in enumerate(pool.map(run_mutant, jobs), 1):
            key = (r["program"], "exit 0" if r["code"] == 0 else "exit 1" if r["code"] == 1 else "other")
            tally[key] = tally.get(key, 0) + 1
            if r["error"]:
                errors[r["error"]] = errors.get(r["error"], 0) + 1
            if r["finding"]:
                findings.append(r)
                print(f"FINDING {r['program']} {r['role']} seed {r['seed']} {r['ops']}: {r['finding']} "
                      f"(kept in {r['kept']})", flush=True)
            if n % 500 == 0:
                print(f"fuzz_inputs: {n}/{len(jobs)} mutants run, {len(findings)} finding(s)", flush=True)
    print(f"fuzz_inputs: {len(jobs)} mutants, {len(findings)} finding(s)")
    for (prog, kind), n in sorted(tally.items()):
        print(f"  {prog:22s} {kind:7s} {n}")
    print("  most frequent fatal errors:")
    for text, n in sorted(errors.items(), key=lambda e: -e[1])[:args_top(a)]:
        print(f"    {n:5d}  {text}")
    kinds = {}
    for r in findings:
        kinds[r["finding"].split(":")[0]] = kinds.get(r["finding"].split(":")[0], 0) + 1
    for kind, n in sorted(kinds.items()):
        print(f"  finding {kind}: {n}")
    print(f"fuzz_inputs: fixtures and findings in {work}")
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
