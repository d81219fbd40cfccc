//! How often a collector is asked whether it wants a call site: a thread's
//! own collectors once per call site and level while they are installed
//! (not once for the check and once more for the event it lets through,
//! nor on every call), whatever other threads have installed.

use std::sync::atomic::{AtomicUsize, Ordering};
use std::sync::{mpsc, Arc};

use ferrow::collect::{self, Event, Metadata, NewSpan};
use ferrow::testing::Capture;
use ferrow::{Collector, Id, Level};

/// Wants `INFO` and above, and counts the questions.
#[derive(Default)]
struct Counting {
    asked: AtomicUsize,
    events: AtomicUsize,
}

impl Collector for Counting {
    fn enabled(&self, metadata: &Metadata<'_>) -> bool {
        self.asked.fetch_add(1, Ordering::Relaxed);
        metadata.level() <= Level::INFO
    }
    fn new_span(&self, _: &NewSpan<'_>) -> Id {
        Id::from_u64(1)
    }
    fn event(&self, _: &Event<'_>) {
        self.events.fetch_add(1, Ordering::Relaxed);
    }
}

fn log_at(level: Level) {
    ferrow::event!(level, n = 1);
}

#[test]
fn a_thread_collector_is_asked_once_per_call_site_and_level() {
    // Another thread's collector wants only errors: whether a call site is
    // wanted depends on the thread.
    let (installed, wait_installed) = mpsc::channel();
    let (done, wait_done) = mpsc::channel::<()>();
    let other = std::thread::spawn(move || {
        collect::with(Arc::new(Capture::at(Level::ERROR)), || {
            installed.send(()).unwrap();
            let _ = wait_done.recv();
        })
    });
    wait_installed.recv().unwrap();

    let counting = Arc::new(Counting::default());
    collect::with(counting.clone(), || {
        log_at(Level::INFO); // asked about INFO
        let before = counting.asked.load(Ordering::Relaxed);
        // INFO is known; WARN and DEBUG are asked once each.
        for level in [
            Level::INFO,
            Level::WARN,
            Level::DEBUG,
            Level::INFO,
            Level::DEBUG,
        ] {
            log_at(level);
        }
        assert_eq!(counting.asked.load(Ordering::Relaxed) - before, 2);
    });
    assert_eq!(counting.events.load(Ordering::Relaxed), 1 + 3);
    // Installed again: asked again, once.
    collect::with(counting.clone(), || {
        let before = counting.asked.load(Ordering::Relaxed);
        log_at(Level::INFO);
        log_at(Level::INFO);
        assert_eq!(counting.asked.load(Ordering::Relaxed) - before, 1);
    });
    drop(done);
    other.join().unwrap();
}
