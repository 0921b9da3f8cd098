# The settings of the road, read and checked before any job starts: numbers
# as numbers, lists as lists, and names and paths that the programs, their
# list files and the engine's own command lines can carry. Nothing here is
# ever given to a shell: values reach the jobs' commands quoted, word by word.
import difflib
import math
import pwd
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

from snakemake.exceptions import WorkflowError
from snakemake.utils import validate

sys.path.insert(0, os.path.join(workflow.basedir, "scripts"))
import road_files  # noqa: E402


def fail(message):
    # Before any job, one line the way the programs report; the engine would
    # wrap a SystemExit in a traceback.
    sys.stderr.write("ERROR: " + message + "\n")
    sys.stderr.flush()
    os._exit(1)


def text(key):
    # A key given empty on the command line (--config map=) arrives as None.
    value = config.get(key)
    return "" if value is None else str(value)


def closest(key, known):
    # Case and - for _ aside, as a user would mistype them.
    normal = {k.lower().replace("-", "_"): k for k in known}
    match = difflib.get_close_matches(str(key).lower().replace("-", "_"), list(normal), n=1)
    return normal[match[0]] if match else None


def unknown_key(key, known, under):
    where = f" under {under}" if under else ""
    suggestion = closest(key, known)
    if suggestion:
        return f"unknown config key [{key}]{where}: did you mean [{suggestion}]?"
    if under:
        return f"unknown config key [{key}]{where}: the known keys there are " + ", ".join(known)
    known_at = os.path.join(workflow.basedir, "config", "config.yaml")
    return f"unknown config key [{key}]: the known keys are those of {known_at}"


# Kinds of value in the schema's words; a number passes for text, and empty (null) goes without saying.
KINDS = {"string": "text", "array": "a list", "object": "a mapping of keys to values"}


def check_keys():
    # A misspelt key would leave its default in force without a word; the
    # engine would report a schema error over many lines.
    try:
        validate(config, os.path.join(workflow.basedir, "schemas", "config.schema.yaml"), set_default=False)
        return
    except WorkflowError as e:
        error = e.__context__
        if not hasattr(error, "validator"):
            fail(" ".join(str(e).split()))
    under = ".".join(str(p) for p in error.path)
    if error.validator == "additionalProperties":
        known = list(error.schema.get("properties", {}))
        fail("; ".join(unknown_key(k, known, under) for k in error.instance if k not in known))
    if error.validator == "type":
        types = [error.validator_value] if isinstance(error.validator_value, str) else error.validator_value
        kinds = [KINDS[t] for t in types if t in KINDS]
        fail(f"config value {under} must be {' or '.join(kinds)}, not [{error.instance}]")
    fail(f"config value {under}: {error.message}")


def as_int(key, least, most=None):
    value = config[key]
    try:
        if isinstance(value, bool) or float(value) != int(value):
            raise ValueError
        number = int(value)
    except (TypeError, ValueError, OverflowError):
        fail(f"config value {key} must be a whole number, not [{value}]")
    if number < least:
        fail(f"config value {key} must be at least {least}, not [{value}]")
    if most is not None and number > most:
        fail(f"config value {key} must be at most {most}, not [{value}]")
    return number


# A number as the programs read one (C++ streams): no blanks, underscores or
# digits of other scripts, which Python's float() would take.
DECIMAL = re.compile(r"[-+]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][-+]?[0-9]+)?", re.ASCII)


def as_number(text_value, what, low, high):
    try:
        number = float(text_value) if DECIMAL.fullmatch(str(text_value)) else math.nan
    except (TypeError, ValueError):
        number = math.nan
    if not low <= number <= high:
        fail(f"{what} must be a number from {low} to {high}, not [{text_value}]")
    return number


def as_flag(key):
    value = config[key]
    if isinstance(value, bool):
        return value
    if str(value).lower() in ("true", "yes", "1"):
        return True
    if str(value).lower() in ("false", "no", "0"):
        return False
    fail(f"config value {key} must be true or false, not [{value}]")


def as_list(key):
    # A list in a file; on the command line "[a,b]", "a,b" or "a".
    value = config[key]
    if isinstance(value, (list, tuple)):
        return [str(v) for v in value]
    return [v for v in str(value).strip("[]").replace(",", " ").split() if v]


def printable(value):
    return all(c.isprintable() for c in value)


# A contig name is a folder name, a field of the blank-separated lists, an
# item of htslib's comma-separated region lists ("chr:from-to", so no colon),
# a wildcard of the engine (which reads braces) and, on a cluster, a word of
# the engine's own job commands (which it quotes without escaping ' or \).
UNUSABLE_IN_CONTIGS = "/,:'\\{}"


def check_contig(contig):
    if (
        contig in ("", ".", "..")
        or contig.startswith("-")
        or not printable(contig)
        or any(c.isspace() or c in UNUSABLE_IN_CONTIGS for c in contig)
    ):
        fail(
            f"the road cannot use the contig name [{contig}]: a name must not be . or .., begin with -, "
            f"or hold blanks, control characters or any of {UNUSABLE_IN_CONTIGS}"
        )


