//! The spans entered on each thread, innermost last: where a new span or
//! event finds its parent.
//!
//! Each entry holds its own handle to the span, so that an entry whose
//! guard was forgotten (`mem::forget`) can never point to a span that is
//! gone. Spans of different collector sets share the stack; each set finds
//! its own innermost span.

use std::cell::RefCell;

use super::dispatch::Installed;
use super::handle::{inherit_across, Lineage, SpanRef};

thread_local! {
    static STACK: RefCell<Vec<SpanRef>> = const { RefCell::new(Vec::new()) };
}

/// Enters `span` on this thread.
pub(crate) fn push(span: SpanRef) {
    let _ = STACK.try_with(|s| {
        if let Ok(mut s) = s.try_borrow_mut() {
            s.push(span);
        }
    });
}

/// Exits `span` on this thread: its innermost entry, which is nearly
/// always the last (guards drop in reverse order).
pub(crate) fn pop(span: &SpanRef) {
    let _ = STACK.try_with(|s| {
        let popped = match s.try_borrow_mut() {
            Ok(mut s) => {
                if s.last().map_or(false, |last| SpanRef::ptr_eq(last, span)) {
                    s.pop()
                } else {
                    let at = s.iter().rposition(|e| SpanRef::ptr_eq(e, span));
                    at.map(|i| s.remove(i))
                }
            }
            Err(_) => None,
        };
        // Dropped after the borrow ends: dropping the last handle closes
        // the span, and its collectors may enter spans meanwhile.
        drop(popped);
    });
}

/// Writes into `into` what a new span or event of `set` takes from the
/// spans entered on this thread: the innermost one's trace, and each
/// collector's innermost span. The stack is borrowed meanwhile: nothing
/// here calls a collector.
#[inline]
pub(crate) fn inherit(set: &Installed, into: &mut Lineage) {
    let _ = STACK.try_with(|s| {
        if let Ok(s) = s.try_borrow() {
            match s.last() {
                Some(top) if std::ptr::eq(top.set(), set) => top.inherit_into(set, into),
                Some(_) => inherit_across(&s, set, into),
                None => {}
            }
        }
    });
}

/// The innermost span entered on this thread that a collector of `set`
/// recorded.
pub(crate) fn current_span(set: &Installed) -> Option<SpanRef> {
    STACK
        .try_with(|s| {
            let s = s.try_borrow().ok()?;
            s.iter()
                .rev()
                .find(|e| {
                    std::ptr::eq(e.set(), set)
                        || (0..set.len()).any(|k| e.own_id_in(set, k).is_some())
                })
                .cloned()
        })
        .ok()
        .flatten()
}
