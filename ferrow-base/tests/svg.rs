#![cfg(feature = "svg")]
//! The svg output as a reader of the file sees it: well-formed XML (read
//! by a small checker here, and by `xmllint` when it is installed), a lane
//! per thread, bars in rows by depth, tooltips that say what was recorded,
//! text escaped, many spans merged into few marks, and a finish that
//! happens once.

use std::future::Future;
use std::pin::Pin;
use std::sync::{mpsc, Arc, Mutex};
use std::task::{Context, Poll, Wake, Waker};
use std::thread;
use std::time::Duration;

use ferrow::svg::Svg;
use ferrow::{collect, field, Instrument, Level};

mod support;

use support::Sink;

/// A tiny XML reader: enough to reject what is not well-formed and to find
/// elements, attributes and text in what is.
mod xml {
    #[derive(Debug)]
    pub struct Element {
        pub name: String,
        pub attrs: Vec<(String, String)>,
        pub children: Vec<Node>,
    }

    #[derive(Debug)]
    pub enum Node {
        Element(Element),
        Text(String),
    }

    impl Element {
        pub fn attr(&self, name: &str) -> Option<&str> {
            self.attrs
                .iter()
                .find(|(n, _)| n == name)
                .map(|(_, v)| v.as_str())
        }

        pub fn elements(&self) -> impl Iterator<Item = &Element> {
            self.children.iter().filter_map(|n| match n {
                Node::Element(e) => Some(e),
                Node::Text(_) => None,
            })
        }

        /// The element's own text (not its children's).
        pub fn text(&self) -> String {
            self.children
                .iter()
                .filter_map(|n| match n {
                    Node::Text(t) => Some(t.as_str()),
                    Node::Element(_) => None,
                })
                .collect()
        }

        pub fn title(&self) -> Option<String> {
            self.elements()
                .find(|e| e.name == "title")
                .map(|t| t.text())
        }

        pub fn has_class(&self, class: &str) -> bool {
            self.attr("class")
                .map_or(false, |c| c.split(' ').any(|c| c == class))
        }

        pub fn number(&self, attr: &str) -> f64 {
            self.attr(attr)
                .unwrap_or_else(|| panic!("no {} on {:?}", attr, self.name))
                .parse()
                .unwrap()
        }
    }

    /// Parses `doc`: an optional XML declaration, then one root element.
    pub fn parse(doc: &str) -> Result<Element, String> {
        if let Some((at, c)) = doc.char_indices().find(|&(_, c)| !allowed(c)) {
            return Err(format!("character {:?} at {} is not allowed in XML", c, at));
        }
        let mut p = Parser { doc, pos: 0 };
        if p.rest().starts_with("<?xml") {
            p.skip_past("?>")?;
        }
        p.skip_space();
        let root = p.element()?;
        p.skip_space();
        if p.pos != doc.len() {
            return Err(format!("content after the root element at {}", p.pos));
        }
        Ok(root)
    }

    fn allowed(c: char) -> bool {
        matches!(c, '\t' | '\n' | '\r') || (c >= ' ' && c != '\u{fffe}' && c != '\u{ffff}')
    }

