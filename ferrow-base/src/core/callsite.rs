//! The call-site cache: each `span!` and `event!` owns a static
//! [`Callsite`] that remembers, per level, which collectors of the
//! process-wide set want it, so that a call nobody listens to costs a
//! relaxed load, a compare and a branch.
//!
//! Two gates, cheapest first:
//! - the threshold, the most verbose level any installed collector may want
//!   ([`Collector::max_level`](super::collect::Collector::max_level)); with
//!   nothing installed nothing passes it;
//! - the call site's own interest: for each level, a mask of the
//!   process-wide collectors that want it. A call site fills it the first
//!   time it is reached and joins the registry, so that installing
//!   collectors (or [`rebuild_interest`]) can refill them all.
//!
//! A thread with collectors of its own keeps their answers in a cache of
//! its own (`ThreadInterest`), so that the process-wide masks stay exact
//! for every other thread, and installing or removing a thread's
//! collectors touches no call site.

use std::cell::{Cell, RefCell};
use std::ptr;
use std::sync::atomic::{AtomicPtr, AtomicU64, AtomicUsize, Ordering};
use std::sync::{Arc, Mutex};

use super::collect::{Kind, Metadata, Names};
use super::dispatch::{self, Installed, SetRef};
use super::fallback;
use super::span::{AsParent, Relative, Span};
use super::{event, handle};
use crate::field::Value;
use crate::{Level, TraceContext};

/// The mask bit saying a level's interest has not been asked yet.
const UNKNOWN: usize = 1 << (usize::BITS - 1);

/// The registered call sites, a list threaded through their `next` fields.
/// Pushed to and walked only under `REGISTRY`.
static HEAD: AtomicPtr<Callsite> = AtomicPtr::new(ptr::null_mut());
static REGISTRY: Mutex<()> = Mutex::new(());

/// Bumped by every [`rebuild_interest`]: what a thread remembered of its
/// own collectors' answers before is asked again.
static EPOCH: AtomicU64 = AtomicU64::new(0);

thread_local! {
    /// Set while this thread asks collectors whether they want a call site:
    /// a collector's `enabled` that makes spans or events of its own gets
    /// "not wanted" for them, instead of waiting for the registry it is
    /// being asked for or asking itself again without end.
    static ASKING: Cell<bool> = const { Cell::new(false) };
    /// What this thread's own collectors answered, per call site. Made
    /// in place (`const`): no lazy start to compile in or to check.
    static THREAD_INTEREST: RefCell<ThreadInterest> = const {
        RefCell::new(ThreadInterest { set: 0, generation: 0, epoch: 0, masks: Vec::new() })
    };
}

/// Whether anything may want `level` on the current thread (for
/// [`level_enabled!`](crate::level_enabled)): the threshold alone unless
/// some thread has collectors of its own.
#[inline(always)]
pub(crate) fn level_wanted_here(level: Level) -> bool {
    if !dispatch::level_wanted(level) {
        return false;
    }
    // While some thread has collectors of its own, the threshold is the
    // most verbose level of all of them: this thread asks its own, or the
    // process-wide ones. When none has, the threshold is read again: the
    // first reading may be that of a scoped set just removed, whose
    // count fell after the threshold was lowered.
    if !dispatch::any_scoped() {
        dispatch::level_wanted(level)
    } else if !dispatch::scoped_here() {
        dispatch::level_wanted_globally(level)
    } else {
        level_wanted_by_thread(level)
    }
}

#[cold]
#[inline(never)]
fn level_wanted_by_thread(level: Level) -> bool {
    (level.index() as u8) < dispatch::ceiling_here()
}

/// Where a new span or event gets its parent from.
#[doc(hidden)]
pub enum Parent<'a> {
    /// The innermost span entered on this thread.
    Current,
    /// The given span, trace context or id, or none.
    Explicit(Relative<'a>),
}

