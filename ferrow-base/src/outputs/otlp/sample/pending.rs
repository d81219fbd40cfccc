//! Traces waiting for a tail decision: the head sampler dropped them, and a
//! tail rule may still keep them. Their closed spans stay in their slots
//! (held, as if queued) and only the slots' indices wait here, by trace,
//! until the trace is decided:
//!
//! - a rule matches one of its spans as it closes (or an `ERROR` event of
//!   the trace outside its spans): kept, the held spans released to the
//!   queue at once, and its later spans queued as they close;
//! - its local root closes (the last of them, when several spans of the
//!   trace have no parent here) with no rule matched: dropped;
//! - `FERROW_SAMPLE_WAIT` after its first span, still undecided (a span
//!   around `main` never closes): dropped;
//! - more than `FERROW_SAMPLE_MAX_SPANS` spans held in all: the oldest
//!   undecided traces are dropped early, and counted.
//!
//! A decided trace is remembered while spans of it are open, so that they
//! follow the decision; a dropped trace whose later span matches a rule is
//! kept from then on (what was dropped is gone). This module never locks a
//! slot: what it hands back (indices to queue, to discard) the caller does
//! once the lock here is released.

use std::collections::hash_map::Entry;
use std::collections::HashMap;
use std::sync::{Mutex, MutexGuard, PoisonError};
use std::time::{Duration, Instant};

use crate::otlp::sample::rules::Rule;

/// What becomes of the span that just closed.
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub(crate) enum Closing {
    /// Queued now: its trace is kept.
    Queue,
    /// Held, its trace undecided.
    Hold,
    /// Discarded: its trace is dropped.
    Discard,
}

/// Slots that the caller queues or discards, once the lock is released.
#[derive(Debug, Default)]
pub(crate) struct Work {
    pub(crate) queue: Vec<u32>,
    pub(crate) discard: Vec<u32>,
}

#[derive(Clone, Copy, Debug, PartialEq, Eq)]
enum State {
    Pending,
    Kept,
    Dropped,
}

struct Trace {
    /// The trace's place in `Inner::order`.
    seq: u64,
    first: Instant,
    state: State,
    held: Vec<u32>,
    /// Its spans open now, and the span ids of those of them without a
    /// parent here (its local roots: nearly always one).
    open: u32,
    open_roots: Roots,
}

/// The span ids of a trace's open local roots: the first kept inline, so
/// that the usual trace of one root allocates nothing for it.
#[derive(Default)]
struct Roots {
    first: Option<[u8; 8]>,
    more: Vec<[u8; 8]>,
}

impl Roots {
    fn push(&mut self, span: [u8; 8]) {
        if self.first.is_none() {
            self.first = Some(span);
        } else {
            self.more.push(span);
        }
    }

    /// Removes `span`; whether it was one of them.
    fn remove(&mut self, span: [u8; 8]) -> bool {
        if self.first == Some(span) {
            self.first = self.more.pop();
            return true;
        }
        match self.more.iter().position(|&root| root == span) {
            Some(at) => {
                self.more.swap_remove(at);
                true
            }
            None => false,
        }
    }

    fn is_empty(&self) -> bool {
        self.first.is_none()
    }
}

/// The totals of the tail decisions.
#[derive(Clone, Debug, Default, PartialEq, Eq)]
pub(crate) struct Counts {
    /// Traces kept, by the rule that matched first (in the rules' order).
    pub(crate) kept_by_rule: Vec<u64>,
    /// Traces dropped, all reasons together.
    pub(crate) dropped: u64,
    /// Of those, decided early: `FERROW_SAMPLE_MAX_SPANS` was reached.
    pub(crate) early: u64,
    /// Of those, undecided `FERROW_SAMPLE_WAIT` after their first span.
    pub(crate) timed_out: u64,
}

struct Inner {
    traces: HashMap<[u8; 16], Trace>,
    /// Undecided traces, oldest first (entries of traces decided
    /// meanwhile are skipped as they come up).
    order: Order,
    next_seq: u64,
    /// Spans held, all traces together.
    held: usize,
    counts: Counts,
}

pub(crate) struct Pending {
    inner: Mutex<Inner>,
    rules: Vec<Rule>,
    wait: Duration,
    max_spans: usize,
}

