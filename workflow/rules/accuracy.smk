# Accuracy against validation genotypes and quality statistics of the ligated
# files. VESTRIX_concordance compares samples of one ploidy at a time, so a
# contig whose targets are haploid and diploid (chrX with males) is measured
# once per ploidy group; every contig (or group) gets a table of its own in
# accuracy.txt, and the total is the concordance of all contigs pooled when no
# contig is split, else the tables' mean weighted by their genotype counts.
# The concordance and statistics lists are blank-separated: their programs run
# from the output folder, reading paths relative to it, and the user's files
# are reached through links there.
REPORTS = ["error.spl", "error.grp", "error.cal", "rsquare.grp", "rsquare.spl"]


def concordance_groups(contig):
    samples_file, target = input_path("samples_file", contig), input_path("target", contig)
    if not samples_file or not os.path.isfile(target):
        return ["all"]
    try:
        groups = road_files.ploidy_groups(samples_file, target)
    except (OSError, RuntimeError, UnicodeDecodeError) as e:
        fail(f"cannot read the ploidy of the samples of contig {contig} ({e})")
    return ["haploid", "diploid"] if groups["haploid"] and groups["diploid"] else ["all"]


GROUPS = {c: concordance_groups(c) for c in CONTIGS} if VALIDATION else {}
POOLED = len(CONTIGS) > 1 and all(g == ["all"] for g in GROUPS.values())
GROUP_LABELS = {"all": "", "haploid": ", haploid samples", "diploid": ", diploid samples"}


def concordance_set(contig):
    # Region, frequency file, validation file, imputed file.
    imputed = out(f"{contig}/ligated.bcf")
    frequency = input_path("frequency", contig)
    validation = input_path("validation", contig)
    return ["--set", contig, os.path.abspath(frequency) if frequency else imputed, os.path.abspath(validation), imputed]


def concordance_inputs(contigs):
    return {
        "imputed": [out(f"{c}/ligated.bcf") for c in contigs],
        "validation": [input_path("validation", c) for c in contigs],
        "frequency": [input_path("frequency", c) for c in contigs if text("frequency")],
    }


def concordance_lists(prefix, contigs, group="all"):
    words = ["--folder", OUTPUT_FOLDER, "--list", prefix + ".list", "--links", prefix + ".inputs"]
    if group != "all":
        words += ["--group", group, "--samples-file", input_path("samples_file", contigs[0])]
        words += ["--samples-out", prefix + ".samples"]
    for contig in contigs:
        words += concordance_set(contig)
    return " ".join(shlex.quote(w) for w in words)


CONCORDANCE_SHELL = (
    "{PYTHON} {ROAD_FILES} concordance-list {params.lists} && cd {OUTPUT_FOLDER:q} && "
    "{CONCORDANCE} --input {params.prefix:q}.list --output {params.prefix:q} {params.samples} "
    + (CONCORDANCE_OPTIONS if VALIDATION else "")
    + " --thread {threads} --log {log:q} > {params.screen:q} 2>&1 "
    + or_report()
)


rule concordance:
    input:
        unpack(lambda w: concordance_inputs([w.contig])),
    output:
        [out(f"concordance/{{contig}}/{{group}}.{r}.txt.gz") for r in REPORTS],
        set_list=out("concordance/{contig}/{group}.list"),
    log:
        out("logs/{contig}/concordance.{group}.log"),
    params:
        prefix=lambda w: out(f"concordance/{w.contig}/{w.group}"),
        lists=lambda w: concordance_lists(out(f"concordance/{w.contig}/{w.group}"), [w.contig], w.group),
        samples=lambda w: ""
        if w.group == "all"
        else "--samples " + shlex.quote(out(f"concordance/{w.contig}/{w.group}.samples")),
        screen=lambda w: out(f"logs/{w.contig}/concordance.{w.group}.out"),
        failed=lambda w: f"VESTRIX_concordance on contig {w.contig}{GROUP_LABELS[w.group]} failed; its logs: "
        + out(f"logs/{w.contig}/concordance.{w.group}.out"),
    threads: THREADS
    resources:
        **JOB_RESOURCES,
        slurm_extra=lambda w: job_name("concordance", w.contig, w.group),
    shell:
        CONCORDANCE_SHELL


rule concordance_pooled:
    input:
        **concordance_inputs(CONTIGS),
    output:
        [out(f"concordance.{r}.txt.gz") for r in REPORTS],
        set_list=out("concordance.list"),
    log:
        out("logs/concordance.log"),
    params:
        prefix=out("concordance"),
        lists=concordance_lists(out("concordance"), CONTIGS),
        samples="",
        screen=out("logs/concordance.out"),
        failed="VESTRIX_concordance on all contigs failed; its logs: " + out("logs/concordance.out"),
    threads: THREADS
    resources:
        **JOB_RESOURCES,
        slurm_extra=job_name("concordance", "pooled"),
    shell:
        CONCORDANCE_SHELL


def accuracy_reports():
    # Label -> rsquare report of each table, in the order of accuracy.txt.
    return {
        contig + GROUP_LABELS[group]: out(f"concordance/{contig}/{group}.rsquare.grp.txt.gz")
        for contig in CONTIGS
        for group in GROUPS.get(contig, [])
    }


def accuracy_words():
    reports = accuracy_reports()
    words = ["--output", out("accuracy.txt"), "--bins"] + (BINS if VALIDATION else [])
    for label, report in reports.items():
        words += ["--table", label, report]
    if POOLED:
        words += ["--total", "all contigs", out("concordance.rsquare.grp.txt.gz")]
    elif len(reports) > 1:
        words += ["--weighted-total", "all contigs (mean of the tables above, weighted by their genotype counts)"]
    return " ".join(shlex.quote(w) for w in words)


def accuracy_outputs():
    if not VALIDATION:
        return []
    reports = [out(f"concordance/{c}/{g}.{r}.txt.gz") for c in CONTIGS for g in GROUPS[c] for r in REPORTS]
    pooled = [out(f"concordance.{r}.txt.gz") for r in REPORTS] if POOLED else []
    return reports + pooled + [out("accuracy.txt")]


def stats_outputs():
    return [out("stats.var.bed"), out("stats.spl.txt")] if STATS else []


rule accuracy_table:
    input:
        list(accuracy_reports().values()) + ([out("concordance.rsquare.grp.txt.gz")] if POOLED else []),
    output:
        out("accuracy.txt"),
    params:
        words=accuracy_words(),
    shell:
        "{PYTHON} {ROAD_FILES} accuracy {params.words}"


rule stats:
    input:
        expand(out("{contig}/ligated.bcf"), contig=CONTIGS),
    output:
        file_list=out("stats.list"),
        variants=out("stats.var.bed"),
        samples=out("stats.spl.txt"),
    log:
        out("logs/stats.log"),
    params:
        files=[f"{c} {c}/ligated.bcf" for c in CONTIGS],
        prefix=out("stats"),
        screen=out("logs/stats.out"),
        failed="VESTRIX_stats failed; its logs: " + out("logs/stats.out"),
    resources:
        **JOB_RESOURCES,
        slurm_extra=job_name("stats"),
    shell:
        "printf '%s\\n' {params.files:q} > {output.file_list:q} && cd {OUTPUT_FOLDER:q} && "
        "{STATS_PROGRAM} --input {output.file_list:q} --output {params.prefix:q} --log {log:q} "
        "> {params.screen:q} 2>&1 "
        + or_report()
