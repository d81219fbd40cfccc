//! The open spans of one output, by id.

use std::collections::HashMap;
use std::hash::{BuildHasherDefault, Hasher};
use std::sync::atomic::{AtomicU64, Ordering};
use std::sync::Mutex;

use crate::Id;

/// What has a depth in the tree of spans (for [`SpanTable::insert_under`]).
pub(crate) trait Depth {
    fn depth(&self) -> usize;
}

/// Hashes span ids, which are small distinct numbers: a multiplication
/// spreads them over the table, where the default hasher would spend more
/// time than the rest of a lookup.
#[derive(Default)]
pub(crate) struct IdHasher(u64);

impl Hasher for IdHasher {
    fn finish(&self) -> u64 {
        self.0
    }

    fn write(&mut self, bytes: &[u8]) {
        for &b in bytes {
            self.0 = (self.0 ^ u64::from(b)).wrapping_mul(0x100_0000_01b3);
        }
    }

    fn write_u64(&mut self, n: u64) {
        self.0 = n.wrapping_mul(0x9e37_79b9_7f4a_7c15);
    }
}

/// A map keyed by span id.
pub(crate) type IdMap<V> = HashMap<Id, V, BuildHasherDefault<IdHasher>>;

/// Numbers spans from 1 and keeps what an output remembers of each open
/// span until it closes.
pub(crate) struct SpanTable<T> {
    next_id: AtomicU64,
    open: Mutex<IdMap<T>>,
}

impl<T> SpanTable<T> {
    pub(crate) fn new() -> SpanTable<T> {
        SpanTable {
            next_id: AtomicU64::new(1),
            open: Mutex::new(IdMap::default()),
        }
    }

    /// A fresh id, without remembering anything for it.
    pub(crate) fn next_id(&self) -> Id {
        Id::from_u64(self.next_id.fetch_add(1, Ordering::Relaxed))
    }

    /// Remembers the span `make` builds from its parent's state (`None`
    /// for a root span, or a parent that is not open here) and the spans
    /// open so far, under a fresh id, under one lock; returns the id and
    /// the new span's depth.
    pub(crate) fn insert_under(
        &self,
        parent: Option<Id>,
        make: impl FnOnce(Option<&T>, &IdMap<T>) -> T,
    ) -> (Id, usize)
    where
        T: Depth,
    {
        let id = self.next_id();
        let mut open = self.lock();
        let span = make(parent.and_then(|p| open.get(&p)), &open);
        let depth = span.depth();
        open.insert(id, span);
        (id, depth)
    }

    /// Runs `f` on span `id`, if it is open.
    pub(crate) fn with<R>(&self, id: Id, f: impl FnOnce(&mut T) -> R) -> Option<R> {
        self.lock().get_mut(&id).map(f)
    }

    /// Forgets span `id`, returning what was kept.
    pub(crate) fn remove(&self, id: Id) -> Option<T> {
        self.lock().remove(&id)
    }

    fn lock(&self) -> std::sync::MutexGuard<'_, IdMap<T>> {
        self.open.lock().unwrap_or_else(|e| e.into_inner())
    }
}
