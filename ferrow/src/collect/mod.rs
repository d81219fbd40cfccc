//! Collectors: where spans and events go.
//!
//! A [`Collector`] receives everything that happens to spans and events.
//! Every output of this crate is one ([`fmt::Pretty`](crate::fmt::Pretty),
//! [`json::Json`](crate::json::Json), [`chrome::Chrome`](crate::chrome::Chrome),
//! [`svg::Svg`](crate::svg::Svg), and the [`testing`](crate::testing)
//! capture), and a program can write its own. Install one for the whole
//! process with [`set_global`], or for the current thread while a guard
//! lives with [`set_scoped`] (or around a closure with [`with`]); a thread's
//! own collector takes precedence over the process-wide one.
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
//!         metadata.is_span() || metadata.level() >= Level::WARN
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
//! # Call sites and caching
//!
//! ferrow asks [`Collector::enabled`] once for each call site (each `span!`
//! or `event!` in the source) and level, and remembers the answer, so that
//! a call nobody listens to costs a load and a branch. The answers are asked
//! again when a collector is installed or removed, and when
//! [`rebuild_interest`] is called: a collector whose filter changes calls
//! it. [`Collector::max_level`] is a cheaper first gate: nothing more
//! verbose than the most verbose level of any collector is looked at.

pub(crate) mod callsite;
pub(crate) mod dispatch;

use std::borrow::Cow;
use std::fmt;

use crate::field::{clean_name, Value, Visit};
use crate::{Id, Level};

pub use dispatch::{set_global, set_global_static, set_scoped, with, ScopeGuard, SetGlobalError};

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
/// and [`event`](Collector::event) are required. See the
/// [module documentation](self) for a complete example.
pub trait Collector: Send + Sync + 'static {
    /// Whether spans or events of this call site, at this level and target,
    /// are wanted. Asked once per call site and level, then cached (see
    /// [Call sites and caching](self#call-sites-and-caching)).
    fn enabled(&self, metadata: &Metadata<'_>) -> bool;

    /// The most verbose level this collector may want, or `None` for
    /// nothing at all. Spans and events more verbose than the most verbose
    /// level of every installed collector are dropped before any call site
    /// is looked at. The default, `TRACE`, lets [`enabled`](Collector::enabled)
    /// decide everything.
    fn max_level(&self) -> Option<Level> {
        Some(Level::TRACE)
    }

    /// A span was created; returns the id by which ferrow will name it in
    /// the calls that follow. Ids must be unique among this collector's open
    /// spans.
    fn new_span(&self, span: &NewSpan<'_>) -> Id;

    /// Values were recorded for declared fields of span `span`
    /// ([`Span::record`](crate::Span::record)).
    fn record(&self, span: Id, fields: &Fields<'_>) {
        let _ = (span, fields);
    }

    /// Span `span` follows from span `cause`
    /// ([`Span::follows_from`](crate::Span::follows_from)).
    fn follows_from(&self, span: Id, cause: Id) {
        let _ = (span, cause);
    }

    /// An event happened.
    fn event(&self, event: &Event<'_>);

    /// Span `span` was entered on the current thread. Enters and exits nest
    /// per thread.
    fn enter(&self, span: Id) {
        let _ = span;
    }

    /// Span `span` was exited on the current thread.
    fn exit(&self, span: Id) {
        let _ = span;
    }

    /// The last handle to span `span` was dropped: the span is over and its
    /// id may be reused. Called exactly once per span.
    fn close(&self, span: Id) {
        let _ = span;
    }
}

/// Whether a call site makes spans or events.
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
    pub fn new(kind: Kind, level: Level, target: &'a str, name: &'a str) -> Metadata<'a> {
        Metadata {
            kind,
            level,
            target,
            name,
        }
    }

    /// Span or event.
    pub fn kind(&self) -> Kind {
        self.kind
    }

    /// Whether the call site makes spans.
    pub fn is_span(&self) -> bool {
        self.kind == Kind::Span
    }

    /// The level.
    pub fn level(&self) -> Level {
        self.level
    }

    /// The target: the module path unless `target:` named another.
    pub fn target(&self) -> &'a str {
        self.target
    }

    /// The span's name; `"event"` for events.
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
/// last one.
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
    pub fn visit(&self, visitor: &mut dyn Visit) {
        for (name, value) in self.names.iter().zip(self.values) {
            if value.has_value() {
                value.visit(&clean_name(name), visitor);
            }
        }
    }

    /// Whether no field has a value.
    pub fn is_empty(&self) -> bool {
        !self.values.iter().any(|v| v.has_value())
    }

    /// The names of the fields that have a value, raw-identifier prefixes
    /// removed, in declaration order.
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
pub struct NewSpan<'a> {
    pub(crate) metadata: Metadata<'static>,
    pub(crate) parent: Option<Id>,
    pub(crate) fields: Fields<'a>,
}

impl<'a> NewSpan<'a> {
    /// Kind, level, target and name.
    pub fn metadata(&self) -> &Metadata<'static> {
        &self.metadata
    }

    /// The span's level.
    pub fn level(&self) -> Level {
        self.metadata.level
    }

    /// The span's target.
    pub fn target(&self) -> &'static str {
        self.metadata.target
    }

    /// The span's name.
    pub fn name(&self) -> &'static str {
        self.metadata.name
    }

    /// The parent span: the one entered on this thread when the span was
    /// made, the one named by `parent:`, or `None` for a root span.
    pub fn parent(&self) -> Option<Id> {
        self.parent
    }

    /// The fields given when the span was made.
    pub fn fields(&self) -> &Fields<'a> {
        &self.fields
    }
}

/// An event, as [`Collector::event`] sees it.
pub struct Event<'a> {
    pub(crate) metadata: Metadata<'static>,
    pub(crate) parent: Option<Id>,
    pub(crate) fields: Fields<'a>,
}

impl<'a> Event<'a> {
    /// Kind, level, target and name (`"event"`).
    pub fn metadata(&self) -> &Metadata<'static> {
        &self.metadata
    }

    /// The event's level.
    pub fn level(&self) -> Level {
        self.metadata.level
    }

    /// The event's target.
    pub fn target(&self) -> &'static str {
        self.metadata.target
    }

    /// The span the event happened in, or `None`.
    pub fn parent(&self) -> Option<Id> {
        self.parent
    }

    /// The event's fields; a formatted message is the field `message`.
    pub fn fields(&self) -> &Fields<'a> {
        &self.fields
    }
}

/// Asks every call site again whether the installed collectors want it.
///
/// Installing or removing a collector does this by itself; call it when
/// the answers of a collector's [`Collector::enabled`] or
/// [`Collector::max_level`] change, for instance after a filter was
/// replaced.
pub fn rebuild_interest() {
    callsite::rebuild_interest();
}
