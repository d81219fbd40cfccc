//! The OTLP/JSON encoding of export requests, and the decoding of the
//! collector's JSON answers.
//!
//! OTLP/JSON is protobuf's JSON mapping with OTLP's changes: keys in
//! lowerCamelCase, trace and span ids as lowercase hex, enums as integers,
//! 64-bit integers as decimal strings. Fields at their default value are
//! left out, as in the protobuf encoding, so that both carry the same.

use std::io::Write;

pub(crate) use crate::otlp::encode::response::{DecodeError, PartialSuccess};
use crate::otlp::record::model::{
    AnyValue, KeyValue, LogData, Resource, SpanData, SpanEvent, SpanLink, Status, StatusCode,
    DECIMAL_MAX_LEN, SCOPE_NAME, SCOPE_VERSION,
};

/// Appends an `ExportTraceServiceRequest` carrying `spans` to `out` as
/// OTLP/JSON text: one `resourceSpans` for `resource`, with one
/// `scopeSpans` for this crate.
pub(crate) fn encode_traces(resource: &Resource, spans: &[SpanData], out: &mut Vec<u8>) {
    out.reserve(128 + spans.len() * 320);
    out.extend_from_slice(b"{\"resourceSpans\":[{");
    let mut first = true;
    put_resource(out, &mut first, resource);
    put_key(out, &mut first, "scopeSpans");
    out.extend_from_slice(b"[{");
    put_scope(out);
    if !spans.is_empty() {
        out.extend_from_slice(b",\"spans\":[");
        for (index, span) in spans.iter().enumerate() {
            if index > 0 {
                out.push(b',');
            }
            put_span(out, span);
        }
        out.push(b']');
    }
    out.extend_from_slice(b"}]}]}");
}

/// Appends an `ExportLogsServiceRequest` carrying `logs` to `out` as
/// OTLP/JSON text: one `resourceLogs` for `resource`, with one `scopeLogs`
/// for this crate.
pub(crate) fn encode_logs(resource: &Resource, logs: &[LogData], out: &mut Vec<u8>) {
    out.reserve(128 + logs.len() * 256);
    out.extend_from_slice(b"{\"resourceLogs\":[{");
    let mut first = true;
    put_resource(out, &mut first, resource);
    put_key(out, &mut first, "scopeLogs");
    out.extend_from_slice(b"[{");
    put_scope(out);
    if !logs.is_empty() {
        out.extend_from_slice(b",\"logRecords\":[");
        for (index, log) in logs.iter().enumerate() {
            if index > 0 {
                out.push(b',');
            }
            put_log(out, log);
        }
        out.push(b']');
    }
    out.extend_from_slice(b"}]}]}");
}

/// `"resource"`, left out when it has no attributes.
fn put_resource(out: &mut Vec<u8>, first: &mut bool, resource: &Resource) {
    if resource.attributes.is_empty() {
        return;
    }
    put_key(out, first, "resource");
    out.push(b'{');
    let mut inner_first = true;
    put_attributes(out, &mut inner_first, "attributes", &resource.attributes);
    out.push(b'}');
}

/// `"scope"`: this crate's name and version, as the first member.
fn put_scope(out: &mut Vec<u8>) {
    out.extend_from_slice(b"\"scope\":{\"name\":");
    put_string(out, SCOPE_NAME);
    out.extend_from_slice(b",\"version\":");
    put_string(out, SCOPE_VERSION);
    out.push(b'}');
}

fn put_span(out: &mut Vec<u8>, span: &SpanData) {
    out.extend_from_slice(b"{\"traceId\":");
    put_hex(out, &span.trace_id);
    out.extend_from_slice(b",\"spanId\":");
    put_hex(out, &span.span_id);
    let mut first = false;
    put_string_member(out, &mut first, "traceState", &span.trace_state);
    if let Some(parent) = &span.parent_span_id {
        put_key(out, &mut first, "parentSpanId");
        put_hex(out, parent);
    }
    put_string_member(out, &mut first, "name", &span.name);
    put_int_member(out, &mut first, "kind", i64::from(span.kind));
    put_u64_member(
        out,
        &mut first,
        "startTimeUnixNano",
        span.start_time_unix_nano,
    );
    put_u64_member(out, &mut first, "endTimeUnixNano", span.end_time_unix_nano);
    put_attributes(out, &mut first, "attributes", &span.attributes);
    put_int_member(
        out,
        &mut first,
        "droppedAttributesCount",
        i64::from(span.dropped_attributes_count),
    );
    if !span.events.is_empty() {
        put_key(out, &mut first, "events");
        out.push(b'[');
        for (index, event) in span.events.iter().enumerate() {
            if index > 0 {
                out.push(b',');
            }
            put_event(out, event);
        }
        out.push(b']');
    }
    put_int_member(
        out,
        &mut first,
        "droppedEventsCount",
        i64::from(span.dropped_events_count),
    );
    if !span.links.is_empty() {
        put_key(out, &mut first, "links");
        out.push(b'[');
        for (index, link) in span.links.iter().enumerate() {
            if index > 0 {
                out.push(b',');
            }
            put_link(out, link);
        }
        out.push(b']');
    }
    put_int_member(
        out,
        &mut first,
        "droppedLinksCount",
        i64::from(span.dropped_links_count),
    );
    put_status(out, &mut first, &span.status);
    put_int_member(out, &mut first, "flags", i64::from(span.flags));
    out.push(b'}');
}

