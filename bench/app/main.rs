// The application of `bench/run app`: a small log summariser of the kind a
// user instruments, built clean with and without an attribute on one
// function. rustc_bench.py writes it out three times, differing only in the
// INSTRUMENT_USE line and in whether `summarize` carries the attribute.
//INSTRUMENT_USE
use regex::Regex;
use serde::{Deserialize, Serialize};
use std::collections::BTreeMap;
use std::io::{self, BufRead, Write};

#[derive(Debug, Clone, Deserialize)]
pub struct Record {
    pub level: String,
    pub target: String,
    pub message: String,
    #[serde(default)]
    pub latency_ms: Option<f64>,
    #[serde(default)]
    pub tags: Vec<String>,
}

#[derive(Debug, Default, Serialize)]
pub struct TargetStats {
    pub count: u64,
    pub errors: u64,
    pub mean_latency_ms: Option<f64>,
    pub slowest: Option<String>,
}

#[derive(Debug, Default, Serialize)]
pub struct Summary {
    pub records: u64,
    pub matched: u64,
    pub by_target: BTreeMap<String, TargetStats>,
    pub by_tag: BTreeMap<String, u64>,
}

#[derive(Debug, thiserror::Error)]
pub enum AppError {
    #[error("line {line}: {source}")]
    Json {
        line: usize,
        #[source]
        source: serde_json::Error,
    },
    #[error("bad pattern: {0}")]
    Pattern(#[from] regex::Error),
    #[error("reading input: {0}")]
    Io(#[from] io::Error),
    #[error("no records")]
    Empty,
}

pub fn parse_records<R: BufRead>(input: R) -> Result<Vec<Record>, AppError> {
    let mut out = Vec::new();
    for (i, line) in input.lines().enumerate() {
        let line = line?;
        if line.trim().is_empty() {
            continue;
        }
        let record = serde_json::from_str(&line).map_err(|source| AppError::Json {
            line: i + 1,
            source,
        })?;
        out.push(record);
    }
    Ok(out)
}

//INSTRUMENT_ATTR
pub fn summarize(records: &[Record], pattern: &Regex) -> Result<Summary, AppError> {
    if records.is_empty() {
        return Err(AppError::Empty);
    }
    let mut summary = Summary::default();
    let mut latencies: BTreeMap<&str, (f64, u64, f64, &str)> = BTreeMap::new();
    for record in records {
        summary.records += 1;
        if !pattern.is_match(&record.message) {
            continue;
        }
        summary.matched += 1;
        let stats = summary.by_target.entry(record.target.clone()).or_default();
        stats.count += 1;
        if record.level.eq_ignore_ascii_case("error") {
            stats.errors += 1;
        }
        if let Some(ms) = record.latency_ms {
            let entry = latencies
                .entry(record.target.as_str())
                .or_insert((0.0, 0, f64::MIN, ""));
            entry.0 += ms;
            entry.1 += 1;
            if ms > entry.2 {
                entry.2 = ms;
                entry.3 = record.message.as_str();
            }
        }
        for tag in &record.tags {
            *summary.by_tag.entry(tag.clone()).or_insert(0) += 1;
        }
    }
    for (target, (total, n, _, slowest)) in latencies {
        if let Some(stats) = summary.by_target.get_mut(target) {
            stats.mean_latency_ms = Some(total / n as f64);
            stats.slowest = Some(slowest.to_string());
        }
    }
    Ok(summary)
}

fn run() -> Result<(), AppError> {
    let pattern = std::env::args().nth(1).unwrap_or_else(|| ".".to_string());
    let pattern = Regex::new(&pattern)?;
    let records = parse_records(io::stdin().lock())?;
    let summary = summarize(&records, &pattern)?;
    let stdout = io::stdout();
    let mut out = stdout.lock();
    serde_json::to_writer_pretty(&mut out, &summary).map_err(|source| AppError::Json {
        line: 0,
        source,
    })?;
    writeln!(out)?;
    Ok(())
}

fn main() {
    if let Err(e) = run() {
        eprintln!("error: {}", e);
        std::process::exit(1);
    }
}
