//! Collectors: where spans and events go.
//!
//! A [`Collector`] receives everything that happens to spans and events.
//! Every output of this crate is one ([`fmt::Pretty`](crate::fmt::Pretty),
//! [`json::Json`](crate::json::Json), [`chrome::Chrome`](crate::chrome::Chrome),
//! [`svg::Svg`](crate::svg::Svg), and the [`testing`](crate::testing)
//! capture), and a program can write its own. Install one for the whole
//! process with [`set_global`], or for the current thread while a guard
//! lives with [`set_scoped`] (or around a closure with [`with`]); a thread's
//! own collector takes precedence over the process-wide one. Each of them
//! takes a collector by value, an `Arc` of one, or [`Outputs`]: several
//! collectors installed together, each asked for itself.
//!
//! Every span a collector records has a W3C trace id and span id
//! ([`NewSpan::trace_context`]), assigned once where the span is made, so
//! that all collectors name the same ones.
//!
//! ```
//! use std::sync::atomic::{AtomicU64, Ordering};
//! use std::sync::{Arc, Mutex};
//! use ferrow::collect::{self, Collector, Event, Metadata, NewSpan};
//! use ferrow::field::Visit;
//! use ferrow::{Id, Level};
//!
//! /// Keeps the names of spans and the messages of warnings and errors.
//! #[derive(Default)]
//! struct Notes {
//!     next_id: AtomicU64,
//!     notes: Mutex<Vec<String>>,
//! }
//!
//! /// Finds the `message` field among an event's fields.
//! struct Message(String);
//!
//! impl Visit for Message {
//!     fn text(&mut self, field: &str, value: &dyn std::fmt::Display) {
//!         if field == "message" {
//!             self.0 = value.to_string();
//!         }
//!     }
//! }
//!
//! impl Collector for Notes {
//!     fn enabled(&self, metadata: &Metadata<'_>) -> bool {
//!         metadata.is_span() || metadata.level() <= Level::WARN
//!     }
//!     fn new_span(&self, span: &NewSpan<'_>) -> Id {
//!         self.notes.lock().unwrap().push(format!("span {}", span.name()));
//!         Id::from_u64(self.next_id.fetch_add(1, Ordering::Relaxed) + 1)
//!     }
//!     fn event(&self, event: &Event<'_>) {
//!         let mut message = Message(String::new());
//!         event.fields().visit(&mut message);
//!         self.notes.lock().unwrap().push(format!("{} {}", event.level(), message.0));
//!     }
//! }
//!
//! let notes = Arc::new(Notes::default());
//! collect::with(notes.clone(), || {
//!     let span = ferrow::info_span!("load", rows = 3);
//!     let _entered = span.enter();
//!     ferrow::info!("not kept");
//!     ferrow::warn!("slow disk");
//! });
//! assert_eq!(*notes.notes.lock().unwrap(), ["span load", "WARN slow disk"]);
//! ```
//!
//! # Time
//!
//! ferrow reads the clock once where a span is made, once where it closes
//! and once per event, and tells every collector that same [`Time`]:
//! [`NewSpan::start`], [`Closed::end`] (given to [`Collector::closed`])
//! and [`Event::time`]. The clock is read the first time a collector
//! asks, so collectors that never ask cost no reading, and the outputs
//! agree on a span's times to the nanosecond.
//!
//! # Call sites and caching
//!
//! ferrow asks [`Collector::enabled`] once for each call site (each `span!`
//! or `event!` in the source) and level, and remembers the answer, so that
//! a call nobody listens to costs a load and a branch. The answers are asked
//! again when a collector is installed or removed, and when
//! [`rebuild_interest`] is called: a collector whose filter changes calls
//! it. [`Collector::max_level`] is a cheaper first gate: nothing more
//! verbose than the most verbose level of any collector is looked at.
//!
//! The remembered answer is the process-wide collectors'. A thread with
//! collectors of its own ([`set_scoped`], [`with`]) remembers their answers
//! for itself, so that installing one for a thread costs the others
//! nothing but a check that they have none.
//!
//! # Several collectors at once
//!
//! With [`Outputs`], each collector sees only what it wants: a span one of
//! them filters out is not there for it, and that span's children are
//! given to it as children of the nearest ancestor it kept. Call sites
//! remember for each collector whether it wants them.

use std::borrow::Cow;
use std::fmt;

use crate::field::{clean_name, Value, Visit};
use crate::{Id, Level, SpanId, TraceContext, TraceId};

pub use super::dispatch::{
    set_global, set_global_static, set_scoped, with, IntoCollector, Outputs, ScopeGuard,
};
pub use super::error::InitError;
pub use super::sampler::Sampler;
use super::time::Lazy;
pub use super::time::Time;

/// The error of [`set_global`] before it became [`InitError`], the one
/// error of every way to install a collector.
///
/// ```
/// # #![allow(deprecated)]
/// let second = ferrow::collect::set_global(ferrow::testing::Capture::new())
///     .and_then(|()| ferrow::collect::set_global(ferrow::testing::Capture::new()));
/// let error: ferrow::collect::SetGlobalError = second.unwrap_err();
/// assert!(error.is_already_installed());
/// ```
#[deprecated(note = "use `ferrow::InitError`")]
pub type SetGlobalError = InitError;

