//! Spans as users hold them: [`Span`], entering it ([`Entered`]), the ids
//! collectors give it, and what names a span as a parent or a cause.

use std::fmt as stdfmt;
use std::marker::PhantomData;
use std::num::NonZeroU64;

use super::collect::{Cause, Fields, Names};
use super::handle::SpanRef;
use super::{dispatch, stack};
use crate::field::{name_matches, Value};
use crate::TraceContext;

/// Identifies a span within its collector.
///
/// ```
/// let lines = ferrow::testing::capture(|| {
///     let span = ferrow::info_span!("a");
///     assert_eq!(span.id().map(|id| id.into_u64()), Some(1));
/// });
/// assert_eq!(lines.len(), 2);
/// ```
#[derive(Clone, Copy, PartialEq, Eq, Hash, PartialOrd, Ord)]
pub struct Id(NonZeroU64);

impl Id {
    /// What a collector's [`new_span`](crate::Collector::new_span)
    /// returns for a span it leaves out after all (the otlp output, for a
    /// span below its level in a trace that needs no more detail): it is
    /// told nothing more of the span, and for it the span's children and
    /// events hang under the span's parent, as under a span its
    /// [`enabled`](crate::Collector::enabled) refused. The number is
    /// `u64::MAX`, which no collector may give out as an id of its own.
    ///
    /// ```
    /// use ferrow::collect::{Collector, Event, Metadata, NewSpan};
    /// use ferrow::{Id, Level};
    /// use std::sync::atomic::{AtomicU64, Ordering};
    /// use std::sync::{Arc, Mutex};
    ///
    /// /// Records the spans that have fields, as the ids of their parents.
    /// #[derive(Default)]
    /// struct WithFields(Mutex<Vec<Option<u64>>>, AtomicU64);
    ///
    /// impl Collector for WithFields {
    ///     fn enabled(&self, _: &Metadata<'_>) -> bool { true }
    ///     fn new_span(&self, span: &NewSpan<'_>) -> Id {
    ///         if span.fields().is_empty() {
    ///             return Id::LEFT_OUT;
    ///         }
    ///         self.0.lock().unwrap().push(span.parent().map(Id::into_u64));
    ///         Id::from_u64(self.1.fetch_add(1, Ordering::Relaxed) + 1)
    ///     }
    ///     fn event(&self, _: &Event<'_>) {}
    /// }
    ///
    /// let collector = Arc::new(WithFields::default());
    /// ferrow::collect::with(collector.clone(), || {
    ///     let outer = ferrow::info_span!("outer", n = 1);
    ///     let bare = outer.in_scope(|| ferrow::info_span!("bare"));
    ///     assert!(bare.is_disabled());
    ///     bare.in_scope(|| drop(ferrow::info_span!("inner", n = 2)));
    /// });
    /// // `inner` hangs under `outer` (1): `bare` was left out.
    /// assert_eq!(*collector.0.lock().unwrap(), [None, Some(1)]);
    /// ```
    pub const LEFT_OUT: Id = match NonZeroU64::new(u64::MAX) {
        Some(n) => Id(n),
        None => panic!("u64::MAX is not zero"),
    };

    /// Makes an id from a number.
    ///
    /// # Panics
    /// If `n` is zero.
    ///
    /// ```
    /// assert_eq!(ferrow::Id::from_u64(3).into_u64(), 3);
    /// ```
    pub fn from_u64(n: u64) -> Id {
        Id(NonZeroU64::new(n).expect("span ids are never zero"))
    }

    /// The id as a number.
    ///
    /// ```
    /// assert_eq!(ferrow::Id::from_u64(9).into_u64(), 9);
    /// ```
    pub fn into_u64(self) -> u64 {
        self.0.get()
    }
}

impl stdfmt::Display for Id {
    fn fmt(&self, f: &mut stdfmt::Formatter<'_>) -> stdfmt::Result {
        stdfmt::Display::fmt(&self.0, f)
    }
}

impl stdfmt::Debug for Id {
    fn fmt(&self, f: &mut stdfmt::Formatter<'_>) -> stdfmt::Result {
        write!(f, "Id({})", self.0)
    }
}

