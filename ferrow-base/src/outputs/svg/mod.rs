//! The SVG timeline output: a picture of the run that any browser opens.
//!
//! The output records while the program runs and draws everything when it
//! is [finished](Svg::finish) (the [`Guard`](crate::Guard) of
//! [`init`](crate::init) does that at the end of `main`, with
//! `FERROW_FORMAT=svg`; the file is `trace.svg` unless `FERROW_OUTPUT`
//! names another). The picture has
//!
//! - a heading with the program's name and the run's duration, and how
//!   many threads, spans and events were recorded;
//! - a time axis with round ticks (1, 2 or 5 times a power of ten of µs,
//!   ms or s) and grid lines;
//! - a lane per thread, in the order the threads first recorded something,
//!   with the thread's name at the left;
//! - a bar for each time a span was entered, from the enter to the matching
//!   exit on that thread, one row lower for each span entered around it
//!   (a future polled three times makes three bars, on whichever threads
//!   polled it), labelled with the span's name where it fits;
//! - events as small triangles along the top of their thread's lane;
//!   errors draw a dashed red line down the lane as well.
//!
//! Hovering shows a tooltip: for a bar the span's name, duration, level,
//! target and fields (those given when it was made and those recorded
//! later), for an event its level, time, message, fields and target.
//!
//! Bars are coloured by target (a stable hash of the target's name picks
//! one of ten soft colours, none of them red) so that a part of the program
//! can be followed across threads; events are coloured by level, errors
//! red. Spans at level `ERROR` get a red outline.
//!
//! Many spans still make a file a browser opens: in each row of a lane,
//! intervals narrower than a pixel that start within a pixel of the one
//! before are drawn as one lighter mark from the first start to the last
//! end, whose tooltip tells how many it stands for and how long they took
//! together; events closer than three pixels share one triangle. Each row
//! thus holds at most a few thousand marks however many spans it had, and
//! labels are only worked out for bars wide enough to show one. Rows go
//! 32 deep; deeper intervals share the last row. Field text is kept up to
//! 1 KiB per span and per event.
//!
//! Spans still entered when the output is finished are drawn up to that
//! moment; after it nothing more is recorded.
//!
//! ```
//! use std::sync::Arc;
//! use ferrow::svg::Svg;
//!
//! let path = std::env::temp_dir().join(format!("ferrow-svg-doc-{}.svg", std::process::id()));
//! let svg = Arc::new(Svg::new(std::fs::File::create(&path).unwrap()));
//! ferrow::collect::with(svg.clone(), || {
//!     let span = ferrow::info_span!(target: "app::db", "load", id = 7);
//!     let _entered = span.enter();
//!     ferrow::warn!(disk = 2, "slow <disk>");
//! });
//! svg.finish();
//! let picture = std::fs::read_to_string(&path).unwrap();
//! assert!(picture.starts_with("<?xml"));
//! assert!(picture.contains("<title>load — ")); // name and duration
//! assert!(picture.contains("INFO app::db\nid=7\n"));
//! assert!(picture.contains(": slow &lt;disk&gt;\ndisk=2\n"));
//! assert!(picture.ends_with("</svg>\n"));
//! # std::fs::remove_file(&path).unwrap();
//! ```

mod layout;
mod record;
mod render;
mod units;
mod xml;

use std::io::Write;
use std::sync::atomic::{AtomicBool, AtomicU64, Ordering};
use std::sync::{Mutex, MutexGuard};

use crate::collect::{Collector, Event, Fields, Metadata, NewSpan, Time};
use crate::filter::Filter;
use crate::outputs::shared::clock;
use crate::outputs::shared::threads::PerThread;
use crate::outputs::shared::writer::LineWriter;
use crate::{Id, Level};

use record::{depth_u32, EventRecord, FieldText, Interval, SpanInfo, ThreadRecord};

/// The SVG timeline output, a [`Collector`]; see the [module docs](self).
///
/// ```
/// use ferrow::svg::Svg;
/// # use std::sync::Arc;
///
/// let out = ferrow::testing::MemoryWriter::new(); // bytes shared with the output
/// let svg = Arc::new(Svg::new(out.clone()));
/// ferrow::collect::with(svg.clone(), || ferrow::info_span!("load").in_scope(|| {}));
/// svg.finish();
/// let picture = out.text();
/// assert!(picture.starts_with("<?xml") && picture.contains("<title>load — "));
/// ```
pub struct Svg {
    filter: Filter,
    /// Time zero of the picture: when the output was made.
    start: Time,
    next_id: AtomicU64,
    /// By index (id − 1); `None` for ids given out but not kept (after the
    /// finish, or past `u32::MAX` spans).
    spans: Mutex<Vec<Option<SpanInfo>>>,
    threads: PerThread<ThreadRecord>,
    next_thread: AtomicU64,
    finished: AtomicBool,
    out: LineWriter,
}

