//! The otlp output end to end: spans and events made through the macros
//! and the real `#[instrument]`, sent to the scriptable collector of
//! `support/otlp_server.rs` and read back by the independent decoder of
//! `support/otlp_decode.rs`. Each test installs its own outputs for its
//! thread (`collect::with`), so that tests run side by side.
#![cfg(feature = "otlp")]

#[path = "support/otlp_decode.rs"]
mod otlp_decode;
#[path = "support/otlp_output.rs"]
mod otlp_output;
#[path = "support/otlp_server.rs"]
#[allow(dead_code)]
mod otlp_server;

use std::sync::Arc;
use std::thread;
use std::time::{Duration, Instant};

use ferrow::collect::{self, Outputs};
use ferrow::field::{self, Empty};
use ferrow::otlp::{Otlp, Protocol, Settings};
use ferrow::{Builder, Format, Id, Level, TraceContext};
use ferrow_instrument::instrument;
use otlp_decode::{
    decode_logs_json, decode_logs_proto, decode_traces_json, decode_traces_proto, AnyValue,
    KeyValue, LogRecord, LogsRequest, Span, TraceRequest,
};
use otlp_output::{export_with, HANG};
use otlp_server::{Received, Reply, Server};

const TARGET: &str = module_path!();

/// Settings for `server`: the service and resource named through a
/// lookup (not this process's variables), a short schedule.
fn settings_for(server: &Server, protocol: Protocol) -> Settings {
    Settings::from_lookup(|name| match name {
        "OTEL_SERVICE_NAME" => Some("checkout-test".to_owned()),
        "OTEL_RESOURCE_ATTRIBUTES" => Some("deployment.environment=test,team=core".to_owned()),
        _ => None,
    })
    .endpoint(&server.base_url())
    .protocol(protocol)
    .schedule_delay(Duration::from_millis(20))
    .export_timeout(Duration::from_secs(10))
}

fn is_json(request: &Received) -> bool {
    request.header("content-type") == Some("application/json")
}

fn trace_requests(requests: &[Received]) -> Vec<TraceRequest> {
    requests
        .iter()
        .filter(|r| r.path == "/v1/traces")
        .map(|r| {
            let decoded = if is_json(r) {
                decode_traces_json(&r.body)
            } else {
                decode_traces_proto(&r.body)
            };
            let request = decoded.unwrap_or_else(|e| panic!("a trace request: {}", e));
            assert!(
                request.unknown_fields.is_empty(),
                "{:?}",
                request.unknown_fields
            );
            request
        })
        .collect()
}

fn logs_requests(requests: &[Received]) -> Vec<LogsRequest> {
    requests
        .iter()
        .filter(|r| r.path == "/v1/logs")
        .map(|r| {
            let decoded = if is_json(r) {
                decode_logs_json(&r.body)
            } else {
                decode_logs_proto(&r.body)
            };
            let request = decoded.unwrap_or_else(|e| panic!("a logs request: {}", e));
            assert!(
                request.unknown_fields.is_empty(),
                "{:?}",
                request.unknown_fields
            );
            request
        })
        .collect()
}

fn spans(requests: &[Received]) -> Vec<Span> {
    trace_requests(requests)
        .iter()
        .flat_map(|r| r.spans().into_iter().cloned().collect::<Vec<_>>())
        .collect()
}

fn log_records(requests: &[Received]) -> Vec<LogRecord> {
    logs_requests(requests)
        .iter()
        .flat_map(|r| r.log_records().into_iter().cloned().collect::<Vec<_>>())
        .collect()
}

fn named<'a>(spans: &'a [Span], name: &str) -> &'a Span {
    let found: Vec<&Span> = spans
        .iter()
        .filter(|s| s.name.as_deref() == Some(name))
        .collect();
    assert_eq!(found.len(), 1, "spans named {}: {:#?}", name, spans);
    found[0]
}

/// Attributes as (key, value) pairs, in order.
type Pairs = Vec<(String, AnyValue)>;
/// A link's trace id, span id, trace state and flags.
type LinkParts = (Option<Vec<u8>>, Option<Vec<u8>>, Option<String>, u32);

/// The attributes as (key, value) pairs, in order.
fn pairs(attributes: &[KeyValue]) -> Pairs {
    attributes
        .iter()
        .map(|a| {
            (
                a.key.clone().unwrap_or_default(),
                a.value.clone().unwrap_or(AnyValue::Empty),
            )
        })
        .collect()
}

fn attribute<'a>(attributes: &'a [KeyValue], key: &str) -> Option<&'a AnyValue> {
    let found: Vec<&KeyValue> = attributes
        .iter()
        .filter(|a| a.key.as_deref() == Some(key))
        .collect();
    assert!(found.len() <= 1, "{} is there {} times", key, found.len());
    found.first().and_then(|a| a.value.as_ref())
}

