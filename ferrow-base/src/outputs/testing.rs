//! Recording spans and events as lines of text, for tests.
//!
//! [`capture`] runs a closure with a collector installed for the current
//! thread only, so tests running in parallel do not see each other. Spans
//! created inside a capture keep reporting to it wherever they are moved
//! (entering one on another thread shows as `enter`/`exit`), while new spans
//! and events on other threads are not recorded. Span ids count from 1
//! within each capture. One line is written per happening:
//!
//! | line                                                    | when                   |
//! |---------------------------------------------------------|------------------------|
//! | `new ID LEVEL NAME target=TARGET parent=PARENT FIELDS`  | a span is created      |
//! | `enter ID` / `exit ID`                                  | a span is entered/left |
//! | `record ID FIELD=VALUE`                                 | [`Span::record`]       |
//! | `follows ID CAUSE`                                      | [`Span::follows_from`] |
//! | `close ID`                                              | the last handle drops  |
//! | `event LEVEL target=TARGET parent=PARENT FIELDS`        | an event               |
//!
//! `PARENT` is `root` or a span id. `FIELDS` is ` NAME=VALUE` for each field
//! that has a value, in the order written; fields declared as
//! [`Empty`](crate::field::Empty) are left out.
//!
//! ```
//! fn checkout(items: u32) {
//!     let span = ferrow::info_span!("checkout", items);
//!     let _entered = span.enter();
//!     if items == 0 {
//!         ferrow::warn!("empty cart");
//!     }
//! }
//!
//! let lines = ferrow::testing::capture(|| checkout(0));
//! assert_eq!(lines[0], "new 1 INFO checkout target=rust_out parent=root items=0");
//! assert_eq!(lines[2], "event WARN target=rust_out parent=1 message=empty cart");
//! ```
//!
//! [`Span::record`]: crate::Span::record
//! [`Span::follows_from`]: crate::Span::follows_from

use std::fmt::{self, Write as _};
use std::future::Future;
use std::io;
use std::sync::atomic::{AtomicU64, Ordering};
use std::sync::{Arc, Mutex};
use std::task::{Context, Poll, Wake, Waker};
use std::thread::{self, Thread};

use crate::collect::{self, Cause, Collector, Event, Fields, Metadata, NewSpan};
use crate::field::Visit;
use crate::{Id, Level};

/// The collector behind [`capture`]: records every happening as a line of
/// text (see the [module docs](self)). Install it yourself with
/// [`collect::with`] or [`collect::set_scoped`] to keep it across calls.
///
/// ```
/// use std::sync::Arc;
/// use ferrow::testing::Capture;
///
/// let capture = Arc::new(Capture::at(ferrow::Level::DEBUG));
/// ferrow::collect::with(capture.clone(), || ferrow::debug!(n = 1));
/// ferrow::collect::with(capture.clone(), || ferrow::trace!(n = 2));
/// assert_eq!(capture.take_lines(), ["event DEBUG target=rust_out parent=root n=1"]);
/// assert!(capture.lines().is_empty());
/// ```
pub struct Capture {
    most: Level,
    next_id: AtomicU64,
    lines: Mutex<Vec<String>>,
}

impl Default for Capture {
    fn default() -> Capture {
        Capture::new()
    }
}

impl Capture {
    /// A capture of every level.
    ///
    /// ```
    /// use std::sync::Arc;
    /// use ferrow::testing::Capture;
    ///
    /// let capture = Arc::new(Capture::new());
    /// ferrow::collect::with(capture.clone(), || ferrow::trace!("fine detail"));
    /// assert_eq!(capture.lines(), ["event TRACE target=rust_out parent=root message=fine detail"]);
    /// ```
    pub fn new() -> Capture {
        Capture::at(Level::TRACE)
    }

    /// A capture of `level` and the less verbose levels.
    ///
    /// ```
    /// use std::sync::Arc;
    /// use ferrow::{testing::Capture, Level};
    ///
    /// let capture = Arc::new(Capture::at(Level::WARN));
    /// ferrow::collect::with(capture.clone(), || {
    ///     ferrow::info!("dropped");
    ///     ferrow::error!("kept");
    /// });
    /// assert_eq!(capture.lines(), ["event ERROR target=rust_out parent=root message=kept"]);
    /// ```
    pub fn at(level: Level) -> Capture {
        Capture {
            most: level,
            next_id: AtomicU64::new(1),
            lines: Mutex::new(Vec::new()),
        }
    }

    /// A copy of the lines so far.
    ///
    /// ```
    /// use std::sync::Arc;
    /// use ferrow::testing::Capture;
    ///
    /// let capture = Arc::new(Capture::new());
    /// ferrow::collect::with(capture.clone(), || ferrow::info!(n = 1));
    /// assert_eq!(capture.lines(), ["event INFO target=rust_out parent=root n=1"]);
    /// assert_eq!(capture.lines().len(), 1); // still there
    /// ```
    pub fn lines(&self) -> Vec<String> {
        self.lock().clone()
    }

