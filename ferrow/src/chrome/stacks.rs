//! The spans entered on each thread, innermost last.
//!
//! A lane of begin/end slices must nest: an end closes the most recent
//! begin on its thread. So when a span is exited before spans entered
//! after it, those are taken off with it, for the output to end them too
//! and begin them again. Plain data: the output keeps it inside its own
//! lock, next to the spans it belongs with.

use std::collections::HashMap;

use crate::Id;

/// What the output remembers of one entering of a span: at least which
/// span it was.
pub(crate) trait StackEntry {
    fn span(&self) -> Id;
}

impl StackEntry for Id {
    fn span(&self) -> Id {
        *self
    }
}

/// How an exit left a thread's stack.
#[derive(Debug, PartialEq)]
pub(crate) enum Exit<T> {
    /// The span was not entered on this thread (or that was forgotten at
    /// [`ThreadStacks::take_all`]): nothing to end.
    NotEntered,
    /// The innermost span was exited, as usual.
    Innermost(T),
    /// A span was exited while spans entered after it were still entered
    /// (guards dropped out of order). `above`, outermost first, have been
    /// taken off with it: to keep the lane nested the output ends them
    /// too, and begins them again with [`ThreadStacks::enter`].
    Early { entry: T, above: Vec<T> },
}

/// Every thread's stack of entered spans, by the thread's number
/// (`clock::current_thread_id`).
///
/// A thread keeps its (possibly empty) stack once it has been seen, which
/// is how [`see`](ThreadStacks::see) tells a new thread apart: one small
/// entry per thread the output has named.
pub(crate) struct ThreadStacks<T> {
    threads: HashMap<u64, Vec<T>>,
}

impl<T: StackEntry> ThreadStacks<T> {
    pub(crate) fn new() -> ThreadStacks<T> {
        ThreadStacks {
            threads: HashMap::new(),
        }
    }

    /// Notes that `thread` recorded something; true the first time.
    pub(crate) fn see(&mut self, thread: u64) -> bool {
        let mut new = false;
        self.threads.entry(thread).or_insert_with(|| {
            new = true;
            Vec::new()
        });
        new
    }

    /// Pushes `entry` on `thread`'s stack; true if the thread is new.
    pub(crate) fn enter(&mut self, thread: u64, entry: T) -> bool {
        let mut new = false;
        self.threads
            .entry(thread)
            .or_insert_with(|| {
                new = true;
                Vec::new()
            })
            .push(entry);
        new
    }

    /// Takes the innermost entering of `span` off `thread`'s stack.
    pub(crate) fn exit(&mut self, thread: u64, span: Id) -> Exit<T> {
        let stack = match self.threads.get_mut(&thread) {
            Some(stack) => stack,
            None => return Exit::NotEntered,
        };
        match stack.iter().rposition(|e| e.span() == span) {
            None => Exit::NotEntered,
            Some(at) if at + 1 == stack.len() => match stack.pop() {
                Some(entry) => Exit::Innermost(entry),
                None => Exit::NotEntered,
            },
            Some(at) => {
                let above = stack.split_off(at + 1);
                match stack.pop() {
                    Some(entry) => Exit::Early { entry, above },
                    None => Exit::NotEntered,
                }
            }
        }
    }

    /// Takes every stack that is not empty, by thread number, each
    /// outermost first: what is still entered when the output finishes.
    pub(crate) fn take_all(&mut self) -> Vec<(u64, Vec<T>)> {
        let mut open: Vec<(u64, Vec<T>)> = self
            .threads
            .iter_mut()
            .filter(|(_, stack)| !stack.is_empty())
            .map(|(&thread, stack)| (thread, std::mem::take(stack)))
            .collect();
        open.sort_by_key(|&(thread, _)| thread);
        open
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    fn id(n: u64) -> Id {
        Id::from_u64(n)
    }

    #[test]
    fn threads_are_new_once_and_stacks_are_their_own() {
        let mut stacks = ThreadStacks::new();
        assert!(stacks.see(1));
        assert!(!stacks.see(1));
        assert!(!stacks.enter(1, id(10)));
        assert!(stacks.enter(2, id(20)));
        assert_eq!(stacks.exit(2, id(10)), Exit::NotEntered, "entered on 1");
        assert_eq!(stacks.exit(3, id(10)), Exit::NotEntered, "unknown thread");
        assert_eq!(stacks.exit(1, id(10)), Exit::Innermost(id(10)));
        assert_eq!(stacks.exit(1, id(10)), Exit::NotEntered, "exited already");
        assert_eq!(stacks.exit(2, id(20)), Exit::Innermost(id(20)));
    }

    #[test]
    fn an_early_exit_takes_what_was_entered_above_it() {
        let mut stacks = ThreadStacks::new();
        for n in [1, 2, 3, 4] {
            stacks.enter(7, id(n));
        }
        assert_eq!(
            stacks.exit(7, id(2)),
            Exit::Early {
                entry: id(2),
                above: vec![id(3), id(4)]
            }
        );
        assert_eq!(stacks.exit(7, id(3)), Exit::NotEntered, "taken with 2");
        assert_eq!(stacks.exit(7, id(1)), Exit::Innermost(id(1)));
    }

    #[test]
    fn a_span_entered_twice_exits_its_innermost_entering() {
        let mut stacks = ThreadStacks::new();
        for (n, t) in [(1, 0u32), (2, 1), (1, 2)] {
            stacks.enter(1, Entry(id(n), t));
        }
        assert_eq!(stacks.exit(1, id(1)), Exit::Innermost(Entry(id(1), 2)));
        assert_eq!(
            stacks.exit(1, id(1)),
            Exit::Early {
                entry: Entry(id(1), 0),
                above: vec![Entry(id(2), 1)]
            }
        );
    }

    #[test]
    fn take_all_returns_open_stacks_by_thread_and_empties_them() {
        let mut stacks = ThreadStacks::new();
        stacks.enter(9, id(1));
        stacks.enter(9, id(2));
        stacks.see(5);
        stacks.enter(3, id(3));
        assert_eq!(
            stacks.take_all(),
            vec![(3, vec![id(3)]), (9, vec![id(1), id(2)])]
        );
        assert!(stacks.take_all().is_empty());
        assert_eq!(stacks.exit(9, id(2)), Exit::NotEntered);
        assert!(!stacks.see(9), "threads stay known");
    }

    #[derive(Debug, PartialEq)]
    struct Entry(Id, u32);

    impl StackEntry for Entry {
        fn span(&self) -> Id {
            self.0
        }
    }
}
