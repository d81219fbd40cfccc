//! What ferrow costs: `#[instrument]` against a plain call with nothing
//! installed and with every span filtered out, a span into a collector
//! that does nothing, and the JSON and pretty outputs into a file against
//! `writeln!` of the same lines.
//!
//! `ferrow-cost [--rounds N] [--samples N]` runs every configuration in a
//! process of its own (this binary again, with `--child`), the
//! configurations taking turns in each round, and prints a table of the
//! medians over the rounds, with their spread and the ratios each round
//! gave. See README.md.

mod configs;
mod instructions;
mod measure;
#[cfg(feature = "otlp")]
mod otlp;
mod subjects;

use std::collections::HashMap;
use std::env;
use std::fs;
use std::path::{Path, PathBuf};
use std::process::{self, Command};

/// What one process measured: nanoseconds per call by variant.
type Figures = HashMap<String, f64>;

fn main() {
    let args: Vec<String> = env::args().skip(1).collect();
    let result = match args.first().map(String::as_str) {
        Some("--child") if args.len() == 4 => child(&args[1], Path::new(&args[2]), &args[3]),
        Some("--lines") if args.len() == 3 => lines(&args[1], Path::new(&args[2])),
        Some("--profile") if args.len() == 4 => profile(&args[1], &args[2], &args[3]),
        #[cfg(feature = "otlp")]
        Some("--memory") if args.len() == 1 => memory(),
        #[cfg(feature = "otlp")]
        Some("--exporter") if args.len() == 1 => exporter(false, false),
        #[cfg(feature = "otlp")]
        Some("--exporter") if args.len() == 2 && args[1] == "rules" => exporter(false, true),
        #[cfg(feature = "gzip")]
        Some("--exporter") if args.len() == 2 && args[1] == "gzip" => exporter(true, false),
        #[cfg(feature = "gzip")]
        Some("--exporter-gzip") if args.len() == 1 => env::current_exe()
            .map_err(|e| e.to_string())
            .and_then(|exe| print_gzip(&exe)),
        #[cfg(feature = "otlp")]
        Some("--detail") if args.len() == 1 => detail(),
        _ => driver(&args),
    };
    if let Err(e) = result {
        eprintln!("ferrow-cost: {}", e);
        process::exit(1);
    }
}

type Result<T> = std::result::Result<T, String>;

/// Measures one configuration and prints `VARIANT NS` lines.
fn child(config: &str, path: &Path, samples: &str) -> Result<()> {
    let samples: usize = samples.parse().map_err(|_| "bad --child samples")?;
    let mut setup = configs::set_up(config, path).map_err(|e| e.to_string())?;
    let figures = match &setup.phases {
        Some(phases) => measure::ns_per_call_in_phases(&mut setup.variants, phases, samples),
        None => measure::ns_per_call(&mut setup.variants, samples),
    };
    (setup.finish)();
    let _ = fs::remove_file(path);
    for (name, ns) in figures {
        println!("{} {}", name, ns);
    }
    Ok(())
}

/// Writes three calls' worth of a file configuration's lines to `path`.
fn lines(config: &str, path: &Path) -> Result<()> {
    let mut setup = configs::set_up(config, path).map_err(|e| e.to_string())?;
    for variant in &mut setup.variants {
        (variant.batch)(3);
    }
    (setup.finish)();
    Ok(())
}

/// Makes `calls` calls of one variant of a configuration, untimed: the
/// workload for a profiler (`valgrind --tool=callgrind`, `perf record`).
/// The file configurations write to a file in the temporary directory.
fn profile(config: &str, variant: &str, calls: &str) -> Result<()> {
    let calls: u64 = calls.parse().map_err(|_| "bad --profile calls")?;
    let path = env::temp_dir().join(format!("ferrow-cost-profile-{}", process::id()));
    let mut setup = configs::set_up(config, &path).map_err(|e| e.to_string())?;
    let at = setup.variants.iter().position(|v| v.name == variant);
    let at = at.ok_or_else(|| format!("{} has no variant {:?}", config, variant))?;
    // The states the variants before it go through, in order (the cliff's
    // `after` is after `scoped`).
    for v in &mut setup.variants[..=at] {
        if let Some(before) = &mut v.before {
            before();
        }
    }
    (setup.variants[at].batch)(calls);
    (setup.finish)();
    let _ = fs::remove_file(&path);
    Ok(())
}

