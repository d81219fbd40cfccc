//! A `log` logger of the test's own that keeps every record it is given,
//! for the tests of the bridges to the `log` facade.

use std::sync::Mutex;

/// A record as the test's logger saw it: level, target, text.
pub type Seen = (log::Level, String, String);

static RECORDS: Mutex<Vec<Seen>> = Mutex::new(Vec::new());

/// Keeps every record it is given.
pub struct Recorder;

/// The one recorder, to install with `log::set_logger`.
pub static RECORDER: Recorder = Recorder;

impl log::Log for Recorder {
    fn enabled(&self, _: &log::Metadata<'_>) -> bool {
        true
    }
    fn log(&self, record: &log::Record<'_>) {
        let seen = (
            record.level(),
            record.target().to_owned(),
            record.args().to_string(),
        );
        RECORDS.lock().unwrap_or_else(|e| e.into_inner()).push(seen);
    }
    fn flush(&self) {}
}

/// The records so far, leaving none.
pub fn take() -> Vec<Seen> {
    std::mem::take(&mut *RECORDS.lock().unwrap_or_else(|e| e.into_inner()))
}

/// A record as `Recorder` keeps it.
pub fn seen(level: log::Level, target: &str, text: &str) -> Seen {
    (level, target.to_owned(), text.to_owned())
}
