//! `traceparent` and `tracestate` header values, as a service receives them
//! from whoever calls it: any text must be refused or read into a context
//! that is sent on intact.
//!
//! Input: the `traceparent` value, then, after the first newline, the
//! `tracestate` value; bytes that are not UTF-8 are read as a header
//! parser would hand them over after a lossy conversion. The first 25
//! bytes also make a context of their own (trace id, span id, flags),
//! which must survive being written and read back.
#![no_main]

use ferrow::{SpanId, TraceContext, TraceId};

/// The optional whitespace around a header value and around the members
/// of a `tracestate` list: spaces and horizontal tabs.
fn ows(c: char) -> bool {
    c == ' ' || c == '\t'
}

/// # Safety
///
/// `data` points to `size` readable bytes, as libFuzzer passes them.
#[no_mangle]
pub unsafe extern "C" fn LLVMFuzzerTestOneInput(data: *const u8, size: usize) -> i32 {
    let data = ferrow_fuzz::input(data, size);
    let text = String::from_utf8_lossy(data);
    let (parent, state) = text.split_once('\n').unwrap_or((&text, ""));

    let parsed = parent.parse::<TraceContext>();
    if let Ok(context) = &parsed {
        check_parsed(parent, context);
    }
    // A refused parent still leaves the state to read: onto a context of
    // our own, as a service that starts a new trace would.
    let base = parsed.unwrap_or_else(|_| {
        TraceContext::new(TraceId::from_bytes([0x4b; 16]), SpanId::from_bytes([7; 8]))
    });
    check_state(&base, state);
    check_round_trip(data);
    0
}

/// An accepted `traceparent` is written back as the version-00 value of
/// the same fields, which reads back to the same context.
fn check_parsed(input: &str, context: &TraceContext) {
    let trimmed = input.trim_matches(ows).as_bytes();
    let written = context.to_string();
    assert_eq!(written.len(), 55, "{:?} -> {:?}", input, written);
    assert!(written.starts_with("00-"), "{:?} -> {:?}", input, written);
    // Every version has its four fields in the first 55 bytes, which were
    // checked to be ASCII, and the ids are those bytes' values; of the
    // flags, only the bits this version defines (sampled, random) are kept.
    assert!(trimmed.len() >= 55, "{:?} accepted", input);
    assert_ne!(&trimmed[..2], b"ff", "{:?}: version ff accepted", input);
    assert_eq!(
        &written.as_bytes()[3..53],
        &trimmed[3..53],
        "{:?} -> {:?}",
        input,
        written
    );
    let flags = std::str::from_utf8(&trimmed[53..55])
        .ok()
        .and_then(|hex| u8::from_str_radix(hex, 16).ok())
        .unwrap_or_else(|| panic!("{:?}: flags accepted that are not hex", input));
    assert_eq!(context.flags(), flags & 0x03, "{:?}", input);
    if trimmed.starts_with(b"00") && flags & !0x03 == 0 {
        // Version 00 has nothing else: the value is written back as read.
        assert_eq!(written.as_bytes(), trimmed, "{:?}", input);
    }
    assert!(
        context.trace_id().is_valid(),
        "{:?}: a zero trace id",
        input
    );
    assert!(context.span_id().is_valid(), "{:?}: a zero span id", input);
    assert_eq!(context.trace_state(), None);

    let again: TraceContext = written
        .parse()
        .unwrap_or_else(|e| panic!("{:?} -> {:?} does not read back: {}", input, written, e));
    assert_eq!(again.trace_id(), context.trace_id(), "{:?}", input);
    assert_eq!(again.span_id(), context.span_id(), "{:?}", input);
    assert_eq!(again.flags(), context.flags(), "{:?}", input);
    assert_eq!(again.to_string(), written);
}

/// An accepted `tracestate` is safe to send on in a header as it is: ASCII,
/// no control characters, 1 to 32 `key=value` members, in canonical form;
/// and it changes nothing else.
fn check_state(base: &TraceContext, state: &str) {
    let with = base.clone().with_trace_state(state);
    assert_eq!(with.trace_id(), base.trace_id());
    assert_eq!(with.span_id(), base.span_id());
    assert_eq!(with.flags(), base.flags());
    let kept = match with.trace_state() {
        Some(kept) => kept,
        None => return,
    };
    // Kept in canonical form: the members without the whitespace around
    // them, empty ones left out, joined by commas.
    let canonical: Vec<&str> = state
        .split(',')
        .map(|m| m.trim_matches(ows))
        .filter(|m| !m.is_empty())
        .collect();
    assert_eq!(kept, canonical.join(","), "{:?}", state);
    assert!(kept.is_ascii(), "{:?} kept", kept);
    assert!(!kept.chars().any(|c| c.is_control()), "{:?} kept", kept);
    let mut members = 0;
    for member in kept.split(',') {
        let member = member.trim_matches(ows);
        if member.is_empty() {
            continue;
        }
        members += 1;
        assert!(!member.chars().any(char::is_control), "{:?} kept", kept);
        assert_eq!(member.matches('=').count(), 1, "{:?} in {:?}", member, kept);
        assert!(!member.starts_with('='), "{:?} in {:?}", member, kept);
        assert!(!member.ends_with('='), "{:?} in {:?}", member, kept);
    }
    assert!(
        (1..=32).contains(&members),
        "{} members kept: {:?}",
        members,
        kept
    );
    // What was kept is kept again: a service that forwards it to the next
    // one, which reads it the same way.
    let forwarded = base.clone().with_trace_state(kept);
    assert_eq!(forwarded.trace_state(), Some(kept));
}

/// Any ids and flags are written as lowercase hex and read back, or
/// refused when an id is all zeros.
fn check_round_trip(data: &[u8]) {
    if data.len() < 25 {
        return;
    }
    let mut trace = [0u8; 16];
    let mut span = [0u8; 8];
    trace.copy_from_slice(&data[..16]);
    span.copy_from_slice(&data[16..24]);
    // Only the flags this version defines (sampled, random) are kept.
    let flags = data[24] & 0x03;
    let context = TraceContext::new(TraceId::from_bytes(trace), SpanId::from_bytes(span))
        .with_flags(data[24]);
    let written = context.to_string();
    let hex = |bytes: &[u8]| {
        bytes
            .iter()
            .map(|b| format!("{:02x}", b))
            .collect::<String>()
    };
    assert_eq!(
        written,
        format!("00-{}-{}-{:02x}", hex(&trace), hex(&span), flags)
    );
    let valid = trace != [0; 16] && span != [0; 8];
    match written.parse::<TraceContext>() {
        Ok(again) => {
            assert!(valid, "{:?} accepted", written);
            assert_eq!(again.trace_id().to_bytes(), trace);
            assert_eq!(again.span_id().to_bytes(), span);
            assert_eq!(again.flags(), flags);
        }
        Err(e) => assert!(!valid, "{:?} refused: {}", written, e),
    }
}