/// Receives everything that happens to spans and events.
///
/// Implementations must be cheap to call from many threads at once (take
/// `&self`, keep state behind locks or atomics) and must not assume that
/// any call comes from a particular thread: a span entered on one thread
/// may be exited, recorded and closed on others, and futures move between
/// threads. A collector may create spans and events itself (a `Debug` impl
/// that it formats may do so): hold no lock while formatting.
///
/// The trait is object safe; ferrow holds collectors as `dyn Collector`.
/// Only [`enabled`](Collector::enabled), [`new_span`](Collector::new_span)
/// and [`event`](Collector::event) are required. The smallest collector
/// counts events and wants no spans:
///
/// ```
/// use std::sync::atomic::{AtomicUsize, Ordering::Relaxed};
/// use std::sync::Arc;
/// use ferrow::collect::{Collector, Event, Metadata, NewSpan};
/// use ferrow::Id;
///
/// #[derive(Default)]
/// struct Count(AtomicUsize);
///
/// impl Collector for Count {
///     fn enabled(&self, metadata: &Metadata<'_>) -> bool {
///         !metadata.is_span()
///     }
///     fn new_span(&self, _: &NewSpan<'_>) -> Id {
///         unreachable!("`enabled` wants no spans")
///     }
///     fn event(&self, _: &Event<'_>) {
///         self.0.fetch_add(1, Relaxed);
///     }
/// }
///
/// let count = Arc::new(Count::default());
/// ferrow::collect::with(count.clone(), || {
///     let _span = ferrow::info_span!("not wanted");
///     ferrow::info!("one");
///     ferrow::trace!("two");
/// });
/// assert_eq!(count.0.load(Relaxed), 2);
/// ```
///
/// The [module documentation](self) has one that reads fields.
pub trait Collector: Send + Sync + 'static {
    /// Whether spans or events of this call site, at this level and target,
    /// are wanted. Asked once per call site and level, then cached while
    /// every thread gets the same answer; see
    /// [Call sites and caching](self#call-sites-and-caching).
    ///
    /// ```
    /// # use std::sync::atomic::{AtomicU64, Ordering};
    /// # use std::sync::{Arc, Mutex};
    /// # use ferrow::collect::{Collector, Event, Fields, Metadata, NewSpan};
    /// # use ferrow::{Id, Level};
    /// #[derive(Default)]
    /// struct Told(Mutex<Vec<String>>);
    ///
    /// impl Collector for Told {
    ///     fn enabled(&self, metadata: &Metadata<'_>) -> bool {
    ///         metadata.target().starts_with("app::")
    ///     }
    ///     fn event(&self, event: &Event<'_>) {
    ///         self.0.lock().unwrap().push(event.target().to_owned());
    ///     }
    ///     // ... and the required methods not shown here
    /// #   fn new_span(&self, _: &NewSpan<'_>) -> Id {
    /// #       static NEXT: AtomicU64 = AtomicU64::new(1);
    /// #       Id::from_u64(NEXT.fetch_add(1, Ordering::Relaxed))
    /// #   }
    /// }
    ///
    /// let told = Arc::new(Told::default());
    /// ferrow::collect::with(told.clone(), || {
    ///     ferrow::info!(target: "app::db", "kept");
    ///     ferrow::info!(target: "hyper", "not wanted");
    /// });
    /// assert_eq!(*told.0.lock().unwrap(), ["app::db"]);
    /// ```
    fn enabled(&self, metadata: &Metadata<'_>) -> bool;

    /// The most verbose level this collector may want (the greatest, as
    /// [`Level`]s are ordered: `ERROR < WARN < INFO < DEBUG < TRACE`), or
    /// `None` for nothing at all. Nothing more verbose is ever given to it,
    /// whatever [`enabled`](Collector::enabled) says; spans and events more
    /// verbose than the maximum of every installed collector are dropped
    /// before any call site is looked at. The default, `TRACE`, lets
    /// `enabled` decide everything.
    ///
    /// ```
    /// # use std::sync::atomic::{AtomicU64, Ordering};
    /// # use std::sync::{Arc, Mutex};
    /// # use ferrow::collect::{Collector, Event, Fields, Metadata, NewSpan};
    /// # use ferrow::{Id, Level};
    /// #[derive(Default)]
    /// struct Told(Mutex<Vec<String>>);
    ///
    /// impl Collector for Told {
    ///     fn max_level(&self) -> Option<Level> {
    ///         Some(Level::WARN)
    ///     }
    ///     fn event(&self, event: &Event<'_>) {
    ///         self.0.lock().unwrap().push(event.level().to_string());
    ///     }
    ///     // ... and the required methods not shown here
    /// #   fn enabled(&self, _: &Metadata<'_>) -> bool { true }
    /// #   fn new_span(&self, _: &NewSpan<'_>) -> Id {
    /// #       static NEXT: AtomicU64 = AtomicU64::new(1);
    /// #       Id::from_u64(NEXT.fetch_add(1, Ordering::Relaxed))
    /// #   }
    /// }
    ///
    /// let told = Arc::new(Told::default());
    /// ferrow::collect::with(told.clone(), || {
    ///     assert!(!ferrow::level_enabled!(Level::INFO));
    ///     ferrow::info!("more verbose than WARN: never asked for");
    ///     ferrow::error!("kept");
    /// });
    /// assert_eq!(*told.0.lock().unwrap(), ["ERROR"]);
    /// ```
    fn max_level(&self) -> Option<Level> {
        Some(Level::TRACE)
    }

    /// A span was created; returns the id by which ferrow will name it in
    /// the calls that follow. Ids must be unique among this collector's open
    /// spans. [`Id::LEFT_OUT`] leaves the span out after all.
    ///
    /// ```
    /// # use std::sync::atomic::{AtomicU64, Ordering};
    /// # use std::sync::{Arc, Mutex};
    /// # use ferrow::collect::{Collector, Event, Fields, Metadata, NewSpan};
    /// # use ferrow::{Id, Level};
    /// #[derive(Default)]
    /// struct Told(Mutex<Vec<String>>);
    ///
    /// impl Collector for Told {
    ///     fn new_span(&self, span: &NewSpan<'_>) -> Id {
    ///         let mut names = self.0.lock().unwrap();
    ///         names.push(span.name().to_owned());
    ///         Id::from_u64(100 + names.len() as u64)
    ///     }
    ///     // ... and the required methods not shown here
    /// #   fn enabled(&self, _: &Metadata<'_>) -> bool { true }
    /// #   fn event(&self, _: &Event<'_>) {}
    /// }
    ///
    /// let told = Arc::new(Told::default());
    /// let id = ferrow::collect::with(told.clone(), || ferrow::info_span!("load").id());
    /// assert_eq!(id, Some(Id::from_u64(101)));
    /// assert_eq!(*told.0.lock().unwrap(), ["load"]);
    /// ```
    fn new_span(&self, span: &NewSpan<'_>) -> Id;

    /// Values were recorded for declared fields of span `span`
    /// ([`Span::record`](crate::Span::record)).
    ///
    /// ```
    /// # use std::sync::atomic::{AtomicU64, Ordering};
    /// # use std::sync::{Arc, Mutex};
    /// # use ferrow::collect::{Collector, Event, Fields, Metadata, NewSpan};
    /// # use ferrow::{Id, Level};
    /// #[derive(Default)]
    /// struct Told(Mutex<Vec<String>>);
    ///
    /// impl Collector for Told {
    ///     fn record(&self, span: Id, fields: &Fields<'_>) {
    ///         self.0.lock().unwrap().push(format!("{} {:?}", span.into_u64(), fields));
    ///     }
    ///     // ... and the required methods not shown here
    /// #   fn enabled(&self, _: &Metadata<'_>) -> bool { true }
    /// #   fn new_span(&self, _: &NewSpan<'_>) -> Id {
    /// #       static NEXT: AtomicU64 = AtomicU64::new(1);
    /// #       Id::from_u64(NEXT.fetch_add(1, Ordering::Relaxed))
    /// #   }
    /// #   fn event(&self, _: &Event<'_>) {}
    /// }
    ///
    /// let told = Arc::new(Told::default());
    /// ferrow::collect::with(told.clone(), || {
    ///     let span = ferrow::info_span!("request", status = ferrow::field::Empty);
    ///     span.record("status", 200);
    /// });
    /// assert_eq!(*told.0.lock().unwrap(), [r#"1 {"status": 200}"#]);
    /// ```
    fn record(&self, span: Id, fields: &Fields<'_>) {
        let _ = (span, fields);
    }

    /// Span `span` follows from `cause`
    /// ([`Span::follows_from`](crate::Span::follows_from)): a span of
    /// this process (with this collector's id for it when it recorded it)
    /// or of another one (a [`TraceContext`]).
    ///
    /// ```
    /// # use std::sync::atomic::{AtomicU64, Ordering};
    /// # use std::sync::{Arc, Mutex};
    /// # use ferrow::collect::{Cause, Collector, Event, Fields, Metadata, NewSpan};
    /// # use ferrow::{Id, Level};
    /// #[derive(Default)]
    /// struct Told(Mutex<Vec<String>>);
    ///
    /// impl Collector for Told {
    ///     fn follows_from(&self, span: Id, cause: &Cause<'_>) {
    ///         let cause = cause.id().map_or(0, Id::into_u64);
    ///         self.0.lock().unwrap().push(format!("{} after {}", span.into_u64(), cause));
    ///     }
    ///     // ... and the required methods not shown here
    /// #   fn enabled(&self, _: &Metadata<'_>) -> bool { true }
    /// #   fn new_span(&self, _: &NewSpan<'_>) -> Id {
    /// #       static NEXT: AtomicU64 = AtomicU64::new(1);
    /// #       Id::from_u64(NEXT.fetch_add(1, Ordering::Relaxed))
    /// #   }
    /// #   fn event(&self, _: &Event<'_>) {}
    /// }
    ///
    /// let told = Arc::new(Told::default());
    /// ferrow::collect::with(told.clone(), || {
    ///     let request = ferrow::info_span!("request");
    ///     ferrow::info_span!("retry").follows_from(&request);
    /// });
    /// assert_eq!(*told.0.lock().unwrap(), ["2 after 1"]);
    /// ```
    fn follows_from(&self, span: Id, cause: &Cause<'_>) {
        let _ = (span, cause);
    }

    /// An event happened.
    ///
    /// ```
    /// # use std::sync::atomic::{AtomicU64, Ordering};
    /// # use std::sync::{Arc, Mutex};
    /// # use ferrow::collect::{Collector, Event, Fields, Metadata, NewSpan};
    /// # use ferrow::{Id, Level};
    /// #[derive(Default)]
    /// struct Told(Mutex<Vec<String>>);
    ///
    /// impl Collector for Told {
    ///     fn event(&self, event: &Event<'_>) {
    ///         self.0.lock().unwrap().push(format!("{} {:?}", event.level(), event.fields()));
    ///     }
    ///     // ... and the required methods not shown here
    /// #   fn enabled(&self, _: &Metadata<'_>) -> bool { true }
    /// #   fn new_span(&self, _: &NewSpan<'_>) -> Id {
    /// #       static NEXT: AtomicU64 = AtomicU64::new(1);
    /// #       Id::from_u64(NEXT.fetch_add(1, Ordering::Relaxed))
    /// #   }
    /// }
    ///
    /// let told = Arc::new(Told::default());
    /// ferrow::collect::with(told.clone(), || ferrow::warn!(disk = 2, "slow"));
    /// assert_eq!(*told.0.lock().unwrap(), [r#"WARN {"disk": 2, "message": slow}"#]);
    /// ```
    fn event(&self, event: &Event<'_>);

    /// Span `span` was entered on the current thread. Enters and exits nest
    /// per thread.
    ///
    /// ```
    /// # use std::sync::atomic::{AtomicU64, Ordering};
    /// # use std::sync::{Arc, Mutex};
    /// # use ferrow::collect::{Collector, Event, Fields, Metadata, NewSpan};
    /// # use ferrow::{Id, Level};
    /// #[derive(Default)]
    /// struct Told(Mutex<Vec<String>>);
    ///
    /// impl Collector for Told {
    ///     fn enter(&self, span: Id) {
    ///         self.0.lock().unwrap().push(format!("enter {}", span.into_u64()));
    ///     }
    ///     // ... and the required methods not shown here
    /// #   fn enabled(&self, _: &Metadata<'_>) -> bool { true }
    /// #   fn new_span(&self, _: &NewSpan<'_>) -> Id {
    /// #       static NEXT: AtomicU64 = AtomicU64::new(1);
    /// #       Id::from_u64(NEXT.fetch_add(1, Ordering::Relaxed))
    /// #   }
    /// #   fn event(&self, _: &Event<'_>) {}
    /// }
    ///
    /// let told = Arc::new(Told::default());
    /// ferrow::collect::with(told.clone(), || {
    ///     let outer = ferrow::info_span!("outer");
    ///     outer.in_scope(|| ferrow::info_span!("inner").in_scope(|| {}));
    /// });
    /// assert_eq!(*told.0.lock().unwrap(), ["enter 1", "enter 2"]);
    /// ```
    fn enter(&self, span: Id) {
        let _ = span;
    }

    /// Span `span` was exited on the current thread.
    ///
    /// ```
    /// # use std::sync::atomic::{AtomicU64, Ordering};
    /// # use std::sync::{Arc, Mutex};
    /// # use ferrow::collect::{Collector, Event, Fields, Metadata, NewSpan};
    /// # use ferrow::{Id, Level};
    /// #[derive(Default)]
    /// struct Told(Mutex<Vec<String>>);
    ///
    /// impl Collector for Told {
    ///     fn enter(&self, span: Id) {
    ///         self.0.lock().unwrap().push(format!("enter {}", span.into_u64()));
    ///     }
    ///     fn exit(&self, span: Id) {
    ///         self.0.lock().unwrap().push(format!("exit {}", span.into_u64()));
    ///     }
    ///     // ... and the required methods not shown here
    /// #   fn enabled(&self, _: &Metadata<'_>) -> bool { true }
    /// #   fn new_span(&self, _: &NewSpan<'_>) -> Id {
    /// #       static NEXT: AtomicU64 = AtomicU64::new(1);
    /// #       Id::from_u64(NEXT.fetch_add(1, Ordering::Relaxed))
    /// #   }
    /// #   fn event(&self, _: &Event<'_>) {}
    /// }
    ///
    /// let told = Arc::new(Told::default());
    /// ferrow::collect::with(told.clone(), || {
    ///     let span = ferrow::info_span!("step");
    ///     let entered = span.enter();
    ///     drop(entered);
    /// });
    /// assert_eq!(*told.0.lock().unwrap(), ["enter 1", "exit 1"]);
    /// ```
    fn exit(&self, span: Id) {
        let _ = span;
    }

    /// The last handle to span `span` was dropped: the span is over and its
    /// id may be reused. Called exactly once per span, by the default
    /// [`closed`](Collector::closed), which tells the time as well.
    ///
    /// ```
    /// # use std::sync::atomic::{AtomicU64, Ordering};
    /// # use std::sync::{Arc, Mutex};
    /// # use ferrow::collect::{Collector, Event, Fields, Metadata, NewSpan};
    /// # use ferrow::{Id, Level};
    /// #[derive(Default)]
    /// struct Told(Mutex<Vec<String>>);
    ///
    /// impl Collector for Told {
    ///     fn close(&self, span: Id) {
    ///         self.0.lock().unwrap().push(format!("close {}", span.into_u64()));
    ///     }
    ///     // ... and the required methods not shown here
    /// #   fn enabled(&self, _: &Metadata<'_>) -> bool { true }
    /// #   fn new_span(&self, _: &NewSpan<'_>) -> Id {
    /// #       static NEXT: AtomicU64 = AtomicU64::new(1);
    /// #       Id::from_u64(NEXT.fetch_add(1, Ordering::Relaxed))
    /// #   }
    /// #   fn event(&self, _: &Event<'_>) {}
    /// }
    ///
    /// let told = Arc::new(Told::default());
    /// ferrow::collect::with(told.clone(), || {
    ///     let span = ferrow::info_span!("shared");
    ///     let copy = span.clone();
    ///     drop(span);
    ///     assert!(told.0.lock().unwrap().is_empty()); // `copy` still holds it
    ///     drop(copy);
    /// });
    /// assert_eq!(*told.0.lock().unwrap(), ["close 1"]);
    /// ```
    fn close(&self, span: Id) {
        let _ = span;
    }

    /// The head sampler of the traces this collector exports, if it has
    /// one: asked once when the collector is installed, then consulted as
    /// each trace's local root is made (see [`Sampler`]). None, the
    /// default, leaves the `sampled` flag as it is today: set for a new
    /// trace, the caller's for a remote parent.
    fn sampler(&self) -> Option<&dyn Sampler> {
        None
    }

    /// The last handle to a span was dropped, with the time it closed
    /// ([`Closed::end`]): what ferrow calls. The default calls
    /// [`close`](Collector::close); a collector that wants the end time
    /// implements this one instead (and not `close`).
    ///
    /// ```
    /// # use std::sync::atomic::{AtomicU64, Ordering};
    /// # use std::sync::{Arc, Mutex};
    /// # use ferrow::collect::{Closed, Collector, Event, Metadata, NewSpan, Time};
    /// # use ferrow::Id;
    /// use std::collections::HashMap;
    /// use std::time::Duration;
    ///
    /// /// The duration of every span, from the times ferrow gives.
    /// #[derive(Default)]
    /// struct Durations {
    ///     next_id: AtomicU64,
    ///     started: Mutex<HashMap<Id, (&'static str, Time)>>,
    ///     took: Mutex<Vec<(&'static str, Duration)>>,
    /// }
    ///
    /// impl Collector for Durations {
    ///     fn new_span(&self, span: &NewSpan<'_>) -> Id {
    ///         let id = Id::from_u64(self.next_id.fetch_add(1, Ordering::Relaxed) + 1);
    ///         self.started.lock().unwrap().insert(id, (span.name(), span.start()));
    ///         id
    ///     }
    ///     fn closed(&self, span: Closed<'_>) {
    ///         if let Some((name, start)) = self.started.lock().unwrap().remove(&span.id()) {
    ///             self.took.lock().unwrap().push((name, span.end().duration_since(start)));
    ///         }
    ///     }
    ///     // ... and the required methods not shown here
    /// #   fn enabled(&self, _: &Metadata<'_>) -> bool { true }
    /// #   fn event(&self, _: &Event<'_>) {}
    /// }
    ///
    /// let durations = Arc::new(Durations::default());
    /// ferrow::collect::with(durations.clone(), || {
    ///     let _nap = ferrow::info_span!("nap");
    ///     std::thread::sleep(Duration::from_millis(2));
    /// });
    /// let took = durations.took.lock().unwrap();
    /// assert_eq!(took[0].0, "nap");
    /// assert!(took[0].1 >= Duration::from_millis(2));
    /// ```
    fn closed(&self, span: Closed<'_>) {
        self.close(span.id());
    }
}

/// A span that closed, as [`Collector::closed`] is told it.
#[derive(Clone, Copy)]
pub struct Closed<'a> {
    pub(crate) id: Id,
    pub(crate) end: &'a Lazy,
}

impl<'a> Closed<'a> {
    /// The collector's id of the span.
    ///
    /// ```
    /// let lines = ferrow::testing::capture(|| ferrow::info_span!("a"));
    /// assert_eq!(lines[1], "close 1"); // the capture writes `span.id()`
    /// ```
    #[inline]
    pub fn id(&self) -> Id {
        self.id
    }

    /// When the span closed: the clock read once, where its last handle
    /// was dropped, the first time a collector asks, and the same for
    /// every collector (see [`Time`]).
    ///
    /// ```
    /// use std::sync::Arc;
    /// use ferrow::json::Json;
    ///
    /// // Json writes the end of a span on its `close` line.
    /// let out = ferrow::testing::MemoryWriter::new();
    /// let json = Arc::new(Json::new(out.clone()));
    /// ferrow::collect::with(json.clone(), || ferrow::info_span!("a"));
    /// json.finish();
    /// assert!(out.lines()[1].starts_with(r#"{"type":"close","id":1,"time_us":"#));
    /// ```
    #[inline]
    pub fn end(&self) -> Time {
        self.end.get()
    }
}

impl<'a> fmt::Debug for Closed<'a> {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_struct("Closed").field("id", &self.id).finish()
    }
}