fn put_event(out: &mut Vec<u8>, event: &SpanEvent) {
    out.push(b'{');
    let mut first = true;
    put_u64_member(out, &mut first, "timeUnixNano", event.time_unix_nano);
    put_string_member(out, &mut first, "name", &event.name);
    put_attributes(out, &mut first, "attributes", &event.attributes);
    put_int_member(
        out,
        &mut first,
        "droppedAttributesCount",
        i64::from(event.dropped_attributes_count),
    );
    out.push(b'}');
}

fn put_link(out: &mut Vec<u8>, link: &SpanLink) {
    out.extend_from_slice(b"{\"traceId\":");
    put_hex(out, &link.trace_id);
    out.extend_from_slice(b",\"spanId\":");
    put_hex(out, &link.span_id);
    let mut first = false;
    put_string_member(out, &mut first, "traceState", &link.trace_state);
    put_int_member(out, &mut first, "flags", i64::from(link.flags));
    out.push(b'}');
}

/// `"status"`, left out when unset and without a message.
fn put_status(out: &mut Vec<u8>, first: &mut bool, status: &Status) {
    if status.code == StatusCode::Unset && status.message.is_empty() {
        return;
    }
    put_key(out, first, "status");
    out.push(b'{');
    let mut inner_first = true;
    put_string_member(out, &mut inner_first, "message", &status.message);
    put_int_member(out, &mut inner_first, "code", status.code as i64);
    out.push(b'}');
}

fn put_log(out: &mut Vec<u8>, log: &LogData) {
    out.push(b'{');
    let mut first = true;
    put_u64_member(out, &mut first, "timeUnixNano", log.time_unix_nano);
    put_int_member(
        out,
        &mut first,
        "severityNumber",
        i64::from(log.severity_number),
    );
    put_string_member(out, &mut first, "severityText", log.severity_text);
    if let Some(body) = &log.body {
        put_key(out, &mut first, "body");
        put_any_value(out, body);
    }
    put_attributes(out, &mut first, "attributes", &log.attributes);
    put_int_member(
        out,
        &mut first,
        "droppedAttributesCount",
        i64::from(log.dropped_attributes_count),
    );
    put_int_member(out, &mut first, "flags", i64::from(log.flags));
    if let Some(trace_id) = &log.trace_id {
        put_key(out, &mut first, "traceId");
        put_hex(out, trace_id);
    }
    if let Some(span_id) = &log.span_id {
        put_key(out, &mut first, "spanId");
        put_hex(out, span_id);
    }
    put_u64_member(
        out,
        &mut first,
        "observedTimeUnixNano",
        log.observed_time_unix_nano,
    );
    out.push(b'}');
}

/// An array of `KeyValue`s, left out when empty.
fn put_attributes(out: &mut Vec<u8>, first: &mut bool, name: &str, attributes: &[KeyValue]) {
    if attributes.is_empty() {
        return;
    }
    put_key(out, first, name);
    out.push(b'[');
    for (index, attribute) in attributes.iter().enumerate() {
        if index > 0 {
            out.push(b',');
        }
        out.push(b'{');
        let mut inner_first = true;
        put_string_member(out, &mut inner_first, "key", &attribute.key);
        put_key(out, &mut inner_first, "value");
        put_any_value(out, &attribute.value);
        out.push(b'}');
    }
    out.push(b']');
}

/// An `AnyValue`: its one member is written even at its default, since it
/// tells the value's type.
fn put_any_value(out: &mut Vec<u8>, value: &AnyValue) {
    match value {
        AnyValue::String(text) => {
            out.extend_from_slice(b"{\"stringValue\":");
            put_string(out, text);
        }
        AnyValue::Bool(flag) => {
            out.extend_from_slice(if *flag {
                b"{\"boolValue\":true"
            } else {
                b"{\"boolValue\":false"
            });
        }
        AnyValue::Int(number) => {
            out.extend_from_slice(b"{\"intValue\":\"");
            put_decimal(out, *number);
            out.push(b'"');
        }
        AnyValue::Double(number) => {
            out.extend_from_slice(b"{\"doubleValue\":");
            put_double(out, *number);
        }
        AnyValue::Decimal(number) => {
            out.extend_from_slice(b"{\"stringValue\":\"");
            out.extend_from_slice(number.text(&mut [0; DECIMAL_MAX_LEN]).as_bytes());
            out.push(b'"');
        }
    }
    out.push(b'}');
}

/// A member's key, after a comma unless it is the object's first.
#[inline]
fn put_key(out: &mut Vec<u8>, first: &mut bool, name: &str) {
    if !*first {
        out.push(b',');
    }
    *first = false;
    out.push(b'"');
    // Member names are this file's ASCII identifiers: nothing to escape.
    out.extend_from_slice(name.as_bytes());
    out.extend_from_slice(b"\":");
}

