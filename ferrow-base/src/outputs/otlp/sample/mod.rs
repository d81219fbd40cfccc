//! Sampling: which traces are exported.
//!
//! The head sampler (`sampler.rs`) decides each trace where its local root
//! is made; the core keeps the decision in the trace context's `sampled`
//! flag, so every span of the trace and every service after this one see
//! it. A span of a dropped trace costs the collector a look at that flag,
//! unless tail rules are set (`rules.rs`): then its record is made as any
//! other, and held when it closes (`pending.rs`) until a rule keeps its
//! trace or the trace is done.

pub(crate) mod pending;
pub(crate) mod rules;
pub(crate) mod sampler;

use std::sync::atomic::{AtomicU64, Ordering};
use std::sync::Mutex;
use std::time::{Duration, Instant};

use crate::otlp::queue::shard::{own_shard, shard_count, Padded};
use crate::otlp::sample::pending::Pending;
use crate::otlp::sample::rules::{read_duration, read_rules, Rule};
use crate::otlp::sample::sampler::{HeadSampler, Root};
use crate::Level;

/// The sampling settings: `OTEL_TRACES_SAMPLER`, `OTEL_TRACES_SAMPLER_ARG`
/// and ferrow's own `FERROW_SAMPLE_*`.
#[derive(Clone, Debug, PartialEq)]
pub(crate) struct SampleSettings {
    pub(crate) head: HeadSampler,
    /// The sampler's name and ratio as read, for the summary.
    pub(crate) head_name: String,
    /// `FERROW_SAMPLE_KEEP`; none: no trace waits for a decision.
    pub(crate) rules: Vec<Rule>,
    /// `FERROW_SAMPLE_WAIT`.
    pub(crate) wait: Duration,
    /// `FERROW_SAMPLE_MAX_SPANS`.
    pub(crate) max_spans: usize,
    /// `FERROW_SAMPLE_DETAIL`: the level down to which the spans and
    /// events of traces pending a decision are recorded (with rules only).
    pub(crate) detail: Option<Level>,
}

/// How long an undecided trace waits after its first span.
pub(crate) const DEFAULT_WAIT: Duration = Duration::from_secs(10);
/// Spans held for a decision at most, all traces together: a held span's
/// record is a few hundred bytes, so a few MB in all.
pub(crate) const DEFAULT_MAX_SPANS: usize = 10_000;

impl Default for SampleSettings {
    fn default() -> SampleSettings {
        SampleSettings {
            head: HeadSampler::DEFAULT,
            head_name: "parentbased_always_on".into(),
            rules: Vec::new(),
            wait: DEFAULT_WAIT,
            max_spans: DEFAULT_MAX_SPANS,
            detail: None,
        }
    }
}

