//! The `log` bridge both ways at once: with ferrow's own logger installed,
//! a span or event that no collector wants is dropped. It does not go out
//! to the facade, whose logger would bring it back in as an event: a span
//! nobody wants would come back to a collector that wants events of its
//! target.
//!
//! The facade's logger and the process-wide outputs are installed once per
//! process: this file holds one test.
#![cfg(feature = "log")]

#[path = "support/journal.rs"]
mod journal;

use std::sync::Arc;

use ferrow::collect::Metadata;
use ferrow::filter::Filter;
use ferrow::testing::MemoryWriter;
use ferrow::Builder;
use journal::Journal;
use log::LevelFilter;

/// Events of every level but those of the target `db`; no spans.
fn events_but_db(metadata: &Metadata<'_>) -> bool {
    !metadata.is_span() && metadata.target() != "db"
}

#[test]
fn what_nobody_wants_is_dropped_not_fed_back() {
    let journal = Arc::new(Journal::wanting(events_but_db));
    let tree = MemoryWriter::new();
    let guard = Builder::new()
        .writer(tree.clone())
        .with_filter(Filter::at(None))
        .collector(journal.clone())
        .try_install()
        .unwrap();
    // The journal may want every level: so may the facade.
    assert_eq!(log::max_level(), LevelFilter::Trace);

    let span = ferrow::info_span!("unwanted", n = 1);
    assert!(span.is_disabled());
    span.in_scope(|| ferrow::info!("wanted"));
    ferrow::debug!(target: "db", "unwanted too");
    log::info!("from log");
    log::info!(target: "db", "from log, unwanted");
    drop(guard);

    assert_eq!(journal.messages(), ["wanted", "from log"]);
    assert!(journal.spans().is_empty());
    assert_eq!(tree.text(), "");
}