/// A string member, left out when empty.
#[inline]
fn put_string_member(out: &mut Vec<u8>, first: &mut bool, name: &str, text: &str) {
    if !text.is_empty() {
        put_key(out, first, name);
        put_string(out, text);
    }
}

/// A 32-bit integer member (an enum, flags), as a number; left out at zero.
#[inline]
fn put_int_member(out: &mut Vec<u8>, first: &mut bool, name: &str, value: i64) {
    if value != 0 {
        put_key(out, first, name);
        put_decimal(out, value);
    }
}

/// A 64-bit unsigned member, as a decimal string; left out at zero.
#[inline]
fn put_u64_member(out: &mut Vec<u8>, first: &mut bool, name: &str, value: u64) {
    if value != 0 {
        put_key(out, first, name);
        out.push(b'"');
        put_unsigned(out, value);
        out.push(b'"');
    }
}

fn put_decimal(out: &mut Vec<u8>, value: i64) {
    if value < 0 {
        out.push(b'-');
    }
    put_unsigned(out, value.unsigned_abs());
}

fn put_unsigned(out: &mut Vec<u8>, mut value: u64) {
    let mut digits = [0u8; 20];
    let mut at = digits.len();
    loop {
        at -= 1;
        digits[at] = b'0' + (value % 10) as u8;
        value /= 10;
        if value == 0 {
            break;
        }
    }
    out.extend_from_slice(&digits[at..]);
}

/// A double as a JSON number, or as protobuf's JSON strings for the values
/// JSON has no number for.
fn put_double(out: &mut Vec<u8>, value: f64) {
    if value.is_nan() {
        out.extend_from_slice(b"\"NaN\"");
    } else if value.is_infinite() {
        out.extend_from_slice(if value > 0.0 {
            b"\"Infinity\""
        } else {
            b"\"-Infinity\""
        });
    } else {
        // `Debug` writes the shortest text that reads back as the same
        // double, with an exponent for very large or small ones: always
        // JSON's number grammar for a finite value. Writing to a `Vec`
        // cannot fail.
        let _ = write!(out, "{:?}", value);
    }
}

const HEX: &[u8; 16] = b"0123456789abcdef";

/// Bytes as a quoted string of lowercase hex digits.
fn put_hex(out: &mut Vec<u8>, bytes: &[u8]) {
    out.push(b'"');
    for byte in bytes {
        out.push(HEX[usize::from(byte >> 4)]);
        out.push(HEX[usize::from(byte & 0xf)]);
    }
    out.push(b'"');
}

/// A quoted JSON string: quotes and backslashes escaped, control
/// characters as `\u00XX`, everything else (valid UTF-8) as it is.
fn put_string(out: &mut Vec<u8>, text: &str) {
    let bytes = text.as_bytes();
    out.push(b'"');
    let mut plain_from = 0;
    for (index, &byte) in bytes.iter().enumerate() {
        if byte >= 0x20 && byte != b'"' && byte != b'\\' {
            continue;
        }
        out.extend_from_slice(&bytes[plain_from..index]);
        match byte {
            b'"' => out.extend_from_slice(b"\\\""),
            b'\\' => out.extend_from_slice(b"\\\\"),
            _ => {
                out.extend_from_slice(b"\\u00");
                out.push(HEX[usize::from(byte >> 4)]);
                out.push(HEX[usize::from(byte & 0xf)]);
            }
        }
        plain_from = index + 1;
    }
    out.extend_from_slice(&bytes[plain_from..]);
    out.push(b'"');
}

/// How deeply a response's unknown members may nest.
const MAX_DEPTH: usize = 64;

/// Reads an `ExportTraceServiceResponse` or `ExportLogsServiceResponse`
/// written as JSON: `Some` when its `partialSuccess` reports rejected
/// records (`rejectedSpans` or `rejectedLogRecords`, a number or a decimal
/// string) or an `errorMessage`; `None` for an empty body, `{}`, or a
/// `partialSuccess` that says nothing. Protobuf's own field names
/// (`partial_success`, ...) are read too, and unknown members skipped, as
/// protobuf's JSON readers do; anything that is not strict JSON is an
/// error.
pub(crate) fn decode_partial_success_json(
    body: &[u8],
) -> Result<Option<PartialSuccess>, DecodeError> {
    if let Err(error) = std::str::from_utf8(body) {
        return Err(DecodeError::new("not UTF-8", error.valid_up_to()));
    }
    let mut parser = Parser { bytes: body, at: 0 };
    parser.whitespace();
    if parser.at_end() {
        return Ok(None);
    }
    let mut partial = PartialSuccess {
        rejected: 0,
        message: String::new(),
    };
    if parser.peek() != Some(b'{') {
        return Err(parser.error("the response is not an object"));
    }
    parser.members(0, |parser, key| match key.as_str() {
        "partialSuccess" | "partial_success" => read_partial_success(parser, &mut partial),
        _ => parser.skip_value(1),
    })?;
    parser.whitespace();
    if !parser.at_end() {
        return Err(parser.error("text after the response"));
    }
    if partial.rejected == 0 && partial.message.is_empty() {
        Ok(None)
    } else {
        Ok(Some(partial))
    }
}