/// Whether a call site makes spans or events.
///
/// ```
/// use ferrow::collect::{Kind, Metadata};
/// use ferrow::Level;
///
/// // Part of a collector's `enabled`: spans at any level, events from `INFO`.
/// fn wanted(metadata: &Metadata<'_>) -> bool {
///     match metadata.kind() {
///         Kind::Span => true,
///         Kind::Event => metadata.level() <= Level::INFO,
///     }
/// }
/// assert!(wanted(&Metadata::new(Kind::Span, Level::TRACE, "app", "load")));
/// assert!(!wanted(&Metadata::new(Kind::Event, Level::TRACE, "app", "event")));
/// ```
#[derive(Clone, Copy, Debug, PartialEq, Eq, Hash)]
pub enum Kind {
    /// `span!` and its shorthands.
    Span,
    /// `event!` and its shorthands.
    Event,
}

/// What a collector is told about a call site when it is asked whether it
/// wants it: the kind, the level, the target and the name.
///
/// ```
/// use ferrow::collect::{Kind, Metadata};
/// use ferrow::Level;
/// let m = Metadata::new(Kind::Span, Level::DEBUG, "app::db", "query");
/// assert!(m.is_span() && m.level() == Level::DEBUG);
/// assert_eq!((m.target(), m.name()), ("app::db", "query"));
/// ```
#[derive(Clone, Copy, Debug)]
pub struct Metadata<'a> {
    kind: Kind,
    level: Level,
    target: &'a str,
    name: &'a str,
}

