//! Compiler diagnostics through real rustc.
//!
//! Every `tests/diagnostics/*.rs` is a fixture: a library crate compiled
//! with
//!
//!   rustc --edition=2021 --crate-type=lib --emit=metadata --error-format=json
//!         --extern ferrow_instrument=<dylib> --extern ferrow=<rlib> -L <deps>
//!
//! whose diagnostics must be exactly the ones written in it as comments:
//!
//!   let x: u32 = "one";  //~ ERROR: mismatched types
//!   let x: u32 = "one";  //~ ERROR@18: mismatched types
//!   //~^ WARNING: unused variable: `y`
//!
//! `//~` expects a diagnostic whose primary span starts on the comment's
//! line; each `^` right after `//~` moves one line up. Then comes the level
//! (`ERROR`, `WARNING`, `NOTE` or `HELP`), an optional `@COLUMN` (1-based,
//! in characters, as rustc counts), a colon and the exact message, which
//! runs to the end of the line. Without a column any column matches.
//!
//! Only top-level diagnostics count (not their notes and help); those
//! without a span (the "aborting due to" summaries) are ignored. A span
//! inside a macro expansion is traced back to the fixture. Unexpected and
//! missing diagnostics both fail. A fixture without expectations must
//! compile cleanly, warnings included: make items `pub` or allow
//! `dead_code`.
//!
//! Each fixture is compiled twice: as usual, and with the bridge's
//! FERROW_INSTRUMENT_NO_REFS test hook, which makes the macro rebuild every
//! token from the wire instead of cloning the input trees; both must give
//! the same diagnostics.
//!
//! Run: `cargo test -p ferrow-instrument --test diagnostics`; a name filter
//! after `--` is not used (all fixtures run in one test, which lists every
//! mismatch of every fixture).

mod support;

use std::fmt;
use std::path::{Path, PathBuf};

use support::json::{self, Json};

#[derive(Debug, Clone, PartialEq)]
struct Diag {
    level: String,
    line: u64,
    column: Option<u64>,
    message: String,
}

impl fmt::Display for Diag {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        match self.column {
            Some(c) => write!(f, "{}:{} {}: {}", self.line, c, self.level, self.message),
            None => write!(f, "{} {}: {}", self.line, self.level, self.message),
        }
    }
}

/// Reads the `//~` expectations of a fixture.
fn expectations(source: &str, path: &Path) -> Vec<Diag> {
    let mut out = Vec::new();
    for (index, line) in source.lines().enumerate() {
        let at = match line.find("//~") {
            Some(at) => at,
            None => continue,
        };
        let where_ = format!("{}:{}", path.display(), index + 1);
        let rest = &line[at + 3..];
        let ups = rest.len() - rest.trim_start_matches('^').len();
        let rest = rest[ups..].trim_start();
        let (head, message) = match rest.find(':') {
            Some(colon) => (&rest[..colon], rest[colon + 1..].trim()),
            None => panic!("{}: expected `//~ LEVEL: message`", where_),
        };
        let (level, column) = match head.find('@') {
            Some(a) => {
                let column = head[a + 1..]
                    .trim()
                    .parse::<u64>()
                    .unwrap_or_else(|_| panic!("{}: bad column", where_));
                (&head[..a], Some(column))
            }
            None => (head, None),
        };
        let level = match level.trim() {
            "ERROR" => "error",
            "WARNING" => "warning",
            "NOTE" => "note",
            "HELP" => "help",
            other => panic!("{}: unknown level `{}`", where_, other),
        };
        let line = (index + 1)
            .checked_sub(ups)
            .filter(|&l| l >= 1)
            .unwrap_or_else(|| panic!("{}: `^` above line 1", where_));
        out.push(Diag {
            level: level.to_string(),
            line: line as u64,
            column,
            message: message.to_string(),
        });
    }
    out
}

/// The fixture's position of a span: the span itself when it is in the
/// fixture, else the first expansion site up the chain that is.
fn position_in(span: &Json, fixture: &str) -> Option<(u64, u64)> {
    let mut span = span;
    // Expansion chains are short; the bound guards against a cycle.
    for _ in 0..64 {
        if span.get("file_name").as_str() == Some(fixture) {
            return Some((
                span.get("line_start").as_u64()?,
                span.get("column_start").as_u64()?,
            ));
        }
        span = span.get("expansion").get("span");
        if *span == Json::Null {
            return None;
        }
    }
    None
}

