//! The bounded queue of closed spans: the indices of their slots, in a
//! ring of atomics that any thread pushes to without a lock and the
//! exporter's thread empties a batch at a time.
//!
//! A push claims the next position with one compare-and-swap on the tail
//! (refused when the queue holds its bound already: the item is dropped
//! and counted, never waited for), then stores the index plus one in that
//! position's cell. The consumer reads cells from the head up to the
//! first one not stored yet (a push between its claim and its store),
//! empties them, and moves the head past them; a cell is claimed again
//! only once the head has passed it, since the bound is at most the
//! ring's size. One consumer at a time: a lock of its own, taken once per
//! batch.
//!
//! The cells come in chunks allocated the first time a push reaches them,
//! so that a large bound costs memory only once that many spans wait:
//! setting up a queue allocates a pointer per chunk, nothing more.

use std::ptr;
use std::sync::atomic::{AtomicPtr, AtomicU32, AtomicU64, AtomicUsize, Ordering};
use std::sync::{Mutex, PoisonError};

use crate::otlp::queue::shard::Padded;

/// Cells per chunk (a power of two): 16 KiB.
const CHUNK_SHIFT: u32 = 12;
const CHUNK: usize = 1 << CHUNK_SHIFT;

pub(crate) struct Ring {
    /// Chunk `k` holds the cells of positions `k * CHUNK` on (modulo the
    /// ring's size): null until a push reaches it, then `chunk_len`
    /// cells from a leaked boxed slice, freed in `drop`. Each cell holds
    /// an index plus one, or 0 when not (yet) written.
    chunks: Box<[AtomicPtr<AtomicU32>]>,
    /// Cells per chunk: `CHUNK`, or the ring's size when smaller.
    chunk_len: usize,
    /// The ring's size less one (a power of two, at least the bound).
    mask: usize,
    bound: usize,
    /// The next position to claim.
    tail: Padded<AtomicUsize>,
    /// The next position to read: every cell before it is empty.
    head: Padded<AtomicUsize>,
    consumer: Mutex<()>,
    dropped: AtomicU64,
}

impl Ring {
    /// A queue of at most `bound` indices; `bound` must be far below
    /// `usize::MAX` (the settings cap it).
    pub(crate) fn new(bound: usize) -> Ring {
        let size = bound.max(1).next_power_of_two();
        let chunk_len = size.min(CHUNK);
        Ring {
            chunks: (0..size / chunk_len)
                .map(|_| AtomicPtr::new(ptr::null_mut()))
                .collect(),
            chunk_len,
            mask: size - 1,
            bound,
            tail: Padded(AtomicUsize::new(0)),
            head: Padded(AtomicUsize::new(0)),
            consumer: Mutex::new(()),
            dropped: AtomicU64::new(0),
        }
    }

    /// The cell of `position`, if its chunk is allocated.
    #[inline]
    fn cell(&self, position: usize) -> Option<&AtomicU32> {
        let at = position & self.mask;
        let head = self.chunks[at >> CHUNK_SHIFT].load(Ordering::Acquire);
        if head.is_null() {
            return None;
        }
        // SAFETY: a non-null pointer was stored by `allocate` (with
        // Release, read here with Acquire, so its cells are seen
        // initialised): the start of a leaked boxed slice of `chunk_len`
        // cells. `at & (CHUNK - 1)` is below `chunk_len` (when the ring is
        // smaller than a chunk, `at` is below its size, which is
        // `chunk_len`). The slice is freed only in `drop`, which takes
        // `&mut self`, so the reference cannot outlive it.
        Some(unsafe { &*head.add(at & (CHUNK - 1)) })
    }

    /// The cell of `position`, allocating its chunk the first time.
    #[inline]
    fn cell_or_allocate(&self, position: usize) -> &AtomicU32 {
        loop {
            if let Some(cell) = self.cell(position) {
                return cell;
            }
            self.allocate((position & self.mask) >> CHUNK_SHIFT);
        }
    }

