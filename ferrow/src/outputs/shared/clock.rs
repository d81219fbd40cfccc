//! Time and thread identity for the outputs that record them.

use std::sync::atomic::{AtomicU64, Ordering};
use std::sync::Arc;

use crate::collect::Time;

/// Nanoseconds from the clock's origin to `time`
/// ([`Time::since_origin`]): the times the outputs write.
pub(crate) fn nanos(time: Time) -> u64 {
    u64::try_from(time.since_origin().as_nanos()).unwrap_or(u64::MAX)
}

/// Writes `nanos` as microseconds with three decimals (`12.345`), without
/// floating point.
pub(crate) fn push_micros(out: &mut String, nanos: u64) {
    use std::fmt::Write as _;
    let _ = write!(out, "{}.{:03}", nanos / 1000, nanos % 1000);
}

/// A thread as the outputs show it: a small number, 1 for the first
/// thread that recorded anything, and its name.
#[derive(Clone)]
pub(crate) struct ThreadInfo {
    pub(crate) id: u64,
    // Shown by the outputs that label threads.
    #[cfg_attr(not(any(feature = "chrome", feature = "svg")), allow(dead_code))]
    pub(crate) name: Arc<str>,
    /// A short label: the thread's own name, or `#` and its number when
    /// it has none.
    pub(crate) label: Arc<str>,
}

static NEXT_THREAD: AtomicU64 = AtomicU64::new(1);

thread_local! {
    static THREAD: ThreadInfo = {
        let id = NEXT_THREAD.fetch_add(1, Ordering::Relaxed);
        let (name, label): (Arc<str>, Arc<str>) = match std::thread::current().name() {
            Some(name) => (Arc::from(name), Arc::from(name)),
            None => (Arc::from(format!("thread {}", id)), Arc::from(format!("#{}", id))),
        };
        ThreadInfo { id, name, label }
    };
}

/// The current thread's number and name. During thread teardown, when
/// thread-locals are gone, a thread numbered 0 named `exiting`.
#[cfg(any(feature = "chrome", feature = "svg"))]
pub(crate) fn current_thread() -> ThreadInfo {
    THREAD
        .try_with(ThreadInfo::clone)
        .unwrap_or_else(|_| ThreadInfo {
            id: 0,
            name: Arc::from("exiting"),
            label: Arc::from("exiting"),
        })
}

/// Calls `f` with the current thread's number and label (`exiting` during
/// thread teardown), without touching a reference count.
pub(crate) fn with_thread_label<R>(f: impl FnOnce(u64, &str) -> R) -> R {
    let mut f = Some(f);
    let kept = THREAD.try_with(|t| f.take().map(|f| f(t.id, &t.label)));
    match (kept, f) {
        (Ok(Some(r)), _) => r,
        (_, Some(f)) => f(0, "exiting"),
        // `f` ran inside `try_with` and returned there.
        _ => unreachable!("the closure runs exactly once"),
    }
}

/// The current thread's number alone (no reference count touched).
pub(crate) fn current_thread_id() -> u64 {
    THREAD.try_with(|t| t.id).unwrap_or(0)
}
