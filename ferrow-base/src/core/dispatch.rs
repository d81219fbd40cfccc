//! Which collectors are installed: the process-wide set, and the sets
//! installed for one thread.
//!
//! A set is one or more collectors installed together ([`Outputs`]); it is
//! immutable once installed. The process-wide set is installed once and
//! lives for the rest of the run (it stays reachable from a static, so a
//! leak checker sees nothing lost), so handing it out costs no reference
//! count. A thread's own sets form a stack: the innermost is the current
//! one, and dropping a guard removes exactly its own set, wherever it is in
//! the stack. While no thread has a set of its own, nobody looks at the
//! thread-local state.

use std::cell::{Cell, RefCell};
use std::fmt;
use std::sync::atomic::{AtomicPtr, AtomicU8, AtomicUsize, Ordering};
use std::sync::{Arc, Mutex};
use std::thread::LocalKey;

use super::callsite;
use super::collect::{Collector, Metadata, Sampler};
use super::error::InitError;
use crate::Level;

/// How many collectors one set holds at most: one bit each in a word of
/// the call sites' interest, one bit kept for "not yet asked".
pub(crate) const MAX_OUTPUTS: usize = usize::BITS as usize - 1;

/// One collector of a set.
enum Held {
    /// A collector that lives for the rest of the run.
    Static(&'static dyn Collector),
    Shared(Arc<dyn Collector>),
}

impl Held {
    #[inline]
    fn get(&self) -> &dyn Collector {
        match self {
            Held::Static(c) => *c,
            Held::Shared(c) => &**c,
        }
    }
}

/// Collectors installed together, each with its own filter: each sees only
/// the spans and events it wants (see [the module page](crate::collect)).
///
/// [`set_global`], [`set_scoped`] and [`with`] take an `Outputs` as they
/// take a single collector; [`Builder`](crate::Builder) makes one for
/// several formats.
///
/// ```
/// use std::sync::Arc;
/// use ferrow::collect::{self, Outputs};
/// use ferrow::testing::Capture;
/// use ferrow::Level;
///
/// let everything = Arc::new(Capture::new());
/// let warnings = Arc::new(Capture::at(Level::WARN));
/// collect::with(Outputs::new().with(everything.clone()).with(warnings.clone()), || {
///     let span = ferrow::info_span!("request");
///     let _entered = span.enter();
///     ferrow::warn!("slow");
/// });
/// assert_eq!(everything.lines().len(), 5); // new, enter, event, exit, close
/// // The span is not there for `warnings`: the event has no parent.
/// assert_eq!(warnings.lines(), ["event WARN target=rust_out parent=root message=slow"]);
/// ```
#[derive(Default)]
pub struct Outputs {
    held: Vec<Held>,
}

impl Outputs {
    /// No collector yet.
    ///
    /// ```
    /// let outputs = ferrow::collect::Outputs::new();
    /// assert!(outputs.is_empty());
    /// ```
    pub fn new() -> Outputs {
        Outputs { held: Vec::new() }
    }

    /// These outputs and `collector` (a collector, an `Arc` of one, or more
    /// `Outputs`). A set holds at most 63 collectors (31 where a pointer
    /// has 32 bits); more are left out, with a report on standard error
    /// when the set is installed.
    ///
    /// ```
    /// use std::sync::Arc;
    /// use ferrow::collect::Outputs;
    /// use ferrow::testing::Capture;
    ///
    /// let outputs = Outputs::new().with(Capture::new()).with(Arc::new(Capture::new()));
    /// assert_eq!(outputs.len(), 2);
    /// ```
    pub fn with(mut self, collector: impl IntoCollector) -> Outputs {
        collector.add_to(&mut self);
        self
    }

    /// How many collectors there are.
    ///
    /// ```
    /// let outputs = ferrow::collect::Outputs::new().with(ferrow::testing::Capture::new());
    /// assert_eq!(outputs.len(), 1);
    /// ```
    pub fn len(&self) -> usize {
        self.held.len()
    }

    /// Whether there is no collector.
    ///
    /// ```
    /// assert!(ferrow::collect::Outputs::default().is_empty());
    /// ```
    pub fn is_empty(&self) -> bool {
        self.held.is_empty()
    }
}

impl fmt::Debug for Outputs {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_struct("Outputs")
            .field("len", &self.held.len())
            .finish()
    }
}

