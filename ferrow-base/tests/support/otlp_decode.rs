//! A reader of OTLP export requests for tests, protobuf and OTLP/JSON
//! alike, into one set of plain structs: a test decodes what the exporter
//! sent and compares, and can check that both encodings carry the same.
//!
//! It is written from the protocol's field numbers, apart from the
//! exporter's own encoders, so that it can judge them. It refuses what a
//! collector would refuse (truncation, wrong wire types for known fields,
//! ids of the wrong length, strings that are not UTF-8), and is stricter
//! where a collector is lenient but a correct sender never is: a singular
//! field twice, an enum or count out of its range, a bool other than 0 or
//! 1; in JSON, anything but lowerCamelCase keys, 64-bit integers as
//! strings, enums and 32-bit integers as numbers, hex ids, and no `null`s.
//! Unknown fields are skipped, as a collector does, and listed in
//! `unknown_fields` so that a test can insist there are none.
//!
//! Every optional field is an `Option`: `None` when absent, so that a test
//! can tell "left out" from "written as zero".
//!
//! Included by `#[path]` from the integration tests and from the exporter's
//! unit tests alike, so it uses nothing but std and the JSON reader.

#![allow(dead_code)]

#[path = "../../../tests/support/json.rs"]
pub mod json;

use json::Json;

/// `ExportTraceServiceRequest`.
#[derive(Clone, Debug, Default, PartialEq)]
pub struct TraceRequest {
    pub resource_spans: Vec<ResourceSpans>,
    /// Fields or members no OTLP message of this kind has, as
    /// `Message.number` (protobuf) or `Message.key` (JSON).
    pub unknown_fields: Vec<String>,
}

impl TraceRequest {
    /// Every span, in order, whatever resource and scope it is under.
    pub fn spans(&self) -> Vec<&Span> {
        self.resource_spans
            .iter()
            .flat_map(|r| r.scope_spans.iter())
            .flat_map(|s| s.spans.iter())
            .collect()
    }
}

#[derive(Clone, Debug, Default, PartialEq)]
pub struct ResourceSpans {
    pub resource: Option<Resource>,
    pub scope_spans: Vec<ScopeSpans>,
    pub schema_url: Option<String>,
}

#[derive(Clone, Debug, Default, PartialEq)]
pub struct ScopeSpans {
    pub scope: Option<Scope>,
    pub spans: Vec<Span>,
    pub schema_url: Option<String>,
}

#[derive(Clone, Debug, Default, PartialEq)]
pub struct Resource {
    pub attributes: Vec<KeyValue>,
    pub dropped_attributes_count: Option<u32>,
}

/// `InstrumentationScope`.
#[derive(Clone, Debug, Default, PartialEq)]
pub struct Scope {
    pub name: Option<String>,
    pub version: Option<String>,
    pub attributes: Vec<KeyValue>,
    pub dropped_attributes_count: Option<u32>,
}

#[derive(Clone, Debug, Default, PartialEq)]
pub struct Span {
    pub trace_id: Option<Vec<u8>>,
    pub span_id: Option<Vec<u8>>,
    pub trace_state: Option<String>,
    pub parent_span_id: Option<Vec<u8>>,
    pub name: Option<String>,
    pub kind: Option<i32>,
    pub start_time_unix_nano: Option<u64>,
    pub end_time_unix_nano: Option<u64>,
    pub attributes: Vec<KeyValue>,
    pub dropped_attributes_count: Option<u32>,
    pub events: Vec<Event>,
    pub dropped_events_count: Option<u32>,
    pub links: Vec<Link>,
    pub dropped_links_count: Option<u32>,
    pub status: Option<Status>,
    pub flags: Option<u32>,
}

/// `Span.Event`.
#[derive(Clone, Debug, Default, PartialEq)]
pub struct Event {
    pub time_unix_nano: Option<u64>,
    pub name: Option<String>,
    pub attributes: Vec<KeyValue>,
    pub dropped_attributes_count: Option<u32>,
}

/// `Span.Link`.
#[derive(Clone, Debug, Default, PartialEq)]
pub struct Link {
    pub trace_id: Option<Vec<u8>>,
    pub span_id: Option<Vec<u8>>,
    pub trace_state: Option<String>,
    pub attributes: Vec<KeyValue>,
    pub dropped_attributes_count: Option<u32>,
    pub flags: Option<u32>,
}

#[derive(Clone, Debug, Default, PartialEq)]
pub struct Status {
    pub message: Option<String>,
    pub code: Option<i32>,
}

#[derive(Clone, Debug, Default, PartialEq)]
pub struct KeyValue {
    pub key: Option<String>,
    pub value: Option<AnyValue>,
}

/// `AnyValue`. Doubles compare by their bits (so `NaN` equals itself and
/// `-0.0` differs from `0.0`): a test means "the same value arrived".
#[derive(Clone, Debug)]
pub enum AnyValue {
    /// An `AnyValue` with none of its fields set.
    Empty,
    String(String),
    Bool(bool),
    Int(i64),
    Double(f64),
    Array(Vec<AnyValue>),
    KvList(Vec<KeyValue>),
    Bytes(Vec<u8>),
}

impl PartialEq for AnyValue {
    fn eq(&self, other: &AnyValue) -> bool {
        use AnyValue::*;
        match (self, other) {
            (Empty, Empty) => true,
            (String(a), String(b)) => a == b,
            (Bool(a), Bool(b)) => a == b,
            (Int(a), Int(b)) => a == b,
            (Double(a), Double(b)) => a.to_bits() == b.to_bits() || (a.is_nan() && b.is_nan()),
            (Array(a), Array(b)) => a == b,
            (KvList(a), KvList(b)) => a == b,
            (Bytes(a), Bytes(b)) => a == b,
            _ => false,
        }
    }
}

/// `ExportLogsServiceRequest`.
#[derive(Clone, Debug, Default, PartialEq)]
pub struct LogsRequest {
    pub resource_logs: Vec<ResourceLogs>,
    /// As in [`TraceRequest::unknown_fields`].
    pub unknown_fields: Vec<String>,
}

