//! Sampling end to end: the head sampler's decision in the trace context
//! and in what is exported, the tail rules keeping whole traces, and the
//! bound on what waits for them. Spans are sent to the scriptable
//! collector of `support/otlp_server.rs` and read back by the decoder of
//! `support/otlp_decode.rs`; each test installs its outputs for its own
//! thread (`collect::with`), so that tests run side by side.
#![cfg(feature = "otlp")]

#[path = "support/otlp_decode.rs"]
mod otlp_decode;
#[path = "support/otlp_output.rs"]
mod otlp_output;
#[path = "support/otlp_server.rs"]
#[allow(dead_code)]
mod otlp_server;
#[path = "support/polling.rs"]
mod polling;

use std::collections::BTreeSet;
use std::future::Future;
use std::sync::Arc;
use std::task::{Context, Waker};
use std::thread;
use std::time::Duration;

use ferrow::collect;
use ferrow::otlp::{Otlp, Settings};
use ferrow::testing::Capture;
use ferrow::{Instrument, Span, TraceContext};
use otlp_decode::{decode_logs_proto, decode_traces_proto, AnyValue, LogRecord};
use otlp_output::{export_beside, export_with};
use otlp_server::{Received, Server};
use polling::{NoWake, Yield};

fn settings_for(server: &Server) -> Settings {
    Settings::new()
        .endpoint(&server.base_url())
        .schedule_delay(Duration::from_millis(20))
        .export_timeout(Duration::from_secs(10))
}

fn spans(requests: &[Received]) -> Vec<otlp_decode::Span> {
    requests
        .iter()
        .filter(|r| r.path == "/v1/traces")
        .flat_map(|r| {
            let request = decode_traces_proto(&r.body).expect("a trace request");
            request.spans().into_iter().cloned().collect::<Vec<_>>()
        })
        .collect()
}

fn log_records(requests: &[Received]) -> Vec<LogRecord> {
    requests
        .iter()
        .filter(|r| r.path == "/v1/logs")
        .flat_map(|r| {
            let request = decode_logs_proto(&r.body).expect("a logs request");
            request
                .log_records()
                .into_iter()
                .cloned()
                .collect::<Vec<_>>()
        })
        .collect()
}

fn names(spans: &[otlp_decode::Span]) -> BTreeSet<String> {
    let names: Vec<String> = spans.iter().filter_map(|s| s.name.clone()).collect();
    let set: BTreeSet<String> = names.iter().cloned().collect();
    assert_eq!(set.len(), names.len(), "a span sent twice: {:?}", names);
    set
}

fn set(names: &[&str]) -> BTreeSet<String> {
    names.iter().map(|n| n.to_string()).collect()
}

fn bodies(logs: &[LogRecord]) -> Vec<String> {
    logs.iter()
        .map(|l| match &l.body {
            Some(AnyValue::String(text)) => text.clone(),
            other => format!("{:?}", other),
        })
        .collect()
}

/// A caller's context whose trace id ends in the 56 bits `r`.
fn caller(r: u64, flags: u8) -> TraceContext {
    let mut trace = [0x5au8; 16];
    trace[9..].copy_from_slice(&r.to_be_bytes()[1..]);
    format!(
        "00-{}-00f067aa0ba902b7-{:02x}",
        ferrow::TraceId::from_bytes(trace),
        flags
    )
    .parse()
    .unwrap()
}

/// The random part of a trace id, as every service reads it.
fn random_part(context: &TraceContext) -> u64 {
    let bytes = context.trace_id().to_bytes();
    bytes[9..].iter().fold(0, |r, b| r << 8 | u64::from(*b))
}

