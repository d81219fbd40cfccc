//! The shared state of an enabled span, its counted handle, and making a
//! span: its trace identity, and telling each collector that wants it.

use std::cell::UnsafeCell;
use std::marker::PhantomData;
use std::ptr::{self, NonNull};
use std::sync::atomic::{fence, AtomicUsize, Ordering};
use std::sync::Mutex;

use super::callsite::{Callsite, Parent};
use super::collect::{Closed, Collector, Fields, NewSpan, Sampler};
use super::dispatch::{Installed, SetRef};
use super::identity::random;
use super::span::{Relative, Span};
use super::stack;
use super::time::Lazy;
use crate::field::Value;
use crate::{Id, Level, SpanId, TraceContext};

/// What the children of a span see as their parent in one collector: the
/// span itself when the collector recorded it, else the nearest ancestor
/// it did (or a span of another process, or nothing).
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub(crate) struct Slot {
    /// The collector's id of that span, if it is one of this process.
    pub(crate) id: Option<Id>,
    /// That span's span id; all zeros for none.
    pub(crate) span: SpanId,
}

impl Slot {
    pub(crate) const NONE: Slot = Slot {
        id: None,
        span: SpanId::from_bytes([0; 8]),
    };

    pub(crate) fn span_id(&self) -> Option<SpanId> {
        if self.span.is_valid() {
            Some(self.span)
        } else {
            None
        }
    }
}

/// Inline room for the slots of this many collectors; more are boxed.
const INLINE: usize = 2;

/// One [`Slot`] per collector of a span's set: the first ones inline, the
/// rest (for sets of more than two collectors) boxed.
#[derive(Clone)]
pub(crate) struct Slots {
    inline: [Slot; INLINE],
    rest: Option<Box<[Slot]>>,
}

impl Slots {
    /// `len` slots of no parent.
    #[inline]
    pub(crate) fn none(len: usize) -> Slots {
        Slots {
            inline: [Slot::NONE; INLINE],
            rest: Slots::rest_for(len),
        }
    }

    /// The boxed part of `len` slots of no parent.
    #[inline]
    fn rest_for(len: usize) -> Option<Box<[Slot]>> {
        if len > INLINE {
            Some(vec![Slot::NONE; len - INLINE].into_boxed_slice())
        } else {
            None
        }
    }

    /// Slot `k`; no parent past the end.
    #[inline]
    pub(crate) fn get(&self, k: usize) -> Slot {
        if k < INLINE {
            self.inline[k]
        } else {
            match &self.rest {
                Some(rest) => rest.get(k - INLINE).copied().unwrap_or(Slot::NONE),
                None => Slot::NONE,
            }
        }
    }

    /// Becomes a copy of `other` (of a set of the same length).
    #[inline]
    fn copy_from(&mut self, other: &Slots) {
        self.inline = other.inline;
        if let (Some(rest), Some(from)) = (&mut self.rest, &other.rest) {
            rest.copy_from_slice(from);
        }
    }

    #[inline]
    fn set(&mut self, k: usize, slot: Slot) {
        if k < INLINE {
            self.inline[k] = slot;
        } else if let Some(s) = self.rest.as_mut().and_then(|rest| rest.get_mut(k - INLINE)) {
            *s = slot;
        }
    }
}

/// The shared state of an enabled span; dropping the last handle closes it
/// for every collector that recorded it.
pub(crate) struct SpanData {
    /// Where the span was made: its declared field names.
    callsite: &'static Callsite,
    set: SetRef,
    /// The collectors of `set` that recorded it, as a mask.
    kept: usize,
    /// The span's own trace context, and what its children see.
    lineage: Lineage,
}

impl Drop for SpanData {
    fn drop(&mut self) {
        let set = self.set.get();
        // Read once, by the first collector that asks, for all of them.
        let end = Lazy::new();
        if self.kept == 1 {
            // One collector, the first: the common case, without the loop.
            if let Some(id) = self.lineage.slots.inline[0].id {
                set.get(0).closed(Closed { id, end: &end });
            }
            return;
        }
        let slots = &self.lineage.slots;
        each_told(self.kept, |k| {
            if let Some(id) = slots.get(k).id {
                set.get(k).closed(Closed { id, end: &end });
            }
        });
    }
}

/// Calls `f` with each index set in `kept`, lowest first, for several
/// collectors: every one is told even when one before it panics, and the
/// first panic goes on once all have been; a collector's panic leaves the
/// others told as if the call had returned.
fn each_told(kept: usize, mut f: impl FnMut(usize)) {
    let mut panic = None;
    let mut kept = kept;
    while kept != 0 {
        let k = kept.trailing_zeros() as usize;
        kept &= kept - 1;
        let told = std::panic::catch_unwind(std::panic::AssertUnwindSafe(|| f(k)));
        if let Err(payload) = told {
            panic.get_or_insert(payload);
        }
    }
    if let Some(payload) = panic {
        std::panic::resume_unwind(payload);
    }
}