/// Reads the sampling settings; `get` answers a variable's trimmed value
/// (`None` for unset or empty). What cannot be used is a problem, and the
/// default is used.
pub(crate) fn read_settings(
    get: &dyn Fn(&str) -> Option<String>,
    problems: &mut Vec<String>,
) -> SampleSettings {
    let mut settings = SampleSettings::default();
    if let Some(name) = get("OTEL_TRACES_SAMPLER") {
        let lower = name.to_ascii_lowercase();
        // The root sampler (none: the ratio's), and whether parent based.
        let known = match lower.as_str() {
            "always_on" => Some((Some(Root::AlwaysOn), false)),
            "always_off" => Some((Some(Root::AlwaysOff), false)),
            "traceidratio" => Some((None, false)),
            "parentbased_always_on" => Some((Some(Root::AlwaysOn), true)),
            "parentbased_always_off" => Some((Some(Root::AlwaysOff), true)),
            "parentbased_traceidratio" => Some((None, true)),
            _ => None,
        };
        let (root, parent_based) = match known {
            Some((Some(root), parent_based)) => {
                settings.head_name = lower;
                (root, parent_based)
            }
            Some((None, parent_based)) => {
                let ratio = read_ratio(get, problems);
                settings.head_name = format!("{} {}", lower, ratio);
                (Root::ratio(ratio), parent_based)
            }
            None => {
                problems.push(format!(
                    "OTEL_TRACES_SAMPLER: ignoring {:?}: expected always_on, always_off, \
                     traceidratio, parentbased_always_on, parentbased_always_off or \
                     parentbased_traceidratio; using parentbased_always_on",
                    name
                ));
                (Root::AlwaysOn, true)
            }
        };
        settings.head = HeadSampler { root, parent_based };
    }
    if let Some(keep) = get("FERROW_SAMPLE_KEEP") {
        settings.rules = read_rules("FERROW_SAMPLE_KEEP", &keep, problems);
    }
    if let Some(wait) = get("FERROW_SAMPLE_WAIT") {
        match read_duration(&wait) {
            Ok(wait) if !wait.is_zero() => settings.wait = wait,
            Ok(_) => problems.push(format!(
                "FERROW_SAMPLE_WAIT: ignoring {:?}: expected more than 0; using 10s",
                wait
            )),
            Err(why) => problems.push(format!(
                "FERROW_SAMPLE_WAIT: ignoring {:?}: {}; using 10s",
                wait, why
            )),
        }
    }
    if let Some(max) = get("FERROW_SAMPLE_MAX_SPANS") {
        match max.parse::<usize>() {
            Ok(n) if n > 0 => settings.max_spans = n,
            _ => problems.push(format!(
                "FERROW_SAMPLE_MAX_SPANS: ignoring {:?}: expected a number more than 0; using {}",
                max, DEFAULT_MAX_SPANS
            )),
        }
    }
    if let Some(detail) = get("FERROW_SAMPLE_DETAIL") {
        match detail.parse::<Level>() {
            Ok(_) if settings.rules.is_empty() => problems.push(format!(
                "FERROW_SAMPLE_DETAIL: ignoring {:?}: it takes effect with FERROW_SAMPLE_KEEP only",
                detail
            )),
            Ok(level) => settings.detail = Some(level),
            Err(_) => problems.push(format!(
                "FERROW_SAMPLE_DETAIL: ignoring {:?}: expected a level: error, warn, info, debug or trace",
                detail
            )),
        }
    }
    settings
}

/// `OTEL_TRACES_SAMPLER_ARG` as a ratio in [0, 1]; 1.0 when unset or bad.
fn read_ratio(get: &dyn Fn(&str) -> Option<String>, problems: &mut Vec<String>) -> f64 {
    let text = match get("OTEL_TRACES_SAMPLER_ARG") {
        Some(text) => text,
        None => return 1.0,
    };
    match text.parse::<f64>() {
        Ok(ratio) if (0.0..=1.0).contains(&ratio) => ratio,
        _ => {
            problems.push(format!(
                "OTEL_TRACES_SAMPLER_ARG: ignoring {:?}: expected a ratio from 0 to 1; using 1.0",
                text
            ));
            1.0
        }
    }
}

/// How often early decisions are reported at most.
const EARLY_REPORT_INTERVAL: Duration = Duration::from_secs(60);

/// The exporter's sampling state: the counts of head decisions and the
/// traces pending a tail decision.
pub(crate) struct Sampling {
    head_name: String,
    /// Local roots of traces the head sampler kept, and of those it
    /// dropped with no rule to wait for.
    head_kept: Spread,
    head_dropped: Spread,
    /// `None` without tail rules.
    pending: Option<Pending>,
    /// Early decisions reported so far, and when last.
    early_reported: Mutex<(u64, Option<Instant>)>,
}

impl Sampling {
    pub(crate) fn new(settings: &SampleSettings) -> Sampling {
        let pending = if settings.rules.is_empty() {
            None
        } else {
            Some(Pending::new(
                settings.rules.clone(),
                settings.wait,
                settings.max_spans,
            ))
        };
        Sampling {
            head_name: settings.head_name.clone(),
            head_kept: Spread::new(),
            head_dropped: Spread::new(),
            pending,
            early_reported: Mutex::new((0, None)),
        }
    }

    pub(crate) fn pending(&self) -> Option<&Pending> {
        self.pending.as_ref()
    }

    /// A local root of a trace the head sampler kept.
    #[inline]
    pub(crate) fn count_head_kept(&self) {
        self.head_kept.add_one();
    }

    /// A local root of a trace dropped with no rule to wait for.
    #[inline]
    pub(crate) fn count_head_dropped(&self) {
        self.head_dropped.add_one();
    }

