//! The exporter end to end against the scriptable collector of
//! `tests/support/otlp_server.rs`: what goes over the wire, what is retried
//! and what is not, what is reported, and that the application's side
//! never waits. Delays are short and every wait is bounded, so that a hang
//! fails instead of blocking.

use std::sync::{Arc, Mutex};
use std::thread;
use std::time::{Duration, Instant};

use super::test_decode::{decode_logs_json, decode_traces_proto};
use super::test_server::{unused_port, Received, Reply, Server};
use crate::otlp::encode::{json, proto};
use crate::otlp::export::exporter::Exporter;
use crate::otlp::record::model::{AnyValue, KeyValue, LogData, SpanData, SEVERITY_INFO};
use crate::otlp::record::slots::empty_record;
use crate::otlp::settings::read::{Protocol, ReportSink, Resolved, RetryPolicy};

/// A bound that only a hang exceeds.
const HANG: Duration = Duration::from_secs(10);

/// The lines the exporter reported.
#[derive(Clone, Default)]
struct Lines(Arc<Mutex<Vec<String>>>);

impl Lines {
    fn sink(&self) -> ReportSink {
        let lines = self.0.clone();
        ReportSink::new(move |line| lines.lock().unwrap().push(line.to_string()))
    }

    fn all(&self) -> Vec<String> {
        self.0.lock().unwrap().clone()
    }

    fn containing(&self, words: &str) -> Vec<String> {
        self.all()
            .into_iter()
            .filter(|l| l.contains(words))
            .collect()
    }
}

/// Both signals to `base_url`, quick schedule and retries.
fn config_for(base_url: &str, lines: &Lines) -> Resolved {
    let mut config = Resolved::to_collector(base_url).unwrap();
    config.schedule_delay = Duration::from_millis(20);
    config.export_timeout = Duration::from_millis(2000);
    config.retry = RetryPolicy {
        initial: Duration::from_millis(10),
        max: Duration::from_millis(50),
    };
    for target in [&mut config.traces, &mut config.logs] {
        target.as_mut().unwrap().timeout = Duration::from_millis(1000);
    }
    config.report = lines.sink();
    config
}

fn span(n: u64) -> SpanData {
    let mut trace_id = [0u8; 16];
    trace_id[..8].copy_from_slice(&(n + 1).to_be_bytes());
    SpanData {
        trace_id,
        span_id: (n + 1).to_be_bytes(),
        flags: 1,
        name: format!("span-{}", n).into(),
        start_time_unix_nano: 1_000 + n,
        end_time_unix_nano: 2_000 + n,
        attributes: vec![KeyValue::new("n", AnyValue::Int(n as i64))],
        ..empty_record()
    }
}

fn log(n: u64) -> LogData {
    LogData {
        time_unix_nano: 1_000 + n,
        observed_time_unix_nano: 1_000 + n,
        severity_number: SEVERITY_INFO,
        severity_text: "INFO",
        body: Some(AnyValue::String(format!("log-{}", n).into())),
        attributes: Vec::new(),
        dropped_attributes_count: 0,
        trace_id: None,
        span_id: None,
        flags: 0,
    }
}

/// The span names in the protobuf trace requests among `requests`.
fn span_names(requests: &[Received]) -> Vec<String> {
    requests
        .iter()
        .filter(|r| r.path == "/v1/traces")
        .flat_map(|r| {
            let request = decode_traces_proto(&r.body).expect("a trace request");
            request
                .spans()
                .into_iter()
                .map(|s| s.name.clone().unwrap_or_default())
                .collect::<Vec<_>>()
        })
        .collect()
}

/// Runs `body` with an exporter for `config`, and shuts it down after.
fn with_exporter(config: Resolved, body: impl FnOnce(&Exporter)) -> Exporter {
    let exporter = Exporter::start(config);
    body(&exporter);
    let started = Instant::now();
    exporter.shutdown(Instant::now() + HANG);
    assert!(
        started.elapsed() < HANG,
        "shutdown took {:?}",
        started.elapsed()
    );
    exporter
}

