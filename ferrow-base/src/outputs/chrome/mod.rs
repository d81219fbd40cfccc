//! The Chrome trace output: spans and events as a trace-event file, for
//! Perfetto (ui.perfetto.dev) and `chrome://tracing`.
//!
//! The file is one JSON object, `{"traceEvents":[...],"displayTimeUnit":"ms"}`,
//! written as it goes with one event per line. The viewer shows a lane per
//! thread:
//!
//! - each time a span is entered and exited on a thread, a slice on that
//!   thread's lane, nested as the spans were entered (a future polled three
//!   times gives three slices, on the threads that polled it). Its name is
//!   the span's name, its category the target, and its args the span's
//!   fields and `"level"`, with the values recorded until the slice ended.
//!   A slice is written when it ends;
//! - each event, an instant on the thread that recorded it: named by its
//!   message (or `event`), with its other fields and `"level"` as args;
//! - [`Span::follows_from`](crate::Span::follows_from), an arrow to the
//!   span's next slice from the cause's slice: the one open on the calling
//!   thread if the cause is entered innermost there, else the cause's
//!   latest slice (a cause that has none by then shows no arrow);
//! - the program's name and every thread's name, as labels.
//!
//! Times are microseconds since the first output started, on one clock for
//! every thread. Field values keep their JSON types: integers and finite
//! floats are numbers, booleans booleans, other floats and everything else
//! strings. A field named `level` takes the place of the level.
//!
//! The file is complete once [`finish`](Chrome::finish) has written its
//! end (the [`Guard`](crate::Guard) of [`init`](crate::init) does, and so
//! does dropping the collector); slices still open then end there. After
//! that nothing more is written. Until then the file holds whole lines, and
//! appending `]}` makes it valid JSON.
//!
//! ```
//! use std::sync::Arc;
//! use ferrow::chrome::Chrome;
//!
//! let path = std::env::temp_dir().join(format!("ferrow-chrome-doc-{}.json", std::process::id()));
//! let chrome = Arc::new(Chrome::new(std::fs::File::create(&path).unwrap()));
//! ferrow::collect::with(chrome.clone(), || {
//!     let span = ferrow::info_span!(target: "app", "load", id = 7, ok = true);
//!     let _entered = span.enter();
//!     ferrow::warn!(ratio = 0.5, "slow \"disk\"");
//! });
//! chrome.finish();
//! let text = std::fs::read_to_string(&path).unwrap();
//! let lines: Vec<&str> = text.lines().collect();
//! assert!(lines[0].starts_with(r#"{"traceEvents":["#));
//! // lines[1] names the process, lines[2] the thread
//! assert!(lines[3].starts_with(r#",{"ph":"i","ts":"#));
//! assert!(lines[3].ends_with(
//!     r#""s":"t","cat":"rust_out","args":{"level":"WARN","ratio":0.5},"name":"slow \"disk\""}"#
//! ));
//! assert!(lines[4].starts_with(r#",{"ph":"X","ts":"#));
//! assert!(lines[4].ends_with(
//!     r#""name":"load","cat":"app","args":{"level":"INFO","id":7,"ok":true}}"#
//! ));
//! assert_eq!(lines[5], r#"],"displayTimeUnit":"ms"}"#);
//! # std::fs::remove_file(&path).unwrap();
//! ```

mod line;
mod members;
mod spans;
mod stacks;

use std::cell::Cell;
use std::io::Write;
use std::sync::atomic::{AtomicBool, AtomicU64, Ordering};
use std::sync::{Mutex, MutexGuard};

use crate::collect::{self, Collector, Event, Fields, Metadata, NewSpan, Time};
use crate::filter::Filter;
use crate::outputs::shared::clock;
use crate::outputs::shared::json_text::Members;
use crate::outputs::shared::threads::PerThread;
use crate::outputs::shared::writer::LineWriter;
use crate::{Id, Level};

use spans::{Cause, SpanState, Spans};
use stacks::{Exit, Lane, StackEntry};

// A slice is one complete event (`X`: a start and a duration), written when
// the span is exited, rather than a begin/end pair (`B` at enter, `E` at
// exit):
// - it needs no matching. Readers pair `E` with `B` differently: Perfetto
//   and chrome://tracing per thread, but the trace engine of Chrome's
//   DevTools with one stack for the whole file, which loses slices as soon
//   as two threads interleave theirs; every reader takes an `X` as it is;
// - it carries every value recorded while the slice was open, with no
//   merging of begin and end args;
// - it is one line instead of two, and entering costs no write.
// The price: a program killed before it exits a span loses that slice
// (with `B`/`E` it would show as unfinished). Nesting comes from the
// times alone, so they are made unambiguous: on each thread's lane every
// time is later than the one before, by a nanosecond at least
// (`Lane::time`), so no child starts or ends together with its parent,
// and exits out of order (guards dropped in another order than taken) are
// turned into properly nested slices by `stacks`.
//
// Locks: a thread's lane is locked (in its shard of `lanes`) while it
// changes and while its slices are written, so that `finish`, which takes
// every lane, ends exactly the slices that are still open. `spans` is
// locked briefly inside that, or alone; user values are formatted before
// either is taken.

