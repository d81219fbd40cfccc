//! The bridge to the `log` facade (feature `log`): spans and events that no
//! ferrow collector wants become `log` records with their level and
//! target, the text being an event's message or a span's name followed by
//! the fields as `name=value`; `if_log_enabled!` follows the facade's level.
//!
//! The facade has one logger and one level for the whole process, so the
//! tests take turns (see [`logging_at`]).
#![cfg(feature = "log")]

use std::cell::Cell;
use std::sync::{mpsc, Arc, Mutex, MutexGuard};
use std::thread;

use ferrow::field::Empty;
use ferrow::testing::{block_on, capture, capture_at, Capture};
use ferrow::{collect, Level};
use ferrow_instrument::instrument;
use log::LevelFilter;
use support::log_records::{seen, take, RECORDER};

mod support;

/// Installs the recorder (the first time), sets the facade's level to
/// `max` and forgets earlier records. Holds the other tests off until the
/// returned guard drops.
fn logging_at(max: LevelFilter) -> MutexGuard<'static, ()> {
    static TURN: Mutex<()> = Mutex::new(());
    let turn = TURN.lock().unwrap_or_else(|e| e.into_inner());
    let _ = log::set_logger(&RECORDER);
    log::set_max_level(max);
    take();
    turn
}

/// This file's module path, the default target.
const HERE: &str = module_path!();

