//! The JSON-lines output: one object per happening, for programs to read.
//!
//! Each line is one JSON object whose `"type"` says what happened, with the
//! words of the [`testing`](crate::testing) capture:
//!
//! | `"type"` | other members |
//! |---|---|
//! | `"new"` | `"id"`, `"parent"`, `"level"`, `"target"`, `"name"`, `"fields"`, `"trace_id"`, `"span_id"`, and `"parent_span_id"` when it has a parent |
//! | `"enter"`, `"exit"`, `"close"` | `"id"` |
//! | `"record"` | `"id"`, `"fields"` |
//! | `"follows"` | `"id"`, `"cause"` (`null` for a span of another process), `"cause_trace_id"`, `"cause_span_id"` |
//! | `"event"` | `"parent"`, `"level"`, `"target"`, `"fields"`, and inside a span its `"trace_id"` and `"span_id"` |
//!
//! and on every line `"time_us"`, microseconds since the clock's origin
//! (with fractions; [`Time::since_origin`](crate::collect::Time::since_origin)):
//! on a `"new"` line the span's start, on a `"close"` line its end, on an
//! `"event"` line the event's time, the same readings every other output
//! is given; and `"thread"`, the thread's number (1 for the first
//! thread that recorded anything). `"parent"` is a span id or `null`;
//! `"level"` is `"TRACE"` to `"ERROR"`. `"fields"` is an object: integers
//! and finite floats are numbers, other floats the strings `"NaN"`, `"inf"`
//! and `"-inf"`, booleans booleans, everything else (strings, `Display` and
//! `Debug` text) strings; an event's message is its field `"message"`.
//! `"trace_id"` and `"span_id"` are the W3C trace context's ids in lowercase
//! hex, the same that every other output and the span's
//! [`trace_context`](crate::Span::trace_context) name, so that a log store
//! can join these lines with the traces of an exporter.
//!
//! ```
//! use std::sync::Arc;
//! use ferrow::json::Json;
//!
//! let path = std::env::temp_dir().join(format!("ferrow-json-doc-{}", std::process::id()));
//! let json = Arc::new(Json::new(std::fs::File::create(&path).unwrap()));
//! ferrow::collect::with(json.clone(), || {
//!     let span = ferrow::info_span!(target: "app", "load", id = 7, ok = true);
//!     let _entered = span.enter();
//!     ferrow::warn!(ratio = 0.5, "slow \"disk\"");
//! });
//! json.finish();
//! let text = std::fs::read_to_string(&path).unwrap();
//! let lines: Vec<&str> = text.lines().collect();
//! assert!(lines[0].starts_with(
//!     r#"{"type":"new","id":1,"parent":null,"level":"INFO","target":"app","name":"load","fields":{"id":7,"ok":true},"trace_id":""#
//! ));
//! assert!(lines[2].starts_with(
//!     r#"{"type":"event","parent":1,"level":"WARN","target":"rust_out","fields":{"ratio":0.5,"message":"slow \"disk\""},"trace_id":""#
//! ));
//! assert_eq!(lines.len(), 5); // new, enter, event, exit, close
//! # std::fs::remove_file(&path).unwrap();
//! ```

use std::cell::RefCell;
use std::fmt::Write as _;
use std::io::{self, Write};
use std::sync::atomic::{AtomicU64, Ordering};

use crate::collect::{Cause, Closed, Collector, Event, Fields, Metadata, NewSpan, Time};
use crate::filter::Filter;
use crate::outputs::shared::clock;
use crate::outputs::shared::json_text::{self, Members};
use crate::outputs::shared::writer::LineWriter;
use crate::{Id, Level, SpanId, TraceId};

/// The JSON-lines output, a [`Collector`]; see the [module docs](self).
///
/// ```
/// use ferrow::json::Json;
/// # use std::sync::Arc;
///
/// let out = ferrow::testing::MemoryWriter::new(); // bytes shared with the output
/// let json = Arc::new(Json::new(out.clone()));
/// ferrow::collect::with(json.clone(), || ferrow::info!(n = 1));
/// json.finish();
/// assert!(out.text().starts_with(r#"{"type":"event","parent":null,"level":"INFO""#));
/// ```
pub struct Json {
    filter: Filter,
    next_id: AtomicU64,
    out: LineWriter,
}

