//! A small instrumentation framework: levelled spans with fields, events,
//! and instrumented futures.
//!
//! A [`Span`] is a named period of work with fields; while it is entered,
//! new spans and events are its children. An event is a single happening
//! with fields. Both carry a [`Level`] and a target (by default the module
//! path). Nothing is recorded unless a collector is active: install the
//! pretty printer with [`fmt::init`], or record into lines of text in tests
//! with [`testing::capture`].
//!
//! ```
//! use ferrow::{field, testing, Level};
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
//! # What is here
//!
//! - Creating spans and events: [`span!`] and [`event!`], with the
//!   shorthands [`trace_span!`], [`debug_span!`], [`info_span!`],
//!   [`warn_span!`], [`error_span!`] and [`trace!`], [`debug!`],
//!   [`info!`], [`warn!`], [`error!`]. All of them share one field syntax
//!   (`name = value`, `%value` for `Display`, `?value` for `Debug`, dotted
//!   names, [`field::Empty`]), described in [`span!`].
//! - Working with spans: [`Span`] (enter, record, follow from),
//!   [`Entered`], [`Id`] and [`IntoId`] for parents and causes, and
//!   [`Instrument`] to attach a span to a future.
//! - Levels: [`Level`], and [`level_enabled!`] to ask whether one would be
//!   recorded.
//! - [`field`]: what can be recorded by value, and the [`field::debug`],
//!   [`field::display`] and [`field::Empty`] wrappers.
//! - [`fmt`]: the standard-error printer used by the demo, filtered by
//!   the `FERROW_LEVEL` environment variable.
//! - [`testing`]: [`testing::capture`] and its variants record what
//!   happened as lines of text, and [`testing::block_on`] runs a future to
//!   completion, for tests.
//!
//! # With `#[instrument]`
//!
//! The `#[instrument]` attribute of the `ferrow-instrument` crate writes
//! code that names this crate: [`span!`], [`event!`], [`Level`],
//! [`Instrument`], [`field::debug`], [`field::Empty`], [`level_enabled!`],
//! [`if_log_enabled!`] and the [`Span`] methods `enter`, `is_disabled` and
//! `follows_from`; fields it declares empty are filled in with
//! [`Span::record`]. A crate that uses the attribute therefore depends on
//! `ferrow` too, under that name. [`if_log_enabled!`] exists for
//! that code alone: ferrow has no bridge to another logging library, so it
//! always takes its second branch.
#![warn(missing_docs)]

use std::fmt as stdfmt;
use std::future::Future;
use std::marker::PhantomData;
use std::num::NonZeroU64;
use std::pin::Pin;
use std::str::FromStr;
use std::sync::Arc;
use std::task::{Context, Poll};

mod dispatch;
pub mod field;
pub mod fmt;
mod macros;
pub mod testing;

use dispatch::{Dispatch, Names};
use field::Value;

/// How important a span or event is.
///
/// Levels are ordered from the most verbose to the least:
/// `TRACE < DEBUG < INFO < WARN < ERROR`. Enabling a level enables the
/// less verbose ones with it.
///
/// ```
/// use ferrow::Level;
/// assert!(Level::TRACE < Level::DEBUG && Level::WARN < Level::ERROR);
/// assert_eq!(Level::INFO.to_string(), "INFO");
/// assert_eq!("warn".parse::<Level>(), Ok(Level::WARN));
/// ```
#[derive(Clone, Copy, PartialEq, Eq, Hash, PartialOrd, Ord)]
pub struct Level(u8);

impl Level {
    /// Fine-grained detail.
    pub const TRACE: Level = Level(0);
    /// Information useful while debugging.
    pub const DEBUG: Level = Level(1);
    /// Ordinary progress.
    pub const INFO: Level = Level(2);
    /// Something unexpected that was handled.
    pub const WARN: Level = Level(3);
    /// A failure.
    pub const ERROR: Level = Level(4);