fn text(value: &str) -> AnyValue {
    AnyValue::String(value.to_owned())
}

fn pair(key: &str, value: AnyValue) -> (String, AnyValue) {
    (key.to_owned(), value)
}

fn trace_id(context: &TraceContext) -> Option<Vec<u8>> {
    Some(context.trace_id().to_bytes().to_vec())
}

fn span_id(context: &TraceContext) -> Option<Vec<u8>> {
    Some(context.span_id().to_bytes().to_vec())
}

fn times(span: &Span) -> (u64, u64) {
    (
        span.start_time_unix_nano.expect("a start"),
        span.end_time_unix_nano.expect("an end"),
    )
}

#[test]
fn spans_carry_their_identity_parent_trace_state_flags_name_kind_and_times() {
    let server = Server::start(vec![]);
    let remote: TraceContext = "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01"
        .parse::<TraceContext>()
        .unwrap()
        .with_trace_state("rojo=00f067aa0ba902b7,congo=t61rcWkgMzE");
    let unsampled: TraceContext = "00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-00"
        .parse()
        .unwrap();
    let contexts = export_with(
        settings_for(&server, Protocol::HttpProtobuf),
        "trace",
        || {
            let outer = ferrow::info_span!("outer");
            let entered = outer.enter();
            let inner = ferrow::debug_span!("inner");
            let from_remote = ferrow::info_span!(parent: &remote, "from_remote");
            let remote_grandchild =
                from_remote.in_scope(|| ferrow::info_span!("remote_grandchild"));
            let from_unsampled = ferrow::info_span!(parent: &unsampled, "from_unsampled");
            let root = ferrow::info_span!(parent: None, "root");
            let contexts: Vec<TraceContext> = [
                &outer,
                &inner,
                &from_remote,
                &remote_grandchild,
                &from_unsampled,
                &root,
            ]
            .iter()
            .map(|s| s.trace_context().expect("recorded"))
            .collect();
            drop((inner, remote_grandchild, from_remote, from_unsampled, root));
            drop(entered);
            contexts
        },
    );
    let received = spans(&server.requests());
    // The caller's unsampled trace is dropped (the default sampler follows
    // the parent), with its identity kept.
    assert_eq!(received.len(), 5, "{:#?}", received);
    assert!(!contexts[4].is_sampled());
    assert_eq!(contexts[4].trace_id(), unsampled.trace_id());
    let [outer, inner, from_remote, grandchild, root] =
        ["outer", "inner", "from_remote", "remote_grandchild", "root"]
            .map(|name| named(&received, name));
    let exported = [&contexts[..4], &contexts[5..]].concat();
    for (span, context) in [outer, inner, from_remote, grandchild, root]
        .iter()
        .zip(&exported)
    {
        assert_eq!(span.trace_id, trace_id(context), "{:?}", span.name);
        assert_eq!(span.span_id, span_id(context), "{:?}", span.name);
        assert_eq!(span.kind, Some(1), "internal: {:?}", span.name);
        let (start, end) = times(span);
        assert!(
            start > 1_600_000_000_000_000_000 && start <= end,
            "{:?}",
            span
        );
    }
    // Local parents, a remote one, and none.
    assert_eq!(outer.parent_span_id, None);
    assert_eq!(inner.parent_span_id, span_id(&contexts[0]));
    assert_eq!(inner.trace_id, outer.trace_id);
    assert_eq!(from_remote.trace_id, trace_id(&remote));
    assert_eq!(from_remote.parent_span_id, span_id(&remote));
    assert_eq!(grandchild.parent_span_id, span_id(&contexts[2]));
    assert_eq!(root.parent_span_id, None);
    assert_ne!(root.trace_id, outer.trace_id);
    // The trace state and flags travel down from the remote parent.
    let state = Some("rojo=00f067aa0ba902b7,congo=t61rcWkgMzE".to_owned());
    assert_eq!(from_remote.trace_state, state);
    assert_eq!(grandchild.trace_state, state);
    assert_eq!(outer.trace_state, None);
    assert_eq!(from_remote.flags, Some(1));
    assert_eq!(outer.flags, Some(1));
    // A child's times lie within its parent's.
    let ((outer_start, outer_end), (inner_start, inner_end)) = (times(outer), times(inner));
    assert!(outer_start <= inner_start && inner_end <= outer_end);
}

