//! The tests' reader of OTLP export requests (`support/otlp_decode.rs`),
//! checked against requests assembled here by hand from the field numbers:
//! it judges the exporter's encoders in the unit tests and what reaches a
//! test collector in the end-to-end ones, so it must read every field and
//! refuse what a collector refuses.

#[path = "support/otlp_decode.rs"]
mod otlp_decode;

use otlp_decode::{
    decode_logs_json, decode_logs_proto, decode_traces_json, decode_traces_proto, AnyValue, Event,
    KeyValue, Link, LogRecord, Resource, Scope, Span, Status,
};

fn varint(mut value: u64) -> Vec<u8> {
    let mut out = Vec::new();
    while value > 0x7f {
        out.push(0x80 | (value & 0x7f) as u8);
        value >>= 7;
    }
    out.push(value as u8);
    out
}

fn key(number: u64, wire_type: u64) -> Vec<u8> {
    varint(number << 3 | wire_type)
}

fn len(number: u64, body: &[u8]) -> Vec<u8> {
    [key(number, 2), varint(body.len() as u64), body.to_vec()].concat()
}

fn var(number: u64, value: u64) -> Vec<u8> {
    [key(number, 0), varint(value)].concat()
}

fn fixed64(number: u64, value: u64) -> Vec<u8> {
    [key(number, 1), value.to_le_bytes().to_vec()].concat()
}

fn fixed32(number: u64, value: u32) -> Vec<u8> {
    [key(number, 5), value.to_le_bytes().to_vec()].concat()
}

fn string_value(text: &str) -> Vec<u8> {
    len(1, text.as_bytes())
}

fn attribute(number: u64, name: &str, value: &[u8]) -> Vec<u8> {
    len(number, &[len(1, name.as_bytes()), len(2, value)].concat())
}

const TRACE: [u8; 16] = *b"0123456789abcdef";
const SPAN: [u8; 8] = *b"spanspan";
const PARENT: [u8; 8] = *b"parentid";

/// A span with every field of `Span` set, each attribute a different kind
/// of `AnyValue`, an unknown field (99) in it.
fn hand_span() -> Vec<u8> {
    let array = len(
        5,
        &[len(1, &var(3, 1)), len(1, &string_value("two"))].concat(),
    );
    let kvlist = len(6, &attribute(1, "inner", &var(2, 1)));
    [
        len(1, &TRACE),
        len(2, &SPAN),
        len(3, b"a=1"),
        len(4, &PARENT),
        len(5, b"work"),
        var(6, 3),
        fixed64(7, 10),
        fixed64(8, 20),
        attribute(9, "s", &string_value("text")),
        attribute(9, "b", &var(2, 1)),
        attribute(9, "i", &var(3, (-7i64) as u64)),
        attribute(9, "d", &fixed64(4, 2.5f64.to_bits())),
        attribute(9, "a", &array),
        attribute(9, "kv", &kvlist),
        attribute(9, "bytes", &len(7, &[0, 255])),
        attribute(9, "empty", &[]),
        var(10, 1),
        len(
            11,
            &[
                fixed64(1, 15),
                len(2, b"ev"),
                attribute(3, "k", &var(2, 0)),
                var(4, 2),
            ]
            .concat(),
        ),
        var(12, 3),
        len(
            13,
            &[
                len(1, &TRACE),
                len(2, &PARENT),
                len(3, b"b=2"),
                attribute(4, "l", &var(3, 1)),
                var(5, 4),
                fixed32(6, 1),
            ]
            .concat(),
        ),
        var(14, 5),
        len(15, &[len(2, b"bad"), var(3, 2)].concat()),
        fixed32(16, 0x0101),
        var(99, 1),
    ]
    .concat()
}

fn hand_scope() -> Vec<u8> {
    [
        len(1, b"lib"),
        len(2, b"1.2"),
        attribute(3, "sk", &var(2, 1)),
        var(4, 6),
    ]
    .concat()
}

fn hand_trace_request(span: &[u8]) -> Vec<u8> {
    let resource = [
        attribute(1, "service.name", &string_value("svc")),
        var(2, 7),
    ]
    .concat();
    let scope_spans = [len(1, &hand_scope()), len(2, span), len(3, b"scope-schema")].concat();
    let resource_spans = [len(1, &resource), len(2, &scope_spans), len(3, b"schema")].concat();
    len(1, &resource_spans)
}

