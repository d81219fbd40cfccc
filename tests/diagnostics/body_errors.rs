// Errors and warnings inside instrumented bodies are reported where they
// were written.
use ferrow_instrument::instrument;

#[instrument]
pub fn mismatched() -> u32 {
    let x: u32 = "one"; //~ ERROR@18: mismatched types
    x
}

#[instrument]
pub fn unresolved<T: Copy + std::fmt::Debug>(t: T) -> T {
    missing_name; //~ ERROR@5: cannot find value `missing_name` in this scope
    t
}

#[instrument]
pub fn unused() {
    let y = 1; //~ WARNING@9: unused variable: `y`
}

#[derive(Debug)]
pub struct S;

impl S {
    #[instrument]
    pub fn moved(&self, v: Vec<u8>) -> usize {
        let _w = v;
        v.len() //~ ERROR@9: borrow of moved value: `v`
    }
}

#[instrument]
pub async fn in_async(n: u32) -> u32 {
    let _s: &str = n; //~ ERROR@20: mismatched types
    n
}