/// Something that names a span, or no span: used for explicit parents
/// (`parent:` in [`span!`](crate::span!)) and for [`Span::follows_from`].
///
/// Implemented for [`Span`], `&Span`, `Option<&Span>`, `Option<Span>`,
/// [`Id`], `&Id`, `Option<Id>` and `&Option<Id>`. A disabled span names
/// no span.
///
/// ```
/// use ferrow::{IntoId, Span};
/// assert_eq!(Span::none().into_id(), None);
/// assert_eq!(Some(ferrow::Id::from_u64(2)).into_id().map(|i| i.into_u64()), Some(2));
/// ```
pub trait IntoId {
    /// The id of the span named, if any.
    ///
    /// ```
    /// use ferrow::{IntoId, Span};
    ///
    /// ferrow::testing::capture(|| {
    ///     let span = ferrow::info_span!("named");
    ///     assert_eq!((&span).into_id(), span.id());
    ///     assert_eq!(Some(&span).into_id(), span.id());
    ///     assert_eq!(Span::none().into_id(), None); // a disabled span names none
    /// });
    /// ```
    fn into_id(self) -> Option<Id>;
}

impl IntoId for Id {
    fn into_id(self) -> Option<Id> {
        Some(self)
    }
}

impl IntoId for &Id {
    fn into_id(self) -> Option<Id> {
        Some(*self)
    }
}

impl IntoId for Option<Id> {
    fn into_id(self) -> Option<Id> {
        self
    }
}

impl IntoId for &Option<Id> {
    fn into_id(self) -> Option<Id> {
        *self
    }
}

impl IntoId for Span {
    fn into_id(self) -> Option<Id> {
        self.id()
    }
}

impl IntoId for &Span {
    fn into_id(self) -> Option<Id> {
        self.id()
    }
}

impl IntoId for Option<&Span> {
    fn into_id(self) -> Option<Id> {
        self.and_then(Span::id)
    }
}

impl IntoId for Option<Span> {
    fn into_id(self) -> Option<Id> {
        self.as_ref().and_then(Span::id)
    }
}

/// What names a span's parent (`parent:` in [`span!`](crate::span!) and
/// `#[instrument(parent = ...)]`) or a cause ([`Span::follows_from`]): a
/// [`Span`] of this process, a [`TraceContext`] from another one, an
/// [`Id`], a reference to any of them, or an `Option` of one, where `None`
/// (like a disabled span) names no span: a root span, no cause.
///
/// The parent expression is only borrowed, so a `TraceContext` parameter
/// can be both the parent and a field of an instrumented function.
///
/// An [`Id`] names a span of the collector that gave it out; where several
/// collectors are installed together, of the first. Name the span itself
/// to reach them all.
///
/// ```
/// use ferrow::TraceContext;
///
/// let caller: Option<TraceContext> =
///     "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01".parse().ok();
/// let lines = ferrow::testing::capture(|| {
///     let local = ferrow::info_span!("local");
///     let a = ferrow::info_span!(parent: &local, "a");
///     let b = ferrow::info_span!(parent: local.id(), "b");
///     let c = ferrow::info_span!(parent: &caller, "c");
///     let d = ferrow::info_span!(parent: None, "d");
///     assert_eq!(c.trace_context().unwrap().trace_id(), caller.as_ref().unwrap().trace_id());
///     assert_ne!(d.trace_context().unwrap().trace_id(), caller.as_ref().unwrap().trace_id());
///     drop((a, b, c, d));
/// });
/// assert!(lines[1].contains(" a target=rust_out parent=1"));
/// assert!(lines[2].contains(" b target=rust_out parent=1"));
/// assert!(lines[3].contains(" c target=rust_out parent=root")); // remote: not in the capture
/// ```
pub trait AsParent {
    /// What the value names.
    #[doc(hidden)]
    fn as_relative(&self) -> Relative<'_>;
}

/// A span named as a parent or a cause; see [`AsParent`].
#[doc(hidden)]
#[derive(Clone, Copy)]
pub enum Relative<'a> {
    None,
    Span(&'a Span),
    Id(Id),
    Remote(&'a TraceContext),
}

impl AsParent for Span {
    fn as_relative(&self) -> Relative<'_> {
        Relative::Span(self)
    }
}

