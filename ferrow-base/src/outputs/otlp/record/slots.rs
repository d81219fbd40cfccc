//! The records of spans, open and queued, in slots allocated once and used
//! again.
//!
//! A span's record is written in its slot when the span is made, filled in
//! there while it is open, and read out of it by the exporter's thread
//! once queued: it never moves between threads, and a record's memory (its
//! lists and texts keep their capacity) serves span after span. The
//! [`Id`] handed to the core names the slot and its generation, which
//! changes each time the slot's span closes, so that an id kept past its
//! span's close (or one made up by the application: ids can be named in
//! `parent:`) finds nothing rather than another span. Each slot has a lock
//! of its own, since calls for one span may come from several threads at
//! once; it is held to write what was built already, never while a field
//! is formatted (formatting may make spans of its own).
//!
//! Free slots wait in a shared list, from which each thread takes a few at
//! a time into a cache of its own; the exporter gives them back a batch at
//! a time. Slots live in segments kept until the exporter is dropped: the
//! first holds a full queue of the default size (or the queue, when it is
//! smaller) and is allocated as the exporter starts (so that the
//! application's threads do not pay for fresh memory span by span while
//! the queue fills), the others, each twice the size of the one before,
//! as the spans open and queued at once first reach them. Memory grows
//! with the most spans open at once, never with the spans made, and a
//! large queue costs memory only once that many spans wait.

use crate::collect::Time;
use std::borrow::Cow;
use std::cell::RefCell;
use std::ptr;
use std::sync::atomic::{AtomicPtr, Ordering};
use std::sync::{Arc, Mutex, MutexGuard, PoisonError};

use crate::core::fork;
use crate::core::identity::random;
use std::time::Duration;

use crate::otlp::record::model::{KeyValue, SpanData, Status, SPAN_KIND_INTERNAL};
use crate::otlp::record::recycle;
use crate::Id;

/// The most slots of the first segment, allocated as the exporter
/// starts: the default queue (2048) full and a batch (512) open. A larger
/// queue grows into later segments as it fills.
const MAX_FIRST_SEGMENT: usize = 2048 + 512;
/// Slots in the second segment (a power of two); segment `k` after the
/// first has `GROWTH << (k - 1)`.
const GROWTH_SHIFT: u32 = 6;
const GROWTH: usize = 1 << GROWTH_SHIFT;
/// Segments at most: about a quarter of a billion slots.
const SEGMENTS: usize = 23;
/// How many free slots a thread takes from the shared list at once.
const TAKEN_AT_ONCE: usize = 32;
/// A thread's cache holds at most this many free slots; past it, half go
/// back to the shared list.
const MAX_CACHED: usize = 4 * TAKEN_AT_ONCE;
/// Lists that grew past this many items are not kept for the next span.
const MAX_KEPT_CAPACITY: usize = 64;
/// The attribute capacity of a new slot's record: the fields of a typical
/// span, its level and its target.
const NEW_ATTRIBUTES: usize = 6;

// Every index fits an id's upper half with one added.
const _: () = assert!(MAX_FIRST_SEGMENT + GROWTH * ((1 << (SEGMENTS - 1)) - 1) < u32::MAX as usize);

/// The id of a span that was not kept: it names no slot.
pub(crate) const NOT_KEPT: u64 = 1;

/// Where a slot is in its round.
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
enum Phase {
    /// In a free list or a thread's cache; its record is empty.
    Free,
    /// Its span is open: the id of this generation finds it.
    Open,
    /// Its span closed and its index is in the exporter's queue.
    Queued,
}

struct Slot {
    generation: u32,
    phase: Phase,
    span: SpanData,
    /// The clock when the span was made and when it closed, turned into
    /// the record's Unix times by the exporter's thread; `None` when the
    /// record has its times already.
    start: Option<Time>,
    end: Option<Time>,
}

/// A slot on cache lines of its own: slots of different threads, or of a
/// thread and the exporter, do not share a line.
#[repr(align(64))]
struct Cell(Mutex<Slot>);

// The slots are shared by every thread of the application and the
// exporter's: what the raw segment pointers hold must be safe to share.
const _: fn() = || {
    fn shared_across_threads<T: Send + Sync>() {}
    shared_across_threads::<Cell>();
};

