//! The pretty printer: spans and events as a tree, for people.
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
//! A service that runs requests side by side gets two columns more, each
//! only once it is needed, so that a program doing one thing at a time
//! looks as above:
//!
//! - once a thread other than the one that made the output writes, every
//!   line starts with the name of the thread that wrote it; threads that
//!   share a name, as an async runtime's workers do, are told apart: the
//!   first to write keeps the name, each later one has its number after
//!   it (`tokio-runtime-worker#3`), for all its lines; a thread without a
//!   name shows its number alone (`#4`);
//! - once two traces are open at once (two requests interleave, on one
//!   worker or on several), every line says whose it is: the first 8 hex
//!   digits of its trace id (the id json and the OpenTelemetry exporter
//!   write whole), blank for an event outside any span. One request is
//!   then `grep ' bc0827d8 '`, whichever workers ran it.
//!
//! ```text
//! tokio-runtime-worker#3 bc0827d8  INFO │  reading [async_workers]
//! tokio-runtime-worker#3 5bb62024  INFO │  ┌─ query table=orders [async_workers]
//! tokio-runtime-worker#3 022a7930  INFO │  ┌─ query table=orders [async_workers]
//! tokio-runtime-worker   bc0827d8  INFO │  ┌─ query table=orders [async_workers]
//! tokio-runtime-worker   5bb62024  INFO │  │  loaded rows=3 [async_workers]
//! ```
//!
//! (from `examples/async_workers.rs`, which serves three requests on two
//! workers).
//!
//! [`init`] installs it on standard error for the whole process, filtered by
//! the `FERROW_LEVEL` environment variable ([filter directives](crate::filter);
//! `info` when unset); [`ferrow::init`](crate::init) does the same when
//! `FERROW_FORMAT` is unset or `pretty`, and can write to a file. On standard
//! error every line is written at once, coloured when it is a terminal and
//! `NO_COLOR` is not set; into anything else it is buffered, without colour.

use std::cell::RefCell;
use std::fmt::{self as stdfmt, Write as _};
use std::io::{self, Write};
use std::sync::atomic::{AtomicBool, AtomicU64, AtomicUsize, Ordering};
use std::time::Duration;

use crate::collect::{Closed, Collector, Event, Fields, Metadata, NewSpan, Time};
use crate::field::Visit;
use crate::filter::Filter;
use crate::outputs::shared::clock;
use crate::outputs::shared::spans::{Depth, SpanTable};
use crate::outputs::shared::writer::LineWriter;
use crate::{Builder, Format, Guard, Id, InitError, Level, TraceId};

/// The error of [`try_init`] before it became [`InitError`], the one
/// error of every way to install collectors.
///
/// ```
/// # #![allow(deprecated)]
/// let guard = ferrow::fmt::try_init().unwrap();
/// let error: ferrow::fmt::AlreadyInstalled = ferrow::fmt::try_init().unwrap_err();
/// assert!(error.is_already_installed());
/// drop(guard);
/// ```
#[deprecated(note = "use `ferrow::InitError`")]
pub type AlreadyInstalled = InitError;

/// Installs the pretty printer on standard error for the whole process,
/// filtered by `FERROW_LEVEL`, as [`ferrow::init`](crate::init) does with
/// no `FERROW_FORMAT`; returns the guard that finishes it. A failure
/// (collectors installed already) is reported on standard error, and the
/// guard does nothing.
///
/// ```
/// std::env::remove_var("FERROW_LEVEL"); // unset: `info` and above
/// let _guard = ferrow::fmt::init();
/// assert!(ferrow::level_enabled!(ferrow::Level::INFO));
/// assert!(!ferrow::level_enabled!(ferrow::Level::DEBUG));
/// ferrow::info!("printed to standard error");
/// ```
pub fn init() -> Guard {
    builder().install()
}

/// Like [`init`], but returns the error instead of reporting it.
///
/// ```
/// let guard = ferrow::fmt::try_init().unwrap();
/// let again = ferrow::fmt::try_init().unwrap_err();
/// assert!(again.is_already_installed());
/// assert_eq!(again.to_string(), "a process-wide ferrow collector is installed already");
/// drop(guard);
/// ```
pub fn try_init() -> Result<Guard, InitError> {
    builder().try_install()
}

