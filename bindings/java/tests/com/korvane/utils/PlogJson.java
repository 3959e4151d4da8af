package com.korvane.utils;

import java.util.Base64;

/**
 * Reads string fields out of one line of {@code plog show --json}: just enough JSON for the
 * tests (string values with every escape JSON has, and null).
 */
final class PlogJson {
    private PlogJson() {}

    /** The decoded string value of {@code key} in {@code line}; null when absent or null. */
    static String field(String line, String key) {
        String opening = "\"" + key + "\":\"";
        int at = line.indexOf(opening);
        if (at < 0) {
            return null;
        }
        StringBuilder out = new StringBuilder();
        for (int i = at + opening.length(); i < line.length(); i++) {
            char c = line.charAt(i);
            if (c == '"') {
                return out.toString();
            }
            if (c != '\\') {
                out.append(c);
                continue;
            }
            char e = line.charAt(++i);
            switch (e) {
                case 'b': out.append('\b'); break;
                case 'f': out.append('\f'); break;
                case 'n': out.append('\n'); break;
                case 'r': out.append('\r'); break;
                case 't': out.append('\t'); break;
                case 'u':
                    out.append((char) Integer.parseInt(line.substring(i + 1, i + 5), 16));
                    i += 4;
                    break;
                default: out.append(e); break;  // '"', '\\' and '/'
            }
        }
        throw new IllegalArgumentException("unterminated string for " + key + " in " + line);
    }

    /** The exact bytes of a record's text: "text_base64" when plog gives it, else "text". */
    static byte[] textBytes(String line) {
        String base64 = field(line, "text_base64");
        if (base64 != null) {
            return Base64.getDecoder().decode(base64);
        }
        return field(line, "text").getBytes(java.nio.charset.StandardCharsets.UTF_8);
    }
}
