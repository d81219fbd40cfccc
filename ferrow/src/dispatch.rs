//! Routing of spans and events to the active collector.
//!
//! A collector installed for the current thread (a test capture) takes
//! precedence over the process-wide one installed by [`crate::fmt::init`].
//! With neither, nothing is enabled and every check is a couple of atomic
//! loads.

use std::cell::RefCell;
use std::ptr;
use std::sync::atomic::{AtomicPtr, AtomicUsize, Ordering};
use std::sync::Arc;

use crate::field::Value;
use crate::{Id, Level, SpanInner};

/// Receives everything that happens to spans and events.
pub(crate) trait Collector: Send + Sync + 'static {
    /// Whether spans and events at `level` are recorded.
    fn enabled(&self, level: Level) -> bool;
    /// A span was created; returns its id.
    fn new_span(&self, span: &NewSpan<'_>) -> Id;
    /// A value was recorded for a declared field of span `id`.
    fn record(&self, id: Id, name: &str, value: &dyn Value);
    /// Span `id` follows from span `cause`.
    fn follows_from(&self, id: Id, cause: Id);
    /// An event happened.
    fn event(&self, event: &Event<'_>);
    /// Span `id` was entered on the current thread.
    fn enter(&self, id: Id);
    /// Span `id` was exited on the current thread.
    fn exit(&self, id: Id);
    /// The last handle to span `id` was dropped.
    fn close(&self, id: Id);
}

/// A shared handle to a collector.
pub(crate) type Dispatch = Arc<dyn Collector>;

/// The field names of a span or event, in declaration order, possibly raw
/// (`r#type`).
#[derive(Clone, Copy)]
pub(crate) enum Names<'a> {
    /// One string per field.
    Each(&'a [&'a str]),
    /// Every name in one string, separated by spaces, as `stringify!(a b)`
    /// writes it: one macro expansion for the whole list.
    Spaced(&'a str),
}

impl<'a> Names<'a> {
    pub(crate) fn iter(self) -> impl Iterator<Item = &'a str> + Clone {
        let (each, spaced) = match self {
            Names::Each(names) => (names, ""),
            Names::Spaced(names) => (&[][..], names),
        };
        each.iter().copied().chain(spaced.split_whitespace())
    }
}

/// Everything a collector learns about a new span.
pub(crate) struct NewSpan<'a> {
    pub level: Level,
    pub target: &'a str,
    pub name: &'static str,
    pub parent: Option<Id>,
    pub names: Names<'a>,
    pub values: &'a [&'a dyn Value],
}

/// Everything a collector learns about an event.
pub(crate) struct Event<'a> {
    pub level: Level,
    pub target: &'a str,
    pub parent: Option<Id>,
    pub names: Names<'a>,
    pub values: &'a [&'a dyn Value],
}

/// The process-wide collector; set once, then leaked for the rest of the run.
static GLOBAL: AtomicPtr<Dispatch> = AtomicPtr::new(ptr::null_mut());

/// Number of thread-scoped collectors alive on any thread. While it is zero
/// there is no need to look at the thread-local slot.
static SCOPED: AtomicUsize = AtomicUsize::new(0);

thread_local! {
    static LOCAL: RefCell<Option<Dispatch>> = const { RefCell::new(None) };
    /// Spans entered on this thread, innermost last.
    static STACK: RefCell<Vec<Arc<SpanInner>>> = const { RefCell::new(Vec::new()) };
}

/// Installs the process-wide collector. Fails if one is installed already.
pub(crate) fn set_global(dispatch: Dispatch) -> Result<(), Dispatch> {
    let boxed = Box::into_raw(Box::new(dispatch));
    match GLOBAL.compare_exchange(ptr::null_mut(), boxed, Ordering::AcqRel, Ordering::Acquire) {
        Ok(_) => Ok(()),
        Err(_) => {
            // SAFETY: `boxed` came from `Box::into_raw` above and was not
            // published, so we still own it.
            let dispatch = unsafe { Box::from_raw(boxed) };
            Err(*dispatch)
        }
    }
}

fn global() -> Option<&'static Dispatch> {
    let p = GLOBAL.load(Ordering::Acquire);
    // SAFETY: a non-null pointer was published by `set_global` and is never
    // freed, so it is valid for the rest of the program.
    unsafe { p.as_ref() }
}

/// The collector for the current thread, if any.
pub(crate) fn current() -> Option<Dispatch> {
    if SCOPED.load(Ordering::Relaxed) != 0 {
        let local = LOCAL.try_with(|l| l.borrow().clone()).ok().flatten();
        if local.is_some() {
            return local;
        }
    }
    global().cloned()
}

/// Whether anything at `level` would be recorded on this thread right now.
pub(crate) fn enabled(level: Level) -> bool {
    if SCOPED.load(Ordering::Relaxed) != 0 {
        let local = LOCAL
            .try_with(|l| l.borrow().as_ref().map(|d| d.enabled(level)))
            .ok()
            .flatten();
        if let Some(enabled) = local {
            return enabled;
        }
    }
    match global() {
        Some(d) => d.enabled(level),
        None => false,
    }
}

/// Restores the previous thread collector when dropped.
pub(crate) struct ScopeGuard {
    previous: Option<Dispatch>,
}

/// Makes `dispatch` the collector of the current thread until the guard drops.
pub(crate) fn scoped(dispatch: Dispatch) -> ScopeGuard {
    SCOPED.fetch_add(1, Ordering::Relaxed);
    let previous = LOCAL.with(|l| l.borrow_mut().replace(dispatch));
    ScopeGuard { previous }
}

impl Drop for ScopeGuard {
    fn drop(&mut self) {
        let previous = self.previous.take();
        let _ = LOCAL.try_with(|l| *l.borrow_mut() = previous);
        SCOPED.fetch_sub(1, Ordering::Relaxed);
    }
}

/// Thin address of a collector, for identity comparisons.
pub(crate) fn addr(dispatch: &Dispatch) -> *const u8 {
    Arc::as_ptr(dispatch) as *const u8
}

pub(crate) fn push_entered(span: Arc<SpanInner>) {
    let _ = STACK.try_with(|s| s.borrow_mut().push(span));
}

pub(crate) fn pop_entered(span: &Arc<SpanInner>) {
    let _ = STACK.try_with(|s| {
        let mut s = s.borrow_mut();
        if let Some(i) = s.iter().rposition(|e| Arc::ptr_eq(e, span)) {
            s.remove(i);
        }
    });
}

/// The innermost span entered on this thread that belongs to `dispatch`.
pub(crate) fn current_span(dispatch: &Dispatch) -> Option<Arc<SpanInner>> {
    let wanted = addr(dispatch);
    STACK
        .try_with(|s| {
            s.borrow()
                .iter()
                .rev()
                .find(|e| addr(&e.dispatch) == wanted)
                .cloned()
        })
        .ok()
        .flatten()
}