    /// The upper-case name of the level.
    ///
    /// ```
    /// assert_eq!(ferrow::Level::DEBUG.as_str(), "DEBUG");
    /// ```
    pub fn as_str(&self) -> &'static str {
        ["TRACE", "DEBUG", "INFO", "WARN", "ERROR"][self.0 as usize]
    }
}

impl stdfmt::Display for Level {
    fn fmt(&self, f: &mut stdfmt::Formatter<'_>) -> stdfmt::Result {
        f.pad(self.as_str())
    }
}

impl stdfmt::Debug for Level {
    fn fmt(&self, f: &mut stdfmt::Formatter<'_>) -> stdfmt::Result {
        f.pad(self.as_str())
    }
}

/// The error returned when a string names no level.
///
/// ```
/// assert!("loud".parse::<ferrow::Level>().is_err());
/// ```
#[derive(Clone, Debug, PartialEq, Eq)]
pub struct ParseLevelError(());

impl stdfmt::Display for ParseLevelError {
    fn fmt(&self, f: &mut stdfmt::Formatter<'_>) -> stdfmt::Result {
        f.write_str("expected one of trace, debug, info, warn, error")
    }
}

impl std::error::Error for ParseLevelError {}

impl FromStr for Level {
    type Err = ParseLevelError;

    /// Parses a level name, ignoring case and surrounding spaces.
    fn from_str(s: &str) -> Result<Level, ParseLevelError> {
        let s = s.trim();
        [
            Level::TRACE,
            Level::DEBUG,
            Level::INFO,
            Level::WARN,
            Level::ERROR,
        ]
        .iter()
        .copied()
        .find(|l| l.as_str().eq_ignore_ascii_case(s))
        .ok_or(ParseLevelError(()))
    }
}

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
/// (`parent:` in [`span!`]) and for [`Span::follows_from`].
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

/// The shared state of an enabled span; dropping the last handle closes it.
pub(crate) struct SpanInner {
    id: Id,
    dispatch: Dispatch,
    /// Declared field names, possibly raw (`r#type`), in declaration order.
    fields: Names<'static>,
}

impl Drop for SpanInner {
    fn drop(&mut self) {
        self.dispatch.close(self.id);
    }
}

