//! Writing a [`Picture`] as SVG: a heading with the run's duration, a
//! legend, the time axis, and a lane per thread with its bars, labels and
//! event ticks; tooltips are `<title>` elements.
//!
//! Bars are coloured by target: a target is a part of the program (a
//! module, a subsystem), so the eye follows one part across threads, while
//! nearly every span has the same level. Events are coloured by level,
//! errors red, because an event's level is what a reader looks for; no
//! target colour is red.

use std::fmt::Write as _;

use super::layout::{fit, folded, PLOT_WIDTH};
use super::layout::{Lane, Mark, Marked, Merged, Picture, Tick, LABEL_FONT, LABEL_PAD};
use super::record::{EventRecord, Interval, SpanInfo};
use super::units::{count, duration, Axis};
use super::xml::push_escaped;
use crate::outputs::shared::writer::LineWriter;
use crate::Level;

const MARGIN: f64 = 16.0;
/// Where the axis labels sit and where the first lane starts.
const AXIS_LABELS: f64 = 90.0;
const LANES_TOP: f64 = 98.0;
/// The strip for event ticks at the top of each lane.
const STRIP: f64 = 14.0;
const ROW: f64 = 18.0;
const BAR: f64 = 16.0;
const LANE_PAD: f64 = 6.0;
/// Room for the thread's name and number.
const MIN_LANE: f64 = 46.0;
/// Thread names: font size, and the narrowest and widest name column.
const NAME_FONT: f64 = 12.0;
const GUTTER: (f64, f64) = (96.0, 240.0);
/// Legend text size.
const SMALL_FONT: f64 = 11.0;
/// Events listed in the tooltip of a tick that stands for several.
const LISTED_EVENTS: usize = 8;
/// The text is handed to the writer in pieces about this big.
const CHUNK: usize = 64 * 1024;

/// Bar colours by target: light enough for dark labels, none of them red.
const PALETTE: [&str; 10] = [
    "#8cb8e2", "#8fd1a6", "#c4a9e8", "#f1c77e", "#7fcfcb", "#f2adc8", "#bccf84", "#f6b98d",
    "#a9b6ef", "#d5c0a1",
];
/// Merged marks whose intervals have different targets.
const MIXED: &str = "#b3bcc6";
/// Event colours by level, `TRACE` to `ERROR`.
const LEVELS: [&str; 5] = ["#8c959f", "#5b8fc7", "#2f9e57", "#d49a1f", "#d1242f"];