    struct Parser<'a> {
        doc: &'a str,
        pos: usize,
    }

    impl<'a> Parser<'a> {
        fn rest(&self) -> &'a str {
            &self.doc[self.pos..]
        }

        fn fail<T>(&self, what: &str) -> Result<T, String> {
            let context: String = self.rest().chars().take(40).collect();
            Err(format!("{} at {}: {:?}", what, self.pos, context))
        }

        fn skip_space(&mut self) -> bool {
            let rest = self.rest();
            let trimmed = rest.trim_start_matches([' ', '\t', '\n', '\r']);
            self.pos += rest.len() - trimmed.len();
            rest.len() != trimmed.len()
        }

        fn skip_past(&mut self, end: &str) -> Result<(), String> {
            match self.rest().find(end) {
                Some(i) => {
                    self.pos += i + end.len();
                    Ok(())
                }
                None => self.fail(&format!("no {:?}", end)),
            }
        }

        fn eat(&mut self, s: &str) -> bool {
            let found = self.rest().starts_with(s);
            if found {
                self.pos += s.len();
            }
            found
        }

        fn name(&mut self) -> Result<String, String> {
            let rest = self.rest();
            let len = rest
                .find(|c: char| !(c.is_alphanumeric() || matches!(c, ':' | '_' | '-' | '.')))
                .unwrap_or(rest.len());
            let name = &rest[..len];
            match name.chars().next() {
                Some(c) if c.is_alphabetic() || c == '_' || c == ':' => {
                    self.pos += len;
                    Ok(name.to_owned())
                }
                _ => self.fail("expected a name"),
            }
        }

        fn element(&mut self) -> Result<Element, String> {
            if !self.eat("<") {
                return self.fail("expected an element");
            }
            let name = self.name()?;
            let mut element = Element {
                name,
                attrs: Vec::new(),
                children: Vec::new(),
            };
            loop {
                let spaced = self.skip_space();
                if self.eat("/>") {
                    return Ok(element);
                }
                if self.eat(">") {
                    break;
                }
                if !spaced {
                    return self.fail("expected space before an attribute");
                }
                let attr = self.name()?;
                self.skip_space();
                if !self.eat("=") {
                    return self.fail("expected =");
                }
                self.skip_space();
                let quote = match self.rest().chars().next() {
                    Some(q @ ('"' | '\'')) => q,
                    _ => return self.fail("expected a quoted value"),
                };
                self.pos += 1;
                let end = match self.rest().find(quote) {
                    Some(end) => end,
                    None => return self.fail("unterminated attribute"),
                };
                let raw = &self.rest()[..end];
                if raw.contains('<') {
                    return self.fail("< in an attribute value");
                }
                let value = decode(raw).or_else(|e| self.fail(&e))?;
                self.pos += end + 1;
                if element.attr(&attr).is_some() {
                    return self.fail("duplicate attribute");
                }
                element.attrs.push((attr, value));
            }
            loop {
                if self.eat("</") {
                    let name = self.name()?;
                    if name != element.name {
                        return self.fail(&format!("</{}> closes <{}>", name, element.name));
                    }
                    self.skip_space();
                    if !self.eat(">") {
                        return self.fail("expected >");
                    }
                    return Ok(element);
                }
                if self.eat("<!--") {
                    self.skip_past("-->")?;
                    continue;
                }
                if self.rest().starts_with('<') {
                    let child = self.element()?;
                    element.children.push(Node::Element(child));
                    continue;
                }
                let end = match self.rest().find('<') {
                    Some(end) => end,
                    None => return self.fail(&format!("<{}> is not closed", element.name)),
                };
                let raw = &self.rest()[..end];
                if raw.contains("]]>") {
                    return self.fail("]]> in text");
                }
                let text = decode(raw).or_else(|e| self.fail(&e))?;
                self.pos += end;
                element.children.push(Node::Text(text));
            }
        }
    }

    /// Replaces entity and character references; a bare `&` is an error.
    fn decode(raw: &str) -> Result<String, String> {
        let mut out = String::new();
        let mut rest = raw;
        while let Some(amp) = rest.find('&') {
            out.push_str(&rest[..amp]);
            let after = &rest[amp + 1..];
            let semi = after.find(';').ok_or("& without ;")?;
            let entity = &after[..semi];
            let c = match entity {
                "amp" => '&',
                "lt" => '<',
                "gt" => '>',
                "quot" => '"',
                "apos" => '\'',
                _ => {
                    let code = if let Some(hex) = entity.strip_prefix("#x") {
                        u32::from_str_radix(hex, 16).ok()
                    } else if let Some(dec) = entity.strip_prefix('#') {
                        dec.parse().ok()
                    } else {
                        None
                    };
                    code.and_then(char::from_u32)
                        .filter(|&c| allowed(c))
                        .ok_or_else(|| format!("unknown entity &{};", entity))?
                }
            };
            out.push(c);
            rest = &after[semi + 1..];
        }
        out.push_str(rest);
        Ok(out)
    }

    #[test]
    fn the_checker_rejects_what_is_not_well_formed() {
        for bad in [
            "<a>",
            "<a></b>",
            "<a>x & y</a>",
            "<a b=\"<\"/>",
            "<a b=\"1\" b=\"2\"/>",
            "<a b=\"1\"c=\"2\"/>",
            "<a>\u{1}</a>",
            "<a>&bogus;</a>",
            "<a>]]></a>",
            "<a/><b/>",
        ] {
            assert!(parse(bad).is_err(), "{:?}", bad);
        }
        let good = parse("<?xml version=\"1.0\"?>\n<a x='1 &amp; 2'><b>&lt;&#x41;&#66;</b>t</a>\n")
            .unwrap();
        assert_eq!(good.attr("x"), Some("1 & 2"));
        assert_eq!(good.elements().next().unwrap().text(), "<AB");
    }
}

