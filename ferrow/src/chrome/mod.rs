//! A Chrome trace-event file, for Perfetto (ui.perfetto.dev) and
//! `chrome://tracing`.
//!
//! The file is one JSON object, `{"traceEvents":[...],"displayTimeUnit":"ms"}`,
//! written as it goes with one event per line. The viewer shows a lane per
//! thread:
//!
//! - each time a span is entered and exited on a thread, a slice on that
//!   thread's lane, nested as the spans were entered (a future polled three
//!   times gives three slices, on the threads that polled it). Its name is
//!   the span's name, its category the target, and its args the span's
//!   fields and `"level"`, with values recorded later included;
//! - each event, an instant on the thread that recorded it: named by its
//!   message (or `event`), with its other fields and `"level"` as args;
//! - [`Span::follows_from`](crate::Span::follows_from), an arrow from the
//!   cause's latest slice to the next slice of the span that follows it
//!   (a cause that was never entered has no slice to start from, and shows
//!   no arrow);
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
//! assert!(lines[3].starts_with(r#",{"ph":"B","ts":"#));
//! assert!(lines[3].ends_with(
//!     r#""name":"load","cat":"app","args":{"level":"INFO","id":7,"ok":true}}"#
//! ));
//! assert!(lines[4].starts_with(r#",{"ph":"i","ts":"#));
//! assert!(lines[4].ends_with(
//!     r#""s":"t","cat":"rust_out","args":{"level":"WARN","ratio":0.5},"name":"slow \"disk\""}"#
//! ));
//! assert!(lines[5].starts_with(r#",{"ph":"E","ts":"#));
//! assert!(lines[5].ends_with(r#""name":"load","cat":"app"}"#));
//! assert_eq!(lines[6], r#"],"displayTimeUnit":"ms"}"#);
//! ```

mod line;
mod members;
mod spans;
mod stacks;

use std::cell::Cell;
use std::io::Write;
use std::sync::atomic::{AtomicBool, AtomicU64, Ordering};
use std::sync::{Arc, Mutex, MutexGuard};
use std::time::Instant;

use crate::collect::{Collector, Event, Fields, Metadata, NewSpan};
use crate::filter::Filter;
use crate::output::clock;
use crate::output::json_text::Members;
use crate::output::threads::PerThread;
use crate::output::writer::LineWriter;
use crate::{Id, Level};

use spans::{Cause, SpanState, Spans};
use stacks::{Exit, Stack, StackEntry};

// Slices are written as begin/end pairs (`B` when a span is entered, `E`
// when it is exited) rather than as complete events (`X`, with a duration,
// written at exit):
// - each thread writes its own begins and ends, so in the file they are in
//   the order they happened on that thread, and a lane nests by that order
//   alone. A complete event nests by `ts + dur` arithmetic instead, which
//   readers do in floating point or truncate to nanoseconds: a child
//   ending with its parent (as every slice still open does at `finish`)
//   can come out a nanosecond past it, and a child starting with its
//   parent is ordered by each reader's own tie-break;
// - a flow arrow's end binds to the slice begun just before it;
// - a file cut short (the program killed) still shows the slices that were
//   open, as unfinished ones, instead of losing them.
// Exits out of order (guards dropped in another order than taken) would
// break a begin/end lane; `stacks` turns them into properly nested slices.
//
// Locks: a thread's stack is locked (in its shard of `lanes`) while the
// thread writes a begin or an end, so that `finish`, which takes every
// stack, ends exactly the slices whose begins reached the file. `spans` is
// locked briefly inside that, or alone; user values are formatted before
// either is taken.

/// The Chrome trace output, a [`Collector`]; see the [module docs](self).
pub struct Chrome {
    filter: Filter,
    /// `,"pid":PID,"tid":`, on every line.
    pid_tid: String,
    next_id: AtomicU64,
    /// Counts the calls of `record`: an exit reads it to know, without a
    /// lock, that nothing was recorded while its slice was open.
    records: AtomicU64,
    /// Set when `finish` begins; read under a stack's lock before writing.
    finished: AtomicBool,
    /// Held by `finish` until the file is complete.
    finishing: Mutex<()>,
    spans: Mutex<Spans>,
    lanes: PerThread<Stack<Entered>>,
    out: LineWriter,
}