pub(crate) struct Slots {
    /// Segment `k`: null until allocated, then `self.segment_len(k)`
    /// cells from a leaked boxed slice, freed in `drop`.
    segments: [AtomicPtr<Cell>; SEGMENTS],
    /// Slots of the first segment.
    first: usize,
    /// The generation of every slot when it is made.
    first_generation: u32,
    /// The fork epoch they were made in.
    epoch: u32,
    free: Mutex<Free>,
}

/// The shared list of free slots, and the slots never used yet.
struct Free {
    indices: Vec<u32>,
    /// Slots from here on were never handed out.
    unused: usize,
}

/// What [`Slots::close`] did.
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub(crate) enum Closed {
    /// The id names no open span.
    NotOpen,
    /// Queued, with this many spans waiting now.
    Queued(usize),
    /// The queue did not take it: the record was discarded.
    Dropped,
}

/// A free slot taken for a span being made, with the attribute list its
/// fields go into (the calling thread's spare, which keeps its capacity).
/// Given back if dropped unused (a field's formatting panicked).
pub(crate) struct Reserved<'a> {
    slots: &'a Arc<Slots>,
    index: Option<u32>,
    attributes: Vec<KeyValue>,
}

impl Reserved<'_> {
    pub(crate) fn attributes(&mut self) -> &mut Vec<KeyValue> {
        &mut self.attributes
    }
}

impl Drop for Reserved<'_> {
    fn drop(&mut self) {
        if let Some(index) = self.index.take() {
            self.slots.give_back(&[index]);
        }
    }
}

/// A thread's cache: free slots of one exporter, and a spare attribute
/// list. A thread that makes spans for another exporter gives these back
/// first; a thread that ends gives them back as it goes.
struct Own {
    slots: Arc<Slots>,
    free: Vec<u32>,
    attributes: Vec<KeyValue>,
}

impl Drop for Own {
    fn drop(&mut self) {
        if fork::epoch() == self.slots.epoch {
            self.slots.give_back(&self.free);
            return;
        }
        // The slots a forked parent left: a thread of the parent's may
        // hold their lock for good. Not waited for (the indices are then
        // not used again, which is all that is lost).
        if let Ok(mut free) = self.slots.free.try_lock() {
            free.indices.extend_from_slice(&self.free);
        }
    }
}

thread_local! {
    static OWN: RefCell<Option<Own>> = const { RefCell::new(None) };
}

impl Slots {
    /// Slots for `expected` spans open or queued at once in the first
    /// segment (within bounds), more as needed.
    #[cfg(test)]
    pub(crate) fn new(expected: usize) -> Arc<Slots> {
        Slots::with_first_generation(expected, 0)
    }

    /// The same, the slots' generations starting at `generation`: ids of
    /// other slots (a forked parent's) are then unlikely to name these.
    pub(crate) fn with_first_generation(expected: usize, generation: u32) -> Arc<Slots> {
        Arc::new(Slots {
            segments: [(); SEGMENTS].map(|_| AtomicPtr::new(ptr::null_mut())),
            first: expected.clamp(GROWTH, MAX_FIRST_SEGMENT),
            first_generation: generation,
            epoch: fork::epoch(),
            free: Mutex::new(Free {
                indices: Vec::new(),
                unused: 0,
            }),
        })
    }

