//! A guard that is forgotten (`mem::forget`) leaves its span entered for
//! good: it stays the thread's current span and is never closed, whichever
//! thread drops the span's handles, and reading it later is sound (the
//! sanitizer step runs this file too).

use std::sync::Arc;
use std::thread;

use ferrow::testing::Capture;
use ferrow::{collect, Span};

#[test]
fn a_forgotten_guard_keeps_its_span_current_and_open() {
    let capture = Arc::new(Capture::new());
    collect::with(capture.clone(), || {
        let span = ferrow::info_span!("forgotten");
        std::mem::forget(span.enter());
        let id = span.id();
        // The last handle goes on another thread.
        thread::spawn(move || drop(span)).join().unwrap();
        assert_eq!(Span::current().id(), id);
        let child = ferrow::info_span!("child");
        child.in_scope(|| ferrow::info!("inside"));
    });
    assert_eq!(
        capture.lines(),
        [
            "new 1 INFO forgotten target=forgotten_guard parent=root",
            "enter 1",
            "new 2 INFO child target=forgotten_guard parent=1",
            "enter 2",
            "event INFO target=forgotten_guard parent=2 message=inside",
            "exit 2",
            "close 2",
        ]
    );
}

#[test]
fn a_guard_forgotten_on_another_thread_keeps_the_span_open() {
    let capture = Arc::new(Capture::new());
    let lines = {
        let span = collect::with(capture.clone(), || ferrow::info_span!("moved"));
        let there = span.clone();
        thread::spawn(move || std::mem::forget(there.enter()))
            .join()
            .unwrap();
        // Entered and exited here as often as wanted; dropped here last.
        span.in_scope(|| {});
        drop(span);
        capture.lines()
    };
    assert_eq!(
        lines,
        [
            "new 1 INFO moved target=forgotten_guard parent=root",
            "enter 1",
            "enter 1",
            "exit 1",
        ]
    );
}
