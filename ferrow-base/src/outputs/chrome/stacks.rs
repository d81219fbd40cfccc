//! A thread's lane: the spans entered on it, innermost last, and its
//! latest time, kept so that the slices written for it nest.
//!
//! When a span is exited before spans entered after it (guards dropped out
//! of order), those are taken off with it, for the output to end them too
//! and begin them again: their slices stay inside one another. (The
//! stacks of `output::threads` keep them where they are instead, which
//! suits a picture drawn at the end but not slices written as they end.)

use crate::Id;

/// What the output remembers of one entering of a span: at least which
/// span it was.
pub(super) trait StackEntry {
    fn span(&self) -> Id;
}

impl StackEntry for Id {
    fn span(&self) -> Id {
        *self
    }
}

/// How an exit left the stack.
#[derive(Debug, PartialEq)]
pub(super) enum Exit<T> {
    /// The span is not entered on this thread: nothing to end.
    NotEntered,
    /// The innermost span was exited, as usual.
    Innermost(T),
    /// A span was exited while spans entered after it were still entered.
    /// `above`, outermost first, have been taken off with it: the output
    /// ends them too, and pushes them again.
    Early { entry: T, above: Vec<T> },
}

/// One thread's entered spans and its latest time.
pub(super) struct Lane<T> {
    pub(super) stack: Stack<T>,
    latest: u64,
}

impl<T> Default for Lane<T> {
    fn default() -> Lane<T> {
        Lane {
            stack: Stack::default(),
            latest: 0,
        }
    }
}

impl<T> Lane<T> {
    /// `now` (nanoseconds), or just after the lane's latest time if that
    /// is not earlier: times on a lane only grow, by a nanosecond at least,
    /// so a child never starts or ends with its parent even on a coarse
    /// clock, nor when several slices end at one moment.
    pub(super) fn time(&mut self, now: u64) -> u64 {
        self.latest = now.max(self.latest + 1);
        self.latest
    }
}

/// One thread's entered spans, innermost last.
pub(super) struct Stack<T> {
    entries: Vec<T>,
}

impl<T> Default for Stack<T> {
    fn default() -> Stack<T> {
        Stack {
            entries: Vec::new(),
        }
    }
}

impl<T: StackEntry> Stack<T> {
    pub(super) fn push(&mut self, entry: T) {
        self.entries.push(entry);
    }

    /// Takes the innermost entering of `span` off the stack.
    pub(super) fn exit(&mut self, span: Id) -> Exit<T> {
        let at = match self.entries.iter().rposition(|e| e.span() == span) {
            Some(at) => at,
            None => return Exit::NotEntered,
        };
        let above = self.entries.split_off(at + 1);
        match self.entries.pop() {
            Some(entry) if above.is_empty() => Exit::Innermost(entry),
            Some(entry) => Exit::Early { entry, above },
            None => Exit::NotEntered,
        }
    }

    /// The innermost entered span.
    pub(super) fn innermost(&self) -> Option<&T> {
        self.entries.last()
    }

    /// Takes everything still entered, outermost first.
    pub(super) fn take(&mut self) -> Vec<T> {
        std::mem::take(&mut self.entries)
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    fn id(n: u64) -> Id {
        Id::from_u64(n)
    }

    fn stack<T: StackEntry>(entries: impl IntoIterator<Item = T>) -> Stack<T> {
        let mut stack = Stack::default();
        entries.into_iter().for_each(|e| stack.push(e));
        stack
    }

    #[test]
    fn exits_take_the_innermost_span_and_ignore_others() {
        let mut s = stack([id(1), id(2)]);
        assert_eq!(s.exit(id(9)), Exit::NotEntered);
        assert_eq!(s.exit(id(2)), Exit::Innermost(id(2)));
        assert_eq!(s.exit(id(2)), Exit::NotEntered, "exited already");
        assert_eq!(s.exit(id(1)), Exit::Innermost(id(1)));
        assert_eq!(s.exit(id(1)), Exit::NotEntered);
    }

    #[test]
    fn an_early_exit_takes_what_was_entered_above_it() {
        let mut s = stack([id(1), id(2), id(3), id(4)]);
        assert_eq!(
            s.exit(id(2)),
            Exit::Early {
                entry: id(2),
                above: vec![id(3), id(4)]
            }
        );
        assert_eq!(s.exit(id(3)), Exit::NotEntered, "taken with 2");
        assert_eq!(s.take(), [id(1)]);
        assert!(s.take().is_empty());
    }

    #[test]
    fn lane_times_only_grow() {
        let mut lane = Lane::<Id>::default();
        let times: Vec<u64> = [5, 5, 3, 9, 9].iter().map(|&t| lane.time(t)).collect();
        assert_eq!(times, [5, 6, 7, 9, 10]);
    }

    #[test]
    fn a_span_entered_twice_exits_its_innermost_entering() {
        #[derive(Debug, PartialEq)]
        struct Entry(Id, u32);
        impl StackEntry for Entry {
            fn span(&self) -> Id {
                self.0
            }
        }
        let mut s = stack([Entry(id(1), 0), Entry(id(2), 1), Entry(id(1), 2)]);
        assert_eq!(s.exit(id(1)), Exit::Innermost(Entry(id(1), 2)));
        assert_eq!(
            s.exit(id(1)),
            Exit::Early {
                entry: Entry(id(1), 0),
                above: vec![Entry(id(2), 1)]
            }
        );
    }
}