impl Pending {
    pub(crate) fn new(rules: Vec<Rule>, wait: Duration, max_spans: usize) -> Pending {
        Pending {
            inner: Mutex::new(Inner {
                traces: HashMap::new(),
                order: Order::default(),
                next_seq: 0,
                held: 0,
                counts: Counts {
                    kept_by_rule: vec![0; rules.len()],
                    ..Counts::default()
                },
            }),
            rules,
            wait,
            max_spans: max_spans.max(1),
        }
    }

    pub(crate) fn rules(&self) -> &[Rule] {
        &self.rules
    }

    pub(crate) fn max_spans(&self) -> usize {
        self.max_spans
    }

    fn lock(&self) -> MutexGuard<'_, Inner> {
        self.inner.lock().unwrap_or_else(PoisonError::into_inner)
    }

    /// The first rule that a closed span matches: its status, how long it
    /// took.
    pub(crate) fn matching(&self, error: bool, took: Option<Duration>) -> Option<usize> {
        for (at, rule) in self.rules.iter().enumerate() {
            let matched = match (*rule, took) {
                (Rule::Errors, _) => error,
                (Rule::Slower(limit), Some(took)) => took > limit,
                (Rule::Slower(_), None) => false,
            };
            if matched {
                return Some(at);
            }
        }
        None
    }

    /// Span `span` of the undecided trace `trace` was made and recorded at
    /// `start`; `root`: it has no parent here.
    pub(crate) fn opened(&self, trace: [u8; 16], span: [u8; 8], root: bool, start: Instant) {
        let mut inner = self.lock();
        let inner = &mut *inner;
        let entry = inner.traces.entry(trace).or_insert_with(|| {
            let seq = inner.next_seq;
            inner.next_seq += 1;
            inner.order.entries.push((seq, trace));
            Trace {
                seq,
                first: start,
                state: State::Pending,
                held: Vec::new(),
                open: 0,
                open_roots: Roots::default(),
            }
        });
        entry.open += 1;
        if root {
            entry.open_roots.push(span);
        }
        // Decided traces leave `order` as they reach its front; behind a
        // trace that waits long (a span around `main`) they would pile
        // up: past twice the traces remembered, they go at once.
        if inner.order.len() > 2 * inner.traces.len() + 1024 {
            inner.order.keep_undecided(&inner.traces);
        }
    }

    /// Span `span` of `trace`, in slot `index`, closed, matching rule
    /// `matched` if any: what becomes of it, and in `work`, of other
    /// spans.
    pub(crate) fn closed(
        &self,
        trace: [u8; 16],
        span: [u8; 8],
        index: u32,
        matched: Option<usize>,
        work: &mut Work,
    ) -> Closing {
        let mut inner = self.lock();
        let inner = &mut *inner;
        // Found once, and removed through the same entry (no second
        // look-up of the key).
        let mut found = match inner.traces.entry(trace) {
            Entry::Occupied(found) => found,
            // Not opened here (it cannot happen; be safe): judged alone.
            Entry::Vacant(_) if matched.is_some() => return Closing::Queue,
            Entry::Vacant(_) => return Closing::Discard,
        };
        let entry = found.get_mut();
        entry.open = entry.open.saturating_sub(1);
        let root = entry.open_roots.remove(span);
        let closing = match (entry.state, matched) {
            (State::Kept, _) => Closing::Queue,
            (State::Pending, Some(rule)) | (State::Dropped, Some(rule)) => {
                if entry.state == State::Pending {
                    inner.held -= entry.held.len();
                    work.queue.append(&mut entry.held);
                }
                entry.state = State::Kept;
                inner.counts.kept_by_rule[rule] += 1;
                Closing::Queue
            }
            (State::Dropped, None) => Closing::Discard,
            (State::Pending, None) if root && entry.open_roots.is_empty() => {
                inner.held -= entry.held.len();
                work.discard.append(&mut entry.held);
                entry.state = State::Dropped;
                inner.counts.dropped += 1;
                Closing::Discard
            }
            (State::Pending, None) => {
                entry.held.push(index);
                inner.held += 1;
                Closing::Hold
            }
        };
        if entry.open == 0 && entry.state != State::Pending {
            found.remove();
        }
        self.decide_early(inner, work);
        closing
    }

    /// An `ERROR` event of `trace` outside any of its recorded spans: with
    /// the `errors` rule, the trace is kept from now on.
    pub(crate) fn error(&self, trace: [u8; 16], work: &mut Work) {
        let rule = match self.matching(true, None) {
            Some(rule) => rule,
            None => return,
        };
        let mut inner = self.lock();
        let inner = &mut *inner;
        if let Some(entry) = inner.traces.get_mut(&trace) {
            if entry.state != State::Kept {
                if entry.state == State::Pending {
                    inner.held -= entry.held.len();
                    work.queue.append(&mut entry.held);
                }
                entry.state = State::Kept;
                inner.counts.kept_by_rule[rule] += 1;
            }
        }
    }

    /// Drops the traces still undecided `FERROW_SAMPLE_WAIT` after their
    /// first span.
    pub(crate) fn expire(&self, now: Instant, work: &mut Work) {
        let mut inner = self.lock();
        let inner = &mut *inner;
        while let Some((seq, trace)) = inner.order.front() {
            let due = match inner.traces.get(&trace) {
                Some(entry) if entry.seq == seq && entry.state == State::Pending => {
                    now.saturating_duration_since(entry.first) >= self.wait
                }
                // Decided already, or gone.
                _ => true,
            };
            if !due {
                break;
            }
            inner.order.pop_front();
            if drop_undecided(inner, seq, trace, work) {
                inner.counts.timed_out += 1;
            }
        }
    }

    /// Over the bound: the oldest undecided traces are dropped.
    fn decide_early(&self, inner: &mut Inner, work: &mut Work) {
        while inner.held > self.max_spans {
            let (seq, trace) = match inner.order.pop_front() {
                Some(oldest) => oldest,
                None => break,
            };
            if drop_undecided(inner, seq, trace, work) {
                inner.counts.early += 1;
            }
        }
    }

    /// Every trace still undecided is dropped (the exporter is stopping).
    pub(crate) fn drop_all(&self, work: &mut Work) {
        let mut inner = self.lock();
        let inner = &mut *inner;
        while let Some((seq, trace)) = inner.order.pop_front() {
            drop_undecided(inner, seq, trace, work);
        }
    }

    pub(crate) fn counts(&self) -> Counts {
        self.lock().counts.clone()
    }

    /// Spans held now, and traces remembered (undecided, or decided with
    /// spans open).
    #[cfg(test)]
    pub(crate) fn sizes(&self) -> (usize, usize) {
        let inner = self.lock();
        (inner.held, inner.traces.len())
    }
}