def check_cluster_settings():
    # The engine puts the working folder unquoted in its sbatch command and
    # hands every setting to its jobs between quotes that ' and \ break.
    folder = os.getcwd()
    if any(not (c.isalnum() or c in "/._+-@%=") for c in folder):
        fail(f"on a cluster the working folder [{folder}] must hold only letters, digits and / . _ + - @ % =")
    for path in workflow.overwrite_configfiles or []:
        if not printable(str(path)) or any(c in str(path) for c in "'\\"):
            fail(f"on a cluster the path of a config file must hold no ' \\ or control character: [{path}]")
    for key, value in config.items():
        for v in value.values() if isinstance(value, dict) else value if isinstance(value, list) else [value]:
            if isinstance(v, str) and (not printable(v) or "'" in v or "\\" in v):
                fail(f"on a cluster config value {key} must hold no ' \\ or control character, not [{v}]")


def check_path(key, placeholder):
    if not printable(text(key)):
        fail(f"config value {key} holds a control character: [{text(key)}]")
    # The engine reads braces in file names as wildcards.
    if any(c in "{}" for c in text(key).replace(placeholder, "")):
        but = f" but {placeholder}" if placeholder else ""
        fail(f"config value {key} must hold no braces{but}: [{text(key)}]")


def check_output_folder(folder):
    # Checked before any job: the engine would stop on it with a traceback.
    # Nothing is made here; the nearest folder that exists must take new files.
    existing = folder
    while not os.path.lexists(existing):
        existing = os.path.dirname(existing)
    if not os.path.isdir(existing):
        fail(f"cannot make the output folder [{folder}]: [{existing}] is not a folder")
    if not os.access(existing, os.W_OK | os.X_OK):
        read_only = os.statvfs(existing).f_flag & os.ST_RDONLY
        why = "is on a read-only file system" if read_only else "does not let this user write in it"
        fail(f"cannot write to the output folder [{folder}]: [{existing}] {why}")
    # Some folders refuse what access() allows (sysfs to root, a share that
    # maps root to nobody): a folder made there and removed at once tells.
    if workflow.mode == Mode.default:
        try:
            os.rmdir(tempfile.mkdtemp(prefix=".vestrix_road.", dir=existing))
        except OSError as e:
            fail(f"cannot write to the output folder [{folder}]: [{existing}] takes no new files ({e.strerror})")


# Options that the road gives every phase job itself, with stand-in values
# for the check of phase_options, and where the road takes each from.
ROAD_PHASE_OPTIONS = {
    "--input": ("in.bcf", "config value target"),
    "--reference": ("reference.bcf", "config value reference"),
    "--map": ("map.txt", "config value map"),
    "--samples-file": ("samples.txt", "config value samples_file"),
    "--input-region": ("chr1:1-2", "the chunk coordinates"),
    "--output-region": ("chr1:1-2", "the chunk coordinates"),
    "--output": ("out.bcf", "config value output"),
    "--thread": ("1", "config value phase_threads"),
    "--seed": ("1", "config value seed"),
    "--log": ("phase.log", "logs/<contig>/phase_<index>.log"),
}
ANSI_ESCAPE = re.compile(r"\x1b\[[0-9;]*[A-Za-z]")


def program_error(done):
    # The reason a program gives for refusing: its "ERROR: " line, which it
    # writes to the standard output, else what it wrote to the error stream.
    lines = ANSI_ESCAPE.sub("", done.stdout + "\n" + done.stderr).split("\n")
    errors = [line.strip()[len("ERROR: "):] for line in lines if line.strip().startswith("ERROR: ")]
    if errors:
        return errors[-1]
    return done.stderr.strip() or f"exit code {done.returncode}"


def phase_words(phase):
    # The words of phase_options, each quoted, once VESTRIX_phase has parsed
    # them after the road's own options: its parser, not a list of names,
    # knows the abbreviations and short names it takes, and it names the option
    # it finds set twice. --help stops it after parsing; it runs in a folder of
    # its own, where the road's files stand (the log is opened), so that the
    # check writes nothing elsewhere.
    try:
        words = shlex.split(text("phase_options"))
    except ValueError as e:
        fail(f"config value phase_options cannot be split into words ({e}): [{text('phase_options')}]")
    if not words:
        return ""
    road = [word for option, (value, _) in ROAD_PHASE_OPTIONS.items() for word in (option, value)]
    try:
        with tempfile.TemporaryDirectory(prefix="vestrix_road.") as folder:
            done = subprocess.run([phase] + road + words + ["--help"], capture_output=True, text=True, cwd=folder)
    except OSError as e:
        fail(f"cannot check config value phase_options with VESTRIX_phase ({e})")
    if done.returncode == 0 and not done.stderr.strip():
        return " ".join(shlex.quote(w) for w in words)
    reason = program_error(done)
    twice = re.search(r"option '(--[^']+)' cannot be specified more than once", reason)
    option = twice.group(1) if twice else None
    if option in ROAD_PHASE_OPTIONS:
        fail(
            f"config value phase_options must not set {option}: the road sets it ({ROAD_PHASE_OPTIONS[option][1]}); "
            f"VESTRIX_phase reads [{text('phase_options')}] as setting it again"
        )
    if option == "--help":
        fail(
            f"config value phase_options [{text('phase_options')}] asks VESTRIX_phase for its help: "
            "every phase job would print it and phase nothing"
        )
    fail(f"VESTRIX_phase refuses config value phase_options [{text('phase_options')}]: {reason}")


