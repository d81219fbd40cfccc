//! Time and thread identity for the outputs that record them.

use std::sync::atomic::{AtomicU64, Ordering};
use std::sync::{Arc, Mutex};

use crate::collect::Time;

/// Nanoseconds from the clock's origin to `time`
/// ([`Time::since_origin`]): the times the outputs write.
pub(crate) fn nanos(time: Time) -> u64 {
    crate::core::time::nanos_u64(time.since_origin())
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
    /// The name as a label: empty when the thread has none.
    label: Arc<str>,
    /// Whether the label needs the number after it: for a thread without
    /// a name, and for one whose name an earlier thread had (a pool's
    /// workers all have one). Decided once, so a thread keeps its label.
    numbered: bool,
}

/// Each thread name seen so far: looked through once per thread, when
/// it first writes; a program's threads have few distinct names (a pool's
/// workers share one), and a vector needs no hasher compiled in.
static NAMES: Mutex<Vec<Arc<str>>> = Mutex::new(Vec::new());

/// Whether an earlier thread had `name`; notes it for later ones.
fn name_taken(name: &Arc<str>) -> bool {
    let mut names = NAMES.lock().unwrap_or_else(|e| e.into_inner());
    for seen in names.iter() {
        if seen == name {
            return true;
        }
    }
    names.push(name.clone());
    false
}

static NEXT_THREAD: AtomicU64 = AtomicU64::new(1);

thread_local! {
    static THREAD: ThreadInfo = {
        let id = NEXT_THREAD.fetch_add(1, Ordering::Relaxed);
        match std::thread::current().name() {
            Some(name) => {
                let name: Arc<str> = Arc::from(name);
                let numbered = name_taken(&name);
                ThreadInfo { id, name: name.clone(), label: name, numbered }
            }
            None => ThreadInfo {
                id,
                name: Arc::from(format!("thread {}", id)),
                label: Arc::from(""),
                numbered: true,
            },
        }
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
            numbered: false,
        })
}

/// A thread's label as the pretty output writes it: its name, and `#`
/// and its number after it when it needs one.
pub(crate) struct Label<'a> {
    /// The name; empty for a thread without one.
    pub(crate) name: &'a str,
    /// The number to write after the name: for a thread without a name,
    /// and for one whose name an earlier thread had.
    pub(crate) number: Option<u64>,
}

/// Calls `f` with the current thread's number and label; during thread
/// teardown, thread 0 named `exiting`. No reference count is touched.
pub(crate) fn with_thread_label<R>(f: impl FnOnce(u64, Label<'_>) -> R) -> R {
    let mut f = Some(f);
    let kept = THREAD.try_with(|t| {
        let label = Label {
            name: &t.label,
            number: if t.numbered { Some(t.id) } else { None },
        };
        f.take().map(|f| f(t.id, label))
    });
    match (kept, f) {
        (Ok(Some(r)), _) => r,
        (_, Some(f)) => f(
            0,
            Label {
                name: "exiting",
                number: None,
            },
        ),
        // `f` ran inside `try_with` and returned there.
        _ => unreachable!("the closure runs exactly once"),
    }
}

/// The current thread's number alone (no reference count touched).
pub(crate) fn current_thread_id() -> u64 {
    THREAD.try_with(|t| t.id).unwrap_or(0)
}
