#!/usr/bin/env python3
"""Side-by-side timings of #[instrument] inside rustc and of clean builds.

Called by bench/run (see bench/README.md); not part of the tests.

The app section builds bench/app/main.rs (serde with derive, serde_json,
regex, thiserror) clean three times: without instrumentation, with the syn
peer's re-quoting attribute, and with ours, on one function.

Workload: the peer workspace generator (PEER_DIR/gen.py, default
../shared/bench-peer from the repository root) writes N functions per variant crate; we measure
  t_d  no attribute              t_a  identity macro
  t_b  syn parse and re-quote    t_b3 the same, peer crates at opt-level 3
  t_g  ours                      t_h  ours pre-expanded (our output as plain
                                      source: what rustc does after the macro)
All variants run in turn within each round, so every ratio is taken between
figures of the same round; the report gives medians over the rounds.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PEER = os.environ.get("PEER_DIR", os.path.join(os.path.dirname(ROOT), "shared", "bench-peer"))
SCRATCH = os.environ.get("FERROW_BENCH_DIR",
                         os.path.join(os.environ.get("TMPDIR", "/tmp"), "ferrow-bench"))
REGISTRY = os.environ.get("FERROW_CRATE_REGISTRY", "/usr/share/cargo/registry")

DEBIAN_SOURCE = """[source.crates-io]
replace-with = "debian"
[source.debian]
directory = "%s"
""" % REGISTRY
O3_PROFILE = """
[profile.dev.package.peer-macros]
opt-level = 3
[profile.dev.package.syn]
opt-level = 3
[profile.dev.package.quote]
opt-level = 3
[profile.dev.package.proc-macro2]
opt-level = 3
"""


def log(*a):
    print(*a, file=sys.stderr, flush=True)


def run(cmd, cwd, env=None, capture=False):
    """Runs cmd; returns (wall seconds, max RSS in KiB of the largest
    process waited for, stdout+stderr text when capture)."""
    e = dict(os.environ)
    if env:
        e.update(env)
    t0 = time.monotonic()
    p = subprocess.Popen(cmd, cwd=cwd, env=e,
                         stdout=subprocess.PIPE if capture else subprocess.DEVNULL,
                         stderr=subprocess.STDOUT if capture else subprocess.DEVNULL)
    out = b""
    if capture:
        out = p.stdout.read()
    _, status, ru = os.wait4(p.pid, 0)
    wall = time.monotonic() - t0
    p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0:
        raise SystemExit("failed (%d): %s\n%s" % (p.returncode, " ".join(cmd), out.decode(errors="replace")[-3000:]))
    return wall, ru.ru_maxrss, out.decode(errors="replace")


def generate(ws, n, o3=False, project=None):
    if os.path.exists(ws):
        shutil.rmtree(ws)
    project = project or os.environ.get("FERROW_BENCH_PROJECT", ROOT)
    subprocess.check_call([sys.executable, os.path.join(PEER, "gen.py"), str(n), ws, project],
                          stdout=subprocess.DEVNULL)
    os.makedirs(os.path.join(ws, ".cargo"), exist_ok=True)
    with open(os.path.join(ws, ".cargo", "config.toml"), "w") as f:
        f.write(DEBIAN_SOURCE)
    # `score: F` with `F: FnMut` cannot be recorded as a Debug field; every
    # variant gets the same `skip(score)` so the sources stay identical.
    for crate in sorted(os.listdir(ws)):
        src = os.path.join(ws, crate, "src", "lib.rs")
        if crate.startswith("t_") and os.path.exists(src):
            with open(src) as f:
                text = f.read()
            text = re.sub(r"#\[instrument\]\n(pub fn top_k_)", r"#[instrument(skip(score))]\n\1", text)
            with open(src, "w") as f:
                f.write(text)
    if o3:
        with open(os.path.join(ws, "Cargo.toml"), "a") as f:
            f.write(O3_PROFILE)


def add_preexpanded(ws, expander):
    """t_h: t_g's source with every attribute expanded by our CLI."""
    crate = os.path.join(ws, "t_h")
    os.makedirs(os.path.join(crate, "src"), exist_ok=True)
    with open(os.path.join(ws, "t_g", "Cargo.toml")) as f:
        manifest = f.read().replace('name = "t_g"', 'name = "t_h"')
    with open(os.path.join(crate, "Cargo.toml"), "w") as f:
        f.write(manifest)
    with open(os.path.join(crate, "src", "lib.rs"), "w") as f:
        subprocess.check_call([expander, "expand", os.path.join(ws, "t_g", "src", "lib.rs")], stdout=f)
    path = os.path.join(ws, "Cargo.toml")
    with open(path) as f:
        text = f.read()
    with open(path, "w") as f:
        f.write(text.replace('"t_g"]', '"t_g", "t_h"]'))


