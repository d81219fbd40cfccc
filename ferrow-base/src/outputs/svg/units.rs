//! Times as people read them: durations in ns, µs, ms or s, counts with
//! thousands separators, and the round steps of the time axis.

/// Nanoseconds per microsecond, millisecond and second.
const MICRO: f64 = 1e3;
const MILLI: f64 = 1e6;
const SECOND: f64 = 1e9;

/// A duration in the largest unit that keeps it at 1 or more, with three
/// significant digits: `850 ns`, `12.3 µs`, `1.50 ms`, `2.00 s`.
pub(super) fn duration(ns: u64) -> String {
    let ns = ns as f64;
    let (value, unit) = if ns < MICRO {
        return format!("{} ns", ns);
    } else if ns < MILLI {
        (ns / MICRO, "µs")
    } else if ns < SECOND {
        (ns / MILLI, "ms")
    } else {
        (ns / SECOND, "s")
    };
    // Rounding may carry into a fourth digit (999.96 µs); that reads fine.
    let decimals = if value < 10.0 {
        2
    } else if value < 100.0 {
        1
    } else {
        0
    };
    format!("{:.*} {}", decimals, value, unit)
}

/// `n` with a comma between groups of three digits.
pub(super) fn count(n: usize) -> String {
    let digits = n.to_string();
    let mut out = String::with_capacity(digits.len() + digits.len() / 3);
    for (i, d) in digits.chars().enumerate() {
        if i > 0 && (digits.len() - i) % 3 == 0 {
            out.push(',');
        }
        out.push(d);
    }
    out
}

/// The time axis of a run: ticks at multiples of a round step (1, 2 or 5
/// times a power of ten of the unit that suits the run), about `TICKS`
/// of them.
pub(super) struct Axis {
    /// Nanoseconds between ticks.
    pub(super) step: f64,
    unit: &'static str,
    unit_ns: f64,
    decimals: usize,
}

/// How many ticks the axis aims at.
const TICKS: f64 = 8.0;

impl Axis {
    pub(super) fn new(total_ns: u64) -> Axis {
        let total = (total_ns as f64).max(1.0);
        let (unit, unit_ns) = if total < MILLI {
            ("µs", MICRO)
        } else if total < SECOND {
            ("ms", MILLI)
        } else {
            ("s", SECOND)
        };
        let raw = total / unit_ns / TICKS;
        let mut exponent = raw.log10().floor() as i32;
        let base = 10f64.powi(exponent);
        let factor = [1.0, 2.0, 5.0, 10.0]
            .iter()
            .copied()
            .find(|m| m * base >= raw * (1.0 - 1e-9))
            .unwrap_or(10.0);
        if factor == 10.0 {
            exponent += 1;
        }
        Axis {
            step: factor * base * unit_ns,
            unit,
            unit_ns,
            decimals: (-exponent).max(0) as usize,
        }
    }

    /// The ticks up to `total_ns`: times in nanoseconds and their labels.
    pub(super) fn ticks(&self, total_ns: u64) -> Vec<(f64, String)> {
        let total = total_ns as f64;
        (0..)
            .map(|i| i as f64 * self.step)
            .take_while(|&t| t <= total * (1.0 + 1e-9))
            .map(|t| (t, self.label(t)))
            .collect()
    }

    fn label(&self, ns: f64) -> String {
        if ns == 0.0 {
            return "0".to_owned();
        }
        format!("{:.*} {}", self.decimals, ns / self.unit_ns, self.unit)
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn durations_pick_a_readable_unit() {
        for (ns, text) in [
            (0, "0 ns"),
            (850, "850 ns"),
            (1_000, "1.00 µs"),
            (12_345, "12.3 µs"),
            (999_000, "999 µs"),
            (1_500_000, "1.50 ms"),
            (250_000_000, "250 ms"),
            (2_000_000_000, "2.00 s"),
            (3_600_000_000_000, "3600 s"),
        ] {
            assert_eq!(duration(ns), text, "{}", ns);
        }
    }

    #[test]
    fn counts_are_grouped_by_thousands() {
        for (n, text) in [
            (0, "0"),
            (999, "999"),
            (1000, "1,000"),
            (123_456, "123,456"),
            (1_234_567, "1,234,567"),
        ] {
            assert_eq!(count(n), text);
        }
    }

    #[test]
    fn axis_ticks_are_round_and_about_eight() {
        for (total_ns, labels) in [
            (
                1_000_000_000,
                &["0", "0.2 s", "0.4 s", "0.6 s", "0.8 s", "1.0 s"][..],
            ),
            (
                37_000_000,
                &[
                    "0", "5 ms", "10 ms", "15 ms", "20 ms", "25 ms", "30 ms", "35 ms",
                ][..],
            ),
            (
                800_000,
                &[
                    "0", "100 µs", "200 µs", "300 µs", "400 µs", "500 µs", "600 µs", "700 µs",
                    "800 µs",
                ][..],
            ),
            (900, &["0", "0.2 µs", "0.4 µs", "0.6 µs", "0.8 µs"][..]),
            (
                12_000_000_000,
                &["0", "2 s", "4 s", "6 s", "8 s", "10 s", "12 s"][..],
            ),
        ] {
            let axis = Axis::new(total_ns);
            let got: Vec<String> = axis.ticks(total_ns).into_iter().map(|t| t.1).collect();
            assert_eq!(got, labels, "{}", total_ns);
        }
        // A run that took no measurable time still gets an axis.
        assert_eq!(Axis::new(0).ticks(0).len(), 1);
    }
}