/// The exporter's peak memory with the collector down, after each count of
/// spans: `SPANS KIB` lines.
#[cfg(feature = "otlp")]
fn memory() -> Result<()> {
    let peaks = otlp::memory(&MEMORY_SPANS).map_err(|e| e.to_string())?;
    for (spans, kib) in peaks {
        println!("{} {}", spans, kib);
    }
    Ok(())
}

/// The exporter's own cost over [`EXPORTED_SPANS`] spans, flushed every
/// 4,096 (gzip bodies if `gzip`; with `rules`, a tail rule set): `NAME
/// VALUE` lines.
#[cfg(feature = "otlp")]
fn exporter(gzip: bool, rules: bool) -> Result<()> {
    let e = otlp::exporter(EXPORTED_SPANS, 4096, gzip, rules).map_err(|e| e.to_string())?;
    println!("spans {}", e.spans);
    println!("wall_ns {}", e.wall_ns);
    println!("exporter_cpu_ns {}", e.exporter_cpu_ns);
    println!("app_cpu_ns {}", e.app_cpu_ns);
    println!("bytes {}", e.bytes);
    println!("requests {}", e.requests);
    Ok(())
}

/// The flight recorder's bytes: `HEAD DETAIL FAILING` on one line.
#[cfg(feature = "otlp")]
fn detail() -> Result<()> {
    let [head, detail, failing] =
        otlp::detail_bytes(DETAIL_REQUESTS, DETAIL_RATIO).map_err(|e| e.to_string())?;
    println!("{} {} {}", head, detail, failing);
    Ok(())
}

/// Requests for the flight recorder's figures, and the head sampler's
/// ratio they are measured at.
#[cfg(feature = "otlp")]
const DETAIL_REQUESTS: u64 = 20_000;
#[cfg(feature = "otlp")]
const DETAIL_RATIO: f64 = 0.1;

/// Enough spans for the exporter's CPU time to be counted to about 1 %
/// in clock ticks of 10 ms.
#[cfg(feature = "otlp")]
const EXPORTED_SPANS: u64 = 1_000_000;

/// The counts of spans after which `--memory` reads the peak: ten and a
/// thousand times the default queue (2,048 spans).
#[cfg(feature = "otlp")]
const MEMORY_SPANS: [u64; 3] = [20_000, 200_000, 2_000_000];

struct Options {
    rounds: usize,
    samples: usize,
    /// `--instructions`: count instructions under callgrind instead.
    instructions: bool,
    calls: usize,
    /// `ferrow-cost` built from another checkout, whose configurations in
    /// [`BASELINE_CONFIGS`] take their turns in every round too.
    baseline: Option<PathBuf>,
}

const USAGE: &str =
    "usage: ferrow-cost [--rounds N] [--samples N] [--baseline EXE] | --instructions [--calls N] [--baseline EXE]";

fn options(args: &[String]) -> Result<Options> {
    let mut options = Options {
        rounds: 11,
        samples: 11,
        instructions: false,
        calls: 10_000,
        baseline: None,
    };
    let mut args = args.iter();
    while let Some(arg) = args.next() {
        let slot = match arg.as_str() {
            "--rounds" => &mut options.rounds,
            "--samples" => &mut options.samples,
            "--calls" => &mut options.calls,
            "--instructions" => {
                options.instructions = true;
                continue;
            }
            "--baseline" => {
                let exe = args
                    .next()
                    .ok_or("--baseline takes the other build's binary")?;
                options.baseline = Some(PathBuf::from(exe));
                continue;
            }
            _ => return Err(format!("unknown argument {:?}; {}", arg, USAGE)),
        };
        *slot = args
            .next()
            .and_then(|n| n.parse().ok())
            .filter(|&n| n > 0)
            .ok_or_else(|| format!("{} takes a positive number", arg))?;
    }
    Ok(options)
}

/// The configurations run from the baseline's binary as well: the one
/// the trace ids changed most.
const BASELINE_CONFIGS: &[&str] = &["nothing"];

/// A baseline configuration's name in the rounds and the table.
fn at_baseline(config: &str) -> &'static str {
    leak(format!("{}@baseline", config))
}