#[test]
fn requests_carry_the_encoding_agent_and_configured_headers() {
    let server = Server::start(vec![]);
    let lines = Lines::default();
    let mut config = config_for(&server.base_url(), &lines);
    let mut logs = config.logs.take().unwrap();
    logs.protocol = Protocol::Json;
    config.logs = Some(logs);
    for target in [&mut config.traces, &mut config.logs] {
        let headers = &mut target.as_mut().unwrap().headers;
        headers.set("x-api-key", "s3cret-value").unwrap();
    }
    let resource = config.resource.clone();
    with_exporter(config, |exporter| {
        exporter.push_span(span(1));
        exporter.push_log(log(2));
        assert!(exporter.flush(HANG));
    });
    let requests = server.requests();
    assert_eq!(requests.len(), 2, "{:?}", requests);
    let traces = requests.iter().find(|r| r.path == "/v1/traces").unwrap();
    let logs = requests.iter().find(|r| r.path == "/v1/logs").unwrap();
    let host = format!("127.0.0.1:{}", server.port());
    for (request, content_type) in [
        (traces, "application/x-protobuf"),
        (logs, "application/json"),
    ] {
        assert_eq!(request.method, "POST");
        assert_eq!(request.header("content-type"), Some(content_type));
        assert_eq!(request.header("host"), Some(host.as_str()));
        assert_eq!(
            request.header("user-agent"),
            Some(concat!("ferrow/", env!("CARGO_PKG_VERSION")))
        );
        assert_eq!(request.header("x-api-key"), Some("s3cret-value"));
        assert_eq!(
            request.header("content-length"),
            Some(request.body.len().to_string().as_str())
        );
    }
    let mut expected = Vec::new();
    proto::encode_traces(&resource, &[span(1)], &mut expected);
    assert_eq!(traces.body, expected);
    expected.clear();
    json::encode_logs(&resource, &[log(2)], &mut expected);
    assert_eq!(logs.body, expected);
    let decoded = decode_logs_json(&logs.body).expect("a JSON logs request");
    assert_eq!(decoded.log_records().len(), 1);
    assert!(lines.all().is_empty(), "{:?}", lines.all());
}

#[test]
fn retryable_failures_are_retried_with_the_same_body_and_nothing_is_lost() {
    let cases = [
        Reply::status(503),
        Reply::status(502),
        Reply::status(504),
        Reply::status(429),
        Reply::Close,
    ];
    for failure in cases {
        let label = format!("{:?}", failure);
        let server = Server::start(vec![failure, Reply::ok()]);
        let lines = Lines::default();
        let exporter = with_exporter(config_for(&server.base_url(), &lines), |exporter| {
            for n in 0..3 {
                exporter.push_span(span(n));
            }
            assert!(exporter.flush(HANG), "{}", label);
        });
        let requests = server.requests();
        assert_eq!(requests.len(), 2, "{}: {:?}", label, requests);
        assert_eq!(requests[0].body, requests[1].body, "{}", label);
        assert_eq!(span_names(&requests[1..]), ["span-0", "span-1", "span-2"]);
        let stats = exporter.stats();
        assert_eq!((stats.spans.sent, stats.spans.lost), (3, 0), "{}", label);
        assert!(lines.all().is_empty(), "{}: {:?}", label, lines.all());
    }
}

