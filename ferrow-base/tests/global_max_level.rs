//! A process-wide collector gets nothing more verbose than its
//! `max_level`, whatever its `enabled` says, on every path: while no thread
//! has collectors of its own, and while another thread holds one that wants
//! every level (then each thread looks for its own first, and those
//! without take the process-wide one).
//!
//! It is installed once for the process, so this file holds one test.

#[path = "support/other_thread.rs"]
mod other_thread;

use std::sync::atomic::{AtomicU64, Ordering};
use std::sync::{Arc, Mutex};
use std::thread;

use ferrow::collect::{self, Event, Metadata, NewSpan};
use ferrow::testing::Capture;
use ferrow::{Collector, Id, Level};
use other_thread::OtherThread;

const LEVELS: [Level; 5] = [
    Level::TRACE,
    Level::DEBUG,
    Level::INFO,
    Level::WARN,
    Level::ERROR,
];

/// Says yes to every call site, but that WARN is the most verbose level
/// it may want.
struct EagerUpToWarn {
    next_id: AtomicU64,
    events: Mutex<Vec<Level>>,
}

impl Collector for EagerUpToWarn {
    fn enabled(&self, _: &Metadata<'_>) -> bool {
        true
    }
    fn max_level(&self) -> Option<Level> {
        Some(Level::WARN)
    }
    fn new_span(&self, _: &NewSpan<'_>) -> Id {
        Id::from_u64(self.next_id.fetch_add(1, Ordering::Relaxed))
    }
    fn event(&self, event: &Event<'_>) {
        self.events.lock().unwrap().push(event.level());
    }
}

static EAGER: EagerUpToWarn = EagerUpToWarn {
    next_id: AtomicU64::new(1),
    events: Mutex::new(Vec::new()),
};

/// An event and a span at each level: whether the span was made, and what
/// `level_enabled!` says.
fn at_each_level() -> Vec<(Level, bool, bool)> {
    LEVELS
        .iter()
        .map(|&level| {
            ferrow::event!(level, "at {}", level);
            let span = ferrow::span!(level, "at a level");
            (level, !span.is_disabled(), ferrow::level_enabled!(level))
        })
        .collect()
}

#[test]
fn a_process_wide_collector_gets_nothing_past_its_max_level() {
    collect::set_global_static(&EAGER).unwrap();
    let within = |level: Level| level == Level::WARN || level == Level::ERROR;
    let expected: Vec<_> = LEVELS
        .iter()
        .map(|&level| (level, within(level), within(level)))
        .collect();
    for beside_another in [false, true] {
        let _other = if beside_another {
            Some(OtherThread::holding(Arc::new(Capture::new())))
        } else {
            None
        };
        let case = if beside_another {
            "beside another thread's collector"
        } else {
            "alone"
        };
        let here = at_each_level();
        let there = thread::spawn(at_each_level).join().unwrap();
        assert_eq!(
            here, expected,
            "{}: (level, span made, level_enabled!)",
            case
        );
        assert_eq!(there, expected, "{}, on a new thread", case);
        let events = std::mem::take(&mut *EAGER.events.lock().unwrap());
        assert_eq!(
            events,
            [Level::WARN, Level::ERROR, Level::WARN, Level::ERROR],
            "{}",
            case
        );
    }
}