/// A counted handle to a [`SpanData`]: what `Arc` does, with only what a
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
    /// The thread that made the span ([`stack::thread_key`]): its enters
    /// and exits count in `local_entries`, without an atomic write.
    owner: usize,
    /// The entries of this span on `owner`'s stack of entered spans. Only
    /// that thread touches it, while it holds a handle; the last handle's
    /// drop reads it after the acquire that orders it after those writes.
    local_entries: UnsafeCell<usize>,
    /// The entries of this span on other threads' stacks.
    shared_entries: AtomicUsize,
    data: SpanData,
}

// SAFETY: a `SpanRef` gives shared access to a `SpanData`, which is `Send`
// and `Sync` (its collectors are), and the count is atomic; the one
// mutable access (`data_mut`) is taken while the handle is the only one.
unsafe impl Send for SpanRef {}
// SAFETY: as above.
unsafe impl Sync for SpanRef {}

impl SpanRef {
    /// A new span of `callsite` for `set`, recorded by none of its
    /// collectors yet, with no lineage. Each field is written where it
    /// lives: a span assembled elsewhere and copied in makes the processor
    /// wait for the copy's loads to catch up with the stores before them.
    #[inline(always)]
    fn new(callsite: &'static Callsite, set: SetRef) -> SpanRef {
        let ptr = spare::take();
        let len = set.get().len();
        let p = ptr.as_ptr();
        // SAFETY: `ptr` is an allocation for a `Counted` that holds none;
        // every field is written once before the handle is used.
        unsafe {
            ptr::addr_of_mut!((*p).refs).write(AtomicUsize::new(1));
            ptr::addr_of_mut!((*p).owner).write(stack::thread_key());
            ptr::addr_of_mut!((*p).local_entries).write(UnsafeCell::new(0));
            ptr::addr_of_mut!((*p).shared_entries).write(AtomicUsize::new(0));
            ptr::addr_of_mut!((*p).data.callsite).write(callsite);
            ptr::addr_of_mut!((*p).data.set).write(set);
            ptr::addr_of_mut!((*p).data.kept).write(0);
            ptr::addr_of_mut!((*p).data.lineage.context).write(TraceContext::NONE);
            ptr::addr_of_mut!((*p).data.lineage.slots.inline).write([Slot::NONE; INLINE]);
            ptr::addr_of_mut!((*p).data.lineage.slots.rest).write(Slots::rest_for(len));
        }
        SpanRef {
            ptr,
            _owns: PhantomData,
        }
    }

    #[inline]
    fn data(&self) -> &SpanData {
        // SAFETY: the allocation lives while any handle does, and this is
        // one.
        unsafe { &self.ptr.as_ref().data }
    }

    /// The state, to fill in while the span is being made.
    ///
    /// # Safety
    /// This handle is the only one, and no reference from `data` is alive.
    unsafe fn data_mut(&mut self) -> &mut SpanData {
        // SAFETY: the caller's promise.
        unsafe { &mut (*self.ptr.as_ptr()).data }
    }

    /// An entry of this span for the stack of entered spans of the thread
    /// whose key is `thread`, counted: the span is not freed while it has
    /// one (an entry left by a forgotten guard keeps it for good).
    #[inline]
    pub(crate) fn entry(&self, thread: usize) -> Entry {
        // SAFETY: see `data`.
        let counted = unsafe { self.ptr.as_ref() };
        let local = thread != 0 && thread == counted.owner;
        if local {
            // SAFETY: only the owner thread, this one, touches the count,
            // and it holds a handle.
            unsafe { *counted.local_entries.get() += 1 };
        } else {
            counted.shared_entries.fetch_add(1, Ordering::Relaxed);
        }
        Entry {
            ptr: self.ptr,
            local,
        }
    }

    /// Whether `entry` is one of this span.
    #[inline]
    pub(crate) fn is(&self, entry: &Entry) -> bool {
        self.ptr == entry.ptr
    }
}

impl std::ops::Deref for SpanRef {
    type Target = SpanData;

    #[inline]
    fn deref(&self) -> &SpanData {
        self.data()
    }
}

