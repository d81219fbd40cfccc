//! Where spans and events that no ferrow collector wants go: with the
//! cargo feature `log`, to the `log` facade, as records with the same level
//! and target, their fields written as `name=value` after the message (an
//! event's `message` field, a span's name). When the installed `log` logger
//! is ferrow's own (which brings `log` records in as events), nothing goes
//! out to it: those records would only come back to collectors that did
//! not want them.
//!
//! Without the feature every function here is an inlined no-op.

#[cfg(feature = "log")]
mod bridge {
    use std::fmt::{self, Write as _};
    use std::sync::atomic::{AtomicBool, Ordering};

    use crate::collect::{Fields, Kind};
    use crate::core::callsite::Callsite;
    use crate::field::{Value, Visit};
    use crate::Level;

    fn log_level(level: Level) -> log::Level {
        match level {
            Level::TRACE => log::Level::Trace,
            Level::DEBUG => log::Level::Debug,
            Level::INFO => log::Level::Info,
            Level::WARN => log::Level::Warn,
            _ => log::Level::Error,
        }
    }

    /// Set once ferrow's own logger is the facade's.
    static LOGGER_IS_OURS: AtomicBool = AtomicBool::new(false);

    /// The facade's logger is ferrow's own from now on.
    pub(crate) fn logger_is_ours() {
        LOGGER_IS_OURS.store(true, Ordering::Relaxed);
    }

    /// Whether the facade takes records at `level` at all (its
    /// `max_level`, one relaxed load).
    #[inline(always)]
    pub(crate) fn level_enabled(level: Level) -> bool {
        log_level(level) <= log::max_level()
    }

    pub(crate) fn span(callsite: &'static Callsite, level: Level, values: &[&dyn Value]) {
        emit(callsite, level, values);
    }

    pub(crate) fn event(callsite: &'static Callsite, level: Level, values: &[&dyn Value]) {
        emit(callsite, level, values);
    }

    fn emit(callsite: &'static Callsite, level: Level, values: &[&dyn Value]) {
        if !level_enabled(level) || LOGGER_IS_OURS.load(Ordering::Relaxed) {
            return;
        }
        let metadata = callsite.metadata(level);
        let log_metadata = log::Metadata::builder()
            .level(log_level(level))
            .target(metadata.target())
            .build();
        let logger = log::logger();
        if !logger.enabled(&log_metadata) {
            return;
        }
        let fields = Fields::new(callsite.names(), values);
        // A span's text starts with its name and all its fields follow; an
        // event's starts with its message, the field `message`.
        let head = match metadata.kind() {
            Kind::Span => Some(metadata.name()),
            Kind::Event => None,
        };
        logger.log(
            &log::Record::builder()
                .metadata(log_metadata)
                .args(format_args!("{}", Line { head, fields }))
                .build(),
        );
    }

    /// `HEAD name=value ...`: a span's name or an event's message, then the
    /// other fields.
    struct Line<'a> {
        head: Option<&'a str>,
        fields: Fields<'a>,
    }

    impl<'a> fmt::Display for Line<'a> {
        fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
            let mut line = LineFields {
                message: String::new(),
                rest: String::new(),
                message_first: self.head.is_none(),
            };
            self.fields.visit(&mut line);
            let head = self.head.unwrap_or(&line.message);
            f.write_str(head)?;
            if !head.is_empty() && !line.rest.is_empty() {
                f.write_str(" ")?;
            }
            f.write_str(&line.rest)
        }
    }

    struct LineFields {
        message: String,
        rest: String,
        /// Whether the field `message` is the head (events) or a field like
        /// any other (spans).
        message_first: bool,
    }

    impl Visit for LineFields {
        fn text(&mut self, field: &str, value: &dyn fmt::Display) {
            if self.message_first && field == "message" {
                let _ = write!(self.message, "{}", value);
            } else {
                if !self.rest.is_empty() {
                    self.rest.push(' ');
                }
                let _ = write!(self.rest, "{}={}", field, value);
            }
        }
    }
}

#[cfg(feature = "log")]
pub(crate) use bridge::{event, level_enabled, logger_is_ours, span};

#[cfg(not(feature = "log"))]
mod no_bridge {
    use crate::core::callsite::Callsite;
    use crate::field::Value;
    use crate::Level;

    #[inline(always)]
    pub(crate) fn level_enabled(_: Level) -> bool {
        false
    }

    #[inline(always)]
    pub(crate) fn span(_: &'static Callsite, _: Level, _: &[&dyn Value]) {}

    #[inline(always)]
    pub(crate) fn event(_: &'static Callsite, _: Level, _: &[&dyn Value]) {}
}

#[cfg(not(feature = "log"))]
pub(crate) use no_bridge::{event, level_enabled, span};