    /// The early decisions since the last report, in words, if there are
    /// any and a minute has passed since that report (or always, when
    /// `last`).
    pub(crate) fn early_report(&self, now: Instant, last: bool) -> Option<String> {
        let pending = self.pending.as_ref()?;
        let early = pending.counts().early;
        let mut reported = self
            .early_reported
            .lock()
            .unwrap_or_else(std::sync::PoisonError::into_inner);
        let due = last
            || reported.1.map_or(true, |at| {
                now.saturating_duration_since(at) >= EARLY_REPORT_INTERVAL
            });
        let new = early - reported.0;
        if !due || new == 0 {
            return None;
        }
        *reported = (early, Some(now));
        Some(format!(
            "{} {} decided early: FERROW_SAMPLE_MAX_SPANS ({}) reached",
            new,
            traces(new),
            pending.max_spans()
        ))
    }

    /// The totals, for the end: nothing when every trace was kept by the
    /// default sampler.
    pub(crate) fn summary(&self) -> Option<String> {
        let kept = self.head_kept.total();
        let mut dropped = self.head_dropped.total();
        let mut by_rules = String::new();
        let mut details = String::new();
        if let Some(pending) = &self.pending {
            let counts = pending.counts();
            for (rule, count) in pending.rules().iter().zip(&counts.kept_by_rule) {
                by_rules.push_str(&format!(", {} by {}", count, rule));
            }
            dropped += counts.dropped;
            if counts.early > 0 || counts.timed_out > 0 {
                details = format!(
                    " ({} decided early at FERROW_SAMPLE_MAX_SPANS, {} undecided after FERROW_SAMPLE_WAIT)",
                    counts.early, counts.timed_out
                );
            }
        }
        if self.pending.is_none() && dropped == 0 && self.head_name == "parentbased_always_on" {
            return None;
        }
        Some(format!(
            "sampling ({}): {} {} kept by the head sampler{}, {} dropped{}",
            self.head_name,
            kept,
            traces(kept),
            by_rules,
            dropped,
            details
        ))
    }
}

/// A count that every application thread adds to: a shard each, on
/// cache lines of its own, so that threads do not fight over one line.
struct Spread(Vec<Padded<AtomicU64>>);

impl Spread {
    fn new() -> Spread {
        Spread(
            (0..shard_count())
                .map(|_| Padded(AtomicU64::new(0)))
                .collect(),
        )
    }

    #[inline]
    fn add_one(&self) {
        self.0[own_shard(self.0.len())].fetch_add(1, Ordering::Relaxed);
    }

    fn total(&self) -> u64 {
        self.0.iter().map(|n| n.load(Ordering::Relaxed)).sum()
    }
}

