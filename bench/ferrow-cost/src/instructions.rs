//! Instructions per call, counted by callgrind: deterministic where the
//! time of a few instructions is below the machine's noise.
//!
//! Each count runs `--profile CONFIG VARIANT CALLS` under `valgrind
//! --tool=callgrind --toggle-collect=FUNCTION`, so that only what the
//! measured function and its callees execute is counted, once with
//! `CALLS` calls and once with twice as many: the difference, divided by
//! `CALLS`, is one call in the steady state, without the first call's
//! registration of its call site and whatever else happens once. Only
//! functions of their own can be toggled, so the call variants are the
//! `#[inline(never)]` ones.

use std::collections::HashMap;
use std::fs;
use std::path::Path;
use std::process::{self, Command, Stdio};

use crate::{Options, Result};

/// One row: a variant of a configuration, the function whose
/// instructions are counted, what it is compared with (a sum of other
/// rows' counts, as `(config, variant)`) and at most how many
/// instructions more it may take.
struct Row {
    case: &'static str,
    config: &'static str,
    variant: &'static str,
    function: &'static str,
    reference: Vec<(&'static str, &'static str)>,
    target: Option<f64>,
    /// Whether the baseline's binary has the configuration.
    in_baseline: bool,
}

const PLAIN: &str = "ferrow_cost::subjects::plain_ni";
const INSTR: &str = "ferrow_cost::subjects::instr_ni";
const INSTR_RET: &str = "ferrow_cost::subjects::instr_ret_ni";
const WORK: &str = "ferrow_cost::subjects::work";
const STEP: &str = "ferrow_cost::subjects::step";

