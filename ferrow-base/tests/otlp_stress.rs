//! The otlp collector under load from many threads at once: spans made on
//! one thread and closed on another, records and events racing on one
//! span, and a collector that is slow or down so that the queue fills and
//! spans are dropped while their slots are used again. Each test is
//! bounded by its counts, not by time; what arrives is read back by the
//! independent decoder and must be whole: every span once at most, with
//! its own fields and nobody else's.
#![cfg(feature = "otlp")]

#[path = "support/otlp_decode.rs"]
mod otlp_decode;
#[path = "support/otlp_server.rs"]
#[allow(dead_code)]
mod otlp_server;

use std::collections::HashSet;
use std::sync::mpsc;
use std::sync::{Arc, Barrier};
use std::thread;
use std::time::Duration;

use ferrow::collect;
use ferrow::field::Empty;
use ferrow::otlp::{Otlp, Settings};
use otlp_decode::{decode_traces_proto, AnyValue, KeyValue, Span};
use otlp_server::{unused_port, Reply, Server};

const MAKERS: u64 = 4;
const CLOSERS: u64 = 3;
const SPANS: u64 = 600;
const RACERS: u64 = 4;
const TICKS: u64 = 150;

fn settings(url: &str, queue: usize, batch: usize) -> Settings {
    // Room for every racer's every tick in the shared span.
    let events = (RACERS * TICKS).to_string();
    Settings::from_lookup(move |name| {
        (name == "OTEL_SPAN_EVENT_COUNT_LIMIT").then(|| events.clone())
    })
    .endpoint(url)
    .service_name("stress")
    .max_queue_size(queue)
    .max_export_batch_size(batch)
    .schedule_delay(Duration::from_millis(5))
    .export_timeout(Duration::from_millis(2_000))
}

/// The integer attribute `key`; there is one at most.
fn int(attributes: &[KeyValue], key: &str) -> Option<i64> {
    let found: Vec<&KeyValue> = attributes
        .iter()
        .filter(|a| a.key.as_deref() == Some(key))
        .collect();
    assert!(found.len() <= 1, "{} is there {} times", key, found.len());
    found.first().and_then(|a| match &a.value {
        Some(AnyValue::Int(n)) => Some(*n),
        _ => None,
    })
}

fn received_spans(server: &Server) -> Vec<Span> {
    server
        .requests()
        .iter()
        .filter(|r| r.path == "/v1/traces")
        .flat_map(|r| {
            let request = decode_traces_proto(&r.body).expect("a trace request");
            request.spans().into_iter().cloned().collect::<Vec<_>>()
        })
        .collect()
}

/// Makers make spans and hand them to closers over a channel; each closer
/// records a field and adds an event, then drops the span (its close, on
/// a thread other than the one that made it). Meanwhile racers share one
/// span, recording and adding events at once, and the last one closes
/// it. Returns how many spans were made.
fn load(otlp: &Arc<Otlp>) -> u64 {
    let (handoff, closing) = mpsc::channel::<ferrow::Span>();
    let closing = Arc::new(std::sync::Mutex::new(closing));
    let closers: Vec<_> = (0..CLOSERS)
        .map(|closer| {
            let (otlp, closing) = (otlp.clone(), closing.clone());
            thread::spawn(move || {
                collect::with(otlp, || loop {
                    let next = closing.lock().unwrap().recv();
                    let span = match next {
                        Ok(span) => span,
                        Err(_) => return,
                    };
                    span.record("closed_by", closer);
                    ferrow::info!(parent: &span, closer, "handed over");
                    drop(span);
                })
            })
        })
        .collect();
    let shared = collect::with(otlp.clone(), || {
        ferrow::info_span!("shared", last = Empty, racers = RACERS)
    });
    let start = Arc::new(Barrier::new((MAKERS + RACERS) as usize));
    let racers: Vec<_> = (0..RACERS)
        .map(|racer| {
            let (otlp, shared, start) = (otlp.clone(), shared.clone(), start.clone());
            thread::spawn(move || {
                collect::with(otlp, || {
                    start.wait();
                    for tick in 0..TICKS {
                        shared.record("last", racer * TICKS + tick);
                        ferrow::info!(parent: &shared, racer, tick, "tick");
                    }
                    drop(shared);
                })
            })
        })
        .collect();
    drop(shared);
    let makers: Vec<_> = (0..MAKERS)
        .map(|maker| {
            let (otlp, handoff, start) = (otlp.clone(), handoff.clone(), start.clone());
            thread::spawn(move || {
                collect::with(otlp, || {
                    start.wait();
                    for n in 0..SPANS {
                        let span = ferrow::info_span!("handed", maker, n, closed_by = Empty);
                        if n % 3 == 0 {
                            // Some close where they were made, nested in
                            // one that is handed over.
                            span.in_scope(|| drop(ferrow::info_span!("local", maker, n)));
                        }
                        handoff.send(span).unwrap();
                    }
                })
            })
        })
        .collect();
    drop(handoff);
    for thread in makers.into_iter().chain(racers).chain(closers) {
        thread.join().unwrap();
    }
    MAKERS * SPANS + MAKERS * ((SPANS + 2) / 3) + 1
}