#[test]
fn the_ratio_sampler_decides_from_the_trace_id_alone_at_the_boundary() {
    let server = Server::start(vec![]);
    let half = 1u64 << 55;
    let settings = settings_for(&server)
        .sampler("traceidratio")
        .sampler_ratio(0.5);
    let locals = export_with(settings, "info", || {
        // The caller's flag does not count for a sampler that is not
        // parent based: the trace id decides.
        for (name, r, flags, kept) in [
            ("below", half - 1, 0x01, false),
            ("at", half, 0x00, true),
            ("top", (1 << 56) - 1, 0x00, true),
            ("zero", 0, 0x01, false),
        ] {
            let span = ferrow::info_span!(parent: caller(r, flags), "remote", name);
            let context = span.trace_context().unwrap();
            assert_eq!(context.is_sampled(), kept, "{}", name);
            let child = span.in_scope(|| ferrow::info_span!("child", name));
            assert_eq!(child.trace_context().unwrap().flags(), context.flags());
        }
        // New traces: decided by the same rule on their own ids.
        (0..64)
            .map(|_| ferrow::info_span!("local").trace_context().unwrap())
            .collect::<Vec<_>>()
    });
    let sent = spans(&server.requests());
    let mut remote: Vec<String> = sent
        .iter()
        .filter(|s| s.name.as_deref() != Some("local"))
        .map(|s| {
            let trace = s.trace_id.as_ref().unwrap();
            assert_eq!(s.flags.unwrap_or(0) & 1, 1, "exported spans are sampled");
            format!("{:02x}", trace[15])
        })
        .collect();
    remote.sort();
    // "at" (…00) and "top" (…ff), each with its child.
    assert_eq!(remote, ["00", "00", "ff", "ff"]);
    let kept: Vec<&TraceContext> = locals.iter().filter(|c| c.is_sampled()).collect();
    for context in &locals {
        assert_eq!(
            context.is_sampled(),
            random_part(context) >= half,
            "{:?}",
            context
        );
    }
    assert_eq!(
        sent.iter()
            .filter(|s| s.name.as_deref() == Some("local"))
            .count(),
        kept.len()
    );
}

#[test]
fn parent_based_samplers_follow_remote_parents_of_both_flags() {
    let server = Server::start(vec![]);
    let settings = settings_for(&server).sampler("parentbased_always_off");
    let (sampled, unsampled, root) = export_with(settings, "info", || {
        let sampled = ferrow::info_span!(parent: caller(1, 0x01), "from_sampled");
        sampled.in_scope(|| drop(ferrow::info_span!("under_sampled")));
        let unsampled = ferrow::info_span!(parent: caller(2, 0x00), "from_unsampled");
        unsampled.in_scope(|| drop(ferrow::info_span!("under_unsampled")));
        let root = ferrow::info_span!("local_root");
        (
            sampled.trace_context().unwrap(),
            unsampled.trace_context().unwrap(),
            root.trace_context().unwrap(),
        )
    });
    assert!(sampled.is_sampled());
    assert!(!unsampled.is_sampled());
    assert!(
        !root.is_sampled(),
        "a root goes to the root sampler: always off"
    );
    assert_eq!(
        names(&spans(&server.requests())),
        set(&["from_sampled", "under_sampled"])
    );
}

#[test]
fn a_dropped_request_hands_on_00_and_only_the_other_outputs_record_it() {
    let server = Server::start(vec![]);
    let capture = Arc::new(Capture::new());
    let settings = settings_for(&server).sampler("always_off");
    let (request, child) = export_beside(settings, "info", Some(capture.clone()), || {
        let request = ferrow::info_span!("request");
        let child = request.in_scope(|| {
            ferrow::info!("inside");
            ferrow::error!("failed inside"); // no rule: dropped with its trace
            ferrow::info_span!("call_downstream")
        });
        ferrow::warn!("outside any span");
        (
            request.trace_context().unwrap(),
            child.trace_context().unwrap(),
        )
    });
    for context in [&request, &child] {
        let header = context.to_string();
        assert!(header.ends_with("-00"), "{}", header);
        assert!(context.trace_id().is_valid() && context.span_id().is_valid());
    }
    assert_eq!(request.trace_id(), child.trace_id());
    assert_ne!(request.span_id(), child.span_id());
    let requests = server.requests();
    assert!(spans(&requests).is_empty(), "{:#?}", spans(&requests));
    let logs = log_records(&requests);
    assert_eq!(bodies(&logs), ["outside any span"]);
    // The other output records the trace as before.
    let lines = capture.lines();
    assert!(lines[0].starts_with("new 1 INFO request"), "{:?}", lines);
    assert!(
        lines.iter().any(|l| l.contains("message=failed inside")),
        "{:?}",
        lines
    );
    assert!(
        lines.iter().any(|l| l.contains("call_downstream")),
        "{:?}",
        lines
    );
}

