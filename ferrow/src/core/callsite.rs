//! The call-site cache: each `span!` and `event!` owns a static
//! [`Callsite`] that remembers, per level, whether the installed collectors
//! want it, so that a call nobody listens to costs a relaxed load and a
//! branch.
//!
//! Two gates, cheapest first:
//! - `THRESHOLD`, the most verbose level any installed collector may want
//!   ([`Collector::max_level`](super::Collector::max_level)); with no
//!   collector nothing passes it;
//! - the call site's own state: for each level, wanted by every collector
//!   (`always`), by some (`ask`: the current thread's collector decides), or
//!   by none. A call site fills its state the first time it is reached and
//!   joins the registry, so that installing a collector can refill them all.

use std::cell::Cell;
use std::ptr;
use std::sync::atomic::{AtomicPtr, AtomicU16, AtomicU8, Ordering};
use std::sync::{Arc, Mutex};

use super::collect::{Collector, Event, Fields, Kind, Metadata, Names, NewSpan};
use super::dispatch::{self, Dispatch};
use super::fallback as log_bridge;
use crate::core::span::{Span, SpanInner};
use crate::field::Value;
use crate::{Id, IntoId, Level};

/// Levels below the low bits (more verbose) are wanted by no collector;
/// `OFF` while none is installed. `SCOPED_FLAG` is set while some thread has
/// a collector of its own, whose answers differ from thread to thread.
static THRESHOLD: AtomicU8 = AtomicU8::new(OFF);
const OFF: u8 = 5;
const SCOPED_FLAG: u8 = 0x80;

/// The registered call sites, a list threaded through their `next` fields.
/// Pushed to and walked only under `REGISTRY`.
static HEAD: AtomicPtr<Callsite> = AtomicPtr::new(ptr::null_mut());
static REGISTRY: Mutex<()> = Mutex::new(());

/// An answer of a collector's `enabled`, kept from a call site's check to
/// the span or event it lets through: (call site, level, collector) and
/// the answer.
type Asked = ((usize, u32, usize), bool);

thread_local! {
    /// The answer [`Callsite::is_enabled`] asked for last on this thread.
    static ASKED: Cell<Option<Asked>> = const { Cell::new(None) };
    /// Set while this thread refills call-site states: a collector's
    /// `enabled` that makes spans or events of its own must not wait for
    /// the registry it is being asked for.
    static REFILLING: Cell<bool> = const { Cell::new(false) };
}

/// The state bit saying the call site is registered and its bits are set.
const REGISTERED: u16 = 1 << 15;

/// The state bit saying every collector wants `level`.
#[inline(always)]
const fn always(level: Level) -> u16 {
    1 << level.index()
}

/// The state bit saying some collectors want `level`.
#[inline(always)]
const fn ask(level: Level) -> u16 {
    1 << (5 + level.index())
}

/// Whether any collector, on any thread, may want `level` at all: the first
/// gate of every call site.
#[inline(always)]
pub(crate) fn level_wanted(level: Level) -> bool {
    level.index() as u8 >= THRESHOLD.load(Ordering::Relaxed) & !SCOPED_FLAG
}

/// Whether the current thread's collector may want `level` (for
/// [`level_enabled!`](crate::level_enabled)): the threshold alone unless
/// some thread has a collector of its own.
#[inline(always)]
pub(crate) fn level_wanted_here(level: Level) -> bool {
    let threshold = THRESHOLD.load(Ordering::Relaxed);
    if threshold & SCOPED_FLAG == 0 {
        level.index() as u8 >= threshold
    } else {
        level_wanted_by_current(level)
    }
}

#[cold]
#[inline(never)]
fn level_wanted_by_current(level: Level) -> bool {
    dispatch::current().map_or(false, |d| {
        d.get().max_level().map_or(false, |most| level >= most)
    })
}

/// Where a new span or event gets its parent from.
#[doc(hidden)]
pub enum Parent {
    /// The innermost span entered on this thread.
    Current,
    /// The given span, or none.
    Explicit(Option<Id>),
}

impl Parent {
    /// A parent named by anything that names a span.
    #[doc(hidden)]
    pub fn explicit<P: IntoId>(parent: P) -> Parent {
        Parent::Explicit(parent.into_id())
    }

    fn resolve(self, dispatch: &Dispatch) -> Option<Id> {
        match self {
            Parent::Current => dispatch::current_parent(dispatch),
            Parent::Explicit(id) => id,
        }
    }
}

/// One `span!` or `event!` in the source: what it makes and what the
/// collectors think of it. Made by the macros as a `static`.
#[doc(hidden)]
pub struct Callsite {
    kind: Kind,
    target: &'static str,
    name: &'static str,
    names: Names<'static>,
    state: AtomicU16,
    next: AtomicPtr<Callsite>,
}

