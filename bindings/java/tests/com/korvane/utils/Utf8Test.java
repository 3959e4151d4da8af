package com.korvane.utils;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertTrue;

import java.io.IOException;
import java.util.List;
import org.junit.ClassRule;
import org.junit.Test;

/** The bytes a Java text becomes in the store: standard UTF-8, never JNI's modified form. */
public class Utf8Test {
    @ClassRule public static final TestRoot root = new TestRoot();

    private static byte[] bytes(int... values) {
        byte[] out = new byte[values.length];
        for (int i = 0; i < values.length; i++) {
            out[i] = (byte) values[i];
        }
        return out;
    }

    private static final class Case {
        final String name;
        final String text;
        final byte[] stored;  // null: the call is refused

        Case(String name, String text, byte[] stored) {
            this.name = name;
            this.text = text;
            this.stored = stored;
        }
    }

    private static final Case[] CASES = {
        new Case("ascii", "plain", bytes('p', 'l', 'a', 'i', 'n')),
        new Case("last one-byte", "\u007f", bytes(0x7f)),
        new Case("first two-byte", "\u0080", bytes(0xc2, 0x80)),
        new Case("last two-byte", "\u07ff", bytes(0xdf, 0xbf)),
        new Case("first three-byte", "\u0800", bytes(0xe0, 0xa0, 0x80)),
        new Case("last of the plane", "\uffff", bytes(0xef, 0xbf, 0xbf)),
        new Case("euro", "\u20ac", bytes(0xe2, 0x82, 0xac)),
        // Modified UTF-8 would give ED A0 BD ED B8 80.
        new Case("emoji", "\ud83d\ude00", bytes(0xf0, 0x9f, 0x98, 0x80)),
        new Case("last code point", "\udbff\udfff", bytes(0xf4, 0x8f, 0xbf, 0xbf)),
        new Case("lone high surrogate", "a\ud83db", bytes('a', 0xef, 0xbf, 0xbd, 'b')),
        new Case("lone low surrogate", "\ude00", bytes(0xef, 0xbf, 0xbd)),
        new Case("high surrogate at the end", "a\ud83d", bytes('a', 0xef, 0xbf, 0xbd)),
        new Case("pair reversed", "\ude00\ud83d", bytes(0xef, 0xbf, 0xbd, 0xef, 0xbf, 0xbd)),
        new Case("two highs then a low", "\ud83d\ud83d\ude00",
                bytes(0xef, 0xbf, 0xbd, 0xf0, 0x9f, 0x98, 0x80)),
        // Modified UTF-8 would give C0 80, which the library would store.
        new Case("NUL", "a\u0000b", null),
        new Case("NUL alone", "\u0000", null),
    };

    @Test
    public void eachTextIsStoredAsItsUtf8Bytes() throws IOException {
        for (int i = 0; i < CASES.length; i++) {
            Case c = CASES[i];
            String module = "utf8_" + i;
            int result = KorvaneUtils.writeFile(module, null, c.text, true, false);
            if (c.stored == null) {
                assertEquals(c.name, -1, result);
                assertEquals(c.name, List.of(), root.recordFiles(module));
                continue;
            }
            assertEquals(c.name, c.stored.length, result);
            byte[] record = new byte[c.stored.length + 2];
            System.arraycopy(c.stored, 0, record, 0, c.stored.length);
            record[c.stored.length] = '\r';
            record[c.stored.length + 1] = '\n';
            assertArrayEquals(c.name, record, root.onlyRecordFile(module));
        }
    }

    @Test
    public void namesAndKeysCrossAsUtf8Too() throws IOException {
        String module = "\u00e9v\u00e9nement\ud83d\ude00";
        assertEquals(1, KorvaneUtils.writeData(module, module + "_x", "x", false));
        List<String> files = root.recordFiles(module);
        assertEquals(1, files.size());
        assertTrue(files.get(0), files.get(0).startsWith(module + "_x_"));

        java.nio.file.Path settings = root.prefix().resolve("keys.xml");
        TestRoot.writeFile(settings, TestRoot.sharedPrefs("cl\u00e9\ud83d\ude00", "v").getBytes(
                java.nio.charset.StandardCharsets.UTF_8));
        assertEquals("v", KorvaneUtils.parseXml(settings.toString(), "cl\u00e9\ud83d\ude00"));
    }
}
