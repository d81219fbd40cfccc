//! `log` records in: `Builder::try_install` makes ferrow's logger the
//! facade's when the program has none. A record becomes an event of its
//! level and target inside the current span, with the fields `message`,
//! `module_path`, `file` and `line`, for the collectors of the thread that
//! logged it; and `log::max_level` follows the most verbose level any
//! installed collector may want.
//!
//! The facade's logger and the process-wide outputs are installed once per
//! process: this file holds one test.
#![cfg(feature = "log")]

mod support;

#[path = "support/journal.rs"]
mod journal;
#[path = "support/other_thread.rs"]
mod other_thread;

use std::sync::Arc;

use ferrow::testing::{Capture, MemoryWriter};
use ferrow::{collect, Builder, Format, Level};
use journal::Journal;
use log::LevelFilter;
use other_thread::OtherThread;
use support::json;

#[test]
fn records_become_events_and_the_facade_level_follows_the_collectors() {
    let out = MemoryWriter::new();
    let guard = Builder::new()
        .format(Format::Json)
        .writer(out.clone())
        .filter("warn")
        .try_install()
        .unwrap();
    assert_eq!(log::max_level(), LevelFilter::Warn);

    // Into the process-wide output, as its filter says.
    let job = ferrow::warn_span!("job");
    let warned_at = job.in_scope(|| {
        log::warn!(target: "dep", "w {}", 2);
        let at = line!() - 1;
        log::info!(target: "dep", "more verbose than the filter");
        at
    });

    // A collector of another thread's own, at TRACE, raises the facade's
    // level while it is installed; this thread still reports to the
    // process-wide output.
    {
        let _other = OtherThread::holding(Arc::new(Capture::new()));
        assert_eq!(log::max_level(), LevelFilter::Trace);
        log::info!(target: "dep", "still more verbose than the filter");
    }
    assert_eq!(log::max_level(), LevelFilter::Warn);

    // This thread's own collector takes the records while it is installed.
    let journal = Arc::new(Journal::new());
    let (request, logged_at) = collect::with(journal.clone(), || {
        assert_eq!(log::max_level(), LevelFilter::Trace);
        let request = ferrow::info_span!("request");
        let at = request.in_scope(|| {
            log::info!(target: "dep", "x {}", 1);
            line!() - 1
        });
        (request.trace_context().unwrap(), at)
    });
    assert_eq!(log::max_level(), LevelFilter::Warn);
    let event = journal.event("x 1");
    assert_eq!((event.level, event.target), (Level::INFO, "dep"));
    assert_eq!(event.parent, Some(journal.span("request").id));
    assert_eq!(event.context, Some(request));
    let line = logged_at.to_string();
    assert_eq!(
        event.fields,
        [
            ("message", "x 1"),
            ("module_path", module_path!()),
            ("file", file!()),
            ("line", line.as_str()),
        ]
        .map(|(name, value)| (name.to_owned(), value.to_owned()))
    );
    assert_eq!(journal.events().len(), 1);

    drop(guard);
    let lines: Vec<json::Json> = out
        .lines()
        .iter()
        .map(|line| json::parse(line).unwrap())
        .collect();
    let job_id = lines
        .iter()
        .find(|l| l.get("type").str() == "new")
        .expect("the job span")
        .get("id");
    let events: Vec<&json::Json> = lines
        .iter()
        .filter(|l| l.get("type").str() == "event")
        .collect();
    assert_eq!(events.len(), 1, "{:?}", events);
    let warned = events[0];
    assert_eq!(warned.get("level").str(), "WARN");
    assert_eq!(warned.get("target").str(), "dep");
    assert_eq!(warned.get("parent"), job_id);
    let fields = warned.get("fields");
    assert_eq!(fields.get("message").str(), "w 2");
    assert_eq!(fields.get("module_path").str(), module_path!());
    assert_eq!(fields.get("file").str(), file!());
    assert_eq!(fields.get("line").int(), u64::from(warned_at));
}
