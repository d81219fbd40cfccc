//! What the output keeps of each open span: the text its slices begin
//! with, and what `follows_from` needs.

use std::collections::HashMap;
use std::hash::{BuildHasherDefault, Hasher};
use std::sync::Arc;

use crate::Id;

/// The open spans, and the numbers of flow arrows.
#[derive(Default)]
pub(super) struct Spans {
    pub(super) open: HashMap<Id, SpanState, BuildHasherDefault<IdHasher>>,
    pub(super) next_flow: u64,
}

pub(super) struct SpanState {
    /// `"name":NAME,"cat":TARGET`, on the begins and the ends of its slices.
    pub(super) label: Arc<str>,
    /// The args' members: `"level":"INFO","id":7`.
    pub(super) args: String,
    /// The output's record count after this span's latest record, 0 if
    /// none: an end repeats the args if this is later than its begin.
    pub(super) last_record: u64,
    /// The thread and time of the span's latest slice, for arrows from it.
    pub(super) last_slice: Option<(u64, u64)>,
    /// Spans this one follows from, to be drawn at its next slice.
    pub(super) causes: Vec<Cause>,
}

impl SpanState {
    pub(super) fn new(label: Arc<str>, args: String) -> SpanState {
        SpanState {
            label,
            args,
            last_record: 0,
            last_slice: None,
            causes: Vec::new(),
        }
    }
}

/// A cause of a span: its id, and its latest slice when `follows_from` was
/// called, in case it closes before the arrow is drawn.
pub(super) struct Cause {
    pub(super) span: Id,
    pub(super) slice: Option<(u64, u64)>,
}

impl Spans {
    /// Where an arrow from `cause` starts: the cause's latest slice if it
    /// is still open, else the one it had when it was named.
    pub(super) fn cause_slice(&self, cause: &Cause) -> Option<(u64, u64)> {
        self.open
            .get(&cause.span)
            .and_then(|s| s.last_slice)
            .or(cause.slice)
    }
}

/// Hashes span ids, which are consecutive numbers, by one multiplication:
/// enough to spread them, and cheaper than the default hasher that guards
/// against keys chosen by an adversary.
#[derive(Default, Clone, Copy)]
pub(super) struct IdHasher(u64);

impl Hasher for IdHasher {
    fn finish(&self) -> u64 {
        self.0
    }

    fn write(&mut self, bytes: &[u8]) {
        for &b in bytes {
            self.write_u64(u64::from(b));
        }
    }

    fn write_u64(&mut self, n: u64) {
        self.0 = (self.0.rotate_left(5) ^ n).wrapping_mul(0x9e37_79b9_7f4a_7c15);
    }
}