#[test]
fn a_service_whose_spans_are_all_filtered_out_hands_on_the_traceparent_it_received() {
    let server = Server::start(vec![]);
    let received = caller(7, 0x01).with_trace_state("congo=t61rcWkgMzE");
    let (carried, current, inner) = export_with(settings_for(&server), "warn", || {
        let handler = ferrow::info_span!(parent: &received, "handle"); // below warn
        assert!(handler.is_disabled());
        let _entered = handler.enter();
        let current = Span::current().trace_context();
        let inner = ferrow::warn_span!("recorded_inside");
        let inner_context = inner.trace_context().unwrap();
        (handler.trace_context(), current, inner_context)
    });
    assert_eq!(carried.as_ref(), Some(&received));
    assert_eq!(current.as_ref(), Some(&received));
    assert_eq!(carried.unwrap().to_string(), received.to_string());
    // A span recorded inside joins the caller's trace, under the caller's
    // span: the filtered-out handler is not in between.
    assert_eq!(inner.trace_id(), received.trace_id());
    let sent = spans(&server.requests());
    assert_eq!(names(&sent), set(&["recorded_inside"]));
    assert_eq!(
        sent[0].parent_span_id.as_deref(),
        Some(&received.span_id().to_bytes()[..])
    );
    assert_eq!(sent[0].trace_state.as_deref(), Some("congo=t61rcWkgMzE"));

    // With the head sampler dropping the trace, what is handed on says so.
    let server = Server::start(vec![]);
    let settings = settings_for(&server).sampler("always_off");
    let carried = export_with(settings, "warn", || {
        ferrow::info_span!(parent: &received, "handle").trace_context()
    });
    let carried = carried.unwrap();
    assert_eq!(
        (carried.trace_id(), carried.span_id()),
        (received.trace_id(), received.span_id())
    );
    assert!(carried.to_string().ends_with("-00"));
}

/// Polls `future` once here, then to its end on another thread (with
/// `otlp` as its collector too).
fn run_across_threads(otlp: &Arc<Otlp>, future: impl Future<Output = ()> + Send + 'static) {
    let mut future = Box::pin(future);
    let waker = Waker::from(Arc::new(NoWake));
    assert!(future
        .as_mut()
        .poll(&mut Context::from_waker(&waker))
        .is_pending());
    let otlp = otlp.clone();
    thread::spawn(move || {
        collect::with(otlp, || {
            let waker = Waker::from(Arc::new(NoWake));
            while future
                .as_mut()
                .poll(&mut Context::from_waker(&waker))
                .is_pending()
            {}
        })
    })
    .join()
    .unwrap();
}

/// One request: a root, a child on another thread, a future that moves
/// between threads across an `.await`, a grandchild; `fail` makes the
/// future's last step an error, `slow` the grandchild slow.
fn request(otlp: &Arc<Otlp>, name: &'static str, fail: bool, slow: bool) {
    let root = ferrow::info_span!("request", name);
    let _entered = root.enter();
    let worker = {
        let (root, otlp) = (root.clone(), otlp.clone());
        thread::spawn(move || {
            collect::with(otlp, || {
                drop(ferrow::info_span!(parent: &root, "on_thread", name))
            })
        })
    };
    worker.join().unwrap();
    let step = ferrow::info_span!("awaited", name);
    run_across_threads(
        otlp,
        async move {
            ferrow::info!("before the wait");
            Yield(false).await;
            let grandchild = ferrow::info_span!("grandchild", name);
            if slow {
                thread::sleep(Duration::from_millis(80));
            }
            drop(grandchild);
            if fail {
                ferrow::error!("the call failed");
            }
        }
        .instrument(step),
    );
    drop(ferrow::info_span!("last", name));
}