/// The value of `partialSuccess`: an object, or `null` for none.
fn read_partial_success(
    parser: &mut Parser<'_>,
    partial: &mut PartialSuccess,
) -> Result<(), DecodeError> {
    match parser.peek() {
        Some(b'n') => return parser.literal("null"),
        Some(b'{') => {}
        _ => return Err(parser.error("partialSuccess is not an object")),
    }
    parser.members(1, |parser, key| match key.as_str() {
        "rejectedSpans" | "rejected_spans" | "rejectedLogRecords" | "rejected_log_records" => {
            if let Some(rejected) = parser.int64()? {
                partial.rejected = rejected;
            }
            Ok(())
        }
        "errorMessage" | "error_message" => match parser.peek() {
            Some(b'n') => parser.literal("null"),
            Some(b'"') => {
                partial.message = parser.string()?;
                Ok(())
            }
            _ => Err(parser.error("errorMessage is not a string")),
        },
        _ => parser.skip_value(2),
    })
}

/// A strict reader over a UTF-8 JSON body.
struct Parser<'a> {
    bytes: &'a [u8],
    at: usize,
}

impl<'a> Parser<'a> {
    fn error(&self, reason: &'static str) -> DecodeError {
        DecodeError::new(reason, self.at)
    }

    fn at_end(&self) -> bool {
        self.at >= self.bytes.len()
    }

    fn peek(&self) -> Option<u8> {
        self.bytes.get(self.at).copied()
    }

    fn whitespace(&mut self) {
        while let Some(b' ' | b'\t' | b'\n' | b'\r') = self.peek() {
            self.at += 1;
        }
    }

    /// Consumes `byte` after optional whitespace, or fails with `reason`.
    fn expect(&mut self, byte: u8, reason: &'static str) -> Result<(), DecodeError> {
        self.whitespace();
        if self.peek() == Some(byte) {
            self.at += 1;
            Ok(())
        } else {
            Err(self.error(reason))
        }
    }

    fn literal(&mut self, word: &'static str) -> Result<(), DecodeError> {
        if self.bytes[self.at..].starts_with(word.as_bytes()) {
            self.at += word.len();
            Ok(())
        } else {
            Err(self.error("unknown literal"))
        }
    }

    /// An object at `depth`, handing each member's key to `member`, which
    /// reads the value.
    fn members(
        &mut self,
        depth: usize,
        mut member: impl FnMut(&mut Self, String) -> Result<(), DecodeError>,
    ) -> Result<(), DecodeError> {
        if depth > MAX_DEPTH {
            return Err(self.error("nested too deeply"));
        }
        self.expect(b'{', "expected an object")?;
        self.whitespace();
        if self.peek() == Some(b'}') {
            self.at += 1;
            return Ok(());
        }
        loop {
            self.whitespace();
            if self.peek() != Some(b'"') {
                return Err(self.error("expected a member name"));
            }
            let key = self.string()?;
            self.expect(b':', "expected a colon")?;
            self.whitespace();
            member(self, key)?;
            self.whitespace();
            match self.peek() {
                Some(b',') => self.at += 1,
                Some(b'}') => {
                    self.at += 1;
                    return Ok(());
                }
                _ => return Err(self.error("expected a comma or the object's end")),
            }
        }
    }

    /// Checks and skips any value at `depth`.
    fn skip_value(&mut self, depth: usize) -> Result<(), DecodeError> {
        if depth > MAX_DEPTH {
            return Err(self.error("nested too deeply"));
        }
        self.whitespace();
        match self.peek() {
            Some(b'{') => self.members(depth, |parser, _| parser.skip_value(depth + 1)),
            Some(b'[') => {
                self.at += 1;
                self.whitespace();
                if self.peek() == Some(b']') {
                    self.at += 1;
                    return Ok(());
                }
                loop {
                    self.skip_value(depth + 1)?;
                    self.whitespace();
                    match self.peek() {
                        Some(b',') => self.at += 1,
                        Some(b']') => {
                            self.at += 1;
                            return Ok(());
                        }
                        _ => return Err(self.error("expected a comma or the array's end")),
                    }
                }
            }
            Some(b'"') => self.string().map(drop),
            Some(b't') => self.literal("true"),
            Some(b'f') => self.literal("false"),
            Some(b'n') => self.literal("null"),
            Some(b'-' | b'0'..=b'9') => self.number().map(drop),
            Some(_) => Err(self.error("expected a value")),
            None => Err(self.error("unexpected end")),
        }
    }

    /// An int64 as protobuf's JSON writes it: a number, or a decimal
    /// string; `None` for `null`.
    fn int64(&mut self) -> Result<Option<i64>, DecodeError> {
        let at = self.at;
        let text = match self.peek() {
            Some(b'n') => {
                self.literal("null")?;
                return Ok(None);
            }
            Some(b'"') => {
                let text = self.string()?;
                let mut inner = Parser {
                    bytes: text.as_bytes(),
                    at: 0,
                };
                let valid = inner.number().is_ok() && inner.at_end();
                if !valid {
                    return Err(DecodeError::new("not an integer", at));
                }
                text
            }
            _ => self.number()?.to_owned(),
        };
        integer_value(&text)
            .map(Some)
            .ok_or_else(|| DecodeError::new("not a 64-bit integer", at))
    }