impl SpanData {
    pub(crate) fn callsite(&self) -> &'static Callsite {
        self.callsite
    }

    pub(crate) fn context(&self) -> &TraceContext {
        &self.lineage.context
    }

    /// Whether a collector recorded the span (not one that only
    /// [carries](carry) a caller's context).
    #[inline]
    pub(crate) fn is_recorded(&self) -> bool {
        self.kept != 0
    }

    /// The id of the first collector that recorded the span.
    pub(crate) fn first_id(&self) -> Option<Id> {
        let data = self;
        if data.kept == 0 {
            return None;
        }
        data.lineage
            .slots
            .get(data.kept.trailing_zeros() as usize)
            .id
    }

    /// Collector `k`'s id of the span, if it recorded it.
    pub(crate) fn own_id(&self, k: usize) -> Option<Id> {
        let data = self;
        if k < usize::BITS as usize && data.kept & (1 << k) != 0 {
            data.lineage.slots.get(k).id
        } else {
            None
        }
    }

    /// Calls `f` with each collector that recorded the span and its id.
    #[inline]
    pub(crate) fn each_kept(&self, mut f: impl FnMut(&dyn Collector, Id)) {
        self.each_kept_at(|_, collector, id| f(collector, id));
    }

    /// [`each_kept`](Self::each_kept), with the collector's place in the set.
    #[inline]
    pub(crate) fn each_kept_at(&self, mut f: impl FnMut(usize, &dyn Collector, Id)) {
        let data = self;
        let set = data.set.get();
        if data.kept == 1 {
            // One collector, the first: the common case, without the loop.
            if let Some(id) = data.lineage.slots.inline[0].id {
                f(0, set.get(0), id);
            }
            return;
        }
        each_told(data.kept, |k| {
            if let Some(id) = data.lineage.slots.get(k).id {
                f(k, set.get(k), id);
            }
        });
    }

    pub(crate) fn set(&self) -> &Installed {
        self.set.get()
    }

    /// What the children of this span see as their parent in collector
    /// `k` of its own set.
    fn slot(&self, k: usize) -> Slot {
        self.lineage.slots.get(k)
    }

    /// Writes what a child made for `set` takes from this span into
    /// `into`: copied field by field, so that no borrow is held while
    /// collectors are called (and nothing big moves). Collectors of `set`
    /// that are not in the span's own set see no parent.
    #[inline]
    pub(crate) fn inherit_into(&self, set: &Installed, into: &mut Lineage) {
        let data = self;
        into.context.copy_from(&data.lineage.context);
        if std::ptr::eq(data.set.get(), set) {
            into.slots.copy_from(&data.lineage.slots);
            return;
        }
        let own = data.set.get();
        for k in 0..set.len() {
            if let Some(at) = own.position(set.addr(k)) {
                into.slots.set(k, data.lineage.slots.get(at));
            }
        }
    }

    /// Collector `k` of `set`'s id of the span, if it recorded it.
    pub(crate) fn own_id_in(&self, set: &Installed, k: usize) -> Option<Id> {
        let own = self.set();
        if std::ptr::eq(own, set) {
            self.own_id(k)
        } else {
            own.position(set.addr(k)).and_then(|at| self.own_id(at))
        }
    }
}

impl Clone for SpanRef {
    #[inline]
    fn clone(&self) -> SpanRef {
        // SAFETY: see `data`.
        let refs = unsafe { &self.ptr.as_ref().refs };
        // Relaxed, as `Arc` does: a new handle comes from an existing one,
        // which keeps the allocation alive meanwhile.
        let old = refs.fetch_add(1, Ordering::Relaxed);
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
        // SAFETY: see `data`.
        let refs = unsafe { &self.ptr.as_ref().refs };
        // The last handle sees 1 and nobody can take another meanwhile:
        // every other handle would be counted. The acquire pairs with the
        // release decrements of handles dropped on other threads.
        if refs.load(Ordering::Acquire) != 1 {
            if refs.fetch_sub(1, Ordering::Release) != 1 {
                return;
            }
            fence(Ordering::Acquire);
        }
        // SAFETY: see `data`.
        let counted = unsafe { self.ptr.as_ref() };
        // SAFETY: the owner thread wrote the count while it held a handle,
        // before its release above; nobody writes it now.
        let local = unsafe { *counted.local_entries.get() };
        if local != 0 || counted.shared_entries.load(Ordering::Acquire) != 0 {
            // Still on a stack of entered spans, under a guard that was
            // forgotten (`mem::forget`): the span stays open and its memory
            // is kept, as the stack may still read it.
            keep_forever(self.ptr);
            return;
        }
        // The allocation goes back even when a collector's `close` panics.
        struct GiveBack(NonNull<Counted>);
        impl Drop for GiveBack {
            fn drop(&mut self) {
                // SAFETY: the value was dropped (or its drop unwound) just
                // before; the allocation came from `spare::take`.
                unsafe { spare::give(self.0) }
            }
        }
        let _give_back = GiveBack(self.ptr);
        // SAFETY: this was the last handle: nothing uses the `Counted`
        // after it is dropped.
        unsafe { std::ptr::drop_in_place(self.ptr.as_ptr()) };
    }
}