#[test]
fn tail_rules_keep_whole_traces_with_errors_or_slow_spans_across_threads_and_awaits() {
    let server = Server::start(vec![]);
    let settings = settings_for(&server)
        .sampler("always_off")
        .sample_keep("errors,slower:50ms");
    let otlp = Arc::new(Otlp::new(settings));
    let late = collect::with(otlp.clone(), || {
        request(&otlp, "healthy", false, false);
        request(&otlp, "failing", true, false);
        request(&otlp, "slow", false, true);
        // A span that outlives its root, and errs after the trace was
        // dropped: kept from then on, what closed before stays dropped.
        let root = ferrow::info_span!("dropped_root");
        let early = root.in_scope(|| ferrow::info_span!("before_the_drop"));
        drop(early);
        let late = root.in_scope(|| ferrow::info_span!("outlives_its_root"));
        drop(root);
        late.in_scope(|| ferrow::error!("too late"));
        late.trace_context().unwrap()
    });
    assert!(otlp.finish());
    let requests = server.requests();
    let sent = spans(&requests);
    let by_name = |wanted: &str| -> BTreeSet<String> {
        sent.iter()
            .filter(|s| {
                s.attributes.iter().any(|a| {
                    a.key.as_deref() == Some("name")
                        && a.value == Some(AnyValue::String(wanted.to_owned()))
                })
            })
            .filter_map(|s| s.name.clone())
            .collect()
    };
    let whole = set(&["request", "on_thread", "awaited", "grandchild", "last"]);
    assert_eq!(by_name("failing"), whole, "{:#?}", sent);
    assert_eq!(by_name("slow"), whole);
    assert!(by_name("healthy").is_empty());
    let mut rest: Vec<String> = sent
        .iter()
        .filter(|s| {
            !s.attributes
                .iter()
                .any(|a| a.key.as_deref() == Some("name"))
        })
        .filter_map(|s| s.name.clone())
        .collect();
    rest.sort();
    assert_eq!(rest, ["outlives_its_root"]);
    // A kept trace is whole: every parent of this process is there, with
    // the events of the spans, the error among them.
    let ids: BTreeSet<Vec<u8>> = sent.iter().filter_map(|s| s.span_id.clone()).collect();
    for span in &sent {
        if span.name.as_deref() != Some("outlives_its_root") {
            if let Some(parent) = &span.parent_span_id {
                assert!(ids.contains(parent), "{:?}'s parent is missing", span.name);
            }
        }
    }
    let failing_step = sent
        .iter()
        .find(|s| {
            s.name.as_deref() == Some("awaited")
                && s.status.as_ref().and_then(|s| s.code) == Some(2)
        })
        .expect("the failing step, with error status");
    let events: Vec<Option<String>> = failing_step.events.iter().map(|e| e.name.clone()).collect();
    assert_eq!(
        events,
        [
            Some("before the wait".to_owned()),
            Some("the call failed".to_owned())
        ]
    );
    // Spans kept by a rule go out with the head's flags: not sampled.
    assert!(sent.iter().all(|s| s.flags.unwrap_or(0) & 1 == 0));
    assert!(!late.is_sampled());
    // No event of a dropped or held trace became a log record.
    assert!(
        log_records(&requests).is_empty(),
        "{:?}",
        bodies(&log_records(&requests))
    );
}

#[test]
fn an_undecided_trace_is_dropped_after_the_wait_and_an_error_then_keeps_the_rest() {
    let server = Server::start(vec![]);
    let settings = settings_for(&server)
        .sampler("always_off")
        .sample_keep("errors")
        .sample_wait(Duration::from_millis(40));
    let otlp = Arc::new(Otlp::new(settings));
    collect::with(otlp.clone(), || {
        // A span around `main`: its trace never ends.
        let main = ferrow::info_span!("main");
        let _entered = main.enter();
        drop(ferrow::info_span!("early_work"));
        // The exporter's thread decides the trace as it comes by once the
        // wait is over: a flush makes it come by.
        thread::sleep(Duration::from_millis(60));
        assert!(otlp.flush());
        drop(ferrow::info_span!("quiet_work"));
        let failing = ferrow::info_span!("failing_work");
        failing.in_scope(|| ferrow::error!("failed"));
        drop(failing);
        drop(ferrow::info_span!("after_the_error"));
    });
    assert!(otlp.finish());
    assert_eq!(
        names(&spans(&server.requests())),
        set(&["failing_work", "after_the_error", "main"])
    );
}

