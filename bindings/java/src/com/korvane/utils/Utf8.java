package com.korvane.utils;

/**
 * Encodes Java strings as standard UTF-8 for the native library.
 *
 * <p>JNI's own string conversion yields modified UTF-8: a NUL character becomes the two bytes
 * C0 80 and a character outside the Basic Multilingual Plane becomes two three-byte surrogate
 * encodings, neither of which a UTF-8 reader accepts. This encoder writes one four-byte
 * sequence per surrogate pair, a NUL character as the byte 0 (which the library then refuses),
 * and U+FFFD for a surrogate that has no partner, so the bytes handed over are always valid
 * UTF-8. The bytes stored are not always: the library cuts a record text longer than the
 * file-size limit at that byte, which may fall inside a multi-byte sequence.
 */
final class Utf8 {
    private static final char REPLACEMENT = '\uFFFD';
    // The largest array the VMs allocate.
    private static final long MAX_SIZE = Integer.MAX_VALUE - 8;

    private Utf8() {}

    /**
     * Returns the UTF-8 bytes of {@code text}, or null for a null text. A text whose encoding
     * would not fit an array gives a single byte 0, which the natives refuse like any text
     * with a NUL.
     */
    static byte[] encode(String text) {
        if (text == null) {
            return null;
        }
        int length = text.length();
        long size = 0;
        for (int i = 0; i < length; i++) {
            char c = text.charAt(i);
            if (c < 0x80) {
                size += 1;
            } else if (c < 0x800) {
                size += 2;
            } else if (isPairAt(text, i)) {
                size += 4;
                i++;
            } else {
                size += 3;  // a character of the plane, or U+FFFD for a lone surrogate
            }
        }
        if (size > MAX_SIZE) {
            return new byte[] {0};
        }
        byte[] out = new byte[(int) size];
        int at = 0;
        for (int i = 0; i < length; i++) {
            char c = text.charAt(i);
            if (c < 0x80) {
                out[at++] = (byte) c;
            } else if (c < 0x800) {
                out[at++] = (byte) (0xC0 | (c >> 6));
                out[at++] = (byte) (0x80 | (c & 0x3F));
            } else if (isPairAt(text, i)) {
                int cp = Character.toCodePoint(c, text.charAt(++i));
                out[at++] = (byte) (0xF0 | (cp >> 18));
                out[at++] = (byte) (0x80 | ((cp >> 12) & 0x3F));
                out[at++] = (byte) (0x80 | ((cp >> 6) & 0x3F));
                out[at++] = (byte) (0x80 | (cp & 0x3F));
            } else {
                char u = Character.isSurrogate(c) ? REPLACEMENT : c;
                out[at++] = (byte) (0xE0 | (u >> 12));
                out[at++] = (byte) (0x80 | ((u >> 6) & 0x3F));
                out[at++] = (byte) (0x80 | (u & 0x3F));
            }
        }
        return out;
    }

    /** Tells whether {@code bytes} holds a byte 0, which a zero-terminated text cannot carry. */
    static boolean holdsZero(byte[] bytes) {
        for (byte b : bytes) {
            if (b == 0) {
                return true;
            }
        }
        return false;
    }

    private static boolean isPairAt(String text, int i) {
        return Character.isHighSurrogate(text.charAt(i)) && i + 1 < text.length()
                && Character.isLowSurrogate(text.charAt(i + 1));
    }
}