#[test]
fn retry_after_is_waited_for() {
    let server = Server::start(vec![
        Reply::status(429).header("Retry-After", "1"),
        Reply::ok(),
    ]);
    let lines = Lines::default();
    let mut config = config_for(&server.base_url(), &lines);
    config.export_timeout = Duration::from_millis(5000);
    with_exporter(config, |exporter| {
        exporter.push_span(span(1));
        assert!(exporter.flush(HANG));
    });
    let requests = server.requests();
    assert_eq!(requests.len(), 2);
    let waited = requests[1].at - requests[0].at;
    // The backoff alone would be 10 ms at most.
    assert!(waited >= Duration::from_millis(900), "{:?}", waited);
    assert!(lines.all().is_empty(), "{:?}", lines.all());

    // A wait past the export timeout (in seconds, beyond any number, or
    // a date far ahead) is not waited out: the batch is given up at once,
    // and the message says why.
    for (retry_after, seconds) in [
        ("3600", "3600"),
        ("99999999999999999999", "18446744073709551615"),
        ("Fri, 31 Dec 9999 23:59:59 GMT", ""),
    ] {
        let server = Server::start(vec![Reply::status(503).header("Retry-After", retry_after)]);
        let lines = Lines::default();
        let started = Instant::now();
        let exporter = with_exporter(config_for(&server.base_url(), &lines), |exporter| {
            exporter.push_span(span(1));
            assert!(exporter.flush(HANG));
        });
        assert!(started.elapsed() < HANG);
        assert_eq!(server.requests().len(), 1);
        assert_eq!(exporter.stats().spans.lost, 1);
        let url = format!("{}/v1/traces", server.base_url());
        let lines = lines.all();
        assert_eq!(lines.len(), 1, "{:?}", lines);
        let (head, tail) = lines[0]
            .split_once(" s (Retry-After)")
            .unwrap_or_else(|| panic!("{}: {}", retry_after, lines[0]));
        let prefix = format!(
            "ferrow: otlp: {} answered 503 Service Unavailable and asked to retry in {}",
            url, seconds
        );
        assert!(head.starts_with(&prefix), "{}: {}", retry_after, lines[0]);
        assert_eq!(
            tail,
            ", later than the export timeout (2000 ms) allows, so it was not retried; \
             1 span lost (retrying later batches; further failures of this kind are counted silently)"
        );
    }
}

