//! What the exporter sends: spans and log records as plain owned data.
//!
//! The collector builds these on the application's thread from what the
//! core hands it, and queues them; the exporter's thread encodes them
//! (protobuf or JSON) and sends them. Nothing here borrows from the
//! application, so a record can cross threads and wait in the queue.

use std::borrow::Cow;

/// A trace id: 16 bytes, never all zero.
pub(crate) type TraceIdBytes = [u8; 16];
/// A span id: 8 bytes, never all zero.
pub(crate) type SpanIdBytes = [u8; 8];

/// An attribute's value, as OTLP's `AnyValue` types it.
#[derive(Clone, Debug, PartialEq)]
pub(crate) enum AnyValue {
    /// `string_value` (1): strings, `Display` and `Debug` text, and
    /// integers that do not fit `int64`, as their decimal text. Borrowed
    /// for the texts that live as long as the program (a level, a target),
    /// so that they cost no allocation.
    String(Cow<'static, str>),
    /// `bool_value` (2).
    Bool(bool),
    /// `int_value` (3).
    Int(i64),
    /// `double_value` (4).
    Double(f64),
    /// `string_value` (1) too: an integer that does not fit `int64`, kept
    /// as a number and written as its decimal text by the encoder, so
    /// that recording it costs no formatting or allocation.
    Decimal(Decimal),
}

/// An integer of any of the field types (`i128::MIN` to `u128::MAX`), as
/// sign and magnitude.
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub(crate) struct Decimal {
    pub(crate) negative: bool,
    pub(crate) magnitude: u128,
}

/// The most digits of a [`Decimal`], with its sign.
pub(crate) const DECIMAL_MAX_LEN: usize = 40;

impl Decimal {
    pub(crate) fn of_i128(value: i128) -> Decimal {
        Decimal {
            negative: value < 0,
            magnitude: value.unsigned_abs(),
        }
    }

    pub(crate) fn of_u128(value: u128) -> Decimal {
        Decimal {
            negative: false,
            magnitude: value,
        }
    }