fn builder() -> Builder {
    Builder::new()
        .format(Format::Pretty)
        .stderr()
        .with_filter(crate::setup::filter_from_env())
}

#[cfg(unix)]
fn stderr_is_terminal() -> bool {
    extern "C" {
        fn isatty(fd: i32) -> i32;
    }
    // SAFETY: `isatty` only inspects the descriptor number.
    unsafe { isatty(2) == 1 }
}

#[cfg(not(unix))]
fn stderr_is_terminal() -> bool {
    false
}

/// Whether standard error gets colour: a terminal, and `NO_COLOR` unset.
pub(crate) fn stderr_wants_colour() -> bool {
    stderr_is_terminal() && std::env::var_os("NO_COLOR").is_none()
}

struct Open {
    name: &'static str,
    depth: usize,
    start: Time,
    trace: TraceId,
}

impl Depth for Open {
    fn depth(&self) -> usize {
        self.depth
    }
}

/// The pretty printer, a [`Collector`]; see the [module docs](self).
///
/// ```
/// use std::sync::Arc;
/// use ferrow::fmt::Pretty;
///
/// let out = tempfile_path("pretty.txt");
/// let pretty = Arc::new(Pretty::new(std::fs::File::create(&out).unwrap()));
/// ferrow::collect::with(pretty.clone(), || {
///     let span = ferrow::info_span!(target: "shop", "checkout", user = 42);
///     let _entered = span.enter();
///     ferrow::warn!(left = 0, "out of stock");
/// });
/// pretty.finish();
/// let text = std::fs::read_to_string(&out).unwrap();
/// let lines: Vec<&str> = text.lines().collect();
/// assert_eq!(lines[0], " INFO ┌─ checkout user=42 [shop]");
/// assert_eq!(lines[1], " WARN │  out of stock left=0 [rust_out]");
/// assert!(lines[2].starts_with("      └─ checkout closed after "));
/// # std::fs::remove_file(&out).unwrap();
/// # fn tempfile_path(name: &str) -> std::path::PathBuf {
/// #     std::env::temp_dir().join(format!("ferrow-doc-{}-{}", std::process::id(), name))
/// # }
/// ```
pub struct Pretty {
    filter: Filter,
    ansi: bool,
    spans: SpanTable<Open>,
    threads: Threads,
    /// Set, for good, once spans of two traces were open at once
    /// (requests served side by side, on one thread or on several): their
    /// lines interleave, and from then on every line says whose it is, in
    /// a column of the trace's short id (its first 8 hex digits, as json
    /// and the exporters write it whole), so that one request reads on
    /// its own (`grep ' bc0827d8 '`). A program that serves one request
    /// at a time never sees the column.
    interleaved: AtomicBool,
    out: LineWriter,
}

/// Which threads have written: once a thread other than the one that made
/// the output does, every line starts with the name of the thread that
/// wrote it, so that each thread's tree can be read on its own
/// (`grep '^worker-1 '`); of threads that share a name (a pool's
/// workers) all but the first have their number after it
/// (`tokio-runtime-worker#3`). A program whose
/// one thread does everything never sees a name.
struct Threads {
    /// The number of the thread that made the output.
    first: AtomicU64,
    /// Whether another thread has written since.
    many: AtomicBool,
    /// The widest name written so far, for the column of names.
    width: AtomicUsize,
}

/// Names longer than this are cut, so that the tree stays on the page.
const THREAD_NAME_WIDTH: usize = 24;

/// The hex digits of a trace id shown in the trace column.
const TRACE_WIDTH: usize = 8;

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

/// The level column: the name right-aligned in five characters.
fn level_column(level: Level) -> &'static str {
    ["ERROR", " WARN", " INFO", "DEBUG", "TRACE"][level.index() as usize]
}

/// Writes `850µs`, `1.2ms` or `3.40s`.
fn push_elapsed(line: &mut String, d: Duration) {
    let micros = d.as_micros() as u64;
    let _ = if micros < 1000 {
        write!(line, "{}µs", micros)
    } else if micros < 1_000_000 {
        write!(line, "{:.1}ms", micros as f64 / 1000.0)
    } else {
        write!(line, "{:.2}s", d.as_secs_f64())
    };
}

thread_local! {
    /// The line being built and the fields after the message, reused from
    /// one line to the next. A field's formatting may record an event of
    /// its own; that line gets buffers of its own.
    static BUFFERS: RefCell<(String, String)> = const { RefCell::new((String::new(), String::new())) };
}