/// The Chrome trace output, a [`Collector`]; see the [module docs](self).
///
/// ```
/// use ferrow::chrome::Chrome;
/// # use std::sync::Arc;
///
/// let out = ferrow::testing::MemoryWriter::new(); // bytes shared with the output
/// let chrome = Arc::new(Chrome::new(out.clone()));
/// ferrow::collect::with(chrome.clone(), || ferrow::info_span!("load").in_scope(|| {}));
/// chrome.finish();
/// let trace = out.text();
/// assert!(trace.starts_with(r#"{"traceEvents":["#));
/// assert!(trace.contains(r#""ph":"X""#) && trace.contains(r#""name":"load""#));
/// assert!(trace.ends_with("],\"displayTimeUnit\":\"ms\"}\n"));
/// ```
pub struct Chrome {
    filter: Filter,
    /// `,"pid":PID,"tid":`, on every line.
    pid_tid: String,
    next_id: AtomicU64,
    /// Set when `finish` begins; read under a lane's lock before writing.
    finished: AtomicBool,
    /// Held by `finish` until the file is complete.
    finishing: Mutex<()>,
    spans: Mutex<Spans>,
    lanes: PerThread<Lane<Entered>>,
    out: LineWriter,
}

/// One entering of a span on a thread.
struct Entered {
    span: Id,
    /// When the slice began, in nanoseconds.
    start: u64,
}

impl StackEntry for Entered {
    fn span(&self) -> Id {
        self.span
    }
}

thread_local! {
    /// Buffers reused from one call to the next. A call made while the
    /// thread's buffers are out (a field's `Debug` impl that records an
    /// event) takes empty ones of its own.
    static SCRATCH: Cell<Scratch> = const { Cell::new(Scratch::new()) };
}

#[derive(Default)]
struct Scratch {
    line: String,
    text: String,
}

impl Scratch {
    const fn new() -> Scratch {
        Scratch {
            line: String::new(),
            text: String::new(),
        }
    }
}

/// Runs `f` with this thread's buffers, cleared.
fn with_scratch<R>(f: impl FnOnce(&mut Scratch) -> R) -> R {
    let mut scratch = SCRATCH.try_with(Cell::take).unwrap_or_default();
    scratch.line.clear();
    scratch.text.clear();
    let result = f(&mut scratch);
    let _ = SCRATCH.try_with(|cell| cell.set(scratch));
    result
}

/// Nanoseconds since the clock's origin, now.
fn now() -> u64 {
    clock::nanos(Time::now())
}

fn lock<T>(mutex: &Mutex<T>) -> MutexGuard<'_, T> {
    mutex.lock().unwrap_or_else(|e| e.into_inner())
}

/// The program's file name, for the process label.
fn program_name() -> String {
    std::env::current_exe()
        .ok()
        .and_then(|path| Some(path.file_name()?.to_string_lossy().into_owned()))
        .unwrap_or_else(|| String::from("ferrow"))
}

impl Chrome {
    /// A trace into `writer` (a file, typically), buffered, at the default
    /// filter (`info`). The buffer is written out when it fills, on
    /// [`flush`](Chrome::flush) and on [`finish`](Chrome::finish); a write
    /// that fails is reported once on standard error and stops the output.
    ///
    /// ```
    /// use std::sync::Arc;
    /// use ferrow::chrome::Chrome;
    ///
    /// let path = std::env::temp_dir().join(format!("ferrow-chrome-{}.json", std::process::id()));
    /// let chrome = Arc::new(Chrome::new(std::fs::File::create(&path).unwrap()));
    /// ferrow::collect::with(chrome.clone(), || ferrow::info!("started"));
    /// chrome.finish();
    /// let trace = std::fs::read_to_string(&path).unwrap();
    /// assert!(trace.contains(r#""ph":"i""#) && trace.contains(r#""name":"started""#));
    /// # std::fs::remove_file(&path).unwrap();
    /// ```
    pub fn new(writer: impl Write + Send + 'static) -> Chrome {
        Chrome::with_writer(Box::new(writer), "the chrome output")
    }

    pub(crate) fn with_writer(writer: Box<dyn Write + Send>, what: &str) -> Chrome {
        let pid = std::process::id();
        let out = LineWriter::new(writer, what, false);
        out.write(line::file_head(pid, &program_name()).as_bytes());
        Chrome {
            filter: Filter::default(),
            pid_tid: line::pid_tid(pid),
            next_id: AtomicU64::new(1),
            finished: AtomicBool::new(false),
            finishing: Mutex::new(()),
            spans: Mutex::new(Spans::default()),
            lanes: PerThread::new(),
            out,
        }
    }