#[test]
fn fields_become_typed_attributes_with_the_level_and_target_and_later_records() {
    let server = Server::start(vec![]);
    let pair_of = (1, "a");
    export_with(
        settings_for(&server, Protocol::HttpProtobuf),
        "trace",
        || {
            let typed = ferrow::info_span!(
                "typed",
                negative = -5i64,
                small = 7u8,
                largest_i64 = i64::MAX as u64,
                huge = u64::MAX,
                wide = i128::MIN,
                wide_small = -3i128,
                unsigned_wide = u128::MAX,
                ratio = 0.25f64,
                ok = true,
                plain = "text",
                letter = 'é',
                shown = %std::net::Ipv4Addr::LOCALHOST,
                debugged = ?pair_of,
                user.id = 9,
                r#type = "raw",
            );
            drop(typed);
            let later = ferrow::debug_span!(
                target: "app::db",
                "later",
                replaced = 1,
                rows = Empty,
                kept = false,
            );
            later.record("rows", 3u64);
            later.record("replaced", "now text");
            later.record("rows", 4u64);
            drop(later);
            // Fields named like ferrow's own attributes take their place.
            drop(ferrow::warn_span!(
                "named_like_ours",
                level = "custom",
                target = 5
            ));
        },
    );
    let received = spans(&server.requests());
    assert_eq!(
        pairs(&named(&received, "typed").attributes),
        [
            pair("negative", AnyValue::Int(-5)),
            pair("small", AnyValue::Int(7)),
            pair("largest_i64", AnyValue::Int(i64::MAX)),
            pair("huge", text("18446744073709551615")),
            pair("wide", text("-170141183460469231731687303715884105728")),
            pair("wide_small", AnyValue::Int(-3)),
            pair(
                "unsigned_wide",
                text("340282366920938463463374607431768211455")
            ),
            pair("ratio", AnyValue::Double(0.25)),
            pair("ok", AnyValue::Bool(true)),
            pair("plain", text("text")),
            pair("letter", text("é")),
            pair("shown", text("127.0.0.1")),
            pair("debugged", text("(1, \"a\")")),
            pair("user.id", AnyValue::Int(9)),
            pair("type", text("raw")),
            pair("level", text("INFO")),
            pair("target", text(TARGET)),
        ]
    );
    // Recorded later: a new key at the end, a known one replaced in place.
    assert_eq!(
        pairs(&named(&received, "later").attributes),
        [
            pair("replaced", text("now text")),
            pair("kept", AnyValue::Bool(false)),
            pair("level", text("DEBUG")),
            pair("target", text("app::db")),
            pair("rows", AnyValue::Int(4)),
        ]
    );
    assert_eq!(
        pairs(&named(&received, "named_like_ours").attributes),
        [
            pair("level", text("custom")),
            pair("target", AnyValue::Int(5))
        ]
    );
}

#[instrument(err)]
fn parse_port(text: &str) -> Result<u16, std::num::ParseIntError> {
    text.parse()
}

#[instrument(err(level = "warn"))]
fn warned(n: u32) -> Result<u32, String> {
    Err(format!("{} is odd", n))
}