use xml::Element;

/// An output at every level into a buffer.
fn output() -> (Arc<Svg>, Sink) {
    let buffer = Sink::default();
    let svg = Svg::new(buffer.clone()).with_filter("trace".parse().unwrap());
    (Arc::new(svg), buffer)
}

/// Records `f` on this thread into a new output and reads the picture.
fn draw(f: impl FnOnce(&Arc<Svg>)) -> Picture {
    let (svg, buffer) = output();
    collect::with(svg.clone(), || f(&svg));
    svg.finish();
    Picture::read(buffer.text())
}

/// Runs `f` on a new thread called `name`, recording into `svg`.
fn on_thread<R: Send + 'static>(
    svg: &Arc<Svg>,
    name: &str,
    f: impl FnOnce() -> R + Send + 'static,
) -> R {
    let svg = svg.clone();
    thread::Builder::new()
        .name(name.to_owned())
        .spawn(move || collect::with(svg, f))
        .unwrap()
        .join()
        .unwrap()
}

struct Picture {
    text: String,
    root: Element,
}

/// A bar as drawn: the span's name (from its tooltip), its row within the
/// lane (the rank of its height among the lane's bars), its extent, and
/// its tooltip.
#[derive(Debug)]
struct Bar {
    name: String,
    row: usize,
    x: f64,
    width: f64,
    title: String,
}

struct Lane<'a> {
    name: String,
    group: &'a Element,
}

impl Picture {
    fn read(text: String) -> Picture {
        let root = xml::parse(&text).unwrap_or_else(|e| panic!("{}\n{}", e, text));
        assert_eq!(root.name, "svg");
        assert_eq!(root.attr("xmlns"), Some("http://www.w3.org/2000/svg"));
        assert!(root.elements().any(|e| e.name == "style"));
        Picture { text, root }
    }

    fn lanes(&self) -> Vec<Lane<'_>> {
        let names = self
            .root
            .elements()
            .filter(|e| e.name == "text" && e.has_class("tn"));
        let groups = self
            .root
            .elements()
            .filter(|e| e.name == "g" && e.has_class("lane"));
        names
            .zip(groups)
            .map(|(name, group)| Lane {
                name: name.title().unwrap(),
                group,
            })
            .collect()
    }

    fn lane(&self, name: &str) -> Lane<'_> {
        self.lanes()
            .into_iter()
            .find(|l| l.name == name)
            .unwrap_or_else(|| panic!("no lane {}", name))
    }

    /// The texts of the heading and the line under it.
    fn heading(&self) -> (String, String) {
        let mut texts = self.root.elements().filter(|e| e.name == "text");
        (texts.next().unwrap().text(), texts.next().unwrap().text())
    }

    fn elements(&self) -> usize {
        fn count(e: &Element) -> usize {
            1 + e.elements().map(count).sum::<usize>()
        }
        count(&self.root)
    }
}

impl<'a> Lane<'a> {
    fn bars(&self) -> Vec<Bar> {
        let rects: Vec<&Element> = self
            .group
            .elements()
            .filter(|e| e.name == "rect" && e.has_class("b"))
            .collect();
        let mut ys: Vec<f64> = rects.iter().map(|r| r.number("y")).collect();
        ys.sort_by(f64::total_cmp);
        ys.dedup();
        rects
            .iter()
            .map(|r| {
                let title = r.title().expect("every bar has a tooltip");
                Bar {
                    name: title.split(" — ").next().unwrap().to_owned(),
                    row: ys.iter().position(|&y| y == r.number("y")).unwrap(),
                    x: r.number("x"),
                    width: r.number("width"),
                    title,
                }
            })
            .collect()
    }

    /// `(name, row)` of each bar, in the order drawn.
    fn rows(&self) -> Vec<(String, usize)> {
        self.bars().into_iter().map(|b| (b.name, b.row)).collect()
    }

