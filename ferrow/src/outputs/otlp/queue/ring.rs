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

use std::sync::atomic::{AtomicU32, AtomicU64, AtomicUsize, Ordering};
use std::sync::{Mutex, PoisonError};

use crate::otlp::queue::shard::Padded;

pub(crate) struct Ring {
    /// An index plus one, or 0 for a cell not (yet) written.
    cells: Box<[AtomicU32]>,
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
    /// A queue of at most `bound` indices.
    pub(crate) fn new(bound: usize) -> Ring {
        let size = bound.max(1).next_power_of_two();
        Ring {
            cells: (0..size).map(|_| AtomicU32::new(0)).collect(),
            mask: size - 1,
            bound,
            tail: Padded(AtomicUsize::new(0)),
            head: Padded(AtomicUsize::new(0)),
            consumer: Mutex::new(()),
            dropped: AtomicU64::new(0),
        }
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
                self.cells[tail & self.mask].store(index + 1, Ordering::Release);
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
            let cell = &self.cells[at & self.mask];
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
