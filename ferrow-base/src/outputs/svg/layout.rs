//! Where everything goes: the time scale, a lane per thread with a row per
//! depth, bars merged where they are narrower than a pixel, labels where
//! they fit, and events as ticks.

use std::borrow::Cow;

use super::record::{EventRecord, Interval, SpanInfo, ThreadRecord};
use crate::Level;

/// Width of the time axis, in pixels.
pub(super) const PLOT_WIDTH: f64 = 1200.0;
/// Rows per lane at most; deeper intervals share the last row.
pub(super) const MAX_ROWS: usize = 32;
/// Intervals narrower than this (pixels) are merged with their neighbours.
const MIN_BAR: f64 = 1.0;
/// Events closer than this (pixels) to the first of a tick share it.
const TICK_SPACING: f64 = 3.0;
/// Font size of bar labels, and the estimated width of one character.
pub(super) const LABEL_FONT: f64 = 11.0;
const LABEL_CHAR: f64 = 0.6 * LABEL_FONT;
/// Space between a bar's edge and its label.
pub(super) const LABEL_PAD: f64 = 3.0;
/// A name cut short keeps at least this many characters (ellipsis
/// included), or is left out.
const MIN_CUT_LABEL: usize = 4;

/// The picture of a run, in pixels along the time axis and rows within
/// lanes; [`render`](super::render) adds the rest.
pub(super) struct Picture<'a> {
    /// Nanoseconds from the output's start to its finish.
    pub(super) total: u64,
    pub(super) lanes: Vec<Lane<'a>>,
    /// Spans made, intervals entered and events recorded.
    pub(super) spans: usize,
    pub(super) intervals: usize,
    pub(super) events: usize,
    pub(super) errors: usize,
    pub(super) warnings: usize,
}

/// One thread.
pub(super) struct Lane<'a> {
    pub(super) number: u64,
    pub(super) name: &'a str,
    pub(super) rows: usize,
    /// By row, then by time.
    pub(super) marks: Vec<Mark<'a>>,
    /// By time.
    pub(super) ticks: Vec<Tick<'a>>,
}

/// A bar, or several merged, in one row of a lane.
pub(super) struct Mark<'a> {
    pub(super) x: f64,
    pub(super) width: f64,
    pub(super) row: usize,
    pub(super) what: Marked<'a>,
}

pub(super) enum Marked<'a> {
    /// One interval of one span.
    Bar {
        span: &'a SpanInfo,
        interval: &'a Interval,
        label: Option<Cow<'a, str>>,
    },
    /// Intervals each narrower than a pixel, each starting within a pixel
    /// of the ones before: one mark from the first start to the last end.
    Merged(Merged<'a>),
}

pub(super) struct Merged<'a> {
    pub(super) count: usize,
    /// Sum of the intervals' durations.
    pub(super) busy: u64,
    pub(super) start: u64,
    pub(super) end: u64,
    pub(super) first: &'a SpanInfo,
    pub(super) same_name: bool,
    pub(super) same_target: bool,
}

/// Events of one lane close together in time.
pub(super) struct Tick<'a> {
    pub(super) x: f64,
    /// By time; at least one.
    pub(super) events: &'a [EventRecord],
    /// The most severe level among them.
    pub(super) level: Level,
}

