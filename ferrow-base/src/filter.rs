//! Which levels and targets are recorded: filter directives.
//!
//! A filter is a comma-separated list of directives, as `FERROW_LEVEL`
//! takes them:
//!
//! | directive | meaning |
//! |---|---|
//! | `LEVEL` | the default: `LEVEL` and less verbose levels, for every target no other directive names |
//! | `TARGET=LEVEL` | for `TARGET` and the targets under it (`app::db` covers `app::db::pool`, not `app::dbx`) |
//! | `off`, `TARGET=off` | nothing (for those targets) |
//!
//! Levels are `trace`, `debug`, `info`, `warn` and `error`, in any case.
//! The most specific target wins; without a default directive the default
//! is `info`; a later directive for the same target replaces an earlier one.
//!
//! ```
//! use ferrow::filter::Filter;
//! use ferrow::Level;
//!
//! let filter: Filter = "warn,app::db=trace,hyper=off".parse().unwrap();
//! assert!(filter.enabled(Level::TRACE, "app::db::pool"));
//! assert!(!filter.enabled(Level::INFO, "app"));
//! assert!(filter.enabled(Level::WARN, "app::dbx"));
//! assert!(!filter.enabled(Level::ERROR, "hyper::client"));
//! assert_eq!(filter.max_level(), Some(Level::TRACE));
//! ```

use std::fmt;
use std::io::Write as _;
use std::str::FromStr;

use crate::Level;

/// A parsed list of filter directives; see the [module docs](self).
///
/// Made by parsing (`str::parse`, [`parse_lenient`](Filter::parse_lenient))
/// or with [`Filter::at`]; the default is `info` for every target. The
/// outputs take one through their `with_filter`.
///
/// ```
/// use ferrow::filter::Filter;
/// use ferrow::Level;
///
/// let filter: Filter = "app=debug".parse().unwrap();
/// assert!(filter.enabled(Level::DEBUG, "app::db"));
/// assert!(!filter.enabled(Level::DEBUG, "other")); // the default, `info`
/// assert_eq!(Filter::default(), "info".parse().unwrap());
/// ```
#[derive(Clone, Debug, PartialEq, Eq)]
pub struct Filter {
    /// The most verbose level shown for targets no directive names; `None`
    /// for `off`.
    default: Option<Level>,
    /// `(target, level)`, the longest target first.
    targets: Vec<(String, Option<Level>)>,
}

impl Default for Filter {
    /// `info` for every target.
    fn default() -> Filter {
        Filter::at(Some(Level::INFO))
    }
}

/// An invalid directive, and why.
///
/// ```
/// let err = "info,app=loud".parse::<ferrow::filter::Filter>().unwrap_err();
/// assert_eq!(
///     err.to_string(),
///     r#"invalid filter directive "app=loud": expected a level (trace, debug, info, warn, error) or off"#
/// );
/// ```
#[derive(Clone, Debug, PartialEq, Eq)]
pub struct ParseFilterError {
    directive: String,
    reason: &'static str,
}

impl ParseFilterError {
    /// The directive as written, without the spaces around it.
    ///
    /// ```
    /// let (_, errors) = ferrow::filter::Filter::parse_lenient("info, db = loud ,x=");
    /// let directives: Vec<&str> = errors.iter().map(|e| e.directive()).collect();
    /// assert_eq!(directives, ["db = loud", "x="]);
    /// ```
    pub fn directive(&self) -> &str {
        &self.directive
    }
}

impl fmt::Display for ParseFilterError {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        write!(
            f,
            "invalid filter directive {:?}: {}",
            self.directive, self.reason
        )
    }
}

impl std::error::Error for ParseFilterError {}

const LEVELS: &str = "expected a level (trace, debug, info, warn, error) or off";

/// `Some(level)`, `Some(None)` for `off`, or `None` if `text` is neither.
fn parse_level(text: &str) -> Option<Option<Level>> {
    if crate::core::level::same_ignoring_case(text, "off") {
        return Some(None);
    }
    text.parse().ok().map(Some)
}

fn valid_target(target: &str) -> bool {
    !target.is_empty()
        && !target.starts_with(':')
        && !target.ends_with(':')
        && !has_separator(target)
}

