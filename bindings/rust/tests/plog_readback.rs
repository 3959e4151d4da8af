//! Records written from Rust read back by `plog show --json`, byte for byte.
//! The test build names plog by KORVANE_PLOG (a plog with --json).
mod common;

use common::{device_path, root};
use korvane_utils::{write_data, write_file, WriteMode};
use std::process::Command;

fn plog_show_json(module: &str) -> Vec<String> {
    let plog = std::env::var_os("KORVANE_PLOG").expect("KORVANE_PLOG names plog (set by the test build)");
    let output = Command::new(plog)
        .args(["show", "--json", "--module", module, "--root"])
        .arg(device_path("/data/plog"))
        .output()
        .expect("run plog");
    assert!(output.status.success(), "plog: {}", String::from_utf8_lossy(&output.stderr));
    let stdout = String::from_utf8(output.stdout).expect("JSON lines are UTF-8");
    stdout.lines().map(str::to_string).collect()
}

/// The decoded string value of `key` in one JSON line, or None when it is
/// absent or null: just enough JSON for plog's objects.
fn field(line: &str, key: &str) -> Option<String> {
    let opening = format!("\"{key}\":\"");
    let start = line.find(&opening)? + opening.len();
    let mut units: Vec<u16> = Vec::new();
    let mut chars = line[start..].chars();
    while let Some(c) = chars.next() {
        match c {
            '"' => return Some(String::from_utf16(&units).expect("valid escapes")),
            '\\' => {
                let escaped = chars.next().expect("an escape");
                let unit = match escaped {
                    'b' => 0x08,
                    'f' => 0x0c,
                    'n' => u16::from(b'\n'),
                    'r' => u16::from(b'\r'),
                    't' => u16::from(b'\t'),
                    'u' => {
                        let hex: String = chars.by_ref().take(4).collect();
                        u16::from_str_radix(&hex, 16).expect("four hex digits")
                    }
                    other => other as u16, // '"', '\\' and '/'
                };
                units.push(unit);
            }
            other => units.extend(other.encode_utf16(&mut [0; 2]).iter()),
        }
    }
    panic!("unterminated {key} in {line}");
}

fn base64_decode(text: &str) -> Vec<u8> {
    const ALPHABET: &[u8] = b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    let mut bits = 0u32;
    let mut count = 0;
    let mut out = Vec::new();
    for byte in text.bytes().filter(|&b| b != b'=') {
        let value = ALPHABET.iter().position(|&a| a == byte).expect("a base64 digit") as u32;
        bits = (bits << 6) | value;
        count += 6;
        if count >= 8 {
            count -= 8;
            out.push((bits >> count) as u8);
        }
    }
    out
}

/// A record's exact text: "text_base64" when plog gives it, else "text".
fn text_bytes(line: &str) -> Vec<u8> {
    match field(line, "text_base64") {
        Some(base64) => base64_decode(&base64),
        None => field(line, "text").expect("a text").into_bytes(),
    }
}

#[test]
fn texts_come_back_exactly() {
    root();
    let texts = [
        "battery at 87%, 3912 mV",
        "quote \" backslash \\ tab \t slash / control \u{1}",
        "\u{e9}t\u{e9} \u{4e2d}\u{6587} \u{1f600} \u{1f1eb}\u{1f1f7}",
    ];
    for text in texts {
        assert_eq!(write_data("readback", "readback_text", text, false), Ok(text.len()));
    }
    let lines = plog_show_json("readback");
    assert_eq!(lines.len(), texts.len(), "{lines:?}");
    for (line, text) in lines.iter().zip(texts) {
        assert_eq!(field(line, "text").as_deref(), Some(text), "{line}");
        assert_eq!(field(line, "text_base64"), None, "{line}");
    }
}

#[test]
fn exact_bytes_and_the_header_come_back() {
    root();
    let raw: &[u8] = b"bytes \xff\xc3(\x80";
    assert_eq!(write_file("rawback", Some("rawback_x"), raw, WriteMode::Append, true), Ok(raw.len()));
    let lines = plog_show_json("rawback");
    assert_eq!(lines.len(), 1, "{lines:?}");
    assert_eq!(text_bytes(&lines[0]), raw);
    assert_eq!(field(&lines[0], "version").as_deref(), Some("unknown"));
}
