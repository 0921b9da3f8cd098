# The bundled example: a simulated panel, low-coverage targets, their true
# genotypes and a genetic map, written by vestrix_simulate.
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
        options=" ".join(f"--{key.replace('_', '-')} {value}" for key, value in SIMULATE.items()),
        contig=CONTIGS[0],
    threads: THREADS
    shell:
        "{SIMULATE_PROGRAM} --output {params.prefix:q} {params.options} --chr {params.contig:q} --thread {threads} "
        "> {log:q} 2>&1 " + or_report("vestrix_simulate", "log")
