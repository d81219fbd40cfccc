//! What the exporter tells the user: each kind of failure once, in words,
//! with what was lost; then counted silently, and summed up at shutdown.
//! Queue drops are said at most once a minute and at the end.
//!
//! The reporter only queues its lines: whoever holds it (behind the
//! exporter's lock) takes them out and writes them after letting go, since
//! standard error may block (a full pipe nobody reads) and nothing that
//! shutdown waits for may wait for it.

use std::time::{Duration, Instant};

use crate::otlp::settings::read::{ReportSink, Signal};

/// How often queue drops are reported at most.
const DROP_REPORT_INTERVAL: Duration = Duration::from_secs(60);
/// How much of a collector's own words a message quotes at most.
const MAX_QUOTED_CHARS: usize = 200;

/// Why a batch was lost.
#[derive(Clone, Debug, PartialEq, Eq)]
pub(crate) enum Failure {
    /// No connection (refused, unresolvable, timed out) until the export
    /// timeout.
    Unreachable(String),
    /// Connected, but no answer (timed out, closed, reset) until the export
    /// timeout.
    NoAnswer(String),
    /// Answered with a retryable status (429, 502, 503, 504) until the
    /// export timeout, or with a `Retry-After` that asked for a longer
    /// wait than the export timeout left (`beyond`: that wait).
    Busy {
        status: u16,
        reason: String,
        beyond: Option<Duration>,
    },
    /// Answered with a status that is not retried.
    Refused {
        status: u16,
        reason: String,
        said: Option<String>,
    },
    /// Answered with something that is not readable HTTP.
    Unreadable(String),
    /// The TLS session failed (a certificate refused, a handshake that
    /// went wrong): not retried within the batch, tried again by the next.
    Tls(String),
    /// One item alone is over the request bound.
    TooLarge { bound: usize },
    /// Still queued or in flight when shutdown's deadline passed.
    Shutdown,
}

/// A failure without its details: what "of this kind" means.
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
enum Kind {
    Unreachable,
    NoAnswer,
    Busy(u16),
    Refused(u16),
    Unreadable,
    Tls,
    TooLarge,
    Shutdown,
}

impl Failure {
    fn kind(&self) -> Kind {
        match self {
            Failure::Unreachable(_) => Kind::Unreachable,
            Failure::NoAnswer(_) => Kind::NoAnswer,
            Failure::Busy { status, .. } => Kind::Busy(*status),
            Failure::Refused { status, .. } => Kind::Refused(*status),
            Failure::Unreadable(_) => Kind::Unreadable,
            Failure::Tls(_) => Kind::Tls,
            Failure::TooLarge { .. } => Kind::TooLarge,
            Failure::Shutdown => Kind::Shutdown,
        }
    }
}

/// Per signal: what happened to its items.
#[derive(Clone, Copy, Debug, Default, PartialEq, Eq)]
pub(crate) struct SignalStats {
    /// In requests the collector accepted (partial successes included).
    pub(crate) sent: u64,
    /// Lost to a failure.
    pub(crate) lost: u64,
    /// Rejected by the collector in a partial success.
    pub(crate) rejected: u64,
    /// Dropped because the queue was full.
    pub(crate) dropped: u64,
}

/// What the exporter did so far.
#[derive(Clone, Copy, Debug, Default, PartialEq, Eq)]
pub(crate) struct Stats {
    pub(crate) spans: SignalStats,
    pub(crate) logs: SignalStats,
    /// Connections the exporter opened.
    pub(crate) connections: u64,
}

impl Stats {
    pub(crate) fn signal(&mut self, signal: Signal) -> &mut SignalStats {
        match signal {
            Signal::Traces => &mut self.spans,
            Signal::Logs => &mut self.logs,
        }
    }
}

struct Tally {
    signal: Signal,
    kind: Kind,
    /// The URL or other words naming the kind, for the summary.
    label: String,
    times: u64,
    items: u64,
}

