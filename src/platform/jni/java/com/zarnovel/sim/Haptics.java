package com.zarnovel.sim;

import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.function.Consumer;

/** The phone's vibrator behind the app's haptics class, with its fault switches and records. */
public final class Haptics {
  private Haptics() {}

  private static boolean hasVibrator = true;
  private static boolean amplitudeControl = true;
  private static boolean activity;
  private static final Map<String, Throwable> failures = new HashMap<>();
  private static final Map<String, Integer> calls = new HashMap<>();
  private static final List<String> patterns = new ArrayList<>();
  private static Consumer<Object> onPlay;

  public static synchronized void reset() {
    hasVibrator = true;
    amplitudeControl = true;
    activity = false;
    failures.clear();
    calls.clear();
    patterns.clear();
    onPlay = null;
  }

  public static synchronized void setVibrator(boolean vibrator, boolean amplitude) {
    hasVibrator = vibrator;
    amplitudeControl = amplitude;
  }

  public static synchronized void fail(String method, String javaClass, String message) {
    if (javaClass == null)
      failures.remove(method);
    else
      failures.put(method, Throwables.make(javaClass, message));
  }

  public static synchronized int calls(String method) { return calls.getOrDefault(method, 0); }

  public static synchronized boolean initialisedWithActivity() { return activity; }

  public static synchronized String[] patterns() { return patterns.toArray(new String[0]); }

  public static synchronized void onPlay(Consumer<Object> hook) { onPlay = hook; }

  // ---- for the haptics class ----

  /** Counts a call and throws its failure while one is set. */
  public static synchronized void enter(String method) {
    calls.merge(method, 1, Integer::sum);
    Throwable t = failures.get(method);
    if (t != null)
      Throwables.raise(t);
  }

  public static synchronized void initialised(boolean value) { activity = value; }

  /** Whether there is a vibrator and amplitude control; throws before init. */
  public static synchronized boolean[] vibrator() {
    if (!activity)
      throw new IllegalStateException("HapticsBridge.init was not called");
    return new boolean[] {hasVibrator, amplitudeControl};
  }

  public static void played(String pattern) {
    Consumer<Object> hook;
    synchronized (Haptics.class) {
      patterns.add(pattern);
      hook = onPlay;
    }
    if (hook != null)
      hook.accept(pattern);
  }
}