impl<'a> Metadata<'a> {
    /// Metadata for a call site; collectors get it from ferrow, tests of a
    /// collector may make their own.
    ///
    /// ```
    /// use ferrow::collect::{Kind, Metadata};
    /// use ferrow::filter::Filter;
    /// use ferrow::Level;
    ///
    /// // A test of the filter a collector's `enabled` consults.
    /// let filter: Filter = "warn,app=debug".parse().unwrap();
    /// let wanted = |m: Metadata<'_>| filter.enabled(m.level(), m.target());
    /// assert!(wanted(Metadata::new(Kind::Event, Level::DEBUG, "app::db", "event")));
    /// assert!(!wanted(Metadata::new(Kind::Span, Level::INFO, "hyper", "connect")));
    /// ```
    pub fn new(kind: Kind, level: Level, target: &'a str, name: &'a str) -> Metadata<'a> {
        Metadata {
            kind,
            level,
            target,
            name,
        }
    }

    /// Span or event.
    ///
    /// ```
    /// use ferrow::collect::{Kind, Metadata};
    /// let m = Metadata::new(Kind::Event, ferrow::Level::INFO, "app", "event");
    /// assert_eq!(m.kind(), Kind::Event);
    /// ```
    pub fn kind(&self) -> Kind {
        self.kind
    }

    /// Whether the call site makes spans.
    ///
    /// ```
    /// use ferrow::collect::{Kind, Metadata};
    /// use ferrow::Level;
    /// assert!(Metadata::new(Kind::Span, Level::INFO, "app", "load").is_span());
    /// assert!(!Metadata::new(Kind::Event, Level::INFO, "app", "event").is_span());
    /// ```
    pub fn is_span(&self) -> bool {
        self.kind == Kind::Span
    }

    /// The level.
    ///
    /// ```
    /// use ferrow::collect::{Kind, Metadata};
    /// use ferrow::Level;
    /// let m = Metadata::new(Kind::Event, Level::WARN, "app", "event");
    /// assert!(m.level() <= Level::INFO); // WARN is less verbose than INFO
    /// ```
    pub fn level(&self) -> Level {
        self.level
    }

    /// The target: the module path unless `target:` named another.
    ///
    /// ```
    /// use ferrow::collect::{Kind, Metadata};
    /// let m = Metadata::new(Kind::Span, ferrow::Level::INFO, "app::db", "query");
    /// assert!(m.target().starts_with("app::"));
    /// ```
    pub fn target(&self) -> &'a str {
        self.target
    }

    /// The span's name; `"event"` for events.
    ///
    /// ```
    /// use ferrow::collect::{Kind, Metadata};
    /// let m = Metadata::new(Kind::Span, ferrow::Level::INFO, "app::db", "query");
    /// assert_eq!(m.name(), "query");
    /// ```
    pub fn name(&self) -> &'a str {
        self.name
    }
}

/// The names of a call site's fields, in declaration order, possibly raw
/// (`r#type`).
#[derive(Clone, Copy, Debug)]
pub(crate) enum Names<'a> {
    /// One string per field.
    Each(&'a [&'a str]),
    /// Every name in one string, separated by spaces, as `stringify!(a b)`
    /// writes it: one macro expansion for the whole list.
    Spaced(&'a str),
}

impl<'a> Names<'a> {
    pub(crate) fn iter(self) -> impl Iterator<Item = &'a str> + Clone {
        let (each, spaced) = match self {
            Names::Each(names) => (names, ""),
            Names::Spaced(names) => (&[][..], names),
        };
        each.iter().copied().chain(spaced.split_whitespace())
    }
}

/// The fields of a span, an event or a record: names and values, read with
/// a [`Visit`].
///
/// Fields declared as [`Empty`](crate::field::Empty) are skipped: they have
/// no value yet. An event's formatted message is its field `message`, the
/// last one. Its `Debug` form shows every field with a value as a map.
///
/// ```
/// # use std::sync::atomic::{AtomicU64, Ordering};
/// # use std::sync::{Arc, Mutex};
/// # use ferrow::collect::{Collector, Event, Metadata, NewSpan};
/// # use ferrow::Id;
/// #[derive(Default)]
/// struct Told(Mutex<Vec<String>>);
///
/// impl Collector for Told {
///     fn event(&self, event: &Event<'_>) {
///         self.0.lock().unwrap().push(format!("{:?}", event.fields()));
///     }
///     // ... and the required methods not shown here
/// #   fn enabled(&self, _: &Metadata<'_>) -> bool { true }
/// #   fn new_span(&self, _: &NewSpan<'_>) -> Id {
/// #       static NEXT: AtomicU64 = AtomicU64::new(1);
/// #       Id::from_u64(NEXT.fetch_add(1, Ordering::Relaxed))
/// #   }
/// }
///
/// let told = Arc::new(Told::default());
/// ferrow::collect::with(told.clone(), || ferrow::info!(rows = 3, cached = false, "loaded"));
/// assert_eq!(*told.0.lock().unwrap(), [r#"{"rows": 3, "cached": false, "message": loaded}"#]);
/// ```
#[derive(Clone, Copy)]
pub struct Fields<'a> {
    names: Names<'a>,
    values: &'a [&'a dyn Value],
}

impl<'a> Fields<'a> {
    pub(crate) fn new(names: Names<'a>, values: &'a [&'a dyn Value]) -> Fields<'a> {
        Fields { names, values }
    }

    /// Hands every field that has a value to `visitor`, in declaration
    /// order, by name (raw-identifier prefixes removed).
    ///
    /// ```
    /// # use std::sync::{Arc, Mutex};
    /// # use ferrow::collect::{Collector, Event, Metadata, NewSpan};
    /// # use ferrow::Id;
    /// use ferrow::field::Visit;
    ///
    /// /// Adds up the integer fields of events.
    /// #[derive(Default)]
    /// struct Sum(Mutex<i64>);
    ///
    /// impl Collector for Sum {
    ///     fn event(&self, event: &Event<'_>) {
    ///         struct Add<'a>(&'a mut i64);
    ///         impl Visit for Add<'_> {
    ///             fn text(&mut self, _: &str, _: &dyn std::fmt::Display) {}
    ///             fn i64(&mut self, _: &str, value: i64) { *self.0 += value }
    ///         }
    ///         event.fields().visit(&mut Add(&mut self.0.lock().unwrap()));
    ///     }
    ///     // ... and the required methods not shown here
    /// #   fn enabled(&self, _: &Metadata<'_>) -> bool { true }
    /// #   fn new_span(&self, _: &NewSpan<'_>) -> Id { Id::from_u64(1) }
    /// }
    ///
    /// let sum = Arc::new(Sum::default());
    /// ferrow::collect::with(sum.clone(), || ferrow::info!(a = 2, b = -5, c = "text"));
    /// assert_eq!(*sum.0.lock().unwrap(), -3);
    /// ```
    pub fn visit(&self, visitor: &mut dyn Visit) {
        for (name, value) in self.names.iter().zip(self.values) {
            if value.has_value() {
                value.visit(&clean_name(name), visitor);
            }
        }
    }

    /// Whether no field has a value.
    ///
    /// ```
    /// # use std::sync::atomic::{AtomicU64, Ordering};
    /// # use std::sync::{Arc, Mutex};
    /// # use ferrow::collect::{Collector, Event, Metadata, NewSpan};
    /// # use ferrow::Id;
    /// #[derive(Default)]
    /// struct Told(Mutex<Vec<String>>);
    ///
    /// impl Collector for Told {
    ///     fn new_span(&self, span: &NewSpan<'_>) -> Id {
    ///         let mut notes = self.0.lock().unwrap();
    ///         notes.push(format!("{} {}", span.name(), span.fields().is_empty()));
    ///         Id::from_u64(notes.len() as u64)
    ///     }
    ///     // ... and the required methods not shown here
    /// #   fn enabled(&self, _: &Metadata<'_>) -> bool { true }
    /// #   fn event(&self, _: &Event<'_>) {}
    /// }
    ///
    /// let told = Arc::new(Told::default());
    /// ferrow::collect::with(told.clone(), || {
    ///     let _job = ferrow::info_span!("job", result = ferrow::field::Empty);
    ///     let _load = ferrow::info_span!("load", id = 7);
    /// });
    /// assert_eq!(*told.0.lock().unwrap(), ["job true", "load false"]);
    /// ```
    pub fn is_empty(&self) -> bool {
        !self.values.iter().any(|v| v.has_value())
    }

    /// The names of the fields that have a value, raw-identifier prefixes
    /// removed, in declaration order.
    ///
    /// ```
    /// # use std::sync::atomic::{AtomicU64, Ordering};
    /// # use std::sync::{Arc, Mutex};
    /// # use ferrow::collect::{Collector, Event, Metadata, NewSpan};
    /// # use ferrow::Id;
    /// #[derive(Default)]
    /// struct Told(Mutex<Vec<String>>);
    ///
    /// impl Collector for Told {
    ///     fn event(&self, event: &Event<'_>) {
    ///         self.0.lock().unwrap().push(event.fields().names().collect::<Vec<_>>().join(","));
    ///     }
    ///     // ... and the required methods not shown here
    /// #   fn enabled(&self, _: &Metadata<'_>) -> bool { true }
    /// #   fn new_span(&self, _: &NewSpan<'_>) -> Id {
    /// #       static NEXT: AtomicU64 = AtomicU64::new(1);
    /// #       Id::from_u64(NEXT.fetch_add(1, Ordering::Relaxed))
    /// #   }
    /// }
    ///
    /// let told = Arc::new(Told::default());
    /// ferrow::collect::with(told.clone(), || {
    ///     ferrow::info!(r#type = "a", user.id = 1, skipped = ferrow::field::Empty, "hi");
    /// });
    /// assert_eq!(*told.0.lock().unwrap(), ["type,user.id,message"]);
    /// ```
    pub fn names(&self) -> impl Iterator<Item = Cow<'a, str>> + 'a {
        let values = self.values;
        self.names
            .iter()
            .zip(values)
            .filter(|(_, v)| v.has_value())
            .map(|(n, _)| clean_name(n))
    }
}

impl<'a> fmt::Debug for Fields<'a> {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        struct Entries<'f, 'g>(fmt::DebugMap<'f, 'g>);
        impl<'f, 'g> Visit for Entries<'f, 'g> {
            fn text(&mut self, field: &str, value: &dyn fmt::Display) {
                self.0.entry(&field, &format_args!("{}", value));
            }
        }
        let mut entries = Entries(f.debug_map());
        self.visit(&mut entries);
        entries.0.finish()
    }
}

/// A new span, as [`Collector::new_span`] sees it.
///
/// ```
/// # use std::sync::atomic::{AtomicU64, Ordering};
/// # use std::sync::{Arc, Mutex};
/// # use ferrow::collect::{Collector, Event, Metadata, NewSpan};
/// # use ferrow::Id;
/// #[derive(Default)]
/// struct Told(Mutex<Vec<String>>);
///
/// impl Collector for Told {
///     fn new_span(&self, span: &NewSpan<'_>) -> Id {
///         self.0.lock().unwrap().push(format!("{} {} {:?}", span.level(), span.name(), span.fields()));
/// #       static NEXT: AtomicU64 = AtomicU64::new(1);
/// #       Id::from_u64(NEXT.fetch_add(1, Ordering::Relaxed))
///     }
///     // ... and the required methods not shown here
/// #   fn enabled(&self, _: &Metadata<'_>) -> bool { true }
/// #   fn event(&self, _: &Event<'_>) {}
/// }
///
/// let told = Arc::new(Told::default());
/// ferrow::collect::with(told.clone(), || ferrow::debug_span!("query", table = "users"));
/// assert_eq!(*told.0.lock().unwrap(), [r#"DEBUG query {"table": users}"#]);
/// ```
pub struct NewSpan<'a> {
    pub(crate) metadata: Metadata<'static>,
    pub(crate) parent: Option<Id>,
    pub(crate) parent_span_id: Option<SpanId>,
    pub(crate) context: &'a TraceContext,
    pub(crate) fields: Fields<'a>,
    pub(crate) start: &'a Lazy,
}

