//! The receiver's words made safe to print: a receiver may quote back the
//! API key it refused, whole or in part, in its reason phrase, its body
//! or a partial success's message.

use crate::otlp::settings::read::Headers;

/// What stands in for a secret in a message.
const REDACTED: &str = "<redacted>";
/// Pieces of a header's value shorter than this are not blanked on their
/// own (they would blank ordinary words of a message); the whole value
/// always is.
const MIN_PIECE: usize = 4;
/// Words of a header's value that are not secret: the authentication
/// schemes that come before a credential (`Bearer xyz`).
const SCHEMES: [&str; 7] = [
    "bearer",
    "basic",
    "digest",
    "token",
    "apikey",
    "api-key",
    "negotiate",
];

/// The texts to blank in whatever a receiver says: every header value of
/// a target, and each of its pieces (split at spaces, commas, semicolons
/// and colons), longest first so that a whole value goes before its parts.
pub(crate) struct Secrets(Vec<String>);

impl Secrets {
    pub(crate) fn of(headers: &Headers) -> Secrets {
        let mut secrets: Vec<String> = Vec::new();
        for (_, value) in headers.iter() {
            if value.is_empty() {
                continue;
            }
            secrets.push(value.to_string());
            let pieces = value.split(|c: char| c.is_whitespace() || ",;:".contains(c));
            for piece in pieces {
                let scheme = SCHEMES.iter().any(|s| s.eq_ignore_ascii_case(piece));
                if piece.len() >= MIN_PIECE && !scheme {
                    secrets.push(piece.to_string());
                }
            }
        }
        secrets.sort_by_key(|secret| std::cmp::Reverse(secret.len()));
        secrets.dedup();
        Secrets(secrets)
    }

    /// `text` with every secret blanked. Call it on the receiver's whole
    /// text, before any cut: a secret cut in two is no longer found.
    pub(crate) fn redact(&self, text: &str) -> String {
        let mut text = text.to_string();
        for secret in &self.0 {
            if text.contains(secret.as_str()) {
                text = text.replace(secret.as_str(), REDACTED);
            }
        }
        text
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn whole_values_and_their_pieces_are_blanked_but_not_schemes_or_short_words() {
        let mut headers = Headers::default();
        headers
            .set("authorization", "Bearer SECRET-TOKEN-123")
            .unwrap();
        headers.set("x-api-key", "k1:s3cr3t-part").unwrap();
        headers.set("x-tenant", "ab").unwrap();
        let secrets = Secrets::of(&headers);
        let cases = [
            ("401 Bearer SECRET-TOKEN-123", "401 <redacted>"),
            ("invalid token SECRET-TOKEN-123", "invalid token <redacted>"),
            ("Bearer SECRET-TOKEN-123x", "<redacted>x"),
            ("token SECRET-TOKEN-123x", "token <redacted>x"),
            ("key s3cr3t-part refused", "key <redacted> refused"),
            ("k1:s3cr3t-part", "<redacted>"),
            // The short value is blanked whole, never as a part of words.
            (
                "tenant ab unknown; abc",
                "tenant <redacted> unknown; <redacted>c",
            ),
            ("nothing here", "nothing here"),
        ];
        for (said, shown) in cases {
            assert_eq!(secrets.redact(said), shown, "{}", said);
        }
    }
}
