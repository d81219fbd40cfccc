//! Large `OTEL_BSP_MAX_QUEUE_SIZE` values: setting the exporter up must
//! neither fail nor take memory in proportion to the queue. A counting
//! allocator (this process's own) measures what `Otlp::new` allocates.
#![cfg(feature = "otlp")]

use std::alloc::{GlobalAlloc, Layout, System};
use std::sync::atomic::{AtomicUsize, Ordering};
use std::sync::Arc;
use std::time::Duration;

use ferrow::otlp::{Otlp, Settings};

struct Counting;

static ALLOCATED: AtomicUsize = AtomicUsize::new(0);

// SAFETY: every call goes to the system allocator as it is; the count is
// a side effect.
unsafe impl GlobalAlloc for Counting {
    unsafe fn alloc(&self, layout: Layout) -> *mut u8 {
        ALLOCATED.fetch_add(layout.size(), Ordering::Relaxed);
        System.alloc(layout)
    }
    unsafe fn dealloc(&self, ptr: *mut u8, layout: Layout) {
        System.dealloc(ptr, layout)
    }
}

#[global_allocator]
static GLOBAL: Counting = Counting;

/// An exporter with this queue size towards a port where nothing
/// listens, the bytes its setup allocated, and the problems it had.
fn set_up(queue: &str) -> (Arc<Otlp>, usize, Vec<String>) {
    let queue = queue.to_owned();
    let settings = Settings::from_lookup(move |name| {
        (name == "OTEL_BSP_MAX_QUEUE_SIZE").then(|| queue.clone())
    })
    .endpoint("http://127.0.0.1:9")
    .export_timeout(Duration::from_millis(50));
    let problems = settings.problems();
    let before = ALLOCATED.load(Ordering::Relaxed);
    let otlp = Arc::new(Otlp::new(settings));
    let allocated = ALLOCATED.load(Ordering::Relaxed) - before;
    (otlp, allocated, problems)
}

#[test]
fn huge_queue_sizes_are_capped_and_no_queue_is_allocated_up_front() {
    let (default, baseline, _) = set_up("2048");
    default.finish();
    for queue in [
        "200000",
        "4294967296",
        "1000000000000",
        "18446744073709551615",
    ] {
        let (otlp, allocated, problems) = set_up(queue);
        if queue != "200000" {
            assert_eq!(
                problems,
                [format!(
                    "OTEL_BSP_MAX_QUEUE_SIZE: {} is above the ceiling of 1000000; using 1000000",
                    queue
                )]
            );
        }
        // About what the default queue takes: nothing in proportion to
        // the size (a queue of 200,000 used to reserve 100 MB).
        assert!(
            allocated < baseline + (1 << 20),
            "{}: {} bytes, the default queue {}",
            queue,
            allocated,
            baseline
        );
        // And it works: a span goes in (and is lost to the closed port).
        ferrow::collect::with(otlp.clone(), || {
            ferrow::info_span!("request").in_scope(|| ferrow::info!("inside"));
        });
        otlp.finish();
    }
}
