//! The protobuf encoding of export requests, and the decoding of the
//! collector's protobuf answers.
//!
//! Encoding is one pass over the records, straight into the caller's
//! buffer. A nested message's length comes before its body, so the body is
//! written after room for a guessed number of length bytes and the length
//! is filled in once the body is done; when the guess was wrong the body
//! moves by the difference. The guesses fit the common sizes, so most
//! bodies never move. Attributes are small and flat, so their sizes are
//! computed up front instead.

pub(crate) use crate::otlp::encode::response::{DecodeError, PartialSuccess};
use crate::otlp::record::model::{
    AnyValue, KeyValue, LogData, Resource, SpanData, SpanEvent, SpanLink, Status, StatusCode,
    DECIMAL_MAX_LEN, SCOPE_NAME, SCOPE_VERSION,
};

// Wire types.
const VARINT: u32 = 0;
const FIXED64: u32 = 1;
const LEN: u32 = 2;
const FIXED32: u32 = 5;

/// Appends an `ExportTraceServiceRequest` carrying `spans` to `out`: one
/// `ResourceSpans` for `resource`, with one `ScopeSpans` for this crate.
pub(crate) fn encode_traces(resource: &Resource, spans: &[SpanData], out: &mut Vec<u8>) {
    // About what a span with a few attributes takes; the buffer grows if not.
    out.reserve(64 + spans.len() * 160);
    // ExportTraceServiceRequest.resource_spans (1).
    let resource_spans = begin(out, 1, 3);
    put_resource(out, resource);
    // ResourceSpans.scope_spans (2).
    let scope_spans = begin(out, 2, 3);
    put_scope(out);
    for span in spans {
        // ScopeSpans.spans (2).
        put_span(out, span);
    }
    end(out, scope_spans);
    end(out, resource_spans);
}

/// Appends an `ExportLogsServiceRequest` carrying `logs` to `out`: one
/// `ResourceLogs` for `resource`, with one `ScopeLogs` for this crate.
pub(crate) fn encode_logs(resource: &Resource, logs: &[LogData], out: &mut Vec<u8>) {
    out.reserve(64 + logs.len() * 128);
    // ExportLogsServiceRequest.resource_logs (1).
    let resource_logs = begin(out, 1, 3);
    put_resource(out, resource);
    // ResourceLogs.scope_logs (2).
    let scope_logs = begin(out, 2, 3);
    put_scope(out);
    for log in logs {
        // ScopeLogs.log_records (2).
        put_log(out, log);
    }
    end(out, scope_logs);
    end(out, resource_logs);
}

/// `resource` (1) of `ResourceSpans` / `ResourceLogs`, left out when it
/// has no attributes.
fn put_resource(out: &mut Vec<u8>, resource: &Resource) {
    if resource.attributes.is_empty() {
        return;
    }
    let mark = begin(out, 1, 2);
    // Resource.attributes (1).
    put_attributes(out, 1, &resource.attributes);
    end(out, mark);
}

/// `scope` (1) of `ScopeSpans` / `ScopeLogs`: this crate's name and version.
fn put_scope(out: &mut Vec<u8>) {
    let mark = begin(out, 1, 1);
    put_string(out, 1, SCOPE_NAME);
    put_string(out, 2, SCOPE_VERSION);
    end(out, mark);
}

/// `ScopeSpans.spans` (2): one `Span`.
fn put_span(out: &mut Vec<u8>, span: &SpanData) {
    let mark = begin(out, 2, 2);
    put_bytes(out, 1, &span.trace_id);
    put_bytes(out, 2, &span.span_id);
    put_string(out, 3, &span.trace_state);
    if let Some(parent) = &span.parent_span_id {
        put_bytes(out, 4, parent);
    }
    put_string(out, 5, &span.name);
    put_enum(out, 6, span.kind);
    put_fixed64(out, 7, span.start_time_unix_nano);
    put_fixed64(out, 8, span.end_time_unix_nano);
    put_attributes(out, 9, &span.attributes);
    put_uint32(out, 10, span.dropped_attributes_count);
    for event in &span.events {
        put_event(out, event);
    }
    put_uint32(out, 12, span.dropped_events_count);
    for link in &span.links {
        put_link(out, link);
    }
    put_uint32(out, 14, span.dropped_links_count);
    put_status(out, &span.status);
    put_fixed32(out, 16, span.flags);
    end(out, mark);
}

/// `Span.events` (11): one `Span.Event`.
fn put_event(out: &mut Vec<u8>, event: &SpanEvent) {
    let mark = begin(out, 11, 1);
    put_fixed64(out, 1, event.time_unix_nano);
    put_string(out, 2, &event.name);
    put_attributes(out, 3, &event.attributes);
    put_uint32(out, 4, event.dropped_attributes_count);
    end(out, mark);
}

/// `Span.links` (13): one `Span.Link`.
fn put_link(out: &mut Vec<u8>, link: &SpanLink) {
    let mark = begin(out, 13, 1);
    put_bytes(out, 1, &link.trace_id);
    put_bytes(out, 2, &link.span_id);
    put_string(out, 3, &link.trace_state);
    put_fixed32(out, 6, link.flags);
    end(out, mark);
}

/// `Span.status` (15), left out when unset and without a message.
fn put_status(out: &mut Vec<u8>, status: &Status) {
    if status.code == StatusCode::Unset && status.message.is_empty() {
        return;
    }
    let mark = begin(out, 15, 1);
    put_string(out, 2, &status.message);
    put_enum(out, 3, status.code as i32);
    end(out, mark);
}

