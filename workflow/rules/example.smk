# The bundled example: a simulated panel, low-coverage targets, their true
# genotypes and a genetic map, written by vestrix_simulate.
def simulate_options():
    options = []
    for key, value in SIMULATE.items():
        options.append(f"--{str(key).replace('_', '-')} {shlex.quote(str(value))}")
    return " ".join(options)


rule simulate_example:
    output:
        target=out("example/sim.target.bcf"),
        target_index=out("example/sim.target.bcf.csi"),
        reference=out("example/sim.reference.bcf"),
        reference_index=out("example/sim.reference.bcf.csi"),
        truth=out("example/sim.truth.bcf"),
        truth_index=out("example/sim.truth.bcf.csi"),
        map=out("example/sim.gmap.txt"),
    log:
        out("logs/simulate.out"),
    params:
        prefix=out("example/sim"),
        options=simulate_options(),
        contig=CONTIGS[0],
        screen=out("logs/simulate.out"),
        failed="vestrix_simulate failed; its logs: " + out("logs/simulate.out"),
    threads: THREADS
    resources:
        **JOB_RESOURCES,
        slurm_extra=job_name("simulate"),
    shell:
        "{SIMULATE_PROGRAM} --output {params.prefix:q} {params.options} --chr {params.contig:q} --thread {threads} "
        "> {params.screen:q} 2>&1 " + or_report()
