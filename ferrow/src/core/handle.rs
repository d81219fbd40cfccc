//! The shared state of an enabled span, its counted handle, and making a
//! span: its trace identity, and telling each collector that wants it.

use std::marker::PhantomData;
use std::ptr::NonNull;
use std::sync::atomic::{fence, AtomicUsize, Ordering};

use super::callsite::{Callsite, Parent};
use super::collect::{Collector, Fields, NewSpan};
use super::dispatch::{Installed, SetRef};
use super::identity::random;
use super::span::{Relative, Span};
use super::stack;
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

/// One [`Slot`] per collector of a span's set.
#[derive(Clone)]
pub(crate) enum Slots {
    Inline(u8, [Slot; INLINE]),
    Boxed(Box<[Slot]>),
}

impl Slots {
    fn from_fn(len: usize, mut slot: impl FnMut(usize) -> Slot) -> Slots {
        if len <= INLINE {
            let mut slots = [Slot::NONE; INLINE];
            for (k, s) in slots.iter_mut().enumerate().take(len) {
                *s = slot(k);
            }
            Slots::Inline(len as u8, slots)
        } else {
            Slots::Boxed((0..len).map(slot).collect())
        }
    }

    #[inline]
    pub(crate) fn get(&self, k: usize) -> Slot {
        match self {
            Slots::Inline(len, slots) if k < usize::from(*len) => slots[k],
            Slots::Boxed(slots) if k < slots.len() => slots[k],
            _ => Slot::NONE,
        }
    }

