// Functions whose body has a syntax error go the speculative way: the
// error is reported once, at the user's token, and the rest of the
// function is still checked. (The errors are not at a closing delimiter:
// the harness's every-token-rebuilt pass cannot give a rebuilt group its
// own closing span, so such an error shows up a second time there.)
use ferrow_instrument::instrument;

#[instrument]
pub fn dangling_operator(a: u8) -> u8 {
    let b = a * ; //~ ERROR@17: expected expression, found `;`
    b
}

#[instrument]
pub fn empty_match_arm(a: u8) -> u8 {
    match a {
        0 => , //~ ERROR@14: expected expression, found `,`
        _ => 1,
    }
}

#[instrument]
pub fn if_without_condition(a: u8) -> u8 {
    if { //~ ERROR@7: missing condition for `if` expression
    //~^ ERROR@5: `if` may be missing an `else` clause
        a
    }
}

#[instrument]
pub fn broken_inner_item() {
    struct; //~ ERROR@11: expected identifier, found `;`
}

#[instrument(ret)]
pub fn broken_field_access(v: (u8, u8)) -> u8 {
    let w = v.; //~ ERROR@15: unexpected token: `;`
    w //~ ERROR@5: mismatched types
}

#[instrument(err)]
pub async fn broken_async(a: u8) -> Result<u8, String> {
    let x = ; //~ ERROR@13: expected expression, found `;`
    Ok(a)
}

// Two errors in a body that parses: both are reported.
#[instrument]
pub fn two_errors(a: u8) -> u8 {
    let x: u8 = "one"; //~ ERROR@17: mismatched types
    let y: u8 = 'c'; //~ ERROR@17: mismatched types
    a + x + y
}

// A type error in the signature of a function that parses.
#[instrument]
pub fn unknown_type(a: Missing) -> u8 { //~ ERROR@24: cannot find type `Missing` in this scope
    1
}

// A syntax error and a type error in one body.
#[instrument]
pub fn syntax_and_type(a: u8) -> u8 {
    let s: u8 = "one"; //~ ERROR@17: mismatched types
    let t = a +; //~ ERROR@16: expected expression, found `;`
    s
}