impl AsParent for Id {
    fn as_relative(&self) -> Relative<'_> {
        Relative::Id(*self)
    }
}

impl AsParent for TraceContext {
    fn as_relative(&self) -> Relative<'_> {
        Relative::Remote(self)
    }
}

impl<P: AsParent> AsParent for Option<P> {
    fn as_relative(&self) -> Relative<'_> {
        match self {
            Some(p) => p.as_relative(),
            None => Relative::None,
        }
    }
}

impl<P: AsParent + ?Sized> AsParent for &P {
    fn as_relative(&self) -> Relative<'_> {
        (**self).as_relative()
    }
}

/// A named period of work with fields.
///
/// Create spans with [`span!`](crate::span!) (or [`info_span!`](crate::info_span!) and friends). Spans whose
/// level is not enabled are *disabled*: they record nothing and cost no
/// allocation. Clones of a span refer to the same span, which closes when
/// the last clone is dropped.
///
/// ```
/// use ferrow::{testing, Level};
///
/// let lines = testing::capture(|| {
///     let outer = ferrow::span!(Level::INFO, "outer");
///     let _in_outer = outer.enter();
///     let inner = ferrow::span!(Level::DEBUG, "inner", n = 1);
///     let copy = inner.clone();
///     drop(inner);
///     copy.in_scope(|| ferrow::warn!("inside"));
/// });
/// assert_eq!(
///     lines,
///     [
///         "new 1 INFO outer target=rust_out parent=root",
///         "enter 1",
///         "new 2 DEBUG inner target=rust_out parent=1 n=1",
///         "enter 2",
///         "event WARN target=rust_out parent=2 message=inside",
///         "exit 2",
///         "close 2",
///         "exit 1",
///         "close 1",
///     ]
/// );
/// ```
#[derive(Clone, Default)]
pub struct Span {
    pub(crate) inner: Option<SpanRef>,
}

impl Span {
    /// A disabled span, which records nothing.
    ///
    /// ```
    /// let span = ferrow::Span::none();
    /// assert!(span.is_disabled() && span.id().is_none());
    /// ```
    pub const fn none() -> Span {
        Span { inner: None }
    }

    /// The innermost span entered on this thread (for the active
    /// collectors), or a disabled span.
    ///
    /// ```
    /// let lines = ferrow::testing::capture(|| {
    ///     assert!(ferrow::Span::current().is_disabled());
    ///     let span = ferrow::info_span!("work", done = ferrow::field::Empty);
    ///     let _entered = span.enter();
    ///     ferrow::Span::current().record("done", true);
    /// });
    /// assert_eq!(lines[2], "record 1 done=true");
    /// ```
    pub fn current() -> Span {
        let inner = dispatch::current().and_then(|set| stack::current_span(set.get()));
        Span { inner }
    }

    pub(crate) fn from_ref(inner: SpanRef) -> Span {
        Span { inner: Some(inner) }
    }

    /// Whether this span is disabled (no collector wanted its level and
    /// target, or it was made with [`Span::none`]).
    ///
    /// ```
    /// let lines = ferrow::testing::capture_at(ferrow::Level::INFO, || {
    ///     assert!(ferrow::debug_span!("quiet").is_disabled());
    ///     assert!(!ferrow::info_span!("loud").is_disabled());
    /// });
    /// assert_eq!(lines, ["new 1 INFO loud target=rust_out parent=root", "close 1"]);
    /// ```
    pub fn is_disabled(&self) -> bool {
        self.inner.as_ref().map_or(true, |i| !i.is_recorded())
    }

    /// The span's id, as its collector gave it (the first of several that
    /// recorded it), or `None` for a disabled span.
    ///
    /// ```
    /// ferrow::testing::capture(|| {
    ///     let span = ferrow::info_span!("a");
    ///     assert_eq!(span.id(), Some(ferrow::Id::from_u64(1))); // the capture counts from 1
    /// });
    /// assert_eq!(ferrow::Span::none().id(), None);
    /// ```
    pub fn id(&self) -> Option<Id> {
        self.inner.as_ref().and_then(|i| i.first_id())
    }