fn driver(args: &[String]) -> Result<()> {
    let options = options(args)?;
    let exe = env::current_exe().map_err(|e| e.to_string())?;
    if options.instructions {
        return instructions::table(&exe, &options);
    }
    let dir = env::temp_dir().join(format!("ferrow-cost-{}", process::id()));
    fs::create_dir_all(&dir).map_err(|e| format!("{}: {}", dir.display(), e))?;
    let result = check_lines(&exe, &dir).and_then(|()| rounds(&exe, &dir, &options));
    let _ = fs::remove_dir_all(&dir);
    let rounds = result?;
    print_table(&rounds, &options);
    #[cfg(feature = "otlp")]
    print_exporter(&exe)?;
    #[cfg(feature = "gzip")]
    print_gzip(&exe)?;
    #[cfg(feature = "otlp")]
    print_memory(&exe)?;
    #[cfg(feature = "otlp")]
    print_detail(&exe)?;
    Ok(())
}

/// The flight recorder's bytes, in a process of its own.
#[cfg(feature = "otlp")]
fn print_detail(exe: &Path) -> Result<()> {
    let out = run(Command::new(exe).arg("--detail"))?;
    let figures: Vec<f64> = out
        .split_whitespace()
        .filter_map(|w| w.parse().ok())
        .collect();
    let (head, detail, failing) = match figures[..] {
        [head, detail, failing] => (head, detail, failing),
        _ => return Err(format!("--detail: {:?}", out)),
    };
    let bound = head + failing;
    println!();
    println!(
        "otlp flight recorder: {} requests (5 spans, 3 of them debug, and 3 events), 1 in 100 failing; bytes sent",
        DETAIL_REQUESTS
    );
    println!();
    println!("| settings | bytes | target | met |");
    println!("|---|---|---|---|");
    println!("| traceidratio {} alone | {:.0} | | |", DETAIL_RATIO, head);
    println!("| always_off, FERROW_SAMPLE_KEEP=errors, FERROW_SAMPLE_DETAIL=debug: the failing requests alone | {:.0} | | |", failing);
    println!(
        "| traceidratio {} with FERROW_SAMPLE_KEEP=errors and FERROW_SAMPLE_DETAIL=debug | {:.0} ({:.2}× the two above together) | ≤ 1.2× | {} |",
        DETAIL_RATIO,
        detail,
        detail / bound,
        yes_no(detail <= 1.2 * bound)
    );
    Ok(())
}

/// The exporter's own cost, in a process of its own, once.
#[cfg(feature = "otlp")]
fn print_exporter(exe: &Path) -> Result<()> {
    let out = run(Command::new(exe).arg("--exporter"))?;
    let figures: HashMap<&str, f64> = out
        .lines()
        .filter_map(|l| {
            let mut words = l.split_whitespace();
            Some((words.next()?, words.next()?.parse().ok()?))
        })
        .collect();
    let get = |name: &str| {
        figures
            .get(name)
            .copied()
            .ok_or(format!("--exporter: no {}", name))
    };
    let spans = get("spans")?;
    let per_second = |ns: f64| spans / (ns / 1e9);
    println!();
    println!(
        "otlp exporter, {} spans flushed every 4,096 to a receiver that discards: {} requests, {:.0} bytes a span",
        spans,
        get("requests")?,
        get("bytes")? / spans
    );
    println!();
    println!("| what | ns per span | spans a second | target | met |");
    println!("|---|---|---|---|---|");
    let exporter = get("exporter_cpu_ns")?;
    println!(
        "| the exporter's thread, CPU time (encoding, sending, reading answers) | {:.0} | {:.0} | ≥ 1000000 | {} |",
        exporter / spans,
        per_second(exporter),
        yes_no(per_second(exporter) >= 1e6)
    );
    let app = get("app_cpu_ns")?;
    println!(
        "| the application thread, CPU time (making the spans, flushing) | {:.0} | {:.0} | | |",
        app / spans,
        per_second(app)
    );
    let wall = get("wall_ns")?;
    println!(
        "| end to end, wall (first span to the last answer) | {:.0} | {:.0} | | |",
        wall / spans,
        per_second(wall)
    );
    // The same with a tail rule set: the spans of kept traces.
    let out = run(Command::new(exe).args(["--exporter", "rules"]))?;
    let exporter = out
        .lines()
        .find_map(|l| l.strip_prefix("exporter_cpu_ns ")?.parse::<f64>().ok())
        .ok_or("--exporter rules: no exporter_cpu_ns")?;
    println!(
        "| the exporter's thread with FERROW_SAMPLE_KEEP=errors (every trace kept by the head sampler) | {:.0} | {:.0} | ≥ 1000000 | {} |",
        exporter / spans,
        per_second(exporter),
        yes_no(per_second(exporter) >= 1e6)
    );
    Ok(())
}