def touch(ws, crate):
    os.utime(os.path.join(ws, crate, "src", "lib.rs"))


def med(xs):
    return statistics.median(xs) if xs else float("nan")


def fmt_row(name, xs, unit="s"):
    return "%-34s median %8.3f %s   (min %.3f, max %.3f, %d runs)" % (name, med(xs), unit, min(xs), max(xs), len(xs))


def rustc_section(args):
    ws = os.path.join(SCRATCH, "ws")
    ws3 = os.path.join(SCRATCH, "ws_o3")
    log("generating N=%d workspaces in %s" % (args.n, SCRATCH))
    generate(ws, args.n)
    generate(ws3, args.n, o3=True)
    variants = [("t_d", ws, "t_d"), ("t_a", ws, "t_a"), ("t_b", ws, "t_b"), ("t_b3", ws3, "t_b"), ("t_g", ws, "t_g")]
    expander = os.environ.get("FERROW_EXPAND", os.path.join(SCRATCH, "cbuild", "ferrow-expand"))
    if os.path.exists(expander):
        add_preexpanded(ws, expander)
        variants.append(("t_h", ws, "t_h"))
    else:
        log("no ferrow-expand at %s: t_h skipped" % expander)
    tgt_stable = os.path.join(SCRATCH, "target")
    tgt_nightly = os.path.join(SCRATCH, "target-nightly")
    tgt3_stable = os.path.join(SCRATCH, "target-o3")
    tgt3_nightly = os.path.join(SCRATCH, "target-o3-nightly")
    nightly_env = {"RUSTFLAGS": "-Zallow-features="}

    def target(w, nightly):
        if w == ws3:
            return tgt3_nightly if nightly else tgt3_stable
        return tgt_nightly if nightly else tgt_stable

    def expand_once(name, w, crate):
        touch(w, crate)
        env = dict(nightly_env, CARGO_TARGET_DIR=target(w, True))
        _, _, out = run(["cargo", "+nightly", "rustc", "-q", "-p", crate, "--profile", "check", "--",
                         "-Z", "time-passes"], w, env, capture=True)
        m = re.search(r"time:\s+([0-9.]+);[^\n]*\sexpand_crate\n", out)
        if not m:
            raise SystemExit("no expand_crate line for %s:\n%s" % (name, out[-2000:]))
        return float(m.group(1))

    def check_once(name, w, crate):
        touch(w, crate)
        wall, rss, _ = run(["cargo", "check", "-q", "-p", crate], w, {"CARGO_TARGET_DIR": target(w, False)})
        return wall, rss

    log("warming up (dependencies, first builds)")
    for name, w, crate in variants:
        expand_once(name, w, crate)
        check_once(name, w, crate)

    exp = {v[0]: [] for v in variants}
    chk = {v[0]: [] for v in variants}
    rss = {v[0]: [] for v in variants}
    for r in range(args.runs):
        log("round %d/%d" % (r + 1, args.runs))
        for name, w, crate in variants:
            exp[name].append(expand_once(name, w, crate))
        for name, w, crate in variants:
            wall, kib = check_once(name, w, crate)
            chk[name].append(wall)
            rss[name].append(kib / 1024.0)

    def ratio(f):
        return [f(i) for i in range(args.runs)]

    lines = ["## expand_crate (cargo +nightly rustc --profile check -- -Z time-passes), N=%d" % args.n]
    for name, _, _ in variants:
        lines.append(fmt_row(name, exp[name]))
    added_g = ratio(lambda i: (exp["t_g"][i] - exp["t_d"][i]) / (exp["t_b"][i] - exp["t_d"][i]))
    added_g3 = ratio(lambda i: (exp["t_g"][i] - exp["t_d"][i]) / (exp["t_b3"][i] - exp["t_d"][i]))
    lines.append("added over t_d, ours / syn peer (dev):     median %.3f" % med(added_g))
    lines.append("added over t_d, ours / syn peer (peer O3): median %.3f" % med(added_g3))
    lines.append("expand_crate ours / identity:              median %.3f" % med(ratio(lambda i: exp["t_g"][i] / exp["t_a"][i])))
    if "t_h" in exp:
        lines.append("added over t_d, pre-expanded / ours:       median %.3f" % med(
            ratio(lambda i: (exp["t_h"][i] - exp["t_d"][i]) / (exp["t_g"][i] - exp["t_d"][i]))))
    lines.append("")
    lines.append("## cargo check -p t_X after touching its source (wall), N=%d" % args.n)
    for name, _, _ in variants:
        lines.append(fmt_row(name, chk[name]))
    lines.append("check ours / identity:  median %.3f" % med(ratio(lambda i: chk["t_g"][i] / chk["t_a"][i])))
    lines.append("check ours / syn peer:  median %.3f" % med(ratio(lambda i: chk["t_g"][i] / chk["t_b"][i])))
    lines.append("")
    lines.append("## peak RSS of cargo check (largest process: rustc), MiB")
    for name, _, _ in variants:
        lines.append(fmt_row(name, rss[name], "MiB"))
    lines.append("RSS ours / identity:    median %.3f" % med(ratio(lambda i: rss["t_g"][i] / rss["t_a"][i])))
    if "t_h" in rss:
        lines.append("RSS pre-expanded / identity: median %.3f" % med(ratio(lambda i: rss["t_h"][i] / rss["t_a"][i])))

    if args.release:
        rel = {"t_d": [], "t_a": [], "t_g": []}
        env = {"CARGO_TARGET_DIR": tgt_stable}
        for crate in rel:
            touch(ws, crate)
            run(["cargo", "build", "-q", "--release", "-p", crate], ws, env)
        for r in range(args.runs):
            log("release round %d/%d" % (r + 1, args.runs))
            for crate in rel:
                touch(ws, crate)
                rel[crate].append(run(["cargo", "build", "-q", "--release", "-p", crate], ws, env)[0])
        lines.append("")
        lines.append("## cargo build --release -p t_X after touching its source (wall)")
        for name in rel:
            lines.append(fmt_row(name, rel[name]))
        lines.append("release ours / identity: median %.3f" % med(
            [rel["t_g"][i] / rel["t_a"][i] for i in range(args.runs)]))
    return lines


