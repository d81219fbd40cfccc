//! Spans, their ids, entering them, and attaching them to futures.

use std::fmt as stdfmt;
use std::future::Future;
use std::marker::PhantomData;
use std::num::NonZeroU64;
use std::pin::Pin;
use std::ptr::NonNull;
use std::sync::atomic::{fence, AtomicUsize, Ordering};
use std::task::{Context, Poll};

use crate::collect::{Fields, Names};
use crate::core::callsite::Callsite;
use crate::core::dispatch::{self, Dispatch};
use crate::field::{name_matches, Value};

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

/// The shared state of an enabled span; dropping the last handle closes it.
pub(crate) struct SpanInner {
    pub(crate) id: Id,
    pub(crate) dispatch: Dispatch,
    /// Where the span was made: its declared field names.
    pub(crate) callsite: &'static Callsite,
}

impl Drop for SpanInner {
    fn drop(&mut self) {
        self.dispatch.get().close(self.id);
    }
}

/// A counted handle to a [`SpanInner`]: what `Arc` does, with only what a
/// span needs. No weak count, and no atomic write at all when the last
/// handle drops (nearly always the one the span was made with): an
/// instrumented call makes, enters, exits and drops a span, and each
/// atomic read-modify-write is a good part of its cost.
pub(crate) struct SpanRef {
    ptr: NonNull<Counted>,
    /// Owns a `Counted` for the drop checker.
    _owns: PhantomData<Counted>,
}

struct Counted {
    refs: AtomicUsize,
    inner: SpanInner,
}

// SAFETY: a `SpanRef` gives shared access to a `SpanInner`, which is `Send`
// and `Sync` (its collector handle is), and the count is atomic.
unsafe impl Send for SpanRef {}
// SAFETY: as above.
unsafe impl Sync for SpanRef {}

impl SpanRef {
    pub(crate) fn new(inner: SpanInner) -> SpanRef {
        let ptr = spare::take();
        // SAFETY: `ptr` is an allocation for a `Counted` that holds none.
        unsafe {
            ptr.as_ptr().write(Counted {
                refs: AtomicUsize::new(1),
                inner,
            })
        };
        SpanRef {
            ptr,
            _owns: PhantomData,
        }
    }

    fn counted(&self) -> &Counted {
        // SAFETY: the allocation lives while any handle does, and this is
        // one.
        unsafe { self.ptr.as_ref() }
    }

    /// Whether both handles name the same span.
    pub(crate) fn ptr_eq(a: &SpanRef, b: &SpanRef) -> bool {
        a.ptr == b.ptr
    }
}

impl std::ops::Deref for SpanRef {
    type Target = SpanInner;

    #[inline]
    fn deref(&self) -> &SpanInner {
        &self.counted().inner
    }
}

impl Clone for SpanRef {
    #[inline]
    fn clone(&self) -> SpanRef {
        // Relaxed, as `Arc` does: a new handle comes from an existing one,
        // which keeps the allocation alive meanwhile.
        let old = self.counted().refs.fetch_add(1, Ordering::Relaxed);
        if old > isize::MAX as usize {
            // Only leaked handles by the billion get here.
            std::process::abort();
        }
        SpanRef {
            ptr: self.ptr,
            _owns: PhantomData,
        }
    }
}

impl Drop for SpanRef {
    #[inline]
    fn drop(&mut self) {
        let refs = &self.counted().refs;
        // The last handle sees 1 and nobody can take another meanwhile:
        // every other handle would be counted. The acquire pairs with the
        // release decrements of handles dropped on other threads.
        if refs.load(Ordering::Acquire) != 1 {
            if refs.fetch_sub(1, Ordering::Release) != 1 {
                return;
            }
            fence(Ordering::Acquire);
        }
        // SAFETY: this was the last handle: nothing uses the `Counted`
        // after it is dropped, and its allocation goes back to `spare`.
        unsafe {
            std::ptr::drop_in_place(self.ptr.as_ptr());
            spare::give(self.ptr);
        }
    }
}

/// Allocations for spans, kept for reuse on each thread: a span is made
/// and dropped on every instrumented call, and the allocator's round trip
/// is a good part of that call's cost.
mod spare {
    use std::alloc::{alloc, dealloc, handle_alloc_error, Layout};
    use std::cell::RefCell;
    use std::ptr::NonNull;

    use super::Counted;

    /// How many allocations a thread keeps.
    const KEEP: usize = 32;

    struct Spare(Vec<NonNull<Counted>>);

    impl Drop for Spare {
        fn drop(&mut self) {
            for ptr in self.0.drain(..) {
                // SAFETY: every pointer here came from `alloc` with this
                // layout and holds no value.
                unsafe { dealloc(ptr.as_ptr().cast(), Layout::new::<Counted>()) };
            }
        }
    }

    thread_local! {
        static SPARE: RefCell<Spare> = const { RefCell::new(Spare(Vec::new())) };
    }

    /// An allocation for one `Counted`, holding no value.
    #[inline]
    pub(super) fn take() -> NonNull<Counted> {
        let kept = SPARE
            .try_with(|s| s.try_borrow_mut().ok().and_then(|mut s| s.0.pop()))
            .ok()
            .flatten();
        match kept {
            Some(ptr) => ptr,
            None => {
                let layout = Layout::new::<Counted>();
                // SAFETY: `Counted` is not zero-sized.
                let ptr = unsafe { alloc(layout) }.cast::<Counted>();
                NonNull::new(ptr).unwrap_or_else(|| handle_alloc_error(layout))
            }
        }
    }

    /// Takes back an allocation from `take` whose value was dropped.
    ///
    /// # Safety
    /// `ptr` came from [`take`] and holds no value any more.
    #[inline]
    pub(super) unsafe fn give(ptr: NonNull<Counted>) {
        let kept = SPARE
            .try_with(|s| match s.try_borrow_mut() {
                Ok(mut s) if s.0.len() < KEEP => {
                    if s.0.capacity() == 0 {
                        s.0.reserve_exact(KEEP);
                    }
                    s.0.push(ptr);
                    true
                }
                _ => false,
            })
            .unwrap_or(false);
        if !kept {
            // SAFETY: the caller's promise; `take` allocated it with this
            // layout.
            unsafe { dealloc(ptr.as_ptr().cast(), Layout::new::<Counted>()) };
        }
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
    inner: Option<SpanRef>,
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

    pub(crate) fn from_inner(inner: SpanInner) -> Span {
        Span {
            inner: Some(SpanRef::new(inner)),
        }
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
    /// ferrow::testing::capture(|| {
    ///     let span = ferrow::info_span!("a");
    ///     assert_eq!(span.id(), Some(ferrow::Id::from_u64(1))); // the capture counts from 1
    /// });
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
            inner.dispatch.get().enter(inner.id);
        }
        Entered {
            span: self,
            _not_send: PhantomData,
        }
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
                .callsite
                .names()
                .iter()
                .find(|f| name_matches(f, name));
            if let Some(declared) = declared {
                let values: [&dyn Value; 1] = [&value];
                let names = Names::Each(std::slice::from_ref(&declared));
                inner
                    .dispatch
                    .get()
                    .record(inner.id, &Fields::new(names, &values));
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
            inner.dispatch.get().follows_from(inner.id, cause);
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
            dispatch::pop_entered(inner);
            inner.dispatch.get().exit(inner.id);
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