    fn labels(&self) -> Vec<String> {
        self.group
            .elements()
            .filter(|e| e.name == "text" && e.has_class("l"))
            .map(|e| e.text())
            .collect()
    }

    /// The tooltips of the event ticks.
    fn ticks(&self) -> Vec<String> {
        self.group
            .elements()
            .filter(|e| e.name == "path")
            .map(|e| e.title().unwrap())
            .collect()
    }
}

/// Runs `xmllint --noout` on the text, when it is installed.
fn xmllint(text: &str) {
    let installed = std::process::Command::new("xmllint")
        .arg("--version")
        .output()
        .map_or(false, |o| o.status.success());
    if !installed {
        eprintln!("xmllint is not installed: only the checker in this file read the picture");
        return;
    }
    let path = std::env::temp_dir().join(format!(
        "ferrow-svg-test-{}-{:?}.svg",
        std::process::id(),
        thread::current().id()
    ));
    std::fs::write(&path, text).unwrap();
    let out = std::process::Command::new("xmllint")
        .arg("--noout")
        .arg(&path)
        .output()
        .unwrap();
    let _ = std::fs::remove_file(&path);
    assert!(
        out.status.success(),
        "xmllint: {}",
        String::from_utf8_lossy(&out.stderr)
    );
}

/// Pending on its first poll, ready on its second; an event each time.
struct TwoPolls(bool);

impl Future for TwoPolls {
    type Output = ();
    fn poll(mut self: Pin<&mut Self>, _: &mut Context<'_>) -> Poll<()> {
        ferrow::info!(second = self.0, "polled");
        if self.0 {
            Poll::Ready(())
        } else {
            self.0 = true;
            Poll::Pending
        }
    }
}

struct NoWake;

impl Wake for NoWake {
    fn wake(self: Arc<Self>) {}
}

fn poll<F: Future + Unpin>(future: &mut F) -> Poll<F::Output> {
    let waker = Waker::from(Arc::new(NoWake));
    Pin::new(future).poll(&mut Context::from_waker(&waker))
}

#[test]
fn threads_get_lanes_in_order_of_appearance_and_nesting_gives_rows() {
    let picture = draw(|svg| {
        let outer = ferrow::info_span!(target: "app", "outer", n = 1);
        let _outer = outer.enter();
        ferrow::info_span!("first child").in_scope(|| {
            ferrow::debug_span!("grandchild").in_scope(|| thread::sleep(Duration::from_millis(1)));
        });
        on_thread(svg, "second", || {
            ferrow::info_span!("x").in_scope(|| ferrow::info_span!("y").in_scope(|| {}));
            ferrow::info_span!("z").in_scope(|| {});
        });
        ferrow::info_span!("second child").in_scope(|| {});
        on_thread(svg, "third", || ferrow::warn!("only an event"));
    });
    xmllint(&picture.text);
    let main = thread::current().name().unwrap().to_owned();
    let names: Vec<String> = picture.lanes().into_iter().map(|l| l.name).collect();
    assert_eq!(names, [main.as_str(), "second", "third"]);

    let mut rows = picture.lane(&main).rows();
    rows.sort();
    let expected = [
        ("first child", 1),
        ("grandchild", 2),
        ("outer", 0),
        ("second child", 1),
    ];
    let expected: Vec<(String, usize)> =
        expected.iter().map(|(n, r)| (n.to_string(), *r)).collect();
    assert_eq!(rows, expected);
    let mut rows = picture.lane("second").rows();
    rows.sort();
    assert_eq!(
        rows,
        [
            ("x".to_owned(), 0),
            ("y".to_owned(), 1),
            ("z".to_owned(), 0)
        ]
    );
    assert!(picture.lane("third").bars().is_empty());
    let ticks = picture.lane("third").ticks();
    assert_eq!(ticks.len(), 1);
    assert!(ticks[0].starts_with("WARN at ") && ticks[0].contains(": only an event"));

    let outer = picture
        .lane(&main)
        .bars()
        .into_iter()
        .find(|b| b.name == "outer")
        .unwrap();
    let lines: Vec<&str> = outer.title.lines().collect();
    assert_eq!(lines[1..3], ["INFO app", "n=1"]);
    assert!(lines[3].starts_with("from ") && lines[3].ends_with(&format!(" on {}", main)));
    let (heading, counts) = picture.heading();
    assert!(heading.contains(" — "), "{}", heading);
    assert_eq!(
        counts,
        "3 threads · 7 spans entered 7 times · 1 event: 0 errors, 1 warning"
    );
}