    /// A free slot for a span about to be made; `None` when every slot is
    /// taken.
    pub(crate) fn reserve<'a>(self: &'a Arc<Slots>) -> Option<Reserved<'a>> {
        let mut stale = false;
        let cached = OWN
            .try_with(|own| {
                let mut own = own.try_borrow_mut().ok()?;
                let own = match &mut *own {
                    Some(own) if Arc::ptr_eq(&own.slots, self) => own,
                    other => {
                        // A thread's first span here, or its first after a
                        // fork was noticed: a span whose ids came from the
                        // generator it inherited is not kept.
                        if random::reseed_if_forked() {
                            stale = true;
                            return None;
                        }
                        other.insert(Own {
                            slots: self.clone(),
                            free: Vec::with_capacity(MAX_CACHED),
                            attributes: Vec::new(),
                        })
                    }
                };
                if own.free.is_empty() {
                    self.take_free(TAKEN_AT_ONCE, &mut own.free);
                }
                let index = own.free.pop()?;
                Some((index, std::mem::take(&mut own.attributes)))
            })
            .ok()
            .flatten();
        if stale {
            return None;
        }
        let (index, attributes) = match cached {
            Some(taken) => taken,
            // A thread being torn down, or a span made while a field of
            // another was formatted: straight from the shared list.
            None => {
                let mut one = Vec::with_capacity(1);
                self.take_free(1, &mut one);
                (one.pop()?, Vec::new())
            }
        };
        Some(Reserved {
            slots: self,
            index: Some(index),
            attributes,
        })
    }

    /// Opens the span in the reserved slot: its attributes, the clock read
    /// when it was made, and what `fill` writes (under the slot's lock: it
    /// must only write what is built already). Returns its id.
    pub(crate) fn open(
        &self,
        mut reserved: Reserved<'_>,
        start: Option<Time>,
        fill: impl FnOnce(&mut SpanData),
    ) -> Id {
        let index = match reserved.index.take() {
            Some(index) => index,
            None => return Id::from_u64(NOT_KEPT),
        };
        let mut slot = self.lock(index);
        debug_assert_eq!(slot.phase, Phase::Free);
        slot.phase = Phase::Open;
        slot.start = start;
        slot.end = None;
        std::mem::swap(&mut slot.span.attributes, &mut reserved.attributes);
        fill(&mut slot.span);
        let id = id_of(index, slot.generation);
        drop(slot);
        // The slot's empty list, in place of the one given to it.
        let spare = std::mem::take(&mut reserved.attributes);
        let _ = OWN.try_with(|own| {
            if let Ok(mut own) = own.try_borrow_mut() {
                if let Some(own) = own.as_mut() {
                    if own.attributes.capacity() < spare.capacity() {
                        own.attributes = spare;
                    }
                }
            }
        });
        id
    }

    /// Runs `change` on the record of the open span `id` names, if there
    /// is one, under its slot's lock: it must only move in what is built
    /// already.
    pub(crate) fn with<R>(&self, id: Id, change: impl FnOnce(&mut SpanData) -> R) -> Option<R> {
        let (index, generation) = locate(id)?;
        let mut slot = self.try_lock(index)?;
        if slot.phase == Phase::Open && slot.generation == generation {
            Some(change(&mut slot.span))
        } else {
            None
        }
    }

    /// Whether `id` could name one of these slots at all (ids of spans
    /// that were not kept do not).
    pub(crate) fn could_name_a_slot(id: Id) -> bool {
        locate(id).is_some()
    }

    /// Closes the open span `id` names: later calls with its id find
    /// nothing, and `queue` is offered its slot's index (under the slot's
    /// lock, so that the exporter finds the record finished). When
    /// `queue` does not take it (`None`), the record is discarded and the
    /// slot freed.
    pub(crate) fn close(
        &self,
        id: Id,
        end: Option<Time>,
        queue: impl FnOnce(u32) -> Option<usize>,
    ) -> Closed {
        self.close_with(id, end, |index, _, _| queue(index))
    }

    /// [`close`](Self::close), with `queue` shown the record and how long
    /// the span took (when both clocks were read), to judge it by.
    pub(crate) fn close_with(
        &self,
        id: Id,
        end: Option<Time>,
        queue: impl FnOnce(u32, &SpanData, Option<Duration>) -> Option<usize>,
    ) -> Closed {
        let (index, generation) = match locate(id) {
            Some(found) => found,
            None => return Closed::NotOpen,
        };
        let mut slot = match self.try_lock(index) {
            Some(slot) => slot,
            None => return Closed::NotOpen,
        };
        if slot.phase != Phase::Open || slot.generation != generation {
            return Closed::NotOpen;
        }
        slot.generation = slot.generation.wrapping_add(1);
        slot.end = end;
        let took = match (slot.start, end) {
            (Some(start), Some(end)) => Some(end.duration_since(start)),
            _ => None,
        };
        if let Some(waiting) = queue(index, &slot.span, took) {
            slot.phase = Phase::Queued;
            return Closed::Queued(waiting);
        }
        discard(&mut slot);
        drop(slot);
        self.give_back_own(index);
        Closed::Dropped
    }

    /// Moves the queued record of slot `index` into `into` (which should
    /// be an emptied record: the slot keeps it for a later span), with its
    /// Unix times, and leaves the slot ready to be freed; false if the
    /// slot held no queued record.
    pub(crate) fn take_queued(&self, index: u32, into: &mut SpanData) -> bool {
        let mut slot = match self.try_lock(index) {
            Some(slot) => slot,
            None => return false,
        };
        if slot.phase != Phase::Queued {
            return false;
        }
        std::mem::swap(&mut slot.span, into);
        if let Some(start) = slot.start.take() {
            into.start_time_unix_nano = start.unix_nanos();
        }
        if let Some(end) = slot.end.take() {
            into.end_time_unix_nano = end.unix_nanos().max(into.start_time_unix_nano);
        }
        slot.phase = Phase::Free;
        true
    }

    /// Discards the queued record of slot `index` (the queue was cleared)
    /// and frees the slot.
    pub(crate) fn discard_queued(&self, index: u32) {
        if let Some(mut slot) = self.try_lock(index) {
            if slot.phase == Phase::Queued {
                discard(&mut slot);
                drop(slot);
                self.give_back(&[index]);
            }
        }
    }

    /// How many spans are open now (for shutdown: it walks every slot).
    pub(crate) fn count_open(&self) -> usize {
        let mut open = 0;
        for segment in 0..SEGMENTS {
            if self.segments[segment].load(Ordering::Acquire).is_null() {
                continue;
            }
            let first = (0..segment).map(|k| self.segment_len(k)).sum::<usize>();
            for index in first..first + self.segment_len(segment) {
                if let Some(slot) = self.try_lock(index as u32) {
                    open += usize::from(slot.phase == Phase::Open);
                }
            }
        }
        open
    }

    /// Puts free slots back on the shared list.
    pub(crate) fn give_back(&self, indices: &[u32]) {
        if !indices.is_empty() {
            self.free_list().indices.extend_from_slice(indices);
        }
    }

    /// Frees a slot into the calling thread's cache when it caches these
    /// slots, else into the shared list.
    fn give_back_own(&self, index: u32) {
        let cached = OWN
            .try_with(|own| {
                let mut own = own.try_borrow_mut().ok()?;
                let own = own.as_mut()?;
                if !ptr::eq(Arc::as_ptr(&own.slots), self) {
                    return None;
                }
                own.free.push(index);
                if own.free.len() > MAX_CACHED {
                    let half = own.free.len() / 2;
                    self.give_back(&own.free[half..]);
                    own.free.truncate(half);
                }
                Some(())
            })
            .ok()
            .flatten();
        if cached.is_none() {
            self.give_back(&[index]);
        }
    }

    /// Moves up to `wanted` free slots into `into`: from the shared list,
    /// or else slots never used, allocating their segment if need be.
    ///
    /// A thread comes here once in `TAKEN_AT_ONCE` spans: where a fork is
    /// looked for. In a forked child these slots are the parent's copy,
    /// whose lock a thread of the parent's may hold for good: none is
    /// taken, and the exporter starts afresh on its next call.
    fn take_free(&self, wanted: usize, into: &mut Vec<u32>) {
        if fork::check().0 != self.epoch {
            return;
        }
        let mut free = self.free_list();
        if !free.indices.is_empty() {
            let from = free.indices.len().saturating_sub(wanted);
            into.extend(free.indices.drain(from..));
            return;
        }
        if free.unused >= self.max_slots() {
            return;
        }
        let (segment, offset) = self.segment_of(free.unused);
        if self.segments[segment].load(Ordering::Acquire).is_null() {
            self.allocate(segment);
        }
        // Within the segment that holds the first unused slot.
        let count = wanted.min(self.segment_len(segment) - offset);
        let first = free.unused;
        free.unused += count;
        // Handed out from the end: the lowest index is used first.
        into.extend((first..first + count).rev().map(|index| index as u32));
    }

    /// Allocates the first segment unless it is already: the exporter
    /// does this as it starts, so that the application's threads find the
    /// memory for a full queue allocated and written once, rather than
    /// paying for fresh memory span by span while the queue fills.
    pub(crate) fn prepare(&self) {
        if self.segments[0].load(Ordering::Acquire).is_null() {
            self.allocate(0);
        }
    }

    /// Allocates, ahead of the application's threads, the segment the next
    /// unused slots come from and the one after it (the exporter does this
    /// after each batch): a large queue filling up then finds its slots
    /// made, rather than a span's thread making a segment of thousands at
    /// once. Memory still follows the spans open and queued at once, at
    /// most about twice that.
    pub(crate) fn prepare_ahead(&self) {
        let unused = self.free_list().unused;
        if unused >= self.max_slots() {
            return;
        }
        let (segment, _) = self.segment_of(unused);
        for segment in segment..(segment + 2).min(SEGMENTS) {
            if self.segments[segment].load(Ordering::Acquire).is_null() {
                self.allocate(segment);
            }
        }
    }

    /// Allocates segment `segment` and publishes it, unless another
    /// thread did meanwhile.
    fn allocate(&self, segment: usize) {
        let cells: Box<[Cell]> = (0..self.segment_len(segment))
            .map(|_| {
                Cell(Mutex::new(Slot {
                    generation: self.first_generation,
                    phase: Phase::Free,
                    span: SpanData {
                        attributes: Vec::with_capacity(NEW_ATTRIBUTES),
                        ..empty_record()
                    },
                    start: None,
                    end: None,
                }))
            })
            .collect();
        let head = Box::into_raw(cells) as *mut Cell;
        let published = self.segments[segment].compare_exchange(
            ptr::null_mut(),
            head,
            Ordering::AcqRel,
            Ordering::Acquire,
        );
        if published.is_err() {
            let cells = ptr::slice_from_raw_parts_mut(head, self.segment_len(segment));
            // SAFETY: `head` is the boxed slice made above, of this many
            // cells; it was not published (the segment was not null), so
            // nothing else has seen it.
            drop(unsafe { Box::from_raw(cells) });
        }
    }

    /// The cell of slot `index`, if its segment is allocated.
    fn cell(&self, index: u32) -> Option<&Cell> {
        let (segment, offset) = self.segment_of(index as usize);
        let head = self.segments.get(segment)?.load(Ordering::Acquire);
        if head.is_null() {
            return None;
        }
        // SAFETY: a non-null head was stored by `allocate` (with Release,
        // read here with Acquire, so its cells are seen initialised): it
        // is the start of a leaked boxed slice of `segment_len(segment)`
        // cells, and `segment_of` gives an offset below that, so the
        // pointer is in bounds. The slice is freed only in `drop`,
        // which takes `&mut self`: no reference from `&self` outlives it.
        // Cells are only ever shared (`&Cell`, their contents behind a
        // mutex), never mutably borrowed.
        Some(unsafe { &*head.add(offset) })
    }

    /// The lock of slot `index`, which must be allocated: an index this
    /// module handed out.
    fn lock(&self, index: u32) -> MutexGuard<'_, Slot> {
        match self.try_lock(index) {
            Some(slot) => slot,
            None => unreachable!("slot {} was handed out but is not allocated", index),
        }
    }

    /// The lock of slot `index`, if it exists. A panic elsewhere while a
    /// slot was locked leaves its record whole: go on.
    fn try_lock(&self, index: u32) -> Option<MutexGuard<'_, Slot>> {
        let cell = self.cell(index)?;
        Some(cell.0.lock().unwrap_or_else(PoisonError::into_inner))
    }

    fn free_list(&self) -> MutexGuard<'_, Free> {
        self.free.lock().unwrap_or_else(PoisonError::into_inner)
    }

    /// The segment that holds slot `index`, and the slot's offset in it.
    fn segment_of(&self, index: usize) -> (usize, usize) {
        if index < self.first {
            return (0, index);
        }
        let shifted = index - self.first + GROWTH;
        let segment = (usize::BITS - 1 - shifted.leading_zeros() - GROWTH_SHIFT) as usize;
        (segment + 1, shifted - (GROWTH << segment))
    }

    /// Slots at most, all segments together.
    fn max_slots(&self) -> usize {
        self.first + GROWTH * ((1 << (SEGMENTS - 1)) - 1)
    }

    fn segment_len(&self, segment: usize) -> usize {
        match segment {
            0 => self.first,
            _ => GROWTH << (segment - 1),
        }
    }
}

