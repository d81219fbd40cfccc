// Items made by macro_rules: fragments arrive as invisible groups, spans
// point into the invocation, and hygiene keeps macro locals apart.
use ferrow_instrument::instrument;

macro_rules! make {
    ($name:ident, $ty:ty, $e:expr) => {
        #[instrument]
        pub fn $name() -> $ty {
            $e
        }
    };
}

make!(fine, u8, 1);
make!(bad, u8, "text"); //~ ERROR@16: mismatched types

macro_rules! with_local {
    ($name:ident, $e:expr) => {
        #[instrument]
        pub fn $name() -> u32 {
            let secret = 1;
            $e + secret
        }
    };
}

with_local!(own, 2);
// The caller cannot name the macro's local.
with_local!(leak, secret); //~ ERROR@19: cannot find value `secret` in this scope
