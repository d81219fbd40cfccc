//! The head sampler (`OTEL_TRACES_SAMPLER`, `OTEL_TRACES_SAMPLER_ARG`): the
//! decision made where a trace's local root is made, from the trace id
//! alone or from the caller's `sampled` flag.

use crate::collect::Sampler;
use crate::{TraceContext, TraceId};

/// How a root (a span without a parent of its own process, or any local
/// root when not parent-based) is decided.
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub(crate) enum Root {
    AlwaysOn,
    AlwaysOff,
    /// Kept when the trace id's rightmost 56 bits are at least this
    /// threshold: `(1 - p) * 2^56` for the ratio p.
    Ratio {
        threshold: u64,
    },
}

/// 2^56: the range of the random part of a trace id.
const RANDOM_RANGE: u64 = 1 << 56;

impl Root {
    /// The ratio sampler for `ratio` in [0, 1].
    pub(crate) fn ratio(ratio: f64) -> Root {
        let rejected = (1.0 - ratio.clamp(0.0, 1.0)) * RANDOM_RANGE as f64;
        Root::Ratio {
            threshold: (rejected as u64).min(RANDOM_RANGE),
        }
    }

    fn sample(self, trace_id: TraceId) -> bool {
        match self {
            Root::AlwaysOn => true,
            Root::AlwaysOff => false,
            Root::Ratio { threshold } => random_part(trace_id) >= threshold,
        }
    }
}

/// The trace id's rightmost 7 bytes as a number: the part that W3C trace
/// context level 2 makes random, and that every service reads alike.
fn random_part(trace_id: TraceId) -> u64 {
    let bytes = trace_id.to_bytes();
    let mut low = [0u8; 8];
    low[1..].copy_from_slice(&bytes[9..]);
    u64::from_be_bytes(low)
}

/// The head sampler of the exporter's settings.
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub(crate) struct HeadSampler {
    pub(crate) root: Root,
    /// A local root with a remote parent follows the parent's flag.
    pub(crate) parent_based: bool,
}

impl HeadSampler {
    /// `parentbased_always_on`, the default.
    pub(crate) const DEFAULT: HeadSampler = HeadSampler {
        root: Root::AlwaysOn,
        parent_based: true,
    };

    /// Whether this sampler decides as the core does with none at all:
    /// a new trace sampled, a remote parent's flag copied.
    pub(crate) fn is_default(&self) -> bool {
        *self == HeadSampler::DEFAULT
    }
}

impl Sampler for HeadSampler {
    fn sample(&self, trace_id: TraceId, parent: Option<&TraceContext>) -> bool {
        match parent {
            Some(parent) if self.parent_based => parent.is_sampled(),
            _ => self.root.sample(trace_id),
        }
    }
}

#[cfg(test)]
mod tests {
    use super::*;
    use crate::SpanId;

    /// A trace id whose rightmost 56 bits are `r` (the bytes before them
    /// set, to show that they do not count).
    fn trace_with(r: u64) -> TraceId {
        let mut bytes = [0xffu8; 16];
        bytes[8] = 0xab;
        bytes[9..].copy_from_slice(&r.to_be_bytes()[1..]);
        TraceId::from_bytes(bytes)
    }

    #[test]
    fn the_ratio_keeps_a_trace_when_its_random_part_reaches_the_threshold() {
        let half = 1u64 << 55;
        let max = (1u64 << 56) - 1;
        // (ratio, R, kept)
        let cases = [
            (0.5, half - 1, false),
            (0.5, half, true),
            (0.5, max, true),
            (0.5, 0, false),
            (0.25, 3 * (1u64 << 54) - 1, false),
            (0.25, 3 * (1u64 << 54), true),
            (1.0, 0, true),
            (0.0, max, false),
            (0.0, 0, false),
        ];
        for (ratio, r, kept) in cases {
            let sampler = HeadSampler {
                root: Root::ratio(ratio),
                parent_based: false,
            };
            assert_eq!(
                sampler.sample(trace_with(r), None),
                kept,
                "ratio {} R {:#x}",
                ratio,
                r
            );
        }
        // Kept at p, kept at every larger p: the same traces, more of them.
        for r in [0, 1, half - 1, half, half + 1, max] {
            let mut was_kept = false;
            for step in 0..=100 {
                let kept = Root::ratio(f64::from(step) / 100.0).sample(trace_with(r));
                assert!(kept || !was_kept, "R {:#x} dropped again at {}%", r, step);
                was_kept = kept;
            }
            assert!(was_kept, "kept at 100%");
        }
    }

    #[test]
    fn parent_based_follows_a_remote_parent_and_the_root_sampler_decides_the_rest() {
        let parent = |sampled: bool| {
            TraceContext::new(trace_with(0), SpanId::from_bytes([1; 8]))
                .with_flags(u8::from(sampled))
        };
        let (on, off) = (Root::AlwaysOn, Root::AlwaysOff);
        // (root, parent based, parent's flag, sampled)
        let cases = [
            (on, true, Some(false), false),
            (off, true, Some(true), true),
            (on, true, None, true),
            (off, true, None, false),
            // Not parent based: the parent's flag does not count.
            (on, false, Some(false), true),
            (off, false, Some(true), false),
        ];
        for (root, parent_based, flag, sampled) in cases {
            let sampler = HeadSampler { root, parent_based };
            let parent = flag.map(parent);
            assert_eq!(
                sampler.sample(trace_with(0), parent.as_ref()),
                sampled,
                "{:?} parent based {} parent {:?}",
                root,
                parent_based,
                flag
            );
        }
    }
}