/// Every span that arrived is whole and arrived once.
fn check_whole(spans: &[Span]) {
    let mut seen = HashSet::new();
    for span in spans {
        let name = span.name.as_deref().unwrap_or_default();
        let attributes = &span.attributes;
        match name {
            "handed" => {
                let (maker, n) = (int(attributes, "maker"), int(attributes, "n"));
                let closer = int(attributes, "closed_by").expect("closed_by");
                assert!(closer >= 0 && closer < CLOSERS as i64, "{:?}", span);
                assert_eq!(span.events.len(), 1, "{:?}", span);
                assert_eq!(int(&span.events[0].attributes, "closer"), Some(closer));
                assert!(seen.insert((name, maker, n)), "twice: {:?}", span);
            }
            "local" => {
                let (maker, n) = (int(attributes, "maker"), int(attributes, "n"));
                assert!(n.map_or(false, |n| n % 3 == 0), "{:?}", span);
                assert!(span.events.is_empty(), "{:?}", span);
                assert!(seen.insert((name, maker, n)), "twice: {:?}", span);
            }
            "shared" => {
                let last = int(attributes, "last").expect("a last value");
                assert!(last >= 0 && last < (RACERS * TICKS) as i64, "{}", last);
                assert_eq!(int(attributes, "racers"), Some(RACERS as i64));
                for event in &span.events {
                    let racer = int(&event.attributes, "racer").expect("racer");
                    let tick = int(&event.attributes, "tick").expect("tick");
                    assert!(racer < RACERS as i64 && tick < TICKS as i64);
                }
                assert!(seen.insert((name, None, None)), "twice: {:?}", span);
            }
            other => panic!("a span of no one: {:?}", other),
        }
        // No field of another span's record.
        for attribute in attributes {
            let key = attribute.key.as_deref().unwrap_or_default();
            let expected: &[&str] = match name {
                "handed" => &["maker", "n", "closed_by", "level", "target"],
                "local" => &["maker", "n", "level", "target"],
                _ => &["last", "racers", "level", "target"],
            };
            assert!(expected.contains(&key), "{} in {:?}", key, span);
        }
    }
}

#[test]
fn spans_closed_on_other_threads_and_raced_on_all_arrive_whole() {
    let server = Server::start(vec![]);
    let otlp = Arc::new(Otlp::new(settings(&server.base_url(), 1 << 14, 256)));
    let made = load(&otlp);
    assert!(otlp.finish());
    let spans = received_spans(&server);
    check_whole(&spans);
    // The queue held them all: none was dropped.
    assert_eq!(spans.len() as u64, made);
    let shared = spans.iter().find(|s| s.name.as_deref() == Some("shared"));
    let shared = shared.expect("the shared span");
    assert_eq!(shared.events.len() as u64, RACERS * TICKS);
    let mut ticks: Vec<(i64, i64)> = shared
        .events
        .iter()
        .map(|e| {
            let racer = int(&e.attributes, "racer").unwrap();
            (racer, int(&e.attributes, "tick").unwrap())
        })
        .collect();
    // Each racer's events in the order it added them.
    for racer in 0..RACERS as i64 {
        let own: Vec<i64> = ticks.iter().filter(|t| t.0 == racer).map(|t| t.1).collect();
        assert_eq!(own, (0..TICKS as i64).collect::<Vec<_>>());
    }
    ticks.sort_unstable();
    ticks.dedup();
    assert_eq!(ticks.len() as u64, RACERS * TICKS);
}

#[test]
fn a_slow_collector_fills_a_small_queue_and_what_arrives_is_still_whole() {
    let server = Server::start(vec![Reply::ok().after(Duration::from_millis(30))]);
    let otlp = Arc::new(Otlp::new(settings(&server.base_url(), 64, 16)));
    let made = load(&otlp);
    otlp.finish();
    let spans = received_spans(&server);
    check_whole(&spans);
    // Some were dropped: a queue of 64 for thousands, sent 16 at a time
    // every 30 ms.
    assert!((spans.len() as u64) < made, "{} of {}", spans.len(), made);
}

#[test]
fn with_the_collector_down_full_queues_drop_and_every_thread_goes_on() {
    let url = format!("http://127.0.0.1:{}", unused_port());
    let otlp = Arc::new(Otlp::new(settings(&url, 32, 8)));
    for _ in 0..3 {
        load(&otlp);
    }
    // Lost to a refused connection, reported: dealt with.
    assert!(otlp.finish());
}