/// What can be installed: a collector by value, an `Arc` of one (`Arc<C>`
/// or `Arc<dyn Collector>`), or [`Outputs`].
///
/// ```
/// use std::sync::Arc;
/// use ferrow::collect::{self, Collector};
/// use ferrow::testing::Capture;
///
/// let shared = Arc::new(Capture::new());
/// collect::with(shared.clone(), || ferrow::info!("an Arc"));
/// let erased: Arc<dyn Collector> = shared.clone();
/// collect::with(erased, || ferrow::info!("an Arc<dyn Collector>"));
/// collect::with(Capture::new(), || ferrow::info!("by value"));
/// assert_eq!(shared.lines().len(), 2);
/// ```
pub trait IntoCollector {
    #[doc(hidden)]
    fn add_to(self, outputs: &mut Outputs);
}

impl<C: Collector> IntoCollector for C {
    fn add_to(self, outputs: &mut Outputs) {
        outputs.held.push(Held::Shared(Arc::new(self)));
    }
}

impl<C: Collector> IntoCollector for Arc<C> {
    fn add_to(self, outputs: &mut Outputs) {
        outputs.held.push(Held::Shared(self));
    }
}

impl IntoCollector for Arc<dyn Collector> {
    fn add_to(self, outputs: &mut Outputs) {
        outputs.held.push(Held::Shared(self));
    }
}

impl IntoCollector for Outputs {
    fn add_to(self, outputs: &mut Outputs) {
        outputs.held.extend(self.held);
    }
}

/// An installed set of collectors.
pub(crate) struct Installed {
    held: Box<[Held]>,
    /// The most verbose level any of them may want, as its verbosity plus
    /// one (0: nothing at all); asked again by `rebuild_interest`.
    ceiling: AtomicU8,
    /// The first collector with a head sampler, if one has.
    sampler: Option<usize>,
}

impl Installed {
    /// Asks each collector's `max_level`, which may panic: callers make
    /// this before they change any state.
    fn new(outputs: Outputs) -> Installed {
        let mut held = outputs.held;
        if held.len() > MAX_OUTPUTS {
            crate::core::report(&format!(
                "a set holds at most {} collectors; {} are left out",
                MAX_OUTPUTS,
                held.len() - MAX_OUTPUTS
            ));
            held.truncate(MAX_OUTPUTS);
        }
        let mut sampler = None;
        for (k, c) in held.iter().enumerate() {
            if c.get().sampler().is_some() {
                sampler = Some(k);
                break;
            }
        }
        let installed = Installed {
            held: held.into_boxed_slice(),
            ceiling: AtomicU8::new(0),
            sampler,
        };
        installed
            .ceiling
            .store(installed.ask_ceiling(), Ordering::Relaxed);
        installed
    }

    fn ask_ceiling(&self) -> u8 {
        let mut most = 0;
        for held in self.held.iter() {
            if let Some(level) = held.get().max_level() {
                most = most.max(level.index() as u8 + 1);
            }
        }
        most
    }

    #[inline]
    pub(crate) fn len(&self) -> usize {
        self.held.len()
    }

    /// Collector `k`: `k` comes from a mask of this set's own collectors.
    #[inline]
    pub(crate) fn get(&self, k: usize) -> &dyn Collector {
        self.held[k].get()
    }

    /// Where collector `k` lives, which tells collectors apart: one
    /// collector installed in several sets (the same `Arc` given to two
    /// threads) is the same collector in each.
    #[inline]
    pub(crate) fn addr(&self, k: usize) -> *const () {
        self.get(k) as *const dyn Collector as *const ()
    }

    /// The head sampler of this set: its first collector's that has one.
    #[inline]
    pub(crate) fn sampler(&self) -> Option<&dyn Sampler> {
        match self.sampler {
            None => None,
            Some(k) => self.get(k).sampler(),
        }
    }

    /// The place in this set of the collector at `addr`, if it is here.
    pub(crate) fn position(&self, addr: *const ()) -> Option<usize> {
        (0..self.len()).find(|&k| self.addr(k) == addr)
    }

    /// The collectors that want this call site at this level, as a mask:
    /// each one's `max_level` first, then its `enabled`.
    pub(crate) fn wanting(&self, metadata: &Metadata<'_>) -> usize {
        let mut mask = 0;
        for (k, c) in self.held.iter().enumerate() {
            let c = c.get();
            let within = c.max_level().map_or(false, |most| metadata.level() <= most);
            if within && c.enabled(metadata) {
                mask |= 1 << k;
            }
        }
        mask
    }

    pub(crate) fn ceiling(&self) -> u8 {
        self.ceiling.load(Ordering::Relaxed)
    }

    pub(crate) fn refresh_ceiling(&self) {
        self.ceiling.store(self.ask_ceiling(), Ordering::Relaxed);
    }
}