def clean_build(cmd, cwd, tgt, jobs, pin, env=None):
    """One clean cargo build: the target directory removed first; with
    `jobs` = 2 and `pin`, the build runs on those CPUs only."""
    shutil.rmtree(tgt, ignore_errors=True)
    cmd = list(cmd)
    if jobs:
        cmd += ["-j", str(jobs)]
        if pin:
            cmd = ["taskset", "-c", pin] + cmd
    e = {"CARGO_TARGET_DIR": tgt}
    if env:
        e.update(env)
    return run(cmd, cwd, e)[0]


APP_MANIFEST = """[package]
name = "app"
version = "0.1.0"
edition = "2021"

[dependencies]
serde = { version = "1", features = ["derive"] }
serde_json = "1"
regex = "1"
thiserror = "1"
%s
[workspace]
"""


def write_app(root, variant, project, folder=None):
    """bench/app/main.rs as the crate SCRATCH/app/<folder or variant>:
    `none` without the attribute, `peer` with the syn peer's, `ours` with
    ours from `project`."""
    crate = os.path.join(root, folder or variant)
    os.makedirs(os.path.join(crate, "src"), exist_ok=True)
    os.makedirs(os.path.join(crate, ".cargo"), exist_ok=True)
    with open(os.path.join(crate, ".cargo", "config.toml"), "w") as f:
        f.write(DEBIAN_SOURCE)
    deps, use, attr = {
        "none": ("", "", ""),
        "peer": ('macros = { package = "peer-macros", path = "%s" }\n' % os.path.join(PEER, "macros"),
                 "use macros::reemit as instrument;", "#[instrument]"),
        "ours": ('ferrow-instrument = { path = "%s" }\nferrow = { path = "%s" }\n'
                 % (project, os.path.join(project, "ferrow")),
                 "use ferrow_instrument::instrument;", "#[instrument]"),
    }[variant]
    with open(os.path.join(crate, "Cargo.toml"), "w") as f:
        f.write(APP_MANIFEST % deps)
    with open(os.path.join(HERE, "app", "main.rs")) as f:
        text = f.read()
    text = text.replace("//INSTRUMENT_USE\n", use + "\n" if use else "")
    text = text.replace("//INSTRUMENT_ATTR\n", attr + "\n" if attr else "")
    with open(os.path.join(crate, "src", "main.rs"), "w") as f:
        f.write(text)
    return crate


