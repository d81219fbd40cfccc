//! Collectors that panic while they are told about a span: in `new_span`,
//! `enter`, `exit` or `close`. The panic reaches the caller, and ferrow is
//! left as if the call had returned: the span is off the thread's stack,
//! closed once, and the spans that follow nest as usual.

use std::panic::{self, AssertUnwindSafe};
use std::sync::atomic::{AtomicBool, AtomicU64, Ordering};
use std::sync::{Arc, Mutex};

use ferrow::collect::{self, Event, Metadata, NewSpan, Outputs};
use ferrow::{Collector, Id, Span};

#[derive(Clone, Copy, Debug, PartialEq, Eq)]
enum Call {
    NewSpan,
    Enter,
    Exit,
    Close,
}

/// Wants everything and writes down what it is told; panics the first
/// time it is given `panics_in` (after writing it down).
struct Fragile {
    panics_in: Option<Call>,
    armed: AtomicBool,
    next_id: AtomicU64,
    told: Mutex<Vec<String>>,
}

impl Fragile {
    fn panicking_in(call: Call) -> Fragile {
        Fragile {
            panics_in: Some(call),
            ..Fragile::steady()
        }
    }

    fn steady() -> Fragile {
        Fragile {
            panics_in: None,
            armed: AtomicBool::new(true),
            next_id: AtomicU64::new(1),
            told: Mutex::new(Vec::new()),
        }
    }

    fn note(&self, call: Call, line: String) {
        self.told.lock().unwrap().push(line);
        if self.panics_in == Some(call) && self.armed.swap(false, Ordering::Relaxed) {
            panic!("{:?} panics", call);
        }
    }

    fn told(&self) -> Vec<String> {
        self.told.lock().unwrap().clone()
    }
}

fn parent(parent: Option<Id>) -> String {
    parent.map_or_else(|| "root".to_owned(), |id| id.to_string())
}

impl Collector for Fragile {
    fn enabled(&self, _: &Metadata<'_>) -> bool {
        true
    }
    fn new_span(&self, span: &NewSpan<'_>) -> Id {
        let id = self.next_id.fetch_add(1, Ordering::Relaxed);
        let line = format!(
            "new {} {} parent={}",
            id,
            span.name(),
            parent(span.parent())
        );
        self.note(Call::NewSpan, line);
        Id::from_u64(id)
    }
    fn event(&self, event: &Event<'_>) {
        self.told
            .lock()
            .unwrap()
            .push(format!("event parent={}", parent(event.parent())));
    }
    fn enter(&self, span: Id) {
        self.note(Call::Enter, format!("enter {}", span));
    }
    fn exit(&self, span: Id) {
        self.note(Call::Exit, format!("exit {}", span));
    }
    fn close(&self, span: Id) {
        self.note(Call::Close, format!("close {}", span));
    }
}

/// What a collector that does not panic is told, whichever call of the
/// first span panicked: that span entered, exited and closed once, and the
/// next one a root with an event inside.
const BALANCED: [&str; 9] = [
    "new 1 fragile parent=root",
    "enter 1",
    "exit 1",
    "close 1",
    "new 2 later parent=root",
    "enter 2",
    "event parent=2",
    "exit 2",
    "close 2",
];

/// Enters and drops a span named `fragile` where a collector panics in
/// one of these calls, then makes the next span; returns which of the two
/// steps panicked (entering and leaving, closing).
fn enter_then_drop_then_go_on() -> (bool, bool) {
    let span = ferrow::info_span!("fragile");
    let entering = panic::catch_unwind(AssertUnwindSafe(|| drop(span.enter())));
    assert!(Span::current().is_disabled(), "still current after exit");
    let closing = panic::catch_unwind(AssertUnwindSafe(move || drop(span)));
    assert!(Span::current().is_disabled(), "current after close");
    let later = ferrow::info_span!("later");
    later.in_scope(|| {
        assert_eq!(Span::current().id(), later.id());
        ferrow::info!("inside");
    });
    (entering.is_err(), closing.is_err())
}

#[test]
fn a_panic_in_enter_exit_or_close_leaves_the_span_exited_and_closed() {
    for call in [Call::Enter, Call::Exit, Call::Close] {
        let fragile = Arc::new(Fragile::panicking_in(call));
        let panicked = collect::with(fragile.clone(), enter_then_drop_then_go_on);
        assert_eq!(
            panicked,
            (call != Call::Close, call == Call::Close),
            "{:?}: (entering, closing) panicked",
            call
        );
        assert_eq!(fragile.told(), BALANCED, "{:?} panicked", call);
    }
}

/// What `steady` is told when it shares a set with a collector that
/// panics in `call`, before or after it.
fn beside_a_panicking_collector(call: Call, fragile_first: bool) -> Vec<String> {
    let steady = Arc::new(Fragile::steady());
    let fragile = Arc::new(Fragile::panicking_in(call));
    let outputs = if fragile_first {
        Outputs::new().with(fragile.clone()).with(steady.clone())
    } else {
        Outputs::new().with(steady.clone()).with(fragile.clone())
    };
    collect::with(outputs, enter_then_drop_then_go_on);
    assert_eq!(fragile.told(), BALANCED, "{:?} in the panicking one", call);
    steady.told()
}

#[test]
fn a_collector_told_before_one_that_panics_is_told_all_the_same() {
    for call in [Call::Enter, Call::Exit, Call::Close] {
        assert_eq!(
            beside_a_panicking_collector(call, false),
            BALANCED,
            "{:?}",
            call
        );
    }
}

#[test]
fn a_collector_told_after_one_that_panics_is_told_all_the_same() {
    for call in [Call::Enter, Call::Exit, Call::Close] {
        assert_eq!(
            beside_a_panicking_collector(call, true),
            BALANCED,
            "{:?}",
            call
        );
    }
}

#[test]
fn a_panic_in_new_span_closes_the_span_for_the_collectors_told_before() {
    let first = Arc::new(Fragile::steady());
    let second = Arc::new(Fragile::panicking_in(Call::NewSpan));
    let outputs = Outputs::new().with(first.clone()).with(second.clone());
    collect::with(outputs, || {
        let making = panic::catch_unwind(|| drop(ferrow::info_span!("fragile")));
        assert!(making.is_err());
        assert!(Span::current().is_disabled());
        let later = ferrow::info_span!("later");
        later.in_scope(|| ferrow::info!("inside"));
    });
    assert_eq!(
        first.told(),
        [
            "new 1 fragile parent=root",
            "close 1",
            "new 2 later parent=root",
            "enter 2",
            "event parent=2",
            "exit 2",
            "close 2",
        ]
    );
    // It gave no id for the first span: it is told nothing more of it.
    assert_eq!(
        second.told(),
        [
            "new 1 fragile parent=root",
            "new 2 later parent=root",
            "enter 2",
            "event parent=2",
            "exit 2",
            "close 2",
        ]
    );
}