/// The set a span reports to.
#[derive(Clone)]
pub(crate) enum SetRef {
    Global(&'static Installed),
    Scoped(Arc<Installed>),
}

impl SetRef {
    #[inline]
    pub(crate) fn get(&self) -> &Installed {
        match self {
            SetRef::Global(set) => set,
            SetRef::Scoped(set) => set,
        }
    }
}

const UNSET: u8 = 0;
const SETTING: u8 = 1;
const SET: u8 = 2;

static GLOBAL_STATE: AtomicU8 = AtomicU8::new(UNSET);
/// Written once, while `GLOBAL_STATE` is `SETTING`; read only after it is
/// `SET` (acquire), and never written again.
static GLOBAL: AtomicPtr<Installed> = AtomicPtr::new(std::ptr::null_mut());

/// Installs `collector` (a collector, an `Arc` of one, or [`Outputs`]) for
/// the whole process, for the rest of the run: every thread without
/// collectors of its own reports to it. Fails, dropping `collector`, if
/// process-wide collectors are installed already.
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
/// let again = ferrow::collect::set_global(Count(events)).unwrap_err(); // once per process
/// assert!(again.is_already_installed());
/// ```
pub fn set_global(collector: impl IntoCollector) -> Result<(), InitError> {
    let mut outputs = Outputs::new();
    collector.add_to(&mut outputs);
    install_global(outputs)
}

/// Installs a collector that lives for the rest of the run (a `static`, or
/// one leaked on purpose) for the whole process. Fails if process-wide
/// collectors are installed already. See [`set_global`].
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
pub fn set_global_static(collector: &'static dyn Collector) -> Result<(), InitError> {
    install_global(Outputs {
        held: vec![Held::Static(collector)],
    })
}

fn install_global(outputs: Outputs) -> Result<(), InitError> {
    if GLOBAL_STATE
        .compare_exchange(UNSET, SETTING, Ordering::Acquire, Ordering::Relaxed)
        .is_err()
    {
        return Err(InitError::already_installed());
    }
    // A collector's `max_level` may panic: the state goes back to UNSET.
    struct Unset;
    impl Drop for Unset {
        fn drop(&mut self) {
            GLOBAL_STATE.store(UNSET, Ordering::Release);
        }
    }
    let unset = Unset;
    let installed = Box::into_raw(Box::new(Installed::new(outputs)));
    std::mem::forget(unset);
    GLOBAL.store(installed, Ordering::Relaxed);
    GLOBAL_STATE.store(SET, Ordering::Release);
    update_threshold();
    callsite::rebuild_interest();
    Ok(())
}

/// The process-wide set, if one is installed.
#[inline]
pub(crate) fn global() -> Option<&'static Installed> {
    if GLOBAL_STATE.load(Ordering::Acquire) == SET {
        // SAFETY: SET is stored after GLOBAL, which is never written
        // again and points to a set that is never freed.
        unsafe { GLOBAL.load(Ordering::Relaxed).as_ref() }
    } else {
        None
    }
}

/// How many sets are installed for a thread, on all threads together.
/// While it is zero, no thread-local state is looked at.
static LIVE_SCOPES: AtomicUsize = AtomicUsize::new(0);

/// Every set installed for a thread, on any thread, for the most verbose
/// level that anything may want.
static SCOPED_SETS: Mutex<Vec<Arc<Installed>>> = Mutex::new(Vec::new());

/// The most verbose level any installed collector may want, as its
/// verbosity plus one: 0 while nothing is installed.
static THRESHOLD: AtomicU8 = AtomicU8::new(0);

/// The same for the process-wide collectors alone, which threads without
/// collectors of their own look at while another thread has some.
static GLOBAL_THRESHOLD: AtomicU8 = AtomicU8::new(0);

/// Whether the process-wide collectors may want `level`.
#[inline(always)]
pub(crate) fn level_wanted_globally(level: Level) -> bool {
    (level.index() as u8) < GLOBAL_THRESHOLD.load(Ordering::Relaxed)
}

/// Whether anything installed may want `level`: the first gate of every
/// call site, a load and a compare.
#[inline(always)]
pub(crate) fn level_wanted(level: Level) -> bool {
    (level.index() as u8) < THRESHOLD.load(Ordering::Relaxed)
}

/// Whether some thread has collectors of its own. (Acquire: once it is
/// seen back at zero, so is the threshold that the last scoped set had
/// raised, which is lowered first.)
#[inline(always)]
pub(crate) fn any_scoped() -> bool {
    LIVE_SCOPES.load(Ordering::Acquire) != 0
}

