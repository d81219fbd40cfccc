//! What the sharded structures share: padding that keeps each shard on
//! cache lines of its own, and the calling thread's shard.

use std::cell::Cell;
use std::sync::atomic::{AtomicUsize, Ordering};

/// The most shards a sharded structure has.
pub(crate) const MAX_SHARDS: usize = 16;

/// As many shards as the machine has cores, at most [`MAX_SHARDS`].
pub(crate) fn shard_count() -> usize {
    let cores = std::thread::available_parallelism().map_or(4, |n| n.get());
    cores.clamp(1, MAX_SHARDS)
}

/// A value on cache lines of its own, so that threads writing their own
/// shards do not slow each other down by sharing a line.
#[repr(align(128))]
pub(crate) struct Padded<T>(pub(crate) T);

impl<T> std::ops::Deref for Padded<T> {
    type Target = T;
    fn deref(&self) -> &T {
        &self.0
    }
}

/// The calling thread's shard among `shards`: threads are numbered round
/// robin as they first ask, so that a handful of busy threads land on
/// different shards.
pub(crate) fn own_shard(shards: usize) -> usize {
    thread_local! {
        static NUMBER: Cell<Option<usize>> = const { Cell::new(None) };
    }
    static NEXT: AtomicUsize = AtomicUsize::new(0);
    let number = NUMBER
        .try_with(|own| match own.get() {
            Some(number) => number,
            None => {
                let number = NEXT.fetch_add(1, Ordering::Relaxed);
                own.set(Some(number));
                number
            }
        })
        // A thread being torn down: any shard will do.
        .unwrap_or(0);
    number % shards.max(1)
}
