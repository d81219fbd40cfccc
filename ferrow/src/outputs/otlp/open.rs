//! The spans still open: records being filled in until their span closes.
//!
//! A table in shards (one per creating thread, as the queue has), each a
//! slab of slots behind its own lock. The [`Id`] handed to the core names
//! the shard, the slot and the slot's generation, which changes each time
//! the slot is freed, so that an id kept past its span's close (or one made
//! up by the application: ids can be named in `parent:`) finds nothing
//! rather than another span. Locks are held to move a record in or out, or
//! to add what was already built outside: never while a field is
//! formatted, since formatting may make spans of its own.

use std::sync::{Mutex, MutexGuard, PoisonError};

use super::model::SpanData;
use super::shard::{own_shard, shard_count, Padded, MAX_SHARDS};
use crate::Id;

/// Bits of an id: the slot's generation in the low 32, the shard in the
/// next 4, the slot's index plus one in the top 28 (never zero).
const SHARD_SHIFT: u32 = 32;
const INDEX_SHIFT: u32 = 36;
/// Slots per shard at most: about a quarter of a billion open spans.
const MAX_SLOTS: usize = (1 << (64 - INDEX_SHIFT)) - 1;

// Four bits name the shard.
const _: () = assert!(MAX_SHARDS <= 1 << (INDEX_SHIFT - SHARD_SHIFT));

struct Slot {
    generation: u32,
    span: Option<SpanData>,
}

#[derive(Default)]
struct Slab {
    slots: Vec<Slot>,
    free: Vec<u32>,
}

pub(crate) struct OpenSpans {
    shards: Box<[Padded<Mutex<Slab>>]>,
}

/// The id of a span that was not kept (a full table): it names no slot.
pub(crate) const NOT_KEPT: u64 = 1 << SHARD_SHIFT;

impl OpenSpans {
    pub(crate) fn new() -> OpenSpans {
        OpenSpans::with_shards(shard_count())
    }

    fn with_shards(shards: usize) -> OpenSpans {
        OpenSpans {
            shards: (0..shards.clamp(1, MAX_SHARDS))
                .map(|_| Padded(Mutex::new(Slab::default())))
                .collect(),
        }
    }

    /// Keeps `span` until [`remove`](OpenSpans::remove) and names it.
    pub(crate) fn insert(&self, span: SpanData) -> Id {
        let shard = own_shard(self.shards.len());
        let mut slab = self.lock(shard);
        let index = match slab.free.pop() {
            Some(index) => index as usize,
            None if slab.slots.len() < MAX_SLOTS => {
                slab.slots.push(Slot {
                    generation: 0,
                    span: None,
                });
                slab.slots.len() - 1
            }
            None => return Id::from_u64(NOT_KEPT),
        };
        let slot = &mut slab.slots[index];
        slot.span = Some(span);
        let generation = slot.generation;
        Id::from_u64(
            ((index as u64 + 1) << INDEX_SHIFT)
                | ((shard as u64) << SHARD_SHIFT)
                | u64::from(generation),
        )
    }

    /// Runs `change` on the open span `id` names, if there is one, under
    /// its shard's lock: it must only move in what is built already.
    pub(crate) fn with<R>(&self, id: Id, change: impl FnOnce(&mut SpanData) -> R) -> Option<R> {
        let (shard, index, generation) = self.locate(id)?;
        let mut slab = self.lock(shard);
        match slab.slots.get_mut(index) {
            Some(Slot {
                generation: g,
                span: Some(span),
            }) if *g == generation => Some(change(span)),
            _ => None,
        }
    }

    /// Takes the open span `id` names out of the table.
    pub(crate) fn remove(&self, id: Id) -> Option<SpanData> {
        let (shard, index, generation) = self.locate(id)?;
        let mut slab = self.lock(shard);
        let slot = slab.slots.get_mut(index)?;
        if slot.generation != generation {
            return None;
        }
        let span = slot.span.take()?;
        slot.generation = slot.generation.wrapping_add(1);
        slab.free.push(index as u32);
        Some(span)
    }