impl<'a> Parent<'a> {
    /// No parent (`parent: None`).
    #[doc(hidden)]
    #[inline]
    pub fn root() -> Parent<'a> {
        Parent::Explicit(Relative::None)
    }

    /// A parent named by anything that names a span (`parent: ...`).
    #[doc(hidden)]
    #[inline]
    pub fn explicit<P: AsParent + ?Sized>(parent: &'a P) -> Parent<'a> {
        Parent::Explicit(parent.as_relative())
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
    /// Per level, by verbosity: the process-wide collectors that want it,
    /// as a mask, or `UNKNOWN`.
    interest: [AtomicUsize; 5],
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
            interest: [
                AtomicUsize::new(UNKNOWN),
                AtomicUsize::new(UNKNOWN),
                AtomicUsize::new(UNKNOWN),
                AtomicUsize::new(UNKNOWN),
                AtomicUsize::new(UNKNOWN),
            ],
            next: AtomicPtr::new(ptr::null_mut()),
        }
    }

    /// A span call site whose field names are one `stringify!` of them.
    #[doc(hidden)]
    pub const fn span(target: &'static str, name: &'static str, names: &'static str) -> Callsite {
        Callsite::new(Kind::Span, target, name, Names::Spaced(names))
    }

    /// A span call site with a list of field names.
    #[doc(hidden)]
    pub const fn span_each(
        target: &'static str,
        name: &'static str,
        names: &'static [&'static str],
    ) -> Callsite {
        Callsite::new(Kind::Span, target, name, Names::Each(names))
    }

    /// An event call site whose field names are one `stringify!` of them.
    #[doc(hidden)]
    pub const fn event(target: &'static str, names: &'static str) -> Callsite {
        Callsite::new(Kind::Event, target, "event", Names::Spaced(names))
    }

    /// An event call site with a list of field names.
    #[doc(hidden)]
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
    /// collector, or by the `log` fallback. Inlined into every call site:
    /// the common answers take a load or two and a branch.
    #[doc(hidden)]
    #[inline(always)]
    pub fn is_enabled(&'static self, level: Level) -> bool {
        if dispatch::level_wanted(level) {
            if !dispatch::scoped_here() {
                let mask = self.interest[level.index() as usize].load(Ordering::Relaxed);
                if mask != 0 && (mask & UNKNOWN == 0 || self.first_use(level) != 0) {
                    return true;
                }
            } else if self.scoped_mask(level) != 0 {
                return true;
            }
        }
        fallback::level_enabled(level)
    }

    /// The process-wide mask at `level`, registering the call site first
    /// when it has never been reached.
    #[inline]
    fn global_mask(&'static self, level: Level) -> usize {
        let mask = self.interest[level.index() as usize].load(Ordering::Relaxed);
        if mask & UNKNOWN == 0 {
            mask
        } else {
            self.first_use(level)
        }
    }

    /// Joins the registry and fills the interest from the process-wide
    /// collectors; returns the mask at `level`.
    #[cold]
    #[inline(never)]
    fn first_use(&'static self, level: Level) -> usize {
        if asking() {
            return 0;
        }
        let _registry = REGISTRY.lock().unwrap_or_else(|e| e.into_inner());
        let mask = self.interest[level.index() as usize].load(Ordering::Relaxed);
        if mask & UNKNOWN == 0 {
            return mask;
        }
        refill_one(self, dispatch::global());
        self.next
            .store(HEAD.load(Ordering::Relaxed), Ordering::Relaxed);
        HEAD.store(self as *const Callsite as *mut Callsite, Ordering::Release);
        self.interest[level.index() as usize].load(Ordering::Relaxed) & !UNKNOWN
    }

    /// The mask at `level` of this thread's own collectors, or of the
    /// process-wide ones when it has none.
    #[cold]
    #[inline(never)]
    fn scoped_mask(&'static self, level: Level) -> usize {
        match dispatch::thread_set() {
            Some(set) => thread_mask(self, &set, level),
            None => match dispatch::global() {
                Some(_) => self.global_mask(level),
                None => 0,
            },
        }
    }

    /// The set that records at `level` here on this thread, and which of
    /// its collectors want it.
    #[inline]
    fn wanting(&'static self, level: Level) -> Option<(SetRef, usize)> {
        if !dispatch::scoped_here() {
            let global = dispatch::global()?;
            return Some((SetRef::Global(global), self.global_mask(level)));
        }
        self.wanting_scoped(level)
    }

    #[cold]
    #[inline(never)]
    fn wanting_scoped(&'static self, level: Level) -> Option<(SetRef, usize)> {
        match dispatch::thread_set() {
            Some(set) => {
                let mask = thread_mask(self, &set, level);
                Some((SetRef::Scoped(set), mask))
            }
            None => {
                let global = dispatch::global()?;
                Some((SetRef::Global(global), self.global_mask(level)))
            }
        }
    }

    /// Makes a span here (the caller checked [`is_enabled`](Self::is_enabled)).
    #[doc(hidden)]
    #[inline(never)]
    pub fn new_span(
        &'static self,
        level: Level,
        parent: Parent<'_>,
        values: &[&dyn Value],
    ) -> Span {
        match self.wanting(level) {
            Some((set, mask)) if mask != 0 => handle::make(self, set, mask, level, parent, values),
            _ => {
                fallback::span(self, level, values);
                self.disabled(parent)
            }
        }
    }

    /// The span of a `span!` that nobody records: disabled, unless it was
    /// given a caller's trace context as its parent, which it then carries
    /// on (see [`Span::trace_context`]).
    #[doc(hidden)]
    #[inline(always)]
    pub fn disabled(&'static self, parent: Parent<'_>) -> Span {
        match parent {
            Parent::Explicit(Relative::Remote(context)) => self.carry(context),
            _ => Span::none(),
        }
    }

    #[cold]
    #[inline(never)]
    fn carry(&'static self, context: &TraceContext) -> Span {
        match dispatch::current() {
            Some(set) => handle::carry(self, set, context),
            None => Span::none(),
        }
    }

    /// [`new_span`](Self::new_span) with the current span as parent.
    #[doc(hidden)]
    #[inline(never)]
    pub fn new_span_here(&'static self, level: Level, values: &[&dyn Value]) -> Span {
        self.new_span(level, Parent::Current, values)
    }

    /// Records an event here (the caller checked
    /// [`is_enabled`](Self::is_enabled)).
    #[doc(hidden)]
    #[inline(never)]
    pub fn emit(&'static self, level: Level, parent: Parent<'_>, values: &[&dyn Value]) {
        match self.wanting(level) {
            Some((set, mask)) if mask != 0 => {
                event::record(self, &set, mask, level, parent, values)
            }
            _ => fallback::event(self, level, values),
        }
    }

    /// [`emit`](Self::emit) with the current span as parent.
    #[doc(hidden)]
    #[inline(never)]
    pub fn emit_here(&'static self, level: Level, values: &[&dyn Value]) {
        self.emit(level, Parent::Current, values)
    }
}