    /// JSON's number grammar; the number's text.
    fn number(&mut self) -> Result<&'a str, DecodeError> {
        let start = self.at;
        if self.peek() == Some(b'-') {
            self.at += 1;
        }
        match self.peek() {
            Some(b'0') => self.at += 1,
            Some(b'1'..=b'9') => self.digits(),
            _ => return Err(self.error("bad number")),
        }
        if self.peek() == Some(b'.') {
            self.at += 1;
            if !matches!(self.peek(), Some(b'0'..=b'9')) {
                return Err(self.error("bad number"));
            }
            self.digits();
        }
        if let Some(b'e' | b'E') = self.peek() {
            self.at += 1;
            if let Some(b'+' | b'-') = self.peek() {
                self.at += 1;
            }
            if !matches!(self.peek(), Some(b'0'..=b'9')) {
                return Err(self.error("bad number"));
            }
            self.digits();
        }
        // Only ASCII was consumed.
        std::str::from_utf8(&self.bytes[start..self.at]).map_err(|_| self.error("bad number"))
    }

    fn digits(&mut self) {
        while let Some(b'0'..=b'9') = self.peek() {
            self.at += 1;
        }
    }

    /// A string, its escapes decoded.
    fn string(&mut self) -> Result<String, DecodeError> {
        self.expect(b'"', "expected a string")?;
        let mut text = Vec::new();
        loop {
            let byte = match self.peek() {
                Some(byte) => byte,
                None => return Err(self.error("unterminated string")),
            };
            match byte {
                b'"' => {
                    self.at += 1;
                    // The body is UTF-8 and escapes add whole characters.
                    return String::from_utf8(text).map_err(|_| self.error("not UTF-8"));
                }
                b'\\' => {
                    let escape_at = self.at;
                    self.at += 2;
                    let escaped = match self.bytes.get(escape_at + 1) {
                        Some(b'"') => '"',
                        Some(b'\\') => '\\',
                        Some(b'/') => '/',
                        Some(b'b') => '\u{8}',
                        Some(b'f') => '\u{c}',
                        Some(b'n') => '\n',
                        Some(b'r') => '\r',
                        Some(b't') => '\t',
                        Some(b'u') => self.unicode_escape(escape_at)?,
                        _ => return Err(DecodeError::new("bad escape", escape_at)),
                    };
                    let mut buffer = [0u8; 4];
                    text.extend_from_slice(escaped.encode_utf8(&mut buffer).as_bytes());
                }
                0..=0x1f => return Err(self.error("raw control character in a string")),
                _ => {
                    text.push(byte);
                    self.at += 1;
                }
            }
        }
    }

    /// The character of a `\uXXXX` escape whose four digits are next
    /// (`escape_at` is its backslash), with the low half that must follow
    /// a high surrogate.
    fn unicode_escape(&mut self, escape_at: usize) -> Result<char, DecodeError> {
        let unit = self.hex4()?;
        let code = match unit {
            0xd800..=0xdbff => {
                if !self.bytes[self.at..].starts_with(b"\\u") {
                    return Err(DecodeError::new("unpaired surrogate", escape_at));
                }
                self.at += 2;
                let low = self.hex4()?;
                if !(0xdc00..=0xdfff).contains(&low) {
                    return Err(DecodeError::new("unpaired surrogate", escape_at));
                }
                0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00)
            }
            _ => unit,
        };
        // Lone low surrogates are the only code units that are no character.
        char::from_u32(code).ok_or_else(|| DecodeError::new("unpaired surrogate", escape_at))
    }

    /// Four hex digits.
    fn hex4(&mut self) -> Result<u32, DecodeError> {
        let mut value = 0;
        for _ in 0..4 {
            let digit = match self.peek() {
                Some(byte @ b'0'..=b'9') => byte - b'0',
                Some(byte @ b'a'..=b'f') => byte - b'a' + 10,
                Some(byte @ b'A'..=b'F') => byte - b'A' + 10,
                _ => return Err(self.error("bad \\u escape")),
            };
            value = value << 4 | u32::from(digit);
            self.at += 1;
        }
        Ok(value)
    }
}

/// The value of a JSON number's text if it is an integer that fits
/// `int64`: digits only, or a fraction or exponent that still leaves a
/// whole number (protobuf's JSON readers accept `1e3` for `1000`).
fn integer_value(text: &str) -> Option<i64> {
    if let Ok(value) = text.parse::<i64>() {
        return Some(value);
    }
    if !text.contains(['.', 'e', 'E']) {
        return None;
    }
    let value: f64 = text.parse().ok()?;
    // 2^63 is the first double past i64's range.
    let limit = 9_223_372_036_854_775_808.0;
    if value.fract() == 0.0 && value >= -limit && value < limit {
        Some(value as i64)
    } else {
        None
    }
}

#[cfg(test)]
mod tests {
    //! The JSON text is read back by the tests' own decoder and compared
    //! with the protobuf encoding of the same records, and its text is
    //! checked where OTLP/JSON differs from plain JSON habits.

