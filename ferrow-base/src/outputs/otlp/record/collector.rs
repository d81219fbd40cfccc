//! The collector: OTLP records made on the application's threads, handed
//! to the exporter as each span closes.

use std::borrow::Cow;
use std::fmt;
use std::sync::atomic::{AtomicBool, Ordering};
use std::time::{Duration, Instant};

use crate::collect::{Cause, Closed, Collector, Event, Fields, Metadata, NewSpan, Sampler};
use crate::field::Visit;
use crate::filter::Filter;
use crate::otlp::export::exporter::Exporter;
use crate::otlp::record::attributes::{
    self, add_level_and_target, add_unless_set, text_of, Attributes,
};
use crate::otlp::record::limits::{count, cut_value, limit_attributes};
use crate::otlp::record::model::{
    AnyValue, KeyValue, LogData, SpanEvent, SpanLink, Status, StatusCode, SEVERITY_DEBUG,
    SEVERITY_ERROR, SEVERITY_INFO, SEVERITY_TRACE, SEVERITY_WARN, SPAN_KIND_INTERNAL,
};
use crate::otlp::record::recycle;
use crate::otlp::record::slots::NOT_KEPT;
use crate::otlp::sample::sampler::HeadSampler;
use crate::otlp::settings::read::Limits;
use crate::otlp::settings::Settings;
use crate::{Id, Level, TraceContext};

/// The OpenTelemetry exporter, a [`Collector`]; see the
/// [module docs](crate::otlp) for what it sends.
///
/// It starts a background thread, `ferrow-otlp`, that sends what is
/// queued; [`finish`](Otlp::finish) sends what is left and stops it (the
/// [`Guard`](crate::Guard) of [`init`](crate::init) and
/// [`Builder`](crate::Builder) calls it). An `Otlp` dropped without
/// `finish` stops its thread without sending what is queued.
///
/// ```
/// use std::sync::Arc;
/// use std::time::{Duration, Instant};
/// use ferrow::otlp::{Otlp, Settings};
///
/// // Nothing listens on port 9 here: the span is lost, and said to be.
/// let settings = Settings::new()
///     .endpoint("http://127.0.0.1:9")
///     .export_timeout(Duration::from_millis(100));
/// let otlp = Arc::new(Otlp::new(settings));
/// ferrow::collect::with(otlp.clone(), || {
///     ferrow::info_span!("request", id = 7u64).in_scope(|| ferrow::info!("inside"));
/// });
/// let started = Instant::now();
/// otlp.finish(); // within the export timeout, whatever the collector does
/// assert!(started.elapsed() < Duration::from_secs(5));
/// ```
pub struct Otlp {
    filter: Filter,
    exporter: Exporter,
    /// Set by `finish`: later spans and events are not built.
    finished: AtomicBool,
    export_timeout: Duration,
    /// The head sampler the core consults at each local root; none for
    /// the default (`parentbased_always_on`), which is what the core does
    /// on its own, or when spans are not exported.
    head: Option<HeadSampler>,
    /// `FERROW_SAMPLE_DETAIL` (with tail rules): what the filter leaves
    /// out down to this level is recorded in traces pending a decision.
    detail: Option<Level>,
    /// OpenTelemetry's span limits, applied as records are made.
    limits: Limits,
}

impl Otlp {
    /// An exporter with these settings, at the default filter (`info`).
    /// The settings' [problems](Settings::problems) are reported on
    /// standard error, once; a signal whose endpoint or protocol cannot be
    /// served is not exported, and with neither exported the collector
    /// wants nothing at all.
    ///
    /// ```
    /// use std::sync::Arc;
    /// use ferrow::otlp::{Otlp, Settings};
    /// use ferrow::Level;
    ///
    /// // grpc cannot be served: reported, and nothing is exported.
    /// let otlp = Arc::new(Otlp::new(Settings::from_lookup(|name| {
    ///     (name == "OTEL_EXPORTER_OTLP_PROTOCOL").then(|| "grpc".to_owned())
    /// })));
    /// ferrow::collect::with(otlp.clone(), || assert!(!ferrow::level_enabled!(Level::ERROR)));
    /// otlp.finish();
    /// ```
    pub fn new(settings: Settings) -> Otlp {
        let config = settings.config();
        let export_timeout = config.export_timeout;
        let head = config.sampling.head;
        let detail = config.sampling.detail;
        let limits = config.limits;
        let exporter = Exporter::start(config);
        let head = (exporter.exports_spans() && !head.is_default()).then_some(head);
        Otlp {
            filter: Filter::default(),
            exporter,
            finished: AtomicBool::new(false),
            export_timeout,
            head,
            detail,
            limits,
        }
    }

