//! Timing: batches of calls, interleaved, medians.

use std::ops::Range;
use std::time::{Duration, Instant};

/// A measured variant: a name, a function that makes `n` calls, and what
/// must happen, untimed, before each batch of them.
pub struct Variant {
    pub name: &'static str,
    pub batch: Box<dyn FnMut(u64)>,
    pub before: Option<Box<dyn FnMut()>>,
}

impl Variant {
    pub fn new(name: &'static str, batch: impl FnMut(u64) + 'static) -> Variant {
        Variant {
            name,
            batch: Box::new(batch),
            before: None,
        }
    }

    /// The same, with `before` run ahead of every batch and outside its
    /// time: a change of state that the variant measures the cost of.
    pub fn before(mut self, before: impl FnMut() + 'static) -> Variant {
        self.before = Some(Box::new(before));
        self
    }

    fn prepare(&mut self) {
        if let Some(before) = &mut self.before {
            before();
        }
    }
}

/// How long one timed batch should take at least.
const BATCH_TIME: Duration = Duration::from_millis(2);

/// The number of calls that makes a batch of `variant` last
/// [`BATCH_TIME`]; the doubling warms it up as well.
fn calibrate(variant: &mut Variant) -> u64 {
    let mut n = 64;
    loop {
        variant.prepare();
        let start = Instant::now();
        (variant.batch)(n);
        if start.elapsed() >= BATCH_TIME || n >= 1 << 32 {
            return n;
        }
        n *= 2;
    }
}

/// Nanoseconds per call of each variant: `samples` batches of each, the
/// variants taking turns, and the median batch of each.
pub fn ns_per_call(variants: &mut [Variant], samples: usize) -> Vec<(&'static str, f64)> {
    let all = 0..variants.len();
    ns_per_call_in_phases(variants, &[all], samples)
}

/// The same, phase after phase: the variants of a phase (a range of
/// `variants`) take turns for all their samples before the next phase
/// starts, for states that cannot come back once left (no collector
/// anywhere yet, say).
pub fn ns_per_call_in_phases(
    variants: &mut [Variant],
    phases: &[Range<usize>],
    samples: usize,
) -> Vec<(&'static str, f64)> {
    let mut figures = Vec::with_capacity(variants.len());
    for phase in phases {
        let variants = &mut variants[phase.clone()];
        let sizes: Vec<u64> = variants.iter_mut().map(calibrate).collect();
        let mut times: Vec<Vec<f64>> = vec![Vec::with_capacity(samples); variants.len()];
        for _ in 0..samples {
            for ((variant, &n), times) in variants.iter_mut().zip(&sizes).zip(&mut times) {
                variant.prepare();
                let start = Instant::now();
                (variant.batch)(n);
                times.push(start.elapsed().as_nanos() as f64 / n as f64);
            }
        }
        figures.extend(
            variants
                .iter()
                .zip(times)
                .map(|(v, mut t)| (v.name, median(&mut t))),
        );
    }
    figures
}

/// The median; the mean of the middle two for an even count.
pub fn median(values: &mut [f64]) -> f64 {
    assert!(!values.is_empty(), "the median of nothing");
    values.sort_by(|a, b| a.partial_cmp(b).expect("no NaN among timings"));
    let mid = values.len() / 2;
    if values.len() % 2 == 1 {
        values[mid]
    } else {
        (values[mid - 1] + values[mid]) / 2.0
    }
}