/// `ScopeLogs.log_records` (2): one `LogRecord`, its fields in number order.
fn put_log(out: &mut Vec<u8>, log: &LogData) {
    let mark = begin(out, 2, 2);
    put_fixed64(out, 1, log.time_unix_nano);
    put_enum(out, 2, log.severity_number);
    put_string(out, 3, log.severity_text);
    if let Some(body) = &log.body {
        put_key(out, 5, LEN);
        put_varint(out, any_value_size(body) as u64);
        put_any_value(out, body);
    }
    put_attributes(out, 6, &log.attributes);
    put_uint32(out, 7, log.dropped_attributes_count);
    put_fixed32(out, 8, log.flags);
    if let Some(trace_id) = &log.trace_id {
        put_bytes(out, 9, trace_id);
    }
    if let Some(span_id) = &log.span_id {
        put_bytes(out, 10, span_id);
    }
    put_fixed64(out, 11, log.observed_time_unix_nano);
    end(out, mark);
}

/// Each attribute as a `KeyValue` in the repeated field `field`.
fn put_attributes(out: &mut Vec<u8>, field: u32, attributes: &[KeyValue]) {
    for attribute in attributes {
        let value_size = any_value_size(&attribute.value);
        put_key(out, field, LEN);
        put_varint(out, key_value_size(&attribute.key, value_size) as u64);
        put_string(out, 1, &attribute.key);
        // KeyValue.value (2) is a message: present even when it is empty.
        put_key(out, 2, LEN);
        put_varint(out, value_size as u64);
        put_any_value(out, &attribute.value);
    }
}

/// The body of an `AnyValue`. Its one field is written even at its
/// default (`""`, `false`, `0`): that is what tells the value's type.
fn put_any_value(out: &mut Vec<u8>, value: &AnyValue) {
    match value {
        AnyValue::String(text) => {
            put_key(out, 1, LEN);
            put_varint(out, text.len() as u64);
            out.extend_from_slice(text.as_bytes());
        }
        AnyValue::Bool(flag) => {
            put_key(out, 2, VARINT);
            out.push(*flag as u8);
        }
        AnyValue::Int(number) => {
            put_key(out, 3, VARINT);
            put_varint(out, *number as u64);
        }
        AnyValue::Double(number) => {
            put_key(out, 4, FIXED64);
            out.extend_from_slice(&number.to_bits().to_le_bytes());
        }
        AnyValue::Decimal(number) => {
            let mut buffer = [0; DECIMAL_MAX_LEN];
            let text = number.text(&mut buffer);
            put_key(out, 1, LEN);
            put_varint(out, text.len() as u64);
            out.extend_from_slice(text.as_bytes());
        }
    }
}

/// The size of an `AnyValue`'s body (all its keys have one byte).
fn any_value_size(value: &AnyValue) -> usize {
    1 + match value {
        AnyValue::String(text) => varint_size(text.len() as u64) + text.len(),
        AnyValue::Bool(_) => 1,
        AnyValue::Int(number) => varint_size(*number as u64),
        AnyValue::Double(_) => 8,
        AnyValue::Decimal(number) => {
            let length = number.text(&mut [0; DECIMAL_MAX_LEN]).len();
            varint_size(length as u64) + length
        }
    }
}

/// The size of a `KeyValue`'s body, given its value's.
fn key_value_size(key: &str, value_size: usize) -> usize {
    let key_size = if key.is_empty() {
        0
    } else {
        1 + varint_size(key.len() as u64) + key.len()
    };
    key_size + 1 + varint_size(value_size as u64) + value_size
}

/// Where a nested message's body starts, and how many bytes were left
/// before it for its length.
struct Mark {
    length_at: usize,
    reserved: usize,
}

/// Writes the key of the message field `field` and leaves `reserved`
/// bytes for its length (a guess; `end` corrects it).
fn begin(out: &mut Vec<u8>, field: u32, reserved: usize) -> Mark {
    put_key(out, field, LEN);
    let length_at = out.len();
    out.resize(length_at + reserved, 0);
    Mark {
        length_at,
        reserved,
    }
}

/// Writes the length of the message begun at `mark`, moving its body when
/// the length needs more or fewer bytes than were left for it.
fn end(out: &mut Vec<u8>, mark: Mark) {
    let body_at = mark.length_at + mark.reserved;
    let body_len = out.len() - body_at;
    let needed = varint_size(body_len as u64);
    if needed > mark.reserved {
        let shift = needed - mark.reserved;
        out.resize(out.len() + shift, 0);
        out.copy_within(body_at..body_at + body_len, body_at + shift);
    } else if needed < mark.reserved {
        out.copy_within(body_at.., mark.length_at + needed);
        out.truncate(mark.length_at + needed + body_len);
    }
    let mut at = mark.length_at;
    let mut value = body_len as u64;
    while value >= 0x80 {
        out[at] = value as u8 | 0x80;
        value >>= 7;
        at += 1;
    }
    out[at] = value as u8;
}

#[inline]
fn put_varint(out: &mut Vec<u8>, mut value: u64) {
    while value >= 0x80 {
        out.push(value as u8 | 0x80);
        value >>= 7;
    }
    out.push(value as u8);
}

#[inline]
fn varint_size(value: u64) -> usize {
    // One byte per started group of seven bits; zero takes one byte.
    let bits = 64 - (value | 1).leading_zeros() as usize;
    (bits + 6) / 7
}

#[inline]
fn put_key(out: &mut Vec<u8>, field: u32, wire_type: u32) {
    put_varint(out, u64::from(field << 3 | wire_type));
}

/// A string field, left out when empty.
#[inline]
fn put_string(out: &mut Vec<u8>, field: u32, text: &str) {
    put_bytes(out, field, text.as_bytes());
}

/// A bytes field, left out when empty.
#[inline]
fn put_bytes(out: &mut Vec<u8>, field: u32, bytes: &[u8]) {
    if bytes.is_empty() {
        return;
    }
    put_key(out, field, LEN);
    put_varint(out, bytes.len() as u64);
    out.extend_from_slice(bytes);
}

/// An enum field, left out at zero. Negative values take ten bytes, as
/// protobuf sign-extends `int32`s.
#[inline]
fn put_enum(out: &mut Vec<u8>, field: u32, value: i32) {
    if value != 0 {
        put_key(out, field, VARINT);
        put_varint(out, i64::from(value) as u64);
    }
}

