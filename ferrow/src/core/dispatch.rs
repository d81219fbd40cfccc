//! Which collector is active: the process-wide one, and the ones installed
//! for a thread; and the spans entered on each thread.
//!
//! The process-wide collector is set once and lives for the rest of the
//! run, so handing it out costs no reference count. A thread's own
//! collector (a test capture) takes precedence over it; while no thread has
//! one, nobody looks at the thread-local slot.

use std::cell::RefCell;
use std::fmt;
use std::sync::atomic::{AtomicU8, AtomicUsize, Ordering};
use std::sync::{Arc, Mutex};

use super::callsite;
use super::collect::Collector;
use crate::core::span::SpanRef;
use crate::Id;

/// A handle to a collector: the process-wide one, or a thread's own.
#[derive(Clone)]
pub(crate) enum Dispatch {
    Global(&'static dyn Collector),
    Scoped(Arc<dyn Collector>),
}

impl Dispatch {
    #[inline]
    pub(crate) fn get(&self) -> &dyn Collector {
        match self {
            Dispatch::Global(c) => *c,
            Dispatch::Scoped(c) => &**c,
        }
    }

    /// The collector's address, for telling collectors apart.
    #[inline]
    pub(crate) fn addr(&self) -> *const () {
        self.get() as *const dyn Collector as *const ()
    }
}

const UNSET: u8 = 0;
const SETTING: u8 = 1;
const SET: u8 = 2;

static GLOBAL_STATE: AtomicU8 = AtomicU8::new(UNSET);
/// Written once, while `GLOBAL_STATE` is `SETTING`; read only after it is
/// `SET` (acquire), and never written again.
static mut GLOBAL: Option<&'static dyn Collector> = None;

/// Number of thread collectors alive on any thread. While it is zero there
/// is no need to look at the thread-local slot.
static SCOPED_ALIVE: AtomicUsize = AtomicUsize::new(0);

thread_local! {
    static LOCAL: RefCell<Option<Arc<dyn Collector>>> = const { RefCell::new(None) };
    /// Spans entered on this thread, innermost last.
    static STACK: RefCell<Vec<SpanRef>> = const { RefCell::new(Vec::new()) };
}

/// The error of [`set_global`] when a process-wide collector is installed
/// already.
///
/// ```
/// # struct Nothing;
/// # impl ferrow::Collector for Nothing {
/// #     fn enabled(&self, _: &ferrow::collect::Metadata<'_>) -> bool { false }
/// #     fn new_span(&self, _: &ferrow::collect::NewSpan<'_>) -> ferrow::Id { ferrow::Id::from_u64(1) }
/// #     fn event(&self, _: &ferrow::collect::Event<'_>) {}
/// # }
/// ferrow::collect::set_global(Nothing).unwrap();
/// let err = ferrow::collect::set_global(Nothing).unwrap_err();
/// assert_eq!(err.to_string(), "a process-wide ferrow collector is installed already");
/// ```
#[derive(Debug)]
pub struct SetGlobalError(());

impl fmt::Display for SetGlobalError {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.write_str("a process-wide ferrow collector is installed already")
    }
}

impl std::error::Error for SetGlobalError {}

/// Installs `collector` for the whole process, for the rest of the run:
/// every thread without a collector of its own reports to it. Fails,
/// dropping `collector`, if one is installed already.
///
/// ```
/// use std::sync::atomic::{AtomicUsize, Ordering::Relaxed};
/// use std::sync::Arc;
/// # use ferrow::collect::{Event, Metadata, NewSpan};
/// # use ferrow::{Collector, Id};
///
/// struct Count(Arc<AtomicUsize>);
///
/// impl Collector for Count {
///     fn event(&self, _: &Event<'_>) { self.0.fetch_add(1, Relaxed); }
///     // ... and the required methods not shown here
/// #   fn enabled(&self, _: &Metadata<'_>) -> bool { true }
/// #   fn new_span(&self, _: &NewSpan<'_>) -> Id { Id::from_u64(1) }
/// }
///
/// let events = Arc::new(AtomicUsize::new(0));
/// ferrow::collect::set_global(Count(events.clone())).unwrap();
/// ferrow::info!("one");
/// std::thread::spawn(|| ferrow::info!("two")).join().unwrap();
/// assert_eq!(events.load(Relaxed), 2);
/// assert!(ferrow::collect::set_global(Count(events)).is_err()); // once per process
/// ```
pub fn set_global<C: Collector>(collector: C) -> Result<(), SetGlobalError> {
    if GLOBAL_STATE.load(Ordering::Acquire) != UNSET {
        return Err(SetGlobalError(()));
    }
    set_global_static(Box::leak(Box::new(collector)))
}