    use super::{decode_partial_success_json, encode_logs, encode_traces, PartialSuccess};
    use crate::otlp::encode::proto;
    use crate::otlp::encode::proto::tests::{
        bare_log, bare_span, expected_logs, expected_traces, full_log, full_span, kv, resource,
        sizes_across_varint_lengths, spans_of_size,
    };
    use crate::otlp::record::model::{AnyValue, LogData, Resource, SpanData, StatusCode};
    use crate::otlp::test_decode::{self as td, json::Json};

    fn traces_text(resource: &Resource, spans: &[SpanData]) -> String {
        let mut out = Vec::new();
        encode_traces(resource, spans, &mut out);
        String::from_utf8(out).expect("UTF-8")
    }

    fn logs_text(resource: &Resource, logs: &[LogData]) -> String {
        let mut out = Vec::new();
        encode_logs(resource, logs, &mut out);
        String::from_utf8(out).expect("UTF-8")
    }

    /// Decodes both encodings of `spans`, checks that they agree with
    /// each other and with what the records should become.
    fn check_traces(resource: &Resource, spans: &[SpanData]) -> td::TraceRequest {
        let text = traces_text(resource, spans);
        let from_json = td::decode_traces_json(text.as_bytes())
            .unwrap_or_else(|error| panic!("{}\n{}", error, text));
        let mut binary = Vec::new();
        proto::encode_traces(resource, spans, &mut binary);
        let from_proto = td::decode_traces_proto(&binary).unwrap();
        assert!(
            from_json == from_proto,
            "{:#?}\n{:#?}",
            from_json,
            from_proto
        );
        assert!(from_json == expected_traces(resource, spans), "{}", text);
        from_json
    }

    fn check_logs(resource: &Resource, logs: &[LogData]) -> td::LogsRequest {
        let text = logs_text(resource, logs);
        let from_json = td::decode_logs_json(text.as_bytes())
            .unwrap_or_else(|error| panic!("{}\n{}", error, text));
        let mut binary = Vec::new();
        proto::encode_logs(resource, logs, &mut binary);
        let from_proto = td::decode_logs_proto(&binary).unwrap();
        assert!(
            from_json == from_proto,
            "{:#?}\n{:#?}",
            from_json,
            from_proto
        );
        assert!(from_json == expected_logs(resource, logs), "{}", text);
        from_json
    }

    #[test]
    fn json_and_protobuf_carry_the_same() {
        let request = check_traces(&resource(), &[full_span(), bare_span()]);
        assert!(
            request.unknown_fields.is_empty(),
            "{:?}",
            request.unknown_fields
        );
        check_traces(&Resource::default(), &[]);
        for size in sizes_across_varint_lengths() {
            check_traces(&resource(), &spans_of_size(size));
        }
        let request = check_logs(&resource(), &[full_log(), bare_log()]);
        assert!(
            request.unknown_fields.is_empty(),
            "{:?}",
            request.unknown_fields
        );
        check_logs(&Resource::default(), &[]);
    }

    #[test]
    fn the_text_is_otlp_json() {
        let mut span = bare_span();
        span.kind = 1;
        span.start_time_unix_nano = 0x0102_0304_0506_0708;
        span.attributes = vec![kv("k", AnyValue::Int(-1))];
        span.status.code = StatusCode::Error;
        span.flags = 1;
        let version = env!("CARGO_PKG_VERSION");
        assert_eq!(
            traces_text(&Resource::default(), &[span]),
            format!(
                concat!(
                    r#"{{"resourceSpans":[{{"scopeSpans":[{{"#,
                    r#""scope":{{"name":"ferrow","version":"{}"}},"#,
                    r#""spans":[{{"traceId":"4bf92f3577b34da6a3ce929d0e0e4736","#,
                    r#""spanId":"00f067aa0ba902b7","kind":1,"#,
                    r#""startTimeUnixNano":"72623859790382856","#,
                    r#""attributes":[{{"key":"k","value":{{"intValue":"-1"}}}}],"#,
                    r#""status":{{"code":2}},"flags":1}}]}}]}}]}}"#
                ),
                version
            )
        );
        assert_eq!(
            logs_text(&Resource::default(), &[bare_log()]),
            format!(
                concat!(
                    r#"{{"resourceLogs":[{{"scopeLogs":[{{"#,
                    r#""scope":{{"name":"ferrow","version":"{}"}},"logRecords":[{{}}]}}]}}]}}"#
                ),
                version
            )
        );

        // 64-bit integers as strings, 32-bit ones and enums as numbers,
        // ids in lowercase hex.
        let text = traces_text(&resource(), &[full_span()]);
        for fragment in [
            r#""resource":{"attributes":[{"key":"service.name","value":{"stringValue":"checkout"}}"#,
            r#""parentSpanId":"ff01020304050607""#,
            r#""startTimeUnixNano":"1700000000000000001""#,
            r#""endTimeUnixNano":"18446744073709551615""#,
            r#"{"key":"min","value":{"intValue":"-9223372036854775808"}}"#,
            r#"{"key":"max","value":{"intValue":"9223372036854775807"}}"#,
            r#"{"key":"zero","value":{"intValue":"0"}}"#,
            r#"{"key":"no","value":{"boolValue":false}}"#,
            r#"{"key":"empty","value":{"stringValue":""}}"#,
            r#"{"key":"minus.zero","value":{"doubleValue":-0.0}}"#,
            r#""events":[{"timeUnixNano":"1700000000000000500","name":"cache miss","#,
            r#""droppedAttributesCount":3,"events":["#,
            r#""attributes":[{"key":"key","value":{"stringValue":"user:42"}}],"droppedAttributesCount":300}"#,
            r#",{}],"droppedEventsCount":4294967295,"links":[{"traceId":"07070707070707070707070707070707","#,
            r#"],"droppedLinksCount":1,"status":"#,
            r#""traceState":"k=v","flags":1},"#,
            r#""status":{"message":"connection refused","code":2},"flags":1}"#,
        ] {
            assert!(text.contains(fragment), "{} not in {}", fragment, text);
        }
        let text = logs_text(&resource(), &[full_log()]);
        for fragment in [
            r#"{"timeUnixNano":"1700000000000000001","severityNumber":17,"severityText":"ERROR","#,
            r#""body":{"stringValue":"disk full"}"#,
            r#""droppedAttributesCount":128,"flags":1,"traceId":"4bf92f3577b34da6a3ce929d0e0e4736","spanId":"00f067aa0ba902b7","#,
            r#""observedTimeUnixNano":"1700000000000000002"}"#,
        ] {
            assert!(text.contains(fragment), "{} not in {}", fragment, text);
        }
    }