/// Whether `target` holds whitespace, `,` or `=`. A loop rather than
/// `str::contains` with a closure, which brings a pattern searcher of its
/// own into every build.
fn has_separator(target: &str) -> bool {
    for c in target.chars() {
        if c.is_whitespace() || c == ',' || c == '=' {
            return true;
        }
    }
    false
}

impl Filter {
    /// A filter with one level for every target (`None`: nothing).
    ///
    /// ```
    /// let filter = ferrow::filter::Filter::at(Some(ferrow::Level::DEBUG));
    /// assert!(filter.enabled(ferrow::Level::DEBUG, "any::target"));
    /// ```
    pub fn at(level: Option<Level>) -> Filter {
        Filter {
            default: level,
            targets: Vec::new(),
        }
    }

    /// Parses `directives`, keeping the valid ones and returning the
    /// invalid ones beside the filter, for callers that report them and go
    /// on. [`Filter::from_str`] fails on the first instead.
    ///
    /// ```
    /// let (filter, errors) = ferrow::filter::Filter::parse_lenient("debug,app=loud,=warn");
    /// assert!(filter.enabled(ferrow::Level::DEBUG, "app"));
    /// assert_eq!(errors.len(), 2);
    /// assert_eq!(errors[0].directive(), "app=loud");
    /// ```
    pub fn parse_lenient(directives: &str) -> (Filter, Vec<ParseFilterError>) {
        let mut filter = Filter::default();
        let mut errors = Vec::new();
        for directive in directives.split(',').map(str::trim) {
            if directive.is_empty() {
                continue;
            }
            let error = |reason| ParseFilterError {
                directive: directive.to_owned(),
                reason,
            };
            match directive.split_once('=') {
                None => match parse_level(directive) {
                    Some(level) => filter.default = level,
                    None => errors.push(error(LEVELS)),
                },
                Some((target, level)) => {
                    let (target, level) = (target.trim(), level.trim());
                    if !valid_target(target) {
                        errors.push(error("expected a target such as app::db before `=`"));
                        continue;
                    }
                    match parse_level(level) {
                        Some(level) => filter.set_target(target, level),
                        None => errors.push(error(LEVELS)),
                    }
                }
            }
        }
        (filter, errors)
    }

    /// Parses `directives` like [`parse_lenient`](Filter::parse_lenient)
    /// and reports each invalid directive on standard error, naming
    /// `source` (`FERROW_LEVEL`). Never fails.
    pub(crate) fn parse_reporting(directives: &str, source: &str) -> Filter {
        let (filter, errors) = Filter::parse_lenient(directives);
        for error in errors {
            let _ = writeln!(std::io::stderr(), "ferrow: {}: ignoring {}", source, error);
        }
        filter
    }

    fn set_target(&mut self, target: &str, level: Option<Level>) {
        match self.targets.iter_mut().find(|(t, _)| t == target) {
            Some(entry) => entry.1 = level,
            None => {
                // Longest first: the first match is the most specific. The
                // list is kept in that order, so the new target goes after
                // the ones at least as long (where a stable sort would put
                // it), and no sort is compiled in.
                let mut at = 0;
                while at < self.targets.len() && self.targets[at].0.len() >= target.len() {
                    at += 1;
                }
                self.targets.insert(at, (target.to_owned(), level));
            }
        }
    }

    /// The most verbose level recorded for `target` (`None`: nothing).
    ///
    /// ```
    /// let filter: ferrow::filter::Filter = "error,app=debug".parse().unwrap();
    /// assert_eq!(filter.level_for("app::x"), Some(ferrow::Level::DEBUG));
    /// assert_eq!(filter.level_for("other"), Some(ferrow::Level::ERROR));
    /// ```
    pub fn level_for(&self, target: &str) -> Option<Level> {
        self.targets
            .iter()
            .find(|(t, _)| {
                target.starts_with(t.as_str())
                    && (target.len() == t.len() || target[t.len()..].starts_with("::"))
            })
            .map_or(self.default, |(_, level)| *level)
    }

