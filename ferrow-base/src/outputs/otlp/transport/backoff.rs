//! The wait between two tries of a failed request: doubling from the
//! policy's first delay up to its largest, each drawn at random from its
//! upper half so that many exporters do not retry in step.

use std::time::{Duration, SystemTime, UNIX_EPOCH};

use crate::otlp::settings::read::RetryPolicy;

pub(crate) struct Backoff {
    policy: RetryPolicy,
    next: Duration,
    random: XorShift,
}

impl Backoff {
    pub(crate) fn new(policy: RetryPolicy, random: XorShift) -> Backoff {
        Backoff {
            policy,
            next: policy.initial,
            random,
        }
    }

    /// Back to the first delay, for the next batch.
    pub(crate) fn reset(&mut self) {
        self.next = self.policy.initial;
    }

    /// The next wait: between half the current step and all of it.
    pub(crate) fn next_delay(&mut self) -> Duration {
        let step = self.next.min(self.policy.max);
        self.next = step.saturating_mul(2).min(self.policy.max);
        let nanos = step.as_nanos().min(u128::from(u64::MAX)) as u64;
        let half = nanos / 2;
        let jitter = if half == 0 {
            0
        } else {
            self.random.next_u64() % (half + 1)
        };
        Duration::from_nanos(nanos - half + jitter)
    }
}

/// xorshift64*: plenty for jitter, and no dependency.
pub(crate) struct XorShift(u64);

impl XorShift {
    /// Seeded from the clock and the process id, so that exporters started
    /// together still differ.
    pub(crate) fn from_time_and_pid() -> XorShift {
        let nanos = SystemTime::now()
            .duration_since(UNIX_EPOCH)
            .map(|d| d.as_nanos() as u64)
            .unwrap_or(0);
        XorShift::with_seed(nanos ^ (u64::from(std::process::id()) << 32))
    }

    pub(crate) fn with_seed(seed: u64) -> XorShift {
        // Zero would stay zero for ever.
        XorShift(if seed == 0 {
            0x9e37_79b9_7f4a_7c15
        } else {
            seed
        })
    }

    pub(crate) fn next_u64(&mut self) -> u64 {
        let mut x = self.0;
        x ^= x >> 12;
        x ^= x << 25;
        x ^= x >> 27;
        self.0 = x;
        x.wrapping_mul(0x2545_f491_4f6c_dd1d)
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn delays_double_within_their_jitter_up_to_the_cap_and_reset() {
        let policy = RetryPolicy {
            initial: Duration::from_millis(100),
            max: Duration::from_millis(1000),
        };
        let mut backoff = Backoff::new(policy, XorShift::with_seed(7));
        let steps = [100, 200, 400, 800, 1000, 1000];
        let mut delays = Vec::new();
        for step in steps {
            let delay = backoff.next_delay();
            let step = Duration::from_millis(step);
            assert!(
                delay >= step / 2 && delay <= step,
                "{:?} for {:?}",
                delay,
                step
            );
            delays.push(delay);
        }
        backoff.reset();
        let first = backoff.next_delay();
        assert!(first >= Duration::from_millis(50) && first <= Duration::from_millis(100));
        // Jitter: the same step does not always give the same wait.
        let mut backoff = Backoff::new(policy, XorShift::with_seed(7));
        let waits: Vec<Duration> = (0..8)
            .map(|_| {
                backoff.reset();
                backoff.next_delay()
            })
            .collect();
        assert!(waits.iter().any(|w| *w != waits[0]), "{:?}", waits);
    }

    #[test]
    fn a_zero_seed_still_gives_numbers() {
        let mut random = XorShift::with_seed(0);
        let a = random.next_u64();
        let b = random.next_u64();
        assert!(a != 0 && a != b);
    }
}