fn kv(key: &str, value: AnyValue) -> KeyValue {
    KeyValue {
        key: Some(key.into()),
        value: Some(value),
    }
}

fn expected_span() -> Span {
    Span {
        trace_id: Some(TRACE.to_vec()),
        span_id: Some(SPAN.to_vec()),
        trace_state: Some("a=1".into()),
        parent_span_id: Some(PARENT.to_vec()),
        name: Some("work".into()),
        kind: Some(3),
        start_time_unix_nano: Some(10),
        end_time_unix_nano: Some(20),
        attributes: vec![
            kv("s", AnyValue::String("text".into())),
            kv("b", AnyValue::Bool(true)),
            kv("i", AnyValue::Int(-7)),
            kv("d", AnyValue::Double(2.5)),
            kv(
                "a",
                AnyValue::Array(vec![AnyValue::Int(1), AnyValue::String("two".into())]),
            ),
            kv(
                "kv",
                AnyValue::KvList(vec![kv("inner", AnyValue::Bool(true))]),
            ),
            kv("bytes", AnyValue::Bytes(vec![0, 255])),
            kv("empty", AnyValue::Empty),
        ],
        dropped_attributes_count: Some(1),
        events: vec![Event {
            time_unix_nano: Some(15),
            name: Some("ev".into()),
            attributes: vec![kv("k", AnyValue::Bool(false))],
            dropped_attributes_count: Some(2),
        }],
        dropped_events_count: Some(3),
        links: vec![Link {
            trace_id: Some(TRACE.to_vec()),
            span_id: Some(PARENT.to_vec()),
            trace_state: Some("b=2".into()),
            attributes: vec![kv("l", AnyValue::Int(1))],
            dropped_attributes_count: Some(4),
            flags: Some(1),
        }],
        dropped_links_count: Some(5),
        status: Some(Status {
            message: Some("bad".into()),
            code: Some(2),
        }),
        flags: Some(0x0101),
    }
}

/// The same request as `hand_trace_request(&hand_span())` in OTLP/JSON,
/// without the bytes attribute (OTLP/JSON's base64 is not read) and the
/// unknown field.
const HAND_TRACES_JSON: &str = r#"{"resourceSpans":[{
  "resource":{"attributes":[{"key":"service.name","value":{"stringValue":"svc"}}],"droppedAttributesCount":7},
  "scopeSpans":[{
    "scope":{"name":"lib","version":"1.2","attributes":[{"key":"sk","value":{"boolValue":true}}],"droppedAttributesCount":6},
    "spans":[{
      "traceId":"30313233343536373839616263646566","spanId":"7370616e7370616e","traceState":"a=1",
      "parentSpanId":"706172656e746964","name":"work","kind":3,
      "startTimeUnixNano":"10","endTimeUnixNano":"20",
      "attributes":[
        {"key":"s","value":{"stringValue":"text"}},
        {"key":"b","value":{"boolValue":true}},
        {"key":"i","value":{"intValue":"-7"}},
        {"key":"d","value":{"doubleValue":2.5}},
        {"key":"a","value":{"arrayValue":{"values":[{"intValue":"1"},{"stringValue":"two"}]}}},
        {"key":"kv","value":{"kvlistValue":{"values":[{"key":"inner","value":{"boolValue":true}}]}}},
        {"key":"empty","value":{}}
      ],
      "droppedAttributesCount":1,
      "events":[{"timeUnixNano":"15","name":"ev","attributes":[{"key":"k","value":{"boolValue":false}}],"droppedAttributesCount":2}],
      "droppedEventsCount":3,
      "links":[{"traceId":"30313233343536373839616263646566","spanId":"706172656e746964","traceState":"b=2",
                "attributes":[{"key":"l","value":{"intValue":"1"}}],"droppedAttributesCount":4,"flags":1}],
      "droppedLinksCount":5,
      "status":{"message":"bad","code":2},
      "flags":257
    }],
    "schemaUrl":"scope-schema"
  }],
  "schemaUrl":"schema"
}]}"#;