/// The spans kept for good because a forgotten guard left them on a
/// stack: listed, so that a leak checker sees them held on purpose.
static KEPT_FOREVER: Mutex<Vec<usize>> = Mutex::new(Vec::new());

#[cold]
fn keep_forever(ptr: NonNull<Counted>) {
    let mut kept = KEPT_FOREVER.lock().unwrap_or_else(|e| e.into_inner());
    let addr = ptr.as_ptr() as usize;
    // A loop: `contains` would compile a slice search in for this alone.
    for &k in kept.iter() {
        if k == addr {
            return;
        }
    }
    kept.push(addr);
}

/// A span on a thread's stack of entered spans: counted in the span (see
/// [`SpanRef::entry`]), not as a handle, so that entering and exiting on
/// the thread that made the span take no atomic write.
pub(crate) struct Entry {
    ptr: NonNull<Counted>,
    /// Counted in `local_entries` (else in `shared_entries`).
    local: bool,
}

impl Entry {
    /// The span's state.
    #[inline]
    pub(crate) fn data(&self) -> &SpanData {
        // SAFETY: a counted entry keeps the span's memory, and its state
        // never changes after the span is made.
        unsafe { &self.ptr.as_ref().data }
    }

    /// Uncounts the entry, as it leaves the stack on the thread that made
    /// it.
    #[inline]
    pub(crate) fn leave(self) {
        // SAFETY: as in `data`.
        let counted = unsafe { self.ptr.as_ref() };
        if self.local {
            // SAFETY: a local entry is this thread's, the owner's, and the
            // thread holds a handle (the exiting guard's span).
            unsafe { *counted.local_entries.get() -= 1 };
        } else {
            counted.shared_entries.fetch_sub(1, Ordering::Release);
        }
    }

    /// A new handle to the span.
    pub(crate) fn handle(&self) -> SpanRef {
        // SAFETY: as in `data`.
        let counted = unsafe { self.ptr.as_ref() };
        let old = counted.refs.fetch_add(1, Ordering::Relaxed);
        if old > isize::MAX as usize {
            std::process::abort();
        }
        SpanRef {
            ptr: self.ptr,
            _owns: PhantomData,
        }
    }
}

/// A span's ancestry as a new span or event sees it: the trace context it
/// inherits (none while its trace id is all zeros: a root, or a parent
/// named by an id alone), and what each collector of its set is told the
/// parent is. Filled in place: the parts are copied field by field, never
/// moved as a whole.
pub(crate) struct Lineage {
    pub(crate) context: TraceContext,
    pub(crate) slots: Slots,
}

impl Lineage {
    /// No parent, for a set of `len` collectors.
    #[inline]
    pub(crate) fn none(len: usize) -> Lineage {
        Lineage {
            context: TraceContext::NONE,
            slots: Slots::none(len),
        }
    }

    /// The inherited trace context, if there is one.
    #[inline]
    pub(crate) fn context(&self) -> Option<&TraceContext> {
        if self.context.trace_id().is_valid() {
            Some(&self.context)
        } else {
            None
        }
    }

    /// What collector `k` is told the parent is.
    #[inline]
    pub(crate) fn slot(&self, k: usize) -> Slot {
        self.slots.get(k)
    }
}

/// Writes into `into` (fresh from [`Lineage::none`]) what a span or event
/// of `set` with `parent` inherits.
#[inline]
pub(crate) fn inherit(parent: Parent<'_>, set: &Installed, into: &mut Lineage) {
    let relative = match parent {
        Parent::Current => {
            stack::inherit(set, into);
            return;
        }
        Parent::Explicit(relative) => relative,
    };
    match relative {
        Relative::None => {}
        Relative::Id(id) => into.slots.set(
            0,
            Slot {
                id: Some(id),
                span: Slot::NONE.span,
            },
        ),
        Relative::Remote(context) => {
            into.context.copy_from(context);
            for k in 0..set.len() {
                into.slots.set(
                    k,
                    Slot {
                        id: None,
                        span: context.span_id(),
                    },
                );
            }
        }
        Relative::Span(span) => {
            if let Some(span) = &span.inner {
                span.inherit_into(set, into);
            }
        }
    }
}