/// A `uint32` field (a varint), left out at zero.
#[inline]
fn put_uint32(out: &mut Vec<u8>, field: u32, value: u32) {
    if value != 0 {
        put_key(out, field, VARINT);
        put_varint(out, u64::from(value));
    }
}

/// A `fixed64` field, left out at zero.
#[inline]
fn put_fixed64(out: &mut Vec<u8>, field: u32, value: u64) {
    if value != 0 {
        put_key(out, field, FIXED64);
        out.extend_from_slice(&value.to_le_bytes());
    }
}

/// A `fixed32` field, left out at zero.
#[inline]
fn put_fixed32(out: &mut Vec<u8>, field: u32, value: u32) {
    if value != 0 {
        put_key(out, field, FIXED32);
        out.extend_from_slice(&value.to_le_bytes());
    }
}

/// Reads an `ExportTraceServiceResponse` or `ExportLogsServiceResponse`
/// (their layouts are the same): `Some` when the collector reports records
/// it rejected or a message; `None` for an empty body, or a
/// `partial_success` that says nothing (no rejections, no message), which
/// is how a collector may say "all accepted". Unknown fields are skipped;
/// anything malformed is an error.
pub(crate) fn decode_partial_success(body: &[u8]) -> Result<Option<PartialSuccess>, DecodeError> {
    let mut reader = Reader::new(body, 0);
    let mut partial = PartialSuccess {
        rejected: 0,
        message: String::new(),
    };
    while !reader.at_end() {
        let (field, wire_type, at) = reader.key()?;
        match (field, wire_type) {
            // partial_success (1); repeated occurrences merge, as protobuf's do.
            (1, LEN) => {
                let (bytes, offset) = reader.bytes()?;
                read_partial_success(bytes, offset, &mut partial)?;
            }
            (1, _) => return Err(DecodeError::new("partial_success is not a message", at)),
            _ => reader.skip(wire_type)?,
        }
    }
    if partial.rejected == 0 && partial.message.is_empty() {
        Ok(None)
    } else {
        Ok(Some(partial))
    }
}

/// The fields of one `Export*PartialSuccess` message into `partial`.
fn read_partial_success(
    bytes: &[u8],
    offset: usize,
    partial: &mut PartialSuccess,
) -> Result<(), DecodeError> {
    let mut reader = Reader::new(bytes, offset);
    while !reader.at_end() {
        let (field, wire_type, at) = reader.key()?;
        match (field, wire_type) {
            // rejected_spans / rejected_log_records (1), an int64.
            (1, VARINT) => partial.rejected = reader.varint()? as i64,
            (1, _) => return Err(DecodeError::new("the rejected count is not a varint", at)),
            // error_message (2).
            (2, LEN) => {
                let (text, text_at) = reader.bytes()?;
                partial.message = std::str::from_utf8(text)
                    .map_err(|_| DecodeError::new("error_message is not UTF-8", text_at))?
                    .to_owned();
            }
            (2, _) => return Err(DecodeError::new("error_message is not a string", at)),
            _ => reader.skip(wire_type)?,
        }
    }
    Ok(())
}

/// Reads protobuf fields from a slice; `base` is the slice's offset in the
/// whole body, for error offsets.
struct Reader<'a> {
    bytes: &'a [u8],
    at: usize,
    base: usize,
}

impl<'a> Reader<'a> {
    fn new(bytes: &'a [u8], base: usize) -> Reader<'a> {
        Reader { bytes, at: 0, base }
    }

    fn at_end(&self) -> bool {
        self.at >= self.bytes.len()
    }

    fn error(&self, reason: &'static str) -> DecodeError {
        DecodeError::new(reason, self.base + self.at)
    }

    /// A varint of at most ten bytes whose value fits 64 bits.
    fn varint(&mut self) -> Result<u64, DecodeError> {
        let start = self.at;
        let mut value = 0u64;
        for index in 0..10 {
            let byte = match self.bytes.get(self.at) {
                Some(byte) => *byte,
                None => return Err(self.error("truncated varint")),
            };
            self.at += 1;
            // The tenth byte holds the 64th bit only.
            if index == 9 && byte > 1 {
                self.at = start;
                return Err(self.error("varint longer than 64 bits"));
            }
            value |= u64::from(byte & 0x7f) << (7 * index);
            if byte < 0x80 {
                return Ok(value);
            }
        }
        self.at = start;
        Err(self.error("varint longer than 64 bits"))
    }

    /// A field's key: its number, its wire type and where the key started.
    fn key(&mut self) -> Result<(u64, u32, usize), DecodeError> {
        let at = self.base + self.at;
        let key = self.varint()?;
        let field = key >> 3;
        let wire_type = (key & 7) as u32;
        if field == 0 || field > (1 << 29) - 1 {
            return Err(DecodeError::new("invalid field number", at));
        }
        match wire_type {
            VARINT | FIXED64 | LEN | FIXED32 => Ok((field, wire_type, at)),
            _ => Err(DecodeError::new("unsupported wire type", at)),
        }
    }

    /// A length-delimited field's bytes and their offset in the body.
    fn bytes(&mut self) -> Result<(&'a [u8], usize), DecodeError> {
        let length = self.varint()?;
        let remaining = (self.bytes.len() - self.at) as u64;
        if length > remaining {
            return Err(self.error("length past the end"));
        }
        let start = self.at;
        self.at += length as usize;
        Ok((&self.bytes[start..self.at], self.base + start))
    }

    fn take(&mut self, count: usize) -> Result<(), DecodeError> {
        if self.bytes.len() - self.at < count {
            return Err(self.error("truncated fixed-size field"));
        }
        self.at += count;
        Ok(())
    }

    /// Skips an unknown field's value.
    fn skip(&mut self, wire_type: u32) -> Result<(), DecodeError> {
        match wire_type {
            VARINT => self.varint().map(drop),
            FIXED64 => self.take(8),
            LEN => self.bytes().map(drop),
            _ => self.take(4),
        }
    }
}

#[cfg(test)]
pub(super) mod tests {
    //! The encoders' output is read back by the tests' own decoder
    //! (`test_decode`, written from the field numbers alone) and compared
    //! with what each record should become.

