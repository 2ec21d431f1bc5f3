package com.zarnovel.sim;

import android.content.Intent;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;
import java.util.function.Consumer;

/**
 * The state of the device the Android stand-ins answer from, and its fault switches.
 * The host and the tests set it through the bridge; the stand-ins read it. One lock
 * (this class) guards all of it: calls arrive on native threads and Java threads alike.
 */
public final class Device {
  private Device() {}

  // ---- the app and the build ----
  private static String packageId = "";
  private static String versionName = "";
  private static int versionCode;
  private static int sdkInt = 34;

  public static synchronized void setup(String packageId, String versionName, int versionCode,
      int sdkInt, String release, String manufacturer, String model) {
    Device.packageId = packageId;
    Device.versionName = versionName;
    Device.versionCode = versionCode;
    setSdkInt(sdkInt);
    android.os.Build.VERSION.RELEASE = release;
    setManufacturer(manufacturer);
    android.os.Build.MODEL = model;
    android.os.Build.DEVICE = model;
    packageInfoError = null;
    statFsError = null;
    statFsOverride = null;
    audioReset();
    audioPresent = true;
    notificationsEnabled = true;
    activeNotifications = 0;
    cancelAllCalls = 0;
    launchExtras = new LinkedHashMap<>();
    started.clear();
    onStarted = null;
    windowReset();
    windowFailures.clear();
    UiThread.reset();
    com.zarnovel.engine.PlayerActivity.currentActivity = new com.zarnovel.engine.PlayerActivity();
  }

  public static synchronized String packageId() { return packageId; }

  public static synchronized String versionName() { return versionName; }

  public static synchronized int versionCode() { return versionCode; }

  public static synchronized void setVersionCode(int code) { versionCode = code; }

  public static synchronized int sdkInt() { return sdkInt; }

  public static synchronized void setSdkInt(int sdk) {
    sdkInt = sdk;
    android.os.Build.VERSION.SDK_INT = sdk;
  }

  public static synchronized void setManufacturer(String manufacturer) {
    android.os.Build.MANUFACTURER = manufacturer;
    android.os.Build.BRAND = manufacturer;
  }

  private static com.zarnovel.engine.PlayerActivity keptActivity;

  public static synchronized void setActivityPresent(boolean present) {
    if (com.zarnovel.engine.PlayerActivity.currentActivity != null)
      keptActivity = com.zarnovel.engine.PlayerActivity.currentActivity;
    if (keptActivity == null)
      keptActivity = new com.zarnovel.engine.PlayerActivity();
    com.zarnovel.engine.PlayerActivity.currentActivity = present ? keptActivity : null;
  }

  // ---- failures: a throwable of a named class, raised while set ----
  private static Throwable packageInfoError;
  private static Throwable statFsError;
  private static final Map<String, Throwable> windowFailures = new HashMap<>();

  public static synchronized void failPackageInfo(String javaClass, String message) {
    packageInfoError = javaClass == null ? null : Throwables.make(javaClass, message);
  }

  public static synchronized void failStatFs(String javaClass, String message) {
    statFsError = javaClass == null ? null : Throwables.make(javaClass, message);
  }

  public static synchronized void failWindowCall(String method, String javaClass, String message) {
    if (javaClass == null)
      windowFailures.remove(method);
    else
      windowFailures.put(method, Throwables.make(javaClass, message));
  }

  public static synchronized void throwIfPackageInfoFails() {
    if (packageInfoError != null)
      Throwables.raise(packageInfoError);
  }

  public static synchronized void throwIfStatFsFails() {
    if (statFsError != null)
      Throwables.raise(statFsError);
  }

  public static synchronized void throwIfWindowFails(String method) {
    Throwable t = windowFailures.get(method);
    if (t != null)
      Throwables.raise(t);
  }

  // ---- storage statistics: block size, count, free, available; null: the file system's ----
  private static long[] statFsOverride;

  public static synchronized void overrideStatFs(
      boolean set, long blockSize, long blockCount, long freeBlocks, long availableBlocks) {
    statFsOverride = set ? new long[] {blockSize, blockCount, freeBlocks, availableBlocks} : null;
  }

  public static synchronized long[] statFsOverride() {
    return statFsOverride == null ? null : statFsOverride.clone();
  }

  // ---- audio ----
  private static int mode;
  private static boolean speakerphoneOn;
  private static final Map<Integer, Integer> volume = new TreeMap<>();
  private static final Map<Integer, Integer> maxVolume = new TreeMap<>();
  private static int volumeControlStream;
  private static int setStreamVolumeCalls;
  private static boolean audioPresent = true;

  private static void audioReset() {
    mode = 0;
    speakerphoneOn = false;
    volume.clear();
    maxVolume.clear();
    volumeControlStream = Integer.MIN_VALUE;
    setStreamVolumeCalls = 0;
  }

  /**
   * The whole audio state: mode, speaker, control stream, setStreamVolume calls, then the streams.
   */
  public static synchronized void setAudio(int mode, boolean speakerphoneOn,
      int volumeControlStream, int setStreamVolumeCalls, String[] streams) {
    audioReset();
    Device.mode = mode;
    Device.speakerphoneOn = speakerphoneOn;
    Device.volumeControlStream = volumeControlStream;
    Device.setStreamVolumeCalls = setStreamVolumeCalls;
    // "stream:volume:max" for each stream
    for (String s : streams) {
      String[] p = s.split(":");
      int stream = Integer.parseInt(p[0]);
      if (!p[1].isEmpty())
        volume.put(stream, Integer.parseInt(p[1]));
      if (!p[2].isEmpty())
        maxVolume.put(stream, Integer.parseInt(p[2]));
    }
  }