impl Drop for Slots {
    fn drop(&mut self) {
        for segment in 0..SEGMENTS {
            let head = *self.segments[segment].get_mut();
            if head.is_null() {
                continue;
            }
            let cells = ptr::slice_from_raw_parts_mut(head, self.segment_len(segment));
            // SAFETY: `head` came from `Box::into_raw` of a boxed slice of
            // exactly this many cells in `allocate`, published once into
            // this segment (from null, by a compare-and-swap; the loser
            // frees its own), and is freed only here; `&mut self` means no
            // cell is borrowed.
            drop(unsafe { Box::from_raw(cells) });
        }
    }
}

/// An empty record, as a free slot holds it.
pub(crate) fn empty_record() -> SpanData {
    SpanData {
        trace_id: [0; 16],
        span_id: [0; 8],
        trace_state: String::new(),
        parent_span_id: None,
        flags: 0,
        name: Cow::Borrowed(""),
        kind: SPAN_KIND_INTERNAL,
        start_time_unix_nano: 0,
        end_time_unix_nano: 0,
        attributes: Vec::new(),
        dropped_attributes_count: 0,
        events: Vec::new(),
        dropped_events_count: 0,
        links: Vec::new(),
        dropped_links_count: 0,
        status: Status::default(),
    }
}

/// Empties a record that was sent, keeping the memory of its lists and
/// texts for the next span (unless a list grew unusually long). The
/// events' attribute lists go back to the application's threads.
pub(crate) fn clear_record(span: &mut SpanData) {
    span.trace_state.clear();
    span.parent_span_id = None;
    span.name = Cow::Borrowed("");
    clear_list(&mut span.attributes);
    recycle::give_back(span.events.drain(..).map(|event| event.attributes));
    clear_list(&mut span.events);
    clear_list(&mut span.links);
    span.dropped_attributes_count = 0;
    span.dropped_events_count = 0;
    span.dropped_links_count = 0;
    span.status.code = Status::default().code;
    span.status.message.clear();
}