    use std::borrow::Cow;

    use super::{decode_partial_success, encode_logs, encode_traces, PartialSuccess};
    use crate::otlp::record::model::{
        AnyValue, KeyValue, LogData, Resource, SpanData, SpanEvent, SpanLink, Status, StatusCode,
        SCOPE_NAME, SCOPE_VERSION, SEVERITY_ERROR, SEVERITY_INFO, SPAN_KIND_INTERNAL,
    };
    use crate::otlp::test_decode as td;

    pub(crate) const TRACE_ID: [u8; 16] = [
        0x4b, 0xf9, 0x2f, 0x35, 0x77, 0xb3, 0x4d, 0xa6, 0xa3, 0xce, 0x92, 0x9d, 0x0e, 0x0e, 0x47,
        0x36,
    ];
    pub(crate) const SPAN_ID: [u8; 8] = [0x00, 0xf0, 0x67, 0xaa, 0x0b, 0xa9, 0x02, 0xb7];
    pub(crate) const PARENT_ID: [u8; 8] = [0xff, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07];

    pub(crate) fn kv(key: &'static str, value: AnyValue) -> KeyValue {
        KeyValue::new(key, value)
    }

    pub(crate) fn resource() -> Resource {
        Resource {
            attributes: vec![
                kv("service.name", AnyValue::String("checkout".into())),
                kv("telemetry.sdk.language", AnyValue::String("rust".into())),
            ],
        }
    }

    /// A span with every field away from its default, and attributes of
    /// every kind, including the values that are defaults elsewhere.
    pub(crate) fn full_span() -> SpanData {
        SpanData {
            trace_id: TRACE_ID,
            span_id: SPAN_ID,
            trace_state: "congo=t61rcWkgMzE,rojo=00f067aa0ba902b7".into(),
            parent_span_id: Some(PARENT_ID),
            flags: 1,
            name: Cow::Borrowed("GET /users/{id}"),
            kind: SPAN_KIND_INTERNAL,
            start_time_unix_nano: 1_700_000_000_000_000_001,
            end_time_unix_nano: u64::MAX,
            attributes: vec![
                kv("http.method", AnyValue::String("GET".into())),
                kv("empty", AnyValue::String("".into())),
                kv("yes", AnyValue::Bool(true)),
                kv("no", AnyValue::Bool(false)),
                kv("minus.five", AnyValue::Int(-5)),
                kv("min", AnyValue::Int(i64::MIN)),
                kv("max", AnyValue::Int(i64::MAX)),
                kv("zero", AnyValue::Int(0)),
                kv("ratio", AnyValue::Double(0.25)),
                kv("minus.zero", AnyValue::Double(-0.0)),
            ],
            dropped_attributes_count: 3,
            events: vec![
                SpanEvent {
                    time_unix_nano: 1_700_000_000_000_000_500,
                    name: "cache miss".into(),
                    attributes: vec![kv("key", AnyValue::String("user:42".into()))],
                    dropped_attributes_count: 300,
                },
                SpanEvent {
                    time_unix_nano: 0,
                    name: "".into(),
                    attributes: Vec::new(),
                    dropped_attributes_count: 0,
                },
            ],
            dropped_events_count: u32::MAX,
            dropped_links_count: 1,
            links: vec![
                SpanLink {
                    trace_id: [7; 16],
                    span_id: [9; 8],
                    trace_state: "k=v".into(),
                    flags: 1,
                },
                SpanLink {
                    trace_id: [1; 16],
                    span_id: [2; 8],
                    trace_state: String::new(),
                    flags: 0,
                },
            ],
            status: Status {
                code: StatusCode::Error,
                message: "connection refused".into(),
            },
        }
    }

    /// A root span with everything that can be at its default there.
    pub(crate) fn bare_span() -> SpanData {
        SpanData {
            trace_id: TRACE_ID,
            span_id: SPAN_ID,
            kind: 0,
            ..crate::otlp::record::slots::empty_record()
        }
    }

    pub(crate) fn full_log() -> LogData {
        LogData {
            time_unix_nano: 1_700_000_000_000_000_001,
            observed_time_unix_nano: 1_700_000_000_000_000_002,
            severity_number: SEVERITY_ERROR,
            severity_text: "ERROR",
            body: Some(AnyValue::String("disk full".into())),
            attributes: vec![
                kv("bytes", AnyValue::Int(-1)),
                kv("retry", AnyValue::Bool(false)),
            ],
            dropped_attributes_count: 128,
            trace_id: Some(TRACE_ID),
            span_id: Some(SPAN_ID),
            flags: 1,
        }
    }

    pub(crate) fn bare_log() -> LogData {
        LogData {
            time_unix_nano: 0,
            observed_time_unix_nano: 0,
            severity_number: 0,
            severity_text: "",
            body: None,
            attributes: Vec::new(),
            dropped_attributes_count: 0,
            trace_id: None,
            span_id: None,
            flags: 0,
        }
    }

    fn some_text(text: &str) -> Option<String> {
        Some(text.to_owned()).filter(|t| !t.is_empty())
    }

    fn some_number<T: Default + PartialEq>(value: T) -> Option<T> {
        Some(value).filter(|v| *v != T::default())
    }

    pub(crate) fn expected_value(value: &AnyValue) -> td::AnyValue {
        match value {
            AnyValue::String(text) => td::AnyValue::String(text.to_string()),
            AnyValue::Bool(flag) => td::AnyValue::Bool(*flag),
            AnyValue::Int(number) => td::AnyValue::Int(*number),
            AnyValue::Double(number) => td::AnyValue::Double(*number),
            AnyValue::Decimal(number) => {
                td::AnyValue::String(number.text(&mut [0; super::DECIMAL_MAX_LEN]).to_owned())
            }
        }
    }