#[test]
fn spans_and_events_nobody_wants_become_records() {
    let _turn = logging_at(LevelFilter::Trace);
    let span = ferrow::span!(target: "app::db", Level::DEBUG, "load", id = 42, db = ?"primary", later = Empty);
    {
        // A bridged span is a disabled one: entering and recording it
        // log nothing more.
        assert!(span.is_disabled());
        let _entered = span.enter();
        span.record("later", 1);
        ferrow::event!(target: "app::db", Level::INFO, rows = 3, "loaded {} rows", 3);
    }
    drop(span);
    ferrow::trace!(x = 1.5, flag = true);
    ferrow::warn!(target: "other", "only a message");
    ferrow::error!(error = %"disk full");
    drop(ferrow::info_span!("bare"));
    ferrow::info!(s = ?"quoted", r#type = 'k', a.b = 2, "text {}", "first");
    assert_eq!(
        take(),
        [
            seen(log::Level::Debug, "app::db", r#"load id=42 db="primary""#),
            seen(log::Level::Info, "app::db", "loaded 3 rows rows=3"),
            seen(log::Level::Trace, HERE, "x=1.5 flag=true"),
            seen(log::Level::Warn, "other", "only a message"),
            seen(log::Level::Error, HERE, "error=disk full"),
            seen(log::Level::Info, HERE, "bare"),
            seen(
                log::Level::Info,
                HERE,
                r#"text first s="quoted" type=k a.b=2"#
            ),
        ]
    );
}

/// A span has no message: its field `message` is a field like the others.
#[test]
fn a_span_field_named_message_is_logged_as_a_field() {
    let _turn = logging_at(LevelFilter::Trace);
    drop(ferrow::info_span!("s", message = "hello", n = 1));
    assert_eq!(
        take(),
        [seen(log::Level::Info, HERE, "s message=hello n=1")]
    );
}

#[test]
fn the_facade_level_decides_what_is_logged_and_evaluated() {
    let levels = [
        (Level::TRACE, log::Level::Trace),
        (Level::DEBUG, log::Level::Debug),
        (Level::INFO, log::Level::Info),
        (Level::WARN, log::Level::Warn),
        (Level::ERROR, log::Level::Error),
    ];
    let maxima = [
        LevelFilter::Off,
        LevelFilter::Error,
        LevelFilter::Warn,
        LevelFilter::Info,
        LevelFilter::Debug,
        LevelFilter::Trace,
    ];
    for max in maxima {
        let _turn = logging_at(max);
        assert_eq!(
            ferrow::if_log_enabled!({ true } else { false }),
            max == LevelFilter::Trace,
            "without a level (TRACE) under {}",
            max
        );
        for (level, as_log) in levels {
            let case = format!("{} under {}", level, max);
            let admitted = as_log <= max;
            let evaluated = Cell::new(0);
            let count = || {
                evaluated.set(evaluated.get() + 1);
                7
            };
            drop(ferrow::span!(level, "s", n = count()));
            ferrow::event!(level, n = count());
            let want = if admitted {
                vec![seen(as_log, HERE, "s n=7"), seen(as_log, HERE, "n=7")]
            } else {
                Vec::new()
            };
            assert_eq!(take(), want, "{}", case);
            assert_eq!(evaluated.get(), want.len(), "fields evaluated, {}", case);
            assert_eq!(
                ferrow::if_log_enabled!(level, { true } else { false }),
                admitted,
                "{}",
                case
            );
            // Whether a ferrow collector wants the level is another
            // question: none is installed.
            assert!(!ferrow::level_enabled!(level), "{}", case);
        }
    }
}

/// A span with an event at DEBUG and one at INFO inside it.
fn work(n: u32) {
    let span = ferrow::info_span!("work", n);
    let _entered = span.enter();
    ferrow::debug!(n, "detail");
    ferrow::info!(n, "progress");
}

#[test]
fn what_a_ferrow_collector_wants_goes_to_it_instead() {
    let _turn = logging_at(LevelFilter::Trace);
    let all_logged = |n: u32| {
        vec![
            seen(log::Level::Info, HERE, &format!("work n={}", n)),
            seen(log::Level::Debug, HERE, &format!("detail n={}", n)),
            seen(log::Level::Info, HERE, &format!("progress n={}", n)),
        ]
    };

    work(1);
    assert_eq!(take(), all_logged(1), "before any collector");

    // The capture takes INFO; what it filters out still goes to `log`.
    let lines = capture_at(Level::INFO, || work(2));
    assert_eq!(
        lines,
        [
            "new 1 INFO work target=log_bridge parent=root n=2",
            "enter 1",
            "event INFO target=log_bridge parent=1 n=2 message=progress",
            "exit 1",
            "close 1",
        ]
    );
    assert_eq!(take(), [seen(log::Level::Debug, HERE, "detail n=2")]);

    // Everything again once the collector is gone: the same call sites,
    // asked again.
    work(3);
    assert_eq!(take(), all_logged(3), "after the collector");

    // Another thread's collector takes nothing from this one.
    let (installed, wait_installed) = mpsc::channel();
    let (done, wait_done) = mpsc::channel::<()>();
    let other = thread::spawn(move || {
        let capture = Arc::new(Capture::new());
        let _guard = collect::set_scoped(capture.clone());
        installed.send(()).unwrap();
        wait_done.recv().unwrap();
        capture.lines()
    });
    wait_installed.recv().unwrap();
    work(4);
    done.send(()).unwrap();
    assert_eq!(other.join().unwrap(), Vec::<String>::new());
    assert_eq!(take(), all_logged(4), "beside another thread's collector");
}

#[instrument(ret)]
fn add(a: u64, b: u64) -> u64 {
    ferrow::debug!("adding");
    a + b
}

#[instrument(err, level = "debug", target = "calc", fields(extra = 1, later))]
fn parse(s: &str) -> Result<u8, std::num::ParseIntError> {
    s.parse()
}

#[instrument(ret)]
async fn fetch(id: u64) -> u64 {
    ferrow::info!("fetching");
    id * 10
}

#[test]
fn instrumented_functions_log_without_a_collector() {
    let _turn = logging_at(LevelFilter::Trace);
    assert_eq!(add(2, 3), 5);
    assert_eq!(
        take(),
        [
            seen(log::Level::Info, HERE, "add a=2 b=3"),
            seen(log::Level::Debug, HERE, "adding"),
            seen(log::Level::Info, HERE, "return=5"),
        ]
    );
    assert!(parse("x").is_err());
    assert_eq!(parse("7"), Ok(7));
    assert_eq!(
        take(),
        [
            seen(log::Level::Debug, "calc", "parse s=x extra=1"),
            seen(
                log::Level::Error,
                "calc",
                "error=invalid digit found in string"
            ),
            seen(log::Level::Debug, "calc", "parse s=7 extra=1"),
        ]
    );
    assert_eq!(block_on(fetch(4)), 40);
    assert_eq!(
        take(),
        [
            seen(log::Level::Info, HERE, "fetch id=4"),
            seen(log::Level::Info, HERE, "fetching"),
            seen(log::Level::Info, HERE, "return=40"),
        ]
    );

    // At WARN only the error is logged.
    log::set_max_level(LevelFilter::Warn);
    assert_eq!(add(1, 1), 2);
    assert!(parse("y").is_err());
    assert_eq!(block_on(fetch(1)), 10);
    assert_eq!(
        take(),
        [seen(
            log::Level::Error,
            "calc",
            "error=invalid digit found in string"
        )]
    );

    // With a collector that wants them, nothing reaches `log`.
    log::set_max_level(LevelFilter::Trace);
    let lines = capture(|| (add(1, 2), parse("z").is_err(), block_on(fetch(2))));
    assert_eq!(lines.len(), 6 + 5 + 6, "{:#?}", lines);
    assert_eq!(take(), []);
}
