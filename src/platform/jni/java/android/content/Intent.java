package android.content;

import android.os.Bundle;
import java.util.LinkedHashMap;
import java.util.Map;

public class Intent {
  public static final String ACTION_MAIN = "android.intent.action.MAIN";
  public static final String ACTION_SEND = "android.intent.action.SEND";
  public static final String ACTION_CHOOSER = "android.intent.action.CHOOSER";
  public static final String EXTRA_TEXT = "android.intent.extra.TEXT";
  public static final String EXTRA_SUBJECT = "android.intent.extra.SUBJECT";
  public static final String EXTRA_TITLE = "android.intent.extra.TITLE";
  public static final String EXTRA_INTENT = "android.intent.extra.INTENT";

  private String action;
  private String type;
  private final Map<String, Object> extras = new LinkedHashMap<>();

  public Intent() { this(""); }

  public Intent(String action) { this.action = action == null ? "" : action; }

  public static Intent createChooser(Intent target, CharSequence title) {
    if (target == null)
      throw new NullPointerException("target intent");
    Intent chooser = new Intent(ACTION_CHOOSER);
    chooser.extras.put(EXTRA_INTENT, target);
    if (title != null)
      chooser.extras.put(EXTRA_TITLE, title.toString());
    return chooser;
  }

  public Intent setAction(String action) {
    this.action = action == null ? "" : action;
    return this;
  }

  public Intent setType(String type) {
    this.type = type;
    return this;
  }

  public Intent putExtra(String name, String value) {
    extras.put(name, value);
    return this;
  }

  public Intent putExtra(String name, CharSequence value) {
    extras.put(name, value == null ? null : value.toString());
    return this;
  }

  public Intent putExtra(String name, int value) {
    extras.put(name, value);
    return this;
  }

  public Intent putExtra(String name, boolean value) {
    extras.put(name, value);
    return this;
  }

  public String getAction() { return action; }

  public String getType() { return type; }

  public String getStringExtra(String name) {
    Object v = extras.get(name);
    return v instanceof String ? (String) v : null;
  }

  public Bundle getExtras() { return extras.isEmpty() ? null : new Bundle(extras); }

  // ---- for the device's records, not Android's ----

  public void putRaw(String name, Object value) { extras.put(name, value); }

  public Intent copy() {
    Intent c = new Intent(action);
    c.type = type;
    for (Map.Entry<String, Object> e : extras.entrySet())
      c.extras.put(e.getKey(),
          e.getValue() instanceof Intent ? ((Intent) e.getValue()).copy() : e.getValue());
    return c;
  }

  /** The string extras as key, value pairs, in order. */
  public String[] stringExtras() {
    return extras.entrySet()
        .stream()
        .filter(e -> e.getValue() instanceof String)
        .flatMap(e -> java.util.stream.Stream.of(e.getKey(), (String) e.getValue()))
        .toArray(String[] ::new);
  }

  /** A chooser's target intent, or null. */
  public Intent target() {
    Object t = extras.get(EXTRA_INTENT);
    return t instanceof Intent ? (Intent) t : null;
  }
}
