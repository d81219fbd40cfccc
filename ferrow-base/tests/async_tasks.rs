//! What the README says of spans and tasks, checked with a stand-in for an
//! async runtime's `spawn` and `spawn_blocking`: work handed to another
//! thread. A task spawned plainly starts a trace of its own; one carried
//! with `instrument` or `in_current_span`, or a blocking closure that
//! takes `Span::current()` along, belongs to the request that spawned it.
//!
//! The capture is installed for the whole process (spawned work runs on
//! other threads), so this file holds one test.

use std::future::Future;
use std::sync::Arc;
use std::thread;

use ferrow::testing::{block_on, Capture};
use ferrow::{Instrument, Span, TraceId};
use ferrow_instrument::instrument;

/// Runs the future to its end on a thread of its own, as a runtime's
/// worker would; returns what it returns.
fn spawn<F>(future: F) -> F::Output
where
    F: Future + Send + 'static,
    F::Output: Send + 'static,
{
    thread::spawn(move || block_on(future)).join().unwrap()
}

/// Runs the closure on a thread of its own.
fn spawn_blocking<R: Send + 'static>(f: impl FnOnce() -> R + Send + 'static) -> R {
    thread::spawn(f).join().unwrap()
}

fn trace() -> Option<TraceId> {
    Span::current().trace_context().map(|c| c.trace_id())
}

#[instrument]
async fn task() -> Option<TraceId> {
    trace()
}

#[test]
fn spawned_work_belongs_to_the_request_only_when_its_span_is_carried() {
    let capture = Arc::new(Capture::new());
    ferrow::collect::set_global(capture.clone()).unwrap();
    let request = ferrow::info_span!("request");
    let _entered = request.enter();
    let own = request.trace_context().unwrap().trace_id();

    // A plain spawn: the function's span is made when the task first
    // runs, on a worker where no span is entered: a new trace.
    let plain = spawn(task()).expect("a span");
    assert_ne!(plain, own);
    // Carried: the same trace, the request as the parent.
    assert_eq!(spawn(task().in_current_span()), Some(own));
    assert_eq!(
        spawn(async { trace() }.instrument(ferrow::info_span!("job"))),
        Some(own)
    );
    let span = Span::current();
    assert_eq!(spawn_blocking(move || span.in_scope(trace)), Some(own));
    // Not carried, a blocking closure is outside any span.
    assert_eq!(spawn_blocking(trace), None);

    let lines = capture.lines();
    let new: Vec<&str> = lines
        .iter()
        .filter(|l| l.starts_with("new "))
        .map(String::as_str)
        .collect();
    assert_eq!(
        new,
        [
            "new 1 INFO request target=async_tasks parent=root",
            "new 2 INFO task target=async_tasks parent=root",
            "new 3 INFO task target=async_tasks parent=1",
            "new 4 INFO job target=async_tasks parent=1",
        ]
    );
}