    /// Whether `level` is recorded for `target`: what a collector's
    /// [`enabled`](crate::Collector::enabled) asks.
    ///
    /// ```
    /// use ferrow::Level;
    /// let filter: ferrow::filter::Filter = "warn,app::db=trace".parse().unwrap();
    /// assert!(filter.enabled(Level::TRACE, "app::db::pool"));
    /// assert!(!filter.enabled(Level::INFO, "app::dbx")); // not under `app::db`
    /// assert!(filter.enabled(Level::ERROR, "app::dbx"));
    /// ```
    pub fn enabled(&self, level: Level, target: &str) -> bool {
        self.level_for(target).map_or(false, |most| level <= most)
    }

    /// The most verbose level any target records, or `None` if every
    /// directive is `off`: the value for
    /// [`Collector::max_level`](crate::Collector::max_level).
    ///
    /// ```
    /// use ferrow::{filter::Filter, Level};
    /// let parse = |text: &str| text.parse::<Filter>().unwrap();
    /// assert_eq!(parse("warn,app=debug").max_level(), Some(Level::DEBUG));
    /// assert_eq!(parse("off,app=off").max_level(), None);
    /// ```
    pub fn max_level(&self) -> Option<Level> {
        // `None` (nothing) orders below every level.
        let mut most = self.default;
        for (_, level) in &self.targets {
            most = most.max(*level);
        }
        most
    }
}

impl FromStr for Filter {
    type Err = ParseFilterError;

    /// Parses directives, failing on the first invalid one.
    fn from_str(directives: &str) -> Result<Filter, ParseFilterError> {
        let (filter, mut errors) = Filter::parse_lenient(directives);
        if errors.is_empty() {
            Ok(filter)
        } else {
            Err(errors.remove(0))
        }
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn directives_pick_the_most_specific_target() {
        let filter: Filter = " warn , app=info, app::db=trace ,app::db::cache=off, hyper=OFF"
            .parse()
            .unwrap();
        for (target, want) in [
            ("app", Some(Level::INFO)),
            ("app::web", Some(Level::INFO)),
            ("app::db", Some(Level::TRACE)),
            ("app::db::pool", Some(Level::TRACE)),
            ("app::db::cache", None),
            ("app::db::cache::lru", None),
            ("app::dbx", Some(Level::INFO)),
            ("application", Some(Level::WARN)),
            ("hyper", None),
            ("hyper::client", None),
            ("", Some(Level::WARN)),
        ] {
            assert_eq!(filter.level_for(target), want, "{:?}", target);
        }
        assert_eq!(filter.max_level(), Some(Level::TRACE));
    }

    #[test]
    fn defaults_and_replacements() {
        for (text, target, want) in [
            ("", "x", Some(Level::INFO)),
            ("off", "x", None),
            ("debug,error", "x", Some(Level::ERROR)),
            ("a=debug,a=warn", "a", Some(Level::WARN)),
            ("Trace", "x", Some(Level::TRACE)),
            (",,info,,", "x", Some(Level::INFO)),
        ] {
            let filter: Filter = text.parse().unwrap();
            assert_eq!(filter.level_for(target), want, "{:?}", text);
        }
        assert_eq!("off,a=off".parse::<Filter>().unwrap().max_level(), None);
        assert_eq!(
            "off,a=warn".parse::<Filter>().unwrap().max_level(),
            Some(Level::WARN)
        );
    }

    #[test]
    fn invalid_directives_are_set_aside() {
        let (filter, errors) =
            Filter::parse_lenient("debug,verbose,app=loud,=warn,a b=info,::x=info,ok=error");
        let bad: Vec<&str> = errors.iter().map(|e| e.directive()).collect();
        assert_eq!(
            bad,
            ["verbose", "app=loud", "=warn", "a b=info", "::x=info"]
        );
        assert_eq!(filter.level_for("anything"), Some(Level::DEBUG));
        assert_eq!(filter.level_for("ok"), Some(Level::ERROR));
        assert_eq!(
            errors[1].to_string(),
            "invalid filter directive \"app=loud\": expected a level (trace, debug, info, warn, error) or off"
        );
        assert_eq!(
            "info,x=nope".parse::<Filter>().unwrap_err().directive(),
            "x=nope"
        );
    }
}