/// One entering of a span on a thread.
struct Entered {
    span: Id,
    /// The output's record count when the slice began.
    records: u64,
    /// The span's label, for the end: the span may be closed by then.
    label: Arc<str>,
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

/// Nanoseconds since the clock's start.
fn now() -> u64 {
    Instant::now()
        .saturating_duration_since(clock::start())
        .as_nanos() as u64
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
            records: AtomicU64::new(0),
            finished: AtomicBool::new(false),
            finishing: Mutex::new(()),
            spans: Mutex::new(Spans::default()),
            lanes: PerThread::new(),
            out,
        }
    }

    /// The same output with another filter.
    pub fn with_filter(mut self, filter: Filter) -> Chrome {
        self.filter = filter;
        self
    }

    /// Writes out what is buffered. The file is not valid JSON until
    /// [`finish`](Chrome::finish).
    pub fn flush(&self) {
        self.out.flush();
    }

    /// Ends the slices still open, writes the end of the file, flushes, and
    /// stops the output: later calls, and everything recorded after, do
    /// nothing. [`Guard`](crate::Guard) calls it, and so does dropping the
    /// collector.
    pub fn finish(&self) {
        let _finishing = lock(&self.finishing);
        if self.finished.swap(true, Ordering::SeqCst) {
            return;
        }
        // Every stack is taken under its shard's lock, after the flag is
        // set: a thread that wrote a begin did so before, and its slice is
        // here; one that comes later sees the flag and writes nothing.
        let open = self.lanes.take_all();
        let ts = now();
        let mut lines = String::new();
        let mut spans = lock(&self.spans);
        for (tid, mut stack) in open {
            for entered in stack.take().iter().rev() {
                let args = self.end_args(&spans, entered);
                line::end(&mut lines, &self.pid_tid, ts, tid, &entered.label, args);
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

    /// The members an end repeats: the span's args, if values were recorded
    /// for it while the slice was open.
    fn end_args<'a>(&self, spans: &'a Spans, entered: &Entered) -> Option<&'a str> {
        spans
            .open
            .get(&entered.span)
            .filter(|s| s.last_record > entered.records)
            .map(|s| s.args.as_str())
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
            let label = Arc::from(scratch.text.as_str());
            line::span_args(&mut scratch.line, span);
            SpanState::new(label, scratch.line.as_str().to_owned())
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
            let mut spans = lock(&self.spans);
            if let Some(state) = spans.open.get_mut(&span) {
                members::upsert(&mut state.args, &scratch.text);
                state.last_record = self.records.fetch_add(1, Ordering::Relaxed) + 1;
            }
        });
    }

    fn follows_from(&self, span: Id, cause: Id) {
        if self.is_finished() {
            return;
        }
        let mut spans = lock(&self.spans);
        let slice = spans.open.get(&cause).and_then(|s| s.last_slice);
        if let Some(state) = spans.open.get_mut(&span) {
            state.causes.push(Cause { span: cause, slice });
        }
    }

    fn event(&self, event: &Event<'_>) {
        if self.is_finished() {
            return;
        }
        let ts = now();
        let tid = clock::current_thread_id();
        with_scratch(|scratch| {
            let Scratch { line, text } = scratch;
            let mut new = false;
            let new_thread = || {
                new = true;
                Stack::default()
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
        with_scratch(|scratch| {
            let line = &mut scratch.line;
            let (records, label) = {
                let mut spans = lock(&self.spans);
                let spans = &mut *spans;
                let state = match spans.open.get_mut(&span) {
                    Some(state) => state,
                    None => return,
                };
                line::begin(line, &self.pid_tid, ts, tid, &state.label, &state.args);
                let label = state.label.clone();
                let causes = std::mem::take(&mut state.causes);
                state.last_slice = Some((tid, ts));
                for cause in causes.iter().filter(|c| c.span != span) {
                    if let Some(from) = spans.cause_slice(cause) {
                        let flow = spans.next_flow;
                        spans.next_flow += 1;
                        line::flow(line, &self.pid_tid, flow, from, ts, tid);
                    }
                }
                (self.records.load(Ordering::Relaxed), label)
            };
            let new = Cell::new(false);
            let new_thread = || {
                new.set(true);
                Stack::default()
            };
            self.lanes.with(tid, new_thread, |stack| {
                if self.is_finished() {
                    return;
                }
                if new.get() {
                    let name = &mut scratch.text;
                    self.thread_name(name, tid);
                    self.out.write(name.as_bytes());
                }
                stack.push(Entered {
                    span,
                    records,
                    label,
                });
                self.out.write(line.as_bytes());
            });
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
            self.lanes.with_existing(tid, |stack| {
                if self.is_finished() {
                    return;
                }
                match stack.exit(span) {
                    Exit::NotEntered => return,
                    Exit::Innermost(entered) => {
                        let label = &entered.label;
                        if self.records.load(Ordering::Relaxed) == entered.records {
                            line::end(line, &self.pid_tid, ts, tid, label, None);
                        } else {
                            let spans = lock(&self.spans);
                            let args = self.end_args(&spans, &entered);
                            line::end(line, &self.pid_tid, ts, tid, label, args);
                        }
                    }
                    Exit::Early { entry, above } => {
                        // End what was entered above `span` with it, and
                        // begin it again: the lane stays nested, and those
                        // spans still show as entered until their own exits.
                        let mut spans = lock(&self.spans);
                        for entered in above.iter().rev().chain(Some(&entry)) {
                            let args = self.end_args(&spans, entered);
                            line::end(line, &self.pid_tid, ts, tid, &entered.label, args);
                        }
                        let records = self.records.load(Ordering::Relaxed);
                        for entered in above {
                            if let Some(state) = spans.open.get_mut(&entered.span) {
                                state.last_slice = Some((tid, ts));
                                line::begin(
                                    line,
                                    &self.pid_tid,
                                    ts,
                                    tid,
                                    &state.label,
                                    &state.args,
                                );
                                stack.push(Entered { records, ..entered });
                            }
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