/// Whether this thread is asking collectors about call sites right now.
fn asking() -> bool {
    ASKING.try_with(Cell::get).unwrap_or(true)
}

/// Marks this thread as asking collectors while it lives.
struct Asking(bool);

impl Asking {
    fn start() -> Asking {
        Asking(dispatch::replace_flag(&ASKING, true).unwrap_or(true))
    }
}

impl Drop for Asking {
    fn drop(&mut self) {
        dispatch::replace_flag(&ASKING, self.0);
    }
}

/// Asks every collector of `set` about one call site at `level`.
fn ask(set: &Installed, callsite: &Callsite, level: Level) -> usize {
    let _asking = Asking::start();
    set.wanting(&callsite.metadata(level))
}

/// Refills every level of one call site from the process-wide set (no
/// collector: nothing wanted). Called under `REGISTRY`.
fn refill_one(callsite: &Callsite, global: Option<&Installed>) {
    // By reference: the slice iterator is compiled in anyway, the array's
    // by-value one would be for this loop alone.
    for &level in Level::ALL.iter() {
        let mask = match global {
            Some(set) => ask(set, callsite, level),
            None => 0,
        };
        callsite.interest[level.index() as usize].store(mask, Ordering::Relaxed);
    }
}

/// Asks the installed collectors again: their most verbose levels, and
/// every registered call site.
pub(crate) fn rebuild_interest() {
    if asking() {
        return;
    }
    dispatch::refresh_ceilings();
    dispatch::update_threshold();
    EPOCH.fetch_add(1, Ordering::Relaxed);
    let _registry = REGISTRY.lock().unwrap_or_else(|e| e.into_inner());
    let global = dispatch::global();
    let mut at = HEAD.load(Ordering::Acquire);
    // SAFETY: every pointer in the list is a `&'static Callsite` pushed by
    // `first_use`, under the lock we hold.
    while let Some(callsite) = unsafe { at.as_ref() } {
        refill_one(callsite, global);
        at = callsite.next.load(Ordering::Relaxed);
    }
}