def concordance_bins():
    bins = as_list("bins")
    numbers = [as_number(b, "every value of config value bins", 0, 1) for b in bins]
    if len(bins) < 2 or any(a >= b for a, b in zip(numbers, numbers[1:])):
        fail(f"config value bins must hold at least two increasing numbers, not {bins}")
    return bins


def af_tag():
    tag = text("af_tag")
    if not tag or not (tag[0].isalpha() or tag[0] == "_") or not all(c.isalnum() or c in "_." for c in tag):
        fail(f"config value af_tag must be an INFO tag name, not [{tag}]")
    return tag


def program(name):
    folder = text("bin")
    path = os.path.join(folder, name) if folder else shutil.which(name)
    if not path or not os.access(path, os.X_OK):
        fail(f"cannot find the program {name} " + (f"in [{folder}]" if folder else "on PATH") + " (config value bin)")
    return os.path.abspath(path)


# The engine's SLURM support reads $USER to guess an account.
if "USER" not in os.environ:
    os.environ["USER"] = pwd.getpwuid(os.getuid()).pw_name

check_keys()
CONTIGS = as_list("contigs")
if not CONTIGS:
    fail("config value contigs names no contig")
for contig in CONTIGS:
    check_contig(contig)
if len(set(CONTIGS)) != len(CONTIGS):
    fail(f"config value contigs names a contig twice: {CONTIGS}")
for key in ("target", "reference", "map", "validation", "frequency", "samples_file"):
    check_path(key, "{contig}")
for key in ("output", "bin"):
    check_path(key, "")
if not workflow.run_local:
    check_cluster_settings()

OUTPUT = text("output") or "."
OUTPUT_FOLDER = os.path.abspath(OUTPUT)
check_output_folder(OUTPUT_FOLDER)
# The programs take at most this many threads, and read the other numbers as
# C ints (a seed must not be negative).
THREADS = as_int("threads", 1, 1024)
PHASE_THREADS = as_int("phase_threads", 1, 1024)
INT_MAX = 2**31 - 1
SEED = as_int("seed", 0, INT_MAX)
CHUNK_OPTIONS = " ".join(
    f"--{key.replace('_', '-')} {as_int(key, 0, INT_MAX)}"
    for key in ("window_size", "window_count", "buffer_size", "buffer_count")
)
PHASE_RESOURCES = {"mem_mb": as_int("phase_mem_mb", 1), "runtime": as_int("phase_runtime", 1)}
JOB_RESOURCES = {"mem_mb": as_int("job_mem_mb", 1), "runtime": as_int("job_runtime", 1)}
STATS = as_flag("stats")

# The bundled example makes its own inputs (rules/example.smk).
SIMULATE = config.get("simulate") or {}
if SIMULATE:
    if len(CONTIGS) != 1:
        fail("the simulated example holds one contig; config value contigs names " + str(len(CONTIGS)))
    for key in ("target", "reference", "map", "validation"):
        name = {"map": "gmap.txt", "validation": "truth.bcf"}.get(key, key + ".bcf")
        config[key] = os.path.join(OUTPUT_FOLDER, "example", "sim." + name)
VALIDATION = bool(text("validation"))
if VALIDATION:
    BINS = concordance_bins()
    CONCORDANCE_OPTIONS = (
        f"--af-tag {af_tag()} --minPROB {as_number(text('min_prob'), 'config value min_prob', 0, 1)!r} "
        f"--minDP {as_int('min_dp', 0, INT_MAX)} --bins {' '.join(shlex.quote(b) for b in BINS)}"
        + (" --gt-validation" if as_flag("gt_validation") else "")
    )

PHASE, CHUNK, LIGATE, SAMPLE, CONCORDANCE, STATS_PROGRAM = (
    shlex.quote(program(f"VESTRIX_{p}")) for p in ("phase", "chunk", "ligate", "sample", "concordance", "stats")
)
PHASE_OPTIONS = phase_words(program("VESTRIX_phase"))
PYTHON = shlex.quote(sys.executable)
ROAD_FILES = shlex.quote(os.path.join(workflow.basedir, "scripts", "road_files.py"))