#[test]
fn every_trace_field_is_read_from_protobuf_and_json() {
    let request = decode_traces_proto(&hand_trace_request(&hand_span())).unwrap();
    assert_eq!(request.unknown_fields, ["Span.99"]);
    let resource_spans = &request.resource_spans[0];
    assert_eq!(
        resource_spans.resource,
        Some(Resource {
            attributes: vec![kv("service.name", AnyValue::String("svc".into()))],
            dropped_attributes_count: Some(7),
        })
    );
    assert_eq!(resource_spans.schema_url.as_deref(), Some("schema"));
    let scope_spans = &resource_spans.scope_spans[0];
    assert_eq!(
        scope_spans.scope,
        Some(Scope {
            name: Some("lib".into()),
            version: Some("1.2".into()),
            attributes: vec![kv("sk", AnyValue::Bool(true))],
            dropped_attributes_count: Some(6),
        })
    );
    assert_eq!(scope_spans.schema_url.as_deref(), Some("scope-schema"));
    assert_eq!(scope_spans.spans, [expected_span()]);

    let mut from_json = decode_traces_json(HAND_TRACES_JSON.as_bytes()).unwrap();
    assert!(from_json.unknown_fields.is_empty());
    let mut from_proto = request;
    from_proto.unknown_fields.clear();
    from_proto.resource_spans[0].scope_spans[0].spans[0]
        .attributes
        .retain(|a| a.key.as_deref() != Some("bytes"));
    assert_eq!(from_json, from_proto);

    // Unknown JSON members are skipped and listed, snake_case names too.
    let text = HAND_TRACES_JSON.replace("\"droppedLinksCount\"", "\"dropped_links_count\"");
    from_json = decode_traces_json(text.as_bytes()).unwrap();
    assert_eq!(from_json.unknown_fields, ["Span.dropped_links_count"]);
    assert_eq!(from_json.spans()[0].dropped_links_count, None);
}

#[test]
fn every_log_field_is_read_from_protobuf_and_json() {
    let record = [
        fixed64(1, 100),
        var(2, 17),
        len(3, b"ERROR"),
        len(5, &string_value("message")),
        attribute(6, "n", &var(3, u64::MAX)),
        var(7, 1),
        fixed32(8, 1),
        len(9, &TRACE),
        len(10, &SPAN),
        fixed64(11, 200),
        len(12, b"name"),
    ]
    .concat();
    let scope_logs = [len(1, &hand_scope()), len(2, &record), len(2, &[])].concat();
    let request = len(1, &[len(2, &scope_logs), len(3, b"s")].concat());
    let from_proto = decode_logs_proto(&request).unwrap();
    let expected = LogRecord {
        time_unix_nano: Some(100),
        observed_time_unix_nano: Some(200),
        severity_number: Some(17),
        severity_text: Some("ERROR".into()),
        body: Some(AnyValue::String("message".into())),
        attributes: vec![kv("n", AnyValue::Int(-1))],
        dropped_attributes_count: Some(1),
        flags: Some(1),
        trace_id: Some(TRACE.to_vec()),
        span_id: Some(SPAN.to_vec()),
        event_name: Some("name".into()),
    };
    assert_eq!(from_proto.log_records(), [&expected, &LogRecord::default()]);
    assert_eq!(from_proto.resource_logs[0].resource, None);

    let text = r#"{"resourceLogs":[{"scopeLogs":[{
        "scope":{"name":"lib","version":"1.2","attributes":[{"key":"sk","value":{"boolValue":true}}],"droppedAttributesCount":6},
        "logRecords":[{"timeUnixNano":"100","severityNumber":17,"severityText":"ERROR",
          "body":{"stringValue":"message"},"attributes":[{"key":"n","value":{"intValue":"-1"}}],
          "droppedAttributesCount":1,"flags":1,"traceId":"30313233343536373839616263646566",
          "spanId":"7370616e7370616e","observedTimeUnixNano":"200","eventName":"name"},{}]}],
        "schemaUrl":"s"}]}"#;
    assert_eq!(decode_logs_json(text.as_bytes()).unwrap(), from_proto);
}