impl LogsRequest {
    /// Every log record, in order, whatever resource and scope it is under.
    pub fn log_records(&self) -> Vec<&LogRecord> {
        self.resource_logs
            .iter()
            .flat_map(|r| r.scope_logs.iter())
            .flat_map(|s| s.log_records.iter())
            .collect()
    }
}

#[derive(Clone, Debug, Default, PartialEq)]
pub struct ResourceLogs {
    pub resource: Option<Resource>,
    pub scope_logs: Vec<ScopeLogs>,
    pub schema_url: Option<String>,
}

#[derive(Clone, Debug, Default, PartialEq)]
pub struct ScopeLogs {
    pub scope: Option<Scope>,
    pub log_records: Vec<LogRecord>,
    pub schema_url: Option<String>,
}

#[derive(Clone, Debug, Default, PartialEq)]
pub struct LogRecord {
    pub time_unix_nano: Option<u64>,
    pub observed_time_unix_nano: Option<u64>,
    pub severity_number: Option<i32>,
    pub severity_text: Option<String>,
    pub body: Option<AnyValue>,
    pub attributes: Vec<KeyValue>,
    pub dropped_attributes_count: Option<u32>,
    pub flags: Option<u32>,
    pub trace_id: Option<Vec<u8>>,
    pub span_id: Option<Vec<u8>>,
    pub event_name: Option<String>,
}

/// How deeply `AnyValue`s may nest (arrays in arrays...) before the input
/// is refused rather than read on a deeper and deeper stack.
const MAX_VALUE_DEPTH: usize = 32;

// ---------------------------------------------------------------- protobuf

/// Decodes a protobuf `ExportTraceServiceRequest`.
pub fn decode_traces_proto(bytes: &[u8]) -> Result<TraceRequest, String> {
    let mut unknown = Vec::new();
    let mut request = TraceRequest::default();
    for (number, wire) in pb_fields(bytes, "ExportTraceServiceRequest")? {
        match number {
            1 => request.resource_spans.push(pb_resource_spans(
                wire.message("ExportTraceServiceRequest.resource_spans")?,
                &mut unknown,
            )?),
            _ => unknown.push(format!("ExportTraceServiceRequest.{}", number)),
        }
    }
    request.unknown_fields = unknown;
    Ok(request)
}

/// Decodes a protobuf `ExportLogsServiceRequest`.
pub fn decode_logs_proto(bytes: &[u8]) -> Result<LogsRequest, String> {
    let mut unknown = Vec::new();
    let mut request = LogsRequest::default();
    for (number, wire) in pb_fields(bytes, "ExportLogsServiceRequest")? {
        match number {
            1 => request.resource_logs.push(pb_resource_logs(
                wire.message("ExportLogsServiceRequest.resource_logs")?,
                &mut unknown,
            )?),
            _ => unknown.push(format!("ExportLogsServiceRequest.{}", number)),
        }
    }
    request.unknown_fields = unknown;
    Ok(request)
}

/// One field's value as it is on the wire.
#[derive(Clone, Copy, Debug)]
enum Wire<'a> {
    Varint(u64),
    I64([u8; 8]),
    Len(&'a [u8]),
    I32([u8; 4]),
}

impl<'a> Wire<'a> {
    fn kind(&self) -> &'static str {
        match self {
            Wire::Varint(_) => "a varint",
            Wire::I64(_) => "a 64-bit value",
            Wire::Len(_) => "length-delimited",
            Wire::I32(_) => "a 32-bit value",
        }
    }
    fn wrong(&self, field: &str, wanted: &str) -> String {
        format!("{}: {} field is {}", field, wanted, self.kind())
    }
    fn message(self, field: &str) -> Result<&'a [u8], String> {
        match self {
            Wire::Len(bytes) => Ok(bytes),
            _ => Err(self.wrong(field, "a message")),
        }
    }
    fn bytes(self, field: &str) -> Result<Vec<u8>, String> {
        match self {
            Wire::Len(bytes) => Ok(bytes.to_vec()),
            _ => Err(self.wrong(field, "a bytes")),
        }
    }
    fn string(self, field: &str) -> Result<String, String> {
        match self {
            Wire::Len(bytes) => String::from_utf8(bytes.to_vec())
                .map_err(|_| format!("{}: a string field that is not UTF-8", field)),
            _ => Err(self.wrong(field, "a string")),
        }
    }
    fn varint(self, field: &str) -> Result<u64, String> {
        match self {
            Wire::Varint(value) => Ok(value),
            _ => Err(self.wrong(field, "a varint")),
        }
    }
    /// An `int32` or enum: sign-extended to 64 bits on the wire.
    fn int32(self, field: &str) -> Result<i32, String> {
        let value = self.varint(field)? as i64;
        if value < i64::from(i32::MIN) || value > i64::from(i32::MAX) {
            return Err(format!("{}: {} is out of int32's range", field, value));
        }
        Ok(value as i32)
    }
    fn uint32(self, field: &str) -> Result<u32, String> {
        let value = self.varint(field)?;
        if value > u64::from(u32::MAX) {
            return Err(format!("{}: {} is out of uint32's range", field, value));
        }
        Ok(value as u32)
    }
    fn fixed64(self, field: &str) -> Result<u64, String> {
        match self {
            Wire::I64(bytes) => Ok(u64::from_le_bytes(bytes)),
            _ => Err(self.wrong(field, "a fixed64")),
        }
    }
    fn fixed32(self, field: &str) -> Result<u32, String> {
        match self {
            Wire::I32(bytes) => Ok(u32::from_le_bytes(bytes)),
            _ => Err(self.wrong(field, "a fixed32")),
        }
    }
    /// A trace id (16 bytes) or span id (8): empty or exactly that long,
    /// as a collector insists.
    fn id(self, field: &str, length: usize) -> Result<Vec<u8>, String> {
        let bytes = self.bytes(field)?;
        if !bytes.is_empty() && bytes.len() != length {
            return Err(format!(
                "{}: an id of {} bytes, not {}",
                field,
                bytes.len(),
                length
            ));
        }
        Ok(bytes)
    }
}

