//! A collector printing spans and events to standard error as a tree.
//!
//! ```text
//!  INFO ┌─ checkout user.id=42 [shop]
//! DEBUG │  ┌─ load id=42 [demo::db]
//!  INFO │  │  loaded 3 rows [demo::db]
//!       │  └─ load closed after 1.2ms
//! ERROR │  error=out of stock [shop]
//!       └─ checkout closed after 3.4ms
//! ```
//!
//! The level comes from the `FERROW_LEVEL` environment variable (`trace`,
//! `debug`, `info`, `warn`, `error` or `off`, in any case; `info` when unset).
//! Output is coloured when standard error is a terminal and `NO_COLOR` is
//! not set.

use std::collections::HashMap;
use std::fmt::Write as _;
use std::io::{self, Write};
use std::sync::atomic::{AtomicU64, Ordering};
use std::sync::Mutex;
use std::time::{Duration, Instant};

use crate::dispatch::{self, Collector, Event, Names, NewSpan};
use crate::field::{Name, Show, Value};
use crate::{Id, Level};

/// The error returned by [`try_init`] when a collector is installed already.
///
/// ```
/// ferrow::fmt::init();
/// assert!(ferrow::fmt::try_init().is_err());
/// ```
#[derive(Debug)]
pub struct AlreadyInstalled(());

impl std::fmt::Display for AlreadyInstalled {
    fn fmt(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
        f.write_str("a global collector is installed already")
    }
}

impl std::error::Error for AlreadyInstalled {}

/// Installs the standard-error printer for the whole process, unless a
/// collector is installed already (then it does nothing).
///
/// ```
/// std::env::remove_var("FERROW_LEVEL"); // unset: `info` and above
/// ferrow::fmt::init();
/// assert!(ferrow::level_enabled!(ferrow::Level::INFO));
/// assert!(!ferrow::level_enabled!(ferrow::Level::DEBUG));
/// ferrow::info!("printed to standard error");
/// ```
pub fn init() {
    let _ = try_init();
}

/// Installs the standard-error printer for the whole process, or fails if a
/// collector is installed already.
///
/// ```
/// match ferrow::fmt::try_init() {
///     Ok(()) => ferrow::info!("installed"),
///     Err(e) => eprintln!("{}", e),
/// }
/// ```
pub fn try_init() -> Result<(), AlreadyInstalled> {
    let (least, warning) = match std::env::var("FERROW_LEVEL") {
        Err(_) => (Some(Level::INFO), None),
        Ok(v) => match parse_filter(&v) {
            Some(least) => (least, None),
            None => (Some(Level::INFO), Some(v)),
        },
    };
    let printer = Printer::new(least, stderr_is_terminal(), Box::new(io::stderr()));
    dispatch::set_global(std::sync::Arc::new(printer)).map_err(|_| AlreadyInstalled(()))?;
    if let Some(v) = warning {
        eprintln!("ferrow: unknown FERROW_LEVEL {:?}, using info", v);
    }
    Ok(())
}

/// `Some(least level)`, `Some(None)` for `off`, `None` if not understood.
fn parse_filter(s: &str) -> Option<Option<Level>> {
    if s.trim().eq_ignore_ascii_case("off") {
        return Some(None);
    }
    s.parse().ok().map(Some)
}

#[cfg(unix)]
fn stderr_is_terminal() -> bool {
    extern "C" {
        fn isatty(fd: i32) -> i32;
    }
    // SAFETY: `isatty` only inspects the descriptor number.
    let tty = unsafe { isatty(2) } == 1;
    tty && std::env::var_os("NO_COLOR").is_none()
}

#[cfg(not(unix))]
fn stderr_is_terminal() -> bool {
    false
}

struct Open {
    name: &'static str,
    depth: usize,
    start: Instant,
}

pub(crate) struct Printer {
    least: Option<Level>,
    ansi: bool,
    next_id: AtomicU64,
    spans: Mutex<HashMap<Id, Open>>,
    out: Mutex<Box<dyn Write + Send>>,
}

const RESET: &str = "\x1b[0m";
const DIM: &str = "\x1b[2m";
const BOLD: &str = "\x1b[1m";

fn level_colour(level: Level) -> &'static str {
    match level {
        Level::TRACE => "\x1b[35m",
        Level::DEBUG => "\x1b[34m",
        Level::INFO => "\x1b[32m",
        Level::WARN => "\x1b[33m",
        _ => "\x1b[31m",
    }
}

