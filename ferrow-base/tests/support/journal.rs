//! A collector that keeps what it is told as values (ids, parents, trace
//! contexts, fields), for tests that compare them across spans and
//! collectors; the capture's lines show no trace ids.
#![allow(dead_code)]

use std::collections::HashMap;
use std::fmt;
use std::sync::atomic::{AtomicU64, Ordering};
use std::sync::Mutex;

use ferrow::collect::{Cause, Collector, Event, Fields, Metadata, NewSpan};
use ferrow::field::Visit;
use ferrow::{Id, Level, SpanId, TraceContext};

/// A span as `new_span` saw it.
#[derive(Clone, Debug)]
pub struct SpanSeen {
    pub id: Id,
    pub name: &'static str,
    pub target: &'static str,
    pub level: Level,
    pub parent: Option<Id>,
    pub parent_span_id: Option<SpanId>,
    pub context: TraceContext,
    pub fields: Vec<(String, String)>,
}

/// An event as `event` saw it.
#[derive(Clone, Debug)]
pub struct EventSeen {
    pub level: Level,
    pub target: &'static str,
    pub parent: Option<Id>,
    pub context: Option<TraceContext>,
    pub fields: Vec<(String, String)>,
}

impl EventSeen {
    /// The text of field `name`, if the event has it.
    pub fn field(&self, name: &str) -> Option<&str> {
        field(&self.fields, name)
    }
}

impl SpanSeen {
    /// The text of field `name`, if the span was made with it.
    pub fn field(&self, name: &str) -> Option<&str> {
        field(&self.fields, name)
    }
}

fn field<'a>(fields: &'a [(String, String)], name: &str) -> Option<&'a str> {
    fields
        .iter()
        .find(|(n, _)| n == name)
        .map(|(_, v)| v.as_str())
}

/// One call the collector was given, in order.
#[derive(Clone, Debug)]
pub enum Told {
    New(SpanSeen),
    Enter(Id),
    Exit(Id),
    Close(Id),
    Follows {
        span: Id,
        cause: Option<Id>,
        context: Option<TraceContext>,
    },
    Event(EventSeen),
}

/// Every field as text, in order.
struct Texts(Vec<(String, String)>);

impl Visit for Texts {
    fn text(&mut self, field: &str, value: &dyn fmt::Display) {
        self.0.push((field.to_owned(), value.to_string()));
    }
}

fn texts(fields: &Fields<'_>) -> Vec<(String, String)> {
    let mut texts = Texts(Vec::new());
    fields.visit(&mut texts);
    texts.0
}

/// Keeps everything it wants; gives span ids counting up from its first.
pub struct Journal {
    wants: fn(&Metadata<'_>) -> bool,
    next_id: AtomicU64,
    told: Mutex<Vec<Told>>,
}

impl Default for Journal {
    fn default() -> Journal {
        Journal::new()
    }
}

impl Journal {
    /// Wants every span and event; ids from 1.
    pub fn new() -> Journal {
        Journal::wanting(|_| true)
    }

    /// Wants what `wants` says yes to.
    pub fn wanting(wants: fn(&Metadata<'_>) -> bool) -> Journal {
        Journal {
            wants,
            next_id: AtomicU64::new(1),
            told: Mutex::new(Vec::new()),
        }
    }

    /// Gives ids from `first` on, so that two journals' ids differ.
    pub fn ids_from(self, first: u64) -> Journal {
        self.next_id.store(first, Ordering::Relaxed);
        self
    }

    fn push(&self, told: Told) {
        self.told
            .lock()
            .unwrap_or_else(|e| e.into_inner())
            .push(told);
    }

    pub fn told(&self) -> Vec<Told> {
        self.told.lock().unwrap_or_else(|e| e.into_inner()).clone()
    }

    pub fn spans(&self) -> Vec<SpanSeen> {
        self.told()
            .into_iter()
            .filter_map(|t| match t {
                Told::New(span) => Some(span),
                _ => None,
            })
            .collect()
    }

    /// The one span named `name`.
    pub fn span(&self, name: &str) -> SpanSeen {
        let mut named = self.spans().into_iter().filter(|s| s.name == name);
        let span = named
            .next()
            .unwrap_or_else(|| panic!("no span {:?} in {:#?}", name, self.spans()));
        assert!(named.next().is_none(), "more than one span {:?}", name);
        span
    }

    /// The names of the spans this journal was told about, in order.
    pub fn span_names(&self) -> Vec<&'static str> {
        self.spans().iter().map(|s| s.name).collect()
    }

    pub fn events(&self) -> Vec<EventSeen> {
        self.told()
            .into_iter()
            .filter_map(|t| match t {
                Told::Event(event) => Some(event),
                _ => None,
            })
            .collect()
    }

    /// The one event whose message is `message`.
    pub fn event(&self, message: &str) -> EventSeen {
        let mut found = self
            .events()
            .into_iter()
            .filter(|e| e.field("message") == Some(message));
        let event = found
            .next()
            .unwrap_or_else(|| panic!("no event {:?} in {:#?}", message, self.events()));
        assert!(found.next().is_none(), "more than one event {:?}", message);
        event
    }

    /// The messages of the events, in order.
    pub fn messages(&self) -> Vec<String> {
        self.events()
            .iter()
            .map(|e| e.field("message").unwrap_or("").to_owned())
            .collect()
    }

    /// Enters, exits and closes in order, each as `enter NAME` (the span's
    /// name, or `?ID` for an id this journal never gave out).
    pub fn calls(&self) -> Vec<String> {
        let told = self.told();
        let names: HashMap<Id, &str> = told
            .iter()
            .filter_map(|t| match t {
                Told::New(span) => Some((span.id, span.name)),
                _ => None,
            })
            .collect();
        let name = |id: &Id| {
            names
                .get(id)
                .map_or_else(|| format!("?{}", id), |n| (*n).to_owned())
        };
        told.iter()
            .filter_map(|t| match t {
                Told::Enter(id) => Some(format!("enter {}", name(id))),
                Told::Exit(id) => Some(format!("exit {}", name(id))),
                Told::Close(id) => Some(format!("close {}", name(id))),
                _ => None,
            })
            .collect()
    }
}

impl Collector for Journal {
    fn enabled(&self, metadata: &Metadata<'_>) -> bool {
        (self.wants)(metadata)
    }

    fn new_span(&self, span: &NewSpan<'_>) -> Id {
        let id = Id::from_u64(self.next_id.fetch_add(1, Ordering::Relaxed));
        let seen = SpanSeen {
            id,
            name: span.name(),
            target: span.target(),
            level: span.level(),
            parent: span.parent(),
            parent_span_id: span.parent_span_id(),
            context: span.trace_context().clone(),
            fields: texts(span.fields()),
        };
        self.push(Told::New(seen));
        id
    }

    fn follows_from(&self, span: Id, cause: &Cause<'_>) {
        self.push(Told::Follows {
            span,
            cause: cause.id(),
            context: cause.trace_context().cloned(),
        });
    }

    fn event(&self, event: &Event<'_>) {
        let seen = EventSeen {
            level: event.level(),
            target: event.target(),
            parent: event.parent(),
            context: event.trace_context().cloned(),
            fields: texts(event.fields()),
        };
        self.push(Told::Event(seen));
    }

    fn enter(&self, span: Id) {
        self.push(Told::Enter(span));
    }

    fn exit(&self, span: Id) {
        self.push(Told::Exit(span));
    }

    fn close(&self, span: Id) {
        self.push(Told::Close(span));
    }
}