    /// The span's W3C trace context (trace id, span id, flags and
    /// `tracestate`), to send to another process (its `Display` is a
    /// `traceparent` header value); `None` for a disabled span.
    ///
    /// The `sampled` flag is the decision of the installed head sampler
    /// (the [`otlp`](crate::otlp) output's), made once where the trace's
    /// local root was made: a dropped trace hands on `-00`, so that the
    /// next service drops it too.
    ///
    /// A span that nothing records but that was made with a caller's
    /// context as its parent (`parent: context`, while some collector is
    /// installed) is disabled, yet still returns that context: the
    /// caller's trace and span ids and `tracestate`, and the sampling
    /// decision in its flags. Entered, it is what
    /// [`Span::current`] returns and what spans made inside it take as
    /// their parent, so a service whose own spans are all filtered out
    /// still hands on the `traceparent` it received.
    ///
    /// ```
    /// use ferrow::{Level, TraceContext};
    ///
    /// let received: TraceContext =
    ///     "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01".parse().unwrap();
    /// ferrow::testing::capture_at(Level::WARN, || {
    ///     let span = ferrow::info_span!(parent: &received, "handle"); // filtered out
    ///     assert!(span.is_disabled());
    ///     let _entered = span.enter();
    ///     let forwarded = ferrow::Span::current().trace_context().unwrap();
    ///     assert_eq!(forwarded.to_string(), received.to_string());
    /// });
    /// ```
    ///
    /// ```
    /// let lines = ferrow::testing::capture(|| {
    ///     let span = ferrow::info_span!("request");
    ///     let context = span.trace_context().unwrap();
    ///     let header = context.to_string(); // 00-<trace id>-<span id>-01
    ///     assert_eq!(header.len(), 55);
    ///     assert_eq!(header.parse::<ferrow::TraceContext>().unwrap(), context);
    ///     // A child belongs to the same trace.
    ///     let child = span.in_scope(|| ferrow::info_span!("child"));
    ///     assert_eq!(child.trace_context().unwrap().trace_id(), context.trace_id());
    /// });
    /// assert_eq!(ferrow::Span::none().trace_context(), None);
    /// ```
    pub fn trace_context(&self) -> Option<TraceContext> {
        self.inner.as_ref().map(|i| i.context().clone())
    }