/// Traces in the order they were first seen: a list read from `head` on
/// (what is before it was taken), moved back to the start as it is
/// taken, so that it never grows past what is still in it.
#[derive(Default)]
struct Order {
    entries: Vec<(u64, [u8; 16])>,
    head: usize,
}

impl Order {
    fn len(&self) -> usize {
        self.entries.len() - self.head
    }

    fn front(&self) -> Option<(u64, [u8; 16])> {
        self.entries.get(self.head).copied()
    }

    fn pop_front(&mut self) -> Option<(u64, [u8; 16])> {
        let front = self.front()?;
        self.head += 1;
        if self.head == self.entries.len() {
            self.entries.clear();
            self.head = 0;
        } else if self.head > 1024 && self.head * 2 > self.entries.len() {
            self.entries.copy_within(self.head.., 0);
            self.entries.truncate(self.entries.len() - self.head);
            self.head = 0;
        }
        Some(front)
    }

    /// Leaves out the traces decided (or forgotten) meanwhile.
    fn keep_undecided(&mut self, traces: &HashMap<[u8; 16], Trace>) {
        let mut kept = 0;
        for at in self.head..self.entries.len() {
            let (seq, trace) = self.entries[at];
            if let Some(entry) = traces.get(&trace) {
                if entry.seq == seq && entry.state == State::Pending {
                    self.entries[kept] = (seq, trace);
                    kept += 1;
                }
            }
        }
        self.entries.truncate(kept);
        self.head = 0;
    }
}