    pub(crate) fn expected_attributes(attributes: &[KeyValue]) -> Vec<td::KeyValue> {
        attributes
            .iter()
            .map(|attribute| td::KeyValue {
                key: some_text(&attribute.key),
                value: Some(expected_value(&attribute.value)),
            })
            .collect()
    }

    /// What a span should decode to: every field at its default absent.
    pub(crate) fn expected_span(span: &SpanData) -> td::Span {
        let status = &span.status;
        td::Span {
            trace_id: Some(span.trace_id.to_vec()),
            span_id: Some(span.span_id.to_vec()),
            trace_state: some_text(&span.trace_state),
            parent_span_id: span.parent_span_id.map(|id| id.to_vec()),
            name: some_text(&span.name),
            kind: some_number(span.kind),
            start_time_unix_nano: some_number(span.start_time_unix_nano),
            end_time_unix_nano: some_number(span.end_time_unix_nano),
            attributes: expected_attributes(&span.attributes),
            dropped_attributes_count: some_number(span.dropped_attributes_count),
            dropped_events_count: some_number(span.dropped_events_count),
            dropped_links_count: some_number(span.dropped_links_count),
            events: span
                .events
                .iter()
                .map(|event| td::Event {
                    time_unix_nano: some_number(event.time_unix_nano),
                    name: some_text(&event.name),
                    attributes: expected_attributes(&event.attributes),
                    dropped_attributes_count: some_number(event.dropped_attributes_count),
                })
                .collect(),
            links: span
                .links
                .iter()
                .map(|link| td::Link {
                    trace_id: Some(link.trace_id.to_vec()),
                    span_id: Some(link.span_id.to_vec()),
                    trace_state: some_text(&link.trace_state),
                    attributes: Vec::new(),
                    dropped_attributes_count: None,
                    flags: some_number(link.flags),
                })
                .collect(),
            status: if status.code == StatusCode::Unset && status.message.is_empty() {
                None
            } else {
                Some(td::Status {
                    message: some_text(&status.message),
                    code: some_number(status.code as i32),
                })
            },
            flags: some_number(span.flags),
        }
    }

    pub(crate) fn expected_log(log: &LogData) -> td::LogRecord {
        td::LogRecord {
            time_unix_nano: some_number(log.time_unix_nano),
            observed_time_unix_nano: some_number(log.observed_time_unix_nano),
            severity_number: some_number(log.severity_number),
            severity_text: some_text(log.severity_text),
            body: log.body.as_ref().map(expected_value),
            attributes: expected_attributes(&log.attributes),
            dropped_attributes_count: some_number(log.dropped_attributes_count),
            flags: some_number(log.flags),
            trace_id: log.trace_id.map(|id| id.to_vec()),
            span_id: log.span_id.map(|id| id.to_vec()),
            ..td::LogRecord::default()
        }
    }

    fn expected_resource(resource: &Resource) -> Option<td::Resource> {
        if resource.attributes.is_empty() {
            return None;
        }
        Some(td::Resource {
            attributes: expected_attributes(&resource.attributes),
            dropped_attributes_count: None,
        })
    }

    fn expected_scope() -> Option<td::Scope> {
        Some(td::Scope {
            name: Some(SCOPE_NAME.to_owned()),
            version: Some(SCOPE_VERSION.to_owned()),
            ..td::Scope::default()
        })
    }

    /// The whole request `encode_traces` should produce.
    pub(crate) fn expected_traces(resource: &Resource, spans: &[SpanData]) -> td::TraceRequest {
        td::TraceRequest {
            resource_spans: vec![td::ResourceSpans {
                resource: expected_resource(resource),
                scope_spans: vec![td::ScopeSpans {
                    scope: expected_scope(),
                    spans: spans.iter().map(expected_span).collect(),
                    schema_url: None,
                }],
                schema_url: None,
            }],
            unknown_fields: Vec::new(),
        }
    }

    /// The whole request `encode_logs` should produce.
    pub(crate) fn expected_logs(resource: &Resource, logs: &[LogData]) -> td::LogsRequest {
        td::LogsRequest {
            resource_logs: vec![td::ResourceLogs {
                resource: expected_resource(resource),
                scope_logs: vec![td::ScopeLogs {
                    scope: expected_scope(),
                    log_records: logs.iter().map(expected_log).collect(),
                    schema_url: None,
                }],
                schema_url: None,
            }],
            unknown_fields: Vec::new(),
        }
    }

    fn traces(resource: &Resource, spans: &[SpanData]) -> td::TraceRequest {
        let mut out = Vec::new();
        encode_traces(resource, spans, &mut out);
        td::decode_traces_proto(&out).unwrap_or_else(|error| panic!("{}", error))
    }

    fn logs(resource: &Resource, logs: &[LogData]) -> td::LogsRequest {
        let mut out = Vec::new();
        encode_logs(resource, logs, &mut out);
        td::decode_logs_proto(&out).unwrap_or_else(|error| panic!("{}", error))
    }