    /// Allocates chunk `chunk` and publishes it, unless another thread
    /// did meanwhile.
    #[cold]
    fn allocate(&self, chunk: usize) {
        let cells: Box<[AtomicU32]> = (0..self.chunk_len).map(|_| AtomicU32::new(0)).collect();
        let head = Box::into_raw(cells) as *mut AtomicU32;
        let published = self.chunks[chunk].compare_exchange(
            ptr::null_mut(),
            head,
            Ordering::AcqRel,
            Ordering::Acquire,
        );
        if published.is_err() {
            // SAFETY: `head` is the boxed slice of `chunk_len` cells made
            // above; it was not published, so nothing else has seen it.
            drop(unsafe { Box::from_raw(ptr::slice_from_raw_parts_mut(head, self.chunk_len)) });
        }
    }

    /// Chunks allocated so far.
    #[cfg(test)]
    fn chunks_allocated(&self) -> usize {
        self.chunks
            .iter()
            .filter(|c| !c.load(Ordering::Acquire).is_null())
            .count()
    }

    /// Queues `index` (below `u32::MAX`) and returns how many are waiting
    /// now; `None` if the queue was full and the index not taken (counted
    /// as dropped).
    pub(crate) fn push(&self, index: u32) -> Option<usize> {
        debug_assert!(index < u32::MAX);
        loop {
            // The head first: a tail read after it is never behind it.
            let head = self.head.load(Ordering::Acquire);
            let tail = self.tail.load(Ordering::Relaxed);
            let waiting = tail.wrapping_sub(head);
            if waiting >= self.bound {
                self.count_dropped(1);
                return None;
            }
            if self
                .tail
                .compare_exchange_weak(
                    tail,
                    tail.wrapping_add(1),
                    Ordering::Relaxed,
                    Ordering::Relaxed,
                )
                .is_ok()
            {
                // The cell is empty: the head had passed its previous
                // use (read with Acquire above, after the consumer
                // emptied it).
                self.cell_or_allocate(tail)
                    .store(index + 1, Ordering::Release);
                return Some(waiting + 1);
            }
        }
    }

    /// Moves up to `max` indices, oldest first, into `into`; returns how
    /// many.
    pub(crate) fn pop_into(&self, max: usize, into: &mut Vec<u32>) -> usize {
        let _consumer = self.consumer.lock().unwrap_or_else(PoisonError::into_inner);
        let head = self.head.load(Ordering::Relaxed);
        let tail = self.tail.load(Ordering::Acquire);
        let mut at = head;
        while at != tail && at.wrapping_sub(head) < max {
            // A chunk not allocated yet: claimed, its push not there yet.
            let cell = match self.cell(at) {
                Some(cell) => cell,
                None => break,
            };
            let stored = cell.load(Ordering::Acquire);
            if stored == 0 {
                // Claimed, not stored yet: the rest waits for the next
                // batch.
                break;
            }
            cell.store(0, Ordering::Relaxed);
            into.push(stored - 1);
            at = at.wrapping_add(1);
        }
        // Publishes the emptied cells to the pushes that read the head.
        self.head.store(at, Ordering::Release);
        at.wrapping_sub(head)
    }

    /// How many are waiting (claimed ones not stored yet included).
    pub(crate) fn len(&self) -> usize {
        let head = self.head.load(Ordering::Acquire);
        self.tail.load(Ordering::Acquire).wrapping_sub(head)
    }

    pub(crate) fn count_dropped(&self, count: u64) {
        self.dropped.fetch_add(count, Ordering::Relaxed);
    }

    /// Indices dropped since the start.
    pub(crate) fn dropped(&self) -> u64 {
        self.dropped.load(Ordering::Relaxed)
    }
}

impl Drop for Ring {
    fn drop(&mut self) {
        for chunk in self.chunks.iter_mut() {
            let head = *chunk.get_mut();
            if !head.is_null() {
                // SAFETY: `head` came from `Box::into_raw` of a boxed
                // slice of `chunk_len` cells in `allocate`, published
                // once (from null, by a compare-and-swap), and is freed
                // only here; `&mut self` means no cell is borrowed.
                drop(unsafe { Box::from_raw(ptr::slice_from_raw_parts_mut(head, self.chunk_len)) });
            }
        }
    }
}

