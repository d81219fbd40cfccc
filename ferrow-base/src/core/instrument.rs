//! Attaching a span to a future.

use std::fmt;
use std::future::Future;
use std::mem::ManuallyDrop;
use std::pin::Pin;
use std::task::{Context, Poll};

use super::span::Span;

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
    /// use ferrow::{testing, Instrument};
    ///
    /// let (n, lines) = testing::capture_value(|| {
    ///     let fut = async { ferrow::Span::current().id() }.instrument(ferrow::info_span!("task"));
    ///     testing::block_on(fut)
    /// });
    /// assert_eq!(n, Some(ferrow::Id::from_u64(1))); // entered while polled
    /// assert_eq!(lines, ["new 1 INFO task target=rust_out parent=root", "enter 1", "exit 1", "close 1"]);
    /// ```
    fn instrument(self, span: Span) -> Instrumented<Self> {
        Instrumented {
            inner: ManuallyDrop::new(self),
            span,
            completed: false,
        }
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
///
/// Dropping it before the future completes drops the future inside its
/// span (entered for the drop), so that what the future's destructors
/// record belongs to it.
///
/// ```
/// use ferrow::{testing, Instrument};
///
/// struct Cleanup;
/// impl Drop for Cleanup {
///     fn drop(&mut self) {
///         ferrow::info!("cleaned up");
///     }
/// }
///
/// let lines = testing::capture(|| {
///     let cleanup = Cleanup;
///     let fut = async move {
///         let _cleanup = cleanup;
///         std::future::pending::<()>().await
///     };
///     drop(fut.instrument(ferrow::info_span!("task"))); // never polled to the end
/// });
/// assert_eq!(lines[2], "event INFO target=rust_out parent=1 message=cleaned up");
/// ```
pub struct Instrumented<F> {
    /// Dropped by hand in `drop`: inside the span unless it completed.
    inner: ManuallyDrop<F>,
    span: Span,
    /// Whether the future returned `Ready`: then what its destructor
    /// records comes after its work, outside the span, as it always did.
    completed: bool,
}

impl<F> Instrumented<F> {
    /// The attached span.
    ///
    /// ```
    /// use ferrow::Instrument;
    ///
    /// ferrow::testing::capture(|| {
    ///     let span = ferrow::info_span!("task");
    ///     let fut = async {}.instrument(span.clone());
    ///     assert_eq!(fut.span().id(), span.id());
    /// });
    /// ```
    pub fn span(&self) -> &Span {
        &self.span
    }

    /// The wrapped future.
    ///
    /// ```
    /// use ferrow::Instrument;
    ///
    /// let fut = std::future::ready(5).instrument(ferrow::Span::none());
    /// assert_eq!(format!("{:?}", fut.inner()), "Ready(Some(5))");
    /// ```
    pub fn inner(&self) -> &F {
        &self.inner
    }

    /// Takes the wrapped future back out, dropping the span.
    ///
    /// ```
    /// use ferrow::{testing, Instrument};
    ///
    /// let (n, lines) = testing::capture_value(|| {
    ///     let fut = async { 7 }.instrument(ferrow::info_span!("unwrapped")).into_inner();
    ///     testing::block_on(fut)
    /// });
    /// assert_eq!(n, 7);
    /// assert_eq!(lines, ["new 1 INFO unwrapped target=rust_out parent=root", "close 1"]); // never entered
    /// ```
    pub fn into_inner(self) -> F {
        let mut this = ManuallyDrop::new(self);
        // SAFETY: `this` is never dropped, so `inner` and `span` are each
        // moved out exactly once; `into_inner` takes `self` by value, so it
        // is not pinned.
        unsafe {
            drop(std::ptr::read(&this.span));
            ManuallyDrop::take(&mut this.inner)
        }
    }
}

impl<F> Drop for Instrumented<F> {
    fn drop(&mut self) {
        let _entered = if self.completed {
            None
        } else {
            Some(self.span.enter())
        };
        // SAFETY: `inner` is dropped here once and never used again; it is
        // dropped in place, as a pinned value must be.
        unsafe { ManuallyDrop::drop(&mut self.inner) }
    }
}

impl<F: fmt::Debug> fmt::Debug for Instrumented<F> {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_struct("Instrumented")
            .field("inner", &*self.inner)
            .field("span", &self.span)
            .finish()
    }
}

impl<F: Future> Future for Instrumented<F> {
    type Output = F::Output;

    fn poll(self: Pin<&mut Self>, cx: &mut Context<'_>) -> Poll<F::Output> {
        // SAFETY: `inner` is pinned structurally and `span` is not: we never
        // move `inner` out of a pinned `Instrumented` (only `into_inner`
        // moves it, and that needs `self` by value, so it is not pinned),
        // `Drop` drops it in place, and `Instrumented` is `Unpin` only when
        // `F` is, as derived automatically from its fields.
        let this = unsafe { self.get_unchecked_mut() };
        let _entered = this.span.enter();
        // SAFETY: see above; `this.inner` stays where it is.
        let poll = unsafe { Pin::new_unchecked(&mut *this.inner) }.poll(cx);
        if poll.is_ready() {
            this.completed = true;
        }
        poll
    }
}