def app_section(args):
    """Clean builds of the application, the three variants in turn, at
    -j 2 (pinned with --pin) and with Cargo's default job count."""
    project = os.environ.get("FERROW_BENCH_PROJECT", ROOT)
    baseline = os.environ.get("FERROW_BENCH_BASELINE")
    root = os.path.join(SCRATCH, "app")
    variants = ("none", "peer", "ours") + (("baseline",) if baseline else ())
    crates = {v: write_app(root, v, project) for v in variants if v != "baseline"}
    if baseline:
        crates["baseline"] = write_app(root, "ours", baseline, "baseline")
    ncpu = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else (os.cpu_count() or 1)
    profiles = ("dev", "release") if args.release else ("dev",)
    configs = [(prof, jobs) for prof in profiles for jobs in (2, None)]
    res = {(p, j, v): [] for p, j in configs for v in variants}
    tgt = os.path.join(SCRATCH, "target-app")
    log("app: warming up (cargo's view of Debian's registry)")
    for v in variants:
        run(["cargo", "fetch", "-q"], crates[v])
    for r in range(args.runs):
        log("app round %d/%d" % (r + 1, args.runs))
        for prof, jobs in configs:
            for v in variants:
                cmd = ["cargo", "build", "-q"] + (["--release"] if prof == "release" else [])
                res[(prof, jobs, v)].append(clean_build(cmd, crates[v], tgt, jobs, args.pin))
    lines = ["## clean build of the application (serde + derive, serde_json, regex, thiserror; one instrumented function), wall; project %s" % project]
    for prof, jobs in configs:
        j = "-j 2" + (" pinned to CPUs %s" % args.pin if args.pin else "") if jobs else "-j default (%d)" % ncpu
        none, peer, ours = (res[(prof, jobs, v)] for v in ("none", "peer", "ours"))
        lines.append(fmt_row("%s %s none" % (prof, j), none))
        lines.append(fmt_row("%s %s syn peer" % (prof, j), peer))
        lines.append(fmt_row("%s %s ours" % (prof, j), ours))
        lines.append("%s %s peer / none: median %.3f   added %+.2f s" % (
            prof, j, med([p / n for p, n in zip(peer, none)]), med([p - n for p, n in zip(peer, none)])))
        lines.append("%s %s ours / none: median %.3f   added %+.2f s" % (
            prof, j, med([o / n for o, n in zip(ours, none)]), med([o - n for o, n in zip(ours, none)])))
        if baseline:
            base = res[(prof, jobs, "baseline")]
            lines.append(fmt_row("%s %s baseline" % (prof, j), base))
            lines.append("%s %s baseline / none: median %.3f   added %+.2f s" % (
                prof, j, med([b / n for b, n in zip(base, none)]), med([b - n for b, n in zip(base, none)])))
    if baseline:
        lines.append("baseline = ours from %s" % baseline)
    return lines


