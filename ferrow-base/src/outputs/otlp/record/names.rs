//! Attribute keys without an allocation per field.
//!
//! A field's name reaches a [`Visit`](crate::field::Visit) as a `&str`
//! borrowed for the call, though it nearly always points into a call
//! site's static text. Each distinct name is copied once into memory that
//! lives as long as the program, and every later use of it borrows that
//! copy. A small per-thread cache, keyed by where the name's text is,
//! answers the usual case without a lock; a hit still compares the text,
//! so that a name built at run time (a raw identifier without its `r#`)
//! whose memory is later reused for another name is never taken for it.
//!
//! The copies are bounded: past [`MAX_NAMES`] distinct names, or
//! [`MAX_NAME_BYTES`] bytes, further names are allocated per use instead.

use std::borrow::Cow;
use std::cell::RefCell;
use std::collections::HashSet;
use std::sync::{Mutex, PoisonError};

/// The most distinct names kept for the program's lifetime.
pub(crate) const MAX_NAMES: usize = 4096;
/// The most bytes of names kept for the program's lifetime.
pub(crate) const MAX_NAME_BYTES: usize = 256 << 10;

/// Entries of the per-thread cache (a power of two).
const CACHE_ENTRIES: usize = 64;

/// The names kept so far, and how much of the bound they take.
struct Kept {
    names: Option<HashSet<&'static str>>,
    bytes: usize,
    max_names: usize,
    max_bytes: usize,
}

static KEPT: Mutex<Kept> = Mutex::new(Kept::new(MAX_NAMES, MAX_NAME_BYTES));

thread_local! {
    /// Direct-mapped: the address of a name's text picks its entry, which
    /// holds that address and the kept copy. No text lives at address 0.
    static CACHE: RefCell<[(usize, &'static str); CACHE_ENTRIES]> =
        const { RefCell::new([(0, ""); CACHE_ENTRIES]) };
}

/// `name` as an attribute key: borrowed from the kept copy, or owned once
/// the bound is reached.
pub(crate) fn key(name: &str) -> Cow<'static, str> {
    let address = name.as_ptr() as usize;
    // Texts are rarely aligned to more than a byte; mix in higher bits.
    let entry = (address ^ (address >> 7) ^ (address >> 13)) & (CACHE_ENTRIES - 1);
    let cached = CACHE
        .try_with(|cache| {
            let (at, kept) = cache.try_borrow().ok()?[entry];
            if at == address && kept == name {
                Some(kept)
            } else {
                None
            }
        })
        .ok()
        .flatten();
    if let Some(kept) = cached {
        return Cow::Borrowed(kept);
    }
    let kept = KEPT
        .lock()
        .unwrap_or_else(PoisonError::into_inner)
        .keep(name);
    match kept {
        Some(kept) => {
            let _ = CACHE.try_with(|cache| {
                if let Ok(mut cache) = cache.try_borrow_mut() {
                    cache[entry] = (address, kept);
                }
            });
            Cow::Borrowed(kept)
        }
        None => Cow::Owned(name.to_owned()),
    }
}

impl Kept {
    const fn new(max_names: usize, max_bytes: usize) -> Kept {
        Kept {
            names: None,
            bytes: 0,
            max_names,
            max_bytes,
        }
    }

    /// The kept copy of `name`, made now if need be; `None` past the
    /// bound.
    fn keep(&mut self, name: &str) -> Option<&'static str> {
        let full = self.bytes + name.len() > self.max_bytes;
        let names = self.names.get_or_insert_with(HashSet::new);
        if let Some(existing) = names.get(name) {
            return Some(existing);
        }
        if full || names.len() >= self.max_names {
            return None;
        }
        let copy: &'static str = Box::leak(name.to_owned().into_boxed_str());
        names.insert(copy);
        self.bytes += copy.len();
        Some(copy)
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn a_name_is_copied_once_and_borrowed_after() {
        let first = key("names_test.static");
        let again = key("names_test.static");
        assert_eq!(first, "names_test.static");
        assert!(matches!(
            (&first, &again),
            (Cow::Borrowed(_), Cow::Borrowed(_))
        ));
        // The same kept copy, whether from the cache or the table.
        assert_eq!(first.as_ptr(), again.as_ptr());
        let built = String::from("names_test.static");
        let from_heap = key(&built);
        assert_eq!(from_heap.as_ptr(), first.as_ptr());
    }

    #[test]
    fn reused_memory_with_another_name_is_not_taken_for_the_first() {
        let mut text = String::from("names_test.alpha");
        let alpha = key(&text);
        // Same address, same length, other text.
        text.replace_range(.., "names_test.bravo");
        let bravo = key(&text);
        assert_eq!(
            (alpha.as_ref(), bravo.as_ref()),
            ("names_test.alpha", "names_test.bravo")
        );
        // And shorter text at the same address.
        text.truncate(10);
        assert_eq!(key(&text), "names_test");
    }

    #[test]
    fn past_the_bound_names_are_not_kept_but_those_kept_still_are() {
        // Statics, as the real table is: the copies are kept for good, and
        // a leak checker sees them held.
        static FEW: Mutex<Kept> = Mutex::new(Kept::new(2, 1000));
        static SMALL: Mutex<Kept> = Mutex::new(Kept::new(10, 5));
        let mut kept = FEW.lock().unwrap();
        let a = kept.keep("a").unwrap();
        assert!(kept.keep("b").is_some());
        assert_eq!(kept.keep("c"), None);
        assert_eq!(kept.keep("a").map(str::as_ptr), Some(a.as_ptr()));
        let mut small = SMALL.lock().unwrap();
        assert!(small.keep("four").is_some());
        assert_eq!(small.keep("more"), None);
        assert_eq!(small.keep("four"), Some("four"));
    }

    #[test]
    fn many_threads_get_the_same_copies() {
        let pointers: Vec<usize> = (0..4)
            .map(|_| std::thread::spawn(|| key("names_test.shared").as_ptr() as usize))
            .map(|t| t.join().unwrap())
            .collect();
        assert!(pointers.windows(2).all(|w| w[0] == w[1]), "{:?}", pointers);
    }
}
