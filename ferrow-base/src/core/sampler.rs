//! Head sampling: a collector's say, when a trace's local root is made,
//! in whether the trace is sampled.
//!
//! The decision lives in the `sampled` flag of the root's
//! [`TraceContext`]: its children copy it, [`Span::trace_context`] hands
//! it on (a `traceparent` ending in `-00` for a dropped trace), and each
//! collector reads it from [`NewSpan::trace_context`]. Only a collector
//! that exports traces elsewhere has a reason to ask for one (ferrow's
//! [`otlp`](crate::otlp) output does); the others record every span and
//! show its flags.
//!
//! [`Span::trace_context`]: crate::Span::trace_context
//! [`NewSpan::trace_context`]: crate::collect::NewSpan::trace_context

use crate::{TraceContext, TraceId};

/// Decides whether a new trace is sampled, once, where its local root is
/// made: a span with no parent of this process (none at all, or a
/// [`TraceContext`] from another process). Given by a collector's
/// [`Collector::sampler`](crate::Collector::sampler); where several
/// collectors installed together have one, the first one's decides.
///
/// ```
/// use ferrow::collect::{Collector, Event, Metadata, NewSpan, Sampler};
/// use ferrow::{Id, TraceContext, TraceId};
///
/// /// Keeps the traces whose id ends in an even byte.
/// struct Even;
///
/// impl Sampler for Even {
///     fn sample(&self, trace_id: TraceId, _parent: Option<&TraceContext>) -> bool {
///         trace_id.to_bytes()[15] % 2 == 0
///     }
/// }
///
/// struct Exporter(Even);
///
/// impl Collector for Exporter {
///     fn sampler(&self) -> Option<&dyn Sampler> {
///         Some(&self.0)
///     }
///     fn enabled(&self, _: &Metadata<'_>) -> bool { true }
///     fn new_span(&self, _: &NewSpan<'_>) -> Id { Id::from_u64(1) }
///     fn event(&self, _: &Event<'_>) {}
/// }
///
/// ferrow::collect::with(Exporter(Even), || {
///     let span = ferrow::info_span!("request");
///     let context = span.trace_context().unwrap();
///     assert_eq!(context.is_sampled(), context.trace_id().to_bytes()[15] % 2 == 0);
///     // A child follows its root.
///     let child = span.in_scope(|| ferrow::info_span!("child"));
///     assert_eq!(child.trace_context().unwrap().flags(), context.flags());
/// });
/// ```
pub trait Sampler: Send + Sync {
    /// Whether the trace `trace_id` is sampled: the trace of a new local
    /// root, a new one or, when `parent` is the context of a caller in
    /// another process, the caller's.
    fn sample(&self, trace_id: TraceId, parent: Option<&TraceContext>) -> bool;
}