#[test]
fn a_future_polled_on_two_threads_has_a_bar_on_each_lane() {
    let picture = draw(|svg| {
        let mut task =
            Box::pin(TwoPolls(false).instrument(ferrow::info_span!("fetch", url = "/a")));
        assert!(poll(&mut task).is_pending());
        let (send, receive) = mpsc::channel();
        send.send(task).unwrap();
        on_thread(svg, "poller", move || {
            let mut task = receive.recv().unwrap();
            // Entered under a span of the poller: one row lower there.
            ferrow::info_span!("poll loop").in_scope(|| assert!(poll(&mut task).is_ready()));
        });
    });
    let main = thread::current().name().unwrap().to_owned();
    assert_eq!(picture.lane(&main).rows(), [("fetch".to_owned(), 0)]);
    let mut rows = picture.lane("poller").rows();
    rows.sort();
    assert_eq!(rows, [("fetch".to_owned(), 1), ("poll loop".to_owned(), 0)]);
    for (lane, second) in [(main.as_str(), false), ("poller", true)] {
        let ticks = picture.lane(lane).ticks();
        assert_eq!(ticks.len(), 1, "{:?}", ticks);
        assert!(
            ticks[0].contains(&format!("polled\nsecond={}", second)),
            "{}",
            ticks[0]
        );
        let fetch = picture
            .lane(lane)
            .bars()
            .into_iter()
            .find(|b| b.name == "fetch")
            .unwrap();
        assert!(fetch.title.contains("\nurl=/a\n"), "{}", fetch.title);
        assert!(
            fetch.title.ends_with(&format!(" on {}", lane)),
            "{}",
            fetch.title
        );
    }
}

#[test]
fn hostile_names_targets_and_values_are_escaped() {
    let picture = draw(|svg| {
        let span = ferrow::span!(target: "t<&>'\"", Level::ERROR, "<b>&amp;\"x\"</b>", v = ?"]]>\u{0}", later = field::Empty);
        let _entered = span.enter();
        span.record("later", "\u{1b}[31mred\u{7}");
        ferrow::error!(target: "t<&>", bad = "\u{fffe}<", "<script>alert('&')</script>");
        on_thread(svg, "th<r>ead \"1\"\u{1}", || {
            ferrow::info_span!("in").in_scope(|| {})
        });
    });
    xmllint(&picture.text);
    let main = thread::current().name().unwrap().to_owned();
    let bars = picture.lane(&main).bars();
    assert_eq!(bars[0].name, "<b>&amp;\"x\"</b>");
    let lines: Vec<&str> = bars[0].title.lines().collect();
    assert_eq!(
        lines[1..3],
        [
            "ERROR t<&>'\"",
            "v=\"]]>\\0\" later=\u{fffd}[31mred\u{fffd}",
        ]
    );
    let ticks = picture.lane(&main).ticks();
    assert!(
        ticks[0].contains(": <script>alert('&')</script>\nbad=\u{fffd}<\nt<&>"),
        "{}",
        ticks[0]
    );
    // Thread names go through the same escaping.
    assert!(picture
        .lanes()
        .iter()
        .any(|l| l.name == "th<r>ead \"1\"\u{fffd}"));
    // The target is in the legend too.
    assert!(picture.text.contains(">t&lt;&amp;&gt;&apos;&quot;</text>"));
}

#[test]
fn labels_only_where_they_fit() {
    let picture = draw(|_| {
        ferrow::info_span!("a rather long span name").in_scope(|| {
            thread::sleep(Duration::from_millis(50));
            // Far under a pixel next to the long sleep.
            ferrow::info_span!("short").in_scope(|| {});
        });
    });
    let main = thread::current().name().unwrap().to_owned();
    assert_eq!(picture.lane(&main).labels(), ["a rather long span name"]);
    let bars = picture.lane(&main).bars();
    let short = bars
        .iter()
        .find(|b| b.name == "short")
        .expect("drawn anyway");
    assert!(short.width < 39.0, "{:?}", short);
}

