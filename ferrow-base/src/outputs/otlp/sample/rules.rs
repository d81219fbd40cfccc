//! The tail rules (`FERROW_SAMPLE_KEEP`): what keeps a trace that the head
//! sampler dropped, judged on each of its spans as it closes.

use std::fmt;
use std::time::Duration;

/// One rule.
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub(crate) enum Rule {
    /// A span with error status (an `ERROR` event inside it), or an
    /// `ERROR` event of the trace outside any span.
    Errors,
    /// A span that took longer than this.
    Slower(Duration),
}

impl fmt::Display for Rule {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        match self {
            Rule::Errors => f.write_str("errors"),
            Rule::Slower(limit) => write!(f, "slower:{}", DurationText(*limit)),
        }
    }
}

/// A duration written as it was read: the largest unit that writes it
/// whole.
struct DurationText(Duration);

impl fmt::Display for DurationText {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        let nanos = self.0.as_nanos();
        for (unit, size) in [
            ("m", 60_000_000_000u128),
            ("s", 1_000_000_000),
            ("ms", 1_000_000),
            ("us", 1_000),
        ] {
            if nanos >= size && nanos % size == 0 {
                return write!(f, "{}{}", nanos / size, unit);
            }
        }
        write!(f, "{}ns", nanos)
    }
}

/// The rules of a list like `errors,slower:250ms`; each entry that cannot
/// be read is a problem (and left out).
pub(crate) fn read_rules(name: &str, text: &str, problems: &mut Vec<String>) -> Vec<Rule> {
    let mut rules = Vec::new();
    for entry in text.split(',').map(str::trim).filter(|e| !e.is_empty()) {
        let rule = if entry.eq_ignore_ascii_case("errors") {
            Ok(Rule::Errors)
        } else if let Some(limit) = strip_prefix_ignore_case(entry, "slower:") {
            read_duration(limit).map(Rule::Slower)
        } else {
            Err("expected errors or slower:DURATION (slower:250ms, slower:2s)")
        };
        match rule {
            Ok(rule) if !rules.contains(&rule) => rules.push(rule),
            Ok(_) => {}
            Err(why) => problems.push(format!("{}: ignoring {:?}: {}", name, entry, why)),
        }
    }
    rules
}

fn strip_prefix_ignore_case<'a>(text: &'a str, prefix: &str) -> Option<&'a str> {
    let head = text.get(..prefix.len())?;
    if head.eq_ignore_ascii_case(prefix) {
        Some(&text[prefix.len()..])
    } else {
        None
    }
}

/// A duration: a whole number and a unit, `us`, `ms`, `s` or `m`
/// (`250ms`, `2s`); at most a day.
pub(crate) fn read_duration(text: &str) -> Result<Duration, &'static str> {
    const WHY: &str = "expected a duration: a whole number and a unit, us, ms, s or m (250ms, 2s)";
    let text = text.trim();
    let digits = text.bytes().take_while(u8::is_ascii_digit).count();
    let (number, unit) = text.split_at(digits);
    let unit_nanos: u64 = match unit.trim() {
        "us" => 1_000,
        "ms" => 1_000_000,
        "s" => 1_000_000_000,
        "m" => 60_000_000_000,
        _ => return Err(WHY),
    };
    let number: u64 = number.parse().map_err(|_| WHY)?;
    const DAY_NANOS: u64 = 24 * 3600 * 1_000_000_000;
    let nanos = number
        .checked_mul(unit_nanos)
        .filter(|n| *n <= DAY_NANOS)
        .ok_or("at most a day (24h)")?;
    Ok(Duration::from_nanos(nanos))
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn rule_lists_are_read_entry_by_entry_and_bad_entries_named() {
        let mut problems = Vec::new();
        let rules = read_rules(
            "FERROW_SAMPLE_KEEP",
            " errors , slower:250ms,SLOWER:2s,slower:fast,often,slower:1h,errors",
            &mut problems,
        );
        assert_eq!(
            rules,
            [
                Rule::Errors,
                Rule::Slower(Duration::from_millis(250)),
                Rule::Slower(Duration::from_secs(2)),
            ]
        );
        assert_eq!(
            problems,
            [
                "FERROW_SAMPLE_KEEP: ignoring \"slower:fast\": expected a duration: a whole number \
                 and a unit, us, ms, s or m (250ms, 2s)",
                "FERROW_SAMPLE_KEEP: ignoring \"often\": expected errors or slower:DURATION \
                 (slower:250ms, slower:2s)",
                "FERROW_SAMPLE_KEEP: ignoring \"slower:1h\": expected a duration: a whole number \
                 and a unit, us, ms, s or m (250ms, 2s)",
            ]
        );
        assert_eq!(rules[1].to_string(), "slower:250ms");
        assert_eq!(
            Rule::Slower(Duration::from_millis(1500)).to_string(),
            "slower:1500ms"
        );
    }

    #[test]
    fn durations_need_a_unit_and_stay_within_a_day() {
        for (text, want) in [
            ("250ms", Some(Duration::from_millis(250))),
            ("2s", Some(Duration::from_secs(2))),
            ("90us", Some(Duration::from_micros(90))),
            ("3m", Some(Duration::from_secs(180))),
            ("1440m", Some(Duration::from_secs(86_400))),
            ("1441m", None),
            ("99999999999999999999s", None),
            ("250", None),
            ("ms", None),
            ("-1s", None),
            ("1.5s", None),
            ("", None),
        ] {
            assert_eq!(read_duration(text).ok(), want, "{:?}", text);
        }
    }
}
