//! What the output keeps of each open span: the text its slices begin
//! with, and what `follows_from` needs.

use std::collections::HashMap;
use std::hash::{BuildHasherDefault, Hasher};

use crate::Id;

/// The open spans, and the numbers of flow arrows.
#[derive(Default)]
pub(super) struct Spans {
    pub(super) open: HashMap<Id, SpanState, BuildHasherDefault<IdHasher>>,
    pub(super) next_flow: u64,
}

pub(super) struct SpanState {
    /// `"name":NAME,"cat":TARGET`.
    pub(super) label: String,
    /// The args' members: `"level":"INFO","id":7`.
    pub(super) args: String,
    /// A point (thread, time) inside the span's latest slice written, for
    /// arrows from it.
    pub(super) last_slice: Option<(u64, u64)>,
    /// Spans this one follows from, to be drawn from its next slice.
    pub(super) causes: Vec<Cause>,
}

impl SpanState {
    pub(super) fn new(label: String, args: String) -> SpanState {
        SpanState {
            label,
            args,
            last_slice: None,
            causes: Vec::new(),
        }
    }
}

/// A cause of a span: its id, and a point (thread, time) in one of its
/// slices if there was one when `follows_from` was called, kept in case it
/// closes before the arrow is drawn.
pub(super) struct Cause {
    pub(super) span: Id,
    pub(super) at: Option<(u64, u64)>,
}

impl Spans {
    /// Where an arrow from `cause` starts: the point noted with it, else
    /// the cause's latest slice written since.
    pub(super) fn cause_point(&self, cause: &Cause) -> Option<(u64, u64)> {
        cause
            .at
            .or_else(|| self.open.get(&cause.span).and_then(|s| s.last_slice))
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