    #[test]
    fn every_span_field_arrives_with_its_number_and_value() {
        let request = traces(&resource(), &[full_span(), bare_span()]);
        assert!(
            request.unknown_fields.is_empty(),
            "{:?}",
            request.unknown_fields
        );
        assert_eq!(request.resource_spans.len(), 1);
        let resource_spans = &request.resource_spans[0];
        let decoded_resource = resource_spans.resource.as_ref().expect("resource");
        assert_eq!(
            decoded_resource.attributes[0],
            td::KeyValue {
                key: Some("service.name".into()),
                value: Some(td::AnyValue::String("checkout".into())),
            }
        );
        assert_eq!(resource_spans.scope_spans.len(), 1);
        let scope = resource_spans.scope_spans[0].scope.as_ref().expect("scope");
        assert_eq!(scope.name.as_deref(), Some("ferrow"));
        assert_eq!(scope.version.as_deref(), Some(env!("CARGO_PKG_VERSION")));

        // Spelled out rather than derived, for the span with every field.
        let spans = &resource_spans.scope_spans[0].spans;
        assert_eq!(spans.len(), 2);
        let span = &spans[0];
        assert_eq!(span.trace_id.as_deref(), Some(&TRACE_ID[..]));
        assert_eq!(span.span_id.as_deref(), Some(&SPAN_ID[..]));
        assert_eq!(
            span.trace_state.as_deref(),
            Some("congo=t61rcWkgMzE,rojo=00f067aa0ba902b7")
        );
        assert_eq!(span.parent_span_id.as_deref(), Some(&PARENT_ID[..]));
        assert_eq!(span.name.as_deref(), Some("GET /users/{id}"));
        assert_eq!(span.kind, Some(1));
        assert_eq!(span.start_time_unix_nano, Some(1_700_000_000_000_000_001));
        assert_eq!(span.end_time_unix_nano, Some(u64::MAX));
        assert_eq!(span.flags, Some(1));
        let values: Vec<(&str, &td::AnyValue)> = span
            .attributes
            .iter()
            .map(|a| (a.key.as_deref().unwrap(), a.value.as_ref().unwrap()))
            .collect();
        assert_eq!(
            values,
            [
                ("http.method", &td::AnyValue::String("GET".into())),
                ("empty", &td::AnyValue::String(String::new())),
                ("yes", &td::AnyValue::Bool(true)),
                ("no", &td::AnyValue::Bool(false)),
                ("minus.five", &td::AnyValue::Int(-5)),
                ("min", &td::AnyValue::Int(i64::MIN)),
                ("max", &td::AnyValue::Int(i64::MAX)),
                ("zero", &td::AnyValue::Int(0)),
                ("ratio", &td::AnyValue::Double(0.25)),
                ("minus.zero", &td::AnyValue::Double(-0.0)),
            ]
        );
        assert_eq!(
            span.events,
            [
                td::Event {
                    time_unix_nano: Some(1_700_000_000_000_000_500),
                    name: Some("cache miss".into()),
                    attributes: vec![td::KeyValue {
                        key: Some("key".into()),
                        value: Some(td::AnyValue::String("user:42".into())),
                    }],
                    dropped_attributes_count: Some(300),
                },
                td::Event::default(),
            ]
        );
        // What the limits left out: fields 10, 12 and 14.
        assert_eq!(
            (
                span.dropped_attributes_count,
                span.dropped_events_count,
                span.dropped_links_count
            ),
            (Some(3), Some(u32::MAX), Some(1))
        );
        assert_eq!(
            span.links,
            [
                td::Link {
                    trace_id: Some(vec![7; 16]),
                    span_id: Some(vec![9; 8]),
                    trace_state: Some("k=v".into()),
                    flags: Some(1),
                    ..td::Link::default()
                },
                td::Link {
                    trace_id: Some(vec![1; 16]),
                    span_id: Some(vec![2; 8]),
                    ..td::Link::default()
                },
            ]
        );
        assert_eq!(
            span.status,
            Some(td::Status {
                message: Some("connection refused".into()),
                code: Some(2),
            })
        );

        // Only the ids are left of a span at its defaults.
        assert_eq!(
            spans[1],
            td::Span {
                trace_id: Some(TRACE_ID.to_vec()),
                span_id: Some(SPAN_ID.to_vec()),
                ..td::Span::default()
            }
        );
        // Enums are int32s: negative ones are sign-extended to ten bytes.
        for kind in [-1, 5, i32::MAX, i32::MIN] {
            let mut span = bare_span();
            span.kind = kind;
            assert_eq!(traces(&resource(), &[span]).spans()[0].kind, Some(kind));
            let mut log = bare_log();
            log.severity_number = kind;
            let request = logs(&resource(), &[log]);
            assert_eq!(request.log_records()[0].severity_number, Some(kind));
        }

        // The derivation the other tests rely on agrees with all of the above.
        assert_eq!(
            request,
            expected_traces(&resource(), &[full_span(), bare_span()])
        );
    }

    #[test]
    fn a_small_request_is_byte_for_byte_what_the_field_numbers_say() {
        let mut span = bare_span();
        span.kind = SPAN_KIND_INTERNAL;
        span.start_time_unix_nano = 0x0102_0304_0506_0708;
        span.attributes = vec![kv("k", AnyValue::Int(-1))];
        span.status.code = StatusCode::Error;
        span.flags = 1;
        let mut out = Vec::new();
        encode_traces(&Resource::default(), &[span], &mut out);

        let mut span = vec![0x0a, 16];
        span.extend(TRACE_ID);
        span.extend([0x12, 8]);
        span.extend(SPAN_ID);
        // kind (6) varint 1; start_time (7) fixed64, little-endian.
        span.extend([0x30, 1, 0x39, 8, 7, 6, 5, 4, 3, 2, 1]);
        // attributes (9): key "k", value { int_value (3): -1 in ten bytes }.
        span.extend([0x4a, 16, 0x0a, 1, b'k', 0x12, 11, 0x18]);
        span.extend([0xff; 9]);
        span.push(0x01);
        // status (15) { code (3): 2 }; flags (16) fixed32, a two-byte key.
        span.extend([0x7a, 2, 0x18, 2, 0x85, 0x01, 1, 0, 0, 0]);
        let mut scope = vec![0x0a, 6];
        scope.extend(b"ferrow");
        scope.extend([0x12, SCOPE_VERSION.len() as u8]);
        scope.extend(SCOPE_VERSION.as_bytes());
        let mut scope_spans = vec![0x0a, scope.len() as u8];
        scope_spans.extend(scope);
        scope_spans.extend([0x12, span.len() as u8]);
        scope_spans.extend(span);
        // No resource: it has no attributes.
        let mut resource_spans = vec![0x12, scope_spans.len() as u8];
        resource_spans.extend(scope_spans);
        let mut request = vec![0x0a, resource_spans.len() as u8];
        request.extend(resource_spans);
        assert_eq!(out, request);
    }