    /// A span whose name and one attribute carry `text`.
    fn span_with_text(text: &str) -> SpanData {
        let mut span = bare_span();
        span.name = text.to_owned().into();
        span.attributes = vec![kv("text", AnyValue::String(text.to_owned().into()))];
        span
    }

    #[test]
    fn strings_are_escaped_and_utf8_passes_through() {
        let cases = [
            ("plain", r#""plain""#),
            ("say \"hi\"", r#""say \"hi\"""#),
            ("C:\\dir\\", r#""C:\\dir\\""#),
            ("line\nbreak\ttab\r", r#""line\u000abreak\u0009tab\u000d""#),
            ("\u{0}\u{1}\u{1f}", r#""\u0000\u0001\u001f""#),
            ("\u{7f} is DEL", "\"\u{7f} is DEL\""),
            ("/ stays", r#""/ stays""#),
            ("é, 日本, 🎉, \u{2028}", "\"é, 日本, 🎉, \u{2028}\""),
        ];
        for (text, expected) in cases {
            let json = traces_text(&Resource::default(), &[span_with_text(text)]);
            let name = format!(r#""name":{}"#, expected);
            assert!(json.contains(&name), "{} not in {}", name, json);
            // And it reads back as the same text.
            let request = check_traces(&Resource::default(), &[span_with_text(text)]);
            assert_eq!(request.spans()[0].name.as_deref(), Some(text));
        }
    }

    #[test]
    fn doubles_are_json_numbers_or_the_mapping_s_strings() {
        let cases: [(f64, &str); 10] = [
            (1.5, "1.5"),
            (-0.0, "-0.0"),
            (0.0, "0.0"),
            (1e300, "1e300"),
            (-2.5e-300, "-2.5e-300"),
            (f64::MAX, "1.7976931348623157e308"),
            (f64::MIN_POSITIVE / 4.0, "5.562684646268003e-309"),
            (f64::NAN, r#""NaN""#),
            (f64::INFINITY, r#""Infinity""#),
            (f64::NEG_INFINITY, r#""-Infinity""#),
        ];
        for (value, expected) in cases {
            let mut span = bare_span();
            span.attributes = vec![kv("d", AnyValue::Double(value))];
            let text = traces_text(&Resource::default(), &[span.clone()]);
            let fragment = format!(r#"{{"doubleValue":{}}}"#, expected);
            assert!(text.contains(&fragment), "{} not in {}", fragment, text);
            // The referee compares doubles by their bits (NaN aside).
            check_traces(&Resource::default(), &[span]);
        }
        // Whatever the notation, the strict reader takes it as a number.
        let text = traces_text(&Resource::default(), &[bare_span()]);
        assert!(td::json::parse(&text).is_ok());
        for (value, _) in cases.iter().filter(|(v, _)| v.is_finite()) {
            let mut out = Vec::new();
            super::put_double(&mut out, *value);
            let parsed = td::json::parse(std::str::from_utf8(&out).unwrap());
            assert!(matches!(parsed, Ok(Json::Number(_))), "{:?}", parsed);
        }
    }

    fn partial(rejected: i64, message: &str) -> Option<PartialSuccess> {
        Some(PartialSuccess {
            rejected,
            message: message.into(),
        })
    }

    #[test]
    fn partial_success_in_json_is_read() {
        let cases: Vec<(&str, Option<PartialSuccess>)> = vec![
            ("", None),
            (" \r\n\t", None),
            ("{}", None),
            (r#" { "partialSuccess" : { } } "#, None),
            (r#"{"partialSuccess":null}"#, None),
            (r#"{"partialSuccess":{"rejectedSpans":"0"}}"#, None),
            (
                r#"{"partialSuccess":{"rejectedSpans":"3"}}"#,
                partial(3, ""),
            ),
            (r#"{"partialSuccess":{"rejectedSpans":3}}"#, partial(3, "")),
            (
                r#"{"partialSuccess":{"rejectedLogRecords":"-2"}}"#,
                partial(-2, ""),
            ),
            (
                r#"{"partialSuccess":{"rejectedSpans":"9223372036854775807","errorMessage":"x"}}"#,
                partial(i64::MAX, "x"),
            ),
            (
                r#"{"partialSuccess":{"rejectedSpans":1e2}}"#,
                partial(100, ""),
            ),
            (
                r#"{"partialSuccess":{"rejectedSpans":"12.0"}}"#,
                partial(12, ""),
            ),
            (
                r#"{"partialSuccess":{"errorMessage":"caf\u00e9 \"q\" \ud83c\udf89 \/"}}"#,
                partial(0, "café \"q\" 🎉 /"),
            ),
            (
                r#"{"partial_success":{"rejected_spans":"5","error_message":"old names"}}"#,
                partial(5, "old names"),
            ),
            (
                r#"{"other":[1,{"a":[true,false,null,"s",-0.5e+3]}],"partialSuccess":{"future":{},"rejectedSpans":"4","errorMessage":null},"more":{}}"#,
                partial(4, ""),
            ),
        ];
        for (body, expected) in cases {
            assert_eq!(
                decode_partial_success_json(body.as_bytes()),
                Ok(expected),
                "{}",
                body
            );
        }
        for (key, rejected, message) in [
            ("rejectedSpans", 7, "some spans were too old"),
            ("rejectedLogRecords", 0, "warning: \"quoted\"\n"),
        ] {
            let body = td::partial_success_json(key, rejected, message);
            assert_eq!(
                decode_partial_success_json(&body),
                Ok(partial(rejected, message)),
                "{}",
                String::from_utf8_lossy(&body)
            );
        }
    }

    #[test]
    fn malformed_json_responses_are_errors() {
        let nested = "[".repeat(100_000) + &"]".repeat(100_000);
        let deep = format!(r#"{{"x":{}}}"#, nested);
        let cases: Vec<(&str, Vec<u8>)> = vec![
            ("not UTF-8", b"{\"a\":\"\xff\"}".to_vec()),
            ("not an object", b"[]".to_vec()),
            ("a bare string", b"\"partialSuccess\"".to_vec()),
            ("unterminated object", b"{\"partialSuccess\":{}".to_vec()),
            ("trailing text", b"{} {}".to_vec()),
            ("trailing comma", b"{\"a\":1,}".to_vec()),
            ("missing colon", b"{\"a\" 1}".to_vec()),
            ("single quotes", b"{'a':1}".to_vec()),
            ("a raw control character", b"{\"a\":\"x\ny\"}".to_vec()),
            ("a bad escape", br#"{"a":"\x"}"#.to_vec()),
            ("a short \\u escape", br#"{"a":"\u12"}"#.to_vec()),
            ("a lone high surrogate", br#"{"a":"\ud83c"}"#.to_vec()),
            ("a lone low surrogate", br#"{"a":"\udf89"}"#.to_vec()),
            ("a bad number", b"{\"a\":01}".to_vec()),
            ("a bare minus", b"{\"a\":-}".to_vec()),
            ("an unknown literal", b"{\"a\":nope}".to_vec()),
            (
                "partialSuccess not an object",
                br#"{"partialSuccess":3}"#.to_vec(),
            ),
            (
                "the count not an integer",
                br#"{"partialSuccess":{"rejectedSpans":"3x"}}"#.to_vec(),
            ),
            (
                "the count a fraction",
                br#"{"partialSuccess":{"rejectedSpans":1.5}}"#.to_vec(),
            ),
            (
                "the count past int64",
                br#"{"partialSuccess":{"rejectedSpans":"9223372036854775808"}}"#.to_vec(),
            ),
            (
                "the count a bool",
                br#"{"partialSuccess":{"rejectedSpans":true}}"#.to_vec(),
            ),
            (
                "the message a number",
                br#"{"partialSuccess":{"errorMessage":5}}"#.to_vec(),
            ),
            ("nested too deeply", deep.into_bytes()),
        ];
        for (what, body) in cases {
            assert!(decode_partial_success_json(&body).is_err(), "{}", what);
        }
    }

    #[test]
    fn no_json_bytes_make_the_decoder_panic() {
        let valid =
            br#"{"partialSuccess":{"rejectedSpans":"3","errorMessage":"a\u00e9\ud83c\udf89"},"x":[1.5e3,{}]}"#;
        for end in 0..valid.len() {
            let _ = decode_partial_success_json(&valid[..end]);
        }
        let alphabet = b"{}[]\":,\\u0e-.9ntfaxd ";
        let mut state = 0x9e37_79b9_7f4a_7c15_u64;
        for _ in 0..20_000 {
            let mut body = Vec::new();
            for _ in 0..(state % 32) {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                body.push(alphabet[(state % alphabet.len() as u64) as usize]);
            }
            state = state.wrapping_add(1);
            let _ = decode_partial_success_json(&body);
        }
    }
}