    /// The same output with another filter.
    ///
    /// ```
    /// use ferrow::chrome::Chrome;
    /// # use std::sync::Arc;
    ///
    /// let out = ferrow::testing::MemoryWriter::new();
    /// let chrome = Arc::new(Chrome::new(out.clone()).with_filter("debug".parse().unwrap()));
    /// ferrow::collect::with(chrome.clone(), || {
    ///     ferrow::debug!("kept");
    ///     ferrow::trace!("dropped");
    /// });
    /// chrome.finish();
    /// assert!(out.text().contains("kept") && !out.text().contains("dropped"));
    /// ```
    pub fn with_filter(mut self, filter: Filter) -> Chrome {
        self.filter = filter;
        self
    }

    /// Writes out what is buffered. The file is not valid JSON until
    /// [`finish`](Chrome::finish).
    ///
    /// ```
    /// use ferrow::chrome::Chrome;
    /// # use std::sync::Arc;
    ///
    /// let out = ferrow::testing::MemoryWriter::new();
    /// let chrome = Arc::new(Chrome::new(out.clone()));
    /// ferrow::collect::with(chrome.clone(), || ferrow::info!("first"));
    /// assert!(out.text().is_empty());
    /// chrome.flush();
    /// let trace = out.text();
    /// assert!(trace.starts_with(r#"{"traceEvents":["#) && trace.contains("first"));
    /// assert!(!trace.contains("displayTimeUnit")); // not the end yet
    /// ```
    pub fn flush(&self) {
        self.out.flush();
    }

    /// Ends the slices still open, writes the end of the file, flushes, and
    /// stops the output: later calls, and everything recorded after, do
    /// nothing. [`Guard`](crate::Guard) calls it, and so does dropping the
    /// collector.
    ///
    /// ```
    /// use ferrow::chrome::Chrome;
    /// # use std::sync::Arc;
    ///
    /// let out = ferrow::testing::MemoryWriter::new();
    /// let chrome = Arc::new(Chrome::new(out.clone()));
    /// ferrow::collect::with(chrome.clone(), || {
    ///     let span = ferrow::info_span!("still open");
    ///     let _entered = span.enter();
    ///     chrome.finish();
    ///     ferrow::info!("too late");
    /// });
    /// let trace = out.text();
    /// assert!(trace.contains(r#""name":"still open""#)); // its slice ends at the finish
    /// assert!(!trace.contains("too late"));
    /// assert!(trace.ends_with("],\"displayTimeUnit\":\"ms\"}\n"));
    /// ```
    pub fn finish(&self) {
        let _finishing = lock(&self.finishing);
        if self.finished.swap(true, Ordering::SeqCst) {
            return;
        }
        // Every lane is taken under its shard's lock, after the flag is
        // set: a thread that changed its lane did so before, and its open
        // slices are here; one that comes later sees the flag.
        let open = self.lanes.take_all();
        let ts = now();
        let mut lines = String::new();
        let mut spans = lock(&self.spans);
        for (tid, mut lane) in open {
            for entered in lane.stack.take().iter().rev() {
                let end = lane.time(ts);
                self.push_slice(&mut lines, &mut spans, tid, entered, end);
            }
        }
        spans.open.clear();
        drop(spans);
        self.out.write(lines.as_bytes());
        self.out.finish(line::FILE_TAIL);
    }

    fn is_finished(&self) -> bool {
        self.finished.load(Ordering::SeqCst)
    }

    /// The slice of `entered`, ending at `end` on `tid`, and the arrows to
    /// it from what the span follows from.
    fn push_slice(
        &self,
        line: &mut String,
        spans: &mut Spans,
        tid: u64,
        entered: &Entered,
        end: u64,
    ) {
        let span = entered.span;
        let state = match spans.open.get_mut(&span) {
            Some(state) => state,
            None => return,
        };
        let (start, dur) = (entered.start, end.saturating_sub(entered.start));
        line::complete(
            line,
            &self.pid_tid,
            start,
            dur,
            tid,
            &state.label,
            &state.args,
        );
        state.last_slice = Some((tid, start));
        let causes = std::mem::take(&mut state.causes);
        for cause in causes.iter().filter(|c| c.span != span) {
            if let Some(from) = spans.cause_point(cause) {
                let flow = spans.next_flow;
                spans.next_flow += 1;
                line::flow(line, &self.pid_tid, flow, from, start, tid);
            }
        }
    }

    /// Labels the current thread, numbered `tid`.
    fn thread_name(&self, line: &mut String, tid: u64) {
        line::thread_name(line, &self.pid_tid, tid, &clock::current_thread().name);
    }
}