    #[test]
    fn fields_at_their_default_are_left_out() {
        // A status is written when it says anything, and then only what it says.
        let statuses = [
            (StatusCode::Unset, "", None),
            (
                StatusCode::Unset,
                "odd",
                Some(td::Status {
                    message: Some("odd".into()),
                    code: None,
                }),
            ),
            (
                StatusCode::Ok,
                "",
                Some(td::Status {
                    message: None,
                    code: Some(1),
                }),
            ),
            (
                StatusCode::Error,
                "",
                Some(td::Status {
                    message: None,
                    code: Some(2),
                }),
            ),
        ];
        for (code, message, expected) in statuses {
            let mut span = bare_span();
            span.status = Status {
                code,
                message: message.into(),
            };
            let request = traces(&resource(), &[span]);
            assert_eq!(
                request.spans()[0].status,
                expected,
                "{:?} {:?}",
                code,
                message
            );
        }

        // No resource without attributes, no spans field without spans.
        let request = traces(&Resource::default(), &[]);
        assert_eq!(request, expected_traces(&Resource::default(), &[]));
        assert_eq!(request.resource_spans[0].resource, None);
        assert!(request.resource_spans[0].scope_spans[0].spans.is_empty());

        // A log record at its defaults is an empty message.
        let request = logs(&Resource::default(), &[bare_log()]);
        assert_eq!(request.log_records(), [&td::LogRecord::default()]);
    }

    #[test]
    fn every_log_field_arrives_with_its_number_and_value() {
        let request = logs(&resource(), &[full_log(), bare_log()]);
        assert!(
            request.unknown_fields.is_empty(),
            "{:?}",
            request.unknown_fields
        );
        let records = request.log_records();
        assert_eq!(
            *records[0],
            td::LogRecord {
                time_unix_nano: Some(1_700_000_000_000_000_001),
                observed_time_unix_nano: Some(1_700_000_000_000_000_002),
                severity_number: Some(17),
                severity_text: Some("ERROR".into()),
                body: Some(td::AnyValue::String("disk full".into())),
                attributes: vec![
                    td::KeyValue {
                        key: Some("bytes".into()),
                        value: Some(td::AnyValue::Int(-1)),
                    },
                    td::KeyValue {
                        key: Some("retry".into()),
                        value: Some(td::AnyValue::Bool(false)),
                    },
                ],
                dropped_attributes_count: Some(128),
                flags: Some(1),
                trace_id: Some(TRACE_ID.to_vec()),
                span_id: Some(SPAN_ID.to_vec()),
                ..td::LogRecord::default()
            }
        );
        // Bodies of every kind, including the empty string.
        for body in [
            AnyValue::String("".into()),
            AnyValue::Bool(true),
            AnyValue::Int(i64::MIN),
            AnyValue::Double(f64::NAN),
        ] {
            let mut log = bare_log();
            log.severity_number = SEVERITY_INFO;
            log.body = Some(body.clone());
            let request = logs(&resource(), &[log]);
            assert_eq!(request.log_records()[0].body, Some(expected_value(&body)));
        }
        assert_eq!(
            request,
            expected_logs(&resource(), &[full_log(), bare_log()])
        );
    }

    /// Spans whose name alone, or name, attribute and event together, take
    /// `size` bytes each.
    pub(crate) fn spans_of_size(size: usize) -> [SpanData; 2] {
        // Two-byte characters, so that the sizes are of UTF-8 bytes.
        let text = "é".repeat(size / 2) + &"x".repeat(size % 2);
        let mut named = bare_span();
        named.name = Cow::Owned(text.clone());
        let mut full = named.clone();
        full.attributes = vec![kv("text", AnyValue::String(text.clone().into()))];
        full.events = vec![SpanEvent {
            time_unix_nano: 1,
            name: text.into(),
            attributes: Vec::new(),
            dropped_attributes_count: 0,
        }];
        [named, full]
    }

    /// Name sizes that take a span's body across one-, two- and three-byte
    /// lengths one byte at a time, and a string's own length likewise.
    pub(crate) fn sizes_across_varint_lengths() -> Vec<usize> {
        let mut sizes: Vec<usize> = (0..200).collect();
        sizes.extend(5_400..5_500);
        sizes.extend(16_300..16_420);
        sizes.push(100_000);
        sizes
    }

    #[test]
    fn lengths_are_right_across_varint_sizes() {
        for size in sizes_across_varint_lengths() {
            for span in spans_of_size(size) {
                let spans = [span];
                let request = traces(&resource(), &spans);
                assert!(
                    request == expected_traces(&resource(), &spans),
                    "a span of {} bytes",
                    size
                );
            }
        }
        // The span bodies covered include each boundary exactly.
        let body_sizes: Vec<usize> = sizes_across_varint_lengths()
            .into_iter()
            .map(|size| {
                let mut out = Vec::new();
                super::put_span(&mut out, &spans_of_size(size)[0]);
                // The key, then the length's bytes, then the body.
                let length_bytes = out[1..].iter().take_while(|b| **b >= 0x80).count() + 1;
                out.len() - 1 - length_bytes
            })
            .collect();
        for boundary in [127, 128, 16_383, 16_384] {
            assert!(
                body_sizes.contains(&boundary),
                "no span of {} bytes",
                boundary
            );
        }

        // Past 2 MiB, the request's outer lengths need four bytes.
        let big: Vec<SpanData> = (0..3).map(|_| spans_of_size(800_000)[1].clone()).collect();
        let mut out = Vec::new();
        encode_traces(&resource(), &big, &mut out);
        assert!(out.len() > 1 << 22);
        assert!(td::decode_traces_proto(&out).unwrap() == expected_traces(&resource(), &big));
        let mut out = Vec::new();
        let big_logs: Vec<LogData> = (0..3)
            .map(|_| {
                let mut log = full_log();
                log.body = Some(AnyValue::String("x".repeat(1_000_000).into()));
                log
            })
            .collect();
        encode_logs(&resource(), &big_logs, &mut out);
        assert!(td::decode_logs_proto(&out).unwrap() == expected_logs(&resource(), &big_logs));
    }