/// `850µs`, `1.2ms`, `3.40s`.
fn elapsed(d: Duration) -> String {
    let micros = d.as_micros();
    if micros < 1000 {
        format!("{}µs", micros)
    } else if micros < 1_000_000 {
        format!("{:.1}ms", micros as f64 / 1000.0)
    } else {
        format!("{:.2}s", d.as_secs_f64())
    }
}

impl Printer {
    pub(crate) fn new(least: Option<Level>, ansi: bool, out: Box<dyn Write + Send>) -> Printer {
        Printer {
            least,
            ansi,
            next_id: AtomicU64::new(1),
            spans: Mutex::new(HashMap::new()),
            out: Mutex::new(out),
        }
    }

    fn paint(&self, line: &mut String, style: &str, text: impl std::fmt::Display) {
        if self.ansi {
            let _ = write!(line, "{}{}{}", style, text, RESET);
        } else {
            let _ = write!(line, "{}", text);
        }
    }

    /// The level column and the tree rails for `depth` ancestors.
    fn prefix(&self, level: Option<Level>, depth: usize) -> String {
        let mut line = String::new();
        match level {
            Some(level) => self.paint(&mut line, level_colour(level), format_args!("{:>5}", level)),
            None => line.push_str("     "),
        }
        line.push(' ');
        for _ in 0..depth {
            self.paint(&mut line, DIM, "│  ");
        }
        line
    }

    fn depth_under(&self, parent: Option<Id>) -> usize {
        let spans = self.spans.lock().unwrap_or_else(|e| e.into_inner());
        parent
            .and_then(|p| spans.get(&p))
            .map_or(0, |open| open.depth + 1)
    }

    /// Writes ` NAME=VALUE` for each field with a value; a `message` field
    /// comes first, without its name.
    fn fields(&self, line: &mut String, names: Names<'_>, values: &[&dyn Value]) {
        let fields = || names.iter().zip(values).filter(|(_, v)| v.has_value());
        for (_, value) in fields().filter(|(n, _)| *n == "message") {
            let _ = write!(line, " {}", Show(*value));
        }
        for (name, value) in fields().filter(|(n, _)| *n != "message") {
            line.push(' ');
            self.paint(line, DIM, format_args!("{}=", Name(name)));
            let _ = write!(line, "{}", Show(*value));
        }
    }

    fn target(&self, line: &mut String, target: &str) {
        line.push(' ');
        self.paint(line, DIM, format_args!("[{}]", target));
    }

    fn emit(&self, mut line: String) {
        line.push('\n');
        let mut out = self.out.lock().unwrap_or_else(|e| e.into_inner());
        let _ = out.write_all(line.as_bytes());
        let _ = out.flush();
    }
}

impl Collector for Printer {
    fn enabled(&self, level: Level) -> bool {
        self.least.map_or(false, |least| level >= least)
    }

    fn new_span(&self, span: &NewSpan<'_>) -> Id {
        let id = Id::from_u64(self.next_id.fetch_add(1, Ordering::Relaxed));
        let depth = self.depth_under(span.parent);
        let mut line = self.prefix(Some(span.level), depth);
        self.paint(&mut line, DIM, "┌─ ");
        self.paint(&mut line, BOLD, span.name);
        self.fields(&mut line, span.names, span.values);
        self.target(&mut line, span.target);
        self.spans.lock().unwrap_or_else(|e| e.into_inner()).insert(
            id,
            Open {
                name: span.name,
                depth,
                start: Instant::now(),
            },
        );
        self.emit(line);
        id
    }

    fn record(&self, id: Id, name: &str, value: &dyn Value) {
        let (span, depth) = {
            let spans = self.spans.lock().unwrap_or_else(|e| e.into_inner());
            match spans.get(&id) {
                Some(open) => (open.name, open.depth + 1),
                None => return,
            }
        };
        let mut line = self.prefix(None, depth);
        self.paint(&mut line, DIM, format_args!("· {}", span));
        self.fields(&mut line, Names::Each(&[name]), &[value]);
        self.emit(line);
    }

    fn follows_from(&self, _: Id, _: Id) {}

    fn event(&self, event: &Event<'_>) {
        let depth = self.depth_under(event.parent);
        let mut line = self.prefix(Some(event.level), depth);
        let before = line.len();
        self.fields(&mut line, event.names, event.values);
        // Drop the separator the first field wrote: the rails already end in
        // a space.
        if line[before..].starts_with(' ') {
            line.remove(before);
        }
        self.target(&mut line, event.target);
        self.emit(line);
    }

