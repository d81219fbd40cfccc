//! Time and thread identity for the outputs that record them.

use std::collections::HashMap;
use std::sync::atomic::{AtomicBool, AtomicU64, Ordering};
use std::sync::{Arc, Mutex};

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
    /// The name as a label: empty when the thread has none.
    label: Arc<str>,
    /// Set once another thread has had the same name (a pool's workers
    /// all have one): the label then needs the number too. `None` for a
    /// thread without a name, whose label is always its number.
    shared: Option<Arc<AtomicBool>>,
}

/// Each thread name seen, with the flag its threads share: set when a
/// second thread takes the name.
static NAMES: Mutex<Option<HashMap<Arc<str>, Arc<AtomicBool>>>> = Mutex::new(None);

/// The flag of `name`'s threads, set if an earlier thread had it.
fn name_flag(name: &Arc<str>) -> Arc<AtomicBool> {
    let mut names = NAMES.lock().unwrap_or_else(|e| e.into_inner());
    let names = names.get_or_insert_with(HashMap::new);
    match names.get(name) {
        Some(flag) => {
            flag.store(true, Ordering::Relaxed);
            flag.clone()
        }
        None => {
            let flag = Arc::new(AtomicBool::new(false));
            names.insert(name.clone(), flag.clone());
            flag
        }
    }
}

static NEXT_THREAD: AtomicU64 = AtomicU64::new(1);

thread_local! {
    static THREAD: ThreadInfo = {
        let id = NEXT_THREAD.fetch_add(1, Ordering::Relaxed);
        match std::thread::current().name() {
            Some(name) => {
                let name: Arc<str> = Arc::from(name);
                let shared = Some(name_flag(&name));
                ThreadInfo { id, name: name.clone(), label: name, shared }
            }
            None => ThreadInfo {
                id,
                name: Arc::from(format!("thread {}", id)),
                label: Arc::from(""),
                shared: None,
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
            shared: None,
        })
}

/// A thread's label as the pretty output writes it: its name, and `#`
/// and its number after it when it needs one.
pub(crate) struct Label<'a> {
    /// The name; empty for a thread without one.
    pub(crate) name: &'a str,
    shared: Option<&'a AtomicBool>,
}

impl<'a> Label<'a> {
    /// Whether the number goes after the name: always for a thread
    /// without a name, and for a named one once another thread has had
    /// its name.
    pub(crate) fn numbered(&self) -> bool {
        self.shared.map_or(true, |s| s.load(Ordering::Relaxed))
    }
}

/// Calls `f` with the current thread's number and label; during thread
/// teardown, thread 0 named `exiting`. No reference count is touched.
pub(crate) fn with_thread_label<R>(f: impl FnOnce(u64, Label<'_>) -> R) -> R {
    let mut f = Some(f);
    let kept = THREAD.try_with(|t| {
        let label = Label {
            name: &t.label,
            shared: t.shared.as_deref(),
        };
        f.take().map(|f| f(t.id, label))
    });
    match (kept, f) {
        (Ok(Some(r)), _) => r,
        (_, Some(f)) => f(
            0,
            Label {
                name: "exiting",
                shared: Some(&NOT_SHARED),
            },
        ),
        // `f` ran inside `try_with` and returned there.
        _ => unreachable!("the closure runs exactly once"),
    }
}

/// The flag of a label that never needs a number.
static NOT_SHARED: AtomicBool = AtomicBool::new(false);

/// The current thread's number alone (no reference count touched).
pub(crate) fn current_thread_id() -> u64 {
    THREAD.try_with(|t| t.id).unwrap_or(0)
}
