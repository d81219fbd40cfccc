//! A strict JSON reader for the tests: rustc's `--error-format=json`
//! diagnostics, and what ferrow's outputs write. Objects keep their order
//! and refuse repeated keys, strings refuse raw control characters, and
//! numbers follow JSON's grammar and keep their text, so that a test sees
//! exactly what was written.

#[derive(Debug, Clone, PartialEq)]
pub enum Json {
    Null,
    Bool(bool),
    /// The number as written.
    Number(String),
    String(String),
    Array(Vec<Json>),
    /// Members in the order written.
    Object(Vec<(String, Json)>),
}

impl Json {
    /// The member `key` of an object, or `Null`.
    pub fn get(&self, key: &str) -> &Json {
        static NULL: Json = Json::Null;
        self.members()
            .iter()
            .find(|(k, _)| k == key)
            .map_or(&NULL, |(_, v)| v)
    }
    /// An object's members, or none.
    pub fn members(&self) -> &[(String, Json)] {
        match self {
            Json::Object(members) => members,
            _ => &[],
        }
    }
    /// An array's items, or none.
    pub fn as_array(&self) -> &[Json] {
        match self {
            Json::Array(items) => items,
            _ => &[],
        }
    }
    pub fn as_str(&self) -> Option<&str> {
        match self {
            Json::String(s) => Some(s),
            _ => None,
        }
    }
    pub fn as_u64(&self) -> Option<u64> {
        match self {
            Json::Number(text) => text.parse().ok(),
            _ => None,
        }
    }
    pub fn as_bool(&self) -> bool {
        matches!(self, Json::Bool(true))
    }
    pub fn is_null(&self) -> bool {
        *self == Json::Null
    }
    /// The string, or a panic that shows what was there instead.
    pub fn str(&self) -> &str {
        self.as_str()
            .unwrap_or_else(|| panic!("not a string: {:?}", self))
    }
    /// The unsigned integer, or a panic that shows what was there instead.
    pub fn int(&self) -> u64 {
        self.as_u64()
            .unwrap_or_else(|| panic!("not an unsigned integer: {:?}", self))
    }
}

/// Parses one JSON document. Iterative over nesting, like everything here.
pub fn parse(text: &str) -> Result<Json, String> {
    let mut p = Parser {
        s: text.as_bytes(),
        i: 0,
    };
    // Containers being filled: an array, or an object with its pending key.
    enum Frame {
        Array(Vec<Json>),
        Object(Vec<(String, Json)>, Option<String>),
    }
    let mut stack: Vec<Frame> = Vec::new();
    loop {
        p.ws();
        // Read a value, or close the innermost container.
        let value = match p.peek() {
            Some(b'[') => {
                p.i += 1;
                p.ws();
                if p.eat(b']') {
                    Json::Array(Vec::new())
                } else {
                    stack.push(Frame::Array(Vec::new()));
                    continue;
                }
            }
            Some(b'{') => {
                p.i += 1;
                p.ws();
                if p.eat(b'}') {
                    Json::Object(Vec::new())
                } else {
                    let key = p.key()?;
                    stack.push(Frame::Object(Vec::new(), Some(key)));
                    continue;
                }
            }
            Some(b'"') => Json::String(p.string()?),
            Some(b't') => p.word("true", Json::Bool(true))?,
            Some(b'f') => p.word("false", Json::Bool(false))?,
            Some(b'n') => p.word("null", Json::Null)?,
            Some(_) => p.number()?,
            None => return Err("unexpected end of JSON".into()),
        };
        // Hand the value to its container; close finished containers.
        let mut value = value;
        loop {
            match stack.last_mut() {
                None => {
                    p.ws();
                    return if p.i == p.s.len() {
                        Ok(value)
                    } else {
                        Err(format!("trailing characters at {}", p.i))
                    };
                }
                Some(Frame::Array(items)) => {
                    items.push(value);
                    p.ws();
                    if p.eat(b',') {
                        break;
                    }
                    if !p.eat(b']') {
                        return Err(format!("expected , or ] at {}", p.i));
                    }
                }
                Some(Frame::Object(members, pending)) => {
                    let key = pending.take().unwrap_or_default();
                    if members.iter().any(|(k, _)| *k == key) {
                        return Err(format!("repeated key {:?} before {}", key, p.i));
                    }
                    members.push((key, value));
                    p.ws();
                    if p.eat(b',') {
                        p.ws();
                        *pending = Some(p.key()?);
                        break;
                    }
                    if !p.eat(b'}') {
                        return Err(format!("expected , or }} at {}", p.i));
                    }
                }
            }
            value = match stack.pop() {
                Some(Frame::Array(items)) => Json::Array(items),
                Some(Frame::Object(members, _)) => Json::Object(members),
                None => unreachable!(),
            };
        }
    }
}