#[test]
fn protobuf_a_collector_would_refuse_is_refused() {
    let in_span = |field: Vec<u8>| hand_trace_request(&[len(1, &TRACE), field].concat());
    let cases: Vec<(&str, Vec<u8>)> = vec![
        ("name as a varint", in_span(var(5, 1))),
        ("kind as length-delimited", in_span(len(6, b"x"))),
        ("start time as a varint", in_span(var(7, 1))),
        ("flags as a fixed64", in_span(fixed64(16, 1))),
        ("an attribute as a fixed32", in_span(fixed32(9, 1))),
        (
            "a trace id of 15 bytes",
            hand_trace_request(&len(1, &TRACE[..15])),
        ),
        ("a span id of 16 bytes", in_span(len(2, &TRACE))),
        ("a name not UTF-8", in_span(len(5, b"\xc3("))),
        ("a group", in_span([key(20, 3), key(20, 4)].concat())),
        ("wire type 6", in_span(key(20, 6))),
        (
            "a name twice",
            in_span([len(5, b"a"), len(5, b"b")].concat()),
        ),
        ("a bool of 2", in_span(attribute(9, "b", &var(2, 2)))),
        ("a kind past int32", in_span(var(6, 1 << 40))),
        ("a count past uint32", in_span(var(10, 1 << 33))),
        (
            "two values in one AnyValue",
            in_span(attribute(9, "x", &[var(2, 1), var(3, 1)].concat())),
        ),
        ("field number 0", [key(0, 0), vec![0]].concat()),
        (
            "a varint of eleven bytes",
            [key(2, 0), vec![0x80; 10], vec![0]].concat(),
        ),
    ];
    for (what, bytes) in cases {
        assert!(decode_traces_proto(&bytes).is_err(), "{}", what);
    }

    // A request of one top-level field: every shorter prefix is cut inside it.
    let whole = hand_trace_request(&hand_span());
    for end in 1..whole.len() {
        assert!(
            decode_traces_proto(&whole[..end]).is_err(),
            "cut at {}",
            end
        );
    }
    assert_eq!(decode_traces_proto(&[]).unwrap().resource_spans, []);

    // Arrays nested past any sensible depth are refused, not followed.
    let mut value = var(2, 1);
    for _ in 0..100 {
        value = len(5, &len(1, &value));
    }
    assert!(decode_traces_proto(&in_span(attribute(9, "deep", &value))).is_err());
}

#[test]
fn json_no_otlp_sender_would_write_is_refused() {
    let cases = [
        (
            "a 64-bit integer as a number",
            r#""startTimeUnixNano":"10""#,
            r#""startTimeUnixNano":10"#,
        ),
        (
            "an int64 as a number",
            r#"{"intValue":"-7"}"#,
            r#"{"intValue":-7}"#,
        ),
        (
            "a 64-bit integer with a sign",
            r#""startTimeUnixNano":"10""#,
            r#""startTimeUnixNano":"+10""#,
        ),
        (
            "an enum by name",
            r#""kind":3"#,
            r#""kind":"SPAN_KIND_CLIENT""#,
        ),
        ("flags as a string", r#""flags":257"#, r#""flags":"257""#),
        (
            "an id in uppercase hex",
            r#""spanId":"7370616e7370616e""#,
            r#""spanId":"7370616E7370616E""#,
        ),
        (
            "an id in base64",
            r#""spanId":"7370616e7370616e""#,
            r#""spanId":"c3BhbnNwYW4=""#,
        ),
        (
            "an id too short",
            r#""spanId":"7370616e7370616e""#,
            r#""spanId":"7370616e""#,
        ),
        ("a null", r#""name":"work""#, r#""name":null"#),
        (
            "a repeated key",
            r#""name":"work""#,
            r#""name":"work","name":"again""#,
        ),
        (
            "a bool as a number",
            r#"{"boolValue":true}"#,
            r#"{"boolValue":1}"#,
        ),
        (
            "a double as text",
            r#"{"doubleValue":2.5}"#,
            r#"{"doubleValue":"2.5"}"#,
        ),
        (
            "two values",
            r#"{"boolValue":true}"#,
            r#"{"boolValue":true,"intValue":"1"}"#,
        ),
        ("a kind past int32", r#""kind":3"#, r#""kind":4294967296"#),
        ("a negative flags", r#""flags":257"#, r#""flags":-1"#),
        ("trailing text", "\n}]}", "\n}]}x"),
    ];
    for (what, from, to) in cases {
        assert!(HAND_TRACES_JSON.contains(from), "{}", what);
        let text = HAND_TRACES_JSON.replacen(from, to, 1);
        assert!(decode_traces_json(text.as_bytes()).is_err(), "{}", what);
    }
    // The doubles JSON has no number for are strings.
    for (text, expected) in [
        ("\"NaN\"", f64::NAN),
        ("\"-Infinity\"", f64::NEG_INFINITY),
        ("-0.0", -0.0),
    ] {
        let json =
            HAND_TRACES_JSON.replace("\"doubleValue\":2.5", &format!("\"doubleValue\":{}", text));
        let request = decode_traces_json(json.as_bytes()).unwrap();
        assert_eq!(
            request.spans()[0].attributes[3],
            kv("d", AnyValue::Double(expected))
        );
    }
}
