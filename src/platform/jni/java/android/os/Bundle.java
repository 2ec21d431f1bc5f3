package android.os;

import java.util.LinkedHashMap;
import java.util.Map;
import java.util.Set;

public final class Bundle {
  private final Map<String, Object> map;

  public Bundle() { map = new LinkedHashMap<>(); }

  public Bundle(Map<String, Object> entries) { map = new LinkedHashMap<>(entries); }

  public String getString(String key) {
    Object v = map.get(key);
    return v instanceof String ? (String) v : null;
  }

  public String getString(String key, String defaultValue) {
    Object v = map.get(key);
    return v instanceof String ? (String) v : defaultValue;
  }

  public Object get(String key) { return map.get(key); }

  public void putString(String key, String value) { map.put(key, value); }

  public boolean containsKey(String key) { return map.containsKey(key); }

  public int size() { return map.size(); }

  public boolean isEmpty() { return map.isEmpty(); }

  public Set<String> keySet() { return map.keySet(); }
}