/// Set in the child process that the report test runs.
const CHILD: &str = "FERROW_TEST_SAMPLING_CHILD";

/// In the child: three requests that each leave three spans waiting while
/// their roots stay open, over a bound of four: the two oldest are
/// decided early; the last one errs and is kept whole.
fn overflow_in_child() {
    let server = Server::start(vec![]);
    let settings = settings_for(&server)
        .sampler("always_off")
        .sample_keep("errors")
        .sample_max_spans(4);
    export_with(settings, "info", || {
        let roots: Vec<Span> = (0..3u64)
            .map(|n| {
                let root = ferrow::info_span!("root", n);
                for _ in 0..3 {
                    drop(root.in_scope(|| ferrow::info_span!("step", n)));
                }
                root
            })
            .collect();
        roots[2].in_scope(|| ferrow::error!("failed"));
        // The early ones err too late: their steps are gone, and only what
        // closes from now on is kept.
        drop(roots);
    });
    let sent = spans(&server.requests());
    let of_request = |n: i64| {
        sent.iter()
            .filter(|s| {
                s.attributes
                    .iter()
                    .any(|a| a.key.as_deref() == Some("n") && a.value == Some(AnyValue::Int(n)))
            })
            .count()
    };
    assert_eq!((of_request(0), of_request(1), of_request(2)), (0, 0, 4));
    eprintln!("child finished");
}

#[test]
fn a_full_buffer_decides_the_oldest_traces_early_and_says_so_with_the_totals() {
    if std::env::var(CHILD).is_ok() {
        overflow_in_child();
        return;
    }
    let finished = std::process::Command::new(std::env::current_exe().unwrap())
        .args([
            "--exact",
            "a_full_buffer_decides_the_oldest_traces_early_and_says_so_with_the_totals",
            "--nocapture",
            "--test-threads=1",
        ])
        .env(CHILD, "1")
        .output()
        .unwrap();
    let stderr = String::from_utf8_lossy(&finished.stderr);
    assert!(finished.status.success(), "{}", stderr);
    assert!(stderr.contains("child finished"), "{}", stderr);
    // Said at most once a minute: here once or twice (as the exporter's
    // thread came by), two in all.
    let early: u64 = stderr
        .lines()
        .filter(|l| l.ends_with("decided early: FERROW_SAMPLE_MAX_SPANS (4) reached"))
        .map(|l| {
            let l = l.strip_prefix("ferrow: otlp: ").expect(l);
            l.split(' ').next().unwrap().parse::<u64>().expect(l)
        })
        .sum();
    assert_eq!(early, 2, "{}", stderr);
    assert!(
        stderr.contains(
            "ferrow: otlp: sampling (always_off): 0 traces kept by the head sampler, \
             1 by errors, 2 dropped (2 decided early at FERROW_SAMPLE_MAX_SPANS, \
             0 undecided after FERROW_SAMPLE_WAIT)"
        ),
        "{}",
        stderr
    );
}

/// A request with a span and an event below the export's level (`info`),
/// and under the debug span an info span; `fail` ends it with an error.
fn detailed_request(name: &'static str, fail: bool) {
    let root = ferrow::info_span!("request", name);
    let _entered = root.enter();
    let detail = ferrow::debug_span!("query", name);
    detail.in_scope(|| {
        ferrow::debug!(rows = 3, "fetched");
        drop(ferrow::info_span!("decode", name));
    });
    drop(detail);
    ferrow::debug!("between the steps");
    if fail {
        ferrow::error!("the request failed");
    }
}

