//! Odd input through every text output (JSON, pretty, the capture): a
//! `Debug` impl that records while it is being recorded, a `Display` impl
//! that panics half-way, field names that are keywords, raw or dotted, and
//! strings that JSON must escape.

mod support;

use std::fmt;
use std::sync::mpsc;
use std::sync::Arc;
use std::thread;
use std::time::Duration;

use ferrow::field::{self, Empty};
use ferrow::filter::Filter;
use ferrow::fmt::Pretty;
use ferrow::testing::Capture;
use ferrow::{collect, Level};
use support::json::{self, Json};
use support::Sink;

#[derive(Clone, Copy, Debug)]
enum Output {
    Json,
    Pretty,
    Capture,
}

const OUTPUTS: [Output; 3] = [Output::Json, Output::Pretty, Output::Capture];

/// Runs `f` on a thread of its own with `output` installed there, every
/// level enabled, and returns the output's lines. Fails instead of
/// hanging if `f` does not finish.
fn lines_of(output: Output, f: fn()) -> Vec<String> {
    let (done, wait) = mpsc::channel();
    thread::spawn(move || {
        let sink = Sink::default();
        let all = Filter::at(Some(Level::TRACE));
        let lines = match output {
            Output::Json => {
                let json = Arc::new(ferrow::json::Json::new(sink.clone()).with_filter(all));
                collect::with(json.clone(), f);
                json.finish();
                None
            }
            Output::Pretty => {
                let pretty = Arc::new(Pretty::new(sink.clone()).with_filter(all));
                collect::with(pretty.clone(), f);
                pretty.finish();
                None
            }
            Output::Capture => {
                let capture = Arc::new(Capture::new());
                collect::with(capture.clone(), f);
                Some(capture.take_lines())
            }
        };
        let lines = lines.unwrap_or_else(|| {
            let bytes = sink.bytes();
            let text = String::from_utf8(bytes).expect("UTF-8 output");
            text.lines().map(str::to_owned).collect()
        });
        let _ = done.send(lines);
    });
    wait.recv_timeout(Duration::from_secs(30))
        .unwrap_or_else(|_| panic!("{:?}: not done after 30 s (a deadlock?)", output))
}

/// Parses every line of a JSON output, strictly: no raw control
/// characters either.
fn parse_all(lines: &[String]) -> Vec<Json> {
    lines
        .iter()
        .map(|line| {
            assert!(
                !line.bytes().any(|b| b < 0x20),
                "raw control character: {:?}",
                line
            );
            json::parse(line).unwrap_or_else(|e| panic!("{}: {}", e, line))
        })
        .collect()
}

/// Records a span and an event of its own each time it is formatted.
struct Noisy;

impl fmt::Debug for Noisy {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        let span = ferrow::info_span!("from_debug", depth = 1);
        span.in_scope(|| ferrow::warn!(nested = true, "inside Debug"));
        f.write_str("Noisy")
    }
}

#[test]
fn a_debug_impl_that_records_does_not_deadlock() {
    fn record_noisily() {
        let outer = ferrow::info_span!("outer", noisy = ?Noisy, later = Empty);
        let _entered = outer.enter();
        ferrow::info!(noisy = ?Noisy, "event");
        outer.record("later", field::debug(Noisy));
    }
    for output in OUTPUTS {
        let lines = lines_of(output, record_noisily);
        let nested = lines.iter().filter(|l| l.contains("inside Debug")).count();
        let noisy = lines.iter().filter(|l| l.contains("Noisy")).count();
        // Noisy was formatted three times, for the span, the event and
        // the record: three nested events, and the three lines that show
        // it (pretty shows a record under the span's name).
        assert_eq!((nested, noisy), (3, 3), "{:?}: {:#?}", output, lines);
        if let Output::Json = output {
            let parsed = parse_all(&lines);
            let kinds: Vec<&str> = parsed
                .iter()
                .map(|l| l.get("type").as_str().unwrap())
                .collect();
            // Each nested span is made, entered, left and closed around
            // its event, before the line that formatted it.
            let nested = ["new", "enter", "event", "exit", "close"];
            let want: Vec<&str> = [&nested[..], &["new", "enter"], &nested, &["event"], &nested]
                .concat()
                .into_iter()
                .chain(["record", "exit", "close"])
                .collect();
            assert_eq!(kinds, want, "{:#?}", lines);
        }
    }
}

