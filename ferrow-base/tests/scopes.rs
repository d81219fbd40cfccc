//! A thread's own collectors: scope guards that each remove exactly their
//! own collector, in whatever order they are dropped; a collector whose
//! `Drop` records; `max_level` on the per-thread path; and collectors whose
//! `max_level` or `enabled` panics.
//!
//! In these tests another thread holds a collector of its own: while one
//! does, every thread looks at its own collectors first, which is the path
//! under test (with none anywhere, a thread's stale state is never read).

#[path = "support/other_thread.rs"]
mod other_thread;

use std::panic::{self, AssertUnwindSafe};
use std::sync::atomic::{AtomicBool, AtomicU64, AtomicUsize, Ordering};
use std::sync::{Arc, Mutex};
use std::thread;

use ferrow::collect::{self, Event, Metadata, NewSpan, ScopeGuard};
use ferrow::testing::{capture, Capture};
use ferrow::{Collector, Id, Level};
use other_thread::OtherThread;

const LEVELS: [Level; 5] = [
    Level::TRACE,
    Level::DEBUG,
    Level::INFO,
    Level::WARN,
    Level::ERROR,
];

/// Another thread with a capture of every level installed.
fn elsewhere() -> OtherThread {
    OtherThread::holding(Arc::new(Capture::new()))
}

fn captures(n: usize) -> Vec<Arc<Capture>> {
    (0..n).map(|_| Arc::new(Capture::new())).collect()
}

/// The places of the captures that were given anything since last asked.
fn given_anything(captures: &[Arc<Capture>]) -> Vec<usize> {
    (0..captures.len())
        .filter(|&k| !captures[k].take_lines().is_empty())
        .collect()
}

fn next_id() -> Id {
    static NEXT: AtomicU64 = AtomicU64::new(1);
    Id::from_u64(NEXT.fetch_add(1, Ordering::Relaxed))
}

#[test]
fn guards_dropped_out_of_order_leave_nothing_installed() {
    let _other = elsewhere();
    let (first, second) = (Arc::new(Capture::new()), Arc::new(Capture::new()));
    let a = collect::set_scoped(first.clone());
    let b = collect::set_scoped(second.clone());
    drop(a);
    ferrow::info!("between");
    drop(b);
    ferrow::info!("after");
    assert!(ferrow::info_span!("after").is_disabled());
    assert!(!ferrow::level_enabled!(Level::ERROR));
    assert_eq!(first.lines(), Vec::<String>::new());
    assert_eq!(
        second.lines(),
        ["event INFO target=scopes parent=root message=between"]
    );
}

#[test]
fn each_guard_removes_its_own_collector_in_any_order() {
    let _other = elsewhere();
    let orders = [
        [0, 1, 2],
        [0, 2, 1],
        [1, 0, 2],
        [1, 2, 0],
        [2, 0, 1],
        [2, 1, 0],
    ];
    for order in orders {
        let captures = captures(3);
        let mut guards: Vec<Option<ScopeGuard>> = captures
            .iter()
            .map(|c| Some(collect::set_scoped(c.clone())))
            .collect();
        let mut installed = vec![0, 1, 2];
        let (mut given, mut expected) = (Vec::new(), Vec::new());
        for k in order {
            drop(guards[k].take());
            installed.retain(|&i| i != k);
            ferrow::info!(dropped = k);
            given.push(given_anything(&captures));
            // The innermost collector still installed, or nobody.
            expected.push(installed.last().copied().into_iter().collect::<Vec<_>>());
        }
        assert_eq!(given, expected, "guards dropped in the order {:?}", order);
        assert!(!ferrow::level_enabled!(Level::ERROR), "{:?}", order);
    }
}

/// Records a warning as it is dropped, wherever that happens.
struct SaysGoodbye;

impl Drop for SaysGoodbye {
    fn drop(&mut self) {
        ferrow::warn!("goodbye");
    }
}