    fn enter(&self, _: Id) {}

    fn exit(&self, _: Id) {}

    fn close(&self, id: Id) {
        let open = self
            .spans
            .lock()
            .unwrap_or_else(|e| e.into_inner())
            .remove(&id);
        if let Some(open) = open {
            let mut line = self.prefix(None, open.depth);
            self.paint(
                &mut line,
                DIM,
                format_args!(
                    "└─ {} closed after {}",
                    open.name,
                    elapsed(open.start.elapsed())
                ),
            );
            self.emit(line);
        }
    }
}

#[cfg(test)]
mod tests {
    use super::*;
    use std::sync::Arc;

    #[derive(Clone, Default)]
    struct Sink(Arc<Mutex<Vec<u8>>>);

    impl Write for Sink {
        fn write(&mut self, buf: &[u8]) -> io::Result<usize> {
            self.0.lock().unwrap().extend_from_slice(buf);
            Ok(buf.len())
        }
        fn flush(&mut self) -> io::Result<()> {
            Ok(())
        }
    }

    fn printed(least: Option<Level>, ansi: bool, f: impl FnOnce()) -> Vec<String> {
        let sink = Sink::default();
        let printer = Arc::new(Printer::new(least, ansi, Box::new(sink.clone())));
        {
            let _scope = dispatch::scoped(printer);
            f();
        }
        let bytes = sink.0.lock().unwrap().clone();
        String::from_utf8(bytes)
            .unwrap()
            .lines()
            .map(str::to_owned)
            .collect()
    }

    /// Replaces the elapsed time at the end of a close line with `T`.
    fn without_time(line: &str) -> String {
        match line.find("closed after ") {
            Some(i) => format!("{}closed after T", &line[..i]),
            None => line.to_owned(),
        }
    }

    #[test]
    fn prints_an_indented_tree() {
        let lines = printed(Some(Level::DEBUG), false, || {
            let outer = crate::info_span!(target: "shop", "checkout", user.id = 42);
            let _o = outer.enter();
            {
                let inner = crate::debug_span!("load", id = 42, rows = crate::field::Empty);
                let _i = inner.enter();
                crate::info!(rows = 3, "loaded");
                inner.record("rows", 3);
                crate::trace!("filtered out");
            }
            crate::error!(target: "shop", error = "out of stock");
        });
        let lines: Vec<String> = lines.iter().map(|l| without_time(l)).collect();
        assert_eq!(
            lines,
            [
                " INFO ┌─ checkout user.id=42 [shop]",
                "DEBUG │  ┌─ load id=42 [ferrow::fmt::tests]",
                " INFO │  │  loaded rows=3 [ferrow::fmt::tests]",
                "      │  │  · load rows=3",
                "      │  └─ load closed after T",
                "ERROR │  error=out of stock [shop]",
                "      └─ checkout closed after T",
            ]
        );
    }

    #[test]
    fn colours_only_when_asked() {
        let plain = printed(Some(Level::INFO), false, || crate::warn!("w"));
        let coloured = printed(Some(Level::INFO), true, || crate::warn!("w"));
        assert!(!plain[0].contains('\x1b'));
        assert!(
            coloured[0].starts_with("\x1b[33m WARN\x1b[0m"),
            "{:?}",
            coloured
        );
    }

    #[test]
    fn off_prints_nothing() {
        let lines = printed(None, false, || {
            assert!(!crate::level_enabled!(Level::ERROR));
            crate::error!("e");
        });
        assert!(lines.is_empty());
    }

    #[test]
    fn parses_level_filters() {
        for (text, want) in [
            ("trace", Some(Some(Level::TRACE))),
            ("DEBUG", Some(Some(Level::DEBUG))),
            (" Info ", Some(Some(Level::INFO))),
            ("wArN", Some(Some(Level::WARN))),
            ("error", Some(Some(Level::ERROR))),
            ("OFF", Some(None)),
            ("", None),
            ("verbose", None),
            ("warning", None),
        ] {
            assert_eq!(parse_filter(text), want, "{:?}", text);
        }
    }

    #[test]
    fn elapsed_picks_a_unit() {
        for (d, want) in [
            (Duration::from_micros(850), "850µs"),
            (Duration::from_micros(1_240), "1.2ms"),
            (Duration::from_micros(999_949), "999.9ms"),
            (Duration::from_millis(3_400), "3.40s"),
        ] {
            assert_eq!(elapsed(d), want);
        }
    }
}