    /// An exporter as the `OTEL_*` variables of this process say
    /// ([`Settings::from_env`]), at the default filter (`info`).
    ///
    /// ```
    /// use std::sync::Arc;
    /// use ferrow::Level;
    ///
    /// std::env::set_var("OTEL_SDK_DISABLED", "true");
    /// let otlp = Arc::new(ferrow::otlp::Otlp::from_env());
    /// ferrow::collect::with(otlp.clone(), || assert!(!ferrow::level_enabled!(Level::ERROR)));
    /// otlp.finish();
    /// # std::env::remove_var("OTEL_SDK_DISABLED");
    /// ```
    pub fn from_env() -> Otlp {
        Otlp::new(Settings::from_env())
    }

    /// The same exporter with another filter.
    ///
    /// ```
    /// use std::sync::Arc;
    /// use std::time::Duration;
    /// use ferrow::otlp::{Otlp, Settings};
    /// use ferrow::Level;
    ///
    /// let settings = Settings::new().endpoint("http://127.0.0.1:9").export_timeout(Duration::from_millis(50));
    /// let otlp = Arc::new(Otlp::new(settings).with_filter("warn,app=debug".parse().unwrap()));
    /// ferrow::collect::with(otlp.clone(), || {
    ///     assert!(ferrow::level_enabled!(Level::DEBUG)); // for app
    ///     let _kept = ferrow::debug_span!(target: "app::db", "query");
    ///     let _dropped = ferrow::info_span!(target: "other", "poll");
    ///     assert!(_dropped.is_disabled());
    /// });
    /// otlp.finish();
    /// ```
    pub fn with_filter(mut self, filter: Filter) -> Otlp {
        self.filter = filter;
        self
    }

    /// Sends the spans that have closed and the log records made so far,
    /// and waits until they are sent or lost, at most the export timeout
    /// (`OTEL_BSP_EXPORT_TIMEOUT`); true if that was done in time. Spans
    /// still open are sent after they close.
    ///
    /// ```
    /// use std::sync::Arc;
    /// use std::time::Duration;
    /// use ferrow::otlp::{Otlp, Settings};
    ///
    /// let settings = Settings::new().endpoint("http://127.0.0.1:9").export_timeout(Duration::from_millis(50));
    /// let otlp = Arc::new(Otlp::new(settings));
    /// // Nothing queued: done at once.
    /// assert!(otlp.flush());
    /// otlp.finish();
    /// ```
    pub fn flush(&self) -> bool {
        self.exporter.flush(self.export_timeout)
    }

    /// Sends what is queued and stops the exporter's thread, returning
    /// within the export timeout (`OTEL_BSP_EXPORT_TIMEOUT`) whether or
    /// not the collector answers; true if everything queued was dealt with
    /// (sent, or lost and reported) by then. Spans that close and events
    /// that happen after it are dropped: the spans still open then are
    /// counted and said with the totals at the end. Later calls return at
    /// once.
    ///
    /// ```
    /// use std::sync::Arc;
    /// use std::time::Duration;
    /// use ferrow::otlp::{Otlp, Settings};
    ///
    /// let settings = Settings::new().endpoint("http://127.0.0.1:9").export_timeout(Duration::from_millis(50));
    /// let otlp = Arc::new(Otlp::new(settings));
    /// assert!(otlp.finish()); // nothing was queued
    /// ferrow::collect::with(otlp.clone(), || ferrow::info!("dropped: finished"));
    /// assert!(otlp.finish());
    /// ```
    pub fn finish(&self) -> bool {
        self.finished.store(true, Ordering::SeqCst);
        let now = Instant::now();
        let deadline = now
            .checked_add(self.export_timeout)
            .unwrap_or_else(|| now + Duration::from_secs(24 * 3600));
        self.exporter.shutdown(deadline)
    }