/// Splits a message into its fields, in order.
fn pb_fields<'a>(bytes: &'a [u8], message: &str) -> Result<Vec<(u32, Wire<'a>)>, String> {
    let mut fields = Vec::new();
    let mut at = 0;
    let fail = |what: &str, at: usize| format!("{}: {} at byte {}", message, what, at);
    while at < bytes.len() {
        let key_at = at;
        let key = pb_varint(bytes, &mut at).map_err(|what| fail(what, key_at))?;
        let number = key >> 3;
        if number == 0 || number > 0x1fff_ffff {
            return Err(fail("field number out of range", key_at));
        }
        let value_at = at;
        let wire = match key & 7 {
            0 => Wire::Varint(pb_varint(bytes, &mut at).map_err(|what| fail(what, value_at))?),
            1 => Wire::I64(pb_fixed(bytes, &mut at).ok_or_else(|| fail("truncated", value_at))?),
            2 => {
                let length =
                    pb_varint(bytes, &mut at).map_err(|what| fail(what, value_at))? as usize;
                if length > bytes.len() - at {
                    return Err(fail("length past the end", value_at));
                }
                at += length;
                Wire::Len(&bytes[at - length..at])
            }
            5 => Wire::I32(pb_fixed(bytes, &mut at).ok_or_else(|| fail("truncated", value_at))?),
            other => return Err(fail(&format!("wire type {}", other), key_at)),
        };
        fields.push((number as u32, wire));
    }
    Ok(fields)
}

fn pb_varint(bytes: &[u8], at: &mut usize) -> Result<u64, &'static str> {
    let mut value = 0u64;
    let mut shift = 0;
    loop {
        let byte = *bytes.get(*at).ok_or("truncated varint")?;
        *at += 1;
        if shift == 63 && byte > 1 {
            return Err("varint past 64 bits");
        }
        value |= u64::from(byte & 0x7f) << shift;
        if byte & 0x80 == 0 {
            return Ok(value);
        }
        shift += 7;
    }
}

fn pb_fixed<const N: usize>(bytes: &[u8], at: &mut usize) -> Option<[u8; N]> {
    let slice = bytes.get(*at..*at + N)?;
    *at += N;
    let mut out = [0u8; N];
    out.copy_from_slice(slice);
    Some(out)
}

/// Sets a singular field, refusing a second occurrence.
fn once<T>(slot: &mut Option<T>, value: T, field: &str) -> Result<(), String> {
    if slot.is_some() {
        return Err(format!("{}: written twice", field));
    }
    *slot = Some(value);
    Ok(())
}

fn pb_resource_spans(bytes: &[u8], unknown: &mut Vec<String>) -> Result<ResourceSpans, String> {
    let mut out = ResourceSpans::default();
    for (number, wire) in pb_fields(bytes, "ResourceSpans")? {
        match number {
            1 => {
                let resource = pb_resource(wire.message("ResourceSpans.resource")?, unknown)?;
                once(&mut out.resource, resource, "ResourceSpans.resource")?;
            }
            2 => out.scope_spans.push(pb_scope_spans(
                wire.message("ResourceSpans.scope_spans")?,
                unknown,
            )?),
            3 => once(
                &mut out.schema_url,
                wire.string("ResourceSpans.schema_url")?,
                "ResourceSpans.schema_url",
            )?,
            _ => unknown.push(format!("ResourceSpans.{}", number)),
        }
    }
    Ok(out)
}

fn pb_scope_spans(bytes: &[u8], unknown: &mut Vec<String>) -> Result<ScopeSpans, String> {
    let mut out = ScopeSpans::default();
    for (number, wire) in pb_fields(bytes, "ScopeSpans")? {
        match number {
            1 => {
                let scope = pb_scope(wire.message("ScopeSpans.scope")?, unknown)?;
                once(&mut out.scope, scope, "ScopeSpans.scope")?;
            }
            2 => out
                .spans
                .push(pb_span(wire.message("ScopeSpans.spans")?, unknown)?),
            3 => once(
                &mut out.schema_url,
                wire.string("ScopeSpans.schema_url")?,
                "ScopeSpans.schema_url",
            )?,
            _ => unknown.push(format!("ScopeSpans.{}", number)),
        }
    }
    Ok(out)
}

fn pb_resource(bytes: &[u8], unknown: &mut Vec<String>) -> Result<Resource, String> {
    let mut out = Resource::default();
    for (number, wire) in pb_fields(bytes, "Resource")? {
        match number {
            1 => out.attributes.push(pb_key_value(
                wire.message("Resource.attributes")?,
                unknown,
                0,
            )?),
            2 => once(
                &mut out.dropped_attributes_count,
                wire.uint32("Resource.dropped_attributes_count")?,
                "Resource.dropped_attributes_count",
            )?,
            _ => unknown.push(format!("Resource.{}", number)),
        }
    }
    Ok(out)
}

fn pb_scope(bytes: &[u8], unknown: &mut Vec<String>) -> Result<Scope, String> {
    let mut out = Scope::default();
    for (number, wire) in pb_fields(bytes, "InstrumentationScope")? {
        let field = |name: &str| format!("InstrumentationScope.{}", name);
        match number {
            1 => once(&mut out.name, wire.string(&field("name"))?, &field("name"))?,
            2 => once(
                &mut out.version,
                wire.string(&field("version"))?,
                &field("version"),
            )?,
            3 => out.attributes.push(pb_key_value(
                wire.message(&field("attributes"))?,
                unknown,
                0,
            )?),
            4 => once(
                &mut out.dropped_attributes_count,
                wire.uint32(&field("dropped_attributes_count"))?,
                &field("dropped_attributes_count"),
            )?,
            _ => unknown.push(field(&number.to_string())),
        }
    }
    Ok(out)
}