/// The `NAME VALUE` lines of one `--exporter` process.
#[cfg(feature = "gzip")]
fn exporter_figures(exe: &Path, gzip: bool) -> Result<HashMap<String, f64>> {
    let mut command = Command::new(exe);
    command.arg("--exporter");
    if gzip {
        command.arg("gzip");
    }
    let out = run(&mut command)?;
    Ok(out
        .lines()
        .filter_map(|l| {
            let mut words = l.split_whitespace();
            Some((words.next()?.to_string(), words.next()?.parse().ok()?))
        })
        .collect())
}

/// The exporter's thread with gzip bodies against plain ones: five
/// processes of each, in turn, and their medians.
#[cfg(feature = "gzip")]
fn print_gzip(exe: &Path) -> Result<()> {
    const PAIRS: usize = 5;
    let mut plain = Vec::new();
    let mut gzip = Vec::new();
    for _ in 0..PAIRS {
        plain.push(exporter_figures(exe, false)?);
        gzip.push(exporter_figures(exe, true)?);
    }
    let median = |runs: &[HashMap<String, f64>], name: &str| -> Result<f64> {
        let mut values = runs
            .iter()
            .map(|r| {
                r.get(name)
                    .copied()
                    .ok_or(format!("--exporter: no {}", name))
            })
            .collect::<Result<Vec<f64>>>()?;
        values.sort_by(|a, b| a.partial_cmp(b).unwrap());
        Ok(values[values.len() / 2])
    };
    let per_span = |runs: &[HashMap<String, f64>], name: &str| -> Result<f64> {
        Ok(median(runs, name)? / median(runs, "spans")?)
    };
    println!();
    println!(
        "otlp exporter, gzip bodies against plain ones: {} processes of each in turn, medians ({} spans each, flushed every 4,096)",
        PAIRS,
        median(&plain, "spans")?
    );
    println!();
    println!("| what | plain | gzip | gzip / plain | target | met |");
    println!("|---|---|---|---|---|---|");
    let (p, g) = (
        per_span(&plain, "exporter_cpu_ns")?,
        per_span(&gzip, "exporter_cpu_ns")?,
    );
    println!(
        "| the exporter's thread, CPU ns a span (encoding, gzip, sending) | {:.0} ({:.0} a second) | {:.0} ({:.0} a second) | {:.2}× | ≥ 300000 a second with gzip | {} |",
        p,
        1e9 / p,
        g,
        1e9 / g,
        g / p,
        yes_no(1e9 / g >= 300_000.0)
    );
    let (p, g) = (
        per_span(&plain, "app_cpu_ns")?,
        per_span(&gzip, "app_cpu_ns")?,
    );
    println!(
        "| the application thread, CPU ns a span | {:.0} | {:.0} | {:.2}× | unchanged | |",
        p,
        g,
        g / p
    );
    let (p, g) = (per_span(&plain, "bytes")?, per_span(&gzip, "bytes")?);
    println!(
        "| bytes sent a span | {:.0} | {:.0} | {:.2}× | | |",
        p,
        g,
        g / p
    );
    Ok(())
}

/// The exporter's memory with the collector down, in a process of its
/// own: the peak should stop growing once the queue is full.
#[cfg(feature = "otlp")]
fn print_memory(exe: &Path) -> Result<()> {
    let out = run(Command::new(exe).arg("--memory"))?;
    let peaks: Vec<(u64, u64)> = out
        .lines()
        .filter_map(|l| {
            let mut words = l.split_whitespace();
            Some((words.next()?.parse().ok()?, words.next()?.parse().ok()?))
        })
        .collect();
    println!();
    println!("otlp with the collector down (a port nothing listens on), default queue: peak resident memory (VmHWM)");
    println!();
    println!("| spans made | peak KiB | added since the first spans |");
    println!("|---|---|---|");
    let first = peaks.get(1).map_or(0, |p| p.1);
    for &(spans, kib) in &peaks {
        let added = if spans > MEMORY_SPANS[0] {
            format!("{:+}", kib as i64 - first as i64)
        } else {
            String::new()
        };
        println!("| {} | {} | {} |", spans, kib, added);
    }
    Ok(())
}