impl Svg {
    /// A timeline written into `writer` (a file, a buffer) when the output
    /// is [finished](Svg::finish), at the default filter (`info`). A write
    /// that fails is reported once on standard error.
    ///
    /// ```
    /// use std::sync::Arc;
    /// use ferrow::svg::Svg;
    ///
    /// let path = std::env::temp_dir().join(format!("ferrow-svg-{}.svg", std::process::id()));
    /// let svg = Arc::new(Svg::new(std::fs::File::create(&path).unwrap()));
    /// ferrow::collect::with(svg.clone(), || ferrow::warn!("low disk"));
    /// assert_eq!(std::fs::metadata(&path).unwrap().len(), 0); // nothing until the finish
    /// svg.finish();
    /// assert!(std::fs::read_to_string(&path).unwrap().contains("low disk"));
    /// # std::fs::remove_file(&path).unwrap();
    /// ```
    pub fn new(writer: impl Write + Send + 'static) -> Svg {
        Svg::with_writer(Box::new(writer), "the svg output")
    }

    pub(crate) fn with_writer(writer: Box<dyn Write + Send>, what: &str) -> Svg {
        Svg {
            filter: Filter::default(),
            start: Time::now(),
            next_id: AtomicU64::new(1),
            spans: Mutex::new(Vec::new()),
            threads: PerThread::new(),
            next_thread: AtomicU64::new(0),
            finished: AtomicBool::new(false),
            out: LineWriter::new(writer, what, false),
        }
    }

    /// The same output with another filter.
    ///
    /// ```
    /// use ferrow::svg::Svg;
    /// # use std::sync::Arc;
    ///
    /// let out = ferrow::testing::MemoryWriter::new();
    /// let svg = Arc::new(Svg::new(out.clone()).with_filter("warn".parse().unwrap()));
    /// ferrow::collect::with(svg.clone(), || {
    ///     ferrow::warn!("kept");
    ///     ferrow::info!("dropped");
    /// });
    /// svg.finish();
    /// assert!(out.text().contains("kept") && !out.text().contains("dropped"));
    /// ```
    pub fn with_filter(mut self, filter: Filter) -> Svg {
        self.filter = filter;
        self
    }

    /// Draws the picture, writes it and stops recording: spans still
    /// entered end now, and later calls change nothing. Dropping the output
    /// does the same, so does the [`Guard`](crate::Guard).
    ///
    /// ```
    /// use ferrow::svg::Svg;
    /// # use std::sync::Arc;
    ///
    /// let out = ferrow::testing::MemoryWriter::new();
    /// let svg = Arc::new(Svg::new(out.clone()));
    /// ferrow::collect::with(svg.clone(), || {
    ///     let span = ferrow::info_span!("still entered");
    ///     let _entered = span.enter();
    ///     svg.finish();
    ///     ferrow::info!("too late");
    /// });
    /// let picture = out.text();
    /// assert!(picture.contains("<title>still entered — ")); // its bar ends at the finish
    /// assert!(!picture.contains("too late"));
    /// svg.finish(); // changes nothing
    /// assert_eq!(out.text(), picture);
    /// ```
    pub fn finish(&self) {
        if self.finished.swap(true, Ordering::AcqRel) {
            return;
        }
        let end = self.now();
        let spans = std::mem::take(&mut *lock(&self.spans));
        let mut threads: Vec<ThreadRecord> = self
            .threads
            .take_all()
            .into_iter()
            .map(|(_, t)| t)
            .collect();
        threads.sort_by_key(|t| t.order);
        for thread in &mut threads {
            thread.close_entered(end);
        }
        let picture = layout::lay_out(&spans, &mut threads, end);
        render::render(&picture, &program_name(), &self.out);
    }

    fn is_finished(&self) -> bool {
        self.finished.load(Ordering::Acquire)
    }

    /// Nanoseconds from the output's making to `time` (0 for a time
    /// before it).
    fn since_start(&self, time: Time) -> u64 {
        u64::try_from(time.duration_since(self.start).as_nanos()).unwrap_or(u64::MAX)
    }

