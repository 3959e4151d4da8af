package com.korvane.utils;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertNull;
import static org.junit.Assume.assumeTrue;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import org.junit.ClassRule;
import org.junit.Test;

/** Records written from Java read back by {@code plog show --json}, byte for byte. */
public class PlogReadbackTest {
    @ClassRule public static final TestRoot root = new TestRoot();

    private static List<String> plogShowJson(String module) throws Exception {
        String plog = System.getProperty("korvane.plog");
        assumeTrue("plog with --json was not built", plog != null);
        Process process = new ProcessBuilder(plog, "show", "--json", "--root", root.logRoot().toString(),
                "--module", module).redirectError(ProcessBuilder.Redirect.INHERIT).start();
        String out = new String(process.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        assertEquals("plog exit status", 0, process.waitFor());
        List<String> lines = new ArrayList<>();
        for (String line : out.split("\n")) {
            if (!line.isEmpty()) {
                lines.add(line);
            }
        }
        return lines;
    }

    @Test
    public void textsComeBackExactly() throws Exception {
        String[] texts = {
            "battery at 87%, 3912 mV",
            "quote \" backslash \\ tab \t slash / control \u0001",
            "\u00e9t\u00e9 \u4e2d\u6587 \ud83d\ude00 \ud83c\uddeb\ud83c\uddf7",
            "lone \ud800 surrogate",
        };
        for (String text : texts) {
            // The unpaired surrogate is stored as U+FFFD.
            byte[] stored = text.replace('\ud800', '\ufffd').getBytes(StandardCharsets.UTF_8);
            assertEquals(stored.length, KorvaneUtils.writeData("readback", "readback_text", text, false));
        }
        List<String> lines = plogShowJson("readback");
        assertEquals(texts.length, lines.size());
        for (int i = 0; i < texts.length; i++) {
            String expected = texts[i].replace('\ud800', '\ufffd');
            assertEquals(lines.get(i), expected, PlogJson.field(lines.get(i), "text"));
            assertNull(lines.get(i), PlogJson.field(lines.get(i), "text_base64"));
        }
    }

    @Test
    public void exactBytesAndHeaderComeBack() throws Exception {
        byte[] raw = {'b', 'y', 't', 'e', 's', ' ', (byte) 0xff, (byte) 0xc3, '(', (byte) 0x80};
        assertEquals(raw.length, KorvaneUtils.writeFileBytes("rawback", "rawback_x", raw, true, true));
        List<String> lines = plogShowJson("rawback");
        assertEquals(1, lines.size());
        assertArrayEquals(raw, PlogJson.textBytes(lines.get(0)));
        assertEquals("unknown", PlogJson.field(lines.get(0), "version"));
    }
}