    fn is_finished(&self) -> bool {
        self.finished.load(Ordering::Relaxed)
    }

    /// Whether the filter wants `level` for `target`, or the flight
    /// recorder does (for a target the filter records at all).
    fn wanted(&self, level: Level, target: &str) -> bool {
        match self.filter.level_for(target) {
            Some(most) => level <= most || self.detail.map_or(false, |detail| level <= detail),
            None => false,
        }
    }

    /// Whether only the flight recorder wants it: kept in traces pending
    /// a tail decision, and in those a rule kept, nowhere else.
    fn only_for_detail(&self, level: Level, target: &str) -> bool {
        self.detail.is_some() && !self.filter.enabled(level, target)
    }

    /// Adds the event to `parent` if that is one of this collector's open
    /// spans; gives the fields back if it is not.
    fn add_to_span(
        &self,
        parent: Id,
        time_unix_nano: u64,
        event: &Event<'_>,
        fields: EventFields,
    ) -> Result<(), EventFields> {
        let level = event.level();
        // An error's description: its message, or else its `error` field.
        let status = (level == Level::ERROR).then(|| Status {
            code: StatusCode::Error,
            message: fields
                .message
                .clone()
                .or_else(|| fields.error.clone())
                .unwrap_or_default(),
        });
        let mut fields = Some(fields);
        let limits = &self.limits;
        let mut left_out = None;
        self.exporter.slots().with(parent, |span| {
            if let Some(EventFields {
                message,
                mut attributes,
                ..
            }) = fields.take()
            {
                if span.events.len() < limits.span_events {
                    add_level_and_target(&mut attributes, level, event.target());
                    let dropped = limit_attributes(
                        &mut attributes,
                        limits.event_attributes,
                        limits.value_length,
                    );
                    span.events.push(SpanEvent {
                        time_unix_nano,
                        name: message.map_or(Cow::Borrowed("event"), Cow::Owned),
                        attributes,
                        dropped_attributes_count: dropped,
                    });
                } else {
                    span.dropped_events_count = span.dropped_events_count.saturating_add(1);
                    left_out = Some(attributes);
                }
                if let Some(status) = status {
                    span.status = status;
                }
            }
        });
        // Freed here, not under the span's lock.
        drop(left_out);
        match fields {
            Some(fields) => Err(fields),
            None => Ok(()),
        }
    }

    /// An event outside any span of this collector: a log record.
    fn push_log(&self, time_unix_nano: u64, event: &Event<'_>, fields: EventFields) {
        let EventFields {
            message,
            mut attributes,
            ..
        } = fields;
        add_unless_set(&mut attributes, "target", static_text(event.target()));
        let dropped_attributes_count = limit_attributes(
            &mut attributes,
            self.limits.log_attributes,
            self.limits.log_value_length,
        );
        let context = event.trace_context();
        self.exporter.push_log(LogData {
            time_unix_nano,
            observed_time_unix_nano: time_unix_nano,
            severity_number: severity(event.level()),
            severity_text: event.level().as_str(),
            body: message.map(|m| AnyValue::String(m.into())),
            attributes,
            dropped_attributes_count,
            trace_id: context.map(|c| c.trace_id().to_bytes()),
            span_id: context.map(|c| c.span_id().to_bytes()),
            flags: context.map_or(0, |c| u32::from(c.flags())),
        });
    }
}

impl Collector for Otlp {
    fn enabled(&self, metadata: &Metadata<'_>) -> bool {
        let exported = if metadata.is_span() {
            self.exporter.exports_spans()
        } else {
            self.exporter.exports_spans() || self.exporter.exports_logs()
        };
        exported && self.wanted(metadata.level(), metadata.target())
    }

    fn max_level(&self) -> Option<Level> {
        if self.exporter.exports_spans() || self.exporter.exports_logs() {
            let most = self.filter.max_level()?;
            Some(self.detail.map_or(most, |detail| most.max(detail)))
        } else {
            None
        }
    }