fn pb_span(bytes: &[u8], unknown: &mut Vec<String>) -> Result<Span, String> {
    let mut out = Span::default();
    for (number, wire) in pb_fields(bytes, "Span")? {
        match number {
            1 => once(
                &mut out.trace_id,
                wire.id("Span.trace_id", 16)?,
                "Span.trace_id",
            )?,
            2 => once(
                &mut out.span_id,
                wire.id("Span.span_id", 8)?,
                "Span.span_id",
            )?,
            3 => once(
                &mut out.trace_state,
                wire.string("Span.trace_state")?,
                "Span.trace_state",
            )?,
            4 => once(
                &mut out.parent_span_id,
                wire.id("Span.parent_span_id", 8)?,
                "Span.parent_span_id",
            )?,
            5 => once(&mut out.name, wire.string("Span.name")?, "Span.name")?,
            6 => once(&mut out.kind, wire.int32("Span.kind")?, "Span.kind")?,
            7 => once(
                &mut out.start_time_unix_nano,
                wire.fixed64("Span.start_time_unix_nano")?,
                "Span.start_time_unix_nano",
            )?,
            8 => once(
                &mut out.end_time_unix_nano,
                wire.fixed64("Span.end_time_unix_nano")?,
                "Span.end_time_unix_nano",
            )?,
            9 => out
                .attributes
                .push(pb_key_value(wire.message("Span.attributes")?, unknown, 0)?),
            10 => once(
                &mut out.dropped_attributes_count,
                wire.uint32("Span.dropped_attributes_count")?,
                "Span.dropped_attributes_count",
            )?,
            11 => out
                .events
                .push(pb_event(wire.message("Span.events")?, unknown)?),
            12 => once(
                &mut out.dropped_events_count,
                wire.uint32("Span.dropped_events_count")?,
                "Span.dropped_events_count",
            )?,
            13 => out
                .links
                .push(pb_link(wire.message("Span.links")?, unknown)?),
            14 => once(
                &mut out.dropped_links_count,
                wire.uint32("Span.dropped_links_count")?,
                "Span.dropped_links_count",
            )?,
            15 => {
                let status = pb_status(wire.message("Span.status")?, unknown)?;
                once(&mut out.status, status, "Span.status")?;
            }
            16 => once(&mut out.flags, wire.fixed32("Span.flags")?, "Span.flags")?,
            _ => unknown.push(format!("Span.{}", number)),
        }
    }
    Ok(out)
}

fn pb_event(bytes: &[u8], unknown: &mut Vec<String>) -> Result<Event, String> {
    let mut out = Event::default();
    for (number, wire) in pb_fields(bytes, "Span.Event")? {
        match number {
            1 => once(
                &mut out.time_unix_nano,
                wire.fixed64("Event.time_unix_nano")?,
                "Event.time_unix_nano",
            )?,
            2 => once(&mut out.name, wire.string("Event.name")?, "Event.name")?,
            3 => out
                .attributes
                .push(pb_key_value(wire.message("Event.attributes")?, unknown, 0)?),
            4 => once(
                &mut out.dropped_attributes_count,
                wire.uint32("Event.dropped_attributes_count")?,
                "Event.dropped_attributes_count",
            )?,
            _ => unknown.push(format!("Event.{}", number)),
        }
    }
    Ok(out)
}

fn pb_link(bytes: &[u8], unknown: &mut Vec<String>) -> Result<Link, String> {
    let mut out = Link::default();
    for (number, wire) in pb_fields(bytes, "Span.Link")? {
        match number {
            1 => once(
                &mut out.trace_id,
                wire.id("Link.trace_id", 16)?,
                "Link.trace_id",
            )?,
            2 => once(
                &mut out.span_id,
                wire.id("Link.span_id", 8)?,
                "Link.span_id",
            )?,
            3 => once(
                &mut out.trace_state,
                wire.string("Link.trace_state")?,
                "Link.trace_state",
            )?,
            4 => out
                .attributes
                .push(pb_key_value(wire.message("Link.attributes")?, unknown, 0)?),
            5 => once(
                &mut out.dropped_attributes_count,
                wire.uint32("Link.dropped_attributes_count")?,
                "Link.dropped_attributes_count",
            )?,
            6 => once(&mut out.flags, wire.fixed32("Link.flags")?, "Link.flags")?,
            _ => unknown.push(format!("Link.{}", number)),
        }
    }
    Ok(out)
}

fn pb_status(bytes: &[u8], unknown: &mut Vec<String>) -> Result<Status, String> {
    let mut out = Status::default();
    for (number, wire) in pb_fields(bytes, "Status")? {
        match number {
            2 => once(
                &mut out.message,
                wire.string("Status.message")?,
                "Status.message",
            )?,
            3 => once(&mut out.code, wire.int32("Status.code")?, "Status.code")?,
            _ => unknown.push(format!("Status.{}", number)),
        }
    }
    Ok(out)
}

fn pb_key_value(bytes: &[u8], unknown: &mut Vec<String>, depth: usize) -> Result<KeyValue, String> {
    let mut out = KeyValue::default();
    for (number, wire) in pb_fields(bytes, "KeyValue")? {
        match number {
            1 => once(&mut out.key, wire.string("KeyValue.key")?, "KeyValue.key")?,
            2 => {
                let value = pb_any_value(wire.message("KeyValue.value")?, unknown, depth)?;
                once(&mut out.value, value, "KeyValue.value")?;
            }
            _ => unknown.push(format!("KeyValue.{}", number)),
        }
    }
    Ok(out)
}