/// Compiles a fixture and returns its diagnostics, in rustc's order.
fn compile(path: &Path, no_refs: bool) -> Vec<Diag> {
    let out_dir = support::scratch_dir(&format!(
        "diag-{}-{}",
        path.file_stem().unwrap().to_string_lossy(),
        no_refs
    ));
    let mut cmd = support::rustc(path, no_refs);
    cmd.args(["--crate-type=lib", "--emit=metadata", "--error-format=json"])
        .arg("--out-dir")
        .arg(&out_dir);
    let output = support::run(&mut cmd);
    let _ = std::fs::remove_dir_all(&out_dir);
    let fixture = path.to_string_lossy().into_owned();
    let mut diags = Vec::new();
    for line in String::from_utf8_lossy(&output.stderr).lines() {
        if !line.starts_with('{') {
            panic!(
                "{}: rustc printed a line that is not JSON: {}",
                fixture, line
            );
        }
        let d = json::parse(line)
            .unwrap_or_else(|e| panic!("{}: bad JSON from rustc ({}): {}", fixture, e, line));
        let spans = d.get("spans").as_array();
        if spans.is_empty() {
            continue;
        }
        let primary = spans
            .iter()
            .find(|s| s.get("is_primary").as_bool())
            .unwrap_or(&spans[0]);
        let (line, column) = position_in(primary, &fixture).unwrap_or((0, 0));
        diags.push(Diag {
            level: d.get("level").as_str().unwrap_or("?").to_string(),
            line,
            column: Some(column),
            message: d.get("message").as_str().unwrap_or("?").to_string(),
        });
    }
    diags
}

/// The mismatches between what rustc said and what the fixture expects.
fn compare(actual: &[Diag], expected: &[Diag]) -> Vec<String> {
    let mut unmatched: Vec<&Diag> = expected.iter().collect();
    let mut problems = Vec::new();
    for a in actual {
        let found = unmatched.iter().position(|e| {
            e.level == a.level
                && e.line == a.line
                && e.message == a.message
                && (e.column.is_none() || e.column == a.column)
        });
        match found {
            Some(i) => {
                unmatched.remove(i);
            }
            None => problems.push(format!("unexpected  {}", a)),
        }
    }
    for e in unmatched {
        problems.push(format!("missing     {}", e));
    }
    problems
}

fn fixtures() -> Vec<PathBuf> {
    let dir = support::manifest_dir().join("tests").join("diagnostics");
    let mut paths: Vec<PathBuf> = std::fs::read_dir(&dir)
        .unwrap_or_else(|e| panic!("{}: {}", dir.display(), e))
        .flatten()
        .map(|e| e.path())
        .filter(|p| p.extension().map_or(false, |x| x == "rs"))
        .collect();
    paths.sort();
    paths
}

#[test]
fn diagnostics_match_the_fixtures() {
    let paths = fixtures();
    assert!(!paths.is_empty(), "no fixtures");
    let mut report = String::new();
    for path in &paths {
        let source = std::fs::read_to_string(path).expect("read the fixture");
        let expected = expectations(&source, path);
        for &no_refs in &[false, true] {
            let actual = compile(path, no_refs);
            let problems = compare(&actual, &expected);
            if !problems.is_empty() {
                let mode = if no_refs {
                    " (every token rebuilt)"
                } else {
                    ""
                };
                report += &format!("\n{}{}:\n", path.display(), mode);
                for p in problems {
                    report += &format!("  {}\n", p);
                }
            }
        }
    }
    assert!(
        report.is_empty(),
        "diagnostics differ from the fixtures:{}",
        report
    );
}

#[test]
fn expectation_syntax() {
    let source = "a //~ ERROR: one: two\nb\nc //~^^ WARNING@7:  spaced \n";
    let got = expectations(source, Path::new("x.rs"));
    let want = vec![
        Diag {
            level: "error".into(),
            line: 1,
            column: None,
            message: "one: two".into(),
        },
        Diag {
            level: "warning".into(),
            line: 1,
            column: Some(7),
            message: "spaced".into(),
        },
    ];
    assert_eq!(got, want);
    let actual = vec![Diag {
        level: "warning".into(),
        line: 1,
        column: Some(8),
        message: "spaced".into(),
    }];
    assert_eq!(
        compare(&actual, &want[1..]),
        [
            "unexpected  1:8 warning: spaced",
            "missing     1:7 warning: spaced"
        ]
    );
}