/// What the current thread's own collectors answered, per call site: kept
/// for one set (`set`, and this thread's generation of it) and one epoch of
/// [`rebuild_interest`]; anything else empties it.
struct ThreadInterest {
    set: usize,
    generation: u64,
    epoch: u64,
    /// Per call site (its address), the mask at each level; sorted by
    /// address and searched by halves: a thread meets a few hundred call
    /// sites at most, and a sorted vector needs no hasher compiled in.
    masks: Vec<(usize, [usize; 5])>,
}

impl ThreadInterest {
    /// Where `key` is in `masks`, or where it would go.
    fn find(&self, key: usize) -> Result<usize, usize> {
        self.masks.binary_search_by_key(&key, |m| m.0)
    }

    fn masks_of(&self, key: usize) -> Option<&[usize; 5]> {
        match self.find(key) {
            Ok(i) => Some(&self.masks[i].1),
            Err(_) => None,
        }
    }

    fn masks_of_mut(&mut self, key: usize) -> &mut [usize; 5] {
        let i = match self.find(key) {
            Ok(i) => i,
            Err(i) => {
                self.masks.insert(i, (key, [UNKNOWN; 5]));
                i
            }
        };
        &mut self.masks[i].1
    }
}

/// The mask of `set` (the current thread's own) at `level` for `callsite`.
fn thread_mask(callsite: &'static Callsite, set: &Arc<Installed>, level: Level) -> usize {
    let key = callsite as *const Callsite as usize;
    let set_key = Arc::as_ptr(set) as usize;
    let generation = dispatch::thread_generation();
    let epoch = EPOCH.load(Ordering::Relaxed);
    let at = level.index() as usize;
    let known = THREAD_INTEREST
        .try_with(|t| {
            let mut t = t.try_borrow_mut().ok()?;
            if (t.set, t.generation, t.epoch) != (set_key, generation, epoch) {
                t.masks.clear();
                t.set = set_key;
                t.generation = generation;
                t.epoch = epoch;
            }
            t.masks_of(key).map(|m| m[at]).filter(|m| m & UNKNOWN == 0)
        })
        .ok()
        .flatten();
    if let Some(mask) = known {
        return mask;
    }
    if asking() {
        return 0;
    }
    // Asked without a borrow held: the collector may make spans itself.
    let mask = ask(set, callsite, level);
    let _ = THREAD_INTEREST.try_with(|t| {
        if let Ok(mut t) = t.try_borrow_mut() {
            if (t.set, t.generation, t.epoch) == (set_key, generation, epoch) {
                t.masks_of_mut(key)[at] = mask;
            }
        }
    });
    mask
}