    /// The decimal text, written at the end of `buffer`.
    pub(crate) fn text(self, buffer: &mut [u8; DECIMAL_MAX_LEN]) -> &str {
        let mut at = buffer.len();
        let mut rest = self.magnitude;
        loop {
            at -= 1;
            buffer[at] = b'0' + (rest % 10) as u8;
            rest /= 10;
            if rest == 0 {
                break;
            }
        }
        if self.negative {
            at -= 1;
            buffer[at] = b'-';
        }
        // Only ASCII digits and a minus sign were written.
        std::str::from_utf8(&buffer[at..]).unwrap_or_default()
    }
}

/// One attribute: `KeyValue` (1 key, 2 value).
#[derive(Clone, Debug, PartialEq)]
pub(crate) struct KeyValue {
    pub(crate) key: Cow<'static, str>,
    pub(crate) value: AnyValue,
}

impl KeyValue {
    pub(crate) fn new(key: impl Into<Cow<'static, str>>, value: AnyValue) -> KeyValue {
        KeyValue {
            key: key.into(),
            value,
        }
    }
}

/// `Span.SpanKind`: ferrow's spans are all internal.
pub(crate) const SPAN_KIND_INTERNAL: i32 = 1;

/// `Status.StatusCode`.
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub(crate) enum StatusCode {
    Unset = 0,
    // The protocol's; ferrow never marks a span as OK.
    #[allow(dead_code)]
    Ok = 1,
    Error = 2,
}

/// `Status` (2 message, 3 code); left out of the span when `Unset` with
/// an empty message.
#[derive(Clone, Debug, PartialEq)]
pub(crate) struct Status {
    pub(crate) code: StatusCode,
    pub(crate) message: String,
}

impl Default for Status {
    fn default() -> Status {
        Status {
            code: StatusCode::Unset,
            message: String::new(),
        }
    }
}

/// `Span.Event`: something that happened inside a span.
#[derive(Clone, Debug, PartialEq)]
pub(crate) struct SpanEvent {
    pub(crate) time_unix_nano: u64,
    /// The event's message, or a fixed word when it has none.
    pub(crate) name: Cow<'static, str>,
    pub(crate) attributes: Vec<KeyValue>,
    /// Attributes over `OTEL_EVENT_ATTRIBUTE_COUNT_LIMIT`, left out.
    pub(crate) dropped_attributes_count: u32,
}

/// `Span.Link`: a span this one follows from.
#[derive(Clone, Debug, PartialEq)]
pub(crate) struct SpanLink {
    pub(crate) trace_id: TraceIdBytes,
    pub(crate) span_id: SpanIdBytes,
    /// The W3C `tracestate`; empty when there is none.
    pub(crate) trace_state: String,
    /// The W3C trace flags in the low 8 bits.
    pub(crate) flags: u32,
}

/// One finished span: `Span`.
#[derive(Clone, Debug, PartialEq)]
pub(crate) struct SpanData {
    pub(crate) trace_id: TraceIdBytes,
    pub(crate) span_id: SpanIdBytes,
    /// The W3C `tracestate`; empty when there is none.
    pub(crate) trace_state: String,
    /// `None` for a root span; the parent's span id otherwise (a remote
    /// parent's for a span whose parent came from another process).
    pub(crate) parent_span_id: Option<SpanIdBytes>,
    /// The W3C trace flags in the low 8 bits.
    pub(crate) flags: u32,
    pub(crate) name: Cow<'static, str>,
    /// Always [`SPAN_KIND_INTERNAL`] today.
    pub(crate) kind: i32,
    pub(crate) start_time_unix_nano: u64,
    pub(crate) end_time_unix_nano: u64,
    pub(crate) attributes: Vec<KeyValue>,
    /// Attributes over `OTEL_SPAN_ATTRIBUTE_COUNT_LIMIT`, left out.
    pub(crate) dropped_attributes_count: u32,
    pub(crate) events: Vec<SpanEvent>,
    /// Events over `OTEL_SPAN_EVENT_COUNT_LIMIT`, left out.
    pub(crate) dropped_events_count: u32,
    pub(crate) links: Vec<SpanLink>,
    /// Links over `OTEL_SPAN_LINK_COUNT_LIMIT`, left out.
    pub(crate) dropped_links_count: u32,
    pub(crate) status: Status,
}

/// `SeverityNumber` of each ferrow level.
pub(crate) const SEVERITY_TRACE: i32 = 1;
pub(crate) const SEVERITY_DEBUG: i32 = 5;
pub(crate) const SEVERITY_INFO: i32 = 9;
pub(crate) const SEVERITY_WARN: i32 = 13;
pub(crate) const SEVERITY_ERROR: i32 = 17;

/// One log record: an event outside any span (`LogRecord`).
#[derive(Clone, Debug, PartialEq)]
pub(crate) struct LogData {
    pub(crate) time_unix_nano: u64,
    pub(crate) observed_time_unix_nano: u64,
    pub(crate) severity_number: i32,
    /// `"TRACE"`, `"DEBUG"`, `"INFO"`, `"WARN"` or `"ERROR"`.
    pub(crate) severity_text: &'static str,
    /// The message; `None` when the event has none.
    pub(crate) body: Option<AnyValue>,
    pub(crate) attributes: Vec<KeyValue>,
    /// Attributes over `OTEL_ATTRIBUTE_COUNT_LIMIT`, left out.
    pub(crate) dropped_attributes_count: u32,
    pub(crate) trace_id: Option<TraceIdBytes>,
    pub(crate) span_id: Option<SpanIdBytes>,
    pub(crate) flags: u32,
}

/// The resource every request describes: `service.name`,
/// `telemetry.sdk.*` and `OTEL_RESOURCE_ATTRIBUTES`.
#[derive(Clone, Debug, Default, PartialEq)]
pub(crate) struct Resource {
    pub(crate) attributes: Vec<KeyValue>,
}

/// The instrumentation scope of every request: this crate.
pub(crate) const SCOPE_NAME: &str = "ferrow";
pub(crate) const SCOPE_VERSION: &str = env!("CARGO_PKG_VERSION");