pub(crate) struct Reporter {
    sink: ReportSink,
    /// Lines said and not yet written.
    outbox: Vec<String>,
    tallies: Vec<Tally>,
    partial: Vec<Tally>,
    stats: Stats,
    /// Queue drops already reported, per signal (spans, logs).
    drops_reported: [u64; 2],
    last_drop_report: Option<Instant>,
    export_timeout: Duration,
}

impl Reporter {
    pub(crate) fn new(sink: ReportSink, export_timeout: Duration) -> Reporter {
        Reporter {
            sink,
            outbox: Vec::new(),
            tallies: Vec::new(),
            partial: Vec::new(),
            stats: Stats::default(),
            drops_reported: [0, 0],
            last_drop_report: None,
            export_timeout,
        }
    }

    /// Queues a line, to be written once the reporter is let go.
    pub(crate) fn say(&mut self, message: &str) {
        self.outbox.push(message.to_string());
    }

    /// The lines said since the last call, and where to write them.
    pub(crate) fn take_lines(&mut self) -> (Vec<String>, ReportSink) {
        (std::mem::take(&mut self.outbox), self.sink.clone())
    }

    #[cfg(test)]
    pub(crate) fn stats(&self) -> Stats {
        self.stats
    }

    pub(crate) fn set_connections(&mut self, connections: u64) {
        self.stats.connections = connections;
    }

    pub(crate) fn sent(&mut self, signal: Signal, count: u64) {
        self.stats.signal(signal).sent += count;
    }

    /// `count` items of `signal` sent to `url` are lost to `failure`: said
    /// the first time for its kind, counted always.
    pub(crate) fn lost(&mut self, signal: Signal, url: &str, failure: &Failure, count: u64) {
        self.stats.signal(signal).lost += count;
        let kind = failure.kind();
        if let Some(tally) = self
            .tallies
            .iter_mut()
            .find(|t| t.signal == signal && t.kind == kind)
        {
            tally.times += 1;
            tally.items += count;
            return;
        }
        let lost = format!("{} {} lost", count, signal.items(count));
        let retried_tail =
            "retrying later batches; further failures of this kind are counted silently";
        let refused_tail = "not retried; further failures of this kind are counted silently";
        let (message, label) = match failure {
            Failure::Unreachable(why) => (
                format!("cannot reach {}: {}; {} ({})", url, why, lost, retried_tail),
                format!("cannot reach {}", url),
            ),
            Failure::NoAnswer(why) => (
                format!(
                    "no answer from {}: {}; {} after retrying for {} ms ({})",
                    url,
                    why,
                    lost,
                    self.export_timeout.as_millis(),
                    retried_tail
                ),
                format!("no answer from {}", url),
            ),
            Failure::Busy {
                status,
                reason,
                beyond: None,
            } => (
                format!(
                    "{} answered {} {} until the export timeout ({} ms); {} ({})",
                    url,
                    status,
                    quoted(reason),
                    self.export_timeout.as_millis(),
                    lost,
                    retried_tail
                ),
                format!("{} answering {}", url, status),
            ),
            Failure::Busy {
                status,
                reason,
                beyond: Some(asked),
            } => (
                format!(
                    "{} answered {} {} and asked to retry in {} s (Retry-After), later than \
                     the export timeout ({} ms) allows, so it was not retried; {} ({})",
                    url,
                    status,
                    quoted(reason),
                    asked.as_secs(),
                    self.export_timeout.as_millis(),
                    lost,
                    retried_tail
                ),
                format!("{} answering {}", url, status),
            ),
            Failure::Refused {
                status,
                reason,
                said,
            } => {
                let said = match said {
                    Some(said) => format!(": {}", quoted(said)),
                    None => String::new(),
                };
                (
                    format!(
                        "{} refused the request: {} {}{}; {} ({})",
                        url,
                        status,
                        quoted(reason),
                        said,
                        lost,
                        refused_tail
                    ),
                    format!("{} refusing with {}", url, status),
                )
            }
            Failure::Unreadable(why) => (
                format!(
                    "{} sent an answer that cannot be read: {}; {} ({})",
                    url, why, lost, refused_tail
                ),
                format!("unreadable answers from {}", url),
            ),
            Failure::Tls(why) => (
                format!(
                    "{}: {}; {} (not retried; each later batch tries once more; \
                     further failures of this kind are counted silently)",
                    url, why, lost
                ),
                format!("TLS failures with {}", url),
            ),
            Failure::TooLarge { bound } => (
                format!(
                    "a single {} is over the request bound ({} MiB) once encoded; {} \
                     (further ones are counted silently)",
                    signal.items(1),
                    bound >> 20,
                    lost
                ),
                "the request bound".to_string(),
            ),
            Failure::Shutdown => (
                format!(
                    "{} {} not sent: shutdown's time ran out before {} answered",
                    count,
                    signal.items(count),
                    url
                ),
                format!("shutdown before {} answered", url),
            ),
        };
        self.say(&message);
        self.tallies.push(Tally {
            signal,
            kind,
            label,
            times: 1,
            items: count,
        });
    }