/// Lays out the threads (in order of first appearance) ending by `end`
/// nanoseconds. Sorts each thread's intervals and events.
pub(super) fn lay_out<'a>(
    spans: &'a [Option<SpanInfo>],
    threads: &'a mut [ThreadRecord],
    end: u64,
) -> Picture<'a> {
    let mut total = end;
    for thread in threads.iter_mut() {
        thread
            .intervals
            .sort_unstable_by_key(|i| (row_of(i), i.start, std::cmp::Reverse(i.end)));
        thread.events.sort_by_key(|e| e.time);
        let last_end = thread.intervals.iter().map(|i| i.end).max();
        let last_event = thread.events.last().map(|e| e.time);
        total = total
            .max(last_end.unwrap_or(0))
            .max(last_event.unwrap_or(0));
    }
    let threads: &'a [ThreadRecord] = threads;
    let scale = PLOT_WIDTH / total.max(1) as f64;
    let events = threads.iter().flat_map(|t| &t.events);
    Picture {
        total,
        lanes: threads
            .iter()
            .map(|thread| Lane {
                number: thread.number,
                name: &thread.name,
                rows: thread
                    .intervals
                    .iter()
                    .map(|i| row_of(i) + 1)
                    .max()
                    .unwrap_or(1),
                marks: marks(spans, &thread.intervals, scale),
                ticks: ticks(&thread.events, scale),
            })
            .collect(),
        spans: spans.iter().filter(|s| s.is_some()).count(),
        intervals: threads.iter().map(|t| t.intervals.len()).sum(),
        events: events.clone().count(),
        errors: events.clone().filter(|e| e.level == Level::ERROR).count(),
        warnings: events.filter(|e| e.level == Level::WARN).count(),
    }
}

fn row_of(interval: &Interval) -> usize {
    (interval.depth as usize).min(MAX_ROWS - 1)
}

/// Whether the interval is deeper than the last row, which it shares.
pub(super) fn folded(interval: &Interval) -> bool {
    interval.depth as usize >= MAX_ROWS
}

/// The marks of one lane's intervals, sorted by row and start.
fn marks<'a>(
    spans: &'a [Option<SpanInfo>],
    intervals: &'a [Interval],
    scale: f64,
) -> Vec<Mark<'a>> {
    let mut marks = Vec::new();
    let mut pending: Option<Pending<'a>> = None;
    for interval in intervals {
        let span = match spans.get(interval.span as usize).and_then(Option::as_ref) {
            Some(span) => span,
            None => continue,
        };
        let row = row_of(interval);
        let x0 = interval.start as f64 * scale;
        let x1 = interval.end.max(interval.start) as f64 * scale;
        if x1 - x0 >= MIN_BAR {
            marks.extend(pending.take().map(Pending::into_mark));
            marks.push(Mark {
                x: x0,
                width: x1 - x0,
                row,
                what: Marked::Bar {
                    span,
                    interval,
                    label: if folded(interval) {
                        // Nested inside the bar of that row: a label
                        // would cover the ones around it.
                        None
                    } else {
                        label(span.name, x1 - x0)
                    },
                },
            });
            continue;
        }
        match &mut pending {
            Some(p) if p.row == row && x0 <= p.x1 + MIN_BAR => p.add(span, interval, x1),
            _ => {
                marks.extend(pending.take().map(Pending::into_mark));
                pending = Some(Pending::new(span, interval, row, x0, x1));
            }
        }
    }
    marks.extend(pending.map(Pending::into_mark));
    marks
}

/// A merge in progress, with its extent in pixels.
struct Pending<'a> {
    merged: Merged<'a>,
    first: &'a Interval,
    row: usize,
    x0: f64,
    x1: f64,
}

impl<'a> Pending<'a> {
    fn new(span: &'a SpanInfo, interval: &'a Interval, row: usize, x0: f64, x1: f64) -> Self {
        Pending {
            merged: Merged {
                count: 1,
                busy: interval.end.saturating_sub(interval.start),
                start: interval.start,
                end: interval.end,
                first: span,
                same_name: true,
                same_target: true,
            },
            first: interval,
            row,
            x0,
            x1,
        }
    }

    fn add(&mut self, span: &SpanInfo, interval: &Interval, x1: f64) {
        let merged = &mut self.merged;
        merged.count += 1;
        merged.busy += interval.end.saturating_sub(interval.start);
        merged.end = merged.end.max(interval.end);
        merged.same_name &= span.name == merged.first.name;
        merged.same_target &= span.target == merged.first.target;
        self.x1 = self.x1.max(x1);
    }