/// Runs `f` with two empty strings, reused when they are free.
fn with_buffers(f: impl FnOnce(&mut String, &mut String)) {
    let mut f = Some(f);
    with_buffers_dyn(&mut |line, rest| {
        if let Some(f) = f.take() {
            f(line, rest);
        }
    });
}

/// [`with_buffers`]' body, compiled once rather than for each caller.
fn with_buffers_dyn(f: &mut dyn FnMut(&mut String, &mut String)) {
    let mut run = |line: &mut String, rest: &mut String| {
        line.clear();
        rest.clear();
        f(line, rest);
    };
    let reused = BUFFERS
        .try_with(|b| match b.try_borrow_mut() {
            Ok(mut b) => {
                let (line, rest) = &mut *b;
                run(line, rest);
                true
            }
            Err(_) => false,
        })
        .unwrap_or(false);
    if !reused {
        run(&mut String::new(), &mut String::new());
    }
}

impl Pretty {
    /// A printer into `writer` (a file, a pipe, a buffer), buffered,
    /// without colour, at the default filter (`info`). The buffer is
    /// written out when it fills and on [`finish`](Pretty::finish); a write
    /// that fails is reported once on standard error and stops the output.
    ///
    /// ```
    /// use ferrow::fmt::Pretty;
    /// # use std::sync::Arc;
    ///
    /// let out = ferrow::testing::MemoryWriter::new(); // bytes shared with the printer
    /// let pretty = Arc::new(Pretty::new(out.clone()));
    /// ferrow::collect::with(pretty.clone(), || ferrow::info!(rows = 3, "loaded"));
    /// assert_eq!(out.text(), ""); // still buffered
    /// pretty.finish();
    /// assert_eq!(out.text(), " INFO loaded rows=3 [rust_out]\n");
    /// ```
    pub fn new(writer: impl Write + Send + 'static) -> Pretty {
        Pretty::with_writer(Box::new(writer), "the pretty output", false, false)
    }

    /// A printer on standard error: every line written at once, coloured
    /// when standard error is a terminal and `NO_COLOR` is unset.
    ///
    /// ```
    /// use std::sync::Arc;
    /// use ferrow::{fmt::Pretty, Level};
    ///
    /// ferrow::collect::with(Arc::new(Pretty::stderr()), || {
    ///     assert!(ferrow::level_enabled!(Level::INFO)); // the default filter
    ///     assert!(!ferrow::level_enabled!(Level::DEBUG));
    ///     ferrow::info!("on standard error at once");
    /// });
    /// ```
    pub fn stderr() -> Pretty {
        Pretty::with_writer(
            Box::new(io::stderr()),
            "standard error",
            true,
            stderr_wants_colour(),
        )
    }

    pub(crate) fn with_writer(
        writer: Box<dyn Write + Send>,
        what: &str,
        immediate: bool,
        ansi: bool,
    ) -> Pretty {
        Pretty {
            filter: Filter::default(),
            ansi,
            spans: SpanTable::new(),
            threads: Threads {
                first: AtomicU64::new(clock::current_thread_id()),
                many: AtomicBool::new(false),
                width: AtomicUsize::new(0),
            },
            interleaved: AtomicBool::new(false),
            out: LineWriter::new(writer, what, immediate),
        }
    }

    /// The same printer with another filter.
    ///
    /// ```
    /// use ferrow::fmt::Pretty;
    /// # use std::sync::Arc;
    ///
    /// let out = ferrow::testing::MemoryWriter::new();
    /// let pretty = Arc::new(Pretty::new(out.clone()).with_filter("debug".parse().unwrap()));
    /// ferrow::collect::with(pretty.clone(), || ferrow::debug!("shown"));
    /// pretty.finish();
    /// assert_eq!(out.text(), "DEBUG shown [rust_out]\n");
    /// ```
    pub fn with_filter(mut self, filter: Filter) -> Pretty {
        self.filter = filter;
        self
    }

