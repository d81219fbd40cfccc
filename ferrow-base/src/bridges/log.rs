//! `log` records in (cargo feature `log`): a `log::Log` that turns each
//! record into a ferrow event of the record's level and target, inside the
//! current span, with the message in the field `message` and the record's
//! module path, file and line as the fields `module_path`, `file` and
//! `line`. [`install`] makes it the facade's logger when the program has
//! none, and keeps `log::max_level` at the most verbose level any installed
//! collector may want.
//!
//! The other way (spans and events nobody wants going out to the facade)
//! is the core's fallback; the two never loop: events made here never go
//! out again, and nothing goes out while this logger is the facade's.
//!
//! Without the feature, [`install`] does nothing.

#[cfg(feature = "log")]
mod bridge {
    use std::collections::HashSet;
    use std::sync::Mutex;

    use crate::collect::{Kind, Metadata, Names};
    use crate::core::{dispatch, event, fallback};
    use crate::field::Value;
    use crate::Level;

    /// The names of the fields of every event made from a record.
    static NAMES: [&str; 4] = ["message", "module_path", "file", "line"];

    struct Logger;

    static LOGGER: Logger = Logger;

    fn level(level: log::Level) -> Level {
        match level {
            log::Level::Error => Level::ERROR,
            log::Level::Warn => Level::WARN,
            log::Level::Info => Level::INFO,
            log::Level::Debug => Level::DEBUG,
            log::Level::Trace => Level::TRACE,
        }
    }

    fn level_filter(level: Option<Level>) -> log::LevelFilter {
        match level {
            None => log::LevelFilter::Off,
            Some(Level::ERROR) => log::LevelFilter::Error,
            Some(Level::WARN) => log::LevelFilter::Warn,
            Some(Level::INFO) => log::LevelFilter::Info,
            Some(Level::DEBUG) => log::LevelFilter::Debug,
            Some(_) => log::LevelFilter::Trace,
        }
    }

    /// How many distinct targets that are not the records' own module
    /// paths are kept: a program that makes targets on the fly must not
    /// grow this without bound.
    const MAX_TARGETS: usize = 1024;

    /// Targets given to events, which take `&'static str`.
    static TARGETS: Mutex<Option<HashSet<&'static str>>> = Mutex::new(None);

    /// A `'static` copy of `target`: the record's module path when it is the
    /// same (the common case, no lock), else one kept from before, else a
    /// new one while there is room, else `"log"`.
    fn static_target(target: &str, module_path: Option<&'static str>) -> &'static str {
        if let Some(module_path) = module_path {
            if module_path == target {
                return module_path;
            }
        }
        let mut targets = TARGETS.lock().unwrap_or_else(|e| e.into_inner());
        let targets = targets.get_or_insert_with(HashSet::new);
        if let Some(kept) = targets.get(target) {
            return kept;
        }
        if targets.len() >= MAX_TARGETS {
            return "log";
        }
        let kept: &'static str = Box::leak(target.to_owned().into_boxed_str());
        targets.insert(kept);
        kept
    }

    impl log::Log for Logger {
        fn enabled(&self, metadata: &log::Metadata<'_>) -> bool {
            let level = level(metadata.level());
            if !dispatch::level_wanted(level) {
                return false;
            }
            match dispatch::current() {
                Some(set) => {
                    let metadata = Metadata::new(Kind::Event, level, metadata.target(), "event");
                    set.get().wanting(&metadata) != 0
                }
                None => false,
            }
        }

        fn log(&self, record: &log::Record<'_>) {
            let level = level(record.level());
            if !dispatch::level_wanted(level) {
                return;
            }
            let target = static_target(record.target(), record.module_path_static());
            let module_path = record.module_path();
            let file = record.file();
            let line = record.line();
            let values: [&dyn Value; 4] = [record.args(), &module_path, &file, &line];
            event::record_unlisted(
                Metadata::new(Kind::Event, level, target, "event"),
                Names::Each(&NAMES),
                &values,
            );
        }

        fn flush(&self) {}
    }

    /// Makes ferrow's logger the facade's, unless the program installed one
    /// already; `log::max_level` then follows the installed collectors.
    pub(crate) fn install() {
        if log::set_logger(&LOGGER).is_ok() {
            fallback::logger_is_ours();
            dispatch::watch_threshold(|most| log::set_max_level(level_filter(most)));
        }
    }
}

#[cfg(feature = "log")]
pub(crate) use bridge::install;

/// Without the `log` feature there is no facade to take records from.
#[cfg(not(feature = "log"))]
pub(crate) fn install() {}
