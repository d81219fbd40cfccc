//! An otlp output installed for one test's thread: made, given the body
//! to run, then finished (which sends what is left) within a bound that
//! only a hang exceeds.

use std::sync::Arc;
use std::time::{Duration, Instant};

use ferrow::collect::{self, Outputs};
use ferrow::otlp::Settings;
use ferrow::testing::Capture;
use ferrow::{Builder, Format};

/// A bound that only a hang exceeds.
pub const HANG: Duration = Duration::from_secs(20);

/// Runs `body` with an otlp output of `settings` at `filter` on this
/// thread, then drops its guard, which sends what is left.
pub fn export_with<R>(settings: Settings, filter: &str, body: impl FnOnce() -> R) -> R {
    export_beside(settings, filter, None, body)
}

/// [`export_with`], with `also` installed beside the otlp output.
pub fn export_beside<R>(
    settings: Settings,
    filter: &str,
    also: Option<Arc<Capture>>,
    body: impl FnOnce() -> R,
) -> R {
    let (outputs, guard) = Builder::new()
        .format(Format::Otlp)
        .otlp(settings)
        .filter_for(Format::Otlp, filter)
        .build()
        .expect("the otlp output");
    let outputs = match also {
        Some(capture) => Outputs::new().with(outputs).with(capture),
        None => outputs,
    };
    let result = collect::with(outputs, body);
    let started = Instant::now();
    drop(guard);
    assert!(
        started.elapsed() < HANG,
        "finishing took {:?}",
        started.elapsed()
    );
    result
}