fn clear_list<T>(list: &mut Vec<T>) {
    if list.capacity() > MAX_KEPT_CAPACITY {
        *list = Vec::new();
    } else {
        list.clear();
    }
}

/// Empties a slot whose span will not be sent, and frees it.
fn discard(slot: &mut Slot) {
    clear_record(&mut slot.span);
    slot.start = None;
    slot.end = None;
    slot.phase = Phase::Free;
}

/// The id of the span in slot `index` at `generation`: the index plus one
/// in the upper half (never zero), the generation in the lower.
fn id_of(index: u32, generation: u32) -> Id {
    Id::from_u64(((u64::from(index) + 1) << 32) | u64::from(generation))
}

/// The slot index and generation an id names, if it could be one of ours.
fn locate(id: Id) -> Option<(u32, u32)> {
    let bits = id.into_u64();
    let index = (bits >> 32) as u32;
    if index == 0 {
        return None;
    }
    Some((index - 1, bits as u32))
}

#[cfg(test)]
mod tests {
    use super::*;

    fn open(slots: &Arc<Slots>, name: &'static str) -> Id {
        let reserved = slots.reserve().expect("a free slot");
        slots.open(reserved, None, |span| span.name = name.into())
    }

    fn name_of(slots: &Slots, id: Id) -> Option<String> {
        slots.with(id, |span| span.name.to_string())
    }

