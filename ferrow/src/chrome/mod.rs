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
//! assert_eq!(lines[6], r#"],"displayTimeUnit":"ms"}"#);
//! ```

mod members;
mod stacks;

use std::cell::Cell;
use std::collections::HashMap;
use std::fmt::{self, Write as _};
use std::io::Write;
use std::sync::atomic::{AtomicBool, AtomicU64, Ordering};
use std::sync::{Mutex, MutexGuard};
use std::time::Instant;

use crate::collect::{Collector, Event, Fields, Metadata, NewSpan};
use crate::field::Visit;
use crate::filter::Filter;
use crate::output::clock;
use crate::output::json_text::{self, Members};
use crate::output::writer::LineWriter;
use crate::{Id, Level};

use stacks::{Exit, StackEntry, ThreadStacks};

// Slices are written as begin/end pairs (`B` when a span is entered, `E`
// when it is exited) rather than as complete events (`X`, with a duration,
// written at exit):
// - each thread writes its own begins and ends, so in the file they are in
//   the order they happened on that thread, and a lane nests by that
//   order alone. A complete event nests by `ts + dur` arithmetic instead,
//   which readers do in floating point or truncate to nanoseconds: a
//   child ending with its parent (as every slice still open does at
//   `finish`) can come out a nanosecond past it, and a child starting
//   with its parent is ordered by each reader's own tie-break;
// - a flow arrow's end binds to the slice begun just before it;
// - a file cut short (the program killed) still shows the slices that
//   were open, as unfinished ones, instead of losing them.
// Exits out of order (guards dropped in another order than taken) would
// break a begin/end lane; `stacks` turns them into properly nested slices.

/// The end of the file: closes the event array and the object.
const TAIL: &[u8] = b"],\"displayTimeUnit\":\"ms\"}\n";

/// Category and name of the flow events that draw `follows_from`.
const FLOW: &str = "\"name\":\"follows_from\",\"cat\":\"follows_from\"";

/// The Chrome trace output, a [`Collector`]; see the [module docs](self).
pub struct Chrome {
    filter: Filter,
    pid: u32,
    next_id: AtomicU64,
    /// Set once `finish` has begun: later calls do nothing.
    finished: AtomicBool,
    state: Mutex<State>,
    out: LineWriter,
}

/// What changes together, under one lock: the open spans, what each thread
/// has entered, and the flow numbers. Held while an enter or exit writes
/// its line, so that `finish` sees every begin that reached the file and
/// none is written after its end; never while user values are formatted.
struct State {
    spans: HashMap<Id, SpanState>,
    threads: ThreadStacks<Entered>,
    next_flow: u64,
    finished: bool,
}

struct SpanState {
    /// `"name":NAME,"cat":TARGET,"args":{MEMBERS`: everything of a begin
    /// line that stays the same, but for the closing braces.
    head: String,
    /// Where the args' members begin in `head`.
    members_at: usize,
    /// How many times values were recorded: an end carries the args again
    /// if this changed while the slice was open.
    records: u32,
    /// The thread and time of the span's latest slice, for arrows from it.
    last_slice: Option<(u64, u64)>,
    /// Spans this one follows from, to be drawn at its next slice.
    causes: Vec<Cause>,
}

/// A cause of a span: its id, and its latest slice when `follows_from` was
/// called, in case it closes before the arrow is drawn.
struct Cause {
    span: Id,
    slice: Option<(u64, u64)>,
}

/// One entering of a span on a thread.
struct Entered {
    span: Id,
    /// The span's `records` when the slice began.
    records: u32,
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

/// Starts a line: `,{"ph":PH,"ts":MICROS,"pid":PID,"tid":TID`. Every line
/// after the first element starts with its comma, so that the file is valid
/// JSON whichever line is last.
fn push_start(line: &mut String, ph: &str, ts: u64, pid: u32, tid: u64) {
    let _ = write!(
        line,
        ",{{\"ph\":\"{}\",\"ts\":{}.{:03},\"pid\":{},\"tid\":{}",
        ph,
        ts / 1000,
        ts % 1000,
        pid,
        tid
    );
}

/// Writes the level as the first member, unless a field takes its name;
/// returns whether nothing was written.
fn push_level(out: &mut String, level: Level, fields: &Fields<'_>) -> bool {
    if fields.names().any(|name| name == "level") {
        return true;
    }
    out.push_str("\"level\":\"");
    out.push_str(level.as_str());
    out.push('"');
    false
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
        let mut head = String::from("{\"traceEvents\":[\n");
        let _ = write!(
            head,
            "{{\"ph\":\"M\",\"ts\":0.000,\"pid\":{},\"tid\":0,\"name\":\"process_name\",\"args\":{{\"name\":",
            pid
        );
        json_text::push_str(&mut head, &program_name());
        head.push_str("}}\n");
        out.write(head.as_bytes());
        Chrome {
            filter: Filter::default(),
            pid,
            next_id: AtomicU64::new(1),
            finished: AtomicBool::new(false),
            state: Mutex::new(State {
                spans: HashMap::new(),
                threads: ThreadStacks::new(),
                next_flow: 1,
                finished: false,
            }),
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
        let mut state = self.lock();
        if state.finished {
            return;
        }
        state.finished = true;
        self.finished.store(true, Ordering::Relaxed);
        let ts = now();
        let state = &mut *state;
        let mut lines = String::new();
        for (tid, stack) in state.threads.take_all() {
            for entered in stack.iter().rev() {
                self.push_end(&mut lines, &state.spans, entered, ts, tid);
            }
        }
        state.spans.clear();
        self.out.write(lines.as_bytes());
        self.out.finish(TAIL);
    }

    fn lock(&self) -> MutexGuard<'_, State> {
        self.state.lock().unwrap_or_else(|e| e.into_inner())
    }