struct Parser<'a> {
    s: &'a [u8],
    i: usize,
}

impl<'a> Parser<'a> {
    fn peek(&self) -> Option<u8> {
        self.s.get(self.i).copied()
    }
    fn eat(&mut self, c: u8) -> bool {
        if self.peek() == Some(c) {
            self.i += 1;
            true
        } else {
            false
        }
    }
    fn ws(&mut self) {
        while matches!(self.peek(), Some(b' ' | b'\n' | b'\r' | b'\t')) {
            self.i += 1;
        }
    }
    fn word(&mut self, w: &str, v: Json) -> Result<Json, String> {
        if self.s[self.i..].starts_with(w.as_bytes()) {
            self.i += w.len();
            Ok(v)
        } else {
            Err(format!("bad literal at {}", self.i))
        }
    }
    fn key(&mut self) -> Result<String, String> {
        let k = self.string()?;
        self.ws();
        if !self.eat(b':') {
            return Err(format!("expected : at {}", self.i));
        }
        Ok(k)
    }
    fn digits(&mut self) -> usize {
        let start = self.i;
        while matches!(self.peek(), Some(b'0'..=b'9')) {
            self.i += 1;
        }
        self.i - start
    }
    /// `-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?`, kept as text.
    fn number(&mut self) -> Result<Json, String> {
        let start = self.i;
        let bad = |at: usize| format!("bad number at {}", at);
        self.eat(b'-');
        match self.peek() {
            Some(b'0') => self.i += 1,
            Some(b'1'..=b'9') => {
                self.digits();
            }
            _ => return Err(bad(start)),
        }
        if self.eat(b'.') && self.digits() == 0 {
            return Err(bad(start));
        }
        if self.eat(b'e') || self.eat(b'E') {
            if !self.eat(b'+') {
                self.eat(b'-');
            }
            if self.digits() == 0 {
                return Err(bad(start));
            }
        }
        let text = std::str::from_utf8(&self.s[start..self.i]).map_err(|_| bad(start))?;
        Ok(Json::Number(text.to_owned()))
    }
    fn hex4(&mut self) -> Result<u32, String> {
        let t = self.s.get(self.i..self.i + 4).ok_or("short \\u escape")?;
        self.i += 4;
        u32::from_str_radix(std::str::from_utf8(t).map_err(|e| e.to_string())?, 16)
            .map_err(|e| e.to_string())
    }
    fn string(&mut self) -> Result<String, String> {
        if !self.eat(b'"') {
            return Err(format!("expected a string at {}", self.i));
        }
        let mut out = Vec::new();
        loop {
            let c = self.peek().ok_or("unterminated string")?;
            self.i += 1;
            match c {
                b'"' => return String::from_utf8(out).map_err(|e| e.to_string()),
                0..=0x1f => return Err(format!("raw control character at {}", self.i - 1)),
                b'\\' => {
                    let e = self.peek().ok_or("unterminated escape")?;
                    self.i += 1;
                    let ch = match e {
                        b'"' => '"',
                        b'\\' => '\\',
                        b'/' => '/',
                        b'b' => '\u{8}',
                        b'f' => '\u{c}',
                        b'n' => '\n',
                        b'r' => '\r',
                        b't' => '\t',
                        b'u' => {
                            let hi = self.hex4()?;
                            let code = if (0xd800..0xdc00).contains(&hi)
                                && self.s[self.i..].starts_with(b"\\u")
                            {
                                self.i += 2;
                                let lo = self.hex4()?;
                                0x10000 + ((hi - 0xd800) << 10) + (lo.wrapping_sub(0xdc00) & 0x3ff)
                            } else {
                                hi
                            };
                            char::from_u32(code)
                                .ok_or(format!("escaped surrogate at {}", self.i))?
                        }
                        _ => return Err(format!("bad escape at {}", self.i)),
                    };
                    let mut buf = [0u8; 4];
                    out.extend_from_slice(ch.encode_utf8(&mut buf).as_bytes());
                }
                _ => out.push(c),
            }
        }
    }
}