    /// Nanoseconds since the output was made, now.
    fn now(&self) -> u64 {
        self.since_start(Time::now())
    }

    /// Runs `f` on the current thread's record, made if it has none; not
    /// once the output is finished.
    fn on_this_thread(&self, f: impl FnOnce(&mut ThreadRecord)) {
        let thread = clock::current_thread_id();
        let new = || {
            let info = clock::current_thread();
            let order = self.next_thread.fetch_add(1, Ordering::Relaxed);
            ThreadRecord::new(order, info.id, info.name)
        };
        self.threads.with(thread, new, |record| {
            // Checked again under the lock: `finish` may have taken the
            // records since the caller looked.
            if !self.is_finished() {
                f(record)
            }
        });
    }
}

impl Drop for Svg {
    fn drop(&mut self) {
        self.finish();
    }
}

fn lock<T>(mutex: &Mutex<T>) -> MutexGuard<'_, T> {
    mutex.lock().unwrap_or_else(|e| e.into_inner())
}

/// The running program's file name, for the heading.
fn program_name() -> String {
    std::env::current_exe()
        .ok()
        .and_then(|path| path.file_stem().map(|s| s.to_string_lossy().into_owned()))
        .unwrap_or_else(|| "ferrow".to_owned())
}

/// The index a span's id stands for, if it fits an interval.
fn index_of(id: Id) -> Option<u32> {
    u32::try_from(id.into_u64() - 1).ok()
}

impl Collector for Svg {
    fn enabled(&self, metadata: &Metadata<'_>) -> bool {
        self.filter.enabled(metadata.level(), metadata.target())
    }

    fn max_level(&self) -> Option<Level> {
        self.filter.max_level()
    }

    fn new_span(&self, span: &NewSpan<'_>) -> Id {
        let id = Id::from_u64(self.next_id.fetch_add(1, Ordering::Relaxed));
        let index = match index_of(id) {
            Some(index) if !self.is_finished() => index as usize,
            _ => return id,
        };
        // Formatting may run user code that records more: no lock yet.
        let mut text = FieldText::span();
        span.fields().visit(&mut text);
        let info = SpanInfo {
            name: span.name(),
            target: span.target(),
            level: span.level(),
            fields: text.fields,
        };
        let mut spans = lock(&self.spans);
        // Checked under the lock, which `finish` takes after it sets the
        // flag: a span made meanwhile must not regrow the taken table.
        if self.is_finished() {
            return id;
        }
        if spans.len() <= index {
            spans.resize_with(index + 1, || None);
        }
        spans[index] = Some(info);
        id
    }

    fn record(&self, span: Id, fields: &Fields<'_>) {
        if self.is_finished() {
            return;
        }
        let mut text = FieldText::span();
        fields.visit(&mut text);
        if text.fields.is_empty() {
            return;
        }
        let index = match index_of(span) {
            Some(index) => index as usize,
            None => return,
        };
        if let Some(Some(info)) = lock(&self.spans).get_mut(index) {
            if !info.fields.is_empty() {
                info.fields.push(' ');
            }
            info.fields.push_str(&text.fields);
        }
    }

    fn event(&self, event: &Event<'_>) {
        if self.is_finished() {
            return;
        }
        // The event's own time, the one every output is given.
        let time = self.since_start(event.time());
        let mut text = FieldText::event();
        event.fields().visit(&mut text);
        let record = EventRecord {
            time,
            level: event.level(),
            target: event.target(),
            message: text.message.unwrap_or_default(),
            fields: text.fields,
        };
        self.on_this_thread(|thread| thread.events.push(record));
    }

    fn enter(&self, span: Id) {
        if self.is_finished() {
            return;
        }
        let index = match index_of(span) {
            Some(index) => index,
            None => return,
        };
        let start = self.now();
        self.on_this_thread(|thread| {
            thread.entered.push(span, (index, start));
        });
    }

    fn exit(&self, span: Id) {
        if self.is_finished() {
            return;
        }
        let end = self.now();
        self.threads
            .with_existing(clock::current_thread_id(), |thread| {
                if let Some((depth, (index, start))) = thread.entered.pop(span) {
                    thread.intervals.push(Interval {
                        start,
                        end,
                        span: index,
                        depth: depth_u32(depth),
                    });
                }
            });
    }
}
