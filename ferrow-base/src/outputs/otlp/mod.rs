//! The OpenTelemetry exporter: spans and events sent to an OpenTelemetry
//! Collector, Jaeger, Tempo or any other receiver of OTLP over HTTP
//! (`/v1/traces` and `/v1/logs`, protobuf or JSON), batched on a
//! background thread.
//!
//! [`Otlp`] is the collector; [`Settings`] says where and how it sends,
//! from the standard `OTEL_*` variables (`OTEL_EXPORTER_OTLP_ENDPOINT`,
//! `OTEL_SERVICE_NAME`, `OTEL_BSP_*`...) or in code. `FERROW_FORMAT=otlp`
//! sets it up through [`init`](crate::init), filtered by
//! `FERROW_LEVEL_OTLP` (or else `FERROW_LEVEL`).
//!
//! # What is sent
//!
//! Each span of a sampled trace becomes one OTLP `Span` when it closes:
//!
//! | `Span` field | from |
//! |---|---|
//! | `trace_id`, `span_id`, `trace_state`, `flags` | the span's [`TraceContext`](crate::TraceContext) (the W3C trace flags in the low 8 bits) |
//! | `parent_span_id` | the parent's span id: a span of this process, or the caller's for a span made with `parent: context`; none for a root |
//! | `name`, `kind` | the span's name; always internal (1) |
//! | `start_time_unix_nano`, `end_time_unix_nano` | the wall clock when the span was made and when its last handle was dropped |
//! | `attributes` | its fields (those recorded later with [`Span::record`](crate::Span::record) too, a later value of a field replacing the earlier), and `level` (`"INFO"`...) and `target`, unless a field has that name |
//! | `events` | the events inside it: named by their message (`"event"` when there is none), their other fields, `level` and `target` as attributes |
//! | `status` | error, with the message (or else the `error` field, as `#[instrument(err)]` writes it) of the last event at `ERROR` inside it; unset otherwise |
//! | `links` | [`Span::follows_from`](crate::Span::follows_from): the cause's trace and span ids, trace state and flags (a cause given by its [`Id`](crate::Id) alone makes a link only while it is one of this collector's open spans: otherwise nothing tells where it is) |
//! | `dropped_attributes_count`, `dropped_events_count`, `dropped_links_count` | what the span limits left out: past `OTEL_SPAN_ATTRIBUTE_COUNT_LIMIT`, `OTEL_SPAN_EVENT_COUNT_LIMIT`, `OTEL_SPAN_LINK_COUNT_LIMIT` (128 each; an event's attributes past `OTEL_EVENT_ATTRIBUTE_COUNT_LIMIT`, a log record's past `OTEL_ATTRIBUTE_COUNT_LIMIT`); strings are cut to `OTEL_ATTRIBUTE_VALUE_LENGTH_LIMIT` characters when it is set |
//!
//! An event outside any span this collector keeps (none at all, or only
//! spans its filter leaves out), unless its trace was dropped (see
//! [Sampling](#sampling)), becomes a `LogRecord`: its time, a
//! severity from its level (`TRACE` 1, `DEBUG` 5, `INFO` 9, `WARN` 13,
//! `ERROR` 17, and the level's name as the text), its message as the body,
//! its other fields and `target` as attributes, and when it happened
//! inside a span (one of another collector, or one this one filtered out)
//! that span's trace and span ids.
//!
//! Field values keep their types: integers that fit `int64` are
//! `int_value`, larger ones (`u64` over `i64::MAX`, 128-bit ones) their
//! decimal text; floats `double_value`, booleans `bool_value`; strings,
//! `Display` and `Debug` text `string_value`.
//!
//! Every request describes one resource: `service.name`
//! (`OTEL_SERVICE_NAME`, by default `unknown_service:` and the program's
//! name), `telemetry.sdk.name` (`ferrow`), `telemetry.sdk.language`
//! (`rust`), `telemetry.sdk.version`, and `OTEL_RESOURCE_ATTRIBUTES`.
//!
//! # Sampling
//!
//! The head sampler (`OTEL_TRACES_SAMPLER`, [`Settings::sampler`]) decides
//! each trace once, where its local root is made, and the decision is the
//! `sampled` flag of the trace context: the trace's spans follow it and
//! [`Span::trace_context`](crate::Span::trace_context) hands it on (a
//! dropped trace as `traceparent` `...-00`). A span or event of a dropped
//! trace is not exported (nor made into a log record); the other outputs
//! record it as before. `traceidratio` keeps a trace when its id's
//! rightmost 56 bits, R, reach (1 − p) · 2^56, so that every service with
//! the same ratio p keeps the same traces; the `parentbased_*` samplers
//! follow a caller's flag. The default, `parentbased_always_on`, keeps
//! every new trace and drops a caller's unsampled one.
//!
//! Tail rules (`FERROW_SAMPLE_KEEP`, [`Settings::sample_keep`]: `errors`,
//! `slower:250ms`) keep traces the head sampler dropped: their spans are
//! recorded and held as they close, and the whole trace is exported when
//! a rule matches one of them; it is dropped when its local root closes
//! with none matched, or `FERROW_SAMPLE_WAIT` after its first span. At
//! most `FERROW_SAMPLE_MAX_SPANS` spans are held; past it the oldest
//! traces are dropped early, counted and reported. With
//! `FERROW_SAMPLE_DETAIL=debug` ([`Settings::sample_detail`]) as well, the
//! traces waiting for a decision are recorded down to `debug`, and one a
//! rule keeps is exported with all of it; the head sampler's are exported
//! at the filter's levels (a span below them is left out, and what was
//! under it hangs under its parent).
//!
//! ```
//! use std::sync::Arc;
//! use std::time::Duration;
//! use ferrow::otlp::{Otlp, Settings};
//!
//! let settings = Settings::new()
//!     .endpoint("http://127.0.0.1:9")
//!     .export_timeout(Duration::from_millis(100))
//!     .sampler("always_off") // no trace is kept by the head sampler...
//!     .sample_keep("errors"); // ...but those with an error are
//! let otlp = Arc::new(Otlp::new(settings));
//! ferrow::collect::with(otlp.clone(), || {
//!     let request = ferrow::info_span!("request");
//!     let context = request.trace_context().unwrap();
//!     assert!(context.to_string().ends_with("-00")); // what goes downstream
//!     request.in_scope(|| ferrow::error!("failed")); // keeps the trace
//! });
//! otlp.finish();
//! ```
//!
//! # What it costs, and what it never does
//!
//! A span's record is built on the thread that makes it, kept until the
//! span closes, then queued; the `ferrow-otlp` thread encodes and sends
//! the queue every `OTEL_BSP_SCHEDULE_DELAY` (or as soon as a full batch
//! waits). The application never waits for the network: a full queue
//! (`OTEL_BSP_MAX_QUEUE_SIZE`) drops what comes next and counts it.
//! Failures are retried while it makes sense (a busy or unreachable
//! collector, within `OTEL_BSP_EXPORT_TIMEOUT`), and reported on standard
//! error, once per kind, as `ferrow: otlp: ...` lines, with the counts
//! lost and dropped, and the spans still open, at the end. Nothing is
//! written to standard error under a lock that shutdown waits for, so
//! [`Otlp::finish`] returns by its deadline even when standard error
//! blocks. A `fork()`ed child notices the fork within a thread's first
//! few dozen spans (it looks as it takes free slots, 32 at a time), or
//! when it hands a batch over, flushes or finishes; it then makes ids of
//! its own and exports from a thread of its own, leaving its copy of the
//! parent's queue unsent.
//!
//! # https and gzip
//!
//! Two cargo features, off by default: `tls` (Rust 1.71 or newer) for
//! `https://` endpoints, with rustls and its `ring` provider, trusting the
//! system's certificate store or `OTEL_EXPORTER_OTLP_CERTIFICATE`, with a
//! client certificate for mutual TLS if given
//! ([`Settings::certificate`], [`Settings::client_certificate`],
//! [`Settings::client_key`]); and `gzip` (Rust 1.67 or newer) for
//! `OTEL_EXPORTER_OTLP_COMPRESSION=gzip` ([`Settings::compression`]). The
//! server's certificate is always checked, its host name (or IP address)
//! included. Certificate files are read when the settings are, and one
//! that cannot be used keeps that signal from being exported; a refused
//! certificate or a failed handshake loses that batch with one line naming
//! the endpoint and the cause, and is not retried before the next batch.
//! Compression and TLS run on the exporter's thread; the connection is
//! kept alive, so a handshake is made once per connection. Without the
//! features, an https endpoint is reported once and that signal is not
//! exported, and gzip is reported once and bodies go uncompressed.
//!
//! Not supported: the `grpc` protocol (reported once, and that signal is
//! not exported).
//!
//! ```
//! use std::sync::Arc;
//! use std::time::Duration;
//! use ferrow::otlp::{Otlp, Settings};
//!
//! let settings = Settings::new()
//!     .endpoint("http://127.0.0.1:9") // nothing listens here
//!     .service_name("checkout")
//!     .export_timeout(Duration::from_millis(100));
//! assert!(settings.problems().is_empty());
//! let otlp = Arc::new(Otlp::new(settings));
//! ferrow::collect::with(otlp.clone(), || {
//!     ferrow::info_span!("request", user = 42u64).in_scope(|| {
//!         ferrow::info!(rows = 3, "loaded"); // an event of the span
//!     });
//!     ferrow::warn!("outside"); // a log record
//! });
//! otlp.finish(); // sends what is left, within the export timeout
//! ```

// The folders follow a span's way out: recorded on the application's
// thread, queued, encoded and sent by the exporter's thread, as the
// settings say.
mod encode;
mod export;
mod queue;
mod record;
mod sample;
mod settings;
mod transport;
// The tests' reader of export requests, shared with the integration tests.
#[cfg(test)]
#[path = "../../../tests/support/otlp_decode.rs"]
mod test_decode;
// The exporter against a scriptable collector on 127.0.0.1.
#[cfg(test)]
#[path = "../../../tests/support/otlp_server.rs"]
mod test_server;
#[cfg(test)]
mod transport_tests;

pub use record::collector::Otlp;
pub use settings::{Compression, Protocol, Settings};

/// The readers of outside input, for fuzz targets (hidden; the crate root
/// re-exports it as `__otlp_fuzz`).
#[doc(hidden)]
pub mod fuzz;
