//! A program that installed a `log` logger of its own before ferrow's
//! outputs keeps it: `Builder::try_install` leaves the facade's logger and
//! level alone, records go to that logger, and so do the spans and events
//! that no ferrow collector wants.
//!
//! The facade's logger and the process-wide outputs are installed once per
//! process: this file holds one test.
#![cfg(feature = "log")]

mod support;

use ferrow::testing::MemoryWriter;
use ferrow::{Builder, Format};
use log::LevelFilter;
use support::json;
use support::log_records::{seen, take, RECORDER};

#[test]
fn a_logger_installed_first_is_kept() {
    log::set_logger(&RECORDER).unwrap();
    log::set_max_level(LevelFilter::Debug);
    let out = MemoryWriter::new();
    let guard = Builder::new()
        .format(Format::Json)
        .writer(out.clone())
        .filter("warn")
        .try_install()
        .unwrap();
    assert_eq!(log::max_level(), LevelFilter::Debug);

    log::info!(target: "dep", "from log");
    ferrow::warn!("wanted by the output");
    ferrow::info!(n = 1, "unwanted by the output");
    drop(ferrow::info_span!("unwanted span"));
    ferrow::trace!("more verbose than the logger's level");
    drop(guard);

    let here = module_path!();
    assert_eq!(
        take(),
        [
            seen(log::Level::Info, "dep", "from log"),
            seen(log::Level::Info, here, "unwanted by the output n=1"),
            seen(log::Level::Info, here, "unwanted span"),
        ]
    );
    let lines = out.lines();
    assert_eq!(lines.len(), 1, "{:?}", lines);
    let event = json::parse(&lines[0]).unwrap();
    assert_eq!(
        event.get("fields").get("message").str(),
        "wanted by the output"
    );
}
