//! The open spans of one output, by id.

use std::collections::HashMap;
use std::sync::atomic::{AtomicU64, Ordering};
use std::sync::Mutex;

use crate::Id;

/// Numbers spans from 1 and keeps what an output remembers of each open
/// span until it closes.
pub(crate) struct SpanTable<T> {
    next_id: AtomicU64,
    open: Mutex<HashMap<Id, T>>,
}

impl<T> SpanTable<T> {
    pub(crate) fn new() -> SpanTable<T> {
        SpanTable {
            next_id: AtomicU64::new(1),
            open: Mutex::new(HashMap::new()),
        }
    }

    /// A fresh id, without remembering anything for it.
    pub(crate) fn next_id(&self) -> Id {
        Id::from_u64(self.next_id.fetch_add(1, Ordering::Relaxed))
    }

    /// Remembers `span` under a fresh id.
    pub(crate) fn insert(&self, span: T) -> Id {
        let id = self.next_id();
        self.lock().insert(id, span);
        id
    }

    /// Runs `f` on span `id`, if it is open.
    pub(crate) fn with<R>(&self, id: Id, f: impl FnOnce(&mut T) -> R) -> Option<R> {
        self.lock().get_mut(&id).map(f)
    }

    /// Forgets span `id`, returning what was kept.
    pub(crate) fn remove(&self, id: Id) -> Option<T> {
        self.lock().remove(&id)
    }

    /// Takes every span still open.
    pub(crate) fn drain(&self) -> Vec<(Id, T)> {
        self.lock().drain().collect()
    }

    fn lock(&self) -> std::sync::MutexGuard<'_, HashMap<Id, T>> {
        self.open.lock().unwrap_or_else(|e| e.into_inner())
    }
}