#[test]
fn events_in_a_span_are_its_span_events_and_an_error_sets_its_status() {
    let server = Server::start(vec![]);
    export_with(
        settings_for(&server, Protocol::HttpProtobuf),
        "trace",
        || {
            ferrow::info_span!("work").in_scope(|| {
                ferrow::info!(rows = 3, "loaded {} rows", 3);
                ferrow::debug!(cached = false);
                ferrow::warn!(target: "app::disk", level = "mine", "slow");
            });
            assert!(parse_port("80").is_ok());
            assert!(parse_port("x80").is_err());
            assert!(warned(3).is_err());
            ferrow::info_span!("write").in_scope(|| {
                ferrow::error!(code = 28, "disk full");
                ferrow::error!("no space left");
            });
        },
    );
    let received = spans(&server.requests());
    let work = named(&received, "work");
    let (start, end) = times(work);
    let events: Vec<(Option<String>, Pairs)> = work
        .events
        .iter()
        .map(|e| {
            let time = e.time_unix_nano.expect("a time");
            assert!(
                start <= time && time <= end,
                "{} outside {}..{}",
                time,
                start,
                end
            );
            (e.name.clone(), pairs(&e.attributes))
        })
        .collect();
    assert_eq!(
        events,
        [
            (
                Some("loaded 3 rows".to_owned()),
                vec![
                    pair("rows", AnyValue::Int(3)),
                    pair("level", text("INFO")),
                    pair("target", text(TARGET)),
                ]
            ),
            (
                Some("event".to_owned()),
                vec![
                    pair("cached", AnyValue::Bool(false)),
                    pair("level", text("DEBUG")),
                    pair("target", text(TARGET)),
                ]
            ),
            (
                Some("slow".to_owned()),
                vec![
                    pair("level", text("mine")),
                    pair("target", text("app::disk"))
                ]
            ),
        ]
    );
    assert_eq!(work.status, None, "no error: no status");
    // `#[instrument(err)]`: an ERROR event with the field `error`.
    let [ok, failed] = [0, 1].map(|n| {
        let mut parsed: Vec<&Span> = received
            .iter()
            .filter(|s| s.name.as_deref() == Some("parse_port"))
            .collect();
        parsed.sort_by_key(|s| s.start_time_unix_nano);
        parsed[n]
    });
    assert_eq!(attribute(&ok.attributes, "text"), Some(&text("80")));
    assert_eq!(ok.status, None);
    assert!(ok.events.is_empty());
    let status = failed.status.as_ref().expect("an error status");
    assert_eq!(status.code, Some(2));
    assert_eq!(
        status.message.as_deref(),
        Some("invalid digit found in string")
    );
    assert_eq!(failed.events.len(), 1);
    assert_eq!(failed.events[0].name.as_deref(), Some("event"));
    assert_eq!(
        attribute(&failed.events[0].attributes, "error"),
        Some(&text("invalid digit found in string"))
    );
    assert_eq!(
        attribute(&failed.events[0].attributes, "level"),
        Some(&text("ERROR"))
    );
    // At WARN the error is an event, not a failure of the span.
    let warned = named(&received, "warned");
    assert_eq!(warned.status, None);
    assert_eq!(
        attribute(&warned.events[0].attributes, "error"),
        Some(&text("3 is odd"))
    );
    // The last error's message describes the span.
    let write = named(&received, "write");
    let status = write.status.as_ref().expect("an error status");
    assert_eq!(
        (status.code, status.message.as_deref()),
        (Some(2), Some("no space left"))
    );
    assert_eq!(write.events.len(), 2);
}

#[test]
fn follows_from_links_to_local_and_remote_causes_and_to_open_spans_named_by_id() {
    let server = Server::start(vec![]);
    let remote: TraceContext = "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01"
        .parse::<TraceContext>()
        .unwrap()
        .with_trace_state("vendor=x");
    let (cause, opened) = export_with(
        settings_for(&server, Protocol::HttpProtobuf),
        "trace",
        || {
            let cause = ferrow::info_span!("cause");
            let opened = ferrow::info_span!("opened");
            let effect = ferrow::info_span!("effect");
            effect
                .follows_from(&cause)
                .follows_from(&remote)
                .follows_from(opened.id().expect("recorded"))
                // An id of no span: nothing to link to.
                .follows_from(Id::from_u64(0x7777_0000_0001))
                .follows_from(ferrow::Span::none());
            let contexts = (
                cause.trace_context().unwrap(),
                opened.trace_context().unwrap(),
            );
            drop((effect, cause, opened));
            contexts
        },
    );
    let received = spans(&server.requests());
    let links: Vec<LinkParts> = named(&received, "effect")
        .links
        .iter()
        .map(|l| {
            (
                l.trace_id.clone(),
                l.span_id.clone(),
                l.trace_state.clone(),
                l.flags.unwrap_or(0),
            )
        })
        .collect();
    assert_eq!(
        links,
        [
            (trace_id(&cause), span_id(&cause), None, 1),
            (
                trace_id(&remote),
                span_id(&remote),
                Some("vendor=x".to_owned()),
                1
            ),
            (trace_id(&opened), span_id(&opened), None, 1),
        ]
    );
}