/// Writes into `into` what a new span or event of `set` takes from the
/// spans entered below it (`stack`, innermost last) when the innermost is
/// of another set: that one's trace context, and for each collector the
/// innermost span it knows of.
pub(crate) fn inherit_across(stack: &[Entry], set: &Installed, into: &mut Lineage) {
    let top = match stack.last() {
        Some(top) => top.data(),
        None => return,
    };
    into.context.copy_from(top.context());
    for k in 0..set.len() {
        let addr = set.addr(k);
        let found = stack
            .iter()
            .rev()
            .find_map(|e| e.data().set().position(addr).map(|at| e.data().slot(at)));
        if let Some(slot) = found {
            into.slots.set(k, slot);
        }
    }
}

/// Makes a span of `callsite` at `level` for the collectors of `set` in
/// `mask`: new ids (a new trace for a root), then each collector told in
/// turn.
pub(crate) fn make(
    callsite: &'static Callsite,
    set: SetRef,
    mask: usize,
    level: Level,
    parent: Parent<'_>,
    values: &[&dyn Value],
) -> Span {
    let mut handle = SpanRef::new(callsite, set);
    let remote = matches!(parent, Parent::Explicit(Relative::Remote(_)));
    let span_id = {
        // SAFETY: `handle` is the only handle (it is not on the stack nor
        // given out yet), and no reference from it outlives this block.
        let data = unsafe { handle.data_mut() };
        inherit(parent, data.set.get(), &mut data.lineage);
        let root = data.lineage.context().is_none();
        if root {
            data.lineage.context.restart(random::trace_id());
        }
        if root || remote {
            sample_local_root(data.set.get(), &mut data.lineage.context, remote);
        }
        let span_id = random::span_id();
        data.lineage.context.set_span_id(span_id);
        span_id
    };
    // The children's view starts as the parent's, for the collectors that
    // leave this span out; each one that records it takes its place.
    let metadata = callsite.metadata(level);
    let fields = Fields::new(callsite.names(), values);
    // Read once, by the first collector that asks, for all of them.
    let start = Lazy::new();
    let mut mask = mask;
    while mask != 0 {
        let k = mask.trailing_zeros() as usize;
        mask &= mask - 1;
        // SAFETY: as above, for this turn.
        let data = unsafe { handle.data_mut() };
        let set = data.set.get();
        if k >= set.len() {
            break;
        }
        let parent = data.lineage.slots.get(k);
        // A collector that panics here unwinds through `handle`, which
        // closes the span for the collectors told before it.
        let id = set.get(k).new_span(&NewSpan {
            metadata,
            parent: parent.id,
            parent_span_id: parent.span_id(),
            context: &data.lineage.context,
            fields,
            start: &start,
        });
        if id == Id::LEFT_OUT {
            // The children's view stays the parent's for this collector.
            continue;
        }
        data.lineage.slots.set(
            k,
            Slot {
                id: Some(id),
                span: span_id,
            },
        );
        data.kept |= 1 << k;
    }
    Span::from_ref(handle)
}

/// The set's head sampler, if it has one, decides the trace of a local
/// root (`remote`: its parent is a caller's context, else it is new).
#[inline]
fn sample_local_root(set: &Installed, context: &mut TraceContext, remote: bool) {
    if let Some(sampler) = set.sampler() {
        decide(sampler, context, remote);
    }
}

#[cold]
#[inline(never)]
fn decide(sampler: &dyn Sampler, context: &mut TraceContext, remote: bool) {
    let parent = if remote { Some(&*context) } else { None };
    let sampled = sampler.sample(context.trace_id(), parent);
    context.set_sampled(sampled);
}

/// A span that no collector of `set` records but that was given a
/// caller's `context` as its parent: it records nothing, and carries the
/// context on, so that [`Span::trace_context`] hands on what was received
/// (with the set's sampling decision in its flags, as for a recorded local
/// root), and so that spans made inside it, when it is entered, join the
/// caller's trace with the caller's span as their parent.
#[cold]
#[inline(never)]
pub(crate) fn carry(callsite: &'static Callsite, set: SetRef, context: &TraceContext) -> Span {
    let mut handle = SpanRef::new(callsite, set);
    {
        // SAFETY: as in `make`.
        let data = unsafe { handle.data_mut() };
        inherit(
            Parent::Explicit(Relative::Remote(context)),
            data.set.get(),
            &mut data.lineage,
        );
        sample_local_root(data.set.get(), &mut data.lineage.context, true);
    }
    Span::from_ref(handle)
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
            // `pop` rather than `drain`, which would be compiled in for
            // this loop alone.
            while let Some(ptr) = self.0.pop() {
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