    /// Closes `id` into a queue that takes it; returns the slot's index.
    fn close_queued(slots: &Slots, id: Id) -> Option<u32> {
        let mut queued = None;
        let closed = slots.close(id, None, |index| {
            queued = Some(index);
            Some(1)
        });
        assert_eq!(closed == Closed::Queued(1), queued.is_some());
        queued
    }

    #[test]
    fn spans_are_found_by_their_id_until_closed_and_a_reused_slot_is_not_found_by_the_old_id() {
        let slots = Slots::new(GROWTH);
        let a = open(&slots, "a");
        let b = open(&slots, "b");
        assert_ne!(a, b);
        assert_eq!(name_of(&slots, a).as_deref(), Some("a"));
        let index = close_queued(&slots, a).expect("queued");
        assert_eq!(close_queued(&slots, a), None);
        assert_eq!(name_of(&slots, a), None);
        let mut sent = empty_record();
        assert!(slots.take_queued(index, &mut sent));
        assert_eq!(sent.name, "a");
        slots.give_back(&[index]);
        // Dropped rather than queued: freed at once, into this thread's
        // cache, and used by the next span.
        assert_eq!(slots.close(b, None, |_| None), Closed::Dropped);
        let c = open(&slots, "c");
        assert_eq!(c.into_u64() >> 32, b.into_u64() >> 32, "the slot of b");
        assert_ne!(c, b);
        assert_eq!(name_of(&slots, b), None);
        assert_eq!(name_of(&slots, c).as_deref(), Some("c"));
        // The record read out of a's slot left an empty one behind.
        let d = open(&slots, "d");
        assert_eq!(
            slots.with(d, |span| span.attributes.len() + span.events.len()),
            Some(0)
        );
    }