fn pb_any_value(bytes: &[u8], unknown: &mut Vec<String>, depth: usize) -> Result<AnyValue, String> {
    if depth > MAX_VALUE_DEPTH {
        return Err("AnyValue: nested too deeply".to_owned());
    }
    let mut value: Option<AnyValue> = None;
    for (number, wire) in pb_fields(bytes, "AnyValue")? {
        let one = match number {
            1 => AnyValue::String(wire.string("AnyValue.string_value")?),
            2 => match wire.varint("AnyValue.bool_value")? {
                0 => AnyValue::Bool(false),
                1 => AnyValue::Bool(true),
                other => return Err(format!("AnyValue.bool_value: {}", other)),
            },
            3 => AnyValue::Int(wire.varint("AnyValue.int_value")? as i64),
            4 => AnyValue::Double(f64::from_bits(wire.fixed64("AnyValue.double_value")?)),
            5 => {
                let mut items = Vec::new();
                for (item_number, item) in
                    pb_fields(wire.message("AnyValue.array_value")?, "ArrayValue")?
                {
                    match item_number {
                        1 => items.push(pb_any_value(
                            item.message("ArrayValue.values")?,
                            unknown,
                            depth + 1,
                        )?),
                        _ => unknown.push(format!("ArrayValue.{}", item_number)),
                    }
                }
                AnyValue::Array(items)
            }
            6 => {
                let mut items = Vec::new();
                for (item_number, item) in
                    pb_fields(wire.message("AnyValue.kvlist_value")?, "KeyValueList")?
                {
                    match item_number {
                        1 => items.push(pb_key_value(
                            item.message("KeyValueList.values")?,
                            unknown,
                            depth + 1,
                        )?),
                        _ => unknown.push(format!("KeyValueList.{}", item_number)),
                    }
                }
                AnyValue::KvList(items)
            }
            7 => AnyValue::Bytes(wire.bytes("AnyValue.bytes_value")?),
            _ => {
                unknown.push(format!("AnyValue.{}", number));
                continue;
            }
        };
        once(&mut value, one, "AnyValue's value")?;
    }
    Ok(value.unwrap_or(AnyValue::Empty))
}

fn pb_resource_logs(bytes: &[u8], unknown: &mut Vec<String>) -> Result<ResourceLogs, String> {
    let mut out = ResourceLogs::default();
    for (number, wire) in pb_fields(bytes, "ResourceLogs")? {
        match number {
            1 => {
                let resource = pb_resource(wire.message("ResourceLogs.resource")?, unknown)?;
                once(&mut out.resource, resource, "ResourceLogs.resource")?;
            }
            2 => out.scope_logs.push(pb_scope_logs(
                wire.message("ResourceLogs.scope_logs")?,
                unknown,
            )?),
            3 => once(
                &mut out.schema_url,
                wire.string("ResourceLogs.schema_url")?,
                "ResourceLogs.schema_url",
            )?,
            _ => unknown.push(format!("ResourceLogs.{}", number)),
        }
    }
    Ok(out)
}

fn pb_scope_logs(bytes: &[u8], unknown: &mut Vec<String>) -> Result<ScopeLogs, String> {
    let mut out = ScopeLogs::default();
    for (number, wire) in pb_fields(bytes, "ScopeLogs")? {
        match number {
            1 => {
                let scope = pb_scope(wire.message("ScopeLogs.scope")?, unknown)?;
                once(&mut out.scope, scope, "ScopeLogs.scope")?;
            }
            2 => out.log_records.push(pb_log_record(
                wire.message("ScopeLogs.log_records")?,
                unknown,
            )?),
            3 => once(
                &mut out.schema_url,
                wire.string("ScopeLogs.schema_url")?,
                "ScopeLogs.schema_url",
            )?,
            _ => unknown.push(format!("ScopeLogs.{}", number)),
        }
    }
    Ok(out)
}

fn pb_log_record(bytes: &[u8], unknown: &mut Vec<String>) -> Result<LogRecord, String> {
    let mut out = LogRecord::default();
    for (number, wire) in pb_fields(bytes, "LogRecord")? {
        let field = |name: &str| format!("LogRecord.{}", name);
        match number {
            1 => once(
                &mut out.time_unix_nano,
                wire.fixed64(&field("time_unix_nano"))?,
                &field("time_unix_nano"),
            )?,
            2 => once(
                &mut out.severity_number,
                wire.int32(&field("severity_number"))?,
                &field("severity_number"),
            )?,
            3 => once(
                &mut out.severity_text,
                wire.string(&field("severity_text"))?,
                &field("severity_text"),
            )?,
            5 => {
                let body = pb_any_value(wire.message(&field("body"))?, unknown, 0)?;
                once(&mut out.body, body, &field("body"))?;
            }
            6 => out.attributes.push(pb_key_value(
                wire.message(&field("attributes"))?,
                unknown,
                0,
            )?),
            7 => once(
                &mut out.dropped_attributes_count,
                wire.uint32(&field("dropped_attributes_count"))?,
                &field("dropped_attributes_count"),
            )?,
            8 => once(
                &mut out.flags,
                wire.fixed32(&field("flags"))?,
                &field("flags"),
            )?,
            9 => once(
                &mut out.trace_id,
                wire.id(&field("trace_id"), 16)?,
                &field("trace_id"),
            )?,
            10 => once(
                &mut out.span_id,
                wire.id(&field("span_id"), 8)?,
                &field("span_id"),
            )?,
            11 => once(
                &mut out.observed_time_unix_nano,
                wire.fixed64(&field("observed_time_unix_nano"))?,
                &field("observed_time_unix_nano"),
            )?,
            12 => once(
                &mut out.event_name,
                wire.string(&field("event_name"))?,
                &field("event_name"),
            )?,
            _ => unknown.push(field(&number.to_string())),
        }
    }
    Ok(out)
}

// -------------------------------------------------------------- OTLP/JSON

/// Decodes an OTLP/JSON `ExportTraceServiceRequest`.
pub fn decode_traces_json(bytes: &[u8]) -> Result<TraceRequest, String> {
    let document = js_document(bytes)?;
    let mut unknown = Vec::new();
    let mut request = TraceRequest::default();
    for (key, value) in js_object(&document, "ExportTraceServiceRequest")? {
        match key.as_str() {
            "resourceSpans" => {
                for item in js_array(value, "resourceSpans")? {
                    request
                        .resource_spans
                        .push(js_resource_spans(item, &mut unknown)?);
                }
            }
            _ => unknown.push(format!("ExportTraceServiceRequest.{}", key)),
        }
    }
    request.unknown_fields = unknown;
    Ok(request)
}

/// Decodes an OTLP/JSON `ExportLogsServiceRequest`.
pub fn decode_logs_json(bytes: &[u8]) -> Result<LogsRequest, String> {
    let document = js_document(bytes)?;
    let mut unknown = Vec::new();
    let mut request = LogsRequest::default();
    for (key, value) in js_object(&document, "ExportLogsServiceRequest")? {
        match key.as_str() {
            "resourceLogs" => {
                for item in js_array(value, "resourceLogs")? {
                    request
                        .resource_logs
                        .push(js_resource_logs(item, &mut unknown)?);
                }
            }
            _ => unknown.push(format!("ExportLogsServiceRequest.{}", key)),
        }
    }
    request.unknown_fields = unknown;
    Ok(request)
}