/// Makes sure each baseline writes the lines of the output it stands
/// for: the same text once digits (ids, times, values) are masked.
fn check_lines(exe: &Path, dir: &Path) -> Result<()> {
    for &(output, baseline) in configs::FILE_PAIRS {
        let mut texts = Vec::new();
        for config in [output, baseline] {
            let path = dir.join(format!("{}.lines", config));
            run(Command::new(exe).arg("--lines").arg(config).arg(&path))?;
            let text =
                fs::read_to_string(&path).map_err(|e| format!("{}: {}", path.display(), e))?;
            texts.push(text);
        }
        if subjects::mask_digits(&texts[0]) != subjects::mask_digits(&texts[1]) {
            return Err(format!(
                "{} does not write what {} writes:\n{}\n{}",
                baseline, output, texts[1], texts[0]
            ));
        }
        let lines = texts[0].lines().count();
        eprintln!(
            "{} and {}: the same {} lines for 3 calls, {} bytes per call",
            output,
            baseline,
            lines,
            texts[0].len() / 3
        );
    }
    Ok(())
}

/// Runs a child and returns its standard output.
fn run(command: &mut Command) -> Result<String> {
    let out = command.output().map_err(|e| e.to_string())?;
    if !out.status.success() {
        return Err(format!(
            "{:?} failed: {}",
            command,
            String::from_utf8_lossy(&out.stderr)
        ));
    }
    String::from_utf8(out.stdout).map_err(|e| e.to_string())
}

/// Every round: each configuration once, in its own process, starting
/// one configuration later than the round before.
fn rounds(
    exe: &Path,
    dir: &Path,
    options: &Options,
) -> Result<Vec<HashMap<&'static str, Figures>>> {
    // (name in the table, binary, configuration)
    let mut turns: Vec<(&'static str, &Path, &'static str)> =
        configs::all().into_iter().map(|c| (c, exe, c)).collect();
    if let Some(baseline) = &options.baseline {
        for &c in BASELINE_CONFIGS {
            turns.push((at_baseline(c), baseline.as_path(), c));
        }
    }
    let mut all = Vec::with_capacity(options.rounds);
    for round in 0..options.rounds {
        eprintln!("round {} of {}", round + 1, options.rounds);
        let mut figures = HashMap::new();
        for k in 0..turns.len() {
            let (name, binary, config) = turns[(round + k) % turns.len()];
            let path: PathBuf = dir.join(format!("{}.out", name));
            let out = run(Command::new(binary)
                .arg("--child")
                .arg(config)
                .arg(&path)
                .arg(options.samples.to_string()))?;
            let mut measured = Figures::new();
            for line in out.lines() {
                let mut words = line.split_whitespace();
                match (words.next(), words.next().and_then(|n| n.parse().ok())) {
                    (Some(name), Some(ns)) => {
                        measured.insert(name.to_owned(), ns);
                    }
                    _ => return Err(format!("{}: unreadable line {:?}", name, line)),
                }
            }
            figures.insert(name, measured);
        }
        all.push(figures);
    }
    Ok(all)
}

/// `median (min–max)` of per-round values.
struct Spread {
    median: f64,
    min: f64,
    max: f64,
}

impl Spread {
    fn of(mut values: Vec<f64>) -> Spread {
        let min = values.iter().cloned().fold(f64::INFINITY, f64::min);
        let max = values.iter().cloned().fold(f64::NEG_INFINITY, f64::max);
        Spread {
            median: measure::median(&mut values),
            min,
            max,
        }
    }

    fn show(&self, digits: usize) -> String {
        format!(
            "{:.d$} ({:.d$}–{:.d$})",
            self.median,
            self.min,
            self.max,
            d = digits
        )
    }
}

/// How a row's figure is compared with its reference.
#[cfg_attr(not(feature = "otlp"), allow(dead_code))]
enum Target {
    None,
    /// At most this many times the reference.
    Ratio(f64),
    /// At most this many nanoseconds more than the reference.
    Added(f64),
    /// At most this many times the reference, and at most this many
    /// nanoseconds.
    RatioAndAtMost(f64, f64),
    /// At least this many calls a second.
    Rate(f64),
}

/// One row: a variant of a configuration, against the sum of others (one,
/// mostly; none for a row that only shows its time).
struct Row {
    case: &'static str,
    config: &'static str,
    variant: &'static str,
    reference: Vec<(&'static str, &'static str)>,
    target: Target,
}

