//! The spans entered on each thread, innermost last: where a new span or
//! event finds its parent.
//!
//! Each entry is counted in its span (not as a handle: entering and
//! exiting on the thread that made the span take no atomic write), and a
//! span is never freed while it has an entry, so that an entry whose guard
//! was forgotten (`mem::forget`) can never point to a span that is gone.
//! Spans of different collector sets share the stack; each set finds its
//! own innermost span.

use std::cell::RefCell;

use super::dispatch::Installed;
use super::handle::{inherit_across, Entry, Lineage, SpanRef};

thread_local! {
    static STACK: RefCell<Vec<Entry>> = const { RefCell::new(Vec::new()) };
}

/// What tells this thread from the others while it runs (the address of
/// its stack), or 0 when its thread-locals are gone.
#[inline]
pub(crate) fn thread_key() -> usize {
    STACK
        .try_with(|s| s as *const RefCell<Vec<Entry>> as usize)
        .unwrap_or(0)
}

/// Enters `span` on this thread.
#[inline]
pub(crate) fn push(span: &SpanRef) {
    let _ = STACK.try_with(|s| {
        if let Ok(mut stack) = s.try_borrow_mut() {
            let key = s as *const RefCell<Vec<Entry>> as usize;
            stack.push(span.entry(key));
        }
    });
}

/// Exits `span` on this thread: its innermost entry, which is nearly
/// always the last (guards drop in reverse order).
#[inline]
pub(crate) fn pop(span: &SpanRef) {
    let _ = STACK.try_with(|s| {
        if let Ok(mut s) = s.try_borrow_mut() {
            let popped = if s.last().map_or(false, |last| span.is(last)) {
                s.pop()
            } else {
                let at = s.iter().rposition(|e| span.is(e));
                at.map(|i| s.remove(i))
            };
            if let Some(entry) = popped {
                entry.leave();
            }
        }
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
                Some(top) if std::ptr::eq(top.data().set(), set) => {
                    top.data().inherit_into(set, into)
                }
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
                    let e = e.data();
                    std::ptr::eq(e.set(), set)
                        || (0..set.len()).any(|k| e.own_id_in(set, k).is_some())
                })
                .map(Entry::handle)
        })
        .ok()
        .flatten()
}