impl<'a> NewSpan<'a> {
    /// When the span started: the clock read once for the span, the first
    /// time a collector asks, and the same for every collector (see
    /// [`Time`]). A collector that never asks costs the span no reading.
    ///
    /// ```
    /// # use std::sync::atomic::{AtomicU64, Ordering};
    /// use std::sync::{Arc, Mutex};
    /// use ferrow::collect::{Collector, Event, Metadata, NewSpan, Outputs, Time};
    /// # use ferrow::Id;
    /// #[derive(Default)]
    /// struct Starts(Mutex<Vec<Time>>);
    ///
    /// impl Collector for Starts {
    ///     fn new_span(&self, span: &NewSpan<'_>) -> Id {
    ///         self.0.lock().unwrap().push(span.start());
    ///         Id::from_u64(1)
    ///     }
    ///     // ... and the required methods not shown here
    /// #   fn enabled(&self, _: &Metadata<'_>) -> bool { true }
    /// #   fn event(&self, _: &Event<'_>) {}
    /// }
    ///
    /// let (a, b) = (Arc::new(Starts::default()), Arc::new(Starts::default()));
    /// ferrow::collect::with(Outputs::new().with(a.clone()).with(b.clone()), || {
    ///     ferrow::info_span!("load");
    /// });
    /// // Two collectors, one reading of the clock.
    /// assert_eq!(*a.0.lock().unwrap(), *b.0.lock().unwrap());
    /// ```
    #[inline]
    pub fn start(&self) -> Time {
        self.start.get()
    }