fn call_rows(
    config: &'static str,
    labels: [&'static str; 3],
    targets: [Option<f64>; 2],
) -> [Row; 3] {
    [
        Row {
            case: labels[0],
            config,
            variant: "plain_ni",
            function: PLAIN,
            reference: vec![],
            target: None,
            in_baseline: true,
        },
        Row {
            case: labels[1],
            config,
            variant: "instr_ni",
            function: INSTR,
            reference: vec![(config, "plain_ni")],
            target: targets[0],
            in_baseline: true,
        },
        Row {
            case: labels[2],
            config,
            variant: "instr_ret_ni",
            function: INSTR_RET,
            reference: vec![(config, "plain_ni")],
            target: targets[1],
            in_baseline: true,
        },
    ]
}

fn one(
    case: &'static str,
    config: &'static str,
    variant: &'static str,
    function: &'static str,
    reference: &'static [(&'static str, &'static str)],
    in_baseline: bool,
) -> Row {
    Row {
        case,
        config,
        variant,
        function,
        reference: reference.to_vec(),
        target: None,
        in_baseline,
    }
}

fn rows() -> Vec<Row> {
    let mut rows = Vec::new();
    rows.extend(call_rows(
        "bare",
        [
            "nothing installed: plain",
            "nothing installed: #[instrument]",
            "nothing installed: #[instrument(level = \"trace\", ret)]",
        ],
        [Some(10.0), Some(12.0)],
    ));
    rows.extend(call_rows(
        "filtered",
        [
            "json at warn (filtered out): plain",
            "json at warn (filtered out): #[instrument]",
            "json at warn (filtered out): #[instrument(level = \"trace\", ret)]",
        ],
        [Some(10.0), Some(12.0)],
    ));
    rows.extend(call_rows(
        "nothing",
        [
            "collector that does nothing: plain",
            "collector that does nothing: #[instrument]",
            "collector that does nothing: #[instrument(level = \"trace\", ret)]",
        ],
        [None, None],
    ));
    rows.push(one(
        "json into a file, per span",
        "json",
        "span",
        WORK,
        &[],
        true,
    ));
    rows.push(one(
        "pretty into a file, per span",
        "pretty",
        "span",
        WORK,
        &[],
        true,
    ));
    rows.push(one(
        "json and pretty at once (collect::Outputs), per span",
        "outputs",
        "span",
        WORK,
        &[("json", "span"), ("pretty", "span")],
        false,
    ));
    // Only the application thread: callgrind counts the thread
    // that runs the toggled function, not the exporter's.
    #[cfg(feature = "otlp")]
    rows.push(one(
        "otlp (collector up), per span on the application thread",
        "otlp",
        "span",
        WORK,
        &[("json", "span")],
        false,
    ));
    rows.push(one(
        "a span and an event into the collector that does nothing, no other collector anywhere",
        "cliff-nothing",
        "alone",
        STEP,
        &[],
        false,
    ));
    rows.push(one(
        "the same, while another thread holds a collector of its own",
        "cliff-nothing",
        "scoped",
        STEP,
        &[("cliff-nothing", "alone")],
        false,
    ));
    rows.push(one(
        "the same, after the other thread removed it",
        "cliff-nothing",
        "after",
        STEP,
        &[("cliff-nothing", "alone")],
        false,
    ));
    rows
}

/// Whether valgrind runs at all.
fn have_valgrind() -> bool {
    Command::new("valgrind")
        .arg("--version")
        .stdout(Stdio::null())
        .stderr(Stdio::null())
        .status()
        .map_or(false, |s| s.success())
}

/// The instructions callgrind counted in `function` (and what it calls)
/// over `calls` calls of a variant.
fn count(exe: &Path, config: &str, variant: &str, function: &str, calls: usize) -> Result<f64> {
    let out = std::env::temp_dir().join(format!(
        "ferrow-cost-callgrind-{}-{}-{}-{}",
        process::id(),
        config,
        variant,
        calls
    ));
    let status = Command::new("valgrind")
        .arg("--tool=callgrind")
        .arg(format!("--callgrind-out-file={}", out.display()))
        .arg(format!("--toggle-collect={}", function))
        .arg(exe)
        .args(["--profile", config, variant, &calls.to_string()])
        .stdout(Stdio::null())
        .stderr(Stdio::null())
        .status()
        .map_err(|e| format!("valgrind: {}", e))?;
    let text = fs::read_to_string(&out).map_err(|e| format!("{}: {}", out.display(), e));
    let _ = fs::remove_file(&out);
    if !status.success() {
        return Err(format!(
            "valgrind --profile {} {} {} failed: {}",
            config, variant, calls, status
        ));
    }
    let text = text?;
    let line = text.lines().find(|l| l.starts_with("totals:"));
    let total = line.and_then(|l| l["totals:".len()..].trim().split_whitespace().next());
    total
        .and_then(|n| n.parse::<f64>().ok())
        .ok_or_else(|| format!("no totals in callgrind's output for {} {}", config, variant))
}

/// One call's instructions: the difference between `2 calls` and `calls`.
fn per_call(exe: &Path, row: &Row, calls: usize) -> Result<f64> {
    let once = count(exe, row.config, row.variant, row.function, calls)?;
    let twice = count(exe, row.config, row.variant, row.function, 2 * calls)?;
    Ok((twice - once) / calls as f64)
}

pub fn table(exe: &Path, options: &Options) -> Result<()> {
    if !have_valgrind() {
        println!(
            "ferrow-cost --instructions: valgrind is not installed (Debian: valgrind); skipped"
        );
        return Ok(());
    }
    let rows = rows();
    let mut now: HashMap<(&str, &str), f64> = HashMap::new();
    let mut before: HashMap<(&str, &str), f64> = HashMap::new();
    for row in &rows {
        eprintln!("callgrind: {} {}", row.config, row.variant);
        now.insert(
            (row.config, row.variant),
            per_call(exe, row, options.calls)?,
        );
        if let (Some(baseline), true) = (&options.baseline, row.in_baseline) {
            before.insert(
                (row.config, row.variant),
                per_call(baseline, row, options.calls)?,
            );
        }
    }
    println!(
        "ferrow-cost --instructions: callgrind, instructions per call of the measured function and its callees (({} calls) − ({} calls)) / {}",
        2 * options.calls,
        options.calls,
        options.calls
    );
    println!();
    let with_baseline = options.baseline.is_some();
    if with_baseline {
        println!("| case | instructions | against | added | target | met | previous implementation | previous added |");
        println!("|---|---|---|---|---|---|---|---|");
    } else {
        println!("| case | instructions | against | added | target | met |");
        println!("|---|---|---|---|---|---|");
    }
    let sum = |counts: &HashMap<(&str, &str), f64>, reference: &[(&str, &str)]| -> Option<f64> {
        reference.iter().map(|key| counts.get(key).copied()).sum()
    };
    for row in &rows {
        let n = now[&(row.config, row.variant)];
        let reference = sum(&now, &row.reference).filter(|_| !row.reference.is_empty());
        let against: Vec<String> = row
            .reference
            .iter()
            .map(|key| {
                let name = if key.0 == row.config { key.1 } else { key.0 };
                format!("{} {:.0}", name, now[key])
            })
            .collect();
        let added = reference.map(|r| n - r);
        let (target, met) = match (row.target, added) {
            (Some(t), Some(a)) => (format!("≤ {} more", t), if a <= t { "yes" } else { "NO" }),
            _ => (String::new(), ""),
        };
        let added_text = match (added, reference) {
            (Some(a), Some(r)) if row.reference.len() > 1 => format!("{:+.0} ({:.2}×)", a, n / r),
            (Some(a), _) => format!("{:+.0}", a),
            _ => String::new(),
        };
        print!(
            "| {} | {:.0} | {} | {} | {} | {} |",
            row.case,
            n,
            against.join(" + "),
            added_text,
            target,
            met
        );
        if with_baseline {
            match before.get(&(row.config, row.variant)) {
                Some(b) => {
                    let added = sum(&before, &row.reference)
                        .filter(|_| !row.reference.is_empty())
                        .map_or(String::new(), |r| format!("{:+.0}", b - r));
                    print!(" {:.0} | {} |", b, added);
                }
                None => print!(" | |"),
            }
        }
        println!();
    }
    Ok(())
}