impl Collector for SaysGoodbye {
    fn enabled(&self, _: &Metadata<'_>) -> bool {
        true
    }
    fn new_span(&self, _: &NewSpan<'_>) -> Id {
        next_id()
    }
    fn event(&self, _: &Event<'_>) {}
}

#[test]
fn a_collector_that_records_as_it_drops_reaches_the_current_one() {
    let _other = elsewhere();
    // Where the collector that says goodbye is among three guards dropped
    // first to last, and who hears it: the innermost collector still
    // installed when the last handle to it goes, if any.
    let cases = [(0, Some(2)), (1, Some(2)), (2, None)];
    for (at, hears) in cases {
        let captures = captures(3);
        let guards: Vec<ScopeGuard> = (0..3)
            .map(|k| {
                if k == at {
                    collect::set_scoped(Arc::new(SaysGoodbye))
                } else {
                    collect::set_scoped(captures[k].clone())
                }
            })
            .collect();
        let dropped = panic::catch_unwind(AssertUnwindSafe(move || {
            for guard in guards {
                drop(guard);
            }
        }));
        assert!(dropped.is_ok(), "goodbye from place {}: a panic", at);
        let heard: Vec<usize> = (0..3)
            .filter(|&k| {
                captures[k].take_lines() == ["event WARN target=scopes parent=root message=goodbye"]
            })
            .collect();
        assert_eq!(
            heard,
            hears.into_iter().collect::<Vec<_>>(),
            "goodbye from place {}",
            at
        );
        assert!(!ferrow::level_enabled!(Level::ERROR), "place {}", at);
    }
}

/// Says yes to every call site, but that WARN is the most verbose level
/// it may want.
#[derive(Default)]
struct EagerUpToWarn {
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
        next_id()
    }
    fn event(&self, event: &Event<'_>) {
        self.events.lock().unwrap().push(event.level());
    }
}

#[test]
fn a_thread_collector_gets_nothing_more_verbose_than_its_max_level() {
    // The other thread wants every level: only this thread's own
    // collector's `max_level` keeps INFO out here.
    let _other = elsewhere();
    let eager = Arc::new(EagerUpToWarn::default());
    let answers = collect::with(eager.clone(), || {
        LEVELS
            .iter()
            .map(|&level| {
                ferrow::event!(level, "at {}", level);
                let span = ferrow::span!(level, "at a level");
                (level, !span.is_disabled(), ferrow::level_enabled!(level))
            })
            .collect::<Vec<_>>()
    });
    let within = |level: Level| level == Level::WARN || level == Level::ERROR;
    let expected: Vec<_> = LEVELS
        .iter()
        .map(|&level| (level, within(level), within(level)))
        .collect();
    assert_eq!(answers, expected, "(level, span made, level_enabled!)");
    assert_eq!(*eager.events.lock().unwrap(), [Level::WARN, Level::ERROR]);
}

#[derive(Clone, Copy, Debug, PartialEq, Eq)]
enum Question {
    MaxLevel,
    Enabled,
}

/// Panics the first time it is asked its question, then wants
/// everything.
struct PanicsWhenFirstAsked {
    question: Question,
    armed: AtomicBool,
    events: AtomicUsize,
}

impl PanicsWhenFirstAsked {
    fn new(question: Question) -> PanicsWhenFirstAsked {
        PanicsWhenFirstAsked {
            question,
            armed: AtomicBool::new(true),
            events: AtomicUsize::new(0),
        }
    }

    fn asked(&self, question: Question) {
        if question == self.question && self.armed.swap(false, Ordering::Relaxed) {
            panic!("{:?} panics", question);
        }
    }
}

impl Collector for PanicsWhenFirstAsked {
    fn enabled(&self, _: &Metadata<'_>) -> bool {
        self.asked(Question::Enabled);
        true
    }
    fn max_level(&self) -> Option<Level> {
        self.asked(Question::MaxLevel);
        Some(Level::TRACE)
    }
    fn new_span(&self, _: &NewSpan<'_>) -> Id {
        next_id()
    }
    fn event(&self, _: &Event<'_>) {
        self.events.fetch_add(1, Ordering::Relaxed);
    }
}

#[test]
fn a_collector_that_panics_when_asked_is_not_left_installed() {
    // A call site that has been reached, which installing may ask about.
    assert_eq!(capture(|| ferrow::info!("reached")).len(), 1);
    let _other = elsewhere();
    for question in [Question::MaxLevel, Question::Enabled] {
        let touchy = Arc::new(PanicsWhenFirstAsked::new(question));
        let outcome = panic::catch_unwind(AssertUnwindSafe(|| {
            collect::with(touchy.clone(), || ferrow::info!("inside"))
        }));
        let payload = outcome.expect_err("the panic reaches the caller");
        assert_eq!(
            payload.downcast_ref::<String>().map(String::as_str),
            Some(format!("{:?} panics", question).as_str())
        );
        // Nothing of it is left on this thread, now that it would answer.
        ferrow::info!("after");
        assert!(ferrow::info_span!("after").is_disabled(), "{:?}", question);
        assert!(!ferrow::level_enabled!(Level::ERROR), "{:?}", question);
        assert_eq!(touchy.events.load(Ordering::Relaxed), 0, "{:?}", question);
        // Installing works again, here and on another thread.
        assert_eq!(
            capture(|| ferrow::info!("here")),
            ["event INFO target=scopes parent=root message=here"],
            "{:?}",
            question
        );
        let there = thread::spawn(|| capture(|| ferrow::info!("there")))
            .join()
            .unwrap();
        assert_eq!(
            there,
            ["event INFO target=scopes parent=root message=there"],
            "{:?}",
            question
        );
    }
}