    fn is_finished(&self) -> bool {
        self.finished.load(Ordering::Relaxed)
    }

    /// A label naming the current thread, numbered `tid`.
    fn push_thread_name(&self, line: &mut String, tid: u64) {
        push_start(line, "M", 0, self.pid, tid);
        line.push_str(",\"name\":\"thread_name\",\"args\":{\"name\":");
        json_text::push_str(line, &clock::current_thread().name);
        line.push_str("}}\n");
    }

    /// A begin line for `span`, at `ts` on thread `tid`.
    fn push_begin(&self, line: &mut String, span: &SpanState, ts: u64, tid: u64) {
        push_start(line, "B", ts, self.pid, tid);
        line.push(',');
        line.push_str(&span.head);
        line.push_str("}}\n");
    }

    /// An end line for `entered`, with the args again if values were
    /// recorded since its begin (a reader merges them, the end's winning).
    fn push_end(
        &self,
        line: &mut String,
        spans: &HashMap<Id, SpanState>,
        entered: &Entered,
        ts: u64,
        tid: u64,
    ) {
        push_start(line, "E", ts, self.pid, tid);
        if let Some(span) = spans.get(&entered.span) {
            if span.records != entered.records {
                line.push_str(",\"args\":{");
                line.push_str(&span.head[span.members_at..]);
                line.push('}');
            }
        }
        line.push_str("}\n");
    }

    /// Flow lines from each cause of `span` (taken) to the slice it begins
    /// at `ts` on `tid`: the starts into `starts`, the ends into `ends`,
    /// which go right after the slice's begin line, so that a reader binds
    /// them to that slice.
    fn push_flows(
        &self,
        starts: &mut String,
        ends: &mut String,
        state: &mut State,
        span: Id,
        ts: u64,
        tid: u64,
    ) {
        let causes = match state.spans.get_mut(&span) {
            Some(s) if !s.causes.is_empty() => std::mem::take(&mut s.causes),
            _ => return,
        };
        for cause in causes {
            let latest = state.spans.get(&cause.span).and_then(|s| s.last_slice);
            let (from_tid, from_ts) = match latest.or(cause.slice) {
                Some(slice) => slice,
                None => continue,
            };
            let flow = state.next_flow;
            state.next_flow += 1;
            push_start(starts, "s", from_ts, self.pid, from_tid);
            let _ = writeln!(starts, ",\"id\":{},{}}}", flow, FLOW);
            push_start(ends, "f", ts, self.pid, tid);
            let _ = writeln!(ends, ",\"bp\":\"e\",\"id\":{},{}}}", flow, FLOW);
        }
    }
}

impl Drop for Chrome {
    fn drop(&mut self) {
        self.finish();
    }
}

/// The program's file name, for the process label.
fn program_name() -> String {
    std::env::current_exe()
        .ok()
        .and_then(|path| Some(path.file_name()?.to_string_lossy().into_owned()))
        .unwrap_or_else(|| String::from("ferrow"))
}

/// Writes an event's fields as members, but its message into `name`.
struct EventArgs<'a> {
    members: Members<'a>,
    name: &'a mut String,
}

impl<'a> EventArgs<'a> {
    /// Whether `field` is the message, written into `name` as a string.
    fn message(&mut self, field: &str, value: &dyn fmt::Display) -> bool {
        if field != "message" {
            return false;
        }
        self.name.clear();
        json_text::push_display(self.name, value);
        true
    }
}