    /// Kind, level, target and name.
    ///
    /// ```
    /// # use std::sync::atomic::{AtomicU64, Ordering};
    /// # use std::sync::{Arc, Mutex};
    /// # use ferrow::collect::{Collector, Event, Metadata, NewSpan};
    /// # use ferrow::Id;
    /// #[derive(Default)]
    /// struct Told(Mutex<Vec<String>>);
    ///
    /// impl Collector for Told {
    ///     fn new_span(&self, span: &NewSpan<'_>) -> Id {
    ///         let mut notes = self.0.lock().unwrap();
    ///         notes.push(format!("{:?}", span.metadata()));
    ///         Id::from_u64(notes.len() as u64)
    ///     }
    ///     // ... and the required methods not shown here
    /// #   fn enabled(&self, _: &Metadata<'_>) -> bool { true }
    /// #   fn event(&self, _: &Event<'_>) {}
    /// }
    ///
    /// let told = Arc::new(Told::default());
    /// ferrow::collect::with(told.clone(), || ferrow::info_span!(target: "app", "load"));
    /// assert_eq!(
    ///     *told.0.lock().unwrap(),
    ///     [r#"Metadata { kind: Span, level: INFO, target: "app", name: "load" }"#]
    /// );
    /// ```
    pub fn metadata(&self) -> &Metadata<'static> {
        &self.metadata
    }

    /// The span's level.
    ///
    /// ```
    /// # use std::sync::atomic::{AtomicU64, Ordering};
    /// # use std::sync::{Arc, Mutex};
    /// # use ferrow::collect::{Collector, Event, Metadata, NewSpan};
    /// # use ferrow::Id;
    /// #[derive(Default)]
    /// struct Told(Mutex<Vec<String>>);
    ///
    /// impl Collector for Told {
    ///     fn new_span(&self, span: &NewSpan<'_>) -> Id {
    ///         let mut notes = self.0.lock().unwrap();
    ///         notes.push(span.level().to_string());
    ///         Id::from_u64(notes.len() as u64)
    ///     }
    ///     // ... and the required methods not shown here
    /// #   fn enabled(&self, _: &Metadata<'_>) -> bool { true }
    /// #   fn event(&self, _: &Event<'_>) {}
    /// }
    ///
    /// let told = Arc::new(Told::default());
    /// ferrow::collect::with(told.clone(), || ferrow::warn_span!("retry"));
    /// assert_eq!(*told.0.lock().unwrap(), ["WARN"]);
    /// ```
    pub fn level(&self) -> Level {
        self.metadata.level
    }

    /// The span's target: the module path unless `target:` named another.
    ///
    /// ```
    /// # use std::sync::atomic::{AtomicU64, Ordering};
    /// # use std::sync::{Arc, Mutex};
    /// # use ferrow::collect::{Collector, Event, Metadata, NewSpan};
    /// # use ferrow::Id;
    /// #[derive(Default)]
    /// struct Told(Mutex<Vec<String>>);
    ///
    /// impl Collector for Told {
    ///     fn new_span(&self, span: &NewSpan<'_>) -> Id {
    ///         let mut notes = self.0.lock().unwrap();
    ///         notes.push(span.target().to_owned());
    ///         Id::from_u64(notes.len() as u64)
    ///     }
    ///     // ... and the required methods not shown here
    /// #   fn enabled(&self, _: &Metadata<'_>) -> bool { true }
    /// #   fn event(&self, _: &Event<'_>) {}
    /// }
    ///
    /// let told = Arc::new(Told::default());
    /// ferrow::collect::with(told.clone(), || {
    ///     let _default = ferrow::info_span!("a");
    ///     let _named = ferrow::info_span!(target: "app::db", "b");
    /// });
    /// assert_eq!(*told.0.lock().unwrap(), [module_path!(), "app::db"]);
    /// ```
    pub fn target(&self) -> &'static str {
        self.metadata.target
    }

    /// The span's name.
    ///
    /// ```
    /// # use std::sync::atomic::{AtomicU64, Ordering};
    /// # use std::sync::{Arc, Mutex};
    /// # use ferrow::collect::{Collector, Event, Metadata, NewSpan};
    /// # use ferrow::Id;
    /// #[derive(Default)]
    /// struct Told(Mutex<Vec<String>>);
    ///
    /// impl Collector for Told {
    ///     fn new_span(&self, span: &NewSpan<'_>) -> Id {
    ///         let mut notes = self.0.lock().unwrap();
    ///         notes.push(span.name().to_owned());
    ///         Id::from_u64(notes.len() as u64)
    ///     }
    ///     // ... and the required methods not shown here
    /// #   fn enabled(&self, _: &Metadata<'_>) -> bool { true }
    /// #   fn event(&self, _: &Event<'_>) {}
    /// }
    ///
    /// let told = Arc::new(Told::default());
    /// ferrow::collect::with(told.clone(), || ferrow::info_span!("checkout"));
    /// assert_eq!(*told.0.lock().unwrap(), ["checkout"]);
    /// ```
    pub fn name(&self) -> &'static str {
        self.metadata.name
    }

    /// The parent span: the one entered on this thread when the span was
    /// made, or the one named by `parent:`, as this collector named it. When
    /// the parent was not given to this collector (its filter left it out,
    /// or it belongs to another process or another collector), this is the
    /// nearest ancestor that was; `None` for a root span and for a span
    /// whose only ancestors are elsewhere.
    ///
    /// ```
    /// # use std::sync::atomic::{AtomicU64, Ordering};
    /// # use std::sync::{Arc, Mutex};
    /// # use ferrow::collect::{Collector, Event, Metadata, NewSpan};
    /// # use ferrow::Id;
    /// #[derive(Default)]
    /// struct Told(Mutex<Vec<String>>);
    ///
    /// impl Collector for Told {
    ///     fn new_span(&self, span: &NewSpan<'_>) -> Id {
    ///         let mut notes = self.0.lock().unwrap();
    ///         notes.push(format!("{} {:?}", span.name(), span.parent()));
    ///         Id::from_u64(notes.len() as u64)
    ///     }
    ///     // ... and the required methods not shown here
    /// #   fn enabled(&self, _: &Metadata<'_>) -> bool { true }
    /// #   fn event(&self, _: &Event<'_>) {}
    /// }
    ///
    /// let told = Arc::new(Told::default());
    /// ferrow::collect::with(told.clone(), || {
    ///     let outer = ferrow::info_span!("outer");
    ///     outer.in_scope(|| ferrow::info_span!("inner"));
    ///     ferrow::info_span!(parent: None, "root");
    /// });
    /// assert_eq!(*told.0.lock().unwrap(), ["outer None", "inner Some(Id(1))", "root None"]);
    /// ```
    pub fn parent(&self) -> Option<Id> {
        self.parent
    }

    /// The span's trace context: its trace id and span id (new for this
    /// span), the trace flags and the `tracestate` it inherited. Every
    /// collector that records the span is given the same.
    ///
    /// ```
    /// # use std::sync::atomic::{AtomicU64, Ordering};
    /// # use std::sync::{Arc, Mutex};
    /// # use ferrow::collect::{Collector, Event, Metadata, NewSpan};
    /// # use ferrow::Id;
    /// #[derive(Default)]
    /// struct Told(Mutex<Vec<String>>);
    ///
    /// impl Collector for Told {
    ///     fn new_span(&self, span: &NewSpan<'_>) -> Id {
    ///         let mut notes = self.0.lock().unwrap();
    ///         notes.push(format!("{} {}", span.trace_context().trace_id(), span.span_id()));
    ///         Id::from_u64(notes.len() as u64)
    ///     }
    ///     // ... and the required methods not shown here
    /// #   fn enabled(&self, _: &Metadata<'_>) -> bool { true }
    /// #   fn event(&self, _: &Event<'_>) {}
    /// }
    ///
    /// let told = Arc::new(Told::default());
    /// let traceparent = "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01";
    /// let caller: ferrow::TraceContext = traceparent.parse().unwrap();
    /// let span = ferrow::collect::with(told.clone(), || ferrow::info_span!(parent: &caller, "handle"));
    /// let mine = span.trace_context().unwrap();
    /// assert_eq!(
    ///     *told.0.lock().unwrap(),
    ///     [format!("4bf92f3577b34da6a3ce929d0e0e4736 {}", mine.span_id())]
    /// );
    /// ```
    pub fn trace_context(&self) -> &TraceContext {
        self.context
    }

    /// The trace the span belongs to: its parent's, or a new one for a
    /// root span.
    ///
    /// ```
    /// # use std::sync::atomic::{AtomicU64, Ordering};
    /// # use std::sync::{Arc, Mutex};
    /// # use ferrow::collect::{Collector, Event, Metadata, NewSpan};
    /// # use ferrow::Id;
    /// #[derive(Default)]
    /// struct Told(Mutex<Vec<String>>);
    ///
    /// impl Collector for Told {
    ///     fn new_span(&self, span: &NewSpan<'_>) -> Id {
    ///         let mut notes = self.0.lock().unwrap();
    ///         notes.push(span.trace_id().to_string());
    ///         Id::from_u64(notes.len() as u64)
    ///     }
    ///     // ... and the required methods not shown here
    /// #   fn enabled(&self, _: &Metadata<'_>) -> bool { true }
    /// #   fn event(&self, _: &Event<'_>) {}
    /// }
    ///
    /// let told = Arc::new(Told::default());
    /// ferrow::collect::with(told.clone(), || {
    ///     let outer = ferrow::info_span!("outer");
    ///     outer.in_scope(|| ferrow::info_span!("inner"));
    /// });
    /// let ids = told.0.lock().unwrap();
    /// assert_eq!(ids[0], ids[1]); // one trace
    /// assert_eq!(ids[0].len(), 32);
    /// ```
    pub fn trace_id(&self) -> TraceId {
        self.context.trace_id()
    }

    /// The span's own span id.
    ///
    /// ```
    /// # use std::sync::atomic::{AtomicU64, Ordering};
    /// # use std::sync::{Arc, Mutex};
    /// # use ferrow::collect::{Collector, Event, Metadata, NewSpan};
    /// # use ferrow::Id;
    /// #[derive(Default)]
    /// struct Told(Mutex<Vec<String>>);
    ///
    /// impl Collector for Told {
    ///     fn new_span(&self, span: &NewSpan<'_>) -> Id {
    ///         let mut notes = self.0.lock().unwrap();
    ///         notes.push(span.span_id().to_string());
    ///         Id::from_u64(notes.len() as u64)
    ///     }
    ///     // ... and the required methods not shown here
    /// #   fn enabled(&self, _: &Metadata<'_>) -> bool { true }
    /// #   fn event(&self, _: &Event<'_>) {}
    /// }
    ///
    /// let told = Arc::new(Told::default());
    /// let span = ferrow::collect::with(told.clone(), || ferrow::info_span!("load"));
    /// assert_eq!(told.0.lock().unwrap()[0], span.trace_context().unwrap().span_id().to_string());
    /// ```
    pub fn span_id(&self) -> SpanId {
        self.context.span_id()
    }

    /// The span id of the parent as [`parent`](NewSpan::parent) names it:
    /// the nearest ancestor this collector recorded, or the span of another
    /// process that a [`TraceContext`] parent names; `None` for a root.
    ///
    /// ```
    /// # use std::sync::atomic::{AtomicU64, Ordering};
    /// # use std::sync::{Arc, Mutex};
    /// # use ferrow::collect::{Collector, Event, Metadata, NewSpan};
    /// # use ferrow::Id;
    /// #[derive(Default)]
    /// struct Told(Mutex<Vec<String>>);
    ///
    /// impl Collector for Told {
    ///     fn new_span(&self, span: &NewSpan<'_>) -> Id {
    ///         let mut notes = self.0.lock().unwrap();
    ///         notes.push(format!("{:?}", span.parent_span_id().map(|id| id.to_string())));
    ///         Id::from_u64(notes.len() as u64)
    ///     }
    ///     // ... and the required methods not shown here
    /// #   fn enabled(&self, _: &Metadata<'_>) -> bool { true }
    /// #   fn event(&self, _: &Event<'_>) {}
    /// }
    ///
    /// let told = Arc::new(Told::default());
    /// let caller: ferrow::TraceContext =
    ///     "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01".parse().unwrap();
    /// ferrow::collect::with(told.clone(), || {
    ///     ferrow::info_span!("root");
    ///     ferrow::info_span!(parent: &caller, "remote child");
    /// });
    /// assert_eq!(*told.0.lock().unwrap(), ["None", r#"Some("00f067aa0ba902b7")"#]);
    /// ```
    pub fn parent_span_id(&self) -> Option<SpanId> {
        self.parent_span_id
    }

    /// The fields given when the span was made; those declared
    /// [`Empty`](crate::field::Empty) have no value yet and are left out.
    ///
    /// ```
    /// # use std::sync::atomic::{AtomicU64, Ordering};
    /// # use std::sync::{Arc, Mutex};
    /// # use ferrow::collect::{Collector, Event, Metadata, NewSpan};
    /// # use ferrow::Id;
    /// #[derive(Default)]
    /// struct Told(Mutex<Vec<String>>);
    ///
    /// impl Collector for Told {
    ///     fn new_span(&self, span: &NewSpan<'_>) -> Id {
    ///         let mut notes = self.0.lock().unwrap();
    ///         notes.push(format!("{:?}", span.fields()));
    ///         Id::from_u64(notes.len() as u64)
    ///     }
    ///     // ... and the required methods not shown here
    /// #   fn enabled(&self, _: &Metadata<'_>) -> bool { true }
    /// #   fn event(&self, _: &Event<'_>) {}
    /// }
    ///
    /// let told = Arc::new(Told::default());
    /// ferrow::collect::with(told.clone(), || {
    ///     ferrow::info_span!("load", id = 7, db = ?"main", rows = ferrow::field::Empty)
    /// });
    /// assert_eq!(*told.0.lock().unwrap(), [r#"{"id": 7, "db": "main"}"#]);
    /// ```
    pub fn fields(&self) -> &Fields<'a> {
        &self.fields
    }
}

