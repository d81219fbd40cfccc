//! A real `fork()`: the child must export through a thread of its own,
//! finish within its timeout, and make span ids of its own rather than go
//! on with its parent's sequence. The receiver runs in the parent (its
//! threads are not in the child); the child reports by its exit status.
#![cfg(all(unix, feature = "otlp"))]

#[path = "support/otlp_decode.rs"]
mod otlp_decode;
#[path = "support/otlp_server.rs"]
#[allow(dead_code)]
mod otlp_server;

use std::collections::HashSet;
use std::sync::Arc;
use std::time::{Duration, Instant};

use ferrow::otlp::{Otlp, Settings};
use otlp_decode::decode_traces_proto;
use otlp_server::Server;

extern "C" {
    fn fork() -> i32;
    fn waitpid(pid: i32, status: *mut i32, options: i32) -> i32;
    fn _exit(status: i32) -> !;
}

/// Spans each side makes after the fork: well more than the child may
/// make before it notices.
const SPANS: usize = 1000;
/// The child's spans that may come before it notices the fork: the free
/// slots its thread had in hand (at most 128).
const WINDOW: usize = 128;

fn make_spans(otlp: &Arc<Otlp>, name: &'static str) {
    ferrow::collect::with(otlp.clone(), || {
        for _ in 0..SPANS {
            drop(ferrow::info_span!("span", side = name));
        }
    });
}

#[test]
fn a_forked_child_exports_on_its_own_thread_with_ids_of_its_own() {
    let server = Server::start(vec![]);
    let settings = Settings::new()
        .endpoint(&server.base_url())
        .schedule_delay(Duration::from_millis(20))
        .export_timeout(Duration::from_secs(3));
    let otlp = Arc::new(Otlp::new(settings));
    make_spans(&otlp, "before");
    assert!(otlp.flush());
    // SAFETY: the child only records spans, finishes the exporter and
    // leaves with `_exit`, without unwinding into the test harness.
    let child = unsafe { fork() };
    assert!(child >= 0, "fork failed");
    if child == 0 {
        make_spans(&otlp, "child");
        let started = Instant::now();
        let finished = otlp.finish();
        let quick = started.elapsed() < Duration::from_secs(2);
        // SAFETY: ends the child at once.
        unsafe { _exit(if finished && quick { 0 } else { 1 }) }
    }
    make_spans(&otlp, "parent");
    let mut status = 0;
    // SAFETY: waits for the child made above.
    let waited = unsafe { waitpid(child, &mut status, 0) };
    assert_eq!(waited, child);
    assert_eq!(
        status, 0,
        "the child's finish failed or waited out its timeout"
    );
    assert!(otlp.finish());
    let mut ids: Vec<(String, Vec<u8>)> = Vec::new();
    for request in server.requests() {
        let decoded = decode_traces_proto(&request.body).expect("a trace request");
        for span in decoded.spans() {
            let side = span
                .attributes
                .iter()
                .find(|a| a.key.as_deref() == Some("side"))
                .and_then(|a| a.value.clone());
            let side = match side {
                Some(otlp_decode::AnyValue::String(side)) => side,
                other => panic!("{:?}", other),
            };
            ids.push((side, span.span_id.clone().unwrap_or_default()));
        }
    }
    let count = |side: &str| ids.iter().filter(|(s, _)| s == side).count();
    assert_eq!((count("before"), count("parent")), (SPANS, SPANS));
    // The child's spans from the moment it noticed the fork (at most one
    // generator's look-ahead after it) are sent, by the child.
    assert!(
        count("child") >= SPANS - WINDOW,
        "{} of the child's spans arrived",
        count("child")
    );
    // And none of them has an id of its parent's.
    let parent: HashSet<&Vec<u8>> = ids
        .iter()
        .filter(|(s, _)| s != "child")
        .map(|(_, id)| id)
        .collect();
    let repeated = ids
        .iter()
        .filter(|(s, id)| s == "child" && parent.contains(id))
        .count();
    assert_eq!(repeated, 0, "child span ids that the parent made too");
}