    /// The same printer with colour on or off.
    ///
    /// ```
    /// use ferrow::fmt::Pretty;
    /// # use std::sync::Arc;
    ///
    /// let out = ferrow::testing::MemoryWriter::new();
    /// let pretty = Arc::new(Pretty::new(out.clone()).with_ansi(true));
    /// ferrow::collect::with(pretty.clone(), || ferrow::warn!("disk full"));
    /// pretty.finish();
    /// assert!(out.text().starts_with("\x1b[33m WARN\x1b[0m")); // yellow
    /// ```
    pub fn with_ansi(mut self, ansi: bool) -> Pretty {
        self.ansi = ansi;
        self
    }

    /// Writes out what is buffered.
    ///
    /// ```
    /// use ferrow::fmt::Pretty;
    /// # use std::sync::Arc;
    ///
    /// let out = ferrow::testing::MemoryWriter::new();
    /// let pretty = Arc::new(Pretty::new(out.clone()));
    /// ferrow::collect::with(pretty.clone(), || ferrow::info!("first"));
    /// assert!(out.text().is_empty());
    /// pretty.flush();
    /// assert_eq!(out.text(), " INFO first [rust_out]\n");
    /// ```
    pub fn flush(&self) {
        self.out.flush();
    }

    /// Writes out what is buffered and stops the output: later lines are
    /// dropped. [`Guard`](crate::Guard) calls it.
    ///
    /// ```
    /// use ferrow::fmt::Pretty;
    /// # use std::sync::Arc;
    ///
    /// let out = ferrow::testing::MemoryWriter::new();
    /// let pretty = Arc::new(Pretty::new(out.clone()));
    /// ferrow::collect::with(pretty.clone(), || {
    ///     ferrow::info!("kept");
    ///     pretty.finish();
    ///     ferrow::info!("dropped");
    /// });
    /// assert_eq!(out.text(), " INFO kept [rust_out]\n");
    /// ```
    pub fn finish(&self) {
        self.out.finish(b"");
    }

    /// Starts `style` (with colour on).
    fn style(&self, line: &mut String, style: &str) {
        if self.ansi {
            line.push_str(style);
        }
    }

    /// Ends a style (with colour on).
    fn reset(&self, line: &mut String) {
        if self.ansi {
            line.push_str(RESET);
        }
    }

    fn paint(&self, line: &mut String, style: &str, text: &str) {
        self.style(line, style);
        line.push_str(text);
        self.reset(line);
    }

    /// The level column and the tree rails for `depth` ancestors.
    fn prefix(&self, line: &mut String, level: Option<Level>, depth: usize) {
        match level {
            Some(level) => self.paint(line, level_colour(level), level_column(level)),
            None => line.push_str("     "),
        }
        line.push(' ');
        for _ in 0..depth {
            self.paint(line, DIM, "│  ");
        }
    }

    /// Writes ` NAME=VALUE` for each field with a value; for an event, its
    /// `message` field comes first, without its name.
    fn fields(&self, line: &mut String, rest: &mut String, fields: &Fields<'_>, event: bool) {
        fields.visit(&mut Parts {
            pretty: self,
            line,
            rest,
            event,
        });
        line.push_str(rest);
    }

    fn target(&self, line: &mut String, target: &str) {
        line.push(' ');
        self.style(line, DIM);
        line.push('[');
        line.push_str(target);
        line.push(']');
        self.reset(line);
    }

    /// Writes `line`, of trace `trace` (`None` outside any span), after
    /// the thread and trace columns when they are shown.
    fn emit(&self, line: &mut String, trace: Option<&TraceId>) {
        line.push('\n');
        clock::with_thread_label(|thread, label| {
            let several = self.several_threads(thread);
            if several || self.interleaved.load(Ordering::Relaxed) {
                self.emit_with_columns(line, trace, several.then_some(label));
            } else {
                // One thread, one request at a time: the line alone.
                self.out.write(line.as_bytes());
            }
        });
    }

    /// Writes `line` after the thread's column (given its label) and the
    /// trace's (once traces interleave).
    #[inline(never)]
    fn emit_with_columns(
        &self,
        line: &str,
        trace: Option<&TraceId>,
        thread: Option<clock::Label<'_>>,
    ) {
        let thread = match thread {
            Some(label) => self.thread_column(label.name, label.number),
            None => String::new(),
        };
        let trace = if self.interleaved.load(Ordering::Relaxed) {
            self.trace_column(trace)
        } else {
            String::new()
        };
        self.out
            .write_parts(&[thread.as_bytes(), trace.as_bytes(), line.as_bytes()]);
    }