fn row(
    case: impl Into<String>,
    config: &'static str,
    variant: &'static str,
    reference: &[(&'static str, &'static str)],
    target: Target,
) -> Row {
    Row {
        case: leak(case.into()),
        config,
        variant,
        reference: reference.to_vec(),
        target,
    }
}

fn call_rows(config: &'static str, label: &str) -> Vec<Row> {
    let mut rows = Vec::new();
    for (suffix, inline) in [("", "inlinable"), ("_ni", "#[inline(never)]")] {
        let (plain, instr, ret) = match suffix {
            "" => ("plain", "instr", "instr_ret"),
            _ => ("plain_ni", "instr_ni", "instr_ret_ni"),
        };
        let (t1, t2) = match config {
            "nothing" => (Target::Added(30.0), Target::None),
            _ => (Target::Ratio(1.3), Target::Ratio(1.5)),
        };
        rows.push(row(
            format!("{}, {}: plain", label, inline),
            config,
            plain,
            &[],
            Target::None,
        ));
        rows.push(row(
            format!("{}, {}: #[instrument]", label, inline),
            config,
            instr,
            &[(config, plain)],
            t1,
        ));
        rows.push(row(
            format!(
                "{}, {}: #[instrument(level = \"trace\", ret)]",
                label, inline
            ),
            config,
            ret,
            &[(config, plain)],
            t2,
        ));
    }
    rows
}

/// The previous implementation's span into the collector that does
/// nothing, against its own plain call, and this one's against it.
fn baseline_rows() -> Vec<Row> {
    let base = at_baseline("nothing");
    let mut rows = Vec::new();
    for (plain, instr, inline) in [
        ("plain", "instr", "inlinable"),
        ("plain_ni", "instr_ni", "#[inline(never)]"),
    ] {
        rows.push(row(
            format!(
                "collector that does nothing, {}: #[instrument], previous implementation",
                inline
            ),
            base,
            instr,
            &[(base, plain)],
            Target::None,
        ));
        rows.push(row(
            format!(
                "collector that does nothing, {}: #[instrument], this one against the previous",
                inline
            ),
            "nothing",
            instr,
            &[(base, instr)],
            Target::None,
        ));
    }
    rows
}

/// The exporter: a span on the application thread against the same span
/// into the json output, the collector down and slow against up, and the
/// whole way to the collector.
#[cfg(feature = "otlp")]
fn otlp_rows() -> Vec<Row> {
    vec![
        row(
            "otlp, collector up: a span on the application thread (made, entered, exited, closed, two fields)",
            "otlp",
            "span",
            &[("json", "span")],
            Target::RatioAndAtMost(1.0, 150.0),
        ),
        #[cfg(feature = "gzip")]
        row(
            "the same, gzip bodies (compressed on the exporter's thread)",
            "otlp-gzip",
            "span",
            &[("otlp", "span")],
            Target::Ratio(1.1),
        ),
        row(
            "the same, collector down (a port nothing listens on)",
            "otlp-down",
            "span",
            &[("otlp", "span")],
            Target::Ratio(1.1),
        ),
        row(
            "the same, collector slow (answers after 20 ms)",
            "otlp-slow",
            "span",
            &[("otlp", "span")],
            Target::Ratio(1.1),
        ),
        row(
            "otlp end to end, per span: made, encoded, sent to a receiver that discards, answered",
            "otlp-throughput",
            "span",
            &[],
            Target::Rate(1e6),
        ),
        row(
            "otlp, a span of a trace the head sampler dropped (no tail rule), against an exported one",
            "otlp-head-dropped",
            "span",
            &[("otlp", "span")],
            Target::Ratio(0.4),
        ),
        row(
            "the same against the collector that does nothing",
            "otlp-head-dropped",
            "span",
            &[("nothing", "instr")],
            Target::None,
        ),
        row(
            "otlp, a span pending a tail decision (FERROW_SAMPLE_KEEP=errors), then dropped, against an exported one",
            "otlp-pending",
            "span",
            &[("otlp", "span")],
            Target::Ratio(1.2),
        ),
    ]
}

fn leak(s: String) -> &'static str {
    Box::leak(s.into_boxed_str())
}

