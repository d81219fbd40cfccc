// Argument tokens that start no known argument are warnings at each token,
// with the look-ahead message as the deprecation note; the function is
// still instrumented.
use ferrow_instrument::instrument;

#[instrument(foo, level = "debug", 3)]
//~^ WARNING@14: use of deprecated constant `unknown::FERROW_INSTRUMENT_WARNING`: found unrecognized input, expected one of: `name`, string literal, `target`, `parent`, `follows_from`, `level`, `skip`, `skip_all`, `fields`, `err`, `ret`, `,`
//~^^ WARNING@36: use of deprecated constant `unknown::FERROW_INSTRUMENT_WARNING`: found unrecognized input, expected one of: `name`, string literal, `target`, `parent`, `follows_from`, `level`, `skip`, `skip_all`, `fields`, `err`, `ret`, `,`
pub fn unknown(a: u8) -> u8 {
    a
}

#[instrument(foo = "bar")]
//~^ WARNING@14: use of deprecated constant `named::FERROW_INSTRUMENT_WARNING`: found unrecognized input, expected one of: `name`, string literal, `target`, `parent`, `follows_from`, `level`, `skip`, `skip_all`, `fields`, `err`, `ret`, `,`
//~^^ WARNING@18: use of deprecated constant `named::FERROW_INSTRUMENT_WARNING`: found unrecognized input, expected one of: `name`, string literal, `target`, `parent`, `follows_from`, `level`, `skip`, `skip_all`, `fields`, `err`, `ret`, `,`
pub fn named(a: u8) -> u8 {
    a
}

// In a nested async function the warnings travel with it.
#[derive(Debug)]
pub struct S;

impl S {
    #[instrument(bogus)]
    //~^ WARNING@18: use of deprecated constant `S::wrapped::run::{closure#0}::FERROW_INSTRUMENT_WARNING`: found unrecognized input, expected one of: `name`, string literal, `target`, `parent`, `follows_from`, `level`, `skip`, `skip_all`, `fields`, `err`, `ret`, `,`
    pub fn wrapped(&self) -> std::pin::Pin<Box<dyn std::future::Future<Output = u8> + '_>> {
        async fn run(_self: &S) -> u8 {
            1
        }
        Box::pin(run(self))
    }
}