    fn set(&mut self, k: usize, slot: Slot) {
        match self {
            Slots::Inline(_, slots) => slots[k] = slot,
            Slots::Boxed(slots) => slots[k] = slot,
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
    context: TraceContext,
    slots: Slots,
}

impl Drop for SpanData {
    fn drop(&mut self) {
        let set = self.set.get();
        for_each_bit(self.kept, |k| {
            if let Some(id) = self.slots.get(k).id {
                set.get(k).close(id);
            }
        });
    }
}

/// Calls `f` with the index of each bit set in `mask`, lowest first.
#[inline]
fn for_each_bit(mut mask: usize, mut f: impl FnMut(usize)) {
    while mask != 0 {
        let k = mask.trailing_zeros() as usize;
        mask &= mask - 1;
        f(k);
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
    data: SpanData,
}

// SAFETY: a `SpanRef` gives shared access to a `SpanData`, which is `Send`
// and `Sync` (its collectors are), and the count is atomic; the one
// mutable access (`data_mut`) is taken while the handle is the only one.
unsafe impl Send for SpanRef {}
// SAFETY: as above.
unsafe impl Sync for SpanRef {}

impl SpanRef {
    fn new(data: SpanData) -> SpanRef {
        let ptr = spare::take();
        // SAFETY: `ptr` is an allocation for a `Counted` that holds none.
        unsafe {
            ptr.as_ptr().write(Counted {
                refs: AtomicUsize::new(1),
                data,
            })
        };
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

    /// Whether both handles name the same span.
    pub(crate) fn ptr_eq(a: &SpanRef, b: &SpanRef) -> bool {
        a.ptr == b.ptr
    }

    pub(crate) fn callsite(&self) -> &'static Callsite {
        self.data().callsite
    }

    pub(crate) fn context(&self) -> &TraceContext {
        &self.data().context
    }

    /// The id of the first collector that recorded the span.
    pub(crate) fn first_id(&self) -> Option<Id> {
        let data = self.data();
        if data.kept == 0 {
            return None;
        }
        data.slots.get(data.kept.trailing_zeros() as usize).id
    }

    /// Collector `k`'s id of the span, if it recorded it.
    pub(crate) fn own_id(&self, k: usize) -> Option<Id> {
        let data = self.data();
        if k < usize::BITS as usize && data.kept & (1 << k) != 0 {
            data.slots.get(k).id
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
        let data = self.data();
        let set = data.set.get();
        for_each_bit(data.kept, |k| {
            if let Some(id) = data.slots.get(k).id {
                f(k, set.get(k), id);
            }
        });
    }

    pub(crate) fn set(&self) -> &Installed {
        self.data().set.get()
    }

    /// What the children of this span see as their parent in collector
    /// `k` of its own set.
    fn slot(&self, k: usize) -> Slot {
        self.data().slots.get(k)
    }

    /// What a child made for `set` sees of this span: copied, so that no
    /// borrow is held while collectors are called. Collectors of `set`
    /// that are not in the span's own set see no parent.
    pub(crate) fn view_in(&self, set: &Installed) -> View {
        let data = self.data();
        if std::ptr::eq(data.set.get(), set) {
            return View {
                context: data.context.clone(),
                slots: data.slots.clone(),
            };
        }
        let own = data.set.get();
        View {
            context: data.context.clone(),
            slots: Slots::from_fn(set.len(), |k| match own.position(set.addr(k)) {
                Some(at) => data.slots.get(at),
                None => Slot::NONE,
            }),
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

/// What a child made for a set sees of the span stack below it: the
/// trace context of the innermost span, and for each collector of the set
/// the innermost span that collector knows of.
pub(crate) fn view_across(stack: &[SpanRef], set: &Installed) -> Option<View> {
    let top = stack.last()?;
    Some(View {
        context: top.context().clone(),
        slots: Slots::from_fn(set.len(), |k| {
            let addr = set.addr(k);
            stack
                .iter()
                .rev()
                .find_map(|e| e.set().position(addr).map(|at| e.slot(at)))
                .unwrap_or(Slot::NONE)
        }),
    })
}

/// What a span's children see of it: its trace context, and its slots.
pub(crate) struct View {
    pub(crate) context: TraceContext,
    pub(crate) slots: Slots,
}

/// The parent of a new span or event, resolved for one set.
pub(crate) enum Resolved {
    /// No parent.
    Root,
    /// An id given alone: the first collector's.
    Id(Id),
    /// A span of another process.
    Remote(TraceContext),
    /// A span of this one.
    Local(View),
}

impl Resolved {
    /// What collector `k` is told the parent is.
    #[inline]
    pub(crate) fn slot(&self, k: usize) -> Slot {
        match self {
            Resolved::Root => Slot::NONE,
            Resolved::Id(id) if k == 0 => Slot {
                id: Some(*id),
                span: Slot::NONE.span,
            },
            Resolved::Id(_) => Slot::NONE,
            Resolved::Remote(context) => Slot {
                id: None,
                span: context.span_id(),
            },
            Resolved::Local(view) => view.slots.get(k),
        }
    }

    /// The trace context of the parent, if it has one.
    pub(crate) fn context(&self) -> Option<&TraceContext> {
        match self {
            Resolved::Root | Resolved::Id(_) => None,
            Resolved::Remote(context) => Some(context),
            Resolved::Local(view) => Some(&view.context),
        }
    }
}

/// Resolves `parent` for a span or event of `set`.
pub(crate) fn resolve(parent: Parent<'_>, set: &SetRef) -> Resolved {
    let relative = match parent {
        Parent::Current => {
            return match stack::current_view(set.get()) {
                Some(view) => Resolved::Local(view),
                None => Resolved::Root,
            }
        }
        Parent::Explicit(relative) => relative,
    };
    match relative {
        Relative::None => Resolved::Root,
        Relative::Id(id) => Resolved::Id(id),
        Relative::Remote(context) => Resolved::Remote(context.clone()),
        Relative::Span(span) => match &span.inner {
            None => Resolved::Root,
            Some(span) => Resolved::Local(span.view_in(set.get())),
        },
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
    let resolved = resolve(parent, &set);
    let span_id = random::span_id();
    let context = match resolved.context() {
        Some(parent) => parent.child(span_id),
        None => TraceContext::root(random::trace_id(), span_id),
    };
    let len = set.get().len();
    let slots = Slots::from_fn(len, |k| resolved.slot(k));
    let mut handle = SpanRef::new(SpanData {
        callsite,
        set,
        kept: 0,
        context,
        slots,
    });
    let metadata = callsite.metadata(level);
    let fields = Fields::new(callsite.names(), values);
    // A collector that panics in `new_span` unwinds through `handle`, which
    // closes the span for the collectors told before it.
    for_each_bit(mask, |k| {
        if k >= len {
            return;
        }
        let parent = resolved.slot(k);
        // SAFETY: `handle` is the only handle (it is not on the stack nor
        // given out yet), and no reference from it outlives this closure.
        let data = unsafe { handle.data_mut() };
        let id = data.set.get().get(k).new_span(&NewSpan {
            metadata,
            parent: parent.id,
            parent_span_id: parent.span_id(),
            context: &data.context,
            fields,
        });
        data.slots.set(
            k,
            Slot {
                id: Some(id),
                span: span_id,
            },
        );
        data.kept |= 1 << k;
    });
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