/// Told the new threshold (the most verbose level anything may want, or
/// `None`) whenever it may have changed: the `log` bridge sets the facade's
/// maximum level from it.
static THRESHOLD_WATCHER: Mutex<Option<ThresholdWatcher>> = Mutex::new(None);

/// What is told the threshold: the most verbose level, or `None`.
type ThresholdWatcher = fn(Option<Level>);

/// Has `watcher` told the threshold now and whenever it may change.
#[cfg(feature = "log")]
pub(crate) fn watch_threshold(watcher: ThresholdWatcher) {
    *lock(&THRESHOLD_WATCHER) = Some(watcher);
    update_threshold();
}

/// Sets `THRESHOLD` from the process-wide set and every thread's sets.
pub(crate) fn update_threshold() {
    let most = {
        let scoped = lock(&SCOPED_SETS);
        let global = global().map_or(0, Installed::ceiling);
        let mut most = global;
        for set in scoped.iter() {
            most = most.max(set.ceiling());
        }
        GLOBAL_THRESHOLD.store(global, Ordering::Relaxed);
        THRESHOLD.store(most, Ordering::Relaxed);
        most
    };
    let watcher = *lock(&THRESHOLD_WATCHER);
    if let Some(watcher) = watcher {
        watcher(Level::from_ceiling(most));
    }
}

/// Asks every installed set again for its most verbose level.
pub(crate) fn refresh_ceilings() {
    if let Some(global) = global() {
        global.refresh_ceiling();
    }
    let scoped = lock(&SCOPED_SETS).clone();
    for set in &scoped {
        set.refresh_ceiling();
    }
}

fn lock<T>(mutex: &Mutex<T>) -> std::sync::MutexGuard<'_, T> {
    mutex.lock().unwrap_or_else(|e| e.into_inner())
}

/// A thread's own sets, innermost last, each with the token of its guard.
struct Scopes {
    stack: Vec<(u64, Arc<Installed>)>,
    next_token: u64,
}

thread_local! {
    static SCOPES: RefCell<Scopes> = const {
        RefCell::new(Scopes { stack: Vec::new(), next_token: 0 })
    };
    /// Whether `SCOPES` is not empty, read without a borrow.
    static HAS_SCOPE: Cell<bool> = const { Cell::new(false) };
    /// Bumped whenever this thread's current set changes, so that what was
    /// remembered for the old one is not used for the new one.
    static SCOPE_GENERATION: Cell<u64> = const { Cell::new(0) };
}

/// Sets a thread's flag (`HAS_SCOPE`, the call sites' `ASKING`) to
/// `value` and returns what it was; `None` during thread teardown. Every
/// write of such a flag goes through here, so `LocalKey::try_with` is
/// compiled once for them rather than once per closure.
pub(crate) fn replace_flag(flag: &'static LocalKey<Cell<bool>>, value: bool) -> Option<bool> {
    flag.try_with(|f| f.replace(value)).ok()
}

/// Whether the current thread has collectors of its own: a load while no
/// thread has any, then a look at a flag of the thread's own, so that the
/// other threads keep the fast path while one thread has some.
#[inline(always)]
pub(crate) fn scoped_here() -> bool {
    any_scoped() && HAS_SCOPE.try_with(Cell::get).unwrap_or(false)
}

/// The most verbose level the current thread's collectors may want (its
/// own, or the process-wide ones), as its verbosity plus one.
pub(crate) fn ceiling_here() -> u8 {
    let own = if scoped_here() {
        SCOPES
            .try_with(|s| {
                s.try_borrow()
                    .ok()
                    .and_then(|s| s.stack.last().map(|(_, set)| set.ceiling()))
            })
            .ok()
            .flatten()
    } else {
        None
    };
    own.unwrap_or_else(|| global().map_or(0, Installed::ceiling))
}

/// The current thread's own set, if it has one.
#[inline]
pub(crate) fn thread_set() -> Option<Arc<Installed>> {
    if !HAS_SCOPE.try_with(Cell::get).unwrap_or(false) {
        return None;
    }
    SCOPES
        .try_with(|s| {
            s.try_borrow()
                .ok()
                .and_then(|s| s.stack.last().map(|(_, set)| set.clone()))
        })
        .ok()
        .flatten()
}

/// A number that changes whenever the current thread's set changes.
pub(crate) fn thread_generation() -> u64 {
    SCOPE_GENERATION.try_with(Cell::get).unwrap_or(0)
}