impl Drop for Chrome {
    fn drop(&mut self) {
        self.finish();
    }
}

impl Collector for Chrome {
    fn enabled(&self, metadata: &Metadata<'_>) -> bool {
        self.filter.enabled(metadata.level(), metadata.target())
    }

    fn max_level(&self) -> Option<Level> {
        self.filter.max_level()
    }

    fn new_span(&self, span: &NewSpan<'_>) -> Id {
        let id = Id::from_u64(self.next_id.fetch_add(1, Ordering::Relaxed));
        if self.is_finished() {
            return id;
        }
        let state = with_scratch(|scratch| {
            line::span_label(&mut scratch.text, span);
            line::span_args(&mut scratch.line, span);
            SpanState::new(
                scratch.text.as_str().to_owned(),
                scratch.line.as_str().to_owned(),
            )
        });
        lock(&self.spans).open.insert(id, state);
        id
    }

    fn record(&self, span: Id, fields: &Fields<'_>) {
        if self.is_finished() {
            return;
        }
        with_scratch(|scratch| {
            fields.visit(&mut Members::new(&mut scratch.text, true));
            if let Some(state) = lock(&self.spans).open.get_mut(&span) {
                members::upsert(&mut state.args, &scratch.text);
            }
        });
    }

    fn follows_from(&self, span: Id, cause: &collect::Cause<'_>) {
        // Arrows join slices of this file: a cause it has none of draws none.
        let cause = match cause.id() {
            Some(cause) => cause,
            None => return,
        };
        if self.is_finished() {
            return;
        }
        // If the cause is this thread's innermost entered span, the arrow
        // starts here and now, inside its open slice and no other; else
        // from its latest slice written, which may still come.
        let ts = now();
        let tid = clock::current_thread_id();
        let here = self
            .lanes
            .with_existing(tid, |lane| match lane.stack.innermost() {
                Some(entered) if entered.span == cause => Some((tid, lane.time(ts))),
                _ => None,
            });
        let mut spans = lock(&self.spans);
        let latest = spans.open.get(&cause).and_then(|s| s.last_slice);
        if let Some(state) = spans.open.get_mut(&span) {
            state.causes.push(Cause {
                span: cause,
                at: here.flatten().or(latest),
            });
        }
    }

    fn event(&self, event: &Event<'_>) {
        if self.is_finished() {
            return;
        }
        // The event's own time, the one every output is given.
        let ts = clock::nanos(event.time());
        let tid = clock::current_thread_id();
        with_scratch(|scratch| {
            let Scratch { line, text } = scratch;
            let mut new = false;
            let new_thread = || {
                new = true;
                Lane::default()
            };
            self.lanes.with(tid, new_thread, |_| ());
            if new {
                self.thread_name(line, tid);
            }
            line::instant(line, text, &self.pid_tid, ts, tid, event);
            self.out.write(line.as_bytes());
        });
    }

    fn enter(&self, span: Id) {
        if self.is_finished() {
            return;
        }
        let ts = now();
        let tid = clock::current_thread_id();
        let new = Cell::new(false);
        let new_thread = || {
            new.set(true);
            Lane::default()
        };
        self.lanes.with(tid, new_thread, |lane| {
            if self.is_finished() {
                return;
            }
            let start = lane.time(ts);
            lane.stack.push(Entered { span, start });
            if new.get() {
                with_scratch(|scratch| {
                    self.thread_name(&mut scratch.line, tid);
                    self.out.write(scratch.line.as_bytes());
                });
            }
        });
    }

    fn exit(&self, span: Id) {
        if self.is_finished() {
            return;
        }
        let ts = now();
        let tid = clock::current_thread_id();
        with_scratch(|scratch| {
            let line = &mut scratch.line;
            self.lanes.with_existing(tid, |lane| {
                if self.is_finished() {
                    return;
                }
                match lane.stack.exit(span) {
                    Exit::NotEntered => return,
                    Exit::Innermost(entered) => {
                        let end = lane.time(ts);
                        self.push_slice(line, &mut lock(&self.spans), tid, &entered, end);
                    }
                    Exit::Early { entry, above } => {
                        // End what was entered above `span` with it, and
                        // begin it again: the slices stay nested, and those
                        // spans still show as entered until their own exits.
                        let mut spans = lock(&self.spans);
                        for entered in above.iter().rev().chain(Some(&entry)) {
                            let end = lane.time(ts);
                            self.push_slice(line, &mut spans, tid, entered, end);
                        }
                        for entered in above {
                            let start = lane.time(ts);
                            lane.stack.push(Entered { start, ..entered });
                        }
                    }
                }
                self.out.write(line.as_bytes());
            });
        });
    }

    fn close(&self, span: Id) {
        if self.is_finished() {
            return;
        }
        lock(&self.spans).open.remove(&span);
    }
}