fn traces(count: u64) -> &'static str {
    if count == 1 {
        "trace"
    } else {
        "traces"
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    fn read(vars: &[(&str, &str)]) -> (SampleSettings, Vec<String>) {
        let mut problems = Vec::new();
        let get = |name: &str| {
            vars.iter()
                .find(|(n, _)| *n == name)
                .map(|(_, v)| v.to_string())
        };
        (read_settings(&get, &mut problems), problems)
    }

    #[test]
    fn samplers_by_name_with_their_ratio_and_bad_values_named_with_the_default_used() {
        let ratio = |p| HeadSampler {
            root: Root::ratio(p),
            parent_based: false,
        };
        // (variables, sampler, problems)
        type Case = (Vec<(&'static str, &'static str)>, HeadSampler, usize);
        let cases: Vec<Case> = vec![
            (vec![], HeadSampler::DEFAULT, 0),
            (
                vec![("OTEL_TRACES_SAMPLER", "Always_Off")],
                HeadSampler {
                    root: Root::AlwaysOff,
                    parent_based: false,
                },
                0,
            ),
            (
                vec![
                    ("OTEL_TRACES_SAMPLER", "traceidratio"),
                    ("OTEL_TRACES_SAMPLER_ARG", "0.25"),
                ],
                ratio(0.25),
                0,
            ),
            (vec![("OTEL_TRACES_SAMPLER", "traceidratio")], ratio(1.0), 0),
            (
                vec![
                    ("OTEL_TRACES_SAMPLER", "parentbased_traceidratio"),
                    ("OTEL_TRACES_SAMPLER_ARG", "0"),
                ],
                HeadSampler {
                    root: Root::ratio(0.0),
                    parent_based: true,
                },
                0,
            ),
            (
                vec![
                    ("OTEL_TRACES_SAMPLER", "traceidratio"),
                    ("OTEL_TRACES_SAMPLER_ARG", "1.5"),
                ],
                ratio(1.0),
                1,
            ),
            (
                vec![
                    ("OTEL_TRACES_SAMPLER", "traceidratio"),
                    ("OTEL_TRACES_SAMPLER_ARG", "half"),
                ],
                ratio(1.0),
                1,
            ),
            (
                vec![
                    ("OTEL_TRACES_SAMPLER", "traceidratio"),
                    ("OTEL_TRACES_SAMPLER_ARG", "-0.1"),
                ],
                ratio(1.0),
                1,
            ),
            (
                vec![("OTEL_TRACES_SAMPLER", "jaeger_remote")],
                HeadSampler::DEFAULT,
                1,
            ),
            // The ratio is only read for a ratio sampler.
            (
                vec![
                    ("OTEL_TRACES_SAMPLER", "always_on"),
                    ("OTEL_TRACES_SAMPLER_ARG", "x"),
                ],
                HeadSampler {
                    root: Root::AlwaysOn,
                    parent_based: false,
                },
                0,
            ),
        ];
        for (vars, head, problems) in cases {
            let (settings, said) = read(&vars);
            assert_eq!(settings.head, head, "{:?}", vars);
            assert_eq!(said.len(), problems, "{:?}: {:?}", vars, said);
        }
        let (_, said) = read(&[("OTEL_TRACES_SAMPLER", "xray")]);
        assert_eq!(
            said,
            ["OTEL_TRACES_SAMPLER: ignoring \"xray\": expected always_on, always_off, traceidratio, \
              parentbased_always_on, parentbased_always_off or parentbased_traceidratio; using \
              parentbased_always_on"]
        );
        let (_, said) = read(&[
            ("OTEL_TRACES_SAMPLER", "traceidratio"),
            ("OTEL_TRACES_SAMPLER_ARG", "2"),
        ]);
        assert_eq!(
            said,
            ["OTEL_TRACES_SAMPLER_ARG: ignoring \"2\": expected a ratio from 0 to 1; using 1.0"]
        );
    }

    #[test]
    fn the_tail_settings_and_their_bad_values() {
        let (settings, said) = read(&[
            ("FERROW_SAMPLE_KEEP", "errors,slower:250ms"),
            ("FERROW_SAMPLE_WAIT", "30s"),
            ("FERROW_SAMPLE_MAX_SPANS", "500"),
            ("FERROW_SAMPLE_DETAIL", "Debug"),
        ]);
        assert!(said.is_empty(), "{:?}", said);
        assert_eq!(
            settings.rules,
            [Rule::Errors, Rule::Slower(Duration::from_millis(250))]
        );
        assert_eq!(
            (settings.wait, settings.max_spans, settings.detail),
            (Duration::from_secs(30), 500, Some(Level::DEBUG))
        );
        let (settings, said) = read(&[
            ("FERROW_SAMPLE_WAIT", "soon"),
            ("FERROW_SAMPLE_MAX_SPANS", "0"),
            ("FERROW_SAMPLE_DETAIL", "debug"),
        ]);
        assert_eq!(
            (settings.wait, settings.max_spans, settings.detail),
            (DEFAULT_WAIT, DEFAULT_MAX_SPANS, None)
        );
        assert_eq!(
            said,
            [
                "FERROW_SAMPLE_WAIT: ignoring \"soon\": expected a duration: a whole number and a \
                 unit, us, ms, s or m (250ms, 2s); using 10s",
                "FERROW_SAMPLE_MAX_SPANS: ignoring \"0\": expected a number more than 0; using 10000",
                "FERROW_SAMPLE_DETAIL: ignoring \"debug\": it takes effect with FERROW_SAMPLE_KEEP only",
            ]
        );
        let (_, said) = read(&[
            ("FERROW_SAMPLE_KEEP", "errors"),
            ("FERROW_SAMPLE_DETAIL", "loud"),
        ]);
        assert_eq!(
            said,
            ["FERROW_SAMPLE_DETAIL: ignoring \"loud\": expected a level: error, warn, info, debug or trace"]
        );
    }
}