    /// A 200 whose body says some items were rejected.
    pub(crate) fn partial_success(
        &mut self,
        signal: Signal,
        url: &str,
        sent: u64,
        rejected: u64,
        message: &str,
    ) {
        self.stats.signal(signal).rejected += rejected;
        if let Some(tally) = self.partial.iter_mut().find(|t| t.signal == signal) {
            tally.times += 1;
            tally.items += rejected;
            return;
        }
        let why = if message.is_empty() {
            String::new()
        } else {
            format!(": {}", quoted(message))
        };
        self.say(&format!(
            "{} accepted the request but rejected {} of {} {}{} (further partial successes are counted silently)",
            url,
            rejected,
            sent,
            signal.items(sent),
            why
        ));
        self.partial.push(Tally {
            signal,
            kind: Kind::Refused(200),
            label: url.to_string(),
            times: 1,
            items: rejected,
        });
    }

    /// Reports queue drops: those since the last report, if a minute has
    /// passed since it (or there was none), or always when `last`.
    pub(crate) fn queue_drops(&mut self, now: Instant, spans: u64, logs: u64, last: bool) {
        self.stats.spans.dropped = spans;
        self.stats.logs.dropped = logs;
        let due = last
            || self.last_drop_report.map_or(true, |at| {
                now.saturating_duration_since(at) >= DROP_REPORT_INTERVAL
            });
        if !due {
            return;
        }
        let mut said = false;
        for (index, (signal, total)) in [(Signal::Traces, spans), (Signal::Logs, logs)]
            .into_iter()
            .enumerate()
        {
            let new = total.saturating_sub(self.drops_reported[index]);
            if new > 0 {
                self.say(&format!(
                    "{} {} dropped: the queue was full",
                    new,
                    signal.items(new)
                ));
                self.drops_reported[index] = total;
                said = true;
            }
        }
        if said {
            self.last_drop_report = Some(now);
        }
    }

    /// Spans open when shutdown stopped the exporter: a span is sent when
    /// it closes, and these close too late to be.
    pub(crate) fn still_open(&mut self, count: u64) {
        if count > 0 {
            let (was, is) = if count == 1 {
                ("was", "is")
            } else {
                ("were", "are")
            };
            self.say(&format!(
                "{} {} {} still open at shutdown and {} not sent: a span is sent when it closes",
                count,
                Signal::Traces.items(count),
                was,
                is
            ));
        }
    }

    /// The totals of every kind that happened more than once (the first
    /// time was said in full already).
    pub(crate) fn summary(&mut self) {
        let mut lines = Vec::new();
        for tally in &self.tallies {
            if tally.times > 1 {
                lines.push(format!(
                    "at shutdown: {} {} lost in all to {} ({} batches)",
                    tally.items,
                    tally.signal.items(tally.items),
                    tally.label,
                    tally.times
                ));
            }
        }
        for tally in &self.partial {
            if tally.times > 1 {
                lines.push(format!(
                    "at shutdown: {} rejected {} {} in all ({} partial successes)",
                    tally.label,
                    tally.items,
                    tally.signal.items(tally.items),
                    tally.times
                ));
            }
        }
        self.outbox.extend(lines);
    }
}

