//! The bounded queue between the application's threads and the exporter's.
//!
//! A push never waits for the exporter: when the queue is full the item is
//! dropped and counted. The queue is split into shards, one per
//! application thread (round robin over as many shards as the machine has
//! cores, at most 16), each a `VecDeque` behind its own lock, so that
//! threads pushing at once do not queue up on one lock; the bound is one
//! atomic count over all shards. A shard's lock is held for a
//! `push_back`, or by the exporter for a swap of buffers (or, when a
//! shard holds more than a batch, for moving one batch out). Items of one
//! thread keep their order; items of different threads may be sent in
//! another order than they were pushed in.

use std::collections::VecDeque;
use std::sync::atomic::{AtomicU64, AtomicUsize, Ordering};
use std::sync::{Mutex, MutexGuard, PoisonError};

use crate::otlp::queue::shard::{own_shard, shard_count, Padded};

type Shard<T> = Padded<Mutex<VecDeque<T>>>;

/// Items the shards together have room for from the start.
const RESERVED: usize = 2048;

pub(crate) struct Queue<T> {
    shards: Box<[Shard<T>]>,
    /// Items in all shards (briefly one more per push under way).
    len: Padded<AtomicUsize>,
    capacity: usize,
    dropped: AtomicU64,
}

impl<T> Queue<T> {
    pub(crate) fn new(capacity: usize) -> Queue<T> {
        Queue::with_shards(capacity, shard_count())
    }

    fn with_shards(capacity: usize, shards: usize) -> Queue<T> {
        let shards = shards.max(1);
        // Room for the default queue (2048) up front; a larger one grows
        // as it fills, not at setup.
        let per_shard = (capacity / shards).min(RESERVED / shards);
        Queue {
            shards: (0..shards)
                .map(|_| Padded(Mutex::new(VecDeque::with_capacity(per_shard))))
                .collect(),
            len: Padded(AtomicUsize::new(0)),
            capacity,
            dropped: AtomicU64::new(0),
        }
    }

    /// Queues `item` and returns how many are waiting now; `None` if the
    /// queue was full and the item dropped.
    pub(crate) fn push(&self, item: T) -> Option<usize> {
        if self.len.load(Ordering::Relaxed) >= self.capacity {
            self.count_dropped(1);
            return None;
        }
        let len = self.len.fetch_add(1, Ordering::AcqRel) + 1;
        if len > self.capacity {
            self.len.fetch_sub(1, Ordering::AcqRel);
            self.count_dropped(1);
            return None;
        }
        self.lock(self.own_shard()).push_back(item);
        Some(len)
    }

    /// Moves up to `max` items into `batch`, which must be empty.
    pub(crate) fn take_batch(&self, max: usize, batch: &mut VecDeque<T>) {
        debug_assert!(batch.is_empty());
        for index in 0..self.shards.len() {
            let wanted = max - batch.len();
            if wanted == 0 {
                break;
            }
            let mut shard = self.lock(index);
            let taken = shard.len().min(wanted);
            if batch.is_empty() && shard.len() <= wanted {
                // The whole shard: swap buffers rather than move items
                // while pushers wait.
                std::mem::swap(&mut *shard, batch);
            } else {
                batch.extend(shard.drain(..taken));
            }
            drop(shard);
            self.len.fetch_sub(taken, Ordering::AcqRel);
        }
    }

    pub(crate) fn len(&self) -> usize {
        self.len.load(Ordering::Acquire)
    }

    /// Empties the queue; returns how many items it held.
    pub(crate) fn clear(&self) -> usize {
        let mut cleared = 0;
        for index in 0..self.shards.len() {
            let taken = std::mem::take(&mut *self.lock(index));
            self.len.fetch_sub(taken.len(), Ordering::AcqRel);
            cleared += taken.len();
        }
        cleared
    }

    pub(crate) fn count_dropped(&self, count: u64) {
        self.dropped.fetch_add(count, Ordering::Relaxed);
    }

    /// Items dropped since the start.
    pub(crate) fn dropped(&self) -> u64 {
        self.dropped.load(Ordering::Relaxed)
    }

    /// The calling thread's shard.
    fn own_shard(&self) -> usize {
        own_shard(self.shards.len())
    }

    /// A panic on another thread while it held a lock leaves the shard
    /// itself intact: go on using it.
    fn lock(&self, index: usize) -> MutexGuard<'_, VecDeque<T>> {
        self.shards[index]
            .lock()
            .unwrap_or_else(PoisonError::into_inner)
    }
}

#[cfg(test)]
mod tests {
    use super::*;
    use std::sync::Arc;

    #[test]
    fn a_full_queue_drops_and_counts_and_batches_keep_order() {
        let queue = Queue::with_shards(3, 1);
        assert_eq!(queue.push(1), Some(1));
        assert_eq!(queue.push(2), Some(2));
        assert_eq!(queue.push(3), Some(3));
        assert_eq!(queue.push(4), None);
        assert_eq!(queue.push(5), None);
        assert_eq!(queue.dropped(), 2);
        let mut batch = VecDeque::new();
        queue.take_batch(2, &mut batch);
        assert_eq!(batch, [1, 2]);
        assert_eq!(queue.push(6), Some(2));
        batch.clear();
        // All of it fits: taken whole.
        queue.take_batch(2, &mut batch);
        assert_eq!(batch, [3, 6]);
        assert_eq!(queue.len(), 0);
        assert_eq!(queue.push(7), Some(1));
        assert_eq!(queue.clear(), 1);
        assert_eq!(queue.len(), 0);
        assert_eq!(queue.dropped(), 2);
    }

    #[test]
    fn the_bound_is_over_all_shards_and_batches_gather_from_each() {
        let queue = Arc::new(Queue::with_shards(10, 4));
        let pushed: Vec<Option<usize>> = (0..4)
            .map(|t| {
                let queue = queue.clone();
                std::thread::spawn(move || {
                    (0..4).map(|n| queue.push(t * 10 + n)).collect::<Vec<_>>()
                })
            })
            .flat_map(|thread| thread.join().unwrap())
            .collect::<Vec<Option<usize>>>();
        assert_eq!(pushed.iter().filter(|p| p.is_some()).count(), 10);
        assert_eq!((queue.len(), queue.dropped()), (10, 6));
        let mut batch = VecDeque::new();
        queue.take_batch(7, &mut batch);
        assert_eq!((batch.len(), queue.len()), (7, 3));
        let mut rest = VecDeque::new();
        queue.take_batch(7, &mut rest);
        assert_eq!((rest.len(), queue.len()), (3, 0));
        let mut all: Vec<usize> = batch.into_iter().chain(rest).collect();
        // Each thread's items in the order it pushed them.
        for t in 0..4 {
            let own: Vec<usize> = all.iter().copied().filter(|i| i / 10 == t).collect();
            let mut sorted = own.clone();
            sorted.sort_unstable();
            assert_eq!(own, sorted);
        }
        all.sort_unstable();
        all.dedup();
        assert_eq!(all.len(), 10);
    }

    #[test]
    fn a_panic_while_holding_a_lock_does_not_stop_pushes() {
        let queue = Arc::new(Queue::with_shards(10, 1));
        let poisoner = queue.clone();
        let _ = std::thread::spawn(move || {
            let _held = poisoner.shards[0].lock().unwrap();
            panic!("poisoning the queue's lock on purpose");
        })
        .join();
        assert!(queue.shards[0].is_poisoned());
        assert_eq!(queue.push(1), Some(1));
        assert_eq!(queue.len(), 1);
    }
}