    #[test]
    fn encoding_appends_to_what_the_buffer_holds() {
        let mut out = b"already here".to_vec();
        encode_traces(&resource(), &[full_span()], &mut out);
        assert_eq!(&out[..12], b"already here");
        assert_eq!(
            td::decode_traces_proto(&out[12..]).unwrap(),
            expected_traces(&resource(), &[full_span()])
        );
    }

    fn partial(rejected: i64, message: &str) -> Option<PartialSuccess> {
        Some(PartialSuccess {
            rejected,
            message: message.into(),
        })
    }

    #[test]
    fn partial_success_is_read_and_unknown_fields_skipped() {
        let minus_one = [
            0x08, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01,
        ];
        let mut negative = vec![0x0a, minus_one.len() as u8];
        negative.extend(minus_one);
        let cases: Vec<(&str, Vec<u8>, Option<PartialSuccess>)> = vec![
            ("empty body", vec![], None),
            ("empty partial_success", vec![0x0a, 0], None),
            ("rejected only", vec![0x0a, 2, 0x08, 3], partial(3, "")),
            (
                "rejected and message",
                [&[0x0a, 7, 0x08, 3, 0x12, 3][..], b"bad"].concat(),
                partial(3, "bad"),
            ),
            (
                "message only, in UTF-8",
                [&[0x0a, 6, 0x12, 4][..], "hmé".as_bytes()].concat(),
                partial(0, "hmé"),
            ),
            ("a negative count", negative, partial(-1, "")),
            (
                "unknown fields of each wire type, outside and inside",
                [
                    &[0x18, 0x96, 0x01][..],
                    &[0x21, 1, 2, 3, 4, 5, 6, 7, 8],
                    &[0x2a, 2, 0xff, 0xff],
                    &[0x35, 1, 2, 3, 4],
                    // Field 1000, its key in two bytes.
                    &[0xc0, 0x3e, 0x05],
                    &[
                        0x0a, 13, 0x18, 0x01, 0x21, 0, 0, 0, 0, 0, 0, 0, 0, 0x08, 0x07,
                    ],
                ]
                .concat(),
                partial(7, ""),
            ),
            (
                "two partial_successes merge",
                [&[0x0a, 2, 0x08, 3, 0x0a, 5, 0x12, 3][..], b"bad"].concat(),
                partial(3, "bad"),
            ),
            (
                "the referee's own answer",
                td::partial_success_proto(42, "dropped: too old"),
                partial(42, "dropped: too old"),
            ),
        ];
        for (what, body, expected) in cases {
            assert_eq!(decode_partial_success(&body), Ok(expected), "{}", what);
        }
    }

    #[test]
    fn malformed_responses_are_errors() {
        let cases: [(&str, &[u8]); 18] = [
            ("a key cut short", &[0x80]),
            ("a varint cut short inside", &[0x0a, 2, 0x08, 0x80]),
            ("a length past the end", &[0x0a, 5, 0x08]),
            (
                "a length past anything",
                &[0x0a, 0xff, 0xff, 0xff, 0xff, 0x0f],
            ),
            (
                "a length past 64 bits",
                &[
                    0x0a, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f,
                ],
            ),
            // On an unknown field (3), with bytes after that a skip could take.
            ("wire type 3", &[0x1b, 0x1c, 0, 0, 0, 0]),
            ("wire type 4", &[0x1c, 0, 0, 0, 0]),
            ("wire type 6", &[0x1e, 0, 0, 0, 0]),
            ("wire type 7", &[0x1f, 0, 0, 0, 0]),
            ("wire type 7 inside", &[0x0a, 5, 0x1f, 0, 0, 0, 0]),
            (
                "an eleven-byte varint",
                &[
                    0x18, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01,
                ],
            ),
            (
                "a ten-byte varint past 64 bits",
                &[
                    0x18, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02,
                ],
            ),
            ("field number 0", &[0x02, 0]),
            ("partial_success as a varint", &[0x08, 1]),
            ("the count as a fixed32", &[0x0a, 5, 0x0d, 1, 0, 0, 0]),
            ("the message not UTF-8", &[0x0a, 4, 0x12, 2, 0xff, 0xfe]),
            ("an unknown fixed64 cut short", &[0x21, 1, 2]),
            ("an unknown fixed32 cut short", &[0x35, 1]),
        ];
        for (what, body) in cases {
            assert!(decode_partial_success(body).is_err(), "{}", what);
        }
    }

    #[test]
    fn no_response_bytes_make_the_decoder_panic() {
        // Every prefix of a valid answer, and many pseudo-random ones built
        // from the bytes that matter most (keys, continuation bits).
        let valid = td::partial_success_proto(300, "some were too large");
        for end in 0..valid.len() {
            let _ = decode_partial_success(&valid[..end]);
        }
        let alphabet = [0x0a, 0x08, 0x12, 0x80, 0xff, 0x01, 0x02, 0x7f, 0x0d, 0x21];
        let mut state = 0x2545_f491_4f6c_dd1d_u64;
        for _ in 0..20_000 {
            let mut body = Vec::new();
            for _ in 0..(state % 24) {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                body.push(alphabet[(state % alphabet.len() as u64) as usize]);
            }
            state = state.wrapping_add(1);
            let _ = decode_partial_success(&body);
        }
    }
}