    /// The lines so far, leaving none.
    ///
    /// ```
    /// use std::sync::Arc;
    /// use ferrow::testing::Capture;
    ///
    /// let capture = Arc::new(Capture::new());
    /// ferrow::collect::with(capture.clone(), || ferrow::info!(step = 1));
    /// assert_eq!(capture.take_lines(), ["event INFO target=rust_out parent=root step=1"]);
    /// ferrow::collect::with(capture.clone(), || ferrow::info!(step = 2));
    /// assert_eq!(capture.take_lines(), ["event INFO target=rust_out parent=root step=2"]);
    /// ```
    pub fn take_lines(&self) -> Vec<String> {
        std::mem::take(&mut *self.lock())
    }

    fn lock(&self) -> std::sync::MutexGuard<'_, Vec<String>> {
        self.lines.lock().unwrap_or_else(|e| e.into_inner())
    }

    fn push(&self, line: String) {
        self.lock().push(line);
    }
}

fn write_parent(line: &mut String, parent: Option<Id>) {
    match parent {
        Some(id) => write!(line, " parent={}", id),
        None => write!(line, " parent=root"),
    }
    .expect("writing to a String cannot fail");
}

/// Writes ` NAME=VALUE` for each field.
struct Line<'a>(&'a mut String);

impl<'a> Visit for Line<'a> {
    fn text(&mut self, field: &str, value: &dyn fmt::Display) {
        write!(self.0, " {}={}", field, value).expect("writing to a String cannot fail");
    }
}

fn write_fields(line: &mut String, fields: &Fields<'_>) {
    fields.visit(&mut Line(line));
}

impl Collector for Capture {
    fn enabled(&self, metadata: &Metadata<'_>) -> bool {
        metadata.level() <= self.most
    }

    fn max_level(&self) -> Option<Level> {
        Some(self.most)
    }

    fn new_span(&self, span: &NewSpan<'_>) -> Id {
        let id = Id::from_u64(self.next_id.fetch_add(1, Ordering::Relaxed));
        // Formatting may run user code that records more; build the line
        // before taking the lock.
        let mut line = format!(
            "new {} {} {} target={}",
            id,
            span.level(),
            span.name(),
            span.target()
        );
        write_parent(&mut line, span.parent());
        write_fields(&mut line, span.fields());
        self.push(line);
        id
    }

    fn record(&self, id: Id, fields: &Fields<'_>) {
        let mut line = format!("record {}", id);
        write_fields(&mut line, fields);
        self.push(line);
    }

    fn follows_from(&self, id: Id, cause: &Cause<'_>) {
        match (cause.id(), cause.trace_context()) {
            (Some(cause), _) => self.push(format!("follows {} {}", id, cause)),
            // A span this capture did not record: named by its traceparent.
            (None, Some(context)) => self.push(format!("follows {} {}", id, context)),
            (None, None) => {}
        }
    }

    fn event(&self, event: &Event<'_>) {
        let mut line = format!("event {} target={}", event.level(), event.target());
        write_parent(&mut line, event.parent());
        write_fields(&mut line, event.fields());
        self.push(line);
    }

    fn enter(&self, id: Id) {
        self.push(format!("enter {}", id));
    }

    fn exit(&self, id: Id) {
        self.push(format!("exit {}", id));
    }

    fn close(&self, id: Id) {
        self.push(format!("close {}", id));
    }
}

/// Runs `f` with every level enabled on this thread and returns what
/// happened, one line per happening (see the [module docs](self)).
///
/// Whatever `f` returns is dropped inside the capture, so spans it returns
/// show their `close`.
///
/// ```
/// let lines = ferrow::testing::capture(|| ferrow::trace_span!("kept"));
/// assert_eq!(lines, ["new 1 TRACE kept target=rust_out parent=root", "close 1"]);
/// ```
pub fn capture<R>(f: impl FnOnce() -> R) -> Vec<String> {
    capture_at(Level::TRACE, f)
}

/// Like [`capture`], but enables only `level` and the less verbose levels.
///
/// ```
/// use ferrow::Level;
/// let lines = ferrow::testing::capture_at(Level::WARN, || {
///     ferrow::info!("dropped");
///     ferrow::error!("kept");
/// });
/// assert_eq!(lines, ["event ERROR target=rust_out parent=root message=kept"]);
/// ```
pub fn capture_at<R>(level: Level, f: impl FnOnce() -> R) -> Vec<String> {
    capture_value_at(level, || drop(f())).1
}

/// Like [`capture`], but returns the closure's result with the lines.
/// The result is dropped only after the capture ends.
///
/// ```
/// let (n, lines) = ferrow::testing::capture_value(|| {
///     ferrow::info!("working");
///     7
/// });
/// assert_eq!(n, 7);
/// assert_eq!(lines.len(), 1);
/// ```
pub fn capture_value<R>(f: impl FnOnce() -> R) -> (R, Vec<String>) {
    capture_value_at(Level::TRACE, f)
}