    #[test]
    fn ids_that_name_no_slot_find_nothing() {
        let slots = Slots::new(GROWTH);
        let kept = open(&slots, "kept");
        let bits = kept.into_u64();
        let made_up = [
            1,
            NOT_KEPT,
            u64::MAX,
            bits ^ 1,         // another generation
            bits + (1 << 32), // a slot not in use
            bits + (1 << 60), // a segment never allocated
        ];
        for bits in made_up {
            let id = Id::from_u64(bits);
            assert_eq!(name_of(&slots, id), None, "{:x}", bits);
            assert_eq!(slots.close(id, None, |_| Some(1)), Closed::NotOpen);
        }
        assert_eq!(name_of(&slots, kept).as_deref(), Some("kept"));
    }

    #[test]
    fn spans_made_on_several_threads_close_on_another_and_the_slab_grows_past_its_first_segment() {
        let slots = Slots::new(GROWTH);
        let ids: Vec<Id> = (0..4)
            .map(|_| {
                let slots = slots.clone();
                std::thread::spawn(move || (0..100).map(|_| open(&slots, "t")).collect::<Vec<Id>>())
            })
            .flat_map(|t| t.join().unwrap())
            .collect();
        let mut unique = ids.clone();
        unique.sort();
        unique.dedup();
        assert_eq!(unique.len(), 400);
        let closer = slots.clone();
        let closed = std::thread::spawn(move || {
            ids.iter()
                .filter(|id| close_queued(&closer, **id).is_some())
                .count()
        });
        assert_eq!(closed.join().unwrap(), 400);
    }

    #[test]
    fn the_exporter_makes_the_next_segments_before_the_spans_reach_them() {
        let slots = Slots::new(GROWTH);
        let allocated = |slots: &Slots| {
            (0..SEGMENTS)
                .filter(|&k| !slots.segments[k].load(Ordering::Acquire).is_null())
                .count()
        };
        assert_eq!(allocated(&slots), 0);
        slots.prepare_ahead();
        assert_eq!(allocated(&slots), 2);
        // Into the second segment: the third is made ahead.
        let open: Vec<Id> = (0..GROWTH + 1).map(|_| open(&slots, "s")).collect();
        assert_eq!(allocated(&slots), 2);
        slots.prepare_ahead();
        assert_eq!(allocated(&slots), 3);
        assert_eq!(open.len(), GROWTH + 1);
    }

    #[test]
    fn segments_follow_each_other_without_gaps() {
        let slots = Slots::new(100);
        let mut expected = (0, 0);
        for index in 0..5000 {
            let (segment, offset) = slots.segment_of(index);
            assert_eq!((segment, offset), expected, "{}", index);
            expected = if offset + 1 == slots.segment_len(segment) {
                (segment + 1, 0)
            } else {
                (segment, offset + 1)
            };
        }
    }
}