/// Installs a collector that lives for the rest of the run (a `static`, or
/// one leaked on purpose) for the whole process. Fails if one is installed
/// already. See [`set_global`].
///
/// ```
/// use std::sync::atomic::{AtomicUsize, Ordering::Relaxed};
/// # use ferrow::collect::{Event, Metadata, NewSpan};
/// # use ferrow::{Collector, Id};
///
/// struct Count(AtomicUsize);
///
/// impl Collector for Count {
///     fn event(&self, _: &Event<'_>) { self.0.fetch_add(1, Relaxed); }
///     // ... and the required methods not shown here
/// #   fn enabled(&self, _: &Metadata<'_>) -> bool { true }
/// #   fn new_span(&self, _: &NewSpan<'_>) -> Id { Id::from_u64(1) }
/// }
///
/// static COUNT: Count = Count(AtomicUsize::new(0));
/// ferrow::collect::set_global_static(&COUNT).unwrap();
/// ferrow::info!("one");
/// assert_eq!(COUNT.0.load(Relaxed), 1); // read where it lives, no `Arc`
/// assert!(ferrow::collect::set_global_static(&COUNT).is_err());
/// ```
pub fn set_global_static(collector: &'static dyn Collector) -> Result<(), SetGlobalError> {
    if GLOBAL_STATE
        .compare_exchange(UNSET, SETTING, Ordering::Acquire, Ordering::Relaxed)
        .is_err()
    {
        return Err(SetGlobalError(()));
    }
    // SAFETY: only the thread that moved the state from UNSET to SETTING
    // gets here, once; readers look at GLOBAL only after seeing SET, which
    // the release store below publishes after this write.
    unsafe { GLOBAL = Some(collector) };
    GLOBAL_STATE.store(SET, Ordering::Release);
    callsite::rebuild_interest();
    Ok(())
}

/// The process-wide collector, if one is installed.
#[inline]
pub(crate) fn global() -> Option<&'static dyn Collector> {
    if GLOBAL_STATE.load(Ordering::Acquire) == SET {
        // SAFETY: SET is stored once GLOBAL is written, and GLOBAL is never
        // written again.
        unsafe { GLOBAL }
    } else {
        None
    }
}

/// The collector for the current thread, if any.
#[inline]
pub(crate) fn current() -> Option<Dispatch> {
    if SCOPED_ALIVE.load(Ordering::Relaxed) != 0 {
        if let Some(local) = local() {
            return Some(Dispatch::Scoped(local));
        }
    }
    global().map(Dispatch::Global)
}

/// Whether any thread has a collector of its own right now.
#[inline]
pub(crate) fn any_scoped() -> bool {
    SCOPED_ALIVE.load(Ordering::Relaxed) != 0
}

fn local() -> Option<Arc<dyn Collector>> {
    LOCAL.try_with(|l| l.borrow().clone()).ok().flatten()
}

/// Every thread collector alive, on any thread, for the call-site cache:
/// a call site is wanted everywhere only if all of them want it.
static SCOPED: Mutex<Vec<Arc<dyn Collector>>> = Mutex::new(Vec::new());

pub(crate) fn scoped_collectors() -> Vec<Arc<dyn Collector>> {
    SCOPED.lock().unwrap_or_else(|e| e.into_inner()).clone()
}

/// Restores the thread's previous collector when dropped; see
/// [`set_scoped`]. It must be dropped on the thread that made it.
///
/// ```
/// use std::sync::Arc;
/// use ferrow::testing::Capture;
///
/// let (outer, inner) = (Arc::new(Capture::new()), Arc::new(Capture::new()));
/// let _outer = ferrow::collect::set_scoped(outer.clone());
/// {
///     let _inner: ferrow::collect::ScopeGuard = ferrow::collect::set_scoped(inner.clone());
///     ferrow::info!("to inner");
/// }
/// ferrow::info!("to outer again");
/// assert_eq!((inner.lines().len(), outer.lines().len()), (1, 1));
/// ```
#[must_use = "the collector is removed again when the guard is dropped"]
pub struct ScopeGuard {
    installed: Arc<dyn Collector>,
    previous: Option<Arc<dyn Collector>>,
    /// The guard must be dropped on the thread that made it.
    _not_send: std::marker::PhantomData<*mut ()>,
}

