//! `Builder::try_install` installs outputs for the rest of the run, and
//! what it installed stays reachable from where it is installed: under the
//! ASan step (`./test ferrow_asan`), whose leak checker reports at exit the
//! memory nothing points to any more, this test shows that nothing of an
//! installation is lost (with the cargo feature `log`, nor of the `log`
//! logger and the records' targets). A second installation refuses, and
//! drops what it was given.
//!
//! The outputs are installed once per process: this file holds one test.

use std::sync::{mpsc, Arc};
use std::thread;

use ferrow::collect;
use ferrow::testing::{Capture, MemoryWriter};
use ferrow::{Builder, Format, Span};

#[test]
fn installed_outputs_live_for_the_rest_of_the_run() {
    let (tree, lines) = (MemoryWriter::new(), MemoryWriter::new());
    let capture = Arc::new(Capture::new());
    let guard = Builder::new()
        .formats([Format::Pretty, Format::Json])
        .writer_for(Format::Pretty, tree.clone())
        .writer_for(Format::Json, lines.clone())
        .collector(capture.clone())
        .try_install()
        .unwrap();

    // Spans and events from several threads, some spans closed on another
    // thread than the one that made them.
    let (give, handed) = mpsc::channel::<Span>();
    let workers: Vec<_> = (0..4)
        .map(|n| {
            let give = give.clone();
            thread::spawn(move || {
                let span = ferrow::info_span!("work", n);
                span.in_scope(|| ferrow::info!(n, "working"));
                give.send(span).unwrap();
                #[cfg(feature = "log")]
                log::info!(target: "dependency", "logged by {}", n);
            })
        })
        .collect();
    drop(give);
    for worker in workers {
        worker.join().unwrap();
    }
    let spans: Vec<Span> = handed.iter().collect();
    assert_eq!(spans.len(), 4);
    drop(spans);

    let refused = Arc::new(Capture::new());
    let again = collect::set_global(refused.clone()).unwrap_err();
    assert!(again.is_already_installed());
    assert_eq!(
        Arc::strong_count(&refused),
        1,
        "the refused collector is kept"
    );
    assert!(Builder::new()
        .try_install()
        .unwrap_err()
        .is_already_installed());

    drop(guard);
    // new, enter, event, exit, close for each worker (and its record).
    let per_worker = if cfg!(feature = "log") { 6 } else { 5 };
    assert_eq!(capture.lines().len(), 4 * per_worker);
    assert_eq!(lines.lines().len(), 4 * per_worker);
    assert!(tree.text().contains("working"));
    // Still installed after its guard: the capture keeps recording.
    ferrow::info!("after the guard");
    assert_eq!(
        capture.lines().last().map(String::as_str),
        Some("event INFO target=install_reachable parent=root message=after the guard")
    );
}