fn js_document(bytes: &[u8]) -> Result<Json, String> {
    let text = std::str::from_utf8(bytes).map_err(|e| format!("JSON body: {}", e))?;
    json::parse(text).map_err(|e| format!("JSON body: {}", e))
}

fn js_object<'a>(value: &'a Json, field: &str) -> Result<&'a [(String, Json)], String> {
    match value {
        Json::Object(members) => Ok(members),
        other => Err(format!("{}: not an object: {:?}", field, other)),
    }
}

fn js_array<'a>(value: &'a Json, field: &str) -> Result<&'a [Json], String> {
    match value {
        Json::Array(items) => Ok(items),
        other => Err(format!("{}: not an array: {:?}", field, other)),
    }
}

fn js_string(value: &Json, field: &str) -> Result<String, String> {
    match value {
        Json::String(text) => Ok(text.clone()),
        other => Err(format!("{}: not a string: {:?}", field, other)),
    }
}

/// A 64-bit integer: OTLP/JSON writes them as decimal strings.
fn js_int64_text<'a>(value: &'a Json, field: &str) -> Result<&'a str, String> {
    match value {
        Json::String(text) => {
            let digits = text.strip_prefix('-').unwrap_or(text);
            if digits.is_empty() || !digits.bytes().all(|b| b.is_ascii_digit()) {
                return Err(format!("{}: not a decimal integer: {:?}", field, text));
            }
            Ok(text)
        }
        other => Err(format!(
            "{}: a 64-bit integer not written as a string: {:?}",
            field, other
        )),
    }
}

fn js_u64(value: &Json, field: &str) -> Result<u64, String> {
    let text = js_int64_text(value, field)?;
    text.parse()
        .map_err(|_| format!("{}: {} is not a uint64", field, text))
}

fn js_i64(value: &Json, field: &str) -> Result<i64, String> {
    let text = js_int64_text(value, field)?;
    text.parse()
        .map_err(|_| format!("{}: {} is not an int64", field, text))
}

/// A 32-bit integer or enum: a plain JSON integer.
fn js_i64_number(value: &Json, field: &str) -> Result<i64, String> {
    match value {
        Json::Number(text) => text
            .parse()
            .map_err(|_| format!("{}: {} is not an integer", field, text)),
        other => Err(format!("{}: not a number: {:?}", field, other)),
    }
}

fn js_int32(value: &Json, field: &str) -> Result<i32, String> {
    let number = js_i64_number(value, field)?;
    if number < i64::from(i32::MIN) || number > i64::from(i32::MAX) {
        return Err(format!("{}: {} is out of int32's range", field, number));
    }
    Ok(number as i32)
}

fn js_uint32(value: &Json, field: &str) -> Result<u32, String> {
    let number = js_i64_number(value, field)?;
    if number < 0 || number > i64::from(u32::MAX) {
        return Err(format!("{}: {} is out of uint32's range", field, number));
    }
    Ok(number as u32)
}

/// A trace or span id: lowercase hex of exactly `length` bytes, or empty.
fn js_id(value: &Json, field: &str, length: usize) -> Result<Vec<u8>, String> {
    let text = js_string(value, field)?;
    if text.is_empty() {
        return Ok(Vec::new());
    }
    let lower_hex = text.bytes().all(|b| matches!(b, b'0'..=b'9' | b'a'..=b'f'));
    if !lower_hex || text.len() != 2 * length {
        return Err(format!(
            "{}: {:?} is not {} bytes of lowercase hex",
            field, text, length
        ));
    }
    Ok((0..length)
        .map(|i| u8::from_str_radix(&text[2 * i..2 * i + 2], 16).expect("checked hex"))
        .collect())
}

fn js_resource_spans(value: &Json, unknown: &mut Vec<String>) -> Result<ResourceSpans, String> {
    let mut out = ResourceSpans::default();
    for (key, value) in js_object(value, "ResourceSpans")? {
        match key.as_str() {
            "resource" => out.resource = Some(js_resource(value, unknown)?),
            "scopeSpans" => {
                for item in js_array(value, "ResourceSpans.scopeSpans")? {
                    out.scope_spans.push(js_scope_spans(item, unknown)?);
                }
            }
            "schemaUrl" => out.schema_url = Some(js_string(value, "ResourceSpans.schemaUrl")?),
            _ => unknown.push(format!("ResourceSpans.{}", key)),
        }
    }
    Ok(out)
}

fn js_scope_spans(value: &Json, unknown: &mut Vec<String>) -> Result<ScopeSpans, String> {
    let mut out = ScopeSpans::default();
    for (key, value) in js_object(value, "ScopeSpans")? {
        match key.as_str() {
            "scope" => out.scope = Some(js_scope(value, unknown)?),
            "spans" => {
                for item in js_array(value, "ScopeSpans.spans")? {
                    out.spans.push(js_span(item, unknown)?);
                }
            }
            "schemaUrl" => out.schema_url = Some(js_string(value, "ScopeSpans.schemaUrl")?),
            _ => unknown.push(format!("ScopeSpans.{}", key)),
        }
    }
    Ok(out)
}

fn js_attributes(
    value: &Json,
    field: &str,
    unknown: &mut Vec<String>,
) -> Result<Vec<KeyValue>, String> {
    js_array(value, field)?
        .iter()
        .map(|item| js_key_value(item, unknown, 0))
        .collect()
}

fn js_resource(value: &Json, unknown: &mut Vec<String>) -> Result<Resource, String> {
    let mut out = Resource::default();
    for (key, value) in js_object(value, "Resource")? {
        match key.as_str() {
            "attributes" => out.attributes = js_attributes(value, "Resource.attributes", unknown)?,
            "droppedAttributesCount" => {
                out.dropped_attributes_count =
                    Some(js_uint32(value, "Resource.droppedAttributesCount")?)
            }
            _ => unknown.push(format!("Resource.{}", key)),
        }
    }
    Ok(out)
}