/// A named period of work with fields.
///
/// Create spans with [`span!`] (or [`info_span!`] and friends). Spans whose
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
    inner: Option<Arc<SpanInner>>,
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

    /// The innermost span entered on this thread (for the active collector),
    /// or a disabled span.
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
        let inner = dispatch::current().and_then(|d| dispatch::current_span(&d));
        Span { inner }
    }

    /// Whether this span is disabled (its level was not enabled, or it was
    /// made with [`Span::none`]).
    ///
    /// ```
    /// let lines = ferrow::testing::capture_at(ferrow::Level::INFO, || {
    ///     assert!(ferrow::debug_span!("quiet").is_disabled());
    ///     assert!(!ferrow::info_span!("loud").is_disabled());
    /// });
    /// assert_eq!(lines, ["new 1 INFO loud target=rust_out parent=root", "close 1"]);
    /// ```
    pub fn is_disabled(&self) -> bool {
        self.inner.is_none()
    }

    /// The span's id, or `None` for a disabled span.
    ///
    /// ```
    /// assert_eq!(ferrow::Span::none().id(), None);
    /// ```
    pub fn id(&self) -> Option<Id> {
        self.inner.as_ref().map(|i| i.id)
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
        if let Some(inner) = &self.inner {
            dispatch::push_entered(inner.clone());
            inner.dispatch.enter(inner.id);
        }
        Entered {
            span: self,
            _not_send: PhantomData,
        }
    }

    /// Runs `f` with the span entered and returns its result.
    ///
    /// ```
    /// let span = ferrow::Span::none();
    /// assert_eq!(span.in_scope(|| 2 + 2), 4);
    /// ```
    pub fn in_scope<R>(&self, f: impl FnOnce() -> R) -> R {
        let _entered = self.enter();
        f()
    }

    /// Records `value` for the field `name`, which must have been declared
    /// when the span was created (typically as [`field::Empty`]). Recording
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
            if let Some(declared) = inner.fields.iter().find(|f| field::name_matches(f, name)) {
                inner.dispatch.record(inner.id, declared, &value);
            }
        }
        self
    }

    /// Notes that this span was caused by the span named by `cause` (a
    /// [`Span`], `&Span`, [`Id`] or `Option<Id>`; see [`IntoId`]). Does
    /// nothing if either is disabled.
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
    pub fn follows_from<C: IntoId>(&self, cause: C) -> &Self {
        if let (Some(inner), Some(cause)) = (&self.inner, cause.into_id()) {
            inner.dispatch.follows_from(inner.id, cause);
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
/// let span = ferrow::Span::none();
/// let entered: ferrow::Entered<'_> = span.enter();
/// drop(entered);
/// ```
pub struct Entered<'a> {
    span: &'a Span,
    _not_send: PhantomData<*mut ()>,
}

impl<'a> Drop for Entered<'a> {
    fn drop(&mut self) {
        if let Some(inner) = &self.span.inner {
            dispatch::pop_entered(inner);
            inner.dispatch.exit(inner.id);
        }
    }
}

impl<'a> stdfmt::Debug for Entered<'a> {
    fn fmt(&self, f: &mut stdfmt::Formatter<'_>) -> stdfmt::Result {
        f.debug_tuple("Entered").field(self.span).finish()
    }
}

/// Attaches a span to a future: the span is entered each time the future is
/// polled and exited after, and it closes when the future is dropped.
///
/// ```
/// use ferrow::{testing, Instrument};
///
/// let lines = testing::capture(|| {
///     let fut = async { ferrow::info!("polled") }.instrument(ferrow::info_span!("task"));
///     testing::block_on(fut);
/// });
/// assert_eq!(
///     lines,
///     [
///         "new 1 INFO task target=rust_out parent=root",
///         "enter 1",
///         "event INFO target=rust_out parent=1 message=polled",
///         "exit 1",
///         "close 1",
///     ]
/// );
/// ```
pub trait Instrument: Sized {
    /// Wraps the future so that `span` is entered while it is polled.
    ///
    /// ```
    /// use ferrow::Instrument;
    /// let fut = ferrow::Instrument::instrument(async { 1 }, ferrow::Span::none());
    /// assert_eq!(ferrow::testing::block_on(fut), 1);
    /// ```
    fn instrument(self, span: Span) -> Instrumented<Self> {
        Instrumented { inner: self, span }
    }

    /// Wraps the future with the span current when this is called.
    ///
    /// ```
    /// use ferrow::Instrument;
    /// let lines = ferrow::testing::capture(|| {
    ///     let span = ferrow::info_span!("outer");
    ///     let fut = span.in_scope(|| async { ferrow::info!("later") }.in_current_span());
    ///     drop(span);
    ///     ferrow::testing::block_on(fut);
    /// });
    /// assert_eq!(lines[4], "event INFO target=rust_out parent=1 message=later");
    /// ```
    fn in_current_span(self) -> Instrumented<Self> {
        self.instrument(Span::current())
    }
}

impl<F: Future> Instrument for F {}

/// A future with a span attached; see [`Instrument`].
///
/// It is `Send` when the wrapped future is.
///
/// ```
/// use ferrow::Instrument;
/// fn assert_send<T: Send>(_: &T) {}
/// let fut = async { 3 }.instrument(ferrow::Span::none());
/// assert_send(&fut);
/// assert!(fut.span().is_disabled());
/// assert_eq!(ferrow::testing::block_on(fut.into_inner()), 3);
/// ```
#[derive(Debug)]
pub struct Instrumented<F> {
    inner: F,
    span: Span,
}

impl<F> Instrumented<F> {
    /// The attached span.
    pub fn span(&self) -> &Span {
        &self.span
    }

    /// The wrapped future.
    pub fn inner(&self) -> &F {
        &self.inner
    }

    /// Takes the wrapped future back out, dropping the span.
    pub fn into_inner(self) -> F {
        self.inner
    }
}

impl<F: Future> Future for Instrumented<F> {
    type Output = F::Output;

    fn poll(self: Pin<&mut Self>, cx: &mut Context<'_>) -> Poll<F::Output> {
        // SAFETY: `inner` is pinned structurally and `span` is not: we never
        // move `inner` out of a pinned `Instrumented` (only `into_inner`
        // moves it, and that needs `self` by value, so it is not pinned),
        // `Instrumented` has no `Drop` impl, and it is `Unpin` only when `F`
        // is, as derived automatically from its fields.
        let this = unsafe { self.get_unchecked_mut() };
        let _entered = this.span.enter();
        // SAFETY: see above; `this.inner` stays where it is.
        unsafe { Pin::new_unchecked(&mut this.inner) }.poll(cx)
    }
}

/// Support for the macros; not part of the public interface.
#[doc(hidden)]
pub mod __private {
    use crate::dispatch::{self, Event, Names, NewSpan};
    use crate::field::Value;
    use crate::{Id, IntoId, Level, Span, SpanInner};
    use std::sync::Arc;

    /// Where a new span or event gets its parent from.
    pub enum Parent {
        /// The innermost span entered on this thread.
        Current,
        /// The given span, or none.
        Explicit(Option<Id>),
    }

    pub fn explicit<P: IntoId>(parent: P) -> Parent {
        Parent::Explicit(parent.into_id())
    }

    pub fn enabled(level: Level) -> bool {
        dispatch::enabled(level)
    }

    pub fn value<V: Value>(value: &V) -> &dyn Value {
        value
    }

    fn resolve(parent: Parent, d: &dispatch::Dispatch) -> Option<Id> {
        match parent {
            Parent::Current => dispatch::current_span(d).map(|s| s.id),
            Parent::Explicit(id) => id,
        }
    }

    pub fn new_span(
        level: Level,
        target: &str,
        name: &'static str,
        parent: Parent,
        names: &'static [&'static str],
        values: &[&dyn Value],
    ) -> Span {
        create_span(level, target, name, parent, Names::Each(names), values)
    }

    /// `new_span` with the current span as parent and the names in one
    /// string, `stringify!(a b c)`.
    pub fn new_span_here(
        level: Level,
        target: &str,
        name: &'static str,
        names: &'static str,
        values: &[&dyn Value],
    ) -> Span {
        create_span(
            level,
            target,
            name,
            Parent::Current,
            Names::Spaced(names),
            values,
        )
    }

    fn create_span(
        level: Level,
        target: &str,
        name: &'static str,
        parent: Parent,
        names: Names<'static>,
        values: &[&dyn Value],
    ) -> Span {
        let d = match dispatch::current() {
            Some(d) if d.enabled(level) => d,
            _ => return Span::none(),
        };
        let parent = resolve(parent, &d);
        let id = d.new_span(&NewSpan {
            level,
            target,
            name,
            parent,
            names,
            values,
        });
        Span {
            inner: Some(Arc::new(SpanInner {
                id,
                dispatch: d,
                fields: names,
            })),
        }
    }

    pub fn event(
        level: Level,
        target: &str,
        parent: Parent,
        names: &[&str],
        values: &[&dyn Value],
    ) {
        let d = match dispatch::current() {
            Some(d) if d.enabled(level) => d,
            _ => return,
        };
        let parent = resolve(parent, &d);
        d.event(&Event {
            level,
            target,
            parent,
            names: Names::Each(names),
            values,
        });
    }
}