/// Drops `trace` if it is still the undecided trace of `order`'s entry
/// `seq`; true if it was.
fn drop_undecided(inner: &mut Inner, seq: u64, trace: [u8; 16], work: &mut Work) -> bool {
    let entry = match inner.traces.get_mut(&trace) {
        Some(entry) if entry.seq == seq && entry.state == State::Pending => entry,
        _ => return false,
    };
    inner.held -= entry.held.len();
    work.discard.append(&mut entry.held);
    entry.state = State::Dropped;
    inner.counts.dropped += 1;
    if entry.open == 0 {
        inner.traces.remove(&trace);
    }
    true
}

#[cfg(test)]
mod tests {
    use super::*;

    const A: [u8; 16] = [0xa; 16];
    const B: [u8; 16] = [0xb; 16];
    const C: [u8; 16] = [0xc; 16];

    fn pending(max_spans: usize) -> Pending {
        Pending::new(
            vec![Rule::Errors, Rule::Slower(Duration::from_millis(250))],
            Duration::from_secs(10),
            max_spans,
        )
    }

    /// Span ids stand for the slots in these tests.
    fn span(index: u32) -> [u8; 8] {
        (u64::from(index) + 1).to_be_bytes()
    }

    fn open(p: &Pending, trace: [u8; 16], index: u32, root: bool) {
        p.opened(trace, span(index), root, Instant::now());
    }

    fn close(
        p: &Pending,
        trace: [u8; 16],
        index: u32,
        matched: Option<usize>,
        work: &mut Work,
    ) -> Closing {
        p.closed(trace, span(index), index, matched, work)
    }

    #[test]
    fn a_trace_is_held_until_its_root_closes_then_kept_whole_or_dropped_whole() {
        let p = pending(100);
        let mut work = Work::default();
        // A: root 1, children 2 and 3; nothing matches.
        open(&p, A, 1, true);
        open(&p, A, 2, false);
        open(&p, A, 3, false);
        assert_eq!(close(&p, A, 2, None, &mut work), Closing::Hold);
        assert_eq!(close(&p, A, 3, None, &mut work), Closing::Hold);
        assert_eq!(p.sizes(), (2, 1));
        assert_eq!(close(&p, A, 1, None, &mut work), Closing::Discard);
        assert_eq!(work.discard, [2, 3]);
        assert!(work.queue.is_empty());
        assert_eq!(p.sizes(), (0, 0), "forgotten once nothing of it is open");
        // B: a child errs: the held ones go out with it, the rest follow.
        let mut work = Work::default();
        open(&p, B, 4, true);
        open(&p, B, 5, false);
        open(&p, B, 6, false);
        assert_eq!(close(&p, B, 5, None, &mut work), Closing::Hold);
        assert_eq!(close(&p, B, 6, Some(0), &mut work), Closing::Queue);
        assert_eq!(work.queue, [5]);
        assert_eq!(close(&p, B, 4, None, &mut work), Closing::Queue);
        let counts = p.counts();
        assert_eq!((counts.kept_by_rule, counts.dropped), (vec![1, 0], 1));
        assert_eq!(p.sizes(), (0, 0));
    }

    #[test]
    fn spans_after_a_drop_follow_it_until_an_error_keeps_the_rest() {
        let p = pending(100);
        let mut work = Work::default();
        // Two roots of one trace (two spans with the caller's parent):
        // decided when the last closes.
        open(&p, A, 1, true);
        open(&p, A, 2, true);
        open(&p, A, 3, false); // outlives the roots
        open(&p, A, 4, false);
        assert_eq!(close(&p, A, 1, None, &mut work), Closing::Hold);
        assert_eq!(close(&p, A, 2, None, &mut work), Closing::Discard);
        assert_eq!(work.discard, [1]);
        assert_eq!(close(&p, A, 3, None, &mut work), Closing::Discard);
        assert_eq!(close(&p, A, 4, Some(1), &mut work), Closing::Queue);
        assert_eq!(p.counts().kept_by_rule, [0, 1]);
        // An error event outside the spans keeps a trace too.
        let mut work = Work::default();
        open(&p, B, 7, true);
        open(&p, B, 8, false);
        assert_eq!(close(&p, B, 8, None, &mut work), Closing::Hold);
        p.error(B, &mut work);
        assert_eq!(work.queue, [8]);
        assert_eq!(close(&p, B, 7, None, &mut work), Closing::Queue);
        assert_eq!(p.counts().kept_by_rule, [1, 1]);
    }

