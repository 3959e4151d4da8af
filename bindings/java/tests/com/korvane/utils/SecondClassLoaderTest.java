package com.korvane.utils;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertNotSame;
import static org.junit.Assert.assertNull;
import static org.junit.Assert.assertTrue;

import java.lang.reflect.Method;
import java.net.URL;
import java.net.URLClassLoader;
import java.util.ArrayList;
import java.util.List;
import java.util.logging.Handler;
import java.util.logging.LogRecord;
import java.util.logging.Logger;
import org.junit.ClassRule;
import org.junit.Test;

/**
 * A second copy of the class in another class loader of the same process, as when two jars
 * of a service each carry it: the JNI library is the first copy's, so the second refuses
 * every call and says why, instead of throwing.
 */
public class SecondClassLoaderTest {
    @ClassRule public static final TestRoot root = new TestRoot();

    @Test
    public void aSecondCopyRefusesEveryCallAndSaysWhy() throws Exception {
        assertTrue("the first copy works", KorvaneUtils.isAvailable());
        List<String> messages = new ArrayList<>();
        Logger logger = Logger.getLogger(KorvaneUtils.class.getName());
        Handler capture = new Handler() {
            @Override
            public void publish(LogRecord record) {
                messages.add(record.getMessage());
            }

            @Override
            public void flush() {}

            @Override
            public void close() {}
        };
        logger.addHandler(capture);
        URL jar = KorvaneUtils.class.getProtectionDomain().getCodeSource().getLocation();
        try (URLClassLoader second = new URLClassLoader(new URL[] {jar},
                ClassLoader.getPlatformClassLoader())) {
            Class<?> copy = Class.forName(KorvaneUtils.class.getName(), true, second);
            assertNotSame(KorvaneUtils.class, copy);
            assertEquals(false, copy.getMethod("isAvailable").invoke(null));
            Method writeData = copy.getMethod("writeData", String.class, String.class,
                    String.class, boolean.class);
            assertEquals(-1, writeData.invoke(null, "second", "second_x", "x", false));
            assertNull(copy.getMethod("parseXml", String.class, String.class)
                    .invoke(null, root.appSettings().toString(), "k"));
        } finally {
            logger.removeHandler(capture);
        }
        assertEquals(messages.toString(), 1, messages.size());
        assertTrue(messages.get(0), messages.get(0).contains("second copy of com.korvane.utils.KorvaneUtils"));
        assertEquals(List.of(), root.recordFiles("second"));

        // The first copy is untouched.
        assertEquals(1, KorvaneUtils.writeData("first", "first_x", "x", false));
    }
}
