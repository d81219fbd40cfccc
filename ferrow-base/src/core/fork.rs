//! Noticing that this process is the child of a `fork()`: the child goes
//! on with a copy of the parent's memory (its id generators' states, the
//! exporter's queues) but without the parent's other threads. Nothing in
//! the standard library tells when a fork happens, so the process id is
//! compared with the one last seen, where that costs little: not per span
//! (a system call costs more than a span), but when an id generator is
//! seeded and once in a thousand ids ([`CHECK_EVERY`]), when a thread
//! takes free slots for the exporter's spans (once in 32 spans), and
//! where the exporter hands work to its thread. Each fork noticed advances
//! an epoch that anyone can compare with the one they started in for the
//! price of a load; the thread's generator is then seeded afresh as the
//! thread next records a span for the exporter.

use std::sync::atomic::{AtomicU32, Ordering};

/// A thread's id generator compares the process id once in this many ids
/// (a power of two): at most this many ids of a forked child's first
/// thread come from the generator it inherited. A look costs a system
/// call, more than a span: once in 1024 ids it costs a span a fraction of
/// a nanosecond.
pub(crate) const CHECK_EVERY: u32 = 1024;

const _: () = assert!(CHECK_EVERY.is_power_of_two());

/// The process id last seen; 0 before the first look.
static PID: AtomicU32 = AtomicU32::new(0);
/// The forks noticed so far.
static EPOCH: AtomicU32 = AtomicU32::new(0);

/// The forks noticed so far: a load, for hot paths.
#[inline]
pub(crate) fn epoch() -> u32 {
    EPOCH.load(Ordering::Acquire)
}

/// Looks at the process id (a system call): if it is not the one last
/// seen, this is a forked child, and the epoch advances. Returns the
/// epoch and the process id.
pub(crate) fn check() -> (u32, u32) {
    let pid = std::process::id();
    let mut seen = PID.load(Ordering::Acquire);
    while seen != pid {
        match PID.compare_exchange(seen, pid, Ordering::AcqRel, Ordering::Acquire) {
            Ok(_) => {
                if seen != 0 {
                    EPOCH.fetch_add(1, Ordering::AcqRel);
                }
                break;
            }
            Err(now) => seen = now,
        }
    }
    (epoch(), pid)
}