fn print_table(rounds: &[HashMap<&'static str, Figures>], options: &Options) {
    let mut rows = call_rows("bare", "nothing installed");
    rows.extend(call_rows("filtered", "json at warn (filtered out)"));
    rows.extend(call_rows("nothing", "collector that does nothing"));
    if options.baseline.is_some() {
        rows.extend(baseline_rows());
    }
    for &(output, baseline) in configs::FILE_PAIRS {
        rows.push(row(
            format!("{} into a file, per span", output),
            output,
            "span",
            &[(baseline, "span")],
            Target::Ratio(2.0),
        ));
        rows.push(row(
            format!("the same lines with {}", baseline.replace('-', "! ")),
            baseline,
            "span",
            &[],
            Target::None,
        ));
    }
    let (both, json, pretty) = configs::BOTH;
    rows.push(row(
        "json and pretty into files at once (collect::Outputs), per span",
        both,
        "span",
        &[(json, "span"), (pretty, "span")],
        Target::Ratio(1.0),
    ));
    #[cfg(feature = "otlp")]
    rows.extend(otlp_rows());
    for &(config, label) in configs::CLIFFS {
        rows.push(row(
            format!(
                "a span and an event, {}: no other collector anywhere",
                label
            ),
            config,
            "alone",
            &[],
            Target::None,
        ));
        rows.push(row(
            format!("the same, while another thread holds a collector of its own"),
            config,
            "scoped",
            &[(config, "alone")],
            Target::Ratio(1.1),
        ));
        rows.push(row(
            format!("the same, after the other thread removed it"),
            config,
            "after",
            &[(config, "alone")],
            Target::Ratio(1.1),
        ));
    }
    let get = |round: &HashMap<&str, Figures>, config: &str, variant: &str| -> f64 {
        round[config][variant]
    };
    let sum = |round: &HashMap<&str, Figures>, reference: &[(&str, &str)]| -> f64 {
        reference.iter().map(|&(c, v)| get(round, c, v)).sum()
    };
    println!(
        "ferrow-cost: {} rounds, {} samples per variant and round; median over the rounds (min–max)",
        rounds.len(),
        options.samples
    );
    println!();
    println!("| case | ns/call | against | ratio | added ns | target | met |");
    println!("|---|---|---|---|---|---|---|");
    for r in &rows {
        let ns = Spread::of(rounds.iter().map(|x| get(x, r.config, r.variant)).collect());
        let (against, ratio, added) = if r.reference.is_empty() {
            ("".to_owned(), None, None)
        } else {
            let against: Vec<String> = r
                .reference
                .iter()
                .map(|&(config, variant)| {
                    let name = if config == r.config { variant } else { config };
                    let median =
                        Spread::of(rounds.iter().map(|x| get(x, config, variant)).collect());
                    format!("{} {:.1}", name, median.median)
                })
                .collect();
            let ratio = Spread::of(
                rounds
                    .iter()
                    .map(|x| get(x, r.config, r.variant) / sum(x, &r.reference))
                    .collect(),
            );
            let added = Spread::of(
                rounds
                    .iter()
                    .map(|x| get(x, r.config, r.variant) - sum(x, &r.reference))
                    .collect(),
            );
            (against.join(" + "), Some(ratio), Some(added))
        };
        let (target, met) = match (&r.target, &ratio, &added) {
            (Target::Ratio(t), Some(ratio), _) => (format!("≤ {}×", t), yes_no(ratio.median <= *t)),
            (Target::Added(t), _, Some(added)) => {
                (format!("≤ {} ns added", t), yes_no(added.median <= *t))
            }
            (Target::RatioAndAtMost(t, most), Some(ratio), _) => (
                format!("≤ {}× and ≤ {} ns", t, most),
                yes_no(ratio.median <= *t && ns.median <= *most),
            ),
            (Target::Rate(t), _, _) => (
                format!("≥ {:.0} a second ({:.0})", t, 1e9 / ns.median),
                yes_no(1e9 / ns.median >= *t),
            ),
            _ => (String::new(), ""),
        };
        println!(
            "| {} | {} | {} | {} | {} | {} | {} |",
            r.case,
            ns.show(1),
            against,
            ratio.map_or(String::new(), |s| s.show(2)),
            added.map_or(String::new(), |s| s.show(1)),
            target,
            met
        );
    }
}

fn yes_no(met: bool) -> &'static str {
    if met {
        "yes"
    } else {
        "NO"
    }
}