    /// A mark at least a pixel wide; a single interval stays a bar.
    fn into_mark(self) -> Mark<'a> {
        let what = if self.merged.count == 1 {
            Marked::Bar {
                span: self.merged.first,
                interval: self.first,
                label: None,
            }
        } else {
            Marked::Merged(self.merged)
        };
        Mark {
            x: self.x0,
            width: (self.x1 - self.x0).max(MIN_BAR),
            row: self.row,
            what,
        }
    }
}

/// `name` as it fits in a bar `width` pixels wide: whole, cut short with an
/// ellipsis, or not at all. Looks at no more characters than fit.
pub(super) fn label(name: &str, width: f64) -> Option<Cow<'_, str>> {
    fit(name, width - 2.0 * LABEL_PAD, LABEL_CHAR)
}

/// `text` in `room` pixels at `char_width` pixels per character.
pub(super) fn fit(text: &str, room: f64, char_width: f64) -> Option<Cow<'_, str>> {
    // The epsilon keeps an exact fit from rounding down.
    let fits = (room / char_width + 1e-9).max(0.0) as usize;
    if text.is_empty() || fits == 0 {
        return None;
    }
    let mut starts = text.char_indices().map(|(i, _)| i);
    if starts.clone().nth(fits).is_none() {
        return Some(Cow::Borrowed(text));
    }
    if fits < MIN_CUT_LABEL {
        return None;
    }
    let cut = starts.nth(fits - 1).unwrap_or(text.len());
    Some(Cow::Owned(format!("{}…", &text[..cut])))
}

/// The ticks of one lane's events, sorted by time.
fn ticks(events: &[EventRecord], scale: f64) -> Vec<Tick<'_>> {
    let mut ticks = Vec::new();
    let mut rest = events;
    while let Some(first) = rest.first() {
        let x = first.time as f64 * scale;
        let n = rest
            .iter()
            .position(|e| e.time as f64 * scale - x >= TICK_SPACING)
            .unwrap_or(rest.len());
        let (group, after) = rest.split_at(n);
        ticks.push(Tick {
            x,
            events: group,
            level: group.iter().map(|e| e.level).min().unwrap_or(Level::TRACE),
        });
        rest = after;
    }
    ticks
}

#[cfg(test)]
mod tests {
    use super::*;
    use std::sync::Arc;

    fn span(name: &'static str, target: &'static str) -> Option<SpanInfo> {
        Some(SpanInfo {
            name,
            target,
            level: Level::INFO,
            fields: String::new(),
        })
    }

    fn interval(span: u32, depth: u32, start: u64, end: u64) -> Interval {
        Interval {
            start,
            end,
            span,
            depth,
        }
    }

    fn thread(intervals: Vec<Interval>) -> ThreadRecord {
        let mut thread = ThreadRecord::new(0, 1, Arc::from("t"));
        thread.intervals = intervals;
        thread
    }

    /// `(row, x, width, what)` of each mark, `what` a label, `-` for a bar
    /// without one, or `N×` for N merged intervals.
    fn summary(lane: &Lane<'_>) -> Vec<(usize, f64, f64, String)> {
        lane.marks
            .iter()
            .map(|m| {
                let what = match &m.what {
                    Marked::Bar { label, .. } => label.as_deref().unwrap_or("-").to_owned(),
                    Marked::Merged(merged) => format!("{}×", merged.count),
                };
                (m.row, m.x, m.width, what)
            })
            .collect()
    }

    #[test]
    fn labels_are_whole_cut_short_or_left_out() {
        // 6.6 px per character, 3 px of padding on each side.
        for (name, width, shown) in [
            ("load", 4.0 * 6.6 + 6.0, Some("load")),
            ("load", 4.0 * 6.6 + 5.0, None),
            ("request", 7.0 * 6.6 + 6.0, Some("request")),
            ("request", 5.0 * 6.6 + 6.0, Some("requ…")),
            ("request", 4.0 * 6.6 + 6.0, Some("req…")),
            ("request", 3.0 * 6.6 + 6.0, None),
            ("ab", 2.0 * 6.6 + 6.0, Some("ab")),
            ("ab", 1.0 * 6.6 + 6.0, None),
            ("ünïcødé", 5.0 * 6.6 + 6.0, Some("ünïc…")),
            ("", 1000.0, None),
            ("x", 0.5, None),
        ] {
            assert_eq!(
                label(name, width).as_deref(),
                shown,
                "{} in {}",
                name,
                width
            );
        }
    }

