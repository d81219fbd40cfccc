// Functions without a body: the attribute reports one error at the `;` and
// leaves the declaration as it is, so that nothing else fails: the trait
// keeps its methods (the impl and the calls below resolve). Where a
// declaration without a body is itself an error (a free function, a method
// in an inherent impl), rustc reports that too, as it does without the
// attribute.
use ferrow_instrument::instrument;

pub trait Store {
    #[instrument(ret)]
    #[must_use]
    fn get(&self, key: u32) -> Option<u8>; //~ ERROR@42: the `#[instrument]` attribute needs a function with a body

    #[instrument(skip(self), fields(n = 1))]
    fn put(&mut self, key: u32, value: u8) where Self: Sized; //~ ERROR@61: the `#[instrument]` attribute needs a function with a body

    #[instrument(skip(self))]
    fn count(&self) -> usize {
        0
    }
}

#[derive(Debug)]
pub struct Map;

impl Store for Map {
    fn get(&self, _key: u32) -> Option<u8> {
        None
    }

    fn put(&mut self, _key: u32, _value: u8) {}
}

pub fn use_it(m: &mut Map) -> usize {
    m.put(1, 2);
    let _ = m.get(1);
    m.count()
}

extern "C" {
    #[instrument]
    pub fn abs(x: i32) -> i32; //~ ERROR@30: the `#[instrument]` attribute needs a function with a body
}

#[instrument]
fn free(); //~ ERROR@10: the `#[instrument]` attribute needs a function with a body
//~^ ERROR@1: free function without a body

impl Map {
    #[instrument]
    pub fn inherent(&self); //~ ERROR@27: the `#[instrument]` attribute needs a function with a body
    //~^ ERROR@5: associated function in `impl` without body
}
