// Invisible groups that rustc puts around `$vis:vis`, `$b:block` and
// `$e:expr` fragments, where the item's visibility, its body and an
// argument's value go: each function must be instrumented as if the
// fragment had been written out.
use ferrow_instrument::instrument;

macro_rules! with_vis {
    ($vis:vis $name:ident) => {
        #[instrument]
        #[allow(dead_code)]
        $vis fn $name() {}
    };
}
with_vis!(pub crate_visible);
with_vis!(pub(crate) crate_visible_2);
with_vis!(private_fn);

macro_rules! with_arg_fragments {
    ($name:ident, $level:expr, $span:expr, $skip:ident) => {
        #[instrument(level = $level, name = $span, skip($skip))]
        pub fn $name(a: u8, b: u8) -> u8 {
            a + b
        }
    };
}
with_arg_fragments!(arg_fragments, "debug", "span", b);

macro_rules! with_block {
    ($name:ident, $b:block) => {
        #[instrument]
        pub fn $name() -> u8 $b
    };
}
with_block!(block_body, { 7 });
with_block!(block_body_error, { let v: u8 = "x"; v }); //~ ERROR@45: mismatched types