    /// The first 8 hex digits of `trace` and a space; as many spaces for
    /// a line outside any span.
    fn trace_column(&self, trace: Option<&TraceId>) -> String {
        let mut column = String::with_capacity(TRACE_WIDTH + 16);
        match trace {
            Some(trace) => {
                self.style(&mut column, DIM);
                for byte in &trace.to_bytes()[..TRACE_WIDTH / 2] {
                    let _ = write!(column, "{:02x}", byte);
                }
                self.reset(&mut column);
                column.push(' ');
            }
            None => {
                for _ in 0..=TRACE_WIDTH {
                    column.push(' ');
                }
            }
        }
        column
    }

    /// Whether lines name their threads: true from the first line that a
    /// thread other than the output's own writes.
    fn several_threads(&self, thread: u64) -> bool {
        let threads = &self.threads;
        if threads.many.load(Ordering::Relaxed) {
            return true;
        }
        if thread != threads.first.load(Ordering::Relaxed) {
            threads.many.store(true, Ordering::Relaxed);
            return true;
        }
        false
    }

    /// The thread's name, and `#` and its number when it has one, cut to
    /// the column's width (the number kept whole) and padded to the
    /// widest label written so far, then a space.
    fn thread_column(&self, label: &str, number: Option<u64>) -> String {
        let suffix = number.map(|n| format!("#{}", n)).unwrap_or_default();
        let room = THREAD_NAME_WIDTH.saturating_sub(suffix.len()).max(1);
        let mut name: String = label.chars().take(room).collect();
        if name.len() < label.len() {
            name.pop();
            name.push('…');
        }
        name.push_str(&suffix);
        let chars = name.chars().count();
        let width = self
            .threads
            .width
            .fetch_max(chars, Ordering::Relaxed)
            .max(chars);
        let mut column = String::with_capacity(width + 16);
        self.style(&mut column, DIM);
        column.push_str(&name);
        self.reset(&mut column);
        for _ in chars..=width {
            column.push(' ');
        }
        column
    }
}

/// Writes the fields of one line: an event's message straight into the
/// line, the others as ` NAME=VALUE` into `rest`, which follows it.
struct Parts<'a> {
    pretty: &'a Pretty,
    line: &'a mut String,
    rest: &'a mut String,
    event: bool,
}

impl<'a> Visit for Parts<'a> {
    fn text(&mut self, field: &str, value: &dyn stdfmt::Display) {
        if self.event && field == "message" {
            self.line.push(' ');
            let _ = write!(self.line, "{}", value);
        } else {
            self.rest.push(' ');
            self.pretty.style(self.rest, DIM);
            self.rest.push_str(field);
            self.rest.push('=');
            self.pretty.reset(self.rest);
            let _ = write!(self.rest, "{}", value);
        }
    }

    fn str(&mut self, field: &str, value: &str) {
        self.text(field, &value)
    }
}

impl Collector for Pretty {
    fn enabled(&self, metadata: &Metadata<'_>) -> bool {
        self.filter.enabled(metadata.level(), metadata.target())
    }

    fn max_level(&self) -> Option<Level> {
        self.filter.max_level()
    }

    fn new_span(&self, span: &NewSpan<'_>) -> Id {
        let start = span.start();
        let trace = span.trace_id();
        let interleaved = &self.interleaved;
        let (id, depth) = self.spans.insert_under(span.parent(), |parent, open| {
            // A tree of another trace while spans of others are open: only
            // a root here can start one (a child is of its parent's trace),
            // and in a program that serves one request at a time nothing
            // else is open when a root starts.
            if parent.is_none()
                && !interleaved.load(Ordering::Relaxed)
                && open.values().any(|o| o.trace != trace)
            {
                interleaved.store(true, Ordering::Relaxed);
            }
            Open {
                name: span.name(),
                depth: parent.map_or(0, |p| p.depth + 1),
                start,
                trace,
            }
        });
        with_buffers(|line, rest| {
            self.prefix(line, Some(span.level()), depth);
            self.paint(line, DIM, "┌─ ");
            self.paint(line, BOLD, span.name());
            self.fields(line, rest, span.fields(), false);
            self.target(line, span.target());
            self.emit(line, Some(&trace));
        });
        id
    }