impl Callsite {
    const fn new(
        kind: Kind,
        target: &'static str,
        name: &'static str,
        names: Names<'static>,
    ) -> Callsite {
        Callsite {
            kind,
            target,
            name,
            names,
            state: AtomicU16::new(0),
            next: AtomicPtr::new(ptr::null_mut()),
        }
    }

    /// A span call site whose field names are one `stringify!` of them.
    pub const fn span(target: &'static str, name: &'static str, names: &'static str) -> Callsite {
        Callsite::new(Kind::Span, target, name, Names::Spaced(names))
    }

    /// A span call site with a list of field names.
    pub const fn span_each(
        target: &'static str,
        name: &'static str,
        names: &'static [&'static str],
    ) -> Callsite {
        Callsite::new(Kind::Span, target, name, Names::Each(names))
    }

    /// An event call site whose field names are one `stringify!` of them.
    pub const fn event(target: &'static str, names: &'static str) -> Callsite {
        Callsite::new(Kind::Event, target, "event", Names::Spaced(names))
    }

    /// An event call site with a list of field names.
    pub const fn event_each(target: &'static str, names: &'static [&'static str]) -> Callsite {
        Callsite::new(Kind::Event, target, "event", Names::Each(names))
    }

    pub(crate) fn metadata(&self, level: Level) -> Metadata<'static> {
        Metadata::new(self.kind, level, self.target, self.name)
    }

    pub(crate) fn names(&self) -> Names<'static> {
        self.names
    }

    /// Whether a span or event at `level` here would be recorded by a
    /// collector, or by the `log` bridge. Inlined into every call site: the
    /// common answers take a load or two and a branch.
    #[inline]
    pub fn is_enabled(&'static self, level: Level) -> bool {
        if level_wanted(level) {
            let state = self.state.load(Ordering::Relaxed);
            if state & always(level) != 0 {
                return true;
            }
            if state & (REGISTERED | ask(level)) != REGISTERED
                && self.dispatch_for(level, true).is_some()
            {
                return true;
            }
        }
        log_bridge::level_enabled(level)
    }

    /// The collector that records a span or event at `level` here on this
    /// thread, if any. Where its answer must be asked, `fresh` asks it and
    /// keeps the answer for the one call that follows
    /// ([`is_enabled`](Self::is_enabled), then making the span or event);
    /// otherwise that kept answer is taken if it is for this call site.
    #[cold]
    #[inline(never)]
    fn dispatch_for(&'static self, level: Level, fresh: bool) -> Option<Dispatch> {
        if !level_wanted(level) {
            return None;
        }
        let mut state = self.state.load(Ordering::Relaxed);
        if state & REGISTERED == 0 {
            state = self.register();
        }
        if state & (always(level) | ask(level)) == 0 {
            return None;
        }
        let dispatch = dispatch::current()?;
        if state & always(level) != 0 {
            return Some(dispatch);
        }
        let key = (
            self as *const Callsite as usize,
            level.index(),
            dispatch.addr() as usize,
        );
        let kept = if fresh {
            None
        } else {
            ASKED.try_with(Cell::take).ok().flatten()
        };
        let wanted = match kept {
            Some((asked, wanted)) if asked == key => wanted,
            _ => {
                let wanted = dispatch.get().enabled(&self.metadata(level));
                if fresh {
                    let _ = ASKED.try_with(|a| a.set(Some((key, wanted))));
                }
                wanted
            }
        };
        if wanted {
            Some(dispatch)
        } else {
            None
        }
    }

    /// Fills the state and joins the registry; returns the state.
    #[cold]
    fn register(&'static self) -> u16 {
        if REFILLING.try_with(Cell::get).unwrap_or(true) {
            // Asked from inside a collector's `enabled`: no answer without
            // the registry, and this call is not recorded.
            return 0;
        }
        let _registry = REGISTRY.lock().unwrap_or_else(|e| e.into_inner());
        let state = self.state.load(Ordering::Relaxed);
        if state & REGISTERED != 0 {
            return state;
        }
        let state = refill_one(self, dispatch::global(), &dispatch::scoped_collectors());
        self.next
            .store(HEAD.load(Ordering::Relaxed), Ordering::Relaxed);
        HEAD.store(self as *const Callsite as *mut Callsite, Ordering::Release);
        state
    }

    /// The process-wide collector, when it is the one that records at
    /// `level` here: the common case, decided without a call.
    #[inline(always)]
    fn global_for(&self, level: Level) -> Option<&'static dyn Collector> {
        if !dispatch::any_scoped() && self.state.load(Ordering::Relaxed) & always(level) != 0 {
            dispatch::global()
        } else {
            None
        }
    }

    /// Makes a span here (the caller checked [`is_enabled`](Self::is_enabled)).
    #[inline(never)]
    pub fn new_span(&'static self, level: Level, parent: Parent, values: &[&dyn Value]) -> Span {
        if let Some(global) = self.global_for(level) {
            return self.make_span(Dispatch::Global(global), level, parent, values);
        }
        match self.dispatch_for(level, false) {
            Some(dispatch) => self.make_span(dispatch, level, parent, values),
            None => {
                log_bridge::span(self, level, values);
                Span::none()
            }
        }
    }

    #[inline(always)]
    fn make_span(
        &'static self,
        dispatch: Dispatch,
        level: Level,
        parent: Parent,
        values: &[&dyn Value],
    ) -> Span {
        let parent = parent.resolve(&dispatch);
        let id = dispatch.get().new_span(&NewSpan {
            metadata: self.metadata(level),
            parent,
            fields: Fields::new(self.names, values),
        });
        Span::from_inner(SpanInner {
            id,
            dispatch,
            callsite: self,
        })
    }

    /// [`new_span`](Self::new_span) with the current span as parent.
    #[inline(never)]
    pub fn new_span_here(&'static self, level: Level, values: &[&dyn Value]) -> Span {
        self.new_span(level, Parent::Current, values)
    }

    /// Records an event here (the caller checked
    /// [`is_enabled`](Self::is_enabled)).
    #[inline(never)]
    pub fn emit(&'static self, level: Level, parent: Parent, values: &[&dyn Value]) {
        if let Some(global) = self.global_for(level) {
            return self.record_event(&Dispatch::Global(global), level, parent, values);
        }
        match self.dispatch_for(level, false) {
            Some(dispatch) => self.record_event(&dispatch, level, parent, values),
            None => log_bridge::event(self, level, values),
        }
    }

    #[inline(always)]
    fn record_event(
        &'static self,
        dispatch: &Dispatch,
        level: Level,
        parent: Parent,
        values: &[&dyn Value],
    ) {
        dispatch.get().event(&Event {
            metadata: self.metadata(level),
            parent: parent.resolve(dispatch),
            fields: Fields::new(self.names, values),
        });
    }

    /// [`emit`](Self::emit) with the current span as parent.
    #[inline(never)]
    pub fn emit_here(&'static self, level: Level, values: &[&dyn Value]) {
        self.emit(level, Parent::Current, values)
    }
}