    /// The shard, slot index and generation an id names, if it could be
    /// one of ours.
    fn locate(&self, id: Id) -> Option<(usize, usize, u32)> {
        let bits = id.into_u64();
        let index = (bits >> INDEX_SHIFT) as usize;
        let shard = ((bits >> SHARD_SHIFT) & 0xf) as usize;
        if index == 0 || shard >= self.shards.len() {
            return None;
        }
        Some((shard, index - 1, bits as u32))
    }

    /// A panic elsewhere while a lock was held leaves the slab whole: go on.
    fn lock(&self, shard: usize) -> MutexGuard<'_, Slab> {
        self.shards[shard]
            .lock()
            .unwrap_or_else(PoisonError::into_inner)
    }
}

#[cfg(test)]
mod tests {
    use super::*;
    use crate::outputs::otlp::model::{Status, SPAN_KIND_INTERNAL};

    fn span(name: &'static str) -> SpanData {
        SpanData {
            trace_id: [1; 16],
            span_id: [2; 8],
            trace_state: String::new(),
            parent_span_id: None,
            flags: 1,
            name: name.into(),
            kind: SPAN_KIND_INTERNAL,
            start_time_unix_nano: 1,
            end_time_unix_nano: 0,
            attributes: Vec::new(),
            events: Vec::new(),
            links: Vec::new(),
            status: Status::default(),
        }
    }

    fn name_of(open: &OpenSpans, id: Id) -> Option<String> {
        open.with(id, |span| span.name.to_string())
    }

    #[test]
    fn spans_are_found_by_their_id_until_removed_and_a_reused_slot_is_not_found_by_the_old_id() {
        let open = OpenSpans::with_shards(1);
        let a = open.insert(span("a"));
        let b = open.insert(span("b"));
        assert_ne!(a, b);
        assert_eq!(name_of(&open, a).as_deref(), Some("a"));
        assert_eq!(open.remove(a).map(|s| s.name), Some("a".into()));
        assert_eq!(open.remove(a), None);
        assert_eq!(name_of(&open, a), None);
        // The slot of `a` again, under a new generation.
        let c = open.insert(span("c"));
        assert_ne!(c, a);
        assert_eq!(c.into_u64() >> INDEX_SHIFT, a.into_u64() >> INDEX_SHIFT);
        assert_eq!(name_of(&open, a), None);
        assert_eq!(name_of(&open, c).as_deref(), Some("c"));
        assert_eq!(name_of(&open, b).as_deref(), Some("b"));
    }

    #[test]
    fn ids_that_name_no_slot_find_nothing() {
        let open = OpenSpans::with_shards(2);
        let kept = open.insert(span("kept"));
        let bits = kept.into_u64();
        let made_up = [
            1,
            NOT_KEPT,
            u64::MAX,
            bits ^ 1,                    // another generation
            bits + (1 << INDEX_SHIFT),   // a slot never used
            bits | (0xf << SHARD_SHIFT), // a shard that does not exist
        ];
        for bits in made_up {
            let id = Id::from_u64(bits);
            assert_eq!(name_of(&open, id), None, "{:x}", bits);
            assert_eq!(open.remove(id), None, "{:x}", bits);
        }
        assert_eq!(name_of(&open, kept).as_deref(), Some("kept"));
    }

    #[test]
    fn spans_made_on_one_thread_close_on_another() {
        let open = std::sync::Arc::new(OpenSpans::with_shards(4));
        let ids: Vec<Id> = (0..4)
            .map(|_| {
                let open = open.clone();
                std::thread::spawn(move || {
                    (0..50).map(|_| open.insert(span("t"))).collect::<Vec<Id>>()
                })
            })
            .flat_map(|t| t.join().unwrap())
            .collect::<Vec<Id>>();
        let mut unique = ids.clone();
        unique.sort();
        unique.dedup();
        assert_eq!(unique.len(), 200);
        let closer = open.clone();
        let removed = std::thread::spawn(move || {
            ids.iter()
                .filter(|id| closer.remove(**id).is_some())
                .count()
        });
        assert_eq!(removed.join().unwrap(), 200);
    }
}