    fn record(&self, id: Id, fields: &Fields<'_>) {
        let found = self
            .spans
            .with(id, |open| (open.name, open.depth + 1, open.trace));
        let (span, depth, trace) = match found {
            Some(found) => found,
            None => return,
        };
        with_buffers(|line, rest| {
            self.prefix(line, None, depth);
            self.style(line, DIM);
            line.push_str("· ");
            line.push_str(span);
            self.reset(line);
            self.fields(line, rest, fields, false);
            self.emit(line, Some(&trace));
        });
    }

    fn event(&self, event: &Event<'_>) {
        let depth = event
            .parent()
            .and_then(|p| self.spans.with(p, |open| open.depth + 1))
            .unwrap_or(0);
        let trace = event.trace_id();
        with_buffers(|line, rest| {
            self.prefix(line, Some(event.level()), depth);
            let before = line.len();
            self.fields(line, rest, event.fields(), true);
            // Drop the separator the first field wrote: the rails already
            // end in a space.
            if line[before..].starts_with(' ') {
                line.remove(before);
            }
            self.target(line, event.target());
            self.emit(line, trace.as_ref());
        });
    }

    fn closed(&self, span: Closed<'_>) {
        let end = span.end();
        if let Some(open) = self.spans.remove(span.id()) {
            with_buffers(|line, _| {
                self.prefix(line, None, open.depth);
                self.style(line, DIM);
                line.push_str("└─ ");
                line.push_str(open.name);
                line.push_str(" closed after ");
                push_elapsed(line, end.duration_since(open.start));
                self.reset(line);
                self.emit(line, Some(&open.trace));
            });
        }
    }
}