    fn sampler(&self) -> Option<&dyn Sampler> {
        self.head.as_ref().map(|head| head as &dyn Sampler)
    }

    fn new_span(&self, span: &NewSpan<'_>) -> Id {
        if self.is_finished() || !self.exporter.exports_spans() {
            return Id::from_u64(NOT_KEPT);
        }
        let sampled = span.trace_context().is_sampled();
        let root = span.parent().is_none();
        let sampling = self.exporter.sampling();
        if !sampled && sampling.pending().is_none() {
            // Dropped by the head sampler, and no rule could keep it.
            if root {
                sampling.count_head_dropped();
            }
            return Id::from_u64(NOT_KEPT);
        }
        if sampled && self.only_for_detail(span.level(), span.target()) {
            // Below the export's level, in a trace the head sampler kept:
            // its children hang under its parent.
            return Id::LEFT_OUT;
        }
        if sampled && root {
            sampling.count_head_kept();
        }
        let start = span.start();
        let slots = self.exporter.slots();
        let mut reserved = match slots.reserve() {
            Some(reserved) => reserved,
            None => return Id::from_u64(NOT_KEPT),
        };
        // Formatted before the slot's lock is taken: a value's formatting
        // may make spans of its own.
        let attributes = reserved.attributes();
        span.fields().visit(&mut Attributes(attributes));
        add_level_and_target(attributes, span.level(), span.target());
        let limits = &self.limits;
        let dropped_attributes =
            limit_attributes(attributes, limits.span_attributes, limits.value_length);
        let context = span.trace_context();
        let parent_span_id = span.parent_span_id().map(|id| id.to_bytes());
        let name = span.name();
        // The slot's record is empty: its lists and texts keep their
        // memory from an earlier span.
        let id = slots.open(reserved, Some(start), |record| {
            record.trace_id = context.trace_id().to_bytes();
            record.span_id = context.span_id().to_bytes();
            if let Some(state) = context.trace_state() {
                record.trace_state.push_str(state);
            }
            record.parent_span_id = parent_span_id;
            record.flags = u32::from(context.flags());
            record.name = Cow::Borrowed(name);
            record.kind = SPAN_KIND_INTERNAL;
            record.dropped_attributes_count = dropped_attributes;
        });
        if !sampled && id.into_u64() != NOT_KEPT {
            if let Some(pending) = sampling.pending() {
                // Held for a tail decision once it closes.
                let trace = context.trace_id().to_bytes();
                pending.opened(trace, context.span_id().to_bytes(), root, start.instant());
            }
        }
        id
    }

    fn record(&self, span: Id, fields: &Fields<'_>) {
        // Formatted before the span's lock is taken: a value's formatting
        // may make spans of its own.
        let mut recorded = Vec::new();
        fields.visit(&mut Attributes(&mut recorded));
        let limits = &self.limits;
        if let Some(length) = limits.value_length {
            for attribute in &mut recorded {
                cut_value(&mut attribute.value, length);
            }
        }
        self.exporter.slots().with(span, |span| {
            let mut dropped = 0;
            for attribute in recorded {
                let kept = span.attributes.len();
                match span.attributes.iter_mut().find(|a| a.key == attribute.key) {
                    Some(existing) => existing.value = attribute.value,
                    None if kept < limits.span_attributes => span.attributes.push(attribute),
                    None => dropped += 1,
                }
            }
            span.dropped_attributes_count =
                span.dropped_attributes_count.saturating_add(count(dropped));
        });
    }

    fn follows_from(&self, span: Id, cause: &Cause<'_>) {
        let mut link = match (cause.trace_context(), cause.id()) {
            (Some(context), _) => Some(SpanLink {
                trace_id: context.trace_id().to_bytes(),
                span_id: context.span_id().to_bytes(),
                trace_state: trace_state(context),
                flags: u32::from(context.flags()),
            }),
            // A cause named by an id alone: known only if it is one of
            // this collector's open spans.
            (None, Some(cause)) => self.exporter.slots().with(cause, |cause| SpanLink {
                trace_id: cause.trace_id,
                span_id: cause.span_id,
                trace_state: cause.trace_state.clone(),
                flags: cause.flags,
            }),
            (None, None) => None,
        };
        if link.is_some() {
            let max = self.limits.span_links;
            self.exporter.slots().with(span, |span| {
                if span.links.len() < max {
                    span.links.extend(link.take());
                } else {
                    span.dropped_links_count = span.dropped_links_count.saturating_add(1);
                }
            });
        }
    }