#[test]
fn keyword_raw_and_dotted_field_names() {
    fn record_names() {
        ferrow::info!(r#type = 1, self = 2, return = 3, a.b.c = 4, a.r#type.c = 5);
        // The plain-field arm `#[instrument]` writes, and the general one.
        let span = ferrow::span!(target: "t", Level::INFO, "s", r#type = 1, self = 2, r#fn = 3);
        span.record("type", 9);
        let dotted = ferrow::info_span!("d", a.b.c = 1, r#loop.r#type = Empty, self = 3);
        dotted.record("loop.type", 2);
    }
    let want: [&[(&str, i64)]; 5] = [
        &[
            ("type", 1),
            ("self", 2),
            ("return", 3),
            ("a.b.c", 4),
            ("a.type.c", 5),
        ],
        &[("type", 1), ("self", 2), ("fn", 3)],
        &[("type", 9)],
        &[("a.b.c", 1), ("self", 3)],
        &[("loop.type", 2)],
    ];
    for output in OUTPUTS {
        let lines = lines_of(output, record_names);
        // The lines that carry fields, in order.
        let fielded: Vec<&String> = lines
            .iter()
            .filter(|l| l.contains('=') || l.contains("\"fields\""))
            .collect();
        assert_eq!(fielded.len(), want.len(), "{:?}: {:#?}", output, lines);
        for (line, want) in fielded.into_iter().zip(want) {
            match output {
                Output::Json => {
                    let fields = parse_all(std::slice::from_ref(line))[0]
                        .get("fields")
                        .clone();
                    let mut names: Vec<(String, i64)> = match &fields {
                        Json::Object(map) => map
                            .iter()
                            .map(|(k, v)| (k.clone(), v.as_u64().unwrap() as i64))
                            .collect(),
                        other => panic!("fields are {:?}", other),
                    };
                    let mut want: Vec<(String, i64)> =
                        want.iter().map(|&(k, v)| (k.to_owned(), v)).collect();
                    names.sort();
                    want.sort();
                    assert_eq!(names, want, "{}", line);
                }
                Output::Pretty | Output::Capture => {
                    let shown: String = want.iter().map(|(k, v)| format!(" {}={}", k, v)).collect();
                    assert!(
                        line.contains(&shown),
                        "{:?}: {:?} lacks {:?}",
                        output,
                        line,
                        shown
                    );
                }
            }
        }
    }
}

/// Strings JSON must escape, and some it must leave alone.
const STRINGS: &[&str] = &[
    "",
    "plain",
    "quote \" inside",
    "back\\slash and \\\"",
    "new\nline",
    "cr\r and tab\t",
    "nul \u{0} bell \u{7} backspace \u{8} form feed \u{c}",
    "escape \u{1b}[31m unit separator \u{1f} delete \u{7f}",
    "é ✓ 😀 \u{2028}\u{2029}",
    "}{\"],[\\u0041",
];

#[test]
fn json_strings_are_escaped_and_read_back() {
    fn record_strings() {
        for (i, &s) in STRINGS.iter().enumerate() {
            let span = ferrow::info_span!(target: "odd\"target\\", "odd \"name\"\n", i, plain = s);
            let _entered = span.enter();
            ferrow::info!(i, plain = s, shown = %s, debugged = ?s, "{}", s);
        }
    }
    let lines = lines_of(Output::Json, record_strings);
    // new, enter, event, exit, close: a newline in a value splits no line.
    assert_eq!(lines.len(), 5 * STRINGS.len(), "{:#?}", lines);
    let parsed = parse_all(&lines);
    for (i, &s) in STRINGS.iter().enumerate() {
        let new = &parsed[5 * i];
        let event = &parsed[5 * i + 2];
        let case = format!("{:?}", s);
        assert_eq!(new.get("name").as_str(), Some("odd \"name\"\n"), "{}", case);
        assert_eq!(
            new.get("target").as_str(),
            Some("odd\"target\\"),
            "{}",
            case
        );
        assert_eq!(new.get("fields").get("plain").as_str(), Some(s), "{}", case);
        let fields = event.get("fields");
        assert_eq!(fields.get("i").as_u64(), Some(i as u64), "{}", case);
        for (name, want) in [
            ("plain", s.to_owned()),
            ("shown", s.to_owned()),
            ("debugged", format!("{:?}", s)),
            ("message", s.to_owned()),
        ] {
            assert_eq!(
                fields.get(name).as_str(),
                Some(want.as_str()),
                "{} {}",
                name,
                case
            );
        }
    }
}

/// Writes a little, then panics.
struct Panics;

impl fmt::Display for Panics {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.write_str("partial")?;
        panic!("a Display that fails");
    }
}

#[test]
fn a_value_that_panics_while_recorded_leaves_the_output_working() {
    fn panic_then_record() {
        let quietly = |f: &dyn Fn()| {
            let failed = std::panic::catch_unwind(std::panic::AssertUnwindSafe(f)).is_err();
            assert!(failed, "the value's panic reaches the caller");
        };
        // Named with letters that are not hex digits, so that no trace or
        // span id can contain the name.
        quietly(&|| ferrow::warn!(broken = %Panics));
        quietly(&|| drop(ferrow::info_span!("broken", broken = %Panics)));
        let span = ferrow::info_span!("good", later = Empty);
        let _entered = span.enter();
        quietly(&|| {
            span.record("later", field::display(Panics));
        });
        ferrow::info!(n = 1, "still working");
    }
    for output in OUTPUTS {
        let lines = lines_of(output, panic_then_record);
        assert!(
            !lines
                .iter()
                .any(|l| l.contains("partial") || l.contains("broken")),
            "{:?}: {:#?}",
            output,
            lines
        );
        let after = lines.iter().filter(|l| l.contains("still working")).count();
        assert_eq!(after, 1, "{:?}: {:#?}", output, lines);
        if let Output::Json = output {
            let kinds: Vec<Json> = parse_all(&lines)
                .iter()
                .map(|l| l.get("type").clone())
                .collect();
            let want: Vec<Json> = ["new", "enter", "event", "exit", "close"]
                .iter()
                .map(|k| Json::String(k.to_string()))
                .collect();
            assert_eq!(kinds, want, "{:#?}", lines);
        }
    }
}