/// An event, as [`Collector::event`] sees it.
///
/// ```
/// # use std::sync::atomic::{AtomicU64, Ordering};
/// # use std::sync::{Arc, Mutex};
/// # use ferrow::collect::{Collector, Event, Metadata, NewSpan};
/// # use ferrow::Id;
/// #[derive(Default)]
/// struct Told(Mutex<Vec<String>>);
///
/// impl Collector for Told {
///     fn event(&self, event: &Event<'_>) {
///         self.0.lock().unwrap().push(format!("{} {} {:?}", event.level(), event.target(), event.fields()));
///     }
///     // ... and the required methods not shown here
/// #   fn enabled(&self, _: &Metadata<'_>) -> bool { true }
/// #   fn new_span(&self, _: &NewSpan<'_>) -> Id {
/// #       static NEXT: AtomicU64 = AtomicU64::new(1);
/// #       Id::from_u64(NEXT.fetch_add(1, Ordering::Relaxed))
/// #   }
/// }
///
/// let told = Arc::new(Told::default());
/// ferrow::collect::with(told.clone(), || ferrow::error!(target: "app", code = 7, "failed"));
/// assert_eq!(*told.0.lock().unwrap(), [r#"ERROR app {"code": 7, "message": failed}"#]);
/// ```
pub struct Event<'a> {
    pub(crate) metadata: Metadata<'static>,
    pub(crate) parent: Option<Id>,
    pub(crate) context: Option<&'a TraceContext>,
    pub(crate) fields: Fields<'a>,
    pub(crate) time: &'a Lazy,
}

impl<'a> Event<'a> {
    /// When the event happened: the clock read once for the event, the
    /// first time a collector asks, and the same for every collector (see
    /// [`Time`]).
    ///
    /// ```
    /// # use std::sync::atomic::{AtomicU64, Ordering};
    /// # use std::sync::{Arc, Mutex};
    /// # use ferrow::collect::{Collector, Event, Metadata, NewSpan, Time};
    /// # use ferrow::Id;
    /// #[derive(Default)]
    /// struct Told(Mutex<Vec<Time>>);
    ///
    /// impl Collector for Told {
    ///     fn event(&self, event: &Event<'_>) {
    ///         self.0.lock().unwrap().push(event.time());
    ///     }
    ///     // ... and the required methods not shown here
    /// #   fn enabled(&self, _: &Metadata<'_>) -> bool { true }
    /// #   fn new_span(&self, _: &NewSpan<'_>) -> Id {
    /// #       static NEXT: AtomicU64 = AtomicU64::new(1);
    /// #       Id::from_u64(NEXT.fetch_add(1, Ordering::Relaxed))
    /// #   }
    /// }
    ///
    /// let told = Arc::new(Told::default());
    /// let before = Time::now();
    /// ferrow::collect::with(told.clone(), || ferrow::info!("one"));
    /// assert!(told.0.lock().unwrap()[0] >= before);
    /// ```
    #[inline]
    pub fn time(&self) -> Time {
        self.time.get()
    }

    /// Kind, level, target and name (`"event"`).
    ///
    /// ```
    /// # use std::sync::atomic::{AtomicU64, Ordering};
    /// # use std::sync::{Arc, Mutex};
    /// # use ferrow::collect::{Collector, Event, Metadata, NewSpan};
    /// # use ferrow::Id;
    /// #[derive(Default)]
    /// struct Told(Mutex<Vec<String>>);
    ///
    /// impl Collector for Told {
    ///     fn event(&self, event: &Event<'_>) {
    ///         self.0.lock().unwrap().push(format!("{:?}", event.metadata()));
    ///     }
    ///     // ... and the required methods not shown here
    /// #   fn enabled(&self, _: &Metadata<'_>) -> bool { true }
    /// #   fn new_span(&self, _: &NewSpan<'_>) -> Id {
    /// #       static NEXT: AtomicU64 = AtomicU64::new(1);
    /// #       Id::from_u64(NEXT.fetch_add(1, Ordering::Relaxed))
    /// #   }
    /// }
    ///
    /// let told = Arc::new(Told::default());
    /// ferrow::collect::with(told.clone(), || ferrow::info!(target: "app", "hello"));
    /// assert_eq!(
    ///     *told.0.lock().unwrap(),
    ///     [r#"Metadata { kind: Event, level: INFO, target: "app", name: "event" }"#]
    /// );
    /// ```
    pub fn metadata(&self) -> &Metadata<'static> {
        &self.metadata
    }

    /// The event's level.
    ///
    /// ```
    /// # use std::sync::atomic::{AtomicU64, Ordering};
    /// # use std::sync::{Arc, Mutex};
    /// # use ferrow::collect::{Collector, Event, Metadata, NewSpan};
    /// # use ferrow::Id;
    /// #[derive(Default)]
    /// struct Told(Mutex<Vec<String>>);
    ///
    /// impl Collector for Told {
    ///     fn event(&self, event: &Event<'_>) {
    ///         self.0.lock().unwrap().push(event.level().to_string());
    ///     }
    ///     // ... and the required methods not shown here
    /// #   fn enabled(&self, _: &Metadata<'_>) -> bool { true }
    /// #   fn new_span(&self, _: &NewSpan<'_>) -> Id {
    /// #       static NEXT: AtomicU64 = AtomicU64::new(1);
    /// #       Id::from_u64(NEXT.fetch_add(1, Ordering::Relaxed))
    /// #   }
    /// }
    ///
    /// let told = Arc::new(Told::default());
    /// ferrow::collect::with(told.clone(), || ferrow::event!(ferrow::Level::DEBUG, "details"));
    /// assert_eq!(*told.0.lock().unwrap(), ["DEBUG"]);
    /// ```
    pub fn level(&self) -> Level {
        self.metadata.level
    }

    /// The event's target: the module path unless `target:` named another.
    ///
    /// ```
    /// # use std::sync::atomic::{AtomicU64, Ordering};
    /// # use std::sync::{Arc, Mutex};
    /// # use ferrow::collect::{Collector, Event, Metadata, NewSpan};
    /// # use ferrow::Id;
    /// #[derive(Default)]
    /// struct Told(Mutex<Vec<String>>);
    ///
    /// impl Collector for Told {
    ///     fn event(&self, event: &Event<'_>) {
    ///         self.0.lock().unwrap().push(event.target().to_owned());
    ///     }
    ///     // ... and the required methods not shown here
    /// #   fn enabled(&self, _: &Metadata<'_>) -> bool { true }
    /// #   fn new_span(&self, _: &NewSpan<'_>) -> Id {
    /// #       static NEXT: AtomicU64 = AtomicU64::new(1);
    /// #       Id::from_u64(NEXT.fetch_add(1, Ordering::Relaxed))
    /// #   }
    /// }
    ///
    /// let told = Arc::new(Told::default());
    /// ferrow::collect::with(told.clone(), || {
    ///     ferrow::info!("here");
    ///     ferrow::info!(target: "audit", "elsewhere");
    /// });
    /// assert_eq!(*told.0.lock().unwrap(), [module_path!(), "audit"]);
    /// ```
    pub fn target(&self) -> &'static str {
        self.metadata.target
    }

    /// The span the event happened in: the one entered on this thread, or
    /// the one named by `parent:`, as this collector named it (the nearest
    /// ancestor it recorded, when it left that span out), or `None`.
    ///
    /// ```
    /// # use std::sync::atomic::{AtomicU64, Ordering};
    /// # use std::sync::{Arc, Mutex};
    /// # use ferrow::collect::{Collector, Event, Metadata, NewSpan};
    /// # use ferrow::Id;
    /// #[derive(Default)]
    /// struct Told(Mutex<Vec<String>>);
    ///
    /// impl Collector for Told {
    ///     fn event(&self, event: &Event<'_>) {
    ///         self.0.lock().unwrap().push(format!("{:?}", event.parent()));
    ///     }
    ///     // ... and the required methods not shown here
    /// #   fn enabled(&self, _: &Metadata<'_>) -> bool { true }
    /// #   fn new_span(&self, _: &NewSpan<'_>) -> Id {
    /// #       static NEXT: AtomicU64 = AtomicU64::new(1);
    /// #       Id::from_u64(NEXT.fetch_add(1, Ordering::Relaxed))
    /// #   }
    /// }
    ///
    /// let told = Arc::new(Told::default());
    /// ferrow::collect::with(told.clone(), || {
    ///     ferrow::info!("outside");
    ///     ferrow::info_span!("work").in_scope(|| ferrow::info!("inside"));
    /// });
    /// assert_eq!(*told.0.lock().unwrap(), ["None", "Some(Id(1))"]);
    /// ```
    pub fn parent(&self) -> Option<Id> {
        self.parent
    }

    /// The trace context of the span the event happened in (whether or not
    /// this collector recorded that span), or `None` outside any span.
    ///
    /// ```
    /// # use std::sync::atomic::{AtomicU64, Ordering};
    /// # use std::sync::{Arc, Mutex};
    /// # use ferrow::collect::{Collector, Event, Metadata, NewSpan};
    /// # use ferrow::Id;
    /// #[derive(Default)]
    /// struct Told(Mutex<Vec<String>>);
    ///
    /// impl Collector for Told {
    ///     fn event(&self, event: &Event<'_>) {
    ///         self.0.lock().unwrap().push(format!("{:?}", event.trace_context().map(|c| c.span_id())));
    ///     }
    ///     // ... and the required methods not shown here
    /// #   fn enabled(&self, _: &Metadata<'_>) -> bool { true }
    /// #   fn new_span(&self, _: &NewSpan<'_>) -> Id {
    /// #       static NEXT: AtomicU64 = AtomicU64::new(1);
    /// #       Id::from_u64(NEXT.fetch_add(1, Ordering::Relaxed))
    /// #   }
    /// }
    ///
    /// let told = Arc::new(Told::default());
    /// let span = ferrow::collect::with(told.clone(), || {
    ///     ferrow::info!("outside");
    ///     let span = ferrow::info_span!("work");
    ///     span.in_scope(|| ferrow::info!("inside"));
    ///     span
    /// });
    /// let id = span.trace_context().unwrap().span_id();
    /// assert_eq!(*told.0.lock().unwrap(), ["None".to_owned(), format!("Some({:?})", id)]);
    /// ```
    pub fn trace_context(&self) -> Option<&TraceContext> {
        self.context
    }

    /// The trace id of the span the event happened in.
    ///
    /// ```
    /// # use std::sync::atomic::{AtomicU64, Ordering};
    /// # use std::sync::{Arc, Mutex};
    /// # use ferrow::collect::{Collector, Event, Metadata, NewSpan};
    /// # use ferrow::Id;
    /// #[derive(Default)]
    /// struct Told(Mutex<Vec<String>>);
    ///
    /// impl Collector for Told {
    ///     fn event(&self, event: &Event<'_>) {
    ///         self.0.lock().unwrap().push(format!("{:?}", event.trace_id().map(|id| id.to_string())));
    ///     }
    ///     // ... and the required methods not shown here
    /// #   fn enabled(&self, _: &Metadata<'_>) -> bool { true }
    /// #   fn new_span(&self, _: &NewSpan<'_>) -> Id {
    /// #       static NEXT: AtomicU64 = AtomicU64::new(1);
    /// #       Id::from_u64(NEXT.fetch_add(1, Ordering::Relaxed))
    /// #   }
    /// }
    ///
    /// let told = Arc::new(Told::default());
    /// let caller: ferrow::TraceContext =
    ///     "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01".parse().unwrap();
    /// ferrow::collect::with(told.clone(), || {
    ///     ferrow::info_span!(parent: &caller, "handle").in_scope(|| ferrow::info!("inside"));
    /// });
    /// assert_eq!(*told.0.lock().unwrap(), [r#"Some("4bf92f3577b34da6a3ce929d0e0e4736")"#]);
    /// ```
    pub fn trace_id(&self) -> Option<TraceId> {
        self.context.map(TraceContext::trace_id)
    }

    /// The span id of the span the event happened in.
    ///
    /// ```
    /// # use std::sync::atomic::{AtomicU64, Ordering};
    /// # use std::sync::{Arc, Mutex};
    /// # use ferrow::collect::{Collector, Event, Metadata, NewSpan};
    /// # use ferrow::Id;
    /// #[derive(Default)]
    /// struct Told(Mutex<Vec<String>>);
    ///
    /// impl Collector for Told {
    ///     fn event(&self, event: &Event<'_>) {
    ///         self.0.lock().unwrap().push(format!("{:?}", event.span_id().is_some()));
    ///     }
    ///     // ... and the required methods not shown here
    /// #   fn enabled(&self, _: &Metadata<'_>) -> bool { true }
    /// #   fn new_span(&self, _: &NewSpan<'_>) -> Id {
    /// #       static NEXT: AtomicU64 = AtomicU64::new(1);
    /// #       Id::from_u64(NEXT.fetch_add(1, Ordering::Relaxed))
    /// #   }
    /// }
    ///
    /// let told = Arc::new(Told::default());
    /// ferrow::collect::with(told.clone(), || {
    ///     ferrow::info!("outside");
    ///     ferrow::info_span!("work").in_scope(|| ferrow::info!("inside"));
    /// });
    /// assert_eq!(*told.0.lock().unwrap(), ["false", "true"]);
    /// ```
    pub fn span_id(&self) -> Option<SpanId> {
        self.context.map(TraceContext::span_id)
    }

    /// The event's fields; a formatted message is the field `message`.
    ///
    /// ```
    /// # use std::sync::atomic::{AtomicU64, Ordering};
    /// # use std::sync::{Arc, Mutex};
    /// # use ferrow::collect::{Collector, Event, Metadata, NewSpan};
    /// # use ferrow::Id;
    /// #[derive(Default)]
    /// struct Told(Mutex<Vec<String>>);
    ///
    /// impl Collector for Told {
    ///     fn event(&self, event: &Event<'_>) {
    ///         self.0.lock().unwrap().push(format!("{:?}", event.fields()));
    ///     }
    ///     // ... and the required methods not shown here
    /// #   fn enabled(&self, _: &Metadata<'_>) -> bool { true }
    /// #   fn new_span(&self, _: &NewSpan<'_>) -> Id {
    /// #       static NEXT: AtomicU64 = AtomicU64::new(1);
    /// #       Id::from_u64(NEXT.fetch_add(1, Ordering::Relaxed))
    /// #   }
    /// }
    ///
    /// let told = Arc::new(Told::default());
    /// ferrow::collect::with(told.clone(), || ferrow::info!(user = "ann", "logged in after {}s", 3));
    /// assert_eq!(*told.0.lock().unwrap(), [r#"{"user": ann, "message": logged in after 3s}"#]);
    /// ```
    pub fn fields(&self) -> &Fields<'a> {
        &self.fields
    }
}

