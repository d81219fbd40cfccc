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

use super::model::{
    AnyValue, KeyValue, LogData, Resource, SpanData, SpanEvent, SpanLink, Status, StatusCode,
    SCOPE_NAME, SCOPE_VERSION,
};
pub(crate) use super::response::{DecodeError, PartialSuccess};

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
    for event in &span.events {
        put_event(out, event);
    }
    for link in &span.links {
        put_link(out, link);
    }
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
    }
}

/// The size of an `AnyValue`'s body (all its keys have one byte).
fn any_value_size(value: &AnyValue) -> usize {
    1 + match value {
        AnyValue::String(text) => varint_size(text.len() as u64) + text.len(),
        AnyValue::Bool(_) => 1,
        AnyValue::Int(number) => varint_size(*number as u64),
        AnyValue::Double(_) => 8,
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
        Reader {
            bytes,
            at: 0,
            base,
        }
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