/// Like [`capture_value`], with the level filter of [`capture_at`].
///
/// ```
/// let (enabled, lines) = ferrow::testing::capture_value_at(ferrow::Level::ERROR, || {
///     ferrow::level_enabled!(ferrow::Level::WARN)
/// });
/// assert!(!enabled && lines.is_empty());
/// ```
pub fn capture_value_at<R>(level: Level, f: impl FnOnce() -> R) -> (R, Vec<String>) {
    let capture = Arc::new(Capture::at(level));
    let value = collect::with(capture.clone(), f);
    (value, capture.take_lines())
}

/// An in-memory writer for tests: every clone writes to, and reads, the
/// same bytes. Give one to an output ([`Builder::writer`](crate::Builder::writer),
/// [`Pretty::new`](crate::fmt::Pretty::new), ...) and read what it wrote.
///
/// ```
/// use std::io::Write;
/// use ferrow::testing::MemoryWriter;
///
/// let out = MemoryWriter::new();
/// let mut handle = out.clone();
/// handle.write_all(b"one\ntwo\n").unwrap();
/// assert_eq!(out.text(), "one\ntwo\n");
/// assert_eq!(out.lines(), ["one", "two"]);
/// out.clear();
/// assert!(out.bytes().is_empty());
/// ```
#[derive(Clone, Default)]
pub struct MemoryWriter {
    bytes: Arc<Mutex<Vec<u8>>>,
}

impl MemoryWriter {
    /// An empty writer.
    ///
    /// ```
    /// assert!(ferrow::testing::MemoryWriter::new().text().is_empty());
    /// ```
    pub fn new() -> MemoryWriter {
        MemoryWriter::default()
    }

    /// A copy of the bytes written so far.
    ///
    /// ```
    /// use std::io::Write;
    /// let out = ferrow::testing::MemoryWriter::new();
    /// out.clone().write_all(&[0xff]).unwrap();
    /// assert_eq!(out.bytes(), [0xff]);
    /// ```
    pub fn bytes(&self) -> Vec<u8> {
        self.lock().clone()
    }

    /// The bytes written so far as text (invalid UTF-8 replaced by `�`).
    ///
    /// ```
    /// use std::io::Write;
    /// let out = ferrow::testing::MemoryWriter::new();
    /// write!(out.clone(), "{} rows", 3).unwrap();
    /// assert_eq!(out.text(), "3 rows");
    /// ```
    pub fn text(&self) -> String {
        String::from_utf8_lossy(&self.lock()).into_owned()
    }

    /// The text written so far, line by line.
    ///
    /// ```
    /// use std::io::Write;
    /// let out = ferrow::testing::MemoryWriter::new();
    /// out.clone().write_all(b"a\nb").unwrap();
    /// assert_eq!(out.lines(), ["a", "b"]);
    /// ```
    pub fn lines(&self) -> Vec<String> {
        let mut lines = Vec::new();
        for line in self.text().lines() {
            lines.push(line.to_owned());
        }
        lines
    }

    /// Forgets what was written.
    ///
    /// ```
    /// use std::io::Write;
    /// let out = ferrow::testing::MemoryWriter::new();
    /// out.clone().write_all(b"old").unwrap();
    /// out.clear();
    /// assert_eq!(out.text(), "");
    /// ```
    pub fn clear(&self) {
        self.lock().clear();
    }

    fn lock(&self) -> std::sync::MutexGuard<'_, Vec<u8>> {
        self.bytes.lock().unwrap_or_else(|e| e.into_inner())
    }
}

impl io::Write for MemoryWriter {
    fn write(&mut self, buf: &[u8]) -> io::Result<usize> {
        self.lock().extend_from_slice(buf);
        Ok(buf.len())
    }

    fn flush(&mut self) -> io::Result<()> {
        Ok(())
    }
}

impl fmt::Debug for MemoryWriter {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_struct("MemoryWriter")
            .field("len", &self.lock().len())
            .finish()
    }
}

struct ThreadWaker(Thread);

impl Wake for ThreadWaker {
    fn wake(self: Arc<Self>) {
        self.0.unpark();
    }

    fn wake_by_ref(self: &Arc<Self>) {
        self.0.unpark();
    }
}

/// Runs a future to completion on this thread, parking while it is pending.
///
/// ```
/// let n = ferrow::testing::block_on(async { 40 + 2 });
/// assert_eq!(n, 42);
/// ```
pub fn block_on<F: Future>(future: F) -> F::Output {
    let mut future = Box::pin(future);
    let waker = Waker::from(Arc::new(ThreadWaker(thread::current())));
    let mut cx = Context::from_waker(&waker);
    loop {
        if let Poll::Ready(out) = future.as_mut().poll(&mut cx) {
            return out;
        }
        thread::park();
    }
}