#[test]
fn events_outside_its_spans_are_log_records_with_the_ids_of_a_span_it_filtered_out() {
    let server = Server::start(vec![]);
    let lines = ferrow::testing::MemoryWriter::new();
    // A second output keeps the span the otlp output filters out, so that
    // the span exists and its events know its ids.
    let (outputs, guard) = Builder::new()
        .formats([Format::Json, Format::Otlp])
        .writer_for(Format::Json, lines.clone())
        .otlp(settings_for(&server, Protocol::HttpJson))
        .filter("trace")
        .filter_for(Format::Otlp, "debug,quiet=off")
        .build()
        .unwrap();
    let quiet = collect::with(outputs, || {
        ferrow::warn!(disk = "sda", free = 0.5, "low on space");
        ferrow::debug!(target: "app::net", attempt = 2u64);
        ferrow::trace!("too verbose for otlp");
        let quiet = ferrow::info_span!(target: "quiet", "quiet");
        quiet.in_scope(|| ferrow::error!(code = 5, "inside a span otlp filtered out"));
        quiet.trace_context().expect("kept by the json output")
    });
    drop(guard);
    assert!(lines.text().contains("\"name\":\"quiet\""));
    let requests = server.requests();
    assert!(
        spans(&requests).is_empty(),
        "the only span was filtered out"
    );
    let records = log_records(&requests);
    assert_eq!(records.len(), 3, "{:#?}", records);
    let summary: Vec<_> = records
        .iter()
        .map(|r| {
            let time = r.time_unix_nano.expect("a time");
            assert_eq!(r.observed_time_unix_nano, Some(time));
            (
                r.severity_number,
                r.severity_text.clone(),
                r.body.clone(),
                pairs(&r.attributes),
            )
        })
        .collect();
    assert_eq!(
        summary,
        [
            (
                Some(13),
                Some("WARN".to_owned()),
                Some(text("low on space")),
                vec![
                    pair("disk", text("sda")),
                    pair("free", AnyValue::Double(0.5)),
                    pair("target", text(TARGET)),
                ]
            ),
            (
                Some(5),
                Some("DEBUG".to_owned()),
                None,
                vec![
                    pair("attempt", AnyValue::Int(2)),
                    pair("target", text("app::net"))
                ]
            ),
            (
                Some(17),
                Some("ERROR".to_owned()),
                Some(text("inside a span otlp filtered out")),
                vec![pair("code", AnyValue::Int(5)), pair("target", text(TARGET))]
            ),
        ]
    );
    for outside in &records[..2] {
        assert_eq!((&outside.trace_id, &outside.span_id), (&None, &None));
        assert_eq!(outside.flags.unwrap_or(0), 0);
    }
    let inside = &records[2];
    assert_eq!(
        (&inside.trace_id, &inside.span_id),
        (&trace_id(&quiet), &span_id(&quiet))
    );
    assert_eq!(inside.flags, Some(1));
}

/// The `"time_us"` of a json line, in nanoseconds (it has three decimals).
fn json_nanos(line: &str) -> u64 {
    let at = line.find("\"time_us\":").expect("a time") + "\"time_us\":".len();
    let number: String = line[at..]
        .chars()
        .take_while(|c| c.is_ascii_digit() || *c == '.')
        .collect();
    let (micros, nanos) = number.split_once('.').expect("three decimals");
    assert_eq!(nanos.len(), 3, "{}", line);
    micros.parse::<u64>().unwrap() * 1000 + nanos.parse::<u64>().unwrap()
}

#[test]
fn json_and_otlp_give_a_span_and_its_events_the_same_times() {
    let server = Server::start(vec![]);
    let lines = ferrow::testing::MemoryWriter::new();
    let (outputs, guard) = Builder::new()
        .formats([Format::Json, Format::Otlp])
        .writer_for(Format::Json, lines.clone())
        .otlp(settings_for(&server, Protocol::HttpProtobuf))
        .filter("info")
        .build()
        .unwrap();
    collect::with(outputs, || {
        let span = ferrow::info_span!("timed");
        span.in_scope(|| ferrow::info!("inside"));
        drop(span);
        ferrow::info!("outside");
    });
    drop(guard);
    let lines = lines.lines();
    let line = |kind: &str| -> u64 {
        let prefix = format!("{{\"type\":\"{}\"", kind);
        let found: Vec<&String> = lines.iter().filter(|l| l.starts_with(&prefix)).collect();
        json_nanos(found[0])
    };
    let events: Vec<&String> = lines
        .iter()
        .filter(|l| l.contains("\"type\":\"event\""))
        .collect();
    assert_eq!(events.len(), 2, "{:#?}", lines);
    let (new, close) = (line("new"), line("close"));
    let (inside, outside) = (json_nanos(events[0]), json_nanos(events[1]));
    let requests = server.requests();
    let received = spans(&requests);
    let span = named(&received, "timed");
    let (start, end) = times(span);
    let inside_otlp = span.events[0].time_unix_nano.expect("a time");
    let outside_otlp = log_records(&requests)[0].time_unix_nano.expect("a time");
    // One reading each, given to both: the same durations to the
    // nanosecond, and the same offset (the clock's origin in Unix time)
    // between json's times and otlp's.
    assert_eq!(end - start, close - new);
    let origin = start - new;
    assert_eq!(
        [end - close, inside_otlp - inside, outside_otlp - outside],
        [origin; 3]
    );
}