    fn event(&self, event: &Event<'_>) {
        if self.is_finished() {
            return;
        }
        let dropped = event.trace_context().map_or(false, |c| !c.is_sampled());
        if dropped && self.exporter.sampling().pending().is_none() {
            // Of a trace the head sampler dropped, with no rule to keep it.
            return;
        }
        if !dropped && self.only_for_detail(event.level(), event.target()) {
            // Below the export's level, and in no trace pending a decision.
            return;
        }
        let mut fields = EventFields::new(event.level() == Level::ERROR);
        event.fields().visit(&mut fields);
        let time_unix_nano = event.time().unix_nanos();
        let fields = match event.parent() {
            Some(parent) => match self.add_to_span(parent, time_unix_nano, event, fields) {
                Ok(()) => return,
                Err(fields) => fields,
            },
            None => fields,
        };
        if let Some(context) = event.trace_context() {
            if !context.is_sampled() {
                // Of a trace the head sampler dropped: not a log record,
                // though an error may still keep the rest of the trace.
                if event.level() == Level::ERROR {
                    self.exporter.error_in_trace(context.trace_id().to_bytes());
                }
                return;
            }
        }
        self.push_log(time_unix_nano, event, fields);
    }

    fn closed(&self, span: Closed<'_>) {
        self.exporter.close_span(span.id(), span.end());
    }
}

fn trace_state(context: &TraceContext) -> String {
    context.trace_state().map(str::to_owned).unwrap_or_default()
}

fn static_text(text: &'static str) -> AnyValue {
    AnyValue::String(Cow::Borrowed(text))
}

fn severity(level: Level) -> i32 {
    match level {
        Level::ERROR => SEVERITY_ERROR,
        Level::WARN => SEVERITY_WARN,
        Level::INFO => SEVERITY_INFO,
        Level::DEBUG => SEVERITY_DEBUG,
        _ => SEVERITY_TRACE,
    }
}

/// An event's fields: its message (the field `message`) apart, the others
/// as attributes, and for an error the text of its `error` field too.
struct EventFields {
    message: Option<String>,
    attributes: Vec<KeyValue>,
    wants_error: bool,
    error: Option<String>,
}

impl EventFields {
    fn new(wants_error: bool) -> EventFields {
        EventFields {
            message: None,
            attributes: recycle::list(),
            wants_error,
            error: None,
        }
    }

    /// Takes a typed value of a field that is read as text too: the
    /// message (then not an attribute) or an error. True if it was the
    /// message.
    fn took_as_text(&mut self, field: &str, value: &dyn fmt::Display) -> bool {
        if field == "message" {
            self.message = Some(text_of(value));
            return true;
        }
        if self.wants_error && field == "error" {
            self.error = Some(text_of(value));
        }
        false
    }
}

/// Typed values: as attributes of their type, unless the field is the
/// message.
macro_rules! typed_fields {
    ($($method:ident: $type:ty),* $(,)?) => {
        $(
            fn $method(&mut self, field: &str, value: $type) {
                if !self.took_as_text(field, &value) {
                    Attributes(&mut self.attributes).$method(field, value);
                }
            }
        )*
    };
}

impl Visit for EventFields {
    fn text(&mut self, field: &str, value: &dyn fmt::Display) {
        self.str(field, &text_of(value));
    }

    fn str(&mut self, field: &str, value: &str) {
        if field == "message" {
            self.message = Some(value.to_owned());
            return;
        }
        if self.wants_error && field == "error" {
            self.error = Some(value.to_owned());
        }
        attributes::set(
            &mut self.attributes,
            field,
            AnyValue::String(value.to_owned().into()),
        );
    }

    typed_fields!(i64: i64, u64: u64, i128: i128, u128: u128, f64: f64, bool: bool);
}