/// What a span follows from, as [`Collector::follows_from`] sees it.
///
/// ```
/// # use std::sync::atomic::{AtomicU64, Ordering};
/// # use std::sync::{Arc, Mutex};
/// # use ferrow::collect::{Cause, Collector, Event, Metadata, NewSpan};
/// # use ferrow::Id;
/// #[derive(Default)]
/// struct Told(Mutex<Vec<String>>);
///
/// impl Collector for Told {
///     fn follows_from(&self, span: Id, cause: &Cause<'_>) {
///         let remote = cause.id().is_none();
///         let trace = cause.trace_context().map(|c| c.trace_id().to_string());
///         self.0.lock().unwrap().push(format!("{} {} {:?}", span.into_u64(), remote, trace));
///     }
///     // ... and the required methods not shown here
/// #   fn enabled(&self, _: &Metadata<'_>) -> bool { true }
/// #   fn new_span(&self, _: &NewSpan<'_>) -> Id {
/// #       static NEXT: AtomicU64 = AtomicU64::new(1);
/// #       Id::from_u64(NEXT.fetch_add(1, Ordering::Relaxed))
/// #   }
/// #   fn event(&self, _: &Event<'_>) {}
/// }
///
/// let told = Arc::new(Told::default());
/// let elsewhere: ferrow::TraceContext =
///     "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01".parse().unwrap();
/// ferrow::collect::with(told.clone(), || {
///     ferrow::info_span!("batch").follows_from(&elsewhere);
/// });
/// assert_eq!(
///     *told.0.lock().unwrap(),
///     [r#"1 true Some("4bf92f3577b34da6a3ce929d0e0e4736")"#]
/// );
/// ```
#[derive(Clone, Copy, Debug)]
pub struct Cause<'a> {
    pub(crate) id: Option<Id>,
    pub(crate) context: Option<&'a TraceContext>,
}

impl<'a> Cause<'a> {
    /// This collector's id of the cause, when it recorded that span;
    /// `None` for a span of another process, or one it left out.
    ///
    /// ```
    /// let lines = ferrow::testing::capture(|| {
    ///     let request = ferrow::info_span!("request");
    ///     ferrow::info_span!("retry").follows_from(&request);
    /// });
    /// assert_eq!(lines[2], "follows 2 1"); // the capture writes `cause.id()`
    /// ```
    pub fn id(&self) -> Option<Id> {
        self.id
    }

    /// The cause's trace context: known for every span recorded by some
    /// collector and for a [`TraceContext`] given as the cause; `None` for
    /// a cause given by its [`Id`] alone.
    ///
    /// ```
    /// let lines = ferrow::testing::capture(|| {
    ///     let elsewhere: ferrow::TraceContext =
    ///         "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01".parse().unwrap();
    ///     ferrow::info_span!("batch").follows_from(&elsewhere);
    /// });
    /// assert_eq!(lines[1], "follows 1 00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01");
    /// ```
    pub fn trace_context(&self) -> Option<&'a TraceContext> {
        self.context
    }
}

/// Asks every call site again whether the installed collectors want it.
///
/// Installing or removing a collector does this by itself; call it when
/// the answers of a collector's [`Collector::enabled`] or
/// [`Collector::max_level`] change, for instance after a filter was
/// replaced.
///
/// ```
/// use std::sync::atomic::{AtomicBool, AtomicUsize, Ordering::Relaxed};
/// # use ferrow::collect::{Collector, Event, Metadata, NewSpan};
/// # use ferrow::Id;
///
/// static WANTED: AtomicBool = AtomicBool::new(true);
/// static EVENTS: AtomicUsize = AtomicUsize::new(0);
///
/// struct Switch;
///
/// impl Collector for Switch {
///     fn enabled(&self, _: &Metadata<'_>) -> bool { WANTED.load(Relaxed) }
///     fn event(&self, _: &Event<'_>) { EVENTS.fetch_add(1, Relaxed); }
///     // ... and the required methods not shown here
/// #   fn new_span(&self, _: &NewSpan<'_>) -> Id { Id::from_u64(1) }
/// }
///
/// ferrow::collect::set_global(Switch).unwrap();
/// let tick = || ferrow::info!("tick");
/// tick();
/// WANTED.store(false, Relaxed);
/// tick(); // still the remembered answer: recorded
/// ferrow::collect::rebuild_interest();
/// tick(); // asked again: not wanted
/// assert_eq!(EVENTS.load(Relaxed), 2);
/// ```
pub fn rebuild_interest() {
    super::callsite::rebuild_interest();
}
