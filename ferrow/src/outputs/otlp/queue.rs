//! The bounded queue between the application's threads and the exporter's.
//!
//! A push takes the lock for a `VecDeque::push_back` and nothing else; when
//! the queue is full the item is dropped and counted, never waited for.
//! The exporter takes a batch by swapping buffers when the whole queue
//! fits in one, so pushers wait on it only for a pointer swap (a larger
//! queue is drained a batch at a time under the lock).

use std::collections::VecDeque;
use std::sync::atomic::{AtomicU64, Ordering};
use std::sync::{Mutex, MutexGuard, PoisonError};

pub(crate) struct Queue<T> {
    items: Mutex<VecDeque<T>>,
    capacity: usize,
    dropped: AtomicU64,
}

impl<T> Queue<T> {
    pub(crate) fn new(capacity: usize) -> Queue<T> {
        Queue {
            items: Mutex::new(VecDeque::with_capacity(capacity.min(1024))),
            capacity,
            dropped: AtomicU64::new(0),
        }
    }

    /// Queues `item` and returns how many are waiting now; `None` if the
    /// queue was full and the item dropped.
    pub(crate) fn push(&self, item: T) -> Option<usize> {
        let mut items = self.lock();
        if items.len() >= self.capacity {
            drop(items);
            self.count_dropped(1);
            // `item` is freed here, outside the lock.
            return None;
        }
        items.push_back(item);
        Some(items.len())
    }

    /// Moves up to `max` of the oldest items into `batch`, which must be
    /// empty.
    pub(crate) fn take_batch(&self, max: usize, batch: &mut VecDeque<T>) {
        debug_assert!(batch.is_empty());
        let mut items = self.lock();
        if items.len() <= max {
            std::mem::swap(&mut *items, batch);
        } else {
            batch.extend(items.drain(..max));
        }
    }

    pub(crate) fn len(&self) -> usize {
        self.lock().len()
    }

    /// Empties the queue; returns how many items it held.
    pub(crate) fn clear(&self) -> usize {
        let taken = std::mem::take(&mut *self.lock());
        taken.len()
    }

    pub(crate) fn count_dropped(&self, count: u64) {
        self.dropped.fetch_add(count, Ordering::Relaxed);
    }

    /// Items dropped since the start.
    pub(crate) fn dropped(&self) -> u64 {
        self.dropped.load(Ordering::Relaxed)
    }

    /// A panic on another thread while it held the lock leaves the queue
    /// itself intact: go on using it.
    fn lock(&self) -> MutexGuard<'_, VecDeque<T>> {
        self.items.lock().unwrap_or_else(PoisonError::into_inner)
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn a_full_queue_drops_and_counts_and_batches_keep_order() {
        let queue = Queue::new(3);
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
        assert_eq!(queue.dropped(), 2);
    }

    #[test]
    fn a_panic_while_holding_the_lock_does_not_stop_pushes() {
        let queue = std::sync::Arc::new(Queue::new(10));
        let poisoner = queue.clone();
        let _ = std::thread::spawn(move || {
            let _held = poisoner.items.lock().unwrap();
            panic!("poisoning the queue's lock on purpose");
        })
        .join();
        assert!(queue.items.is_poisoned());
        assert_eq!(queue.push(1), Some(1));
        assert_eq!(queue.len(), 1);
    }
}
