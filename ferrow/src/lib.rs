//! An instrumentation framework: levelled spans with fields, events,
//! instrumented futures, and collectors that send them somewhere.
//!
//! A [`Span`] is a named period of work with fields; while it is entered,
//! new spans and events are its children. An event is a single happening
//! with fields. Both carry a [`Level`] and a target (by default the module
//! path). Nothing is recorded unless a [`Collector`] is installed, and then
//! only what it wants; a span or event nobody wants costs a load and a
//! branch, and its fields are not even evaluated.
//!
//! # Setup
//!
//! One line at the start of `main` installs the outputs chosen by the
//! environment, and the guard finishes them at the end:
//!
//! ```no_run
//! // First thing in `main`:
//! let _guard = ferrow::init();
//! ferrow::info!("started");
//! // ... and the output is finished when `_guard` drops at the end of `main`.
//! ```
//!
//! | variable | meaning | default |
//! |---|---|---|
//! | `FERROW_FORMAT` | `pretty` (a tree on standard error), `json` (one object per line), `chrome` (a trace file for Perfetto and `chrome://tracing`), `svg` (a timeline picture), `otlp` (spans and events sent to an OpenTelemetry collector, as the `OTEL_*` variables say); several at once: `pretty,otlp` | `pretty` |
//! | `FERROW_OUTPUT` | the file to write | standard error for `pretty` and `json`, `trace.json` or `trace.svg` in the working directory for `chrome` and `svg` |
//! | `FERROW_LEVEL` | [filter directives](filter): `warn,app::db=trace,hyper=off` | `info` |
//! | `FERROW_OUTPUT_<FORMAT>`, `FERROW_LEVEL_<FORMAT>` | the file and the filter of one output, when `FERROW_FORMAT` names several (`pretty,json`) | `FERROW_OUTPUT`, `FERROW_LEVEL` |
//!
//! [`Builder`] does the same in code. Each output sees only what its own
//! filter wants. [`testing::capture`] records into lines of text, for
//! tests.
//!
//! # Traces across processes
//!
//! Every recorded span has a W3C trace id and span id, the same for every
//! output: a root span starts a new trace, a child joins its parent's.
//! [`Span::trace_context`] gives the context to send to another service
//! (its `Display` is a `traceparent` header value), and a [`TraceContext`]
//! read from an incoming header is a parent like any other:
//!
//! ```
//! use ferrow::TraceContext;
//!
//! // The service that receives a request:
//! let header = "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01";
//! let caller: Option<TraceContext> = header.parse().ok(); // invalid: a new trace
//! ferrow::testing::capture(|| {
//!     let span = ferrow::info_span!(parent: &caller, "handle");
//!     let outgoing = span.trace_context().unwrap().to_string(); // for the next call
//!     assert!(outgoing.starts_with("00-4bf92f3577b34da6a3ce929d0e0e4736-"));
//! });
//! ```
//!
//! `#[instrument(parent = caller)]` does the same for a function. A span
//! made with a caller's context that nobody records (its level filtered
//! out) is disabled but carries that context on: its `trace_context()` is
//! the caller's, and entered it is [`Span::current`] and the parent of
//! the spans recorded inside it, so a service whose own spans are all
//! filtered out still hands on the `traceparent` it received. The
//! `sampled` flag is the [`otlp`] output's head sampler's
//! decision, where one is set (see its
//! [Sampling](crate::otlp#sampling)).
//!
//! # Recording
//!
//! ```
//! use ferrow::{testing, Level};
//!
//! let lines = testing::capture(|| {
//!     let span = ferrow::span!(target: "app::db", Level::INFO, "load", id = 42, db = ?"primary");
//!     let _entered = span.enter();
//!     ferrow::event!(Level::DEBUG, rows = 3, "loaded {} rows", 3);
//! });
//! assert_eq!(
//!     lines,
//!     [
//!         r#"new 1 INFO load target=app::db parent=root id=42 db="primary""#,
//!         "enter 1",
//!         "event DEBUG target=rust_out parent=1 rows=3 message=loaded 3 rows",
//!         "exit 1",
//!         "close 1",
//!     ]
//! );
//! ```
//!
//! The [`testing`] module describes these lines. `rust_out`, here and in
//! the other examples, is the module path of a documentation example: the
//! default target.
//!
//! # What is here
//!
//! - Making spans and events: [`span!`] and [`event!`], with the
//!   shorthands [`trace_span!`], [`debug_span!`], [`info_span!`],
//!   [`warn_span!`], [`error_span!`] and [`trace!`], [`debug!`],
//!   [`info!`], [`warn!`], [`error!`]. All of them share one field syntax
//!   (`name = value`, `%value` for `Display`, `?value` for `Debug`, dotted
//!   names, [`field::Empty`]), described in [`span!`].
//! - Working with spans: [`Span`] (enter, record, follow from, its trace
//!   context), [`Entered`], [`Id`], [`AsParent`] for parents and causes
//!   ([`IntoId`] for a span's id), and [`Instrument`] to attach a span to a
//!   future.
//! - Levels: [`Level`], and [`level_enabled!`] to ask whether one would be
//!   recorded.
//! - [`field`]: what can be recorded and how a collector reads it
//!   ([`field::Visit`]), and the [`field::debug`], [`field::display`] and
//!   [`field::Empty`] wrappers.
//! - [`collect`]: the [`Collector`] trait, and installing collectors for
//!   the process or for a thread, one or several at once
//!   ([`collect::Outputs`]).
//! - [`filter`]: which levels and targets are recorded.
//! - The outputs, each a collector: [`fmt`] (a tree for people),
//!   [`json`] (lines for programs), [`chrome`] (a trace-event file),
//!   [`svg`] (a timeline), [`otlp`] (OTLP over HTTP to an OpenTelemetry
//!   collector, Jaeger or Tempo), and [`testing`] (lines of text in tests,
//!   an in-memory writer, and a small [`testing::block_on`]).
//! - [`init`], [`Builder`] and [`Guard`]: the setup above, and
//!   [`InitError`], the one error of every way to install collectors.
//! - Trace identity: [`TraceContext`] (W3C `traceparent` and `tracestate`),
//!   [`TraceId`], [`SpanId`], and [`AsParent`] for what names a parent.
//! - With the cargo feature `log`: records of the [`log`](https://docs.rs/log)
//!   facade come in as events (when [`init`] installs ferrow's logger),
//!   spans and events that no collector wants go out as its records, and
//!   [`if_log_enabled!`] asks it.
//!
//! # Cargo features
//!
//! | feature | default | what it adds |
//! |---|---|---|
//! | `chrome` | off | [`chrome`], and `FERROW_FORMAT=chrome` |
//! | `svg` | off | [`svg`], and `FERROW_FORMAT=svg` |
//! | `otlp` | off | [`otlp`], and `FERROW_FORMAT=otlp` |
//! | `log` | off | the bridges to the `log` facade: its records in, what no collector wants out |
//!
//! The pretty and json outputs are always there; the others are compile
//! time, so a program asks for those it uses:
//! `ferrow = { version = "0.1", features = ["otlp", "chrome", "svg"] }`.
//! Asking [`init`] for a format left out of the build reports it once,
//! naming the feature that brings it.
//!
//! # With `#[instrument]`
//!
//! The `#[instrument]` attribute of the `ferrow-instrument` crate writes
//! code that names this crate: [`span!`], [`event!`], [`Level`],
//! [`Instrument`], [`field::debug`], [`field::Empty`], [`level_enabled!`],
//! [`if_log_enabled!`] and the [`Span`] methods `enter`, `is_disabled` and
//! `follows_from`; fields it declares empty are filled in with
//! [`Span::record`]. A crate that uses the attribute therefore depends on
//! `ferrow` too, under that name.
#![warn(missing_docs)]

// Everything is ferrow-base's; this crate only gives it the name `ferrow`
// that users (and `#[instrument]`'s code) depend on. Why two crates:
// CONTRIBUTING.md, "Why ferrow is two crates".
pub use ferrow_base::*;