#[cfg(test)]
mod tests {
    use super::*;
    use std::sync::{Arc, Mutex};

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
        let printer = Pretty::with_writer(Box::new(sink.clone()), "test", true, ansi)
            .with_filter(Filter::at(least));
        crate::collect::with(Arc::new(printer), f);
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
                "DEBUG │  ┌─ load id=42 [ferrow_base::outputs::fmt::tests]",
                " INFO │  │  loaded rows=3 [ferrow_base::outputs::fmt::tests]",
                "      │  │  · load rows=3",
                "      │  └─ load closed after T",
                "ERROR │  error=out of stock [shop]",
                "      └─ checkout closed after T",
            ]
        );
    }

    #[test]
    fn lines_name_their_thread_once_another_thread_writes() {
        let sink = Sink::default();
        let printer = Arc::new(
            Pretty::with_writer(Box::new(sink.clone()), "test", true, false)
                .with_filter(Filter::at(Some(Level::INFO))),
        );
        let here = std::thread::current().name().unwrap_or("").to_owned();
        crate::collect::with(printer.clone(), || crate::info!("alone"));
        let p = printer.clone();
        std::thread::Builder::new()
            .name("worker-1".into())
            .spawn(move || crate::collect::with(p, || crate::info!("from a worker")))
            .unwrap()
            .join()
            .unwrap();
        let p = printer.clone();
        std::thread::spawn(move || crate::collect::with(p, || crate::info!("unnamed")))
            .join()
            .unwrap();
        crate::collect::with(printer, || crate::info!("back"));
        let text = String::from_utf8(sink.0.lock().unwrap().clone()).unwrap();
        let lines: Vec<&str> = text.lines().collect();
        assert_eq!(lines[0], " INFO alone [ferrow_base::outputs::fmt::tests]");
        assert_eq!(
            lines[1],
            "worker-1  INFO from a worker [ferrow_base::outputs::fmt::tests]"
        );
        // No name: a short number. Names are cut at 24 characters.
        let unnamed = lines[2].split(' ').next().unwrap();
        assert!(
            unnamed.starts_with('#') && unnamed[1..].parse::<u64>().is_ok(),
            "{}",
            lines[2]
        );
        let column: String = here.chars().take(24).collect();
        assert!(
            lines[3].starts_with(&column[..column.len().min(8)]),
            "{:?} for thread {:?}",
            lines[3],
            here
        );
        assert!(lines[3].ends_with(" INFO back [ferrow_base::outputs::fmt::tests]"));
    }

    #[test]
    fn once_two_traces_are_open_at_once_lines_show_their_trace() {
        // Two requests of other processes (fixed trace ids), served side
        // by side on one thread, as an executor polls two futures in turn.
        let a: crate::TraceContext = "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01"
            .parse()
            .unwrap();
        let b: crate::TraceContext = "00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01"
            .parse()
            .unwrap();
        let lines = printed(Some(Level::INFO), false, || {
            // One at a time: no column.
            crate::info_span!(parent: &a, "startup").in_scope(|| crate::info!("ready"));
            let first = crate::info_span!(parent: &a, "request", id = 1);
            first.in_scope(|| crate::info!("reading"));
            let second = crate::info_span!(parent: &b, "request", id = 2);
            first.in_scope(|| crate::info_span!("query").in_scope(|| {}));
            second.in_scope(|| crate::info!("reading"));
            drop(first);
            crate::info!("between requests");
            second.in_scope(|| crate::info!("writing"));
        });
        let lines: Vec<String> = lines.iter().map(|l| without_time(l)).collect();
        let target = "[ferrow_base::outputs::fmt::tests]";
        let want = [
            format!(" INFO ┌─ startup {}", target),
            format!(" INFO │  ready {}", target),
            "      └─ startup closed after T".to_owned(),
            format!(" INFO ┌─ request id=1 {}", target),
            format!(" INFO │  reading {}", target),
            // The second request opens while the first is: from here on.
            format!("0af76519  INFO ┌─ request id=2 {}", target),
            format!("4bf92f35  INFO │  ┌─ query {}", target),
            "4bf92f35       │  └─ query closed after T".to_owned(),
            format!("0af76519  INFO │  reading {}", target),
            "4bf92f35       └─ request closed after T".to_owned(),
            format!("          INFO between requests {}", target),
            format!("0af76519  INFO │  writing {}", target),
            "0af76519       └─ request closed after T".to_owned(),
        ];
        assert_eq!(lines, want);
    }

    #[test]
    fn threads_that_share_a_name_are_told_apart_by_their_number() {
        use std::sync::mpsc;
        const NAME: &str = "tokio-runtime-worker";
        let sink = Sink::default();
        let printer = Arc::new(
            Pretty::with_writer(Box::new(sink.clone()), "test", true, false)
                .with_filter(Filter::at(Some(Level::INFO))),
        );
        let (wrote, first_wrote) = mpsc::channel::<()>();
        let (go_on, wait) = mpsc::channel::<()>();
        let p = printer.clone();
        let first = std::thread::Builder::new()
            .name(NAME.into())
            .spawn(move || {
                crate::collect::with(p, || {
                    crate::info!("one");
                    wrote.send(()).unwrap();
                    wait.recv().unwrap();
                    crate::info!("three");
                })
            })
            .unwrap();
        first_wrote.recv().unwrap();
        let p = printer.clone();
        let second_id = std::thread::Builder::new()
            .name(NAME.into())
            .spawn(move || {
                crate::collect::with(p, || crate::info!("two"));
                clock::current_thread_id()
            })
            .unwrap()
            .join()
            .unwrap();
        go_on.send(()).unwrap();
        first.join().unwrap();
        let text = String::from_utf8(sink.0.lock().unwrap().clone()).unwrap();
        let seen: Vec<(&str, &str)> = text
            .lines()
            .map(|l| {
                let (label, rest) = l.split_once(' ').unwrap();
                (label, rest.trim_start())
            })
            .collect();
        let target = " [ferrow_base::outputs::fmt::tests]";
        // The first thread of a name keeps it plain, before and after
        // another takes it; the later ones have their number after it,
        // the name kept whole.
        assert_eq!(
            seen,
            [
                (NAME.to_owned(), format!("INFO one{}", target)),
                (
                    format!("{}#{}", NAME, second_id),
                    format!("INFO two{}", target)
                ),
                (NAME.to_owned(), format!("INFO three{}", target)),
            ]
            .iter()
            .map(|(l, r)| (l.as_str(), r.as_str()))
            .collect::<Vec<_>>()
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
    fn elapsed_picks_a_unit() {
        for (d, want) in [
            (Duration::from_micros(850), "850µs"),
            (Duration::from_micros(1_240), "1.2ms"),
            (Duration::from_micros(999_949), "999.9ms"),
            (Duration::from_millis(3_400), "3.40s"),
        ] {
            let mut shown = String::new();
            push_elapsed(&mut shown, d);
            assert_eq!(shown, want);
        }
    }
}