  /** mode, speaker (0/1), control stream, setStreamVolume calls, then "stream:volume:max" ones. */
  public static synchronized String[] audio() {
    List<String> out = new ArrayList<>();
    out.add(Integer.toString(mode));
    out.add(speakerphoneOn ? "1" : "0");
    out.add(Integer.toString(volumeControlStream));
    out.add(Integer.toString(setStreamVolumeCalls));
    TreeMap<Integer, String> streams = new TreeMap<>();
    for (int s : volume.keySet()) streams.put(s, "");
    for (int s : maxVolume.keySet()) streams.put(s, "");
    for (int s : streams.keySet()) {
      Integer v = volume.get(s);
      Integer m = maxVolume.get(s);
      out.add(s + ":" + (v == null ? "" : v) + ":" + (m == null ? "" : m));
    }
    return out.toArray(new String[0]);
  }

  public static synchronized void setAudioManagerPresent(boolean present) {
    audioPresent = present;
  }

  public static synchronized boolean audioManagerPresent() { return audioPresent; }

  public static synchronized int mode() { return mode; }

  public static synchronized void setMode(int m) {
    if (m >= 0 && m <= 6)
      mode = m; // others are ignored, as Android does
  }

  public static synchronized boolean speakerphoneOn() { return speakerphoneOn; }

  public static synchronized void setSpeakerphoneOn(boolean on) { speakerphoneOn = on; }

  private static int stream(Map<Integer, Integer> table, int s) {
    Integer v = table.get(s);
    if (v == null)
      throw new IllegalArgumentException("Bad stream type " + s);
    return v;
  }

  public static synchronized int streamVolume(int s) { return stream(volume, s); }

  public static synchronized int streamMaxVolume(int s) { return stream(maxVolume, s); }

  public static synchronized void setStreamVolume(int s, int index) {
    int max = stream(maxVolume, s);
    volume.put(s, Math.max(0, Math.min(index, max)));
    ++setStreamVolumeCalls;
  }

  public static synchronized int volumeControlStream() { return volumeControlStream; }

  public static synchronized void setVolumeControlStream(int s) { volumeControlStream = s; }

  // ---- notifications ----
  private static boolean notificationsEnabled = true;
  private static int activeNotifications;
  private static int cancelAllCalls;

  public static synchronized void setNotificationsEnabled(boolean enabled) {
    notificationsEnabled = enabled;
  }

  public static synchronized boolean notificationsEnabled() { return notificationsEnabled; }

  public static synchronized void postNotification() { ++activeNotifications; }

  public static synchronized int activeNotifications() { return activeNotifications; }

  public static synchronized int cancelAllCalls() { return cancelAllCalls; }

  public static synchronized void cancelAll() {
    activeNotifications = 0;
    ++cancelAllCalls;
  }

  // ---- the launch intent and started activities ----
  private static Map<String, Object> launchExtras = new LinkedHashMap<>();
  private static final List<Intent> started = new ArrayList<>();
  private static Consumer<Object> onStarted;

  /** null: no launch intent. Pairs of key and value; a null value is an extra that is no string. */
  public static synchronized void setLaunchIntent(
      boolean present, String[] keys, String[] values, String[] nonStrings) {
    if (!present) {
      launchExtras = null;
      return;
    }
    launchExtras = new LinkedHashMap<>();
    for (int i = 0; i < keys.length; i++)
      launchExtras.put(keys[i], nonStrings[i].isEmpty() ? values[i] : Integer.valueOf(0));
  }

  public static synchronized Intent launchIntent() {
    if (launchExtras == null)
      return null;
    Intent intent = new Intent(Intent.ACTION_MAIN);
    for (Map.Entry<String, Object> e : launchExtras.entrySet())
      intent.putRaw(e.getKey(), e.getValue());
    return intent;
  }

  public static void activityStarted(Intent intent) {
    Consumer<Object> hook;
    synchronized (Device.class) {
      started.add(intent.copy());
      hook = onStarted;
    }
    if (hook != null)
      hook.accept(intent.copy());
  }

  public static synchronized int startedCount() { return started.size(); }

  public static synchronized Intent started(int i) { return started.get(i); }

  public static synchronized void onActivityStarted(Consumer<Object> hook) { onStarted = hook; }

  // ---- the window: width, decor height, content top and bottom, flags, keyboard ----
  public static int width;
  public static int decorHeight;
  public static int contentTop;
  public static int contentBottom;
  public static boolean contentVisible;
  public static boolean hasContentView;
  public static boolean hasRootInsets;
  public static boolean imeVisible;
  public static int imeHeight;
  public static int visibleFrameBottom; // Integer.MIN_VALUE: the decor height less the keyboard

  private static void windowReset() {
    setWindow(1080, 2400, 0, 2400, true, true, true, false, 0, Integer.MIN_VALUE);
  }

  public static synchronized void setWindow(int width, int decorHeight, int contentTop,
      int contentBottom, boolean contentVisible, boolean hasContentView, boolean hasRootInsets,
      boolean imeVisible, int imeHeight, int visibleFrameBottom) {
    Device.width = width;
    Device.decorHeight = decorHeight;
    Device.contentTop = contentTop;
    Device.contentBottom = contentBottom;
    Device.contentVisible = contentVisible;
    Device.hasContentView = hasContentView;
    Device.hasRootInsets = hasRootInsets;
    Device.imeVisible = imeVisible;
    Device.imeHeight = imeHeight;
    Device.visibleFrameBottom = visibleFrameBottom;
  }

  // ---- the Java thread ----
  public static boolean waitIdle(double seconds) throws InterruptedException {
    return UiThread.waitIdle(seconds);
  }

  public static String[] takeUncaught() { return UiThread.takeUncaught(); }
}
