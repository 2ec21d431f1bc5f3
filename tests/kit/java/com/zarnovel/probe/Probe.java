package com.zarnovel.probe;

import java.util.ArrayList;
import java.util.List;

/** What the bridge's own tests call: overloads, widening, strings, throws and listeners. */
public final class Probe {
  public static int counter = 7;
  public static final String NAME = "probe";
  public String label;
  public long total;

  public Probe() { this("unnamed"); }

  public Probe(String label) {
    if (label.isEmpty())
      throw new IllegalArgumentException("an empty label");
    this.label = label;
  }

  public static int add(int a, int b) { return a + b; }

  public static long add(long a, long b) { return a + b + 1000; }

  public static double half(double v) { return v / 2; }

  public static String echo(String s) { return s; }

  public static String describe(Object o) {
    return o == null ? "null" : o.getClass().getSimpleName();
  }

  /** The UTF-16 units of a string, as hex: what arrived on the Java side. */
  public static String hex(String s) {
    StringBuilder out = new StringBuilder();
    for (int i = 0; i < s.length(); i++) {
      if (i > 0)
        out.append(' ');
      out.append(Integer.toHexString(s.charAt(i)));
    }
    return out.toString();
  }

  /** A string with a lone high surrogate in the middle. */
  public static String loneSurrogate() { return "a\uD83Db"; }

  public static String[] split(String s) { return s.split(","); }

  public static int count(String[] items) { return items.length; }

  public static void fail(String message) { throw new IllegalStateException(message); }

  public static void failPlain() { throw new UnsupportedOperationException(); }

  public static Object nothing() { return null; }

  public String greet(String who) { return label + " greets " + who; }

  public Probe self() { return this; }

  public void addTo(int v) { total += v; }

  /** Calls a listener on a new Java thread and waits for it: its answer or its failure. */
  public static String callOnJavaThread(Listener listener, String text)
      throws InterruptedException {
    final List<String> out = new ArrayList<>();
    Thread t = new Thread(() -> out.add(callGuarded(listener, text, 2)));
    t.start();
    t.join();
    return out.get(0);
  }

  public static int callHere(Listener listener, String text, int n) {
    return listener.onEvent(text, n);
  }

  private static String callGuarded(Listener listener, String text, int n) {
    try {
      return String.valueOf(listener.onEvent(text, n));
    } catch (RuntimeException e) {
      return e.getClass().getName() + ": " + e.getMessage();
    }
  }

  private static Listener kept;

  public static void keep(Listener listener) { kept = listener; }

  public static String callKept(String text) { return callGuarded(kept, text, 1); }

  public static void forget() { kept = null; }

  public interface Listener {
    int onEvent(String text, int n);
  }
}