#[test]
fn the_flight_recorder_sends_a_failing_request_with_every_debug_span_and_event() {
    let server = Server::start(vec![]);
    let settings = settings_for(&server)
        .sampler("always_off")
        .sample_keep("errors")
        .sample_detail(ferrow::Level::DEBUG);
    export_with(settings, "info", || {
        detailed_request("healthy", false);
        detailed_request("failing", true);
        ferrow::debug!("outside any span: below the export's level");
    });
    let requests = server.requests();
    let sent = spans(&requests);
    assert_eq!(
        names(&sent),
        set(&["request", "query", "decode"]),
        "{:#?}",
        sent
    );
    let span = |name: &str| {
        sent.iter()
            .find(|s| s.name.as_deref() == Some(name))
            .unwrap()
    };
    let (request, query, decode) = (span("request"), span("query"), span("decode"));
    assert_eq!(query.parent_span_id, request.span_id);
    assert_eq!(decode.parent_span_id, query.span_id);
    let events = |span: &otlp_decode::Span| -> Vec<String> {
        span.events.iter().filter_map(|e| e.name.clone()).collect()
    };
    assert_eq!(events(query), ["fetched"]);
    assert_eq!(events(request), ["between the steps", "the request failed"]);
    assert!(log_records(&requests).is_empty());

    // Traces the head sampler keeps go out at the export's level, as
    // without the flight recorder: the debug span left out, what was
    // under it hung under its parent, the debug events gone.
    let server = Server::start(vec![]);
    let settings = settings_for(&server)
        .sampler("always_on")
        .sample_keep("errors")
        .sample_detail(ferrow::Level::DEBUG);
    export_with(settings, "info", || {
        detailed_request("kept", true);
        ferrow::debug!("outside any span: below the export's level");
    });
    let requests = server.requests();
    let sent = spans(&requests);
    assert_eq!(names(&sent), set(&["request", "decode"]), "{:#?}", sent);
    let span = |name: &str| {
        sent.iter()
            .find(|s| s.name.as_deref() == Some(name))
            .unwrap()
    };
    assert_eq!(span("decode").parent_span_id, span("request").span_id);
    assert_eq!(events(span("request")), ["the request failed"]);
    assert!(log_records(&requests).is_empty());
}

/// Set in the child process of the test of bad variables.
const BAD_VARIABLES_CHILD: &str = "FERROW_TEST_SAMPLING_BAD_VARIABLES";

/// In the child: the sampling variables, each with a value that cannot be
/// used, through `FERROW_FORMAT=otlp` and `init()`; the defaults work.
fn bad_variables_in_child() {
    let server = Server::start(vec![]);
    for (name, value) in [
        ("FERROW_FORMAT", "otlp"),
        ("OTEL_BSP_SCHEDULE_DELAY", "20"),
        ("OTEL_TRACES_SAMPLER", "jaeger_remote"),
        ("OTEL_TRACES_SAMPLER_ARG", "0.5"), // read by ratio samplers only
        ("FERROW_SAMPLE_KEEP", "errors,slower:fast"),
        ("FERROW_SAMPLE_WAIT", "-1s"),
        ("FERROW_SAMPLE_MAX_SPANS", "lots"),
        ("FERROW_SAMPLE_DETAIL", "chatty"),
    ] {
        std::env::set_var(name, value);
    }
    std::env::set_var("OTEL_EXPORTER_OTLP_ENDPOINT", server.base_url());
    let guard = ferrow::init();
    // parentbased_always_on: kept; a caller's unsampled trace is not, and
    // the errors rule that was read keeps it when it fails.
    drop(ferrow::info_span!("kept"));
    let caller = caller(9, 0x00);
    ferrow::info_span!(parent: &caller, "failing").in_scope(|| ferrow::error!("failed"));
    drop(ferrow::info_span!(parent: &caller, "quiet"));
    drop(guard);
    assert_eq!(names(&spans(&server.requests())), set(&["kept", "failing"]));
    eprintln!("child finished");
}