/// Refills the threshold and every registered call site from the
/// collectors installed now.
pub(crate) fn rebuild_interest() {
    if REFILLING.try_with(Cell::get).unwrap_or(true) {
        return;
    }
    let _registry = REGISTRY.lock().unwrap_or_else(|e| e.into_inner());
    let global = dispatch::global();
    let scoped = dispatch::scoped_collectors();
    let threshold = global
        .into_iter()
        .chain(scoped.iter().map(|c| &**c))
        .filter_map(|c| c.max_level())
        .map(|l| l.index() as u8)
        .min()
        .unwrap_or(OFF);
    let flag = if scoped.is_empty() { 0 } else { SCOPED_FLAG };
    THRESHOLD.store(threshold | flag, Ordering::Relaxed);
    let mut at = HEAD.load(Ordering::Acquire);
    // SAFETY: every pointer in the list is a `&'static Callsite` pushed by
    // `register`, under the lock we hold.
    while let Some(callsite) = unsafe { at.as_ref() } {
        refill_one(callsite, global, &scoped);
        at = callsite.next.load(Ordering::Relaxed);
    }
}

/// Asks the collectors about one call site at every level and stores the
/// answer. Called under `REGISTRY`.
fn refill_one(
    callsite: &Callsite,
    global: Option<&'static dyn Collector>,
    scoped: &[Arc<dyn Collector>],
) -> u16 {
    let _refilling = Refilling::start();
    let mut state = REGISTERED;
    for level in Level::ALL {
        let metadata = callsite.metadata(level);
        let wants = |c: &dyn Collector| {
            c.max_level().map_or(false, |most| level >= most) && c.enabled(&metadata)
        };
        // Threads without a collector of their own use the global one.
        let global_wants = global.map_or(false, wants);
        let mut any = global_wants;
        let mut all = global_wants;
        for c in scoped {
            let yes = wants(&**c);
            any |= yes;
            all &= yes;
        }
        if all {
            state |= always(level);
        } else if any {
            state |= ask(level);
        }
    }
    callsite.state.store(state, Ordering::Relaxed);
    state
}

/// Marks this thread as refilling call sites while it lives.
struct Refilling(bool);

impl Refilling {
    fn start() -> Refilling {
        Refilling(REFILLING.try_with(|r| r.replace(true)).unwrap_or(true))
    }
}

impl Drop for Refilling {
    fn drop(&mut self) {
        let previous = self.0;
        let _ = REFILLING.try_with(|r| r.set(previous));
    }
}