impl fmt::Debug for ScopeGuard {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.write_str("ScopeGuard")
    }
}

/// Makes `collector` the current thread's collector until the returned
/// guard is dropped; then the thread's previous collector (or none) is
/// back. Other threads keep theirs. Spans made meanwhile keep reporting to
/// `collector` wherever they go.
///
/// ```
/// use std::sync::Arc;
/// use ferrow::testing::Capture;
///
/// let capture = Arc::new(Capture::new());
/// {
///     let _guard = ferrow::collect::set_scoped(capture.clone());
///     ferrow::info!("inside");
/// }
/// ferrow::info!("outside");
/// assert_eq!(capture.lines(), ["event INFO target=rust_out parent=root message=inside"]);
/// ```
pub fn set_scoped(collector: Arc<dyn Collector>) -> ScopeGuard {
    SCOPED_ALIVE.fetch_add(1, Ordering::Relaxed);
    SCOPED
        .lock()
        .unwrap_or_else(|e| e.into_inner())
        .push(collector.clone());
    let previous = LOCAL
        .try_with(|l| l.borrow_mut().replace(collector.clone()))
        .ok()
        .flatten();
    callsite::rebuild_interest();
    ScopeGuard {
        installed: collector,
        previous,
        _not_send: std::marker::PhantomData,
    }
}

impl Drop for ScopeGuard {
    fn drop(&mut self) {
        let previous = self.previous.take();
        let _ = LOCAL.try_with(|l| *l.borrow_mut() = previous);
        {
            let mut scoped = SCOPED.lock().unwrap_or_else(|e| e.into_inner());
            if let Some(i) = scoped.iter().position(|c| Arc::ptr_eq(c, &self.installed)) {
                scoped.swap_remove(i);
            }
        }
        SCOPED_ALIVE.fetch_sub(1, Ordering::Relaxed);
        callsite::rebuild_interest();
    }
}

/// Runs `f` with `collector` as the current thread's collector; see
/// [`set_scoped`].
///
/// ```
/// use std::sync::Arc;
/// use ferrow::testing::Capture;
///
/// let capture = Arc::new(Capture::new());
/// let n = ferrow::collect::with(capture.clone(), || {
///     ferrow::warn!(n = 1);
///     1
/// });
/// assert_eq!((n, capture.lines().len()), (1, 1));
/// ```
pub fn with<R>(collector: Arc<dyn Collector>, f: impl FnOnce() -> R) -> R {
    let _guard = set_scoped(collector);
    f()
}

pub(crate) fn push_entered(span: SpanRef) {
    let _ = STACK.try_with(|s| s.borrow_mut().push(span));
}

pub(crate) fn pop_entered(span: &SpanRef) {
    let _ = STACK.try_with(|s| {
        let mut s = s.borrow_mut();
        // Nearly always the last one: guards drop in reverse order.
        let popped = if s.last().map_or(false, |last| SpanRef::ptr_eq(last, span)) {
            s.pop()
        } else {
            let at = s.iter().rposition(|e| SpanRef::ptr_eq(e, span));
            at.map(|i| s.remove(i))
        };
        // Dropped after the borrow ends: dropping the last handle closes the
        // span, and the collector may look at this stack meanwhile.
        drop(s);
        drop(popped);
    });
}

/// The id of the innermost span entered on this thread that belongs to
/// `dispatch`.
#[inline]
pub(crate) fn current_parent(dispatch: &Dispatch) -> Option<Id> {
    let wanted = dispatch.addr();
    STACK
        .try_with(|s| {
            s.borrow()
                .iter()
                .rev()
                .find(|e| e.dispatch.addr() == wanted)
                .map(|e| e.id)
        })
        .ok()
        .flatten()
}

/// The innermost span entered on this thread that belongs to `dispatch`.
pub(crate) fn current_span(dispatch: &Dispatch) -> Option<SpanRef> {
    let wanted = dispatch.addr();
    STACK
        .try_with(|s| {
            s.borrow()
                .iter()
                .rev()
                .find(|e| e.dispatch.addr() == wanted)
                .cloned()
        })
        .ok()
        .flatten()
}
