//! What an output keeps per thread: a map from thread number to the
//! thread's state, and the stack of spans entered on a thread.
//!
//! Enters and exits pair on one thread, so an output that measures entered
//! intervals keeps a stack per thread. Keeping the stacks in the output
//! (not in thread-locals) lets several outputs exist at once and lets
//! `finish` see the spans still entered on every thread.

use std::collections::HashMap;
use std::sync::{Mutex, MutexGuard};

#[cfg(feature = "svg")]
use crate::Id;

/// Shards of the map: threads whose numbers differ in the low bits never
/// wait for each other.
const SHARDS: usize = 16;

/// State of type `S` for each thread, by thread number
/// ([`clock::current_thread_id`](super::clock::current_thread_id)).
pub(crate) struct PerThread<S> {
    shards: [Mutex<HashMap<u64, S>>; SHARDS],
}

impl<S> PerThread<S> {
    pub(crate) fn new() -> PerThread<S> {
        PerThread {
            shards: Default::default(),
        }
    }

    /// Runs `f` on thread `thread`'s state, made by `new` if there is none
    /// yet. The shard is locked meanwhile: `new` and `f` must not format
    /// user values.
    pub(crate) fn with<R>(
        &self,
        thread: u64,
        new: impl FnOnce() -> S,
        f: impl FnOnce(&mut S) -> R,
    ) -> R {
        f(self.shard(thread).entry(thread).or_insert_with(new))
    }

    /// Runs `f` on thread `thread`'s state if it has one.
    pub(crate) fn with_existing<R>(&self, thread: u64, f: impl FnOnce(&mut S) -> R) -> Option<R> {
        self.shard(thread).get_mut(&thread).map(f)
    }

    /// Takes every thread's state, in no particular order.
    pub(crate) fn take_all(&self) -> Vec<(u64, S)> {
        let mut all = Vec::new();
        for shard in &self.shards {
            all.extend(lock(shard).drain());
        }
        all
    }

    fn shard(&self, thread: u64) -> MutexGuard<'_, HashMap<u64, S>> {
        lock(&self.shards[(thread % SHARDS as u64) as usize])
    }
}

fn lock<T>(mutex: &Mutex<T>) -> MutexGuard<'_, T> {
    mutex.lock().unwrap_or_else(|e| e.into_inner())
}

#[cfg(feature = "svg")]
/// The spans entered on one thread, innermost last, each with a value the
/// output keeps for the entry (its start time, say) and its depth.
pub(crate) struct EnteredStack<T> {
    entries: Vec<Entry<T>>,
}

#[cfg(feature = "svg")]
struct Entry<T> {
    id: Id,
    depth: usize,
    value: T,
}

#[cfg(feature = "svg")]
impl<T> Default for EnteredStack<T> {
    fn default() -> EnteredStack<T> {
        EnteredStack {
            entries: Vec::new(),
        }
    }
}

#[cfg(feature = "svg")]
impl<T> EnteredStack<T> {
    /// Enters `id` and returns its depth: 0 on an empty stack, else one more
    /// than the innermost entry's.
    pub(crate) fn push(&mut self, id: Id, value: T) -> usize {
        let depth = self.entries.last().map_or(0, |e| e.depth + 1);
        self.entries.push(Entry { id, depth, value });
        depth
    }

    /// Exits `id`: removes its innermost entry and returns the entry's depth
    /// and value, or `None` if `id` is not entered here. Entries above it
    /// (guards dropped out of order) stay, at the depths they had.
    pub(crate) fn pop(&mut self, id: Id) -> Option<(usize, T)> {
        let at = self.entries.iter().rposition(|e| e.id == id)?;
        let entry = self.entries.remove(at);
        Some((entry.depth, entry.value))
    }

    /// Removes every entry, outermost first, as `(id, depth, value)`.
    pub(crate) fn drain(&mut self) -> impl Iterator<Item = (Id, usize, T)> + '_ {
        self.entries.drain(..).map(|e| (e.id, e.depth, e.value))
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    #[cfg(feature = "svg")]
    fn id(n: u64) -> Id {
        Id::from_u64(n)
    }

    #[test]
    #[cfg(feature = "svg")]
    fn depths_follow_nesting_and_survive_exits_out_of_order() {
        let mut stack = EnteredStack::default();
        assert_eq!(stack.push(id(1), "a"), 0);
        assert_eq!(stack.push(id(2), "b"), 1);
        // `a`'s guard dropped first: `b` keeps its depth, and what is
        // entered next goes below `b`, not beside it.
        assert_eq!(stack.pop(id(1)), Some((0, "a")));
        assert_eq!(stack.push(id(3), "c"), 2);
        assert_eq!(stack.pop(id(9)), None);
        // The same span entered twice: the inner entry leaves first.
        assert_eq!(stack.push(id(3), "c again"), 3);
        assert_eq!(stack.pop(id(3)), Some((3, "c again")));
        let rest: Vec<_> = stack.drain().collect();
        assert_eq!(rest, [(id(2), 1, "b"), (id(3), 2, "c")]);
        assert_eq!(stack.push(id(4), "d"), 0);
    }

    #[test]
    fn threads_have_their_own_state() {
        let threads = PerThread::new();
        for thread in [1u64, 17, 2] {
            threads.with(thread, Vec::new, |v| v.push(thread));
        }
        threads.with(17, Vec::new, |v| v.push(0));
        assert_eq!(threads.with_existing(3, |v: &mut Vec<u64>| v.len()), None);
        let mut all = threads.take_all();
        all.sort();
        assert_eq!(all, [(1, vec![1]), (2, vec![2]), (17, vec![17, 0])]);
        assert!(threads.take_all().is_empty());
    }
}