thread_local! {
    /// A line being built, reused from one line to the next. A field's
    /// formatting may record an event of its own; that line gets a buffer
    /// of its own.
    static LINE: RefCell<String> = const { RefCell::new(String::new()) };
}

impl Json {
    /// JSON lines into `writer` (a file, a pipe, a buffer), buffered, at the
    /// default filter (`info`). The buffer is written out when it fills and
    /// on [`finish`](Json::finish); a write that fails is reported once on
    /// standard error and stops the output.
    ///
    /// ```
    /// use ferrow::json::Json;
    /// # use std::sync::Arc;
    ///
    /// let out = ferrow::testing::MemoryWriter::new();
    /// let json = Arc::new(Json::new(out.clone()));
    /// ferrow::collect::with(json.clone(), || ferrow::info!(rows = 3, ok = true, "loaded"));
    /// json.finish();
    /// let line = out.text();
    /// assert!(line.contains(r#""fields":{"rows":3,"ok":true,"message":"loaded"}"#));
    /// assert!(line.ends_with(",\"thread\":1}\n"));
    /// ```
    pub fn new(writer: impl Write + Send + 'static) -> Json {
        Json::with_writer(Box::new(writer), "the json output", false)
    }

    /// JSON lines on standard error, every line written at once.
    ///
    /// ```
    /// use std::sync::Arc;
    /// use ferrow::{json::Json, Level};
    ///
    /// ferrow::collect::with(Arc::new(Json::stderr()), || {
    ///     assert!(ferrow::level_enabled!(Level::INFO)); // the default filter
    ///     assert!(!ferrow::level_enabled!(Level::DEBUG));
    ///     ferrow::info!("one JSON object on standard error");
    /// });
    /// ```
    pub fn stderr() -> Json {
        Json::with_writer(Box::new(io::stderr()), "standard error", true)
    }

    pub(crate) fn with_writer(writer: Box<dyn Write + Send>, what: &str, immediate: bool) -> Json {
        Json {
            filter: Filter::default(),
            next_id: AtomicU64::new(1),
            out: LineWriter::new(writer, what, immediate),
        }
    }

    /// The same output with another filter.
    ///
    /// ```
    /// use ferrow::json::Json;
    /// # use std::sync::Arc;
    ///
    /// let out = ferrow::testing::MemoryWriter::new();
    /// let json = Arc::new(Json::new(out.clone()).with_filter("warn,app=trace".parse().unwrap()));
    /// ferrow::collect::with(json.clone(), || {
    ///     ferrow::trace!(target: "app::db", "kept");
    ///     ferrow::info!(target: "other", "dropped");
    /// });
    /// json.finish();
    /// assert_eq!(out.text().lines().count(), 1);
    /// ```
    pub fn with_filter(mut self, filter: Filter) -> Json {
        self.filter = filter;
        self
    }

    /// Writes out what is buffered.
    ///
    /// ```
    /// use ferrow::json::Json;
    /// # use std::sync::Arc;
    ///
    /// let out = ferrow::testing::MemoryWriter::new();
    /// let json = Arc::new(Json::new(out.clone()));
    /// ferrow::collect::with(json.clone(), || ferrow::info!("first"));
    /// assert!(out.text().is_empty());
    /// json.flush();
    /// assert_eq!(out.text().lines().count(), 1);
    /// ```
    pub fn flush(&self) {
        self.out.flush();
    }

    /// Writes out what is buffered and stops the output: later lines are
    /// dropped. [`Guard`](crate::Guard) calls it.
    ///
    /// ```
    /// use ferrow::json::Json;
    /// # use std::sync::Arc;
    ///
    /// let out = ferrow::testing::MemoryWriter::new();
    /// let json = Arc::new(Json::new(out.clone()));
    /// ferrow::collect::with(json.clone(), || {
    ///     ferrow::info!("kept");
    ///     json.finish();
    ///     ferrow::info!("dropped");
    /// });
    /// assert!(out.text().contains(r#""message":"kept""#));
    /// assert_eq!(out.text().lines().count(), 1);
    /// ```
    pub fn finish(&self) {
        self.out.finish(b"");
    }