#[cfg(test)]
mod tests {
    use super::*;
    use std::sync::Arc;

    #[test]
    fn a_full_ring_drops_and_counts_and_gives_back_in_order() {
        let ring = Ring::new(3);
        assert_eq!(ring.push(10), Some(1));
        assert_eq!(ring.push(11), Some(2));
        assert_eq!(ring.push(12), Some(3));
        assert_eq!(ring.push(13), None);
        assert_eq!(ring.dropped(), 1);
        let mut out = Vec::new();
        assert_eq!(ring.pop_into(2, &mut out), 2);
        assert_eq!(out, [10, 11]);
        assert_eq!(ring.len(), 1);
        // Around the end of the ring (four cells) and back.
        for index in 14..16 {
            assert!(ring.push(index).is_some());
        }
        assert_eq!(ring.push(16), None);
        out.clear();
        assert_eq!(ring.pop_into(10, &mut out), 3);
        assert_eq!(out, [12, 14, 15]);
        assert_eq!((ring.len(), ring.dropped()), (0, 2));
        assert_eq!(ring.pop_into(10, &mut out), 0);
    }

    #[test]
    fn a_large_ring_allocates_its_cells_only_as_pushes_reach_them() {
        let ring = Ring::new(1_000_000);
        assert_eq!(ring.chunks.len(), (1 << 20) / CHUNK);
        assert_eq!(ring.chunks_allocated(), 0);
        let mut out = Vec::new();
        assert_eq!(ring.pop_into(10, &mut out), 0);
        // Across a chunk's end, and popped back in order.
        for index in 0..CHUNK as u32 + 10 {
            assert!(ring.push(index).is_some());
        }
        assert_eq!(ring.chunks_allocated(), 2);
        assert_eq!(ring.pop_into(usize::MAX, &mut out), CHUNK + 10);
        assert!(out.iter().copied().eq(0..CHUNK as u32 + 10));
        // A small ring has one chunk of its own size.
        let small = Ring::new(3);
        assert_eq!((small.chunks.len(), small.chunk_len), (1, 4));
    }

    #[test]
    fn a_ring_of_bound_zero_takes_nothing() {
        let ring = Ring::new(0);
        assert_eq!(ring.push(1), None);
        assert_eq!(ring.dropped(), 1);
        assert_eq!(ring.pop_into(1, &mut Vec::new()), 0);
    }

    #[test]
    fn many_threads_push_while_one_pops_and_nothing_is_lost_or_doubled() {
        const THREADS: u32 = 4;
        const EACH: u32 = 20_000;
        let ring = Arc::new(Ring::new(64));
        let pushers: Vec<_> = (0..THREADS)
            .map(|t| {
                let ring = ring.clone();
                std::thread::spawn(move || {
                    let mut taken = Vec::new();
                    for n in 0..EACH {
                        let index = t * EACH + n;
                        if ring.push(index).is_some() {
                            taken.push(index);
                        }
                    }
                    taken
                })
            })
            .collect();
        let mut popped = Vec::new();
        while pushers.iter().any(|p| !p.is_finished()) {
            ring.pop_into(16, &mut popped);
        }
        let mut pushed: Vec<u32> = pushers
            .into_iter()
            .flat_map(|p| p.join().unwrap())
            .collect();
        while ring.len() > 0 {
            ring.pop_into(16, &mut popped);
        }
        assert_eq!(
            pushed.len() as u64 + ring.dropped(),
            u64::from(THREADS * EACH)
        );
        // Each thread's indices in the order it pushed them.
        for t in 0..THREADS {
            let own: Vec<u32> = popped.iter().copied().filter(|i| i / EACH == t).collect();
            assert!(own.windows(2).all(|w| w[0] < w[1]), "thread {}", t);
        }
        popped.sort_unstable();
        pushed.sort_unstable();
        assert_eq!(popped, pushed);
    }
}