    /// Enters the span on this thread until the returned guard is dropped.
    ///
    /// ```
    /// let lines = ferrow::testing::capture(|| {
    ///     let span = ferrow::info_span!("step");
    ///     let guard = span.enter();
    ///     ferrow::info!(x = 1);
    ///     drop(guard);
    ///     ferrow::info!(x = 2);
    /// });
    /// assert_eq!(lines[2], "event INFO target=rust_out parent=1 x=1");
    /// assert_eq!(lines[4], "event INFO target=rust_out parent=root x=2");
    /// ```
    pub fn enter(&self) -> Entered<'_> {
        // The guard exists before any collector is told, so that one that
        // panics in `enter` leaves the span exited again, as if the call had
        // returned and the guard had been dropped.
        let entered = Entered {
            span: self,
            _not_send: PhantomData,
        };
        if let Some(inner) = &self.inner {
            stack::push(inner);
            inner.each_kept(|collector, id| collector.enter(id));
        }
        entered
    }

    /// Runs `f` with the span entered and returns its result.
    ///
    /// ```
    /// let (rows, lines) = ferrow::testing::capture_value(|| {
    ///     let span = ferrow::info_span!("load");
    ///     span.in_scope(|| {
    ///         ferrow::info!("loading");
    ///         3
    ///     })
    /// });
    /// assert_eq!(rows, 3);
    /// assert_eq!(lines[2], "event INFO target=rust_out parent=1 message=loading");
    /// assert_eq!(lines[3], "exit 1");
    /// ```
    pub fn in_scope<R>(&self, f: impl FnOnce() -> R) -> R {
        let _entered = self.enter();
        f()
    }

    /// Records `value` for the field `name`, which must have been declared
    /// when the span was created (typically as [`field::Empty`](crate::field::Empty)). Recording
    /// an undeclared field, or recording on a disabled span, does nothing.
    ///
    /// ```
    /// use ferrow::field::Empty;
    /// let lines = ferrow::testing::capture(|| {
    ///     let span = ferrow::info_span!("req", status = Empty);
    ///     span.record("status", 200).record("undeclared", 1);
    /// });
    /// assert_eq!(lines, ["new 1 INFO req target=rust_out parent=root", "record 1 status=200", "close 1"]);
    /// ```
    pub fn record<V: Value>(&self, name: &str, value: V) -> &Self {
        if let Some(inner) = &self.inner {
            if !value.has_value() {
                return self;
            }
            let declared = inner
                .callsite()
                .names()
                .iter()
                .find(|f| name_matches(f, name));
            if let Some(declared) = declared {
                let values: [&dyn Value; 1] = [&value];
                let names = Names::Each(std::slice::from_ref(&declared));
                let fields = Fields::new(names, &values);
                inner.each_kept(|collector, id| collector.record(id, &fields));
            }
        }
        self
    }

    /// Notes that this span was caused by `cause`: a span of this process,
    /// a [`TraceContext`] of another one, or an [`Id`] (see [`AsParent`]).
    /// Does nothing if this span is disabled or `cause` names no span.
    ///
    /// ```
    /// let lines = ferrow::testing::capture(|| {
    ///     let request = ferrow::info_span!("request");
    ///     let retry = ferrow::info_span!("retry");
    ///     retry.follows_from(&request).follows_from(ferrow::Span::none());
    /// });
    /// assert_eq!(lines[2], "follows 2 1");
    /// assert_eq!(lines.len(), 5);
    /// ```
    pub fn follows_from<C: AsParent>(&self, cause: C) -> &Self {
        let inner = match &self.inner {
            Some(inner) => inner,
            None => return self,
        };
        match cause.as_relative() {
            Relative::None => {}
            Relative::Id(id) => inner.each_kept_at(|k, collector, span| {
                if k == 0 {
                    let cause = Cause {
                        id: Some(id),
                        context: None,
                    };
                    collector.follows_from(span, &cause);
                }
            }),
            Relative::Remote(context) => inner.each_kept(|collector, span| {
                let cause = Cause {
                    id: None,
                    context: Some(context),
                };
                collector.follows_from(span, &cause);
            }),
            Relative::Span(cause_span) => {
                let cause_ref = match &cause_span.inner {
                    Some(cause_ref) => cause_ref,
                    None => return self,
                };
                let set = inner.set();
                let context = cause_ref.context();
                inner.each_kept_at(|k, collector, span| {
                    let id = cause_ref.own_id_in(set, k);
                    let cause = Cause {
                        id,
                        context: Some(context),
                    };
                    collector.follows_from(span, &cause);
                });
            }
        }
        self
    }
}

impl stdfmt::Debug for Span {
    fn fmt(&self, f: &mut stdfmt::Formatter<'_>) -> stdfmt::Result {
        match self.id() {
            Some(id) => write!(f, "Span({})", id),
            None => f.write_str("Span(disabled)"),
        }
    }
}

/// Keeps a span entered on this thread; exits it when dropped.
///
/// Returned by [`Span::enter`]. It cannot be sent to another thread.
///
/// ```
/// use ferrow::Span;
///
/// ferrow::testing::capture(|| {
///     let span = ferrow::info_span!("step");
///     let entered: ferrow::Entered<'_> = span.enter();
///     assert_eq!(Span::current().id(), span.id());
///     drop(entered);
///     assert!(Span::current().is_disabled());
/// });
/// ```
pub struct Entered<'a> {
    span: &'a Span,
    _not_send: PhantomData<*mut ()>,
}

impl<'a> Drop for Entered<'a> {
    fn drop(&mut self) {
        if let Some(inner) = &self.span.inner {
            // Off the stack first: a collector that panics in `exit` leaves
            // the span exited all the same.
            stack::pop(inner);
            inner.each_kept(|collector, id| collector.exit(id));
        }
    }
}

impl<'a> stdfmt::Debug for Entered<'a> {
    fn fmt(&self, f: &mut stdfmt::Formatter<'_>) -> stdfmt::Result {
        f.debug_tuple("Entered").field(self.span).finish()
    }
}