#[test]
fn requests_describe_the_resource_and_scope_and_carry_the_headers() {
    let server = Server::start(vec![]);
    let settings = Settings::from_lookup(|name| match name {
        "OTEL_SERVICE_NAME" => Some("checkout-test".to_owned()),
        "OTEL_RESOURCE_ATTRIBUTES" => Some("deployment.environment=test,team=core".to_owned()),
        "OTEL_EXPORTER_OTLP_HEADERS" => Some("x-tenant=acme,authorization=from-env".to_owned()),
        _ => None,
    })
    .endpoint(&server.base_url())
    .header("authorization", "Bearer s3cret")
    .resource_attribute("team", "exporters")
    .export_timeout(Duration::from_secs(10));
    export_with(settings, "info", || {
        ferrow::info_span!("request").in_scope(|| {});
        ferrow::info!("a log record");
    });
    let requests = server.requests();
    let paths: Vec<&str> = requests.iter().map(|r| r.path.as_str()).collect();
    assert!(
        paths.contains(&"/v1/traces") && paths.contains(&"/v1/logs"),
        "{:?}",
        paths
    );
    for request in &requests {
        assert_eq!(request.method, "POST");
        assert_eq!(
            request.header("content-type"),
            Some("application/x-protobuf")
        );
        assert_eq!(request.header("x-tenant"), Some("acme"), "{}", request.path);
        assert_eq!(request.header("authorization"), Some("Bearer s3cret"));
    }
    let expected_resource = [
        pair("service.name", text("checkout-test")),
        pair("telemetry.sdk.name", text("ferrow")),
        pair("telemetry.sdk.language", text("rust")),
        pair("telemetry.sdk.version", text(env!("CARGO_PKG_VERSION"))),
        pair("deployment.environment", text("test")),
        pair("team", text("exporters")),
    ];
    let traces = trace_requests(&requests);
    assert_eq!(traces.len(), 1);
    assert_eq!(traces[0].resource_spans.len(), 1);
    let resource_spans = &traces[0].resource_spans[0];
    let resource = resource_spans.resource.as_ref().expect("a resource");
    assert_eq!(pairs(&resource.attributes), expected_resource);
    let scope = resource_spans.scope_spans[0]
        .scope
        .as_ref()
        .expect("a scope");
    assert_eq!(scope.name.as_deref(), Some("ferrow"));
    assert_eq!(scope.version.as_deref(), Some(env!("CARGO_PKG_VERSION")));
    let logs = logs_requests(&requests);
    let resource = logs[0].resource_logs[0]
        .resource
        .as_ref()
        .expect("a resource");
    assert_eq!(pairs(&resource.attributes), expected_resource);
}

/// The same request as the other encoding decodes it, times aside: each
/// collector reads the clock for itself.
fn without_times(mut request: TraceRequest) -> TraceRequest {
    for resource in &mut request.resource_spans {
        for scope in &mut resource.scope_spans {
            for span in &mut scope.spans {
                assert!(span.start_time_unix_nano.is_some() && span.end_time_unix_nano.is_some());
                span.start_time_unix_nano = None;
                span.end_time_unix_nano = None;
                for event in &mut span.events {
                    assert!(event.time_unix_nano.is_some());
                    event.time_unix_nano = None;
                }
            }
        }
    }
    request
}

fn logs_without_times(mut request: LogsRequest) -> LogsRequest {
    for resource in &mut request.resource_logs {
        for scope in &mut resource.scope_logs {
            for record in &mut scope.log_records {
                assert!(record.time_unix_nano.is_some());
                record.time_unix_nano = None;
                record.observed_time_unix_nano = None;
            }
        }
    }
    request
}

#[test]
fn json_and_protobuf_carry_the_same() {
    let (proto_server, json_server) = (Server::start(vec![]), Server::start(vec![]));
    // One batch each: every span and record in one request.
    let one_batch = |server: &Server, protocol| {
        Arc::new(
            Otlp::new(
                settings_for(server, protocol)
                    .schedule_delay(Duration::from_secs(3600))
                    .max_export_batch_size(1000),
            )
            .with_filter("trace".parse().unwrap()),
        )
    };
    let proto = one_batch(&proto_server, Protocol::HttpProtobuf);
    let json = one_batch(&json_server, Protocol::HttpJson);
    let remote: TraceContext = "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01"
        .parse::<TraceContext>()
        .unwrap()
        .with_trace_state("k=v");
    collect::with(
        Outputs::new().with(proto.clone()).with(json.clone()),
        || {
            let outer = ferrow::info_span!(
                "outer",
                n = -1,
                huge = u64::MAX,
                f = f64::NAN,
                inf = f64::INFINITY,
                s = "quote \" and \\ and \u{1}",
                b = true,
                late = Empty
            );
            outer.record("late", 2.5);
            outer.in_scope(|| {
                ferrow::warn!(a = 1, "event \"quoted\"");
                ferrow::error!(error = field::display("broken"));
                let child = ferrow::info_span!(parent: &remote, "remote child");
                child.follows_from(&outer);
            });
            ferrow::info!(x = 1.5, "outside");
            ferrow::trace!("no fields");
        },
    );
    assert!(proto.finish() && json.finish());
    let (proto_requests, json_requests) = (proto_server.requests(), json_server.requests());
    assert!(json_requests.iter().all(is_json));
    assert!(!proto_requests.iter().any(is_json));
    let proto_traces: Vec<TraceRequest> = trace_requests(&proto_requests)
        .into_iter()
        .map(without_times)
        .collect();
    let json_traces: Vec<TraceRequest> = trace_requests(&json_requests)
        .into_iter()
        .map(without_times)
        .collect();
    assert_eq!(proto_traces.len(), 1);
    assert_eq!(proto_traces[0].spans().len(), 2);
    assert_eq!(proto_traces, json_traces);
    let proto_logs: Vec<LogsRequest> = logs_requests(&proto_requests)
        .into_iter()
        .map(logs_without_times)
        .collect();
    let json_logs: Vec<LogsRequest> = logs_requests(&json_requests)
        .into_iter()
        .map(logs_without_times)
        .collect();
    assert_eq!(proto_logs.len(), 1);
    assert_eq!(proto_logs[0].log_records().len(), 2);
    assert_eq!(proto_logs, json_logs);
}