fn js_scope(value: &Json, unknown: &mut Vec<String>) -> Result<Scope, String> {
    let mut out = Scope::default();
    for (key, value) in js_object(value, "InstrumentationScope")? {
        match key.as_str() {
            "name" => out.name = Some(js_string(value, "InstrumentationScope.name")?),
            "version" => out.version = Some(js_string(value, "InstrumentationScope.version")?),
            "attributes" => {
                out.attributes = js_attributes(value, "InstrumentationScope.attributes", unknown)?
            }
            "droppedAttributesCount" => {
                out.dropped_attributes_count = Some(js_uint32(
                    value,
                    "InstrumentationScope.droppedAttributesCount",
                )?)
            }
            _ => unknown.push(format!("InstrumentationScope.{}", key)),
        }
    }
    Ok(out)
}

fn js_span(value: &Json, unknown: &mut Vec<String>) -> Result<Span, String> {
    let mut out = Span::default();
    for (key, value) in js_object(value, "Span")? {
        let field = format!("Span.{}", key);
        match key.as_str() {
            "traceId" => out.trace_id = Some(js_id(value, &field, 16)?),
            "spanId" => out.span_id = Some(js_id(value, &field, 8)?),
            "traceState" => out.trace_state = Some(js_string(value, &field)?),
            "parentSpanId" => out.parent_span_id = Some(js_id(value, &field, 8)?),
            "name" => out.name = Some(js_string(value, &field)?),
            "kind" => out.kind = Some(js_int32(value, &field)?),
            "startTimeUnixNano" => out.start_time_unix_nano = Some(js_u64(value, &field)?),
            "endTimeUnixNano" => out.end_time_unix_nano = Some(js_u64(value, &field)?),
            "attributes" => out.attributes = js_attributes(value, &field, unknown)?,
            "droppedAttributesCount" => {
                out.dropped_attributes_count = Some(js_uint32(value, &field)?)
            }
            "events" => {
                for item in js_array(value, &field)? {
                    out.events.push(js_event(item, unknown)?);
                }
            }
            "droppedEventsCount" => out.dropped_events_count = Some(js_uint32(value, &field)?),
            "links" => {
                for item in js_array(value, &field)? {
                    out.links.push(js_link(item, unknown)?);
                }
            }
            "droppedLinksCount" => out.dropped_links_count = Some(js_uint32(value, &field)?),
            "status" => out.status = Some(js_status(value, unknown)?),
            "flags" => out.flags = Some(js_uint32(value, &field)?),
            _ => unknown.push(field),
        }
    }
    Ok(out)
}

fn js_event(value: &Json, unknown: &mut Vec<String>) -> Result<Event, String> {
    let mut out = Event::default();
    for (key, value) in js_object(value, "Event")? {
        let field = format!("Event.{}", key);
        match key.as_str() {
            "timeUnixNano" => out.time_unix_nano = Some(js_u64(value, &field)?),
            "name" => out.name = Some(js_string(value, &field)?),
            "attributes" => out.attributes = js_attributes(value, &field, unknown)?,
            "droppedAttributesCount" => {
                out.dropped_attributes_count = Some(js_uint32(value, &field)?)
            }
            _ => unknown.push(field),
        }
    }
    Ok(out)
}

fn js_link(value: &Json, unknown: &mut Vec<String>) -> Result<Link, String> {
    let mut out = Link::default();
    for (key, value) in js_object(value, "Link")? {
        let field = format!("Link.{}", key);
        match key.as_str() {
            "traceId" => out.trace_id = Some(js_id(value, &field, 16)?),
            "spanId" => out.span_id = Some(js_id(value, &field, 8)?),
            "traceState" => out.trace_state = Some(js_string(value, &field)?),
            "attributes" => out.attributes = js_attributes(value, &field, unknown)?,
            "droppedAttributesCount" => {
                out.dropped_attributes_count = Some(js_uint32(value, &field)?)
            }
            "flags" => out.flags = Some(js_uint32(value, &field)?),
            _ => unknown.push(field),
        }
    }
    Ok(out)
}

fn js_status(value: &Json, unknown: &mut Vec<String>) -> Result<Status, String> {
    let mut out = Status::default();
    for (key, value) in js_object(value, "Status")? {
        let field = format!("Status.{}", key);
        match key.as_str() {
            "message" => out.message = Some(js_string(value, &field)?),
            "code" => out.code = Some(js_int32(value, &field)?),
            _ => unknown.push(field),
        }
    }
    Ok(out)
}

fn js_key_value(value: &Json, unknown: &mut Vec<String>, depth: usize) -> Result<KeyValue, String> {
    let mut out = KeyValue::default();
    for (key, value) in js_object(value, "KeyValue")? {
        match key.as_str() {
            "key" => out.key = Some(js_string(value, "KeyValue.key")?),
            "value" => out.value = Some(js_any_value(value, unknown, depth)?),
            _ => unknown.push(format!("KeyValue.{}", key)),
        }
    }
    Ok(out)
}