#[test]
fn many_tiny_spans_make_a_small_file_that_accounts_for_each() {
    const GROUPS: usize = 100;
    const PER_GROUP: usize = 2_000;
    let picture = draw(|_| {
        let outer = ferrow::info_span!(target: "bulk", "outer");
        let _outer = outer.enter();
        for g in 0..GROUPS {
            ferrow::debug_span!(target: "bulk", "group", g).in_scope(|| {
                for i in 0..PER_GROUP {
                    ferrow::trace_span!(target: "bulk", "tiny", i).in_scope(|| {});
                }
            });
            // A pause some pixels wide between groups.
            thread::sleep(Duration::from_millis(2));
        }
    });
    xmllint(&picture.text);
    let main = thread::current().name().unwrap().to_owned();
    let bars = picture.lane(&main).bars();
    // Per row at most a mark per pixel and one per gap between them.
    assert!(bars.len() <= 3 * 2 * 1200 + 1, "{} marks", bars.len());
    assert!(bars.len() > GROUPS, "the pauses separate the merged marks");
    assert!(
        picture.elements() < 30_000,
        "{} elements",
        picture.elements()
    );
    assert!(picture.text.len() < 4 << 20, "{} bytes", picture.text.len());
    let represented: usize = bars
        .iter()
        .map(
            |b| match b.title.split_once(" spans, each under a pixel wide") {
                Some((n, _)) => n.replace(',', "").parse::<usize>().unwrap(),
                None => 1,
            },
        )
        .sum();
    assert_eq!(represented, 1 + GROUPS + GROUPS * PER_GROUP);
    assert!(
        bars.iter().any(|b| b.title.contains("\nall tiny (bulk)\n")),
        "tiny spans were merged"
    );
}

#[test]
fn finish_is_idempotent_closes_open_intervals_and_stops_recording() {
    let (svg, buffer) = output();
    let span = collect::with(svg.clone(), || ferrow::info_span!("left open"));
    let entered = span.enter();
    collect::with(svg.clone(), || {
        thread::sleep(Duration::from_millis(2));
        ferrow::info!("before");
    });
    svg.finish();
    let first = buffer.text();
    collect::with(svg.clone(), || {
        ferrow::info!("after");
        ferrow::info_span!("late").in_scope(|| {});
    });
    drop(entered);
    svg.finish();
    drop(svg);
    assert_eq!(buffer.text(), first, "nothing is written after the finish");
    let picture = Picture::read(first);
    let main = thread::current().name().unwrap().to_owned();
    let bars = picture.lane(&main).bars();
    assert_eq!(bars.len(), 1);
    // Drawn to the finish: the right end of the time axis.
    assert!(
        (bars[0].x + bars[0].width - 1200.0).abs() < 0.2,
        "{:?}",
        bars[0]
    );
    let ticks = picture.lane(&main).ticks();
    assert_eq!(ticks.len(), 1);
    assert!(ticks[0].contains("before"));
}

#[test]
fn an_empty_output_and_one_only_dropped_still_write_a_picture() {
    let picture = draw(|_| {});
    xmllint(&picture.text);
    assert!(picture.lanes().is_empty());
    assert_eq!(
        picture.heading().1,
        "0 threads · 0 spans entered 0 times · 0 events"
    );
    let (svg, buffer) = output();
    collect::with(svg.clone(), || {
        ferrow::info_span!("dropped").in_scope(|| {})
    });
    drop(svg);
    let picture = Picture::read(buffer.text());
    assert_eq!(picture.lanes()[0].rows(), [("dropped".to_owned(), 0)]);
}

/// Records an event of its own when formatted.
struct Noisy;

impl std::fmt::Debug for Noisy {
    fn fmt(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
        ferrow::info!("formatting");
        f.write_str("noisy")
    }
}

#[test]
fn a_value_that_records_while_it_is_formatted_does_not_deadlock() {
    let (done, finished) = mpsc::channel();
    thread::spawn(move || {
        let picture = draw(|_| {
            let span = ferrow::info_span!("s", a = ?Noisy, b = field::Empty);
            let _entered = span.enter();
            span.record("b", field::debug(Noisy));
            ferrow::warn!(c = ?Noisy, "outer");
        });
        let _ = done.send(picture.text);
    });
    let text = finished
        .recv_timeout(Duration::from_secs(20))
        .expect("recording finished");
    let picture = Picture::read(text);
    let lane = &picture.lanes()[0];
    let ticks = lane.ticks().join("\n");
    // Close in time, the events may share a tick: its tooltip lists them.
    assert_eq!(ticks.matches(": formatting").count(), 3, "{}", ticks);
    assert!(
        ticks.contains(": outer") && ticks.contains("c=noisy"),
        "{}",
        ticks
    );
    assert!(lane.bars()[0].title.contains("\na=noisy b=noisy\n"));
}