    #[test]
    fn over_the_bound_the_oldest_undecided_traces_are_dropped_early() {
        let p = pending(3);
        let mut work = Work::default();
        for (trace, first) in [(A, 0), (B, 10), (C, 20)] {
            open(&p, trace, first, true);
            open(&p, trace, first + 1, false);
            open(&p, trace, first + 2, false);
        }
        assert_eq!(close(&p, A, 1, None, &mut work), Closing::Hold);
        assert_eq!(close(&p, A, 2, None, &mut work), Closing::Hold);
        assert_eq!(close(&p, B, 11, None, &mut work), Closing::Hold);
        assert!(work.discard.is_empty());
        // The fourth held span: A, the oldest, goes.
        assert_eq!(close(&p, C, 21, None, &mut work), Closing::Hold);
        assert_eq!(work.discard, [1, 2]);
        assert_eq!(p.sizes().0, 2);
        let counts = p.counts();
        assert_eq!((counts.dropped, counts.early), (1, 1));
        // A's root follows the decision; B and C are still undecided.
        assert_eq!(close(&p, A, 0, None, &mut work), Closing::Discard);
        assert_eq!(close(&p, B, 12, Some(0), &mut work), Closing::Queue);
        assert_eq!(work.queue, [11]);
    }

    #[test]
    fn a_hundred_thousand_requests_at_once_hold_no_more_than_the_bound() {
        let p = pending(1000);
        let mut work = Work::default();
        let trace = |n: u32| {
            let mut trace = [2u8; 16];
            trace[..4].copy_from_slice(&n.to_be_bytes());
            trace
        };
        // Every request's root stays open while one of its spans closes.
        for n in 0..100_000u32 {
            open(&p, trace(n), 2 * n, true);
            open(&p, trace(n), 2 * n + 1, false);
            assert_eq!(
                close(&p, trace(n), 2 * n + 1, None, &mut work),
                Closing::Hold
            );
            assert!(p.sizes().0 <= 1000);
        }
        let counts = p.counts();
        assert_eq!((counts.early, counts.dropped), (99_000, 99_000));
        assert_eq!(work.discard.len(), 99_000);
        // The newest are still undecided: one of them errs and is kept whole.
        assert_eq!(
            close(&p, trace(99_999), 2 * 99_999, Some(0), &mut work),
            Closing::Queue
        );
        assert_eq!(work.queue, [2 * 99_999 + 1]);
        // The oldest follow their early decision as their roots close.
        assert_eq!(close(&p, trace(0), 0, None, &mut work), Closing::Discard);
    }

    #[test]
    fn undecided_traces_are_dropped_after_the_wait_and_memory_stays_flat() {
        let p = pending(10_000);
        let mut work = Work::default();
        // A span around `main` that never closes, and many requests in it.
        open(&p, A, 0, true);
        let start = Instant::now();
        for round in 0..1000u32 {
            let index = 10 + round;
            open(&p, A, index, false);
            let closing = close(&p, A, index, None, &mut work);
            if round == 500 {
                p.expire(start + Duration::from_secs(11), &mut work);
            }
            // Held until the wait is over, then dropped as they close.
            assert_ne!(closing, Closing::Queue);
        }
        assert_eq!(p.sizes(), (0, 1), "only the open trace is remembered");
        let counts = p.counts();
        assert_eq!((counts.dropped, counts.timed_out, counts.early), (1, 1, 0));
        // Those held until the wait was over; the later ones at once.
        assert_eq!(work.discard.len(), 501);
        // Many short traces decided behind one that waits: what is kept of
        // them stays bounded.
        p.opened(B, span(0), true, Instant::now());
        for n in 0..10_000u32 {
            let mut trace = [1u8; 16];
            trace[..4].copy_from_slice(&n.to_be_bytes());
            open(&p, trace, 0, true);
            assert_eq!(close(&p, trace, 0, None, &mut work), Closing::Discard);
        }
        let left = p.lock().order.len();
        assert!(left < 2000, "{} of 10,000", left);
    }
}