/// A collector's words, made safe to print on one line and cut short.
pub(crate) fn quoted(text: &str) -> String {
    let mut out: String = text
        .chars()
        .map(|c| if c.is_control() { ' ' } else { c })
        .take(MAX_QUOTED_CHARS)
        .collect();
    if text.chars().nth(MAX_QUOTED_CHARS).is_some() {
        out.push_str("...");
    }
    out.trim().to_string()
}

#[cfg(test)]
mod tests {
    use super::*;
    use std::sync::{Arc, Mutex};

    fn reporter() -> (Reporter, Arc<Mutex<Vec<String>>>) {
        let lines = Arc::new(Mutex::new(Vec::new()));
        let sink = lines.clone();
        let sink = ReportSink::new(move |line| sink.lock().unwrap().push(line.to_string()));
        (Reporter::new(sink, Duration::from_millis(30_000)), lines)
    }

    /// Writes what the reporter queued.
    fn written(reporter: &mut Reporter, lines: &Arc<Mutex<Vec<String>>>) -> Vec<String> {
        let (queued, sink) = reporter.take_lines();
        for line in queued {
            sink.report(&line);
        }
        lines.lock().unwrap().clone()
    }

    #[test]
    fn each_kind_is_said_once_per_signal_then_summed_up() {
        let (mut reporter, lines) = reporter();
        let url = "http://localhost:4318/v1/traces";
        let refused = Failure::Unreachable("connection refused".into());
        reporter.lost(Signal::Traces, url, &refused, 512);
        reporter.lost(Signal::Traces, url, &refused, 100);
        reporter.lost(Signal::Logs, "http://localhost:4318/v1/logs", &refused, 1);
        let bad_request = Failure::Refused {
            status: 400,
            reason: "Bad Request".into(),
            said: Some("field\nmissing".into()),
        };
        reporter.lost(Signal::Traces, url, &bad_request, 3);
        reporter.summary();
        assert_eq!(
            written(&mut reporter, &lines),
            [
                "ferrow: otlp: cannot reach http://localhost:4318/v1/traces: connection refused; \
                 512 spans lost (retrying later batches; further failures of this kind are counted silently)",
                "ferrow: otlp: cannot reach http://localhost:4318/v1/logs: connection refused; \
                 1 log record lost (retrying later batches; further failures of this kind are counted silently)",
                "ferrow: otlp: http://localhost:4318/v1/traces refused the request: 400 Bad Request: \
                 field missing; 3 spans lost (not retried; further failures of this kind are counted silently)",
                "ferrow: otlp: at shutdown: 612 spans lost in all to cannot reach \
                 http://localhost:4318/v1/traces (2 batches)",
            ]
        );
        let stats = reporter.stats();
        assert_eq!((stats.spans.lost, stats.logs.lost), (615, 1));
    }

    #[test]
    fn queue_drops_at_most_once_a_minute_and_at_the_end() {
        let (mut reporter, lines) = reporter();
        let start = Instant::now();
        reporter.queue_drops(start, 0, 0, false);
        reporter.queue_drops(start, 1234, 0, false);
        reporter.queue_drops(start + Duration::from_secs(30), 2000, 1, false);
        reporter.queue_drops(start + Duration::from_secs(61), 2500, 1, false);
        reporter.queue_drops(start + Duration::from_secs(62), 2600, 1, true);
        reporter.queue_drops(start + Duration::from_secs(63), 2600, 1, true);
        assert_eq!(
            written(&mut reporter, &lines),
            [
                "ferrow: otlp: 1234 spans dropped: the queue was full",
                "ferrow: otlp: 1266 spans dropped: the queue was full",
                "ferrow: otlp: 1 log record dropped: the queue was full",
                "ferrow: otlp: 100 spans dropped: the queue was full",
            ]
        );
        assert_eq!(reporter.stats().spans.dropped, 2600);
    }

    #[test]
    fn quoting_flattens_and_cuts() {
        assert_eq!(quoted(" a\r\nb\u{1b}[31m "), "a  b [31m");
        let long = "x".repeat(500);
        assert_eq!(
            quoted(&long),
            format!("{}...", "x".repeat(MAX_QUOTED_CHARS))
        );
    }
}