#[test]
fn four_threads_make_spans_without_loss() {
    const THREADS: u64 = 4;
    const SPANS: u64 = 250;
    let server = Server::start(vec![]);
    let otlp = Arc::new(
        Otlp::new(
            settings_for(&server, Protocol::HttpProtobuf)
                .max_queue_size(2 * (THREADS * SPANS) as usize)
                .max_export_batch_size(100),
        )
        .with_filter("info".parse().unwrap()),
    );
    let threads: Vec<_> = (0..THREADS)
        .map(|thread| {
            let otlp = otlp.clone();
            thread::spawn(move || {
                collect::with(otlp, || {
                    for n in 0..SPANS {
                        let span = ferrow::info_span!("work", thread, n);
                        span.in_scope(|| ferrow::info!(n, "step"));
                    }
                })
            })
        })
        .collect();
    for thread in threads {
        thread.join().unwrap();
    }
    assert!(otlp.finish());
    let received = spans(&server.requests());
    let mut seen: Vec<(i64, i64)> = received
        .iter()
        .map(|s| {
            assert_eq!(s.events.len(), 1);
            match (
                attribute(&s.attributes, "thread"),
                attribute(&s.attributes, "n"),
            ) {
                (Some(AnyValue::Int(t)), Some(AnyValue::Int(n))) => (*t, *n),
                other => panic!("{:?}", other),
            }
        })
        .collect();
    seen.sort_unstable();
    let expected: Vec<(i64, i64)> = (0..THREADS as i64)
        .flat_map(|t| (0..SPANS as i64).map(move |n| (t, n)))
        .collect();
    assert_eq!(seen, expected);
    let mut ids: Vec<Option<Vec<u8>>> = received.iter().map(|s| s.span_id.clone()).collect();
    ids.sort();
    ids.dedup();
    assert_eq!(ids.len(), (THREADS * SPANS) as usize, "span ids are unique");
}

#[test]
fn a_silent_collector_never_holds_up_spans_and_the_guard_returns_within_the_export_timeout() {
    let server = Server::start(vec![Reply::NeverAnswer]);
    let export_timeout = Duration::from_millis(500);
    let settings = settings_for(&server, Protocol::HttpProtobuf)
        .export_timeout(export_timeout)
        .max_queue_size(64)
        .max_export_batch_size(16)
        .schedule_delay(Duration::from_millis(1));
    let (outputs, guard) = Builder::new()
        .format(Format::Otlp)
        .otlp(settings)
        .build()
        .unwrap();
    let started = Instant::now();
    collect::with(outputs, || {
        for n in 0..20_000u64 {
            let span = ferrow::info_span!("busy", n);
            span.in_scope(|| ferrow::info!("inside"));
            ferrow::warn!(n, "outside");
        }
    });
    assert!(
        started.elapsed() < HANG,
        "spans took {:?}",
        started.elapsed()
    );
    // The collector took the first request and never answered it.
    assert!(!server.wait_for_requests(1, HANG).is_empty());
    let finishing = Instant::now();
    drop(guard);
    let took = finishing.elapsed();
    // The export timeout, and a margin for a loaded machine.
    assert!(
        took < export_timeout + Duration::from_secs(3),
        "the guard took {:?}",
        took
    );
}