#[test]
fn sampling_variables_that_cannot_be_used_are_said_once_at_setup_and_the_defaults_used() {
    if std::env::var(BAD_VARIABLES_CHILD).is_ok() {
        bad_variables_in_child();
        return;
    }
    let finished = std::process::Command::new(std::env::current_exe().unwrap())
        .args([
            "--exact",
            "sampling_variables_that_cannot_be_used_are_said_once_at_setup_and_the_defaults_used",
            "--nocapture",
            "--test-threads=1",
        ])
        .env(BAD_VARIABLES_CHILD, "1")
        .output()
        .unwrap();
    let stderr = String::from_utf8_lossy(&finished.stderr);
    assert!(finished.status.success(), "{}", stderr);
    assert!(stderr.contains("child finished"), "{}", stderr);
    let said: Vec<&str> = stderr
        .lines()
        .filter(|l| l.contains("OTEL_TRACES") || l.contains("FERROW_SAMPLE"))
        .filter(|l| !l.contains("sampling ("))
        .collect();
    assert_eq!(
        said,
        [
            "ferrow: otlp: OTEL_TRACES_SAMPLER: ignoring \"jaeger_remote\": expected always_on, \
             always_off, traceidratio, parentbased_always_on, parentbased_always_off or \
             parentbased_traceidratio; using parentbased_always_on",
            "ferrow: otlp: FERROW_SAMPLE_KEEP: ignoring \"slower:fast\": expected a duration: a \
             whole number and a unit, us, ms, s or m (250ms, 2s)",
            "ferrow: otlp: FERROW_SAMPLE_WAIT: ignoring \"-1s\": expected a duration: a whole \
             number and a unit, us, ms, s or m (250ms, 2s); using 10s",
            "ferrow: otlp: FERROW_SAMPLE_MAX_SPANS: ignoring \"lots\": expected a number more \
             than 0; using 10000",
            "ferrow: otlp: FERROW_SAMPLE_DETAIL: ignoring \"chatty\": expected a level: error, \
             warn, info, debug or trace",
        ],
        "{}",
        stderr
    );
    assert!(!stderr.contains("panicked"), "{}", stderr);
}

#[test]
fn threads_at_once_get_their_failing_requests_whole_and_nothing_else() {
    const THREADS: u64 = 8;
    const REQUESTS: u64 = 300;
    // (the bound, whether every failing request must arrive whole)
    for (max_spans, whole) in [(100_000, true), (20, false)] {
        let server = Server::start(vec![]);
        let settings = settings_for(&server)
            .sampler("always_off")
            .sample_keep("errors")
            .sample_max_spans(max_spans)
            .max_queue_size(100_000);
        let otlp = Arc::new(Otlp::new(settings));
        let threads: Vec<_> = (0..THREADS)
            .map(|t| {
                let otlp = otlp.clone();
                thread::spawn(move || {
                    collect::with(otlp, || {
                        for n in 0..REQUESTS {
                            let request = t * REQUESTS + n;
                            let root = ferrow::info_span!("request", request);
                            let _entered = root.enter();
                            for _ in 0..3 {
                                drop(ferrow::info_span!("step", request));
                            }
                            if request % 50 == 7 {
                                ferrow::error!("failed");
                            }
                        }
                    })
                })
            })
            .collect();
        for thread in threads {
            thread.join().unwrap();
        }
        assert!(otlp.finish());
        let mut by_request = std::collections::BTreeMap::new();
        for span in spans(&server.requests()) {
            let request = span
                .attributes
                .iter()
                .find(|a| a.key.as_deref() == Some("request"))
                .and_then(|a| match a.value {
                    Some(AnyValue::Int(n)) => Some(n),
                    _ => None,
                })
                .expect("a request number");
            *by_request.entry(request).or_insert(0) += 1;
        }
        let failing = (0..(THREADS * REQUESTS) as i64).filter(|r| r % 50 == 7);
        for request in failing {
            let sent = by_request.remove(&request).unwrap_or(0);
            if whole {
                assert_eq!(sent, 4, "request {}", request);
            } else {
                // Decided early, an error keeps what closes after it: the root.
                assert!(sent == 4 || sent == 1, "request {}: {}", request, sent);
            }
        }
        assert!(
            by_request.is_empty(),
            "healthy requests sent: {:?}",
            by_request
        );
    }
}