    #[test]
    fn rows_follow_depth_and_narrow_bars_merge() {
        let spans = [
            span("outer", "app"),
            span("tiny", "app"),
            span("other", "db"),
        ];
        // 1200 px for 1200 ns: a pixel per nanosecond.
        let mut threads = [thread(vec![
            interval(0, 0, 0, 1000),
            // Three sub-pixel intervals within a pixel of each other, then
            // a gap, then one alone: it is drawn as a bar a pixel wide.
            interval(1, 1, 10, 10),
            interval(2, 1, 11, 11),
            interval(1, 1, 12, 12),
            interval(1, 1, 50, 50),
            interval(0, 1, 100, 200),
            // Deeper than the rows there are: the last row.
            interval(1, 40, 300, 400),
        ])];
        let picture = lay_out(&spans, &mut threads, 1200);
        let lane = &picture.lanes[0];
        assert_eq!(lane.rows, MAX_ROWS);
        assert_eq!(
            summary(lane),
            [
                (0, 0.0, 1000.0, "outer".to_owned()),
                (1, 10.0, 2.0, "3×".to_owned()),
                (1, 50.0, 1.0, "-".to_owned()),
                (1, 100.0, 100.0, "outer".to_owned()),
                // Folded into the last row: no label there.
                (MAX_ROWS - 1, 300.0, 100.0, "-".to_owned()),
            ]
        );
        match &lane.marks[1].what {
            Marked::Merged(m) => {
                assert_eq!((m.start, m.end, m.busy), (10, 12, 0));
                assert!(!m.same_name && !m.same_target);
            }
            Marked::Bar { .. } => panic!("not merged"),
        }
    }

    #[test]
    fn many_tiny_intervals_make_a_bounded_number_of_marks() {
        let spans = [span("outer", "app"), span("tiny", "app")];
        // 1000 groups of 200 intervals 3 ns long, 5 ns apart; between
        // groups a gap a little wider than a pixel, so each group is one
        // mark.
        let (groups, per_group, gap) = (1000u64, 200u64, 20_000u64);
        let mut intervals = Vec::new();
        let mut at = 0;
        for _ in 0..groups {
            at += gap;
            for _ in 0..per_group {
                intervals.push(interval(1, 1, at, at + 3));
                at += 5;
            }
        }
        intervals.push(interval(0, 0, 0, at));
        let mut threads = [thread(intervals)];
        let picture = lay_out(&spans, &mut threads, at);
        let marks = &picture.lanes[0].marks;
        assert_eq!(marks.len(), groups as usize + 1);
        let represented: usize = marks
            .iter()
            .map(|m| match &m.what {
                Marked::Bar { .. } => 1,
                Marked::Merged(merged) => {
                    assert!(merged.same_name && merged.same_target);
                    assert_eq!(merged.busy, 3 * per_group);
                    merged.count
                }
            })
            .sum();
        assert_eq!(represented, (groups * per_group) as usize + 1);
    }

    #[test]
    fn close_events_share_a_tick_of_their_most_severe_level() {
        let event = |time, level| EventRecord {
            time,
            level,
            target: "app",
            message: String::new(),
            fields: String::new(),
        };
        let events = [
            event(0, Level::INFO),
            event(2, Level::ERROR),
            event(3, Level::DEBUG),
            event(10, Level::WARN),
        ];
        let ticks = ticks(&events, 1.0);
        let got: Vec<(f64, usize, Level)> = ticks
            .iter()
            .map(|t| (t.x, t.events.len(), t.level))
            .collect();
        assert_eq!(
            got,
            [
                (0.0, 2, Level::ERROR),
                (3.0, 1, Level::DEBUG),
                (10.0, 1, Level::WARN)
            ]
        );
    }
}