const STYLE: &str = "<style>
text{font-family:system-ui,-apple-system,\"Segoe UI\",Roboto,\"Helvetica Neue\",Arial,\"DejaVu Sans\",sans-serif;fill:#1f2328}
.h{font-size:16px;font-weight:600}
.sub,.key{font-size:11px;fill:#57606a}
.ax{font-size:10px;fill:#57606a}
.grid{stroke:#d8dee4;stroke-width:1}
.alt{fill:#f6f8fa}
.sep{stroke:#d0d7de;stroke-width:1}
.tn{font-size:12px;font-weight:600}
.tk{font-size:10px;fill:#6e7781}
.l{font-size:11px;pointer-events:none}
.b:hover{stroke:#1f2328;stroke-width:1}
.err{stroke:#d1242f;stroke-width:1.5}
.m{fill-opacity:.6}
.el{stroke:#d1242f;stroke-width:1;stroke-dasharray:3 2;opacity:.55;pointer-events:none}
";

/// Writes `picture` of the program `program` to `out` and finishes it.
pub(super) fn render(picture: &Picture<'_>, program: &str, out: &LineWriter) {
    let colours = Colours::new(picture);
    let mut svg = Text {
        text: String::with_capacity(CHUNK + 4096),
        out,
    };
    let gutter = gutter(&picture.lanes);
    let width = (gutter + PLOT_WIDTH + MARGIN).round();
    let heights: Vec<f64> = picture.lanes.iter().map(lane_height).collect();
    let lanes_bottom = LANES_TOP + heights.iter().sum::<f64>();
    let height = (lanes_bottom + MARGIN).round();
    let scale = PLOT_WIDTH / picture.total.max(1) as f64;

    let s = &mut svg.text;
    s.push_str("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    let _ = writeln!(
        s,
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{w}\" height=\"{h}\" viewBox=\"0 0 {w} {h}\">",
        w = width,
        h = height
    );
    s.push_str(STYLE);
    for (i, colour) in PALETTE.iter().enumerate() {
        let _ = writeln!(s, ".c{}{{fill:{}}}", i, colour);
    }
    let _ = writeln!(s, ".mix{{fill:{}}}", MIXED);
    for (i, colour) in LEVELS.iter().enumerate() {
        let _ = writeln!(s, ".e{}{{fill:{}}}", i, colour);
    }
    s.push_str("</style>\n");
    let _ = writeln!(
        s,
        "<rect width=\"{}\" height=\"{}\" fill=\"#ffffff\"/>",
        width, height
    );
    heading(s, picture, program);
    legend(s, picture, &colours, width);

    // Lane backgrounds and names first, the grid over them, then the bars.
    let mut top = LANES_TOP;
    for (i, (lane, height)) in picture.lanes.iter().zip(&heights).enumerate() {
        lane_background(s, lane, i, top, *height, width, gutter);
        top += height;
    }
    axis(s, picture.total, scale, gutter, lanes_bottom);
    svg.chunk();

    let mut top = LANES_TOP;
    for (lane, height) in picture.lanes.iter().zip(&heights) {
        let _ = writeln!(
            svg.text,
            "<g class=\"lane\" transform=\"translate({:.1},{})\">",
            gutter, top
        );
        for mark in &lane.marks {
            bar(&mut svg.text, mark, &colours, lane.name);
            svg.chunk();
        }
        for tick in &lane.ticks {
            event_tick(&mut svg.text, tick, *height);
            svg.chunk();
        }
        svg.text.push_str("</g>\n");
        top += height;
    }
    let _ = writeln!(
        svg.text,
        "<line class=\"sep\" x1=\"0\" y1=\"{t}\" x2=\"{w}\" y2=\"{t}\"/>",
        t = lanes_bottom,
        w = width
    );
    svg.text.push_str("</svg>\n");
    out.finish(svg.text.as_bytes());
}

/// The document so far, handed to the writer in whole lines.
struct Text<'a> {
    text: String,
    out: &'a LineWriter,
}

impl<'a> Text<'a> {
    fn chunk(&mut self) {
        if self.text.len() >= CHUNK {
            self.out.write(self.text.as_bytes());
            self.text.clear();
        }
    }
}

fn lane_height(lane: &Lane<'_>) -> f64 {
    (STRIP + lane.rows as f64 * ROW + LANE_PAD).max(MIN_LANE)
}

/// The width of the thread-name column: the longest name, within bounds.
fn gutter(lanes: &[Lane<'_>]) -> f64 {
    let longest = lanes
        .iter()
        .map(|l| l.name.chars().take(64).count().max(9))
        .max()
        .unwrap_or(0);
    (MARGIN + longest as f64 * 0.6 * NAME_FONT + 12.0).clamp(GUTTER.0, GUTTER.1)
}

fn heading(s: &mut String, picture: &Picture<'_>, program: &str) {
    s.push_str("<text class=\"h\" x=\"16\" y=\"26\">");
    push_escaped(s, program);
    s.push_str(" — ");
    s.push_str(&duration(picture.total));
    s.push_str("</text>\n<text class=\"sub\" x=\"16\" y=\"44\">");
    let threads = picture.lanes.len();
    let _ = write!(
        s,
        "{} thread{} · {} span{} entered {} time{} · {} event{}",
        count(threads),
        plural(threads),
        count(picture.spans),
        plural(picture.spans),
        count(picture.intervals),
        plural(picture.intervals),
        count(picture.events),
        plural(picture.events),
    );
    if picture.errors > 0 || picture.warnings > 0 {
        let _ = write!(
            s,
            ": {} error{}, {} warning{}",
            count(picture.errors),
            plural(picture.errors),
            count(picture.warnings),
            plural(picture.warnings)
        );
    }
    s.push_str("</text>\n");
}

fn plural(n: usize) -> &'static str {
    if n == 1 {
        ""
    } else {
        "s"
    }
}

/// Target colours from the left, event levels at the right.
fn legend(s: &mut String, picture: &Picture<'_>, colours: &Colours<'_>, width: f64) {
    const Y: f64 = 66.0;
    let char_width = 0.6 * SMALL_FONT;
    let mut present = [false; 5];
    for tick in picture.lanes.iter().flat_map(|l| &l.ticks) {
        for event in tick.events {
            present[level_index(event.level)] = true;
        }
    }
    let levels: Vec<Level> = Level::ALL
        .iter()
        .rev()
        .copied()
        .filter(|l| present[level_index(*l)])
        .collect();
    // Level names are capitals, wider than the average character.
    let level_advance = |l: &Level| 14.0 + l.as_str().len() as f64 * 0.75 * SMALL_FONT + 10.0;
    let levels_width: f64 = if levels.is_empty() {
        0.0
    } else {
        7.0 * char_width + levels.iter().map(level_advance).sum::<f64>()
    };
    let mut x = MARGIN;
    let room = width - MARGIN - levels_width - 24.0;
    for (i, (target, colour)) in colours.targets.iter().enumerate() {
        let shown = if target.is_empty() {
            "(no target)"
        } else {
            target
        };
        let advance = 14.0 + shown.chars().take(80).count() as f64 * char_width + 12.0;
        let rest = colours.targets.len() - i;
        if x + advance > room - if rest > 1 { 70.0 } else { 0.0 } {
            let _ = writeln!(
                s,
                "<text class=\"key\" x=\"{:.1}\" y=\"{}\">+{} more</text>",
                x, Y, rest
            );
            break;
        }
        let _ = writeln!(
            s,
            "<rect class=\"c{}\" x=\"{:.1}\" y=\"{}\" width=\"10\" height=\"10\" rx=\"2\"/>",
            colour,
            x,
            Y - 9.0
        );
        let _ = write!(s, "<text class=\"key\" x=\"{:.1}\" y=\"{}\">", x + 14.0, Y);
        push_escaped(s, shown);
        s.push_str("</text>\n");
        x += advance;
    }
    if levels.is_empty() {
        return;
    }
    let mut x = width - MARGIN - levels_width;
    let _ = writeln!(
        s,
        "<text class=\"key\" x=\"{:.1}\" y=\"{}\">events:</text>",
        x, Y
    );
    x += 7.0 * char_width;
    for level in levels {
        triangle(s, level, x + 5.0, Y - 9.0);
        s.push_str("/>\n");
        let _ = writeln!(
            s,
            "<text class=\"key\" x=\"{:.1}\" y=\"{}\">{}</text>",
            x + 14.0,
            Y,
            level
        );
        x += level_advance(&level);
    }
}

fn lane_background(
    s: &mut String,
    lane: &Lane<'_>,
    index: usize,
    top: f64,
    height: f64,
    width: f64,
    gutter: f64,
) {
    if index % 2 == 1 {
        let _ = writeln!(
            s,
            "<rect class=\"alt\" x=\"0\" y=\"{}\" width=\"{}\" height=\"{}\"/>",
            top, width, height
        );
    }
    let _ = writeln!(
        s,
        "<line class=\"sep\" x1=\"0\" y1=\"{t}\" x2=\"{w}\" y2=\"{t}\"/>",
        t = top,
        w = width
    );
    let y = top + STRIP + 12.0;
    let _ = write!(s, "<text class=\"tn\" x=\"{}\" y=\"{}\"><title>", MARGIN, y);
    push_escaped(s, lane.name);
    s.push_str("</title>");
    let room = gutter - MARGIN - 8.0;
    if let Some(name) = fit(lane.name, room, 0.6 * NAME_FONT) {
        push_escaped(s, &name);
    }
    s.push_str("</text>\n");
    let _ = writeln!(
        s,
        "<text class=\"tk\" x=\"{}\" y=\"{}\">thread {}</text>",
        MARGIN,
        y + 14.0,
        lane.number
    );
}

/// Round ticks along the top and grid lines down through the lanes.
fn axis(s: &mut String, total: u64, scale: f64, gutter: f64, bottom: f64) {
    let axis = Axis::new(total);
    for (i, (time, label)) in axis.ticks(total).into_iter().enumerate() {
        let x = gutter + time * scale;
        let anchor = if i == 0 { "start" } else { "middle" };
        let _ = writeln!(
            s,
            "<text class=\"ax\" x=\"{:.1}\" y=\"{}\" text-anchor=\"{}\">{}</text>",
            x, AXIS_LABELS, anchor, label
        );
        let _ = writeln!(
            s,
            "<line class=\"grid\" x1=\"{x:.1}\" y1=\"{}\" x2=\"{x:.1}\" y2=\"{}\"/>",
            AXIS_LABELS + 3.0,
            bottom,
            x = x
        );
    }
}

fn bar(s: &mut String, mark: &Mark<'_>, colours: &Colours<'_>, thread: &str) {
    let y = STRIP + mark.row as f64 * ROW + (ROW - BAR) / 2.0;
    let (class, extra) = match &mark.what {
        Marked::Bar { span, interval, .. } => (
            colours.class(span.target),
            match (span.level == Level::ERROR, folded(interval)) {
                (true, _) => " err",
                (false, true) => " m",
                (false, false) => "",
            },
        ),
        Marked::Merged(m) if m.same_target => (colours.class(m.first.target), " m"),
        Marked::Merged(_) => ("mix".to_owned(), " m"),
    };
    let _ = write!(
        s,
        "<rect class=\"b {}{}\" x=\"{:.1}\" y=\"{}\" width=\"{:.1}\" height=\"{}\" rx=\"2\"><title>",
        class, extra, mark.x, y, mark.width, BAR
    );
    match &mark.what {
        Marked::Bar { span, interval, .. } => bar_title(s, span, interval, thread),
        Marked::Merged(merged) => merged_title(s, merged),
    }
    s.push_str("</title></rect>\n");
    if let Marked::Bar {
        label: Some(label), ..
    } = &mark.what
    {
        let _ = write!(
            s,
            "<text class=\"l\" x=\"{:.1}\" y=\"{}\">",
            mark.x + LABEL_PAD,
            y + BAR / 2.0 + LABEL_FONT * 0.36
        );
        push_escaped(s, label);
        s.push_str("</text>\n");
    }
}

fn bar_title(s: &mut String, span: &SpanInfo, interval: &Interval, thread: &str) {
    push_escaped(s, span.name);
    s.push_str(" — ");
    s.push_str(&duration(interval.end.saturating_sub(interval.start)));
    s.push('\n');
    let _ = write!(s, "{} ", span.level);
    push_escaped(s, span.target);
    s.push('\n');
    if !span.fields.is_empty() {
        push_escaped(s, &span.fields);
        s.push('\n');
    }
    let _ = write!(
        s,
        "from {} to {} on ",
        duration(interval.start),
        duration(interval.end)
    );
    push_escaped(s, thread);
    if folded(interval) {
        let _ = write!(s, "\ndepth {}, drawn in the last row", interval.depth);
    }
}

fn merged_title(s: &mut String, merged: &Merged<'_>) {
    let _ = writeln!(
        s,
        "{} spans, each under a pixel wide — {} in all",
        count(merged.count),
        duration(merged.busy)
    );
    if merged.same_name && merged.same_target {
        s.push_str("all ");
        push_escaped(s, merged.first.name);
        s.push_str(" (");
        push_escaped(s, merged.first.target);
        s.push(')');
    } else if merged.same_target {
        s.push_str("all of ");
        push_escaped(s, merged.first.target);
        s.push_str(", the first ");
        push_escaped(s, merged.first.name);
    } else {
        s.push_str("of several targets, the first ");
        push_escaped(s, merged.first.name);
        s.push_str(" (");
        push_escaped(s, merged.first.target);
        s.push(')');
    }
    let _ = write!(
        s,
        "\nfrom {} to {}",
        duration(merged.start),
        duration(merged.end)
    );
}

fn event_tick(s: &mut String, tick: &Tick<'_>, lane_height: f64) {
    if tick.level == Level::ERROR {
        let _ = writeln!(
            s,
            "<line class=\"el\" x1=\"{x:.1}\" y1=\"{}\" x2=\"{x:.1}\" y2=\"{}\"/>",
            STRIP - 2.0,
            lane_height - LANE_PAD / 2.0,
            x = tick.x
        );
    }
    triangle(s, tick.level, tick.x, 2.0);
    s.push_str("><title>");
    if let [event] = tick.events {
        event_line(s, event);
        if !event.fields.is_empty() {
            s.push('\n');
            push_escaped(s, &event.fields);
        }
        s.push('\n');
        push_escaped(s, event.target);
    } else {
        tick_list(s, tick.events);
    }
    s.push_str("</title></path>\n");
}

/// A downward triangle 9 px wide, its tip at `x`, from `top`; the element
/// is left open for a title.
fn triangle(s: &mut String, level: Level, x: f64, top: f64) {
    let _ = write!(
        s,
        "<path class=\"e{}\" d=\"M{:.1} {:.1}h9l-4.5 9z\"",
        level_index(level),
        x - 4.5,
        top
    );
}

/// `LEVEL at TIME: message`.
fn event_line(s: &mut String, event: &EventRecord) {
    let _ = write!(s, "{} at {}", event.level, duration(event.time));
    if !event.message.is_empty() {
        s.push_str(": ");
        push_escaped(s, &event.message);
    }
}

/// Several events: how many of each level, then the most severe first.
fn tick_list(s: &mut String, events: &[EventRecord]) {
    let mut by_level = [0usize; 5];
    for event in events {
        by_level[level_index(event.level)] += 1;
    }
    let _ = write!(s, "{} events", count(events.len()));
    let mut sep = ": ";
    for level in Level::ALL.iter().rev() {
        let n = by_level[level_index(*level)];
        if n > 0 {
            let _ = write!(s, "{}{} {}", sep, count(n), level);
            sep = ", ";
        }
    }
    let mut listed: Vec<&EventRecord> = events.iter().collect();
    listed.sort_by_key(|e| e.level); // ERROR is the least level
    for event in listed.iter().take(LISTED_EVENTS) {
        s.push('\n');
        event_line(s, event);
        if !event.fields.is_empty() {
            s.push(' ');
            push_escaped(s, &event.fields);
        }
    }
    if events.len() > LISTED_EVENTS {
        let _ = write!(s, "\n… and {} more", count(events.len() - LISTED_EVENTS));
    }
}

fn level_index(level: Level) -> usize {
    Level::ALL.iter().position(|l| *l == level).unwrap_or(0)
}

/// The colour of each target drawn.
///
/// A target's colour comes from a hash of its name, so it stays the same
/// from run to run; targets whose hashes collide take the next free colour,
/// in the order of their names, while colours last.
struct Colours<'a> {
    /// By name.
    targets: Vec<(&'a str, usize)>,
}

impl<'a> Colours<'a> {
    fn new(picture: &Picture<'a>) -> Colours<'a> {
        let mut names: Vec<&'a str> = picture
            .lanes
            .iter()
            .flat_map(|l| &l.marks)
            .filter_map(|m| match &m.what {
                Marked::Bar { span, .. } => Some(span.target),
                Marked::Merged(m) if m.same_target => Some(m.first.target),
                Marked::Merged(_) => None,
            })
            .collect();
        names.sort_unstable();
        names.dedup();
        let mut taken = [false; PALETTE.len()];
        let targets = names
            .into_iter()
            .map(|name| {
                let mut colour = (fnv1a(name) % PALETTE.len() as u64) as usize;
                if taken.iter().any(|t| !t) {
                    while taken[colour] {
                        colour = (colour + 1) % PALETTE.len();
                    }
                }
                taken[colour] = true;
                (name, colour)
            })
            .collect();
        Colours { targets }
    }

    fn class(&self, target: &str) -> String {
        match self.targets.binary_search_by_key(&target, |t| t.0) {
            Ok(i) => format!("c{}", self.targets[i].1),
            Err(_) => "mix".to_owned(),
        }
    }
}

/// FNV-1a: a hash that does not change between runs or builds.
fn fnv1a(text: &str) -> u64 {
    text.bytes().fold(0xcbf2_9ce4_8422_2325, |hash, b| {
        (hash ^ u64::from(b)).wrapping_mul(0x0100_0000_01b3)
    })
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn target_colours_are_stable_and_distinct_while_they_last() {
        // The hash is fixed: these are the same on every machine and run.
        assert_eq!(fnv1a(""), 0xcbf2_9ce4_8422_2325);
        assert_eq!(fnv1a("a"), 0xaf63_dc4c_8601_ec8c);
        let spans: Vec<Option<SpanInfo>> = (0..12)
            .map(|i| {
                Some(SpanInfo {
                    name: "s",
                    target: ["a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"][i],
                    level: Level::INFO,
                    fields: String::new(),
                })
            })
            .collect();
        let mut thread = super::super::record::ThreadRecord::new(0, 1, "t".into());
        thread.intervals = (0..12)
            .map(|i| Interval {
                start: i * 10,
                end: i * 10 + 10,
                span: i as u32,
                depth: 0,
            })
            .collect();
        let mut threads = [thread];
        let picture = super::super::layout::lay_out(&spans, &mut threads, 120);
        let colours = Colours::new(&picture);
        let first_ten: Vec<usize> = colours.targets[..10].iter().map(|t| t.1).collect();
        let mut distinct = first_ten.clone();
        distinct.sort_unstable();
        distinct.dedup();
        assert_eq!(distinct.len(), 10, "{:?}", first_ten);
        assert_eq!(colours.class("zz"), "mix");
    }
}