/// The set the current thread reports to: its own, or the process-wide
/// one.
#[inline]
pub(crate) fn current() -> Option<SetRef> {
    if scoped_here() {
        if let Some(set) = thread_set() {
            return Some(SetRef::Scoped(set));
        }
    }
    global().map(SetRef::Global)
}

/// Removes its own collectors from the current thread when dropped,
/// whatever was installed after them and in whatever order guards are
/// dropped: the thread's current collectors are then the innermost ones
/// still installed (or the process-wide ones). See [`set_scoped`]. It must
/// be dropped on the thread that made it.
///
/// ```
/// use std::sync::Arc;
/// use ferrow::testing::Capture;
///
/// let (outer, inner) = (Arc::new(Capture::new()), Arc::new(Capture::new()));
/// let outer_guard = ferrow::collect::set_scoped(outer.clone());
/// let inner_guard: ferrow::collect::ScopeGuard = ferrow::collect::set_scoped(inner.clone());
/// ferrow::info!("to inner");
/// drop(outer_guard); // out of order: `inner` stays current
/// ferrow::info!("to inner again");
/// drop(inner_guard);
/// ferrow::info!("to nobody");
/// assert_eq!((inner.lines().len(), outer.lines().len()), (2, 0));
/// ```
#[must_use = "the collector is removed again when the guard is dropped"]
pub struct ScopeGuard {
    token: u64,
    set: Arc<Installed>,
    /// The guard must be dropped on the thread that made it.
    _not_send: std::marker::PhantomData<*mut ()>,
}

impl fmt::Debug for ScopeGuard {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.write_str("ScopeGuard")
    }
}

/// Makes `collector` (a collector, an `Arc` of one, or [`Outputs`]) the
/// current thread's until the returned guard is dropped; then the thread's
/// previous collectors (or none) are back. Other threads keep theirs, and
/// pay nothing for it but a check. Spans made meanwhile keep reporting to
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
pub fn set_scoped(collector: impl IntoCollector) -> ScopeGuard {
    let mut outputs = Outputs::new();
    collector.add_to(&mut outputs);
    // Everything that may panic (a collector's `max_level`) comes before
    // any state changes.
    let set = Arc::new(Installed::new(outputs));
    {
        let mut scoped = lock(&SCOPED_SETS);
        scoped.push(set.clone());
        LIVE_SCOPES.fetch_add(1, Ordering::Relaxed);
    }
    update_threshold();
    let token = SCOPES
        .try_with(|s| {
            let mut s = s.borrow_mut();
            let token = s.next_token;
            s.next_token += 1;
            s.stack.push((token, set.clone()));
            token
        })
        .unwrap_or(u64::MAX);
    replace_flag(&HAS_SCOPE, true);
    bump_generation();
    ScopeGuard {
        token,
        set,
        _not_send: std::marker::PhantomData,
    }
}

fn bump_generation() {
    let _ = SCOPE_GENERATION.try_with(|g| g.set(g.get().wrapping_add(1)));
}

impl Drop for ScopeGuard {
    fn drop(&mut self) {
        let token = self.token;
        // Take the set out of the thread's stack, then let it go after the
        // borrow ends: dropping the last handle drops the collector, and
        // its `Drop` may record.
        let removed = SCOPES
            .try_with(|s| {
                let mut s = s.borrow_mut();
                let at = s.stack.iter().rposition(|(t, _)| *t == token)?;
                let (_, set) = s.stack.remove(at);
                replace_flag(&HAS_SCOPE, !s.stack.is_empty());
                Some(set)
            })
            .ok()
            .flatten();
        bump_generation();
        let unlisted = {
            let mut scoped = lock(&SCOPED_SETS);
            let mut at = 0;
            while at < scoped.len() && !Arc::ptr_eq(&scoped[at], &self.set) {
                at += 1;
            }
            if at < scoped.len() {
                Some(scoped.swap_remove(at))
            } else {
                None
            }
        };
        // The threshold comes down before the count does: a thread that
        // sees no scoped sets left must not see the threshold they raised
        // (`level_wanted_here` reads the count, then the threshold again).
        update_threshold();
        if unlisted.is_some() {
            LIVE_SCOPES.fetch_sub(1, Ordering::Release);
        }
        drop(unlisted);
        drop(removed);
    }
}

/// Runs `f` with `collector` (a collector, an `Arc` of one, or
/// [`Outputs`]) as the current thread's; see [`set_scoped`].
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
pub fn with<R>(collector: impl IntoCollector, f: impl FnOnce() -> R) -> R {
    let _guard = set_scoped(collector);
    f()
}