macro_rules! event_args_typed {
    ($($method:ident($t:ty)),*) => {
        $(
            fn $method(&mut self, field: &str, value: $t) {
                if !self.message(field, &value) {
                    self.members.$method(field, value);
                }
            }
        )*
    };
}

impl<'a> Visit for EventArgs<'a> {
    fn text(&mut self, field: &str, value: &dyn fmt::Display) {
        if !self.message(field, value) {
            self.members.text(field, value);
        }
    }

    event_args_typed!(
        i64(i64),
        u64(u64),
        i128(i128),
        u128(u128),
        f64(f64),
        bool(bool),
        str(&str)
    );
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
        let (head, members_at) = with_scratch(|scratch| {
            let text = &mut scratch.text;
            text.push_str("\"name\":");
            json_text::push_str(text, span.name());
            text.push_str(",\"cat\":");
            json_text::push_str(text, span.target());
            text.push_str(",\"args\":{");
            let members_at = text.len();
            let first = push_level(text, span.level(), span.fields());
            span.fields().visit(&mut Members::new(text, first));
            (text.as_str().to_owned(), members_at)
        });
        let mut state = self.lock();
        if !state.finished {
            state.spans.insert(
                id,
                SpanState {
                    head,
                    members_at,
                    records: 0,
                    last_slice: None,
                    causes: Vec::new(),
                },
            );
        }
        id
    }

    fn record(&self, span: Id, fields: &Fields<'_>) {
        if self.is_finished() {
            return;
        }
        with_scratch(|scratch| {
            fields.visit(&mut Members::new(&mut scratch.text, true));
            if let Some(state) = self.lock().spans.get_mut(&span) {
                members::upsert(&mut state.head, state.members_at, &scratch.text);
                state.records = state.records.wrapping_add(1);
            }
        });
    }

    fn follows_from(&self, span: Id, cause: Id) {
        if self.is_finished() {
            return;
        }
        let mut state = self.lock();
        let slice = state.spans.get(&cause).and_then(|s| s.last_slice);
        if let Some(state) = state.spans.get_mut(&span) {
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
            let Scratch { line, text: name } = scratch;
            if self.lock().threads.see(tid) {
                self.push_thread_name(line, tid);
            }
            push_start(line, "i", ts, self.pid, tid);
            line.push_str(",\"s\":\"t\",\"cat\":");
            json_text::push_str(line, event.target());
            line.push_str(",\"args\":{");
            let first = push_level(line, event.level(), event.fields());
            event.fields().visit(&mut EventArgs {
                members: Members::new(line, first),
                name,
            });
            line.push_str("},\"name\":");
            if name.is_empty() {
                line.push_str("\"event\"");
            } else {
                line.push_str(name);
            }
            line.push_str("}\n");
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
            let Scratch {
                line,
                text: flow_ends,
            } = scratch;
            let mut state = self.lock();
            let state = &mut *state;
            let records = match state.spans.get_mut(&span) {
                Some(s) if !state.finished => s.records,
                _ => return,
            };
            if state.threads.enter(tid, Entered { span, records }) {
                self.push_thread_name(line, tid);
            }
            self.push_flows(line, flow_ends, state, span, ts, tid);
            if let Some(s) = state.spans.get_mut(&span) {
                s.last_slice = Some((tid, ts));
                self.push_begin(line, s, ts, tid);
            }
            line.push_str(flow_ends);
            self.out.write(line.as_bytes());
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
            let mut state = self.lock();
            let state = &mut *state;
            if state.finished {
                return;
            }
            match state.threads.exit(tid, span) {
                Exit::NotEntered => return,
                Exit::Innermost(entered) => {
                    self.push_end(line, &state.spans, &entered, ts, tid);
                }
                Exit::Early { entry, above } => {
                    // End what was entered above `span` with it, and begin
                    // it again: the lane stays nested, and those spans
                    // still show as entered until their own exits.
                    for entered in above.iter().rev() {
                        self.push_end(line, &state.spans, entered, ts, tid);
                    }
                    self.push_end(line, &state.spans, &entry, ts, tid);
                    for entered in above {
                        if let Some(s) = state.spans.get_mut(&entered.span) {
                            s.last_slice = Some((tid, ts));
                            let records = s.records;
                            self.push_begin(line, s, ts, tid);
                            let again = Entered {
                                span: entered.span,
                                records,
                            };
                            state.threads.enter(tid, again);
                        }
                    }
                }
            }
            self.out.write(line.as_bytes());
        });
    }

    fn close(&self, span: Id) {
        if self.is_finished() {
            return;
        }
        self.lock().spans.remove(&span);
    }
}
