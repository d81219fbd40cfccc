//! The lines of the file, one event each.
//!
//! Every line after the first element starts with its comma, so that the
//! file is valid JSON whichever line is last: the end of the file is then
//! always `]` and the rest of the object. Numbers are written by hand, not
//! through `fmt`: every line has a few.

use std::fmt;

use crate::collect::{Event, Fields, NewSpan};
use crate::field::Visit;
use crate::outputs::shared::json_text::{self, Members};
use crate::Level;

/// Category and name of the flow events that draw `follows_from`.
const FLOW: &str = "\"name\":\"follows_from\",\"cat\":\"follows_from\"";

/// The start of the file, up to the process label's name.
pub(super) fn file_head(pid: u32, program: &str) -> String {
    let mut head = String::from("{\"traceEvents\":[\n{\"ph\":\"M\",\"ts\":0.000,\"pid\":");
    push_u64(&mut head, u64::from(pid));
    head.push_str(",\"tid\":0,\"name\":\"process_name\",\"args\":{\"name\":");
    json_text::push_str(&mut head, program);
    head.push_str("}}\n");
    head
}

/// The end of the file: closes the event array and the object.
pub(super) const FILE_TAIL: &[u8] = b"],\"displayTimeUnit\":\"ms\"}\n";

/// `,"pid":PID,"tid":`, the same on every line of a process.
pub(super) fn pid_tid(pid: u32) -> String {
    let mut s = String::from(",\"pid\":");
    push_u64(&mut s, u64::from(pid));
    s.push_str(",\"tid\":");
    s
}

fn push_u64(line: &mut String, mut n: u64) {
    let mut digits = [0u8; 20];
    let mut at = digits.len();
    loop {
        at -= 1;
        digits[at] = b'0' + (n % 10) as u8;
        n /= 10;
        if n == 0 {
            break;
        }
    }
    line.extend(digits[at..].iter().map(|&d| char::from(d)));
}

/// Nanoseconds as microseconds with three decimals.
fn push_micros(line: &mut String, nanos: u64) {
    push_u64(line, nanos / 1000);
    let f = nanos % 1000;
    line.push('.');
    for digit in [f / 100, f / 10 % 10, f % 10] {
        line.push(char::from(b'0' + digit as u8));
    }
}

/// `,{"ph":PH,"ts":MICROS,"pid":PID,"tid":TID`: how every line starts.
fn push_start(line: &mut String, ph: &str, ts: u64, pid_tid: &str, tid: u64) {
    line.push_str(",{\"ph\":\"");
    line.push_str(ph);
    line.push_str("\",\"ts\":");
    push_micros(line, ts);
    line.push_str(pid_tid);
    push_u64(line, tid);
}

/// A label naming thread `tid`.
pub(super) fn thread_name(line: &mut String, pid_tid: &str, tid: u64, name: &str) {
    push_start(line, "M", 0, pid_tid, tid);
    line.push_str(",\"name\":\"thread_name\",\"args\":{\"name\":");
    json_text::push_str(line, name);
    line.push_str("}}\n");
}

/// A slice: `dur` nanoseconds from `ts` on `tid`, with the span's label
/// and args (members).
pub(super) fn complete(
    line: &mut String,
    pid_tid: &str,
    ts: u64,
    dur: u64,
    tid: u64,
    label: &str,
    args: &str,
) {
    push_start(line, "X", ts, pid_tid, tid);
    line.push_str(",\"dur\":");
    push_micros(line, dur);
    line.push(',');
    line.push_str(label);
    line.push_str(",\"args\":{");
    line.push_str(args);
    line.push_str("}}\n");
}

/// Arrow `id` from the point `from` (thread, time) inside a slice to the
/// slice that begins at `ts` on `tid`. A reader binds each end to the
/// slice around it on its thread: this end lies where its slice begins,
/// so it must follow that slice's line, and the arrow's start lies inside
/// its slice.
pub(super) fn flow(line: &mut String, pid_tid: &str, id: u64, from: (u64, u64), ts: u64, tid: u64) {
    push_start(line, "s", from.1, pid_tid, from.0);
    line.push_str(",\"id\":");
    push_u64(line, id);
    line.push(',');
    line.push_str(FLOW);
    line.push_str("}\n");
    push_start(line, "f", ts, pid_tid, tid);
    line.push_str(",\"bp\":\"e\",\"id\":");
    push_u64(line, id);
    line.push(',');
    line.push_str(FLOW);
    line.push_str("}\n");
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

/// A span's label: `"name":NAME,"cat":TARGET`.
pub(super) fn span_label(out: &mut String, span: &NewSpan<'_>) {
    out.push_str("\"name\":");
    json_text::push_str(out, span.name());
    out.push_str(",\"cat\":");
    json_text::push_str(out, span.target());
}

/// A span's args as members: its level and fields.
pub(super) fn span_args(out: &mut String, span: &NewSpan<'_>) {
    let first = push_level(out, span.level(), span.fields());
    span.fields().visit(&mut Members::new(out, first));
}

/// An instant for `event`: named by its message (written into `name` on
/// the way), else `event`.
pub(super) fn instant(
    line: &mut String,
    name: &mut String,
    pid_tid: &str,
    ts: u64,
    tid: u64,
    event: &Event<'_>,
) {
    push_start(line, "i", ts, pid_tid, tid);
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

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn numbers_and_times_are_written_in_full() {
        for (nanos, micros) in [
            (0, "0.000"),
            (7, "0.007"),
            (1_000, "1.000"),
            (1_234_567, "1234.567"),
            (u64::MAX, "18446744073709551.615"),
        ] {
            let mut line = String::new();
            push_micros(&mut line, nanos);
            assert_eq!(line, micros);
        }
        let mut line = String::new();
        complete(&mut line, &pid_tid(42), 10_001, 250, 3, r#""name":"n""#, "");
        assert_eq!(
            line,
            ",{\"ph\":\"X\",\"ts\":10.001,\"pid\":42,\"tid\":3,\"dur\":0.250,\"name\":\"n\",\"args\":{}}\n"
        );
    }
}