fn js_any_value(value: &Json, unknown: &mut Vec<String>, depth: usize) -> Result<AnyValue, String> {
    if depth > MAX_VALUE_DEPTH {
        return Err("AnyValue: nested too deeply".to_owned());
    }
    let mut out: Option<AnyValue> = None;
    for (key, value) in js_object(value, "AnyValue")? {
        let field = format!("AnyValue.{}", key);
        let one = match key.as_str() {
            "stringValue" => AnyValue::String(js_string(value, &field)?),
            "boolValue" => match value {
                Json::Bool(flag) => AnyValue::Bool(*flag),
                other => return Err(format!("{}: not a bool: {:?}", field, other)),
            },
            "intValue" => AnyValue::Int(js_i64(value, &field)?),
            "doubleValue" => AnyValue::Double(match value {
                Json::Number(text) => text
                    .parse()
                    .map_err(|_| format!("{}: {} is not a double", field, text))?,
                Json::String(text) => match text.as_str() {
                    "NaN" => f64::NAN,
                    "Infinity" => f64::INFINITY,
                    "-Infinity" => f64::NEG_INFINITY,
                    _ => return Err(format!("{}: {:?} is not a double", field, text)),
                },
                other => return Err(format!("{}: not a double: {:?}", field, other)),
            }),
            "arrayValue" => {
                let mut items = Vec::new();
                for (inner_key, inner) in js_object(value, &field)? {
                    match inner_key.as_str() {
                        "values" => {
                            for item in js_array(inner, "ArrayValue.values")? {
                                items.push(js_any_value(item, unknown, depth + 1)?);
                            }
                        }
                        _ => unknown.push(format!("ArrayValue.{}", inner_key)),
                    }
                }
                AnyValue::Array(items)
            }
            "kvlistValue" => {
                let mut items = Vec::new();
                for (inner_key, inner) in js_object(value, &field)? {
                    match inner_key.as_str() {
                        "values" => {
                            for item in js_array(inner, "KeyValueList.values")? {
                                items.push(js_key_value(item, unknown, depth + 1)?);
                            }
                        }
                        _ => unknown.push(format!("KeyValueList.{}", inner_key)),
                    }
                }
                AnyValue::KvList(items)
            }
            // Protobuf's JSON mapping writes bytes as base64; ferrow never
            // sends them, so they are refused rather than decoded here.
            "bytesValue" => return Err(format!("{}: bytes values are not read", field)),
            _ => {
                unknown.push(field);
                continue;
            }
        };
        once(&mut out, one, "AnyValue's value")?;
    }
    Ok(out.unwrap_or(AnyValue::Empty))
}

fn js_resource_logs(value: &Json, unknown: &mut Vec<String>) -> Result<ResourceLogs, String> {
    let mut out = ResourceLogs::default();
    for (key, value) in js_object(value, "ResourceLogs")? {
        match key.as_str() {
            "resource" => out.resource = Some(js_resource(value, unknown)?),
            "scopeLogs" => {
                for item in js_array(value, "ResourceLogs.scopeLogs")? {
                    out.scope_logs.push(js_scope_logs(item, unknown)?);
                }
            }
            "schemaUrl" => out.schema_url = Some(js_string(value, "ResourceLogs.schemaUrl")?),
            _ => unknown.push(format!("ResourceLogs.{}", key)),
        }
    }
    Ok(out)
}

fn js_scope_logs(value: &Json, unknown: &mut Vec<String>) -> Result<ScopeLogs, String> {
    let mut out = ScopeLogs::default();
    for (key, value) in js_object(value, "ScopeLogs")? {
        match key.as_str() {
            "scope" => out.scope = Some(js_scope(value, unknown)?),
            "logRecords" => {
                for item in js_array(value, "ScopeLogs.logRecords")? {
                    out.log_records.push(js_log_record(item, unknown)?);
                }
            }
            "schemaUrl" => out.schema_url = Some(js_string(value, "ScopeLogs.schemaUrl")?),
            _ => unknown.push(format!("ScopeLogs.{}", key)),
        }
    }
    Ok(out)
}

fn js_log_record(value: &Json, unknown: &mut Vec<String>) -> Result<LogRecord, String> {
    let mut out = LogRecord::default();
    for (key, value) in js_object(value, "LogRecord")? {
        let field = format!("LogRecord.{}", key);
        match key.as_str() {
            "timeUnixNano" => out.time_unix_nano = Some(js_u64(value, &field)?),
            "observedTimeUnixNano" => out.observed_time_unix_nano = Some(js_u64(value, &field)?),
            "severityNumber" => out.severity_number = Some(js_int32(value, &field)?),
            "severityText" => out.severity_text = Some(js_string(value, &field)?),
            "body" => out.body = Some(js_any_value(value, unknown, 0)?),
            "attributes" => out.attributes = js_attributes(value, &field, unknown)?,
            "droppedAttributesCount" => {
                out.dropped_attributes_count = Some(js_uint32(value, &field)?)
            }
            "flags" => out.flags = Some(js_uint32(value, &field)?),
            "traceId" => out.trace_id = Some(js_id(value, &field, 16)?),
            "spanId" => out.span_id = Some(js_id(value, &field, 8)?),
            "eventName" => out.event_name = Some(js_string(value, &field)?),
            _ => unknown.push(field),
        }
    }
    Ok(out)
}

// --------------------------------------------------------------- responses

/// A protobuf `ExportTraceServiceResponse` (or `ExportLogsServiceResponse`)
/// with a partial success, as a collector would answer: for tests that
/// play the collector.
pub fn partial_success_proto(rejected: i64, message: &str) -> Vec<u8> {
    fn varint(out: &mut Vec<u8>, mut value: u64) {
        loop {
            let low = (value & 0x7f) as u8;
            value >>= 7;
            if value == 0 {
                out.push(low);
                return;
            }
            out.push(low | 0x80);
        }
    }
    let mut inner = Vec::new();
    if rejected != 0 {
        inner.push(1 << 3);
        varint(&mut inner, rejected as u64);
    }
    if !message.is_empty() {
        inner.push(2 << 3 | 2);
        varint(&mut inner, message.len() as u64);
        inner.extend_from_slice(message.as_bytes());
    }
    let mut out = vec![1 << 3 | 2];
    varint(&mut out, inner.len() as u64);
    out.extend_from_slice(&inner);
    out
}

/// The same answer in OTLP/JSON; `rejected_key` is `rejectedSpans` or
/// `rejectedLogRecords`.
pub fn partial_success_json(rejected_key: &str, rejected: i64, message: &str) -> Vec<u8> {
    let mut escaped = String::new();
    for c in message.chars() {
        match c {
            '"' => escaped.push_str("\\\""),
            '\\' => escaped.push_str("\\\\"),
            c if (c as u32) < 0x20 => escaped.push_str(&format!("\\u{:04x}", c as u32)),
            c => escaped.push(c),
        }
    }
    format!(
        "{{\"partialSuccess\":{{\"{}\":\"{}\",\"errorMessage\":\"{}\"}}}}",
        rejected_key, rejected, escaped
    )
    .into_bytes()
}