def build_section(args):
    """Clean builds of our macro crate and of the syn-based peer (with syn,
    quote, proc-macro2), in turn, for each profile and job count; with
    FERROW_BENCH_BASELINE, ours from that checkout too, in the same turn."""
    ws = os.path.join(SCRATCH, "ws-build")
    generate(ws, 10)
    variants = [("ours", ws, "ferrow-instrument"), ("peer", ws, "peer-macros")]
    baseline = os.environ.get("FERROW_BENCH_BASELINE")
    if baseline:
        ws_base = os.path.join(SCRATCH, "ws-build-baseline")
        generate(ws_base, 10, project=baseline)
        variants.append(("baseline", ws_base, "ferrow-instrument"))
    ncpu = os.cpu_count() or 1
    configs = [(prof, jobs) for prof in ("dev", "release") for jobs in (2, None)]
    res = {(p, j, v[0]): [] for p, j in configs for v in variants}
    tgt = os.path.join(SCRATCH, "target-clean")
    for r in range(args.runs):
        log("clean-build round %d/%d" % (r + 1, args.runs))
        for prof, jobs in configs:
            for name, w, pkg in variants:
                cmd = ["cargo", "build", "-q", "-p", pkg]
                if prof == "release":
                    cmd.append("--release")
                res[(prof, jobs, name)].append(clean_build(cmd, w, tgt, jobs, args.pin))
    lines = ["## clean build of the macro crate (wall); ours = C++ core + bridge, peer = peer-macros + syn + quote + proc-macro2"]
    if baseline:
        lines[0] += "; baseline = ours from %s" % baseline
    for prof, jobs in configs:
        j = "-j %d" % jobs + (" pinned to CPUs %s" % args.pin if args.pin else "") if jobs else "-j default (%d)" % ncpu
        ours, peer = res[(prof, jobs, "ours")], res[(prof, jobs, "peer")]
        lines.append(fmt_row("%s %s ours" % (prof, j), ours))
        lines.append(fmt_row("%s %s peer" % (prof, j), peer))
        if baseline:
            base = res[(prof, jobs, "baseline")]
            lines.append(fmt_row("%s %s baseline" % (prof, j), base))
        lines.append("%s %s ours / peer: median %.3f" % (prof, j, med([o / p for o, p in zip(ours, peer)])))
        if baseline:
            lines.append("%s %s baseline / peer: median %.3f   ours / baseline: median %.3f" % (
                prof, j, med([b / p for b, p in zip(base, peer)]), med([o / b for o, b in zip(ours, base)])))
    return lines


def ferrow_section(args):
    """Clean builds of the ferrow crate alone (`cargo build -p ferrow`,
    dev), in turn: with its default features (the pretty and json
    outputs) and with every output (`chrome,svg,otlp`, the defaults it
    had before they became features a program asks for), and with
    FERROW_BENCH_BASELINE the baseline's ferrow with its own defaults. At
    -j 2, under taskset -c CPUS with --pin. Crates come from crates.io at
    the versions of the tree's Cargo.lock (fetched before the first timed
    build; the lock file is left as it is)."""
    project = os.environ.get("FERROW_BENCH_PROJECT", ROOT)
    baseline = os.environ.get("FERROW_BENCH_BASELINE")
    source = []
    variants = [("default features", project, []),
                ("every output", project, ["--features", "chrome,svg,otlp"])]
    if baseline:
        variants.append(("baseline, its defaults", baseline, []))
    tgt = os.path.join(SCRATCH, "target-ferrow")
    log("ferrow: fetching crates")
    for _, tree, _ in variants:
        run(["cargo", "fetch", "-q"], tree)
    res = {v[0]: [] for v in variants}
    for r in range(args.runs):
        log("ferrow clean-build round %d/%d" % (r + 1, args.runs))
        for name, tree, features in variants:
            cmd = ["cargo"] + source + ["build", "-q", "--offline", "-p", "ferrow"] + features
            res[name].append(clean_build(cmd, tree, tgt, 2, args.pin))
    j = "-j 2" + (" pinned to CPUs %s" % args.pin if args.pin else "")
    lines = ["## clean build of the ferrow crate (cargo build -p ferrow, dev, %s), wall; project %s" % (j, project)]
    for name, _, _ in variants:
        lines.append(fmt_row(name, res[name]))
    if baseline:
        base = res["baseline, its defaults"]
        for name in ("default features", "every output"):
            lines.append("%s / baseline: median %.3f   added %+.2f s" % (
                name, med([a / b for a, b in zip(res[name], base)]), med([a - b for a, b in zip(res[name], base)])))
        lines.append("baseline = %s" % baseline)
    return lines


