//! Levels: how important a span or event is.

use std::fmt;
use std::str::FromStr;

/// How important a span or event is.
///
/// Levels are ordered by verbosity, as the `log` crate orders its own: a
/// greater level is a more verbose one,
/// `ERROR < WARN < INFO < DEBUG < TRACE`. Enabling a level enables the
/// less verbose ones with it, so a filter at `level` records what is
/// `<= level`, and the "maximum" level of a collector
/// ([`Collector::max_level`](crate::Collector::max_level)) is the most
/// verbose one it records.
///
/// ```
/// use ferrow::Level;
/// assert!(Level::ERROR < Level::WARN && Level::DEBUG < Level::TRACE);
/// assert_eq!(Level::INFO.max(Level::TRACE), Level::TRACE);
/// assert_eq!(Level::INFO.to_string(), "INFO");
/// assert_eq!("warn".parse::<Level>(), Ok(Level::WARN));
/// ```
#[derive(Clone, Copy, PartialEq, Eq, Hash, PartialOrd, Ord)]
pub struct Level(u8);

impl Level {
    /// Fine-grained detail: the most verbose level, off unless asked for.
    ///
    /// ```
    /// use ferrow::{testing, Level};
    /// assert!(testing::capture_at(Level::DEBUG, || ferrow::trace!("step")).is_empty());
    /// assert_eq!(testing::capture_at(Level::TRACE, || ferrow::trace!("step")).len(), 1);
    /// ```
    pub const TRACE: Level = Level(4);
    /// Information useful while debugging.
    ///
    /// ```
    /// use ferrow::Level;
    /// assert!(Level::INFO < Level::DEBUG && Level::DEBUG < Level::TRACE);
    /// assert_eq!(Level::DEBUG.to_string(), "DEBUG");
    /// ```
    pub const DEBUG: Level = Level(3);
    /// Ordinary progress: what is recorded when nothing else is asked for.
    ///
    /// ```
    /// use ferrow::{filter::Filter, Level};
    /// assert_eq!(Filter::default().level_for("any::target"), Some(Level::INFO));
    /// ```
    pub const INFO: Level = Level(2);
    /// Something unexpected that was handled.
    ///
    /// ```
    /// use ferrow::{testing, Level};
    /// let lines = testing::capture(|| ferrow::event!(Level::WARN, "retrying"));
    /// assert_eq!(lines, testing::capture(|| ferrow::warn!("retrying")));
    /// ```
    pub const WARN: Level = Level(1);
    /// A failure: the least verbose level, recorded wherever anything is.
    ///
    /// ```
    /// use ferrow::Level;
    /// assert!(Level::ERROR < Level::WARN);
    /// assert!(ferrow::filter::Filter::at(Some(Level::ERROR)).enabled(Level::ERROR, "app"));
    /// ```
    pub const ERROR: Level = Level(0);

    /// Every level, the most verbose first.
    pub(crate) const ALL: [Level; 5] = [
        Level::TRACE,
        Level::DEBUG,
        Level::INFO,
        Level::WARN,
        Level::ERROR,
    ];

    /// The upper-case name of the level.
    ///
    /// ```
    /// assert_eq!(ferrow::Level::DEBUG.as_str(), "DEBUG");
    /// ```
    pub fn as_str(&self) -> &'static str {
        ["ERROR", "WARN", "INFO", "DEBUG", "TRACE"][self.0 as usize]
    }

    /// The level whose verbosity plus one is `ceiling`, or `None` for 0.
    pub(crate) fn from_ceiling(ceiling: u8) -> Option<Level> {
        match ceiling {
            0 => None,
            c => Some(Level(c.min(5) - 1)),
        }
    }

    /// The verbosity: 0 for `ERROR` up to 4 for `TRACE`.
    #[inline(always)]
    pub(crate) const fn index(self) -> u32 {
        self.0 as u32
    }
}

impl fmt::Display for Level {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.pad(self.as_str())
    }
}

impl fmt::Debug for Level {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.pad(self.as_str())
    }
}

/// The error returned when a string names no level.
///
/// ```
/// assert!("loud".parse::<ferrow::Level>().is_err());
/// ```
#[derive(Clone, Debug, PartialEq, Eq)]
pub struct ParseLevelError(());

impl fmt::Display for ParseLevelError {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.write_str("expected one of trace, debug, info, warn, error")
    }
}

impl std::error::Error for ParseLevelError {}

impl FromStr for Level {
    type Err = ParseLevelError;

    /// Parses a level name, ignoring case and surrounding spaces.
    fn from_str(s: &str) -> Result<Level, ParseLevelError> {
        let s = s.trim();
        for &level in Level::ALL.iter() {
            if same_ignoring_case(level.as_str(), s) {
                return Ok(level);
            }
        }
        Err(ParseLevelError(()))
    }
}

/// Whether `a` and `b` are the same ignoring ASCII case: the names of
/// levels, formats and `off`. A loop of its own: `eq_ignore_ascii_case`
/// is compiled into each crate that calls it, in 16-byte chunks.
pub(crate) fn same_ignoring_case(a: &str, b: &str) -> bool {
    let (a, b) = (a.as_bytes(), b.as_bytes());
    if a.len() != b.len() {
        return false;
    }
    let mut i = 0;
    while i < a.len() {
        if !a[i].eq_ignore_ascii_case(&b[i]) {
            return false;
        }
        i += 1;
    }
    true
}
