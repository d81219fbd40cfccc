// Attributes at every depth and in every spelling; expanded by
// `ferrow-expand expand`, the file must still compile.
#![allow(dead_code)]

use ferrow_instrument::instrument;

/// Documented, with more attributes around the macro's.
#[inline]
#[instrument(level = "debug")]
#[must_use]
pub fn free(a: u8) -> u8 {
    a + 1
}

#[ferrow_instrument::instrument(skip(b), ret)]
fn by_path(a: u8, b: &str) -> usize {
    a as usize + b.len()
}

#[::ferrow_instrument::instrument]
fn absolute() {}

pub mod outer {
    pub mod inner {
        use ferrow_instrument::instrument;

        #[instrument(err)]
        pub fn nested(ok: bool) -> Result<u8, String> {
            if ok { Ok(1) } else { Err("no".into()) }
        }
    }
}

#[derive(Debug)]
pub struct S {
    n: u32,
}

impl S {
    #[instrument]
    pub fn method<T: Into<u32> + std::fmt::Debug>(&self, t: T) -> u32 where T: Copy {
        #[instrument]
        fn helper(x: u32) -> u32 {
            x * 2
        }
        helper(self.n + t.into())
    }

    #[instrument]
    pub async fn later(&self) -> u32 {
        self.n
    }
}

pub trait Tr {
    #[instrument(skip(self))]
    fn provided(&self, x: u8) -> u8 {
        x
    }
    fn required(&self);
}

#[instrument]
pub fn never(msg: &str) -> ! {
    panic!("{}", msg)
}

#[instrument]
pub fn generic<const N: usize>(xs: [u8; N]) -> impl Iterator<Item = u8> {
    xs.into_iter()
}

// Left for rustc: the attribute only becomes one where the macro is used.
macro_rules! make {
    ($name:ident) => {
        #[instrument] // in a macro
        pub fn $name() -> u8 {
            1
        }
    };
}

make!(made);