#[test]
fn a_signal_that_cannot_be_served_is_not_exported_and_the_other_still_is() {
    let server = Server::start(vec![]);
    let settings = Settings::from_lookup(|name| match name {
        "OTEL_EXPORTER_OTLP_TRACES_PROTOCOL" => Some("grpc".to_owned()),
        _ => None,
    })
    .endpoint(&server.base_url())
    .export_timeout(Duration::from_secs(10));
    assert_eq!(
        settings.clone().protocol(Protocol::HttpJson).problems(),
        [] as [String; 0],
        "set in code, the protocol sets the variable's per-signal forms aside"
    );
    let problems = settings.problems();
    assert_eq!(problems.len(), 1, "{:?}", problems);
    assert!(
        problems[0].contains("grpc is not supported"),
        "{}",
        problems[0]
    );
    let disabled = export_with(settings, "trace", || {
        let span = ferrow::info_span!("not exported");
        span.in_scope(|| ferrow::info!("a log record all the same"));
        assert!(ferrow::level_enabled!(Level::TRACE));
        span.is_disabled()
    });
    assert!(disabled, "no span is made for spans that are not exported");
    let requests = server.requests();
    assert!(
        requests.iter().all(|r| r.path == "/v1/logs"),
        "{:?}",
        requests
    );
    assert_eq!(log_records(&requests).len(), 1);
}

#[test]
fn span_limits_leave_out_and_count_what_is_past_them_in_both_encodings() {
    for protocol in [Protocol::HttpProtobuf, Protocol::HttpJson] {
        let server = Server::start(vec![]);
        let settings = Settings::from_lookup(|name| {
            let value = match name {
                "OTEL_SPAN_ATTRIBUTE_COUNT_LIMIT" => "4",
                "OTEL_SPAN_EVENT_COUNT_LIMIT" => "3",
                "OTEL_EVENT_ATTRIBUTE_COUNT_LIMIT" => "2",
                "OTEL_SPAN_LINK_COUNT_LIMIT" => "1",
                "OTEL_ATTRIBUTE_COUNT_LIMIT" => "1",
                "OTEL_ATTRIBUTE_VALUE_LENGTH_LIMIT" => "3",
                _ => return None,
            };
            Some(value.to_owned())
        })
        .endpoint(&server.base_url())
        .protocol(protocol)
        .schedule_delay(Duration::from_millis(20));
        assert!(settings.problems().is_empty(), "{:?}", settings.problems());
        export_with(settings, "trace", || {
            let cause = ferrow::info_span!("cause");
            // Three fields, level and target: one too many.
            let span = ferrow::info_span!("limited", a = "ééééé", b = 1u8, c = 3u8, d = Empty);
            span.record("c", "later").record("d", "left out");
            for n in 0..5u32 {
                ferrow::info!(parent: &span, n, extra = "x", "event {}", n);
            }
            span.follows_from(&cause).follows_from(&cause);
            // A log record: its own field, and the target past the limit.
            ferrow::info!(target: "limits", field = "abcdef", "a log");
            drop((span, cause));
        });
        let received = spans(&server.requests());
        let span = named(&received, "limited");
        assert_eq!(
            pairs(&span.attributes),
            [
                pair("a", text("ééé")),
                pair("b", AnyValue::Int(1)),
                pair("c", text("lat")),
                pair("level", text("INF")),
            ],
            "{:?}",
            protocol
        );
        // The target at setup, `d` recorded later.
        assert_eq!(span.dropped_attributes_count, Some(2), "{:?}", protocol);
        assert_eq!(span.events.len(), 3);
        assert_eq!(span.dropped_events_count, Some(2));
        let event = &span.events[0];
        assert_eq!(event.name.as_deref(), Some("event 0"));
        assert_eq!(
            pairs(&event.attributes),
            [pair("n", AnyValue::Int(0)), pair("extra", text("x"))]
        );
        assert_eq!(event.dropped_attributes_count, Some(2));
        assert_eq!((span.links.len(), span.dropped_links_count), (1, Some(1)));
        let logs = log_records(&server.requests());
        assert_eq!(logs.len(), 1);
        assert_eq!(pairs(&logs[0].attributes), [pair("field", text("abc"))]);
        assert_eq!(logs[0].dropped_attributes_count, Some(1));
    }
}

#[test]
fn a_span_with_a_thousand_events_keeps_the_default_128() {
    let server = Server::start(vec![]);
    export_with(
        settings_for(&server, Protocol::HttpProtobuf),
        "trace",
        || {
            let span = ferrow::info_span!("busy");
            for n in 0..1000u32 {
                ferrow::info!(parent: &span, n, "tick");
            }
        },
    );
    let received = spans(&server.requests());
    let span = named(&received, "busy");
    assert_eq!(span.events.len(), 128);
    assert_eq!(span.dropped_events_count, Some(872));
}
