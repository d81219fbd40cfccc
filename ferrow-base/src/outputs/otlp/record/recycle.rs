//! Attribute lists used again rather than allocated for every record.
//!
//! A record's list is allocated on an application thread and, once sent,
//! dropped on the exporter's: each span would cost an allocation on one
//! thread and a free on another, which the allocator answers slowly (its
//! caches empty on one side and fill on the other, and memory goes back to
//! the system and is faulted in again). Instead the exporter hands the
//! emptied lists back here, in bulk, and each application thread takes a
//! few at a time into a cache of its own. Both sides are bounded: what
//! does not fit is freed as before. Neither side waits for the shared
//! list: when it is busy, a list is allocated or freed instead (in a
//! forked child, its lock may be held for good by a thread of the
//! parent's).

use std::cell::RefCell;
use std::sync::{Mutex, MutexGuard, TryLockError};

use crate::otlp::record::model::KeyValue;

/// Lists waiting to be used again, for all threads.
static SPARE: Mutex<Vec<Vec<KeyValue>>> = Mutex::new(Vec::new());

/// The most lists kept for all threads.
const MAX_SPARE: usize = 4096;
/// How many a thread takes at once.
const TAKEN_AT_ONCE: usize = 32;
/// Lists that grew past this many attributes are not kept.
const MAX_KEPT_CAPACITY: usize = 64;
/// The capacity of a new list: the fields of a typical span, its level
/// and its target.
const NEW_CAPACITY: usize = 6;

thread_local! {
    static OWN: RefCell<Vec<Vec<KeyValue>>> = const { RefCell::new(Vec::new()) };
}

/// An empty list, used before if there is one.
pub(crate) fn list() -> Vec<KeyValue> {
    OWN.try_with(|own| {
        let mut own = own.try_borrow_mut().ok()?;
        if own.is_empty() {
            if let Some(mut spare) = try_spare() {
                let from = spare.len().saturating_sub(TAKEN_AT_ONCE);
                own.extend(spare.drain(from..));
            }
        }
        own.pop()
    })
    .ok()
    .flatten()
    .unwrap_or_else(|| Vec::with_capacity(NEW_CAPACITY))
}

/// Takes the lists of records that were sent, emptied, to be used again.
pub(crate) fn give_back(lists: impl Iterator<Item = Vec<KeyValue>>) {
    let mut emptied: Vec<Vec<KeyValue>> = lists
        .filter(|list| list.capacity() > 0 && list.capacity() <= MAX_KEPT_CAPACITY)
        .map(|mut list| {
            list.clear();
            list
        })
        .collect();
    if emptied.is_empty() {
        return;
    }
    if let Some(mut spare) = try_spare() {
        let room = MAX_SPARE.saturating_sub(spare.len());
        emptied.truncate(room);
        spare.append(&mut emptied);
    }
}

/// The shared list, unless another thread holds it.
fn try_spare() -> Option<MutexGuard<'static, Vec<Vec<KeyValue>>>> {
    match SPARE.try_lock() {
        Ok(spare) => Some(spare),
        Err(TryLockError::Poisoned(poisoned)) => Some(poisoned.into_inner()),
        Err(TryLockError::WouldBlock) => None,
    }
}

#[cfg(test)]
mod tests {
    use super::*;
    use crate::otlp::record::model::AnyValue;

    #[test]
    fn lists_given_back_come_back_empty_and_huge_or_empty_ones_are_not_kept() {
        // On a thread of its own, so that its cache starts empty; other
        // tests share the spare lists, so only what this thread sees is
        // checked.
        std::thread::spawn(|| {
            let mut used = list();
            used.push(KeyValue::new("k", AnyValue::Int(1)));
            let address = used.as_ptr() as usize;
            let huge = Vec::with_capacity(MAX_KEPT_CAPACITY + 1);
            give_back([used, huge, Vec::new()].into_iter());
            let mut seen = Vec::new();
            for _ in 0..MAX_SPARE + TAKEN_AT_ONCE {
                let list = list();
                assert!(list.is_empty());
                assert!(list.capacity() > 0 && list.capacity() <= MAX_KEPT_CAPACITY);
                seen.push(list.as_ptr() as usize);
                if seen.contains(&address) {
                    break;
                }
            }
            assert!(
                seen.contains(&address),
                "the list given back was not used again"
            );
        })
        .join()
        .unwrap();
    }
}