#[test]
fn refused_requests_are_not_retried_and_reported_once_then_summed_up() {
    let server = Server::start(vec![Reply::status(400)
        .header("Content-Type", "application/json")
        .body(r#"{"code":3,"message":"bad span"}"#)]);
    let lines = Lines::default();
    let exporter = with_exporter(config_for(&server.base_url(), &lines), |exporter| {
        exporter.push_span(span(1));
        assert!(exporter.flush(HANG));
        exporter.push_span(span(2));
        exporter.push_span(span(3));
        assert!(exporter.flush(HANG));
    });
    assert_eq!(server.requests().len(), 2);
    assert_eq!(exporter.stats().spans.lost, 3);
    let url = format!("{}/v1/traces", server.base_url());
    assert_eq!(
        lines.all(),
        [
            format!(
                "ferrow: otlp: {} refused the request: 400 Bad Request: \
                 {{\"code\":3,\"message\":\"bad span\"}}; 1 span lost \
                 (not retried; further failures of this kind are counted silently)",
                url
            ),
            format!(
                "ferrow: otlp: at shutdown: 3 spans lost in all to {} refusing with 400 (2 batches)",
                url
            ),
        ]
    );
}

#[test]
fn an_unreachable_collector_loses_batches_after_the_export_timeout_and_says_so_once() {
    let port = unused_port();
    let lines = Lines::default();
    let mut config = config_for(&format!("http://127.0.0.1:{}", port), &lines);
    config.export_timeout = Duration::from_millis(300);
    let exporter = with_exporter(config, |exporter| {
        for n in 0..2 {
            exporter.push_span(span(n));
        }
        assert!(exporter.flush(HANG));
        exporter.push_span(span(5));
        assert!(exporter.flush(HANG));
    });
    assert_eq!(exporter.stats().spans.lost, 3);
    let url = format!("http://127.0.0.1:{}/v1/traces", port);
    assert_eq!(
        lines.all(),
        [
            format!(
                "ferrow: otlp: cannot reach {}: connection refused; 2 spans lost \
                 (retrying later batches; further failures of this kind are counted silently)",
                url
            ),
            format!(
                "ferrow: otlp: at shutdown: 3 spans lost in all to cannot reach {} (2 batches)",
                url
            ),
        ]
    );
}

#[test]
fn a_collector_that_never_answers_is_retried_then_given_up_while_pushes_go_on() {
    let server = Server::start(vec![Reply::NeverAnswer]);
    let lines = Lines::default();
    let mut config = config_for(&server.base_url(), &lines);
    for target in [&mut config.traces, &mut config.logs] {
        target.as_mut().unwrap().timeout = Duration::from_millis(300);
    }
    config.export_timeout = Duration::from_millis(1000);
    let exporter = Exporter::start(config);
    exporter.push_span(span(0));
    assert_eq!(server.wait_for_requests(1, HANG).len(), 1);
    // The exporter's thread waits for an answer now; the application's
    // pushes do not: they are all queued before that first batch is given
    // up.
    for n in 1..=100 {
        exporter.push_span(span(n));
    }
    assert_eq!(exporter.stats().spans.lost, 0);
    assert!(exporter.flush(HANG));
    let requests = server.wait_for_requests(2, HANG);
    assert!(requests.len() >= 2, "no retry: {:?}", requests.len());
    let started = Instant::now();
    exporter.shutdown(Instant::now() + HANG);
    assert!(started.elapsed() < Duration::from_secs(5));
    let stats = exporter.stats();
    assert_eq!(stats.spans.lost, 101);
    let url = format!("{}/v1/traces", server.base_url());
    let first = &lines.all()[0];
    assert_eq!(
        first,
        &format!(
            "ferrow: otlp: no answer from {}: no answer in time; 1 span lost after retrying \
             for 1000 ms (retrying later batches; further failures of this kind are counted silently)",
            url
        )
    );
}

#[test]
fn a_slow_collector_and_a_small_queue_drop_and_say_so_in_those_words() {
    let server = Server::start(vec![Reply::ok().after(Duration::from_millis(200))]);
    let lines = Lines::default();
    let mut config = config_for(&server.base_url(), &lines);
    config.max_queue_size = 10;
    config.max_export_batch_size = 5;
    let pushed = 200;
    let exporter = with_exporter(config, |exporter| {
        for n in 0..pushed {
            exporter.push_span(span(n));
            exporter.push_log(log(n));
        }
    });
    let stats = exporter.stats();
    assert!(
        stats.spans.dropped > 0 && stats.logs.dropped > 0,
        "{:?}",
        stats
    );
    assert_eq!(
        stats.spans.sent + stats.spans.lost + stats.spans.dropped,
        pushed
    );
    assert_eq!(
        stats.logs.sent + stats.logs.lost + stats.logs.dropped,
        pushed
    );
    // "1 span dropped", "2 spans dropped".
    for (one, many, dropped) in [
        ("span", "spans", stats.spans.dropped),
        ("log record", "log records", stats.logs.dropped),
    ] {
        let mut reported = 0;
        for unit in [one, many] {
            let suffix = format!(" {} dropped: the queue was full", unit);
            for line in lines.containing(&suffix) {
                let count = line
                    .strip_prefix("ferrow: otlp: ")
                    .and_then(|rest| rest.strip_suffix(suffix.as_str()))
                    .unwrap_or_else(|| panic!("not in the exact words: {:?}", line));
                let count: u64 = count.parse().expect("a count");
                assert_eq!(count == 1, unit == one, "{:?}", line);
                reported += count;
            }
        }
        assert_eq!(reported, dropped, "{:?}", lines.all());
    }
}

#[test]
fn four_threads_push_without_loss_when_the_queue_holds_them() {
    let server = Server::start(vec![]);
    let lines = Lines::default();
    let mut config = config_for(&server.base_url(), &lines);
    config.max_queue_size = 10_000;
    config.max_export_batch_size = 256;
    let per_thread = 2000;
    let exporter = with_exporter(config, |exporter| {
        thread::scope(|scope| {
            for t in 0..4 {
                scope.spawn(move || {
                    for n in 0..per_thread {
                        exporter.push_span(span(t * per_thread + n));
                    }
                });
            }
        });
        assert!(exporter.flush(HANG));
    });
    let mut names = span_names(&server.requests());
    names.sort();
    let mut expected: Vec<String> = (0..4 * per_thread).map(|n| format!("span-{}", n)).collect();
    expected.sort();
    assert_eq!(names, expected);
    assert!(server
        .requests()
        .iter()
        .all(|r| span_names(std::slice::from_ref(r)).len() <= 256));
    assert_eq!(exporter.stats().spans.dropped, 0);
    assert!(lines.all().is_empty(), "{:?}", lines.all());
}

#[test]
fn shutdown_returns_by_its_deadline_with_a_dead_collector() {
    let hung = Server::start(vec![Reply::NeverAnswer]);
    let port = unused_port();
    for base in [hung.base_url(), format!("http://127.0.0.1:{}", port)] {
        let lines = Lines::default();
        let mut config = config_for(&base, &lines);
        config.export_timeout = Duration::from_millis(20_000);
        for target in [&mut config.traces, &mut config.logs] {
            target.as_mut().unwrap().timeout = Duration::from_millis(20_000);
        }
        let exporter = Exporter::start(config);
        for n in 0..10 {
            exporter.push_span(span(n));
        }
        let started = Instant::now();
        // Shorter than the export timeout: that deadline rules.
        let finished = exporter.shutdown(Instant::now() + Duration::from_millis(500));
        let took = started.elapsed();
        assert!(took < Duration::from_secs(5), "{}: {:?}", base, took);
        assert!(finished, "{}", base);
        assert_eq!(
            exporter.stats().spans.lost,
            10,
            "{}: {:?}",
            base,
            lines.all()
        );
        // Said, and with the count.
        assert!(
            lines
                .all()
                .iter()
                .any(|l| l.contains("10 spans lost") || l.contains("10 spans not sent")),
            "{}: {:?}",
            base,
            lines.all()
        );
        // Later pushes and shutdowns do nothing and do not wait.
        exporter.push_span(span(11));
        assert!(exporter.shutdown(Instant::now() + HANG));
    }
}

#[test]
fn batches_share_one_kept_alive_connection_and_a_closed_one_is_replaced() {
    let server = Server::start(vec![]);
    let lines = Lines::default();
    let exporter = with_exporter(config_for(&server.base_url(), &lines), |exporter| {
        for n in 0..5 {
            exporter.push_span(span(n));
            exporter.push_log(log(n));
            assert!(exporter.flush(HANG));
        }
    });
    assert_eq!(server.requests().len(), 10);
    assert_eq!(server.connections(), 1);
    assert_eq!(exporter.stats().connections, 1);

    // The server says it closes; then it closes a kept-alive connection
    // without a word as the next request comes. Backoff would take longer
    // than the export timeout allows, so only an immediate second try on a
    // fresh connection can save these batches.
    let server = Server::start(vec![
        Reply::ok().header("Connection", "close"),
        Reply::ok(),
        Reply::Close,
        Reply::ok(),
    ]);
    let lines = Lines::default();
    let mut config = config_for(&server.base_url(), &lines);
    config.retry.initial = Duration::from_secs(30);
    config.retry.max = Duration::from_secs(30);
    let exporter = with_exporter(config, |exporter| {
        for n in 0..3 {
            exporter.push_span(span(n));
            assert!(exporter.flush(HANG));
        }
    });
    let requests = server.requests();
    assert_eq!(requests.len(), 4, "{:?}", requests);
    let connections: Vec<usize> = requests.iter().map(|r| r.connection).collect();
    assert_eq!(connections, [1, 2, 2, 3]);
    assert_eq!(requests[2].body, requests[3].body);
    assert_eq!(exporter.stats().spans.lost, 0);
    assert!(lines.all().is_empty(), "{:?}", lines.all());
}

#[test]
fn an_answer_over_4_mib_is_a_failure_and_not_retried() {
    let big = vec![b'x'; (4 << 20) + 1];
    let mut chunked = b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n".to_vec();
    for _ in 0..5 {
        chunked.extend_from_slice(b"100000\r\n");
        chunked.extend_from_slice(&big[..0x100000]);
        chunked.extend_from_slice(b"\r\n");
    }
    chunked.extend_from_slice(b"0\r\n\r\n");
    for reply in [Reply::ok().body(big.clone()), Reply::Raw(chunked)] {
        let server = Server::start(vec![reply]);
        let lines = Lines::default();
        let exporter = with_exporter(config_for(&server.base_url(), &lines), |exporter| {
            exporter.push_span(span(1));
            assert!(exporter.flush(HANG));
        });
        assert_eq!(server.requests().len(), 1);
        assert_eq!(exporter.stats().spans.lost, 1);
        assert_eq!(
            lines.all(),
            [format!(
                "ferrow: otlp: {}/v1/traces sent an answer that cannot be read: the response body \
                 exceeds 4 MiB; 1 span lost (not retried; further failures of this kind are counted silently)",
                server.base_url()
            )]
        );
    }
}

#[test]
fn a_chunked_partial_success_is_read_and_reported() {
    // ExportTraceServiceResponse { partial_success { rejected_spans: 2,
    // error_message: "too old" } }.
    let body = b"\x0a\x0b\x08\x02\x12\x07too old";
    let mut raw = b"HTTP/1.1 200 OK\r\nContent-Type: application/x-protobuf\r\n\
                    Transfer-Encoding: chunked\r\n\r\n"
        .to_vec();
    raw.extend_from_slice(b"4\r\n");
    raw.extend_from_slice(&body[..4]);
    raw.extend_from_slice(format!("\r\n{:x}\r\n", body.len() - 4).as_bytes());
    raw.extend_from_slice(&body[4..]);
    raw.extend_from_slice(b"\r\n0\r\n\r\n");
    let server = Server::start(vec![Reply::Raw(raw)]);
    let lines = Lines::default();
    let exporter = with_exporter(config_for(&server.base_url(), &lines), |exporter| {
        for n in 0..3 {
            exporter.push_span(span(n));
        }
        assert!(exporter.flush(HANG));
        // The connection is still good after a chunked answer.
        exporter.push_span(span(4));
        assert!(exporter.flush(HANG));
    });
    assert_eq!(server.connections(), 1);
    let stats = exporter.stats();
    assert_eq!(
        (stats.spans.sent, stats.spans.rejected, stats.spans.lost),
        (4, 4, 0)
    );
    assert_eq!(
        lines.all(),
        [
            format!(
                "ferrow: otlp: {}/v1/traces accepted the request but rejected 2 of 3 spans: too old \
                 (further partial successes are counted silently)",
                server.base_url()
            ),
            format!(
                "ferrow: otlp: at shutdown: {}/v1/traces rejected 4 spans in all (2 partial successes)",
                server.base_url()
            ),
        ]
    );
}

#[test]
fn batches_over_the_request_bound_are_split_and_a_span_alone_over_it_is_dropped() {
    let server = Server::start(vec![]);
    let lines = Lines::default();
    let mut config = config_for(&server.base_url(), &lines);
    config.max_request_bytes = 1000;
    let mut huge = span(99);
    huge.attributes.push(KeyValue::new(
        "blob",
        AnyValue::String("x".repeat(2000).into()),
    ));
    let exporter = with_exporter(config, |exporter| {
        for n in 0..12 {
            exporter.push_span(span(n));
        }
        exporter.push_span(huge);
        assert!(exporter.flush(HANG));
    });
    let requests = server.requests();
    assert!(requests.len() > 1, "not split");
    assert!(requests.iter().all(|r| r.body.len() <= 1000));
    let mut names = span_names(&requests);
    names.sort();
    let mut expected: Vec<String> = (0..12).map(|n| format!("span-{}", n)).collect();
    expected.sort();
    assert_eq!(names, expected);
    assert_eq!(exporter.stats().spans.lost, 1);
    assert_eq!(
        lines.all(),
        ["ferrow: otlp: a single span is over the request bound (0 MiB) once encoded; 1 span lost \
          (further ones are counted silently)"]
    );
}

#[test]
fn a_panic_on_the_exporters_thread_turns_pushes_into_drops() {
    let server = Server::start(vec![]);
    let lines = Lines::default();
    let mut config = config_for(&server.base_url(), &lines);
    config.panic_on_start = true;
    let exporter = Exporter::start(config);
    let started = Instant::now();
    while lines.all().is_empty() && started.elapsed() < HANG {
        thread::sleep(Duration::from_millis(5));
    }
    for n in 0..10 {
        exporter.push_span(span(n));
    }
    assert!(exporter.shutdown(Instant::now() + HANG));
    assert_eq!(exporter.stats().spans.dropped, 10);
    assert_eq!(
        lines.all(),
        [
            "ferrow: otlp: the exporter stopped after an internal error; spans and log records \
          are dropped from now on"
        ]
    );
    assert!(server.requests().is_empty());
}

#[test]
fn setup_problems_are_reported_once_and_unserved_signals_are_not_exported() {
    let lines = Lines::default();
    let mut config = Resolved::from_lookup(|name| match name {
        "OTEL_EXPORTER_OTLP_COMPRESSION" => Some("gzip".into()),
        "OTEL_EXPORTER_OTLP_TRACES_ENDPOINT" => Some("https://collector:4318/v1/traces".into()),
        // Refused with the `tls` feature (https is, without).
        "OTEL_EXPORTER_OTLP_CERTIFICATE" => Some("/nonexistent/ca.pem".into()),
        "OTEL_EXPORTER_OTLP_LOGS_PROTOCOL" => Some("grpc".into()),
        _ => None,
    });
    config.report = lines.sink();
    let exporter = Exporter::start(config);
    assert!(!exporter.exports_spans() && !exporter.exports_logs());
    exporter.push_span(span(1));
    exporter.push_log(log(1));
    assert!(exporter.flush(HANG));
    assert!(exporter.shutdown(Instant::now() + HANG));
    // gzip is reported only without the `gzip` feature.
    let gzip = usize::from(cfg!(not(feature = "gzip")));
    assert_eq!(lines.all().len(), 2 + gzip, "{:?}", lines.all());
    assert_eq!(lines.containing("gzip").len(), gzip);
    assert_eq!(lines.containing("spans are not exported").len(), 1);
    assert_eq!(lines.containing("log records are not exported").len(), 1);
    // Built in code: the same checks apply.
    #[cfg(not(feature = "tls"))]
    assert!(crate::otlp::settings::read::Target::new("https://collector").is_err());
}

#[test]
fn header_values_never_reach_a_message_even_when_the_collector_quotes_them() {
    let server = Server::start(vec![
        Reply::status(401)
            .header("Content-Type", "text/plain")
            .body("unknown key s3cret-value"),
        Reply::ok().body(super::test_decode::partial_success_proto(
            1,
            "key s3cret-value is over quota",
        )),
    ]);
    let lines = Lines::default();
    let mut config = config_for(&server.base_url(), &lines);
    let traces = config.traces.as_mut().unwrap();
    traces.headers.set("Authorization", "s3cret-value").unwrap();
    let debug = format!("{:?}", config);
    with_exporter(config, |exporter| {
        exporter.push_span(span(1));
        assert!(exporter.flush(HANG));
        exporter.push_span(span(2));
        assert!(exporter.flush(HANG));
    });
    assert_eq!(
        server.requests()[0].header("authorization"),
        Some("s3cret-value")
    );
    let lines = lines.all();
    assert_eq!(lines.len(), 2, "{:?}", lines);
    assert!(lines[0].contains("unknown key <redacted>"), "{}", lines[0]);
    assert!(
        lines[1].contains("key <redacted> is over quota"),
        "{}",
        lines[1]
    );
    for text in lines.iter().chain([&debug]) {
        assert!(!text.contains("s3cret"), "{}", text);
    }
}

#[test]
fn secrets_quoted_back_in_the_reason_the_body_or_across_the_cut_are_blanked() {
    let token = "SECRET-TOKEN-123";
    // Cut at 200 characters, the token across the cut.
    let long = format!("{} invalid token {} and more", "x".repeat(186), token);
    let replies = vec![
        Reply::Raw(
            format!("HTTP/1.1 401 Bearer {}\r\nContent-Length: 0\r\n\r\n", token).into_bytes(),
        ),
        Reply::status(403)
            .header("Content-Type", "text/plain")
            .body(format!("invalid token {}", token)),
        Reply::status(400)
            .header("Content-Type", "text/plain")
            .body(long),
        Reply::Raw(
            format!(
                "HTTP/1.1 503 busy for {}\r\nRetry-After: 3600\r\nContent-Length: 0\r\n\r\n",
                token
            )
            .into_bytes(),
        ),
    ];
    let server = Server::start(replies);
    let lines = Lines::default();
    let mut config = config_for(&server.base_url(), &lines);
    let traces = config.traces.as_mut().unwrap();
    traces
        .headers
        .set("Authorization", &format!("Bearer {}", token))
        .unwrap();
    with_exporter(config, |exporter| {
        for n in 0..4 {
            exporter.push_span(span(n));
            assert!(exporter.flush(HANG));
        }
    });
    let lines = lines.all();
    assert_eq!(lines.len(), 4, "{:?}", lines);
    for (line, words) in lines.iter().zip([
        "401 <redacted>;",
        ": invalid token <redacted>;",
        "400 Bad Request: xxxxxxxxxx",
        "503 busy for <redacted> and asked to retry in 3600 s",
    ]) {
        assert!(line.contains(words), "{:?} in {}", words, line);
        // Not a piece of it either: the cut came after the redaction.
        for piece in ["SECRET", "TOKEN-1", "-123"] {
            assert!(!line.contains(piece), "{} in {}", piece, line);
        }
    }
}

#[test]
fn shutdown_returns_by_its_deadline_when_standard_error_blocks() {
    // Standard error as a full pipe nobody reads: a write never returns.
    let blocked = Arc::new(Mutex::new(0usize));
    let writes = blocked.clone();
    let sink = ReportSink::new(move |_| {
        *writes.lock().unwrap() += 1;
        loop {
            thread::park();
        }
    });
    let mut config = config_for(
        &format!("http://127.0.0.1:{}", unused_port()),
        &Lines::default(),
    );
    config.report = sink;
    config.export_timeout = Duration::from_millis(200);
    let exporter = Arc::new(Exporter::start(config));
    exporter.push_span(span(1));
    // The first failure is said, and its write blocks the thread.
    assert!(!exporter.flush(Duration::from_millis(1000)));
    assert_eq!(*blocked.lock().unwrap(), 1);
    exporter.push_span(span(2));
    let (done, returned) = std::sync::mpsc::channel();
    let shutting = exporter.clone();
    let started = Instant::now();
    thread::spawn(move || {
        let finished = shutting.shutdown(Instant::now() + Duration::from_millis(300));
        let _ = done.send((finished, started.elapsed()));
    });
    let (finished, took) = returned
        .recv_timeout(HANG)
        .expect("shutdown returns whatever standard error does");
    assert!(!finished);
    assert!(took < Duration::from_millis(1000), "{:?}", took);
}

#[test]
fn spans_still_open_at_shutdown_are_said_in_the_totals() {
    let server = Server::start(vec![Reply::ok()]);
    let lines = Lines::default();
    let exporter = Exporter::start(config_for(&server.base_url(), &lines));
    let open = |n| {
        let slots = exporter.slots();
        let reserved = slots.reserve().expect("a free slot");
        slots.open(reserved, None, |record| *record = span(n))
    };
    let (early, late) = (open(1), open(2));
    exporter.push_span(span(3));
    assert!(exporter.flush(HANG));
    // One closes as shutdown begins, one after it.
    exporter.close_span(early, crate::collect::Time::now());
    assert!(exporter.shutdown(Instant::now() + HANG));
    exporter.close_span(late, crate::collect::Time::now());
    assert_eq!(span_names(&server.requests()), ["span-3", "span-1"]);
    assert_eq!(
        lines.all(),
        ["ferrow: otlp: 1 span was still open at shutdown and is not sent: a span is sent when it closes"]
    );
    let stats = exporter.stats();
    assert_eq!((stats.spans.sent, stats.spans.dropped), (2, 0));
}

// Reusing kept-alive connections, and name lookups; https and gzip.
#[path = "transport_tests/reuse.rs"]
mod reuse;
#[cfg(any(feature = "tls", feature = "gzip"))]
#[path = "transport_tests/tls_gzip.rs"]
mod tls_gzip;