#[test]
fn outputs_side_by_side_keep_their_own_depths() {
    let (one, one_text) = output();
    let (two, two_text) = output();
    collect::with(one.clone(), || {
        let a = ferrow::info_span!("a");
        let _a = a.enter();
        collect::with(two.clone(), || {
            // `a` is entered on this thread, but for the other output.
            ferrow::info_span!("b").in_scope(|| {
                // A span of the first output entered here nests under `a`.
                a.in_scope(|| {});
            });
        });
    });
    one.finish();
    two.finish();
    let main = thread::current().name().unwrap().to_owned();
    let one = Picture::read(one_text.text());
    let two = Picture::read(two_text.text());
    assert_eq!(
        one.lane(&main).rows(),
        [("a".to_owned(), 0), ("a".to_owned(), 1)]
    );
    assert_eq!(two.lane(&main).rows(), [("b".to_owned(), 0)]);
}

#[test]
fn many_threads_and_wandering_futures_lose_nothing() {
    const THREADS: usize = 8;
    const ROUNDS: usize = 300;
    let (svg, buffer) = output();
    let (send, receive) = mpsc::channel::<Pin<Box<dyn Future<Output = ()> + Send>>>();
    let receive = Arc::new(Mutex::new(receive));
    let workers: Vec<_> = (0..THREADS)
        .map(|n| {
            let svg = svg.clone();
            let send = send.clone();
            let receive = receive.clone();
            thread::Builder::new()
                .name(format!("worker {}", n))
                .spawn(move || {
                    collect::with(svg, || {
                        for round in 0..ROUNDS {
                            let outer = ferrow::info_span!("round", n, round);
                            let _outer = outer.enter();
                            ferrow::debug_span!("inner").in_scope(|| ferrow::info!(round));
                            // Start a future here; finish one someone else
                            // started, if there is one.
                            let mut task: Pin<Box<dyn Future<Output = ()> + Send>> =
                                Box::pin(TwoPolls(false).instrument(ferrow::info_span!("task")));
                            assert!(poll(&mut task).is_pending());
                            send.send(task).unwrap();
                            let next = receive.lock().unwrap().try_recv();
                            if let Ok(mut other) = next {
                                assert!(poll(&mut other).is_ready());
                            }
                        }
                    })
                })
                .unwrap()
        })
        .collect();
    drop(send);
    for w in workers {
        w.join().unwrap();
    }
    // The futures nobody took: finished here.
    for mut task in receive.lock().unwrap().try_iter() {
        collect::with(svg.clone(), || assert!(poll(&mut task).is_ready()));
    }
    svg.finish();
    let picture = Picture::read(buffer.text());
    let (_, counts) = picture.heading();
    let rounds = THREADS * ROUNDS;
    // Per round three spans; the task is entered twice; an event in
    // `inner` and one per poll.
    let expected = format!(
        "· {} spans entered {} times · {} events",
        thousands(3 * rounds),
        thousands(4 * rounds),
        thousands(3 * rounds)
    );
    assert!(counts.ends_with(&expected), "{}", counts);
    let lanes = picture.lanes();
    let workers = lanes.iter().filter(|l| l.name.starts_with("worker "));
    assert_eq!(workers.clone().count(), THREADS);
    for lane in workers {
        for bar in lane.bars() {
            let row = match bar.name.as_str() {
                "round" => 0,
                "inner" | "task" => 1,
                _ => continue, // several merged
            };
            assert_eq!(bar.row, row, "{} on {}", bar.name, lane.name);
        }
    }
}

fn thousands(n: usize) -> String {
    let digits = n.to_string();
    let mut out = String::new();
    for (i, d) in digits.chars().enumerate() {
        if i > 0 && (digits.len() - i) % 3 == 0 {
            out.push(',');
        }
        out.push(d);
    }
    out
}
