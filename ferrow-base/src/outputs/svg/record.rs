//! What the svg output keeps while the program runs: each span's name,
//! target, level and fields (formatted once), the intervals it was
//! entered for, and events, per thread.

use std::fmt::{self, Write as _};
use std::sync::Arc;

use crate::field::Visit;
use crate::outputs::shared::threads::EnteredStack;
use crate::Level;

/// The most bytes of field text kept per span or event (and of an event's
/// message): a tooltip shows no more, and a huge `Debug` value must not
/// cost memory for every span.
pub(super) const TEXT_LIMIT: usize = 1024;

/// A span, by its index (id − 1).
pub(super) struct SpanInfo {
    pub(super) name: &'static str,
    pub(super) target: &'static str,
    pub(super) level: Level,
    /// `name=value` pairs, space-separated: those given when the span was
    /// made, then those recorded later.
    pub(super) fields: String,
}

/// One entered interval of a span on one thread. Times are nanoseconds
/// since the output started.
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub(super) struct Interval {
    pub(super) start: u64,
    pub(super) end: u64,
    /// The span's index.
    pub(super) span: u32,
    /// How many spans were entered on the thread around it.
    pub(super) depth: u32,
}

/// An event on one thread.
pub(super) struct EventRecord {
    pub(super) time: u64,
    pub(super) level: Level,
    pub(super) target: &'static str,
    pub(super) message: String,
    pub(super) fields: String,
}

/// Everything recorded on one thread.
pub(super) struct ThreadRecord {
    /// The thread's place among threads, by first appearance.
    pub(super) order: u64,
    pub(super) number: u64,
    pub(super) name: Arc<str>,
    /// Entered spans: their index and start time.
    pub(super) entered: EnteredStack<(u32, u64)>,
    pub(super) intervals: Vec<Interval>,
    pub(super) events: Vec<EventRecord>,
}

impl ThreadRecord {
    pub(super) fn new(order: u64, number: u64, name: Arc<str>) -> ThreadRecord {
        ThreadRecord {
            order,
            number,
            name,
            entered: EnteredStack::default(),
            intervals: Vec::new(),
            events: Vec::new(),
        }
    }

    /// Ends every interval still entered at `end`.
    pub(super) fn close_entered(&mut self, end: u64) {
        let ThreadRecord {
            entered, intervals, ..
        } = self;
        for (_, depth, (span, start)) in entered.drain() {
            intervals.push(Interval {
                start,
                end,
                span,
                depth: depth_u32(depth),
            });
        }
    }
}

pub(super) fn depth_u32(depth: usize) -> u32 {
    u32::try_from(depth).unwrap_or(u32::MAX)
}

/// Formats fields as `name=value` pairs into `fields`, and an event's
/// `message` into `message` when it is kept apart; each up to
/// [`TEXT_LIMIT`] bytes.
pub(super) struct FieldText {
    pub(super) fields: String,
    pub(super) message: Option<String>,
}

impl FieldText {
    /// For a span's fields: a field called `message` is a field like any
    /// other.
    pub(super) fn span() -> FieldText {
        FieldText {
            fields: String::new(),
            message: None,
        }
    }

    /// For an event's fields, its message kept apart.
    pub(super) fn event() -> FieldText {
        FieldText {
            fields: String::new(),
            message: Some(String::new()),
        }
    }
}

impl Visit for FieldText {
    fn text(&mut self, field: &str, value: &dyn fmt::Display) {
        if let Some(message) = &mut self.message {
            if field == "message" && message.is_empty() {
                let _ = write!(Capped(message), "{}", value);
                return;
            }
        }
        let mut out = Capped(&mut self.fields);
        if !out.0.is_empty() {
            let _ = out.write_char(' ');
        }
        let _ = write!(out, "{}={}", field, value);
    }
}

/// Writes into a string up to [`TEXT_LIMIT`] bytes, then an ellipsis, and
/// drops the rest (without an error, which some `Display` impls would not
/// expect).
struct Capped<'a>(&'a mut String);

impl<'a> fmt::Write for Capped<'a> {
    fn write_str(&mut self, s: &str) -> fmt::Result {
        let out = &mut *self.0;
        if out.len() >= TEXT_LIMIT {
            return Ok(());
        }
        let room = TEXT_LIMIT - out.len();
        if s.len() <= room {
            out.push_str(s);
            return Ok(());
        }
        let mut cut = room;
        while !s.is_char_boundary(cut) {
            cut -= 1;
        }
        out.push_str(&s[..cut]);
        // At most three bytes were left out before the cut, and the
        // ellipsis is three bytes: the limit is reached, nothing more is
        // taken.
        out.push('…');
        Ok(())
    }
}

#[cfg(test)]
mod tests {
    use super::*;
    use crate::field::{debug, Value};

    #[test]
    fn fields_are_pairs_and_an_events_message_stands_apart() {
        let mut text = FieldText::event();
        3.visit("n", &mut text);
        "done".visit("message", &mut text);
        debug("q").visit("s", &mut text);
        assert_eq!(text.fields, r#"n=3 s="q""#);
        assert_eq!(text.message.as_deref(), Some("done"));

        let mut text = FieldText::span();
        "not special".visit("message", &mut text);
        assert_eq!(text.fields, "message=not special");
    }

    #[test]
    fn long_values_are_cut_at_the_limit_on_a_character_boundary() {
        let mut text = FieldText::span();
        let long = "é".repeat(TEXT_LIMIT);
        long.as_str().visit("a", &mut text);
        7.visit("later", &mut text);
        assert!(text.fields.starts_with("a=éé"));
        assert!(text.fields.ends_with('…'));
        assert!(text.fields.len() <= TEXT_LIMIT + 3);
        assert!(!text.fields.contains("later"));
    }
}