CALLGRIND_WRAPPER = """#!/bin/sh
# cargo's RUSTC_WRAPPER for the instructions section: callgrind around the
# compile of one crate, everything else as it is.
case " $* " in
  *" --crate-name $FERROW_CG_CRATE "*)
    exec valgrind --tool=callgrind --callgrind-out-file="$FERROW_CG_OUT" \\
      --toggle-collect="$FERROW_CG_TOGGLE" "$@" 2>/dev/null ;;
esac
exec "$@"
"""


def instructions_section(args):
    """The instructions rustc executes in `MacroExpander::expand_crate`
    (callgrind, inclusive), parsing and expanding the N-function crate
    with no attribute (t_d) and with ours (t_g), with the macro and ferrow
    of FERROW_BENCH_PROJECT and, with FERROW_BENCH_BASELINE, of the
    baseline. Deterministic to about 0.1 %, so one run each. Needs
    valgrind and the nightly toolchain (`-Z no-analysis`: parse, expand,
    resolve, no type checking)."""
    if shutil.which("valgrind") is None:
        return ["## expand_crate instructions: skipped, valgrind is not installed (Debian: valgrind)"]
    project = os.environ.get("FERROW_BENCH_PROJECT", ROOT)
    baseline = os.environ.get("FERROW_BENCH_BASELINE")
    trees = [("ours", project)] + ([("baseline", baseline)] if baseline else [])
    wrapper = os.path.join(SCRATCH, "callgrind-rustc")
    with open(wrapper, "w") as f:
        f.write(CALLGRIND_WRAPPER)
    os.chmod(wrapper, 0o755)
    counts = {}
    for label, tree in trees:
        ws = os.path.join(SCRATCH, "ws-instructions-%s" % label)
        generate(ws, args.n, project=tree)
        for crate in ("t_d", "t_g"):
            out = os.path.join(SCRATCH, "callgrind.%s.%s" % (label, crate))
            env = {"RUSTFLAGS": "-Zallow-features=", "RUSTC_WRAPPER": wrapper,
                   "CARGO_TARGET_DIR": os.path.join(ws, "target"), "FERROW_CG_CRATE": crate,
                   "FERROW_CG_OUT": out, "FERROW_CG_TOGGLE": "*MacroExpander*expand_crate*"}
            log("callgrind: expand_crate of %s with %s" % (crate, tree))
            touch(ws, crate)
            run(["cargo", "+nightly", "rustc", "-q", "-p", crate, "--profile", "check", "--",
                 "-Z", "no-analysis"], ws, env)
            with open(out) as f:
                m = re.search(r"^totals:\s+(\d+)", f.read(), re.M)
            if not m:
                raise SystemExit("no totals in %s" % out)
            counts[(label, crate)] = int(m.group(1))
    lines = ["## expand_crate instructions (callgrind, inclusive), N=%d, cargo +nightly rustc --profile check -- -Z no-analysis" % args.n]
    for label, tree in trees:
        d, g = counts[(label, "t_d")], counts[(label, "t_g")]
        lines.append("%-8s t_d %8.1f M   t_g %8.1f M   added %8.1f M   (%s)" % (label, d / 1e6, g / 1e6, (g - d) / 1e6, tree))
    if baseline:
        g, gb = counts[("ours", "t_g")], counts[("baseline", "t_g")]
        added = counts[("ours", "t_g")] - counts[("ours", "t_d")]
        added_b = counts[("baseline", "t_g")] - counts[("baseline", "t_d")]
        lines.append("t_g ours / baseline: %.4f (%+.2f %%)   added ours / baseline: %.4f (%+.2f %%)" % (
            g / gb, 100 * (g / gb - 1), added / added_b, 100 * (added / added_b - 1)))
    return lines


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("section", nargs="*", default=["rustc", "build"])
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("-n", type=int, default=2000)
    ap.add_argument("--release", action="store_true", help="also time cargo build --release (rustc, app)")
    ap.add_argument("--pin", metavar="CPUS", help="run the -j 2 clean builds under taskset -c CPUS (build, app, ferrow)")
    args = ap.parse_args()
    os.makedirs(SCRATCH, exist_ok=True)
    out = []
    for s in args.section:
        out += {"rustc": rustc_section, "build": build_section, "app": app_section,
                "ferrow": ferrow_section, "instructions": instructions_section}[s](args)
        out.append("")
    print("\n".join(out))


if __name__ == "__main__":
    main()