    /// Builds one line of what happened at `time` with `body` (which
    /// writes the members after `{"type":KIND`) and writes it.
    fn line(&self, kind: &str, time: Time, body: impl FnOnce(&mut String)) {
        let mut body = Some(body);
        let mut build = |line: &mut String| {
            line.clear();
            line.push_str("{\"type\":\"");
            line.push_str(kind);
            line.push('"');
            if let Some(body) = body.take() {
                body(line);
            }
            line.push_str(",\"time_us\":");
            clock::push_micros(line, clock::nanos(time));
            let _ = writeln!(line, ",\"thread\":{}}}", clock::current_thread_id());
            self.out.write(line.as_bytes());
        };
        let reused = LINE
            .try_with(|line| match line.try_borrow_mut() {
                Ok(mut line) => {
                    build(&mut line);
                    true
                }
                Err(_) => false,
            })
            .unwrap_or(false);
        if !reused {
            build(&mut String::new());
        }
    }

    fn id_line(&self, kind: &str, id: Id, time: Time) {
        self.line(kind, time, |line| {
            let _ = write!(line, ",\"id\":{}", id);
        });
    }
}

fn push_parent(line: &mut String, parent: Option<Id>) {
    match parent {
        Some(id) => {
            let _ = write!(line, ",\"parent\":{}", id);
        }
        None => line.push_str(",\"parent\":null"),
    }
}

fn push_level_target(line: &mut String, level: Level, target: &str) {
    line.push_str(",\"level\":\"");
    line.push_str(level.as_str());
    line.push_str("\",\"target\":");
    json_text::push_str(line, target);
}

/// The W3C ids, as lowercase hex, under `{prefix}trace_id` and
/// `{prefix}span_id`.
fn push_ids(line: &mut String, trace: TraceId, span: SpanId, prefix: &str) {
    let _ = write!(
        line,
        ",\"{0}trace_id\":\"{1}\",\"{0}span_id\":\"{2}\"",
        prefix, trace, span
    );
}

fn push_fields(line: &mut String, fields: &Fields<'_>) {
    line.push_str(",\"fields\":{");
    fields.visit(&mut Members::new(line, true));
    line.push('}');
}

impl Collector for Json {
    fn enabled(&self, metadata: &Metadata<'_>) -> bool {
        self.filter.enabled(metadata.level(), metadata.target())
    }

    fn max_level(&self) -> Option<Level> {
        self.filter.max_level()
    }

    fn new_span(&self, span: &NewSpan<'_>) -> Id {
        let id = Id::from_u64(self.next_id.fetch_add(1, Ordering::Relaxed));
        self.line("new", span.start(), |line| {
            let _ = write!(line, ",\"id\":{}", id);
            push_parent(line, span.parent());
            push_level_target(line, span.level(), span.target());
            line.push_str(",\"name\":");
            json_text::push_str(line, span.name());
            push_fields(line, span.fields());
            push_ids(line, span.trace_id(), span.span_id(), "");
            if let Some(parent) = span.parent_span_id() {
                let _ = write!(line, ",\"parent_span_id\":\"{}\"", parent);
            }
        });
        id
    }

    fn record(&self, span: Id, fields: &Fields<'_>) {
        self.line("record", Time::now(), |line| {
            let _ = write!(line, ",\"id\":{}", span);
            push_fields(line, fields);
        });
    }

    fn follows_from(&self, span: Id, cause: &Cause<'_>) {
        self.line("follows", Time::now(), |line| {
            let _ = write!(line, ",\"id\":{},\"cause\":", span);
            match cause.id() {
                Some(cause) => {
                    let _ = write!(line, "{}", cause);
                }
                None => line.push_str("null"),
            }
            if let Some(context) = cause.trace_context() {
                push_ids(line, context.trace_id(), context.span_id(), "cause_");
            }
        });
    }

    fn event(&self, event: &Event<'_>) {
        self.line("event", event.time(), |line| {
            push_parent(line, event.parent());
            push_level_target(line, event.level(), event.target());
            push_fields(line, event.fields());
            if let Some(context) = event.trace_context() {
                push_ids(line, context.trace_id(), context.span_id(), "");
            }
        });
    }

    fn enter(&self, span: Id) {
        self.id_line("enter", span, Time::now());
    }

    fn exit(&self, span: Id) {
        self.id_line("exit", span, Time::now());
    }

    fn closed(&self, span: Closed<'_>) {
        self.id_line("close", span.id(), span.end());
    }
}
